#include "db/lib/sql/RowSource/SQLRowSource.h"

#include <cstdio>

#include "db/lib/sql/Common/SQLClock.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLRefusal.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SQLAttachVisitor.h"
#include "db/lib/sql/RowSource/SQLDetachVisitor.h"
#include "db/lib/sql/RowSource/SQLRSSetBufferSizeVisitor.h"
#include "db/lib/sql/RowSource/SQLSetTimeOutVisitor.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/Common/SQLVisitor.h"

namespace {

// Serial ids of row sources: the first row source of the process gets 1. Kept unsigned so that
// the count wraps instead of overflowing in a process that lives long enough.
uint32_t g_lastSerialId = 0;

constexpr int kTraceRowSources = 0x4;
constexpr int kTraceColumnDescriptors = 0x100;

bool TracingRowSources() {
    return (SQLTraceStream::Instance().Flags() & kTraceRowSources) != 0;
}

}  // namespace

pSQLOuterCRef2ParamList::~pSQLOuterCRef2ParamList() {
    for (int more = First(); more; more = Next()) {
        delete (*Current())->parameter;
        delete *Current();
    }
}

SQLParameter *pSQLOuterCRef2ParamList::FindOrAdd(int level, int column) {
    for (int more = First(); more; more = Next())
        if ((*Current())->level == level && (*Current())->column == column)
            return (*Current())->parameter;
    SQLParameter *parameter = new SQLParameter();
    SQLOuterCRef2Param *entry = nullptr;
    try {
        entry = new SQLOuterCRef2Param{level, column, parameter, nullptr};
        Append(entry);
    } catch (...) {
        delete entry;
        delete parameter;
        throw;
    }
    return parameter;
}

SQLRowSource::SQLRowSource()
    : state_(SQL_RS_CONSTRUCTED),
      maxRows_(-1),
      deadline_(0),
      rowCounter_(0),
      serialId_(static_cast<int32_t>(++g_lastSerialId)) {
    TraceLine("SQLRowSource constructor");
}

SQLRowSource::~SQLRowSource() {
    TraceLine("SQLRowSource destructor");
}

void SQLRowSource::TraceLine(const char *text) const {
    if (!TracingRowSources()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "[" << serialId_ << "]" << text;
    trace.EndLine();
}

void SQLRowSource::PrintOpen(const char *name) {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << name << "(";
    trace.EndLine();
    trace.Indent();
}

void SQLRowSource::PrintClose() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintNewLine();
    trace.Unindent();
    trace << ")";
    trace.EndLine();
}

void SQLRowSource::PrintNewLine() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() != 0 && !trace.AtLineStart()) trace.EndLine();
}

void SQLRowSource::NotImplemented(const char *operation) const {
    SQL_NOT_IMPLEMENTED(ClassName(), operation);
}

void SQLRowSource::UnexpectedMessage(const char *operation) const {
    SQL_UNEXPECTED_MESSAGE(ClassName(), operation);
}

void SQLRowSource::Accept(SQLVisitor *visitor) {
    visitor->VisitRowSource(this);
    DoAccept(visitor);
}

SQLRowSource *SQLRowSource::Optimize() {
    return ::Optimize(this);
}

SQLRowSource *Optimize(SQLRowSource *root) {
    root->Simplify(nullptr);
    SQLRowSource *optimized = root->PushDown(nullptr, nullptr);
    optimized->OptimizeNode();
    return optimized;
}

void SQLRowSource::Prepare(SQLRSPrepareContext *context) {
    TraceLine("SQLRowSource::Prepare()");
    try {
        DoPrepare(context);
    } catch (...) {
        TraceLine("SQLRowSource::Prepare() failed");
        throw;
    }
    state_ = SQL_RS_PREPARED;
}

void SQLRowSource::Attach(int sessionId) {
    if (TracingRowSources()) {
        String text =
            String("SQLRowSource::Attach(SessionId = ") + SQLUtil::IntToText(sessionId) + ")";
        TraceLine(text.Text());
    }
    try {
        SQLAttachVisitor visitor(sessionId);
        Accept(&visitor);
    } catch (...) {
        // Undo what was attached; the attach failure is the one the caller hears of.
        try {
            SQLDetachVisitor detach;
            Accept(&detach);
        } catch (...) {
        }
        throw;
    }
    state_ = SQL_RS_ATTACHED;
}

int SQLRowSource::SetMaxRows(int rows) {
    if (TracingRowSources()) {
        String text = String("SQLRowSource::SetMaxRows(") + SQLUtil::IntToText(rows) + ")";
        TraceLine(text.Text());
    }
    maxRows_ = rows;
    return DoSetMaxRows(rows);
}

void SQLRowSource::SetTimeOut(int64_t deadline) {
    if (TracingRowSources()) {
        char number[24];
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(deadline));
        String text = String("SQLRowSource::SetTimeOut(") + number + ")";
        TraceLine(text.Text());
    }
    // Every node, and every clone made since, holds the deadline of the last pass (a clone made
    // under none holds none): no deadline after none changes nothing.
    if (deadline == 0 && deadline_ == 0) return;
    SQLSetTimeOutVisitor visitor(deadline);
    Accept(&visitor);
}

void SQLRowSource::SetBufferSize(int size) {
    if (TracingRowSources()) {
        String text = String("SQLRowSource::SetBufferSize(") + SQLUtil::IntToText(size) + ")";
        TraceLine(text.Text());
    }
    SQLRSSetBufferSizeVisitor visitor(size);
    Accept(&visitor);
}

int SQLRowSource::Exec() {
    TraceLine("SQLRowSource::Exec()");
    try {
        DoExec();
    } catch (const SQLException &e) {
        if (TracingRowSources()) {
            String text = String("SQLRowSource::Exec() failed ") +
                          SQLUtil::IntToText(e.NativeError()) + " '" + e.MessageText() + "' " +
                          e.SqlState();
            TraceLine(text.Text());
        }
        throw;
    } catch (...) {
        TraceLine("SQLRowSource::Exec() failed");
        throw;
    }
    TraceLine("SQLRowSource::Exec() succeeded");
    rowCounter_ = 0;
    state_ = SQL_RS_EXECUTED;
    return 0;
}

void SQLRowSource::CheckDeadline() const {
    if (deadline_ != 0 && SQLWallClockSeconds() > deadline_) {
        TraceLine("Reached TimeOut value: no row");
        throw SQLExZDBError(313);
    }
}

int SQLRowSource::Fetch() {
    // Every row of every node passes here: the trace flags are read once per call.
    const bool tracing = TracingRowSources();
    if (tracing) TraceLine("SQLRowSource::Fetch()");
    CheckDeadline();
    if (maxRows_ >= 0 && rowCounter_ >= maxRows_) {
        if (tracing) {
            String text =
                String("Reached MaxRows value ") + SQLUtil::IntToText(maxRows_) + ": no row";
            TraceLine(text.Text());
        }
        return 0;
    }
    int row;
    try {
        row = DoFetch();
    } catch (...) {
        TraceLine("SQLRowSource::Fetch() failed");
        throw;
    }
    if (tracing) {
        if (row) {
            TraceLine("Row: ");
            SQLTraceStream &trace = SQLTraceStream::Instance();
            trace.Indent();
            const int columns = GetNumCols();
            for (int i = 0; i < columns; ++i) {
                trace << i << ":";
                GetValueStoreAddr(i)->Print();
                trace.EndLine();
            }
            trace.Unindent();
        } else {
            TraceLine("No rows");
        }
    }
    // Counts on after the data ends; held at the largest count rather than overflowing.
    if (rowCounter_ < INT32_MAX) ++rowCounter_;
    return row;
}

int SQLRowSource::SkipRows(int count) {
    if (TracingRowSources()) {
        String text = String("SQLRowSource::SkipRows(") + SQLUtil::IntToText(count) + ")";
        TraceLine(text.Text());
    }
    CheckDeadline();
    int skipped = 0;
    if (count > 0) {
        try {
            skipped = DoSkipRows(count);
            if (skipped < 0) {
                skipped = 0;
                while (skipped < count && Fetch()) ++skipped;
            }
        } catch (...) {
            TraceLine("SQLRowSource::SkipRows() failed");
            throw;
        }
    }
    if (TracingRowSources()) {
        String text = String("Skipped: ") + SQLUtil::IntToText(skipped);
        TraceLine(text.Text());
    }
    return skipped;
}

int SQLRowSource::Break() {
    TraceLine("SQLRowSource::Break()");
    int result = DoBreak();
    state_ = SQL_RS_ATTACHED;
    return result;
}

void SQLRowSource::Close() {
    TraceLine("SQLRowSource::Close()");
    int failed = 0;
    try {
        SQLDetachVisitor visitor;
        Accept(&visitor);
        failed = visitor.Failed();
    } catch (...) {
        failed = 1;
    }
    if (failed) TraceLine("SQLRowSource::Close() failed");
    state_ = SQL_RS_PREPARED;
}

void SQLRowSource::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() == 0) return;
    trace << "[" << serialId_ << "]";
    if (trace.Flags() & kTraceColumnDescriptors) {
        trace << "Column descriptors:";
        trace.EndLine();
        trace.Indent();
        const int columns = GetNumCols();
        for (int i = 0; i < columns; ++i) {
            trace << i << ": " << *GetColumnDescriptor(i);
            trace.EndLine();
        }
        trace.Unindent();
    }
    DoPrint();
}

// ---- stand-ins and base refusals ----

void SQLRowSource::GetColumnRefs(int, int, pSQLRSSCColumnRefList *) {
    NotImplemented("GetColumnRefs");
}
int SQLRowSource::RejectsAllOnNullifiedCols(int, List<Interval<int>> *) {
    NotImplemented("RejectsAllOnNullifiedCols");
}
void SQLRowSource::CRefs2ParameterRefs(int, intList *, List<SQLParameter *> *) {
    NotImplemented("CRefs2ParameterRefs");
}
SQLRowSource *SQLRowSource::Simplify(SQLRSSimplifyInfo *) {
    NotImplemented("Simplify");
}
SQLRowSource *SQLRowSource::PushDown(const SQLHints *, pSQLRSSCSearchCondList *) {
    NotImplemented("PushDown");
}
void SQLRowSource::OptimizeNode() {
    NotImplemented("OptimizeNode");
}
void SQLRowSource::PushHints(const SQLHints *) {
    NotImplemented("PushHints");
}
SQLRowSource *SQLRowSource::PushFilter(SQLRSSCSearchCond *, SQLRSSCSearchCond **) {
    NotImplemented("PushFilter");
}
SQLRowSource *SQLRowSource::PullFilter(SQLRSSCSearchCond **) {
    NotImplemented("PullFilter");
}
SQLRowSource *SQLRowSource::PullNullify(intList **, SQLRSSCSearchCond **) {
    NotImplemented("PullNullify");
}
int SQLRowSource::PushSort(SQLSortSpecList *, int *) {
    NotImplemented("PushSort");
}
SQLRowSource *SQLRowSource::PushGroup(List<SQLRSGroupCol> *, List<SQLRSGroupSpec> *, int *) {
    NotImplemented("PushGroup");
}
SQLRowSource *SQLRowSource::PushProject(SQLRSSCValueExprRefPtrList *, int *) {
    NotImplemented("PushProject");
}
int SQLRowSource::RowSetIsPrepared() {
    NotImplemented("RowSetIsPrepared");
}
SQLRowSource *SQLRowSource::CombineJoin(SQLDBInstance **, int *, pSQLRSSCSearchCondList *, int *) {
    NotImplemented("CombineJoin");
}
SQLRowSource *SQLRowSource::CreateLeftOuterJoin(int, SQLRSFetch *, SQLRSSCSearchCond *, int *) {
    SQL_INTERNAL_ERROR("Unexpected message CreateLeftOuterJoin(SQLRSFetch*)");
}
SQLRowSource *SQLRowSource::CreateJoin(int, SQLRowSource **, SQLRSSCSearchCond *, int *) {
    SQL_INTERNAL_ERROR("Unexpected message CreateJoin(SQLRowSource*)");
}
SQLRowSource *SQLRowSource::CreateConstLeftOuterJoin(SQLRSSCSearchCond *) {
    SQL_INTERNAL_ERROR("Unexpected message CreateConstLeftOuterJoin()");
}
SQLRowSource *SQLRowSource::CreateUnion(SQLRSFetch *, int) {
    return nullptr;
}
SQLRowSource *SQLRowSource::CreateUnion(SQLRowSource *, int) {
    return nullptr;
}
void SQLRowSource::createTokenString(SQLTokenString *, int, pSQLOuterCRef2ParamList *) {
    NotImplemented("createTokenString");
}
void SQLRowSource::createNatSubquery() {
    NotImplemented("createNatSubquery");
}
void SQLRowSource::createQPsubquery() {
    UnexpectedMessage("createQPsubquery");
}
SQLRowSource *SQLRowSource::DoClone(SQLCloneContext *) {
    NotImplemented("DoClone");
}
void SQLRowSource::DoPrepare(SQLRSPrepareContext *) {
    NotImplemented("DoPrepare");
}
int SQLRowSource::DoGetNumCols() {
    NotImplemented("DoGetNumCols");
}
const SQLColumnDescriptor *SQLRowSource::DoGetColumnDescriptor(int) {
    NotImplemented("DoGetColumnDescriptor");
}
SQLValueStore *SQLRowSource::DoGetValueStoreAddr(int) {
    NotImplemented("DoGetValueStoreAddr");
}
int SQLRowSource::DoSetMaxRows(int) {
    NotImplemented("DoSetMaxRows");
}
void SQLRowSource::DoExec() {
    NotImplemented("DoExec");
}
int SQLRowSource::DoFetch() {
    NotImplemented("DoFetch");
}
int SQLRowSource::DoSkipRows(int) {
    NotImplemented("DoSkipRows");
}
int SQLRowSource::DoBreak() {
    NotImplemented("DoBreak");
}
void SQLRowSource::DoPrint() {
    NotImplemented("DoPrint");
}
void SQLRowSource::DoAccept(SQLVisitor *) {
    NotImplemented("DoAccept");
}

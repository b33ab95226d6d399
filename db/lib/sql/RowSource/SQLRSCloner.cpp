/*
 * Runs a template row source through clones, one for each distinct set of company numbers met at
 * execution. DoPrepare only saves a copy of the context and creates NULL stores; DoExec builds a
 * key from the parameters, then finds the clone cached under it or makes, optimizes, prepares and
 * caches a new one. DoFetch, DoSkipRows and DoBreak work on the clone that DoExec selected.
 * Filters, hints and projections pushed into the node change the template, so they affect only
 * clones made later. The cache owns its clones and keys until the cloner is destroyed.
 */
#include "db/lib/sql/RowSource/SQLRSCloner.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSHints.h"
#include "db/lib/sql/RowSource/SQLRSNullStores.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/RowSource/SQLSimplifyTreeVisitor.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/Common/SQLVisitor.h"

namespace {

// One setting for all cloners of the process; clones that already exist are not affected by a
// change.
int g_optimizeClones = 1;

// Trace classes under which each new clone is dumped.
constexpr int kCloneTrace = 0x102;

}  // namespace

void SQLRSCloner::SetOptimizeClones(int optimize) {
    g_optimizeClones = optimize;
}

SQLRSCloner::SQLRSCloner(List<SQLParameter *> *compnrParameters, SQLRowSource *templateRS,
                         SQLParameter *closingParameter)
    : template_(templateRS),
      currentClone_(nullptr),
      currentKey_(nullptr),
      currentIsCached_(0),
      cache_(54),
      closingParameter_(closingParameter),
      keyIsNull_(0),
      stores_(nullptr),
      storeCount_(0),
      savedContext_(nullptr),
      attachValue_(0),
      bufferSize_(-1),
      clonesMade_(0) {
    // The list is copied but the parameters are shared, so DoExec reads the values they hold at
    // that moment. The cloner does not delete them.
    if (compnrParameters != nullptr)
        for (int more = compnrParameters->First(); more; more = compnrParameters->Next())
            compnrParameters_.Append(*compnrParameters->Current());
}

SQLRSCloner::~SQLRSCloner() {
    delete template_;
    delete[] stores_;
    delete savedContext_;
    // A cached clone and its key are freed by the loop below; deleting them here as well would
    // free them twice.
    if (!currentIsCached_) {
        delete currentClone_;
        delete currentKey_;
    }
    for (int more = cache_.First(); more; more = cache_.Next()) {
        delete *cache_.Current();
        delete cache_.CurrentKey();
    }
}

void SQLRSCloner::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    template_->GetColumnRefs(levelOffset, mode, columnRefs);
}

void SQLRSCloner::CRefs2ParameterRefs(int level, intList *columnIds,
                                      List<SQLParameter *> *parameters) {
    template_->CRefs2ParameterRefs(level, columnIds, parameters);
}

SQLRowSource *SQLRSCloner::Simplify(SQLRSSimplifyInfo *usage) {
    SQLSimplifyTraceIn(this, "SQLRSCloner", usage);
    template_ = template_->Simplify(usage);
    SQLSimplifyTraceOut(this, "SQLRSCloner", usage);
    return this;
}

void SQLRSCloner::PushHints(const SQLHints *hints) {
    if (hints == nullptr) return;
    // The hints become a node on top of the template. The null check comes first because the
    // object is dereferenced here.
    template_ = new SQLRSHints(*hints, template_);
}

// Takes the whole condition and leaves no remainder, so the caller has nothing left to apply above
// this node. The condition is consumed on failure too; the caller must not delete it in either
// case.
SQLRowSource *SQLRSCloner::PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) {
    *remainder = nullptr;
    try {
        template_ = new SQLRSFilter(template_, condition);
    } catch (...) {
        delete condition;
        throw;
    }
    return this;
}

SQLRowSource *SQLRSCloner::PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) {
    // The caller keeps its own list. The copy is held here until the new node exists, so it is
    // freed if the constructor throws.
    auto copy = std::make_unique<SQLRSSCValueExprRefPtrList>(*projection);
    template_ = new SQLRSProject(template_, copy.get(), *exact);
    copy.release();
    return this;
}

int SQLRSCloner::RejectsAllOnNullifiedCols(int, List<Interval<int>> *) {
    UnexpectedMessage("RejectsAllOnNullifiedCols");
}
SQLRowSource *SQLRSCloner::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSCloner::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}
int SQLRSCloner::PushSort(SQLSortSpecList *, int *) {
    UnexpectedMessage("PushSort");
}
SQLRowSource *SQLRSCloner::PushGroup(List<SQLRSGroupCol> *, List<SQLRSGroupSpec> *, int *) {
    UnexpectedMessage("PushGroup");
}
int SQLRSCloner::RowSetIsPrepared() {
    UnexpectedMessage("RowSetIsPrepared");
}
SQLRowSource *SQLRSCloner::CombineJoin(SQLDBInstance **, int *, pSQLRSSCSearchCondList *, int *) {
    UnexpectedMessage("CombineJoin");
}
void SQLRSCloner::createTokenString(SQLTokenString *, int, pSQLOuterCRef2ParamList *) {
    UnexpectedMessage("createTokenString");
}
void SQLRSCloner::createNatSubquery() {
    UnexpectedMessage("createNatSubquery");
}
int SQLRSCloner::DoSetMaxRows(int) {
    UnexpectedMessage("DoSetMaxRows");
}

SQLRowSource *SQLRSCloner::DoClone(SQLCloneContext *context) {
    SQLRowSource *templateClone = template_->Clone(context);
    try {
        // The new cloner shares the parameters but starts with an empty cache and no stores, so it
        // needs a DoPrepare of its own.
        return new SQLRSCloner(&compnrParameters_, templateClone, closingParameter_);
    } catch (...) {
        delete templateClone;
        throw;
    }
}

void SQLRSCloner::DoPrepare(SQLRSPrepareContext *context) {
    // Clones are prepared only in DoExec, when the levels of this pass may long have been popped,
    // so the context is copied as it stands now.
    std::unique_ptr<SQLRSPrepareContext> saved(SQLRSPrepareContext::Clone(*context));
    const int count = template_->GetNumCols();
    std::unique_ptr<SQLValueStore[]> stores(new SQLValueStore[count > 0 ? count : 1]);
    for (int c = 0; c < count; ++c) {
        // The stores are shaped by the template's descriptors because no clone exists yet. Parents
        // can bind to their addresses now, whichever clone later supplies the rows.
        SQLRSMakeNullStore(*template_->GetColumnDescriptor(c), &stores[c]);
    }
    // Old state is released only after everything new has been built, so an exception above leaves
    // the earlier preparation usable.
    delete savedContext_;
    savedContext_ = saved.release();
    delete[] stores_;
    stores_ = stores.release();
    storeCount_ = count;
}

SQLValueStore *SQLRSCloner::DoGetValueStoreAddr(int column) {
    if (column < 0 || column >= storeCount_) return nullptr;
    return &stores_[column];
}

void SQLRSCloner::DoExec() {
    keyIsNull_ = 0;
    probe_.Clear();
    for (int more = compnrParameters_.First(); more; more = compnrParameters_.Next()) {
        const SQLParameter *parameter = *compnrParameters_.Current();
        // One NULL company makes the result empty: no clone is run, and fetch, skip and break
        // answer 0. The current clone is kept for a later execution, which is why those methods
        // test keyIsNull_ first.
        if (parameter->IsNull() && !parameter->GetValue().IsArray()) {
            keyIsNull_ = 1;
            return;
        }
        const int company = parameter->GetInteger();
        // A column value that names no company (0 to 999) is refused like the statement's own.
        if (company < 0 || company > 999)
            throw SQLException("HYS00", 0,
                               String("Invalid company number ") + SQLUtil::IntToText(company));
        probe_.Append(company);
    }
    // The closing value is always the last entry, with 0 when there is no such parameter.
    // Companies 100 and 200 with closing value 3 give the key 100, 200, 3; the order of the
    // parameters counts.
    probe_.Append(closingParameter_ != nullptr ? closingParameter_->GetInteger() : 0);

    // This shortcut works only while the current clone is one that was newly made. After a cache
    // hit currentKey_ is null, and the next execution looks the key up again even if it is the
    // same.
    if (currentClone_ != nullptr && currentKey_ != nullptr &&
        HashKeyTraits<Array<int> *>::Equal(currentKey_, &probe_)) {
        currentClone_->Exec();
        return;
    }
    if (currentClone_ != nullptr && !currentIsCached_) {
        try {
            cache_.Insert(currentKey_, currentClone_);
        } catch (...) {
            delete currentClone_;
            delete currentKey_;
            currentClone_ = nullptr;
            currentKey_ = nullptr;
            throw;
        }
        currentIsCached_ = 1;
    }
    // If making the new clone fails, no clone is current and DoFetch answers 0 instead of
    // returning rows of another company.
    currentClone_ = nullptr;
    currentKey_ = nullptr;
    currentIsCached_ = 0;

    try {
        // Find throws HashExNotExists for an unknown key; that is the normal way on to making a
        // clone.
        currentClone_ = *cache_.Find(&probe_);
        currentIsCached_ = 1;
        currentClone_->Exec();
        return;
    } catch (const HashExNotExists &) {
    }

    SQLTraceStream &trace = SQLTraceStream::Instance();
    std::unique_ptr<SQLRowSource> clone(template_->Clone(&compnrParameters_));
    ++clonesMade_;
    if (trace.Flags() & kCloneTrace) {
        trace << "Clone: ";
        clone->Print();
        PrintNewLine();
    }
    if (g_optimizeClones) {
        // The returned root takes the place of the old one, so the old pointer is released and not
        // deleted.
        SQLRowSource *optimized = ::Optimize(clone.get());
        clone.release();
        clone.reset(optimized);
        if (trace.Flags() & kCloneTrace) {
            trace << "Clone (opt): ";
            clone->Print();
            PrintNewLine();
        }
    }
    // The saved context makes outer column references bind to the stores that were visible when
    // the cloner itself was prepared.
    clone->Prepare(savedContext_);
    clone->Attach(attachValue_);
    // After Prepare: a remote statement exists only then to take them.
    if (bufferSize_ >= 0) clone->SetBufferSize(bufferSize_);
    if (GetDeadline() != 0) clone->SetTimeOut(GetDeadline());
    // The key is copied because probe_ is cleared and refilled at each execution.
    auto keyCopy = std::make_unique<Array<int>>(probe_);
    // Both pointers are released only after the insertion, so a failed one still frees the clone
    // and its key.
    cache_.Insert(keyCopy.get(), clone.get());
    currentKey_ = keyCopy.release();
    currentClone_ = clone.release();
    currentIsCached_ = 1;
    currentClone_->Exec();
}

int SQLRSCloner::DoFetch() {
    if (keyIsNull_ || currentClone_ == nullptr) return 0;
    const int got = currentClone_->Fetch();
    if (got)
        for (int c = 0; c < storeCount_; ++c) stores_[c].Copy(*currentClone_->GetValueStoreAddr(c));
    return got;
}

int SQLRSCloner::DoSkipRows(int count) {
    if (keyIsNull_ || currentClone_ == nullptr) return 0;
    // Skipping does not touch the cloner's stores; they keep the row fetched last.
    return currentClone_->SkipRows(count);
}

int SQLRSCloner::DoBreak() {
    if (keyIsNull_ || currentClone_ == nullptr) return 0;
    return currentClone_->Break();
}

void SQLRSCloner::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSCloner");
    trace << "CompnrParameters: ";
    int first = 1;
    for (int more = compnrParameters_.First(); more; more = compnrParameters_.Next()) {
        if (!first) {
            trace << ",";
            trace.EndLine();
        }
        first = 0;
        (*compnrParameters_.Current())->Print();
    }
    PrintNewLine();
    template_->Print();
    PrintClose();
}

void SQLRSCloner::DoAccept(SQLVisitor *visitor) {
    // The template is not entered. A visitor that needs it must accept on it in VisitCloner and
    // pop the entry that leaves, as SQLIsVariableVisitor does.
    visitor->VisitCloner(this);
    visitor->PushRowSource(this);
}

// Reaches the clones made so far, but neither the template nor the cloner. Popping after each
// clone leaves the visitor's row-source stack as it was before the call.
void SQLRSCloner::AcceptOnClones(SQLVisitor *visitor) {
    if (currentClone_ != nullptr && !currentIsCached_) {
        currentClone_->Accept(visitor);
        visitor->PopRowSources(1);
    }
    for (int more = cache_.First(); more; more = cache_.Next()) {
        (*cache_.Current())->Accept(visitor);
        visitor->PopRowSources(1);
    }
}

#include "db/lib/sql/RowSource/SQLRSNetFetch.h"

#include <cstring>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/NetWork/SQLTokenCodes.h"
#include "db/lib/sql/RowSource/SQLDBInstance.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"

SQLRSNetFetch::SQLRSNetFetch(const char *tableName, int company, const SQLIndexSpec *indexHints)
    : columnCount_(0),
      valueStores_(nullptr),
      instance_(nullptr),
      rowsPerBlock_(0),
      statementId_(0) {
    try {
        instance_ = new SQLDBInstance(company, tableName);
        SQLSchemaPtr schema = SQLSchema::Lookup(tableName);
        schemas_.Append(schema);
        for (int i = 0; i < schema->GetColumnCount(); ++i)
            descriptors_.Append(schema->GetColumnDescriptor(i));
        columnCount_ = schema->GetColumnCount();

        tokens_.AppendToken(SQLNWTRSTable);
        tokens_.AppendMemory(static_cast<int>(std::strlen(tableName)), tableName);
        tokens_.AppendBs2(company);
        if (indexHints == nullptr || indexHints->count == 0) {
            tokens_.AppendToken(SQLNWTNoIndexHints);
        } else {
            tokens_.AppendToken(SQLNWTIndexHints);
            tokens_.AppendBs1(indexHints->count);
            for (int i = 0; i < indexHints->count && i < 4; ++i)
                tokens_.AppendBs1(indexHints->numbers[i]);
            switch (indexHints->direction) {
                case 0:
                    tokens_.AppendToken(SQLNWTNull);
                    break;
                case 1:
                    tokens_.AppendToken(SQLNWTAscending);
                    break;
                case 2:
                    tokens_.AppendToken(SQLNWTDescending);
                    break;
                default:
                    SQL_INTERNAL_ERROR("Unexpected %d", indexHints->direction);
            }
        }
    } catch (...) {
        delete instance_;
        throw;
    }
}

SQLRSNetFetch::SQLRSNetFetch(const SQLRSNetFetch &original)
    : SQLRSFetch(),
      columnCount_(original.columnCount_),
      valueStores_(nullptr),
      descriptors_(original.descriptors_),
      schemas_(original.schemas_),
      instance_(nullptr),
      tokens_(original.tokens_),
      rowsPerBlock_(0),
      statementId_(0) {
    instance_ = new SQLDBInstance(*original.instance_);
    tokens_.SetReadPosition(0);
}

SQLRSNetFetch::~SQLRSNetFetch() {
    // No remote statement exists before Prepare creates one with the network agent, which also
    // destroys it here.
    delete instance_;
    if (valueStores_ != nullptr) {
        for (int i = 0; i < columnCount_; ++i) delete valueStores_[i];
        delete[] valueStores_;
    }
}

SQLRowSource *SQLRSNetFetch::PullFilter(SQLRSSCSearchCond **condition) {
    *condition = nullptr;
    return this;
}

SQLRowSource *SQLRSNetFetch::PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) {
    *columnIds = nullptr;
    *condition = nullptr;
    return this;
}

SQLRowSource *SQLRSNetFetch::CombineJoin(SQLDBInstance **instance, int *tableCount,
                                         pSQLRSSCSearchCondList *, int *combined) {
    *instance = new SQLDBInstance(*instance_);
    *tableCount = 1;
    *combined = 1;
    return this;
}

void SQLRSNetFetch::createTokenString(SQLTokenString *tokens, int, pSQLOuterCRef2ParamList *) {
    tokens->AppendTokenString(tokens_);
}

SQLRowSource *SQLRSNetFetch::DoClone(SQLCloneContext *) {
    return new SQLRSNetFetch(*this);
}

void SQLRSNetFetch::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSNetFetch");
    trace << "Column Descriptors: ";
    trace.EndLine();
    trace.Indent();
    for (int i = 0; i < columnCount_; ++i) {
        trace << i << ": " << descriptors_[i];
        trace.EndLine();
    }
    trace.Unindent();
    trace << "TokenString: \"";
    tokens_.Dump(0);
    trace << "\"";
    PrintClose();
}

void SQLRSNetFetch::DoAccept(SQLVisitor *visitor) {
    visitor->VisitNetFetch(this);
    visitor->PushRowSource(this);
}

void SQLRSNetFetch::SetBufferSize(int) {
    NotImplemented("SetBufferSize");
}

void SQLRSNetFetch::DoSetTimeOut(int64_t) {
    NotImplemented("DoSetTimeOut");
}

int SQLRSNetFetch::OperatesOnDBInstance(const SQLDBInstance *instance) {
    return instance_->IsSame(*instance);
}

void SQLRSNetFetch::DoAttach(int) {
    NotImplemented("DoAttach");
}

void SQLRSNetFetch::DoDetach() {
    NotImplemented("DoDetach");
}

int SQLRSNetFetch::IsVariable(int level) {
    for (int more = outerRefs_.First(); more; more = outerRefs_.Next())
        if ((*outerRefs_.Current())->level + level <= 0) return 1;
    return 0;
}

int SQLRSNetFetch::IsConstant(int level) {
    if (parameters_.Count() > 0) return 0;
    for (int more = outerRefs_.First(); more; more = outerRefs_.Next())
        if ((*outerRefs_.Current())->level + level <= 0) return 0;
    return 1;
}

SQLRSNetFetch *CreateTextTableFetch(int company) {
    return new SQLRSNetFetch("zttxt010", company, nullptr);
}

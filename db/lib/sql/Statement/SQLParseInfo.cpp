/*
 * Collects what one statement's parse and name resolution produce, and frees it at the end.
 * Parameters are made on demand and handed out as plain pointers while the record stays their
 * owner; tables are only listed, and select targets and select-star tables sit behind shared
 * holders. Markers live in one owning entry list, with a map for the named ones and an array for
 * the unnamed ones as indexes beside it. A second parse of the same text starts with BeginReparse,
 * so that its markers reach the parameters made before.
 */
#include "db/lib/sql/Statement/SQLParseInfo.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLSetSize.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/include/SQLHelpers.h"

SQLParseInfo::SQLParseInfo()
    : statementKind(SQL_KIND_QUERY),
      dataLanguageUsed(0),
      compnrParameter_(nullptr),
      dataLanguageParameter_(ZSQL_INTEGER),
      compnrUseCount_(0),
      compnrParameters_(10),
      joinParameters_(10),
      currentDateParameter_(nullptr),
      currentTimestampParameter_(nullptr),
      updateTimeParameter_(nullptr),
      namedParameters_(nullptr),
      unnamedParameters_(10),
      setSize_(nullptr),
      retryFilter_(nullptr),
      retrySpecs_(nullptr),
      retryMode_(0),
      resultColumns_(nullptr),
      replayingMarkers_(0),
      unnamedReplayed_(0) {}

SQLParseInfo::~SQLParseInfo() {
    delete compnrParameter_;
    delete currentDateParameter_;
    delete currentTimestampParameter_;
    delete updateTimeParameter_;
    // The map and unnamedParameters_ point at the same parameters as these entries, so only this
    // list deletes them. The map's keys dangle from here on, which is harmless because destroying
    // the map reads no key.
    if (namedParameters_ != nullptr) {
        for (int more = namedParameters_->First(); more; more = namedParameters_->Next()) {
            SQLNamedParameter *entry = *namedParameters_->Current();
            delete[] entry->name;
            delete entry->parameter;
            delete entry;
        }
        delete namedParameters_;
    }
    for (int i = 0; i < joinParameters_.Count(); ++i) delete joinParameters_[i];
    delete setSize_;
    if (retrySpecs_ != nullptr) {
        for (int more = retrySpecs_->First(); more; more = retrySpecs_->Next()) {
            delete retrySpecs_->Current()->parameter;
            delete retrySpecs_->Current()->retryValue;
        }
        delete retrySpecs_;
    }
    delete resultColumns_;
}

SQLParameter *SQLParseInfo::NewTypedParameter(int type) {
    SQLParameter *parameter = new SQLParameter(type);
    parameter->SetStringLength(0);
    parameter->SetCount(1);
    return parameter;
}

SQLParameter *SQLParseInfo::GetNamedParameter(char *name) {
    // With two unnamed entries from the earlier parse, the first two calls return indexes 0 and 1;
    // a third finds the counter equal to the count and falls through to make a new entry.
    if (name == nullptr && replayingMarkers_ && unnamedReplayed_ < unnamedParameters_.Count())
        return unnamedParameters_[unnamedReplayed_++];
    if (name != nullptr) {
        // The key in the map views the stored entry's name, not this argument, so the argument can
        // be freed on a hit.
        const auto found = parametersByName_.find(name);
        if (found != parametersByName_.end()) {
            delete[] name;
            return found->second;
        }
    }
    SQLParameter *parameter = nullptr;
    SQLNamedParameter *entry = nullptr;
    bool indexed = false;
    try {
        if (namedParameters_ == nullptr) namedParameters_ = new pSQLNamedParameterList();
        parameter = new SQLParameter();
        entry = new SQLNamedParameter{name, parameter};
        // Indexed first, so that an append that fails can be taken back.
        if (name != nullptr)
            parametersByName_.emplace(name, parameter);
        else
            unnamedParameters_.Append(parameter);
        // Set only once the index holds the parameter; if indexing itself throws, the handler must
        // not take back an element that was never added.
        indexed = true;
        namedParameters_->Append(entry);
    } catch (...) {
        // Erasing hashes and compares the name, so it has to come before the name is freed below.
        if (indexed && name != nullptr) parametersByName_.erase(name);
        if (indexed && name == nullptr) unnamedParameters_.Truncate(unnamedParameters_.Count() - 1);
        delete entry;
        delete parameter;
        delete[] name;
        throw;
    }
    // A marker past the last replayed one is not handed out again.
    if (name == nullptr && replayingMarkers_) unnamedReplayed_ = unnamedParameters_.Count();
    return parameter;
}

void SQLParseInfo::BeginReparse() {
    while (tables_.First()) tables_.RemoveCurrent();  // First frees the node removed before
    // Named entries need no counter, since the map finds them by name; only the unnamed ones
    // depend on their order in the text.
    compnrUseCount_ = 0;
    replayingMarkers_ = 1;
    unnamedReplayed_ = 0;
}

void SQLParseInfo::AddParameter(SQLParameter *parameter) {
    // Compares ids, so a named marker that occurs twice, and thus yields one parameter, is listed
    // once.
    for (int i = 0; i < compnrParameters_.Count(); ++i)
        if (compnrParameters_[i]->GetId() == parameter->GetId()) return;
    compnrParameters_.Append(parameter);
}

SQLParameter *SQLParseInfo::GetCurrentDateValueStore() {
    if (currentDateParameter_ == nullptr) currentDateParameter_ = NewTypedParameter(ZSQL_DATE);
    return currentDateParameter_;
}

SQLParameter *SQLParseInfo::GetCurrentTimestampValueStore() {
    if (currentTimestampParameter_ == nullptr)
        currentTimestampParameter_ = NewTypedParameter(ZSQL_TIMESTAMP);
    return currentTimestampParameter_;
}

void SQLParseInfo::SetMaxRows(int rows) {
    // Built before the old one is deleted: if the allocation throws, setSize_ still points at a
    // live object.
    SQLSetSize *size = new SQLSetSize(static_cast<int32_t>(rows));
    delete setSize_;
    setSize_ = size;
}

void SQLParseInfo::SetMaxRowsParameter(SQLParameter *parameter) {
    SQLSetSize *size = new SQLSetSize(static_cast<const SQLParameter *>(parameter));
    delete setSize_;
    setSize_ = size;
}

void SQLParseInfo::AddTable(SQLVTTable *table) {
    tables_.Append(table);
}

void SQLParseInfo::RemoveLastTable() {
    // For an empty list this is -1 and the loop does not run; for three tables it is 2, and the
    // walk stops at the third.
    const int lastIndex = tables_.Count() - 1;
    int index = 0;
    for (int more = tables_.First(); more; more = tables_.Next(), ++index)
        if (index == lastIndex) {
            tables_.RemoveCurrent();
            break;
        }
    tables_.First();  // frees the removed node
}

void SQLParseInfo::ClearTables() {
    // Next steps on from a node just removed, which works because the list frees such a node only
    // on a later move.
    for (int more = tables_.First(); more; more = tables_.Next()) tables_.RemoveCurrent();
    tables_.First();  // frees the last removed node
}

// Only the address is compared and the table is never read, because TableDeleted calls this while
// the table is being destroyed. The list's cursor is moved, so a caller must not be in the middle
// of walking tables_.
void SQLParseInfo::RemoveTable(SQLVTTable *table) {
    for (int more = tables_.First(); more; more = tables_.Next())
        if (*tables_.Current() == table) {
            tables_.RemoveCurrent();
            break;
        }
    tables_.First();  // frees the removed node
}

SQLParameter *SQLParseInfo::GetCompnrValueStore() {
    if (compnrParameter_ == nullptr) compnrParameter_ = NewTypedParameter(ZSQL_INTEGER);
    // Counts uses, not parameters: two calls and one release leave 1, and the parameter still
    // counts as used.
    ++compnrUseCount_;
    return compnrParameter_;
}

void SQLParseInfo::ReleaseCompnrValueStore() {
    // Pairs with one earlier GetCompnrValueStore call. The parameter itself stays until the
    // destructor, even at a count of 0.
    --compnrUseCount_;
}

SQLParameter *SQLParseInfo::GetUpdateTimeValueStore() {
    if (updateTimeParameter_ == nullptr) updateTimeParameter_ = NewTypedParameter(ZSQL_TIMESTAMP);
    return updateTimeParameter_;
}

void SQLParseInfo::NewSelectTargets() {
    SQLSelectTargetArrayPtr targets;
    targets.New(new SQLSelectTargetArray());
    // Holders given out earlier keep the previous array; only this record moves to the new one.
    selectTargets_ = targets;
}

void SQLParseInfo::AddSelectTarget(int derived, char *name) {
    try {
        // Inside the try, so that the name is also freed when making the array fails.
        if (selectTargets_.IsNull()) NewSelectTargets();
        selectTargets_->Append(SQLSelectTarget{name, derived});
    } catch (...) {
        delete[] name;
        throw;
    }
}

void SQLParseInfo::NewSelectStarTables() {
    SQLSelectStarTableListPtr tables;
    tables.New(new SQLSelectStarTableList());
    selectStarTables_ = tables;
}

int SQLParseInfo::HasSelectStarTable(int tableNumber) {
    if (selectStarTables_.IsNull()) return 0;
    SQLSelectStarTableList &list = *selectStarTables_;
    // Moves the cursor of the shared list, so it must not be called from within a walk of that
    // list.
    for (int more = list.First(); more; more = list.Next())
        if (list.Current()->tableNumber == tableNumber) return 1;
    return 0;
}

void SQLParseInfo::AddSelectStarTable(int tableNumber, const char *tableName, int value) {
    if (selectStarTables_.IsNull()) NewSelectStarTables();
    char *copy = SQLStrDup(tableName);
    try {
        selectStarTables_->Append(SQLSelectStarTable{tableNumber, copy, value});
    } catch (...) {
        delete[] copy;
        throw;
    }
}

void SQLParseInfo::AddJoinParameter(SQLParameter *parameter) {
    try {
        joinParameters_.Append(parameter);
    } catch (...) {
        // The destructor deletes only what the array holds, so a parameter that was not stored is
        // freed here.
        delete parameter;
        throw;
    }
}

void SQLParseInfo::SetRetryData(SQLVTNode *retryFilter, SQLRetrySpecList *retrySpecs,
                                int retryMode) {
    // Passing the list already held keeps it and only updates the filter and the mode; deleting it
    // here would leave retrySpecs_ dangling. The old filter is not deleted, as the record does not
    // own it.
    if (retrySpecs_ != nullptr && retrySpecs_ != retrySpecs) {
        for (int more = retrySpecs_->First(); more; more = retrySpecs_->Next()) {
            delete retrySpecs_->Current()->parameter;
            delete retrySpecs_->Current()->retryValue;
        }
        delete retrySpecs_;
    }
    retryFilter_ = retryFilter;
    retrySpecs_ = retrySpecs;
    retryMode_ = retryMode;
}

void SQLParseInfo::CheckCompnrRestrictions() {
    // An exception from one table ends the walk, with the tables before it already processed.
    for (int more = tables_.First(); more; more = tables_.Next())
        (*tables_.Current())->ResolveCompnrRestrictions();
}

void SQLParseInfo::CheckAnsiCompnrRestrictions() {
    // Remembers the first table of each sort. For A restricted, B unrestricted and C restricted,
    // the pair is A and B, and the error carries A's line. An empty list, or one with a single
    // table, leaves one of the two null and passes.
    SQLVTTable *restricted = nullptr;
    SQLVTTable *unrestricted = nullptr;
    for (int more = tables_.First(); more; more = tables_.Next()) {
        SQLVTTable *table = *tables_.Current();
        if (table->GetCompnrSet().HasValues()) {
            if (restricted == nullptr) restricted = table;
        } else if (unrestricted == nullptr) {
            unrestricted = table;
        }
    }
    if (restricted != nullptr && unrestricted != nullptr)
        throw SQLExSyntaxError("42I89",
                               String("The company_nr column of '") +
                                   restricted->GetCorrelationName() +
                                   "' is restricted, while the company_nr column of '" +
                                   unrestricted->GetCorrelationName() +
                                   "' is not restricted, which is not allowed in ANSI parse mode",
                               restricted->lineNumber);
}

void SQLParseInfo::PrintSelectTargets() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() == 0 || selectTargets_.IsNull()) return;
    const SQLSelectTargetArray &targets = *selectTargets_;
    for (int i = 0; i < targets.Count(); ++i) {
        trace << "[" << i << "] ";
        targets[i].Print();
        trace.EndLine();
    }
}

void SQLParseInfo::SetResultColumns(Array<SQLColumnDescriptor> *columns) {
    // Setting the array already held must not delete it; null drops the current one, after which
    // the column count is 0.
    if (columns != resultColumns_) delete resultColumns_;
    resultColumns_ = columns;
}

int SQLParseInfo::GetNumResultColumns() const {
    return resultColumns_ != nullptr ? resultColumns_->Count() : 0;
}

/*
 * Carries one base table from the parsed query to the row source that reads it. Name resolution
 * stores the parse info and pushes a scope level through which column names find the table, and
 * ResolveCompnrRestrictions collapses the company-number set before the company is asked for.
 * DoCreateRS relies on both: the set decides between a placeholder and a fetch, and the parse info
 * supplies the data language for the role filter. The logical company number serves the role
 * lookup, the physical one the fetch.
 */
#include "db/lib/sql/VTNode/SQLVTTable.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLRefusal.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/RowSource/SQLRSCompnrTable.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/Schema/SQLRolesCache.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTCompnrJoin.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTTableInfo.h"
#include "db/lib/sql/VTNode/SQLVTTableScopeLevel.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "dbclient/c_compnr.h"
#include "zdb_dd.h"

namespace {

int32_t g_nextTableId = 0;

}  // namespace

// Members initialise in declaration order, so the schema lookup comes before an id is drawn. When
// it throws, no id is used up and no destructor runs, so the two texts are not freed; the body
// adopts them only afterwards.
SQLVTTable::SQLVTTable(char *tableName, char *alias)
    : parseInfo_(nullptr),
      tableName_(nullptr),
      alias_(nullptr),
      compnrParameter_(nullptr),
      schema_(SQLSchema::Lookup(tableName)),
      forUpdate_(0),
      indexHint_(nullptr),
      id_(g_nextTableId++) {
    tableName_ = tableName;
    alias_ = alias;
}

SQLVTTable::~SQLVTTable() {
    // Comes first, while the name, alias and hint still exist. The call is static, so it also
    // covers a table that was never name-resolved and has no parseInfo_.
    SQLParseInfo::TableDeleted(this);
    delete[] tableName_;
    delete[] alias_;
    delete indexHint_;
}

SQLVTNode *SQLVTTable::BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) {
    SQL_INTERNAL_ERROR("SQLVTTable::BuildRetryFilter() called");
}

SQLRowSource *SQLVTTable::DoCreateRS() {
    // The per-row case must be split off first, because GetPhysicalCompnr throws for it.
    if (compnrSet_.IsVariable()) {
        int number = 0;
        SQLParameter *variable = nullptr;
        GetCompnr(&number, &variable);
        return CreateCompnrTableRS(variable);
    }
    SQLRowSource *fetch = new SQLRSNetFetch(tableName_, GetPhysicalCompnr(), indexHint_);
    try {
        // The fetch got the physical company, but role restrictions go by the logical one. If
        // logical company 200 maps to 100, the fetch reads 100 and the roles are looked up for
        // 200.
        int number = 0;
        SQLParameter *variable = nullptr;
        GetCompnr(&number, &variable);
        return ApplyRoleRestriction(fetch, number);
    } catch (...) {
        // ApplyRoleRestriction leaves the fetch alone when it throws, so this is its single
        // deletion.
        delete fetch;
        throw;
    }
}

SQLRowSource *SQLVTTable::ApplyRoleRestriction(SQLRowSource *fetch, int compnr) {
    SQLParameter *language =
        parseInfo_ != nullptr ? parseInfo_->GetDataLanguageParameter() : nullptr;
    int32_t *languageUsed = parseInfo_ != nullptr ? &parseInfo_->dataLanguageUsed : nullptr;
    SQLRSSCSearchCond *restriction =
        SQLRolesCache::GetSearchCond(tableName_, language, languageUsed, compnr);
    if (restriction == nullptr) return fetch;
    try {
        return new SQLRSFilter(fetch, restriction);
    } catch (...) {
        // The filter was not built, so the restriction still belongs here; the fetch is left to
        // DoCreateRS, which deletes it.
        delete restriction;
        throw;
    }
}

SQLRowSource *SQLVTTable::CreateCompnrTableRS(SQLParameter *variable) {
    // Only the right side of a company-number join, which its cloner runs per company, may read a
    // company that varies per row.
    if (SQLVTCompnrJoin::IsClonedParameter(variable))
        return new SQLRSCompnrTable(
            tableName_, parseInfo_ != nullptr ? parseInfo_->GetDataLanguageParameter() : nullptr,
            variable, indexHint_);
    throw SQLExSyntaxError("42I89",
                           String("Company number of table '") + GetCorrelationName() +
                               "' varies per row outside the company-number join that feeds it",
                           lineNumber);
}

// Fills at most one of its two outputs and leaves the other as it was, which is why callers preset
// both. The return value tells which one counts.
int SQLVTTable::GetCompnr(int *number, SQLParameter **variable) {
    int n = 0;
    SQLParameter *p = nullptr;
    switch (compnrSet_.GetCompnr(&n, &p)) {
        case SQL_COMPNR_NONE:
            *number = compnrParameter_ != nullptr ? compnrParameter_->GetInteger() : 0;
            return 1;
        case SQL_COMPNR_KNOWN:
            *number = n;
            return 1;
        case SQL_COMPNR_PER_ROW:
            *variable = p;
            return 0;
        // Reached when the set is still in conflict, which ResolveCompnrRestrictions reports
        // earlier as a syntax error.
        default:
            throw SQLException("QP000", 215,
                               String("Internal error: conflicting company-number restrictions "
                                      "on table '") +
                                   GetCorrelationName() + "'");
    }
}

int SQLVTTable::GetPhysicalCompnr() {
    int number = 0;
    SQLParameter *variable = nullptr;
    if (!GetCompnr(&number, &variable))
        throw SQLException("QP000", 215,
                           String("Internal error: physical company asked for table '") +
                               GetCorrelationName() + "' whose company varies per row");
    return map_compnr(static_cast<int16_t>(number), find_compnr_map(tableName_));
}

const SQLColumnDescriptor *SQLVTTable::GetColumnDescriptor(int position) {
    return &schema_->GetColumnDescriptor(position);
}

int SQLVTTable::GetNumCols() {
    return schema_->GetColumnCount();
}

void SQLVTTable::Print() {
    if (!SQLVTTraceActive()) return;
    SQLVTPrintOpen("VTTable");
    SQLVTPrintField("Id", id_);
    SQLVTPrintField("TableName", tableName_);
    SQLVTPrintField("Alias", alias_);
    SQLVTPrintBoolField("ForUpdate", forUpdate_);
    SQLVTPrintLabel("Compnr restrictions");
    compnrSet_.Print();
    SQLVTPrintLabel("Schema");
    schema_->Print();
    SQLVTPrintClose();
}

SQLVTNode *SQLVTTable::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                           List<const char *> *, SQLWhereUsedFunc) {
    parseInfo_ = parseInfo;
    // The flag is inverted: flags 0x12 contain 0x10, so the level is built with 0 and hides
    // combined columns, while 0x02 gives 1.
    SQLVTTableScopeLevel *level = new SQLVTTableScopeLevel(!(flags & kSQLVTMapAnsi));
    try {
        level->AddTable(SQLVTTableInfo(this));
    } catch (...) {
        delete level;
        throw;
    }
    scope->Push(level);
    return this;
}

void SQLVTTable::SetIndexHintsOnTables(List<SQLVTIndexHint> *) {
    SQL_INTERNAL_ERROR("SQLVTTable::SetIndexHintsOnTables() called");
}

void SQLVTTable::SetCompnrParameter(SQLParseInfo *parseInfo) {
    compnrParameter_ = parseInfo->GetCompnrValueStore();
}

void SQLVTTable::SetIndexHint(SQLIndexSpec *indexHint) {
    // Takes ownership before the first check, so that each throw below frees the rejected hint.
    std::unique_ptr<SQLIndexSpec> hint(indexHint);
    if (indexHint_ != nullptr)
        throw SQLExSyntaxError(
            "42I45",
            String("Multiple index hints specified on table '") + GetCorrelationName() + "'",
            lineNumber);
    const dd_table *dd = ddtable(tableName_);
    // At most four numbers are checked, whatever count says. For a hint of 1 and 3 on a table with
    // keys 1 and 2, the 1 is found and the 3 raises 42I44.
    for (int i = 0; i < hint->count && i < 4; ++i) {
        int number = hint->numbers[i];
        int found = 0;
        for (int k = 0; dd != nullptr && k < dd->key_count && !found; ++k)
            found = dd->keys[k].number == number;
        if (!found)
            throw SQLExSyntaxError("42I44",
                                   String("Invalid index number ") + SQLUtil::IntToText(number) +
                                       " for table '" + GetCorrelationName() + "'",
                                   lineNumber);
    }
    // Reached after all checks, so a refused index number leaves indexHint_ null and a later hint
    // can still be set.
    indexHint_ = hint.release();
}

void SQLVTTable::ResolveCompnrRestrictions() {
    // Reduces the set in place; GetCompnr reads the result when the row source is made.
    if (!compnrSet_.Reduce())
        throw SQLExSyntaxError("42I89",
                               String("Conflict or unsupported combination in compnr restrictions "
                                      "on table '") +
                                   GetCorrelationName() + "'",
                               lineNumber);
}

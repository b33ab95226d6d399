/*
 * Answers name and position lookups over a list of borrowed tables whose columns share one range
 * of ids. Lookups scan the entries in the order AddTable appended them and turn a column index
 * within a table into a level id by adding the entry's first column. A successful name lookup
 * fills the caller's record and returns 1; a miss returns 0 and leaves the record untouched.
 */
#include "db/lib/sql/VTNode/SQLVTTableScopeLevel.h"

#include <cstring>

#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"

namespace {

// 1 when `qualifier` is absent or names the table (its alias, else its name).
int QualifierMatches(const char *qualifier, SQLVTTable *table) {
    // With FROM orders o, the qualifier o matches and orders does not, because an alias replaces
    // the table name. The comparison is case-sensitive.
    return qualifier == nullptr || std::strcmp(qualifier, table->GetCorrelationName()) == 0;
}

// The member list of the combined column `name` of the table, or null when it has none.
intList *CombinedMembers(SQLVTTable *table, const char *name) {
    intList *members = table->GetSchema()->FindPseudoColumn(name);
    return members != nullptr && members->Count() > 0 ? members : nullptr;
}

}  // namespace

SQLVTTableScopeLevel::SQLVTTableScopeLevel(int combinedAllowed)
    : tables_(10), numCols_(0), combinedAllowed_(combinedAllowed ? 1 : 0) {}

SQLVTTableScopeLevel::~SQLVTTableScopeLevel() {}

void SQLVTTableScopeLevel::AddTable(const SQLVTTableInfo &tableInfo) {
    tables_.Append(tableInfo);
    // The larger end wins, so the count does not depend on the order of adding: a table starting
    // at 5 with 3 columns gives 8.
    int32_t end = tableInfo.firstColumn + tableInfo.table->GetNumCols();
    if (end > numCols_) numCols_ = end;
}

int SQLVTTableScopeLevel::CombinedInTable(int i, const char *name, SQLVTColumnInfo *info) {
    const SQLVTTableInfo &entry = tables_[i];
    intList *members = CombinedMembers(entry.table, name);
    if (members == nullptr) return 0;
    // Nothing is written before this point, so a table without the name leaves an earlier answer
    // in info intact.
    info->Clear();
    info->isCombined = 1;
    info->correlationName.Assign(entry.table->GetCorrelationName());
    info->combinedName = name;
    // Members are indexes within the table. With first column 10, members 0 and 2 become ids 10
    // and 12.
    for (int more = members->First(); more; more = members->Next())
        info->partIds.Append(entry.firstColumn + *members->Current());
    info->compnrSet = &entry.table->GetCompnrSet();
    info->table = entry.table;
    info->columnName = nullptr;
    info->unrefAction = entry.unrefAction;
    info->unrefSpec = entry.unrefSpec;
    return 1;
}

int SQLVTTableScopeLevel::GetColumnInfo(const char *qualifier, const char *name,
                                        SQLVTColumnInfo *info) {
    int found = 0;
    for (int i = 0; i < tables_.Count(); ++i) {
        const SQLVTTableInfo &entry = tables_[i];
        SQLVTTable *table = entry.table;
        if (!QualifierMatches(qualifier, table)) continue;
        int index = table->GetSchema()->FindColumn(name);
        // Within one table a stored column hides a combined column of the same name, but across
        // tables the two kinds count as rivals and raise the ambiguity error.
        if (index >= 0) {
            if (found) ThrowAmbiguous(WrittenName(qualifier, name));
            info->Clear();
            info->correlationName.Assign(table->GetCorrelationName());
            info->descriptor = *table->GetColumnDescriptor(index);
            info->columnId = entry.firstColumn + index;
            info->compnrSet = &table->GetCompnrSet();
            info->table = table;
            info->columnName = table->GetColumnDescriptor(index)->GetName();
            info->unrefAction = entry.unrefAction;
            info->unrefSpec = entry.unrefSpec;
            found = 1;
        } else if (combinedAllowed_ && CombinedMembers(table, name) != nullptr) {
            if (found) ThrowAmbiguous(WrittenName(qualifier, name));
            found = CombinedInTable(i, name, info);
        } else {
            // Skips the break below, so a qualified name missing from one table is still tried on
            // a later table with the same correlation name.
            continue;
        }
        if (qualifier != nullptr) break;
    }
    if (found) info->isTableColumn = 1;
    return found;
}

const char *SQLVTTableScopeLevel::SoleCorrelationName() {
    return tables_.Count() == 1 ? tables_[0].table->GetCorrelationName() : nullptr;
}

// Unlike GetColumnInfo, this does not look at stored columns, so one of the same name neither
// hides the combined column nor makes it ambiguous.
int SQLVTTableScopeLevel::GetCombinedColumnInfo(const char *qualifier, const char *name,
                                                SQLVTColumnInfo *info) {
    if (!combinedAllowed_) return 0;
    int found = 0;
    for (int i = 0; i < tables_.Count(); ++i) {
        SQLVTTable *table = tables_[i].table;
        if (!QualifierMatches(qualifier, table) || CombinedMembers(table, name) == nullptr)
            continue;
        if (found) ThrowAmbiguous(WrittenName(qualifier, name));
        found = CombinedInTable(i, name, info);
        info->isTableColumn = 1;
        if (qualifier != nullptr) break;
    }
    return found;
}

int SQLVTTableScopeLevel::GetSetFuncColumnInfo(const char *qualifier, const char *name,
                                               SQLVTColumnInfo *) {
    // A scratch record keeps the caller's info unchanged. The lookup can itself throw for an
    // ambiguous name before the aggregate error is reached.
    SQLVTColumnInfo column;
    if (GetColumnInfo(qualifier, name, &column))
        ThrowNotGroupedTableColumn(WrittenName(qualifier, name));
    return 0;
}

const SQLColumnDescriptor *SQLVTTableScopeLevel::GetColumnDescriptor(int columnId) {
    for (int i = 0; i < tables_.Count(); ++i) {
        const SQLVTTableInfo &entry = tables_[i];
        // With tables of 3 and 2 columns starting at 0 and 3, id 4 is out of range in the first
        // and index 1 in the second; id 5 gives null.
        int index = columnId - entry.firstColumn;
        if (index >= 0 && index < entry.table->GetNumCols())
            return entry.table->GetColumnDescriptor(index);
    }
    return nullptr;
}

// Leaves depth alone, which the scope supplies, and overwrites the other fields, so a reused
// record keeps no stale table data.
void SQLVTTableScopeLevel::FillTableLookup(int i, SQLVTTableLookupInfo *info) {
    const SQLVTTableInfo &entry = tables_[i];
    info->table = entry.table;
    info->derivedLevel = nullptr;
    info->firstColumn = entry.firstColumn;
    info->isGrouped = 0;
    info->inGroupList = 0;
    info->unrefAction = entry.unrefAction;
    info->unrefSpec = entry.unrefSpec;
}

int SQLVTTableScopeLevel::GetTableInfo(const char *name, SQLVTTableLookupInfo *info) {
    for (int i = 0; i < tables_.Count(); ++i) {
        // The first match wins; unlike an unqualified column name found twice, a repeated
        // correlation name is not reported here.
        if (std::strcmp(tables_[i].table->GetCorrelationName(), name) == 0) {
            FillTableLookup(i, info);
            return 1;
        }
    }
    return 0;
}

void SQLVTTableScopeLevel::GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) {
    if (position < 0 || position >= tables_.Count())
        SQL_INTERNAL_ERROR("SQLVTTableScopeLevel::GetTableInfoByPos(%d) out of range", position);
    FillTableLookup(position, info);
}

void SQLVTTableScopeLevel::GetColumnInfoByPos(int, SQLVTColumnInfo *) {
    SQL_INTERNAL_ERROR("SQLVTTableScopeLevel::GetColumnInfoByPos() called");
}

void SQLVTTableScopeLevel::GetColumnNullSpec(int, int32_t *, SQLVTUnrefSpecRefPtr *) {
    SQL_INTERNAL_ERROR("SQLVTTableScopeLevel::GetColumnNullSpec() called");
}

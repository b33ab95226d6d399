#include "db/lib/sql/VTNode/SQLVTScope.h"

#include <cstring>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"

SQLVTScope::~SQLVTScope() {
    while (count_ > 0) delete levels_[--count_];
}

void SQLVTScope::Push(SQLVTScopeLevel *level) {
    if (count_ >= kMaxLevels) {
        delete level;
        throw SQLException("QP999", 215, "Statement too complex");
    }
    levels_[count_++] = level;
}

SQLVTScopeLevel *SQLVTScope::Pop() {
    if (count_ == 0) SQL_INTERNAL_ERROR("SQLVTScope::Pop() called on an empty scope");
    return levels_[--count_];
}

SQLVTScopeLevel *SQLVTScope::GetLevel(int depth) const {
    if (depth > 0 || depth <= -count_) return nullptr;
    return levels_[count_ - 1 + depth];
}

SQLVTScopeLevel *SQLVTScope::Innermost() const {
    if (count_ == 0) SQL_INTERNAL_ERROR("SQLVTScope: no scope level");
    return levels_[count_ - 1];
}

int SQLVTScope::Lookup(const char *qualifier, const char *name, SQLVTColumnInfo *info,
                       int inSetFunction) {
    const SQLVTScopeLevel *passedNested = nullptr;
    for (int depth = 0; depth > -count_; --depth) {
        SQLVTScopeLevel *level = levels_[count_ - 1 + depth];
        int found = inSetFunction ? level->GetSetFuncColumnInfo(qualifier, name, info)
                                  : level->GetColumnInfo(qualifier, name, info);
        if (found) {
            if (passedNested != nullptr)
                throw SQLExSyntaxError(
                    "42I89",
                    String("Outer column reference '") +
                        (qualifier != nullptr ? String(qualifier) + "." : String()) + name +
                        "' in the ON condition of a join inside the right side of a join",
                    0);
            info->depth = depth;
            return 1;
        }
        if (level->nestedInRightItem) passedNested = level;
    }
    return 0;
}

int SQLVTScope::GetColumnInfo(const char *qualifier, const char *columnPart, const char *fullName,
                              int separateParts, int lineNumber, SQLVTColumnInfo *info,
                              int inSetFunction) {
    try {
        if (Lookup(qualifier, columnPart, info, inSetFunction)) return 1;
        if (!separateParts && Lookup(nullptr, fullName, info, inSetFunction)) return 1;
        return 0;
    } catch (const SQLExSyntaxError &e) {
        throw SQLExSyntaxError(e.SqlState(), e.MessageText(), lineNumber);
    }
}

void SQLVTScope::AddSetFunction(const SQLVTSCValueExprRefPtr &argument, int kind, int argumentLine,
                                SQLVTColumnInfo *info) {
    Innermost()->AddSetFunction(argument, kind, argumentLine, info);
    info->depth = 0;
}

const SQLColumnDescriptor *SQLVTScope::GetColumnDescriptor(int depth, int columnId) {
    SQLVTScopeLevel *level = GetLevel(depth);
    if (level == nullptr) SQL_INTERNAL_ERROR("SQLVTScope: no scope level at depth %d", depth);
    return level->GetColumnDescriptor(columnId);
}

void SQLVTScope::GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) {
    Innermost()->GetColumnInfoByPos(columnId, info);
}

void SQLVTScope::GetColumnNullSpec(int columnId, int32_t *unrefAction,
                                   SQLVTUnrefSpecRefPtr *unrefSpec) {
    Innermost()->GetColumnNullSpec(columnId, unrefAction, unrefSpec);
}

int SQLVTScope::GetNumCols() {
    return Innermost()->GetNumCols();
}

int SQLVTScope::GetNumTables() {
    return Innermost()->GetNumTables();
}

void SQLVTScope::GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) {
    Innermost()->GetTableInfoByPos(position, info);
}

int SQLVTScope::HasNoTables() {
    return Innermost()->GetNumTables() == 0;
}

int SQLVTScope::GetTableInfo(const char *name, SQLVTTableLookupInfo *info) {
    for (int depth = 0; depth > -count_; --depth) {
        if (levels_[count_ - 1 + depth]->GetTableInfo(name, info)) {
            info->depth = depth;
            return 1;
        }
    }
    return 0;
}

SQLVTSCCompnrSet *SQLVTScope::FindCompnrSet(const char *qualifier, int ansi, int *depth) {
    for (int d = 0; d > -count_; --d) {
        SQLVTSCCompnrSet *set = FindCompnrSetInLevel(qualifier, levels_[count_ - 1 + d], ansi);
        if (set != nullptr) {
            *depth = d;
            return set;
        }
    }
    return nullptr;
}

namespace {

// Runs a company-number lookup for `reference`; an ambiguity it raises is raised again at the
// reference's line under the name as written.
template <typename Lookup>
SQLVTSCCompnrSet *AtReference(const SQLVTSCIdentifier *reference, Lookup lookup) {
    try {
        return lookup();
    } catch (const SQLExSyntaxError &e) {
        if (std::strcmp(e.SqlState(), "42I02") != 0)
            throw SQLExSyntaxError(e.SqlState(), e.MessageText(), reference->lineNumber);
        throw SQLExSyntaxError(
            "42I02", String("Ambiguous column reference '") + reference->GetFullName() + "'",
            reference->lineNumber);
    }
}

}  // namespace

SQLVTSCCompnrSet *SQLVTScope::FindCompnrSetOf(const SQLVTSCIdentifier *reference, int ansi,
                                              int *depth) {
    return AtReference(reference,
                       [&] { return FindCompnrSet(reference->GetQualifier(), ansi, depth); });
}

SQLVTSCCompnrSet *SQLVTScope::FindCompnrSetInLevelOf(const SQLVTSCIdentifier *reference,
                                                     SQLVTScopeLevel *level, int ansi) {
    return AtReference(
        reference, [&] { return FindCompnrSetInLevel(reference->GetQualifier(), level, ansi); });
}

SQLVTSCCompnrSet *SQLVTScope::FindCompnrSetInLevel(const char *qualifier, SQLVTScopeLevel *level,
                                                   int ansi) {
    const char *pseudoName = ansi ? "company_nr" : "_compnr";
    SQLVTTableLookupInfo table;
    SQLVTColumnInfo column;
    if (qualifier != nullptr) {
        if (!level->GetTableInfo(qualifier, &table)) return nullptr;
        if (table.table != nullptr) return &table.table->GetCompnrSet();
        return level->GetColumnInfo(qualifier, pseudoName, &column) ? column.compnrSet : nullptr;
    }
    SQLVTSCCompnrSet *result = nullptr;
    if (level->GetColumnInfo(nullptr, pseudoName, &column)) result = column.compnrSet;
    int tables = level->GetNumTables();
    for (int i = 0; i < tables; ++i) {
        level->GetTableInfoByPos(i, &table);
        if (table.table == nullptr) continue;
        if (result != nullptr)
            throw SQLExSyntaxError("42I02", "Ambiguous column reference '_compnr'", 0);
        result = &table.table->GetCompnrSet();
    }
    return result;
}

// One level of the name scopes: the columns and tables that one logical node makes visible while
// names are resolved (a table or FROM clause, the two sides of a join, a derived table, a grouped
// query, a select list). The scope stack (SQLVTScope) asks its levels from the innermost outward.
//
// Every level numbers its columns 0 .. GetNumCols() - 1. Lookups compare names exactly (names
// reach the levels in their final case) and fill a record; they return non-zero when the level
// answers and 0 when it does not know the name. A level may throw instead of answering: every
// statement error is an SQLExSyntaxError (native 302) at position 0, which the scope replaces by
// the name's line (AddSetFunction's errors are at the argument's line already). Operations a kind
// of level does not support stop the process with the internal error "<class>::<operation>()
// called" (a programming error, never a user error).
//
// Qualifiers may be null (no qualifier); names and qualifiers are borrowed for the call only.
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/String.h"
#include "db/lib/sql/VTNode/SQLVTColumnInfo.h"
#include "db/lib/sql/VTNode/SQLVTTableLookupInfo.h"
#include "db/lib/sql/VTNode/SQLVTUnrefSpec.h"
#include "db/lib/sql/include/RefPtr.h"

class SQLColumnDescriptor;
class SQLVTSCValueExpr;
// Counted reference to a logical value expression (the argument of a set function).
typedef RefPtr<SQLVTSCValueExpr> SQLVTSCValueExprRefPtr;

class SQLVTScopeLevel {
  public:
    SQLVTScopeLevel() {}
    SQLVTScopeLevel(const SQLVTScopeLevel &) = delete;
    SQLVTScopeLevel &operator=(const SQLVTScopeLevel &) = delete;
    // Deletes whatever the level owns (the levels below it included).
    virtual ~SQLVTScopeLevel() {}

    // Set on the level of a join that lies in the right item of another join of the same query:
    // while its ON condition runs, the row of the enclosing join's left item stands between it
    // and the rows of the enclosing queries, so a name found beyond this level would be read from
    // the wrong row. SQLVTScope's lookup refuses such a name.
    int32_t nestedInRightItem = 0;

    // The correlation name of the level's one table when it holds exactly one table and answers
    // a qualified name only when the qualifier is that name; null otherwise (the default).
    virtual const char *SoleCorrelationName() { return nullptr; }

    // Looks `name` up as the argument of a set function (MIN, MAX, SUM, AVG, COUNT).
    virtual int GetSetFuncColumnInfo(const char *qualifier, const char *name,
                                     SQLVTColumnInfo *info) = 0;
    // Registers a set function of `kind` (0 MIN, 1 MAX, 2 SUM, 3 AVG, 4 COUNT) over `argument`
    // (an empty holder for COUNT(*)) with this level and describes its result column in `info`.
    // `argumentLine` is the argument's line (0 for COUNT(*)), the position of the errors. The
    // base throws SQLExSyntaxError 42I21 "Aggregate function cannot be applied to a non grouped
    // query'" at `argumentLine`, or for COUNT(*) "COUNT(*) cannot be applied to a non grouped
    // query'" at 0; only a grouping level accepts set functions.
    virtual void AddSetFunction(const SQLVTSCValueExprRefPtr &argument, int kind, int argumentLine,
                                SQLVTColumnInfo *info);
    // The descriptor of column `columnId`, owned by the level or the node behind it; null when the
    // level has no such column.
    virtual const SQLColumnDescriptor *GetColumnDescriptor(int columnId) = 0;
    // The ordinary lookup of a column name.
    virtual int GetColumnInfo(const char *qualifier, const char *name, SQLVTColumnInfo *info) = 0;
    // Describes column `columnId` (0 <= columnId < GetNumCols()).
    virtual void GetColumnInfoByPos(int columnId, SQLVTColumnInfo *info) = 0;
    // The unreferenced-row handling of column `columnId`: its action and a new reference to its
    // REFERS TO specification (an empty holder when none).
    virtual void GetColumnNullSpec(int columnId, int32_t *unrefAction,
                                   SQLVTUnrefSpecRefPtr *unrefSpec) = 0;
    virtual int GetNumCols() = 0;
    virtual int GetNumTables() = 0;
    // Looks `name` up as a combined column only.
    virtual int GetCombinedColumnInfo(const char *qualifier, const char *name,
                                      SQLVTColumnInfo *info) = 0;
    // Finds a table of the level by its correlation name (alias, else name).
    virtual int GetTableInfo(const char *name, SQLVTTableLookupInfo *info) = 0;
    // Describes the table at `position` (0 <= position < GetNumTables()).
    virtual void GetTableInfoByPos(int position, SQLVTTableLookupInfo *info) = 0;

  protected:
    // The name as written, for messages: qualifier, a point and the name, or the name alone.
    static String WrittenName(const char *qualifier, const char *name);
    // SQLExSyntaxError 42I02 "Ambiguous column reference '<name>'" at position 0.
    [[noreturn]] static void ThrowAmbiguous(const String &name);
    // SQLExSyntaxError 42I19 "Column '<name>' is not a grouping column" at `position`.
    [[noreturn]] static void ThrowNotGroupingColumn(const String &name, int position);
    // SQLExSyntaxError 42I21 "Aggregate function applied to column '<name>', which is not a
    // column of a grouped table." at position 0.
    [[noreturn]] static void ThrowNotGroupedTableColumn(const String &name);
    // 1 when both texts are present and equal byte for byte; a null text equals nothing.
    static int SameText(const char *a, const char *b);
};

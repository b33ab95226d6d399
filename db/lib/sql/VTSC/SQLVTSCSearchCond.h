// The logical search conditions: WHERE and HAVING conditions, join conditions and role conditions
// as trees of connectives (AND, OR, NOT) over predicates, whose operands are value expressions.
//
// Their owner drives them in a fixed order: ExtractRefers and ExtractCompnrSpecs on a WHERE
// condition while its query specification is built, then MapColumnNamesToIds, CheckArrays and
// CheckTypes; CreateRSSC then builds a fresh runtime condition for every execution tree and
// leaves the logical condition unchanged. A condition owns its operands (conditions, rows and
// value expressions) and deletes them in its destructor. Statement errors are SQLExSyntaxError
// (native 302) at the condition's line number.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTNode/SQLVTObject.h"
#include "db/lib/sql/include/Array.h"
#include "db/lib/sql/include/List.h"
#include "db/lib/sql/include/SQLTypeSet.h"

class SQLColumnIdMappingList;
class SQLParseInfo;
class SQLRSSCSearchCond;
class SQLVTScope;
class SQLVTSCCompnrSpec;
class SQLVTSCRefers;
class SQLVTSCSearchCond;

// Condition pointers; the list does not delete them (its holder does).
class pSQLVTSCSearchCondList : public List<SQLVTSCSearchCond *> {};

// The arrays ExtractCompnrSpecs and ExtractRefers move their predicates into; whoever made the
// array owns the predicates in it.
typedef Array<SQLVTSCCompnrSpec *> SQLVTSCCompnrSpecArray;
typedef Array<SQLVTSCRefers *> SQLVTSCRefersArray;

class SQLVTSCSearchCond : public SQLVTObject {
  public:
    SQLVTSCSearchCond() {}
    SQLVTSCSearchCond(const SQLVTSCSearchCond &) = delete;
    SQLVTSCSearchCond &operator=(const SQLVTSCSearchCond &) = delete;
    ~SQLVTSCSearchCond() override {}

    // A deep copy, owned by the caller: operands, rows and value expressions copied, parameters
    // shared (VTSC/SQLVTSCSearchCondCopy.cpp). The predicates over a subquery (EXISTS, IN), REFERS
    // TO, company-number restrictions and resolved references have none: SQLException "QP999"
    // (native 302) "Copy of <kind> not supported". On failure whatever was copied is deleted.
    virtual SQLVTSCSearchCond *Clone();
    // A new runtime condition, owned by the caller (null for the predicates that never reach
    // the runtime: REFERS TO and company-number restrictions). On failure what was built is
    // deleted and the exception passes on.
    virtual SQLRSSCSearchCond *CreateRSSC() = 0;
    // Trace output in the class's layout; writes nothing while no trace flag is set, but still
    // walks the operands.
    virtual void Print() = 0;
    // Renumbers the resolved column references of scope `level` through `shifts` in every value
    // expression of the condition. Only AND and the comparison support it (REFERS TO and the
    // resolved reference ignore it); the others stop with an internal error.
    virtual void MapColumnIds(int level, SQLColumnIdMappingList *shifts) = 0;
    // Resolves the names of the condition's value expressions through `scope` (borrowed for the
    // call); parseInfo and whereUsed as for value expressions. Errors of name resolution pass
    // through, the condition still owning every expression.
    virtual void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                     SQLWhereUsedFunc whereUsed) = 0;
    // Moves every company-number restriction of the condition into `specs` (which then owns
    // them) and returns the condition that stands in this one's place: null when nothing
    // remains. A connective that replaces itself has deleted itself. 42I30 (in OR) and 42I29 (in
    // NOT) leave every predicate either in the tree or in `specs`.
    virtual SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) = 0;
    // The same for REFERS TO predicates (42I15 in OR, 42I16 in NOT).
    virtual SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *refers) = 0;
    // Rejects array values where the predicate does not allow them (42I48, 42I49).
    virtual void CheckArrays() = 0;
    // Gives each compared pair of value expressions one type and casts both to it (42T..).
    virtual void CheckTypes() = 0;
    // Appends this condition to `list` (the AND's and OR's constructors use these to flatten
    // nested connectives of their own kind). On std::bad_alloc the list is unchanged and the
    // condition still the caller's.
    virtual void AddToAndList(pSQLVTSCSearchCondList *list) { list->Append(this); }
    virtual void AddToOrList(pSQLVTSCSearchCondList *list) { list->Append(this); }

    // The common type of two compared expressions with the possible types `left` and `right`:
    // the first row of the comparison table (real/real, real/integer, integer/real,
    // integer/integer, date, timestamp, both intervals, string, raw) that both sets meet gives
    // the type, and every later row they meet must agree with it (integer and real accept the
    // date, timestamp and interval rows, real also the integer row). 1 and the type in `type`
    // on success; 0 when no row matches or two rows conflict (`type` untouched).
    static int ResolveComparisonType(SQLTypeSet left, SQLTypeSet right, int32_t *type);
    // 1 exactly when ResolveComparisonType succeeds.
    static int AreComparable(SQLTypeSet left, SQLTypeSet right);
    // The type set of values comparable with both sets, as the range and IN predicates merge
    // their bounds and members: the common types, plus real when one holds real and the other
    // integer, plus multi-language string when one holds it and the other string.
    static SQLTypeSet MergeTypes(SQLTypeSet first, SQLTypeSet second);
    // The runtime AND of `first` and `second` (SQLRSSCAnd, which flattens nested ANDs) when both
    // exist, else the one that exists, else null. Owns both from the call on: when the AND cannot
    // be made both are deleted and the exception passes on.
    static SQLRSSCSearchCond *RuntimeAnd(SQLRSSCSearchCond *first, SQLRSSCSearchCond *second);
    // Deletes every condition in `list`, then the list (null allowed).
    static void DeleteList(pSQLVTSCSearchCondList *list);

  protected:
    // The frame of a predicate's trace: "<name>(" and a line end, one level deeper.
    static void PrintOpen(const char *name);
    // A new line (unless at the start of one) with "<label>: ".
    static void PrintLabel(const char *label);
    // Ends the current line unless it is empty.
    static void PrintEndLine();
    // One level back, ")" on a line of its own and a line end.
    static void PrintClose();
};

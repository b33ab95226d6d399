// The comparison predicate: two rows compared by one of ten operators. The six plain operators
// compare whole rows ({a, b} < {x, y} orders the rows); the four element-wise ones ("#<", "#>",
// "#<=", "#>=") compare each pair on its own ({a, b} #< {x, y} is a < x AND b < y). After name
// resolution both rows are cut to the length of the shorter one, so that {a, b, c} = {1, 2}
// compares {a, b} with {1, 2}.
#pragma once

#include <cstdint>

#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"

class SQLVTSCRowValueConstr;

// Operator codes of the comparison.
enum SQLVTSCComparisonOperator {
    SQL_COMP_EQUAL = 0,                 // "="
    SQL_COMP_NOT_EQUAL = 1,             // "<>"
    SQL_COMP_LESS = 2,                  // "<"
    SQL_COMP_GREATER = 3,               // ">"
    SQL_COMP_LESS_OR_EQUAL = 4,         // "<="
    SQL_COMP_GREATER_OR_EQUAL = 5,      // ">="
    SQL_COMP_EACH_LESS = 6,             // "#<"
    SQL_COMP_EACH_GREATER = 7,          // "#>"
    SQL_COMP_EACH_LESS_OR_EQUAL = 8,    // "#<="
    SQL_COMP_EACH_GREATER_OR_EQUAL = 9  // "#>="
};

class SQLVTSCComparison : public SQLVTSCSearchCond {
  public:
    // Owns both rows; `oper` is an SQLVTSCComparisonOperator.
    SQLVTSCComparison(SQLVTSCRowValueConstr *left, int oper, SQLVTSCRowValueConstr *right)
        : left_(left), right_(right), oper_(oper) {}
    // Deletes left, then right.
    ~SQLVTSCComparison() override;

    // Operators 0 to 5: one SQLRSSCComparison of the two rows. Operators 6 to 9: one
    // single-pair SQLRSSCComparison per pair (with the plain operator of the same meaning),
    // joined by runtime ANDs.
    SQLVTSCSearchCond *Clone() override;
    SQLRSSCSearchCond *CreateRSSC() override;
    // "Comparison(", the left row, the operator's text and the right row on lines of their own,
    // one level deeper, then ")".
    void Print() override;
    void MapColumnIds(int level, SQLColumnIdMappingList *shifts) override;
    // Both rows resolved (each may be replaced, see SQLVTSCRowValueConstr), then both cut to the
    // length of the shorter one.
    void MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                             SQLWhereUsedFunc whereUsed) override;
    SQLVTSCSearchCond *ExtractCompnrSpecs(SQLVTSCCompnrSpecArray *specs) override { return this; }
    SQLVTSCSearchCond *ExtractRefers(SQLVTSCRefersArray *refers) override { return this; }
    // Pair by pair: each member's CheckArrays, then the depths: equal for "=" and "<>" (else
    // 42I48 "Cannot compare array values with non-array values or array values of different
    // depth"), 1 on both sides for the other operators (else 42I49 "Array values can only be
    // compared for equality"), at the comparison's line. The first failing pair decides.
    void CheckArrays() override;
    // Pair by pair: each member's CheckTypes, ResolveComparisonType of their type sets, both
    // members cast to the type; 42T01 "Incompatible types for comparison operator '<text>'" at
    // the comparison's line when the types do not meet.
    void CheckTypes() override;

    // "=", "<>", "<", ">", "<=", ">=", "#<", "#>", "#<=", "#>="; null for another code.
    static const char *OperatorText(int oper);
    // The runtime operator code: the code itself for 0 to 5, 2 to 5 for 6 to 9.
    static int RuntimeOperator(int oper) { return oper >= 6 ? oper - 4 : oper; }

    // A runtime comparison with operator `code` (0 to 5) of `count` members of `left` from
    // position `leftFrom` and `count` members of `right` from `rightFrom` (positions counted from
    // 0), owned by the caller; on failure what was built is deleted.
    static SQLRSSCSearchCond *CreateRuntimeComparison(SQLVTSCRowValueConstr *left, int leftFrom,
                                                      int code, SQLVTSCRowValueConstr *right,
                                                      int rightFrom, int count);

    SQLVTSCRowValueConstr *GetLeft() const { return left_; }
    SQLVTSCRowValueConstr *GetRight() const { return right_; }
    int GetOperator() const { return oper_; }

  private:
    SQLVTSCRowValueConstr *left_;
    SQLVTSCRowValueConstr *right_;
    int32_t oper_;
};

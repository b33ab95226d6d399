// The grouping row source: GROUP BY and the set functions MIN, MAX, SUM, AVG, COUNT and
// COUNT(*) computed in the library. Its output columns are described by the group
// specifications: a copy of a child column, a set function over an expression, or COUNT(*).
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/include/Array.h"

class SQLSortSpecList;

// One group column: the child column and the language (-1 none; otherwise the data language whose
// text of a multi-language column is grouped).
class SQLRSGroupCol {
  public:
    SQLRSGroupCol(int column, int language) : column(column), language(language) {}
    // "GroupCol(" column [ ", language=" language ] ")".
    void Print() const;

    int32_t column;
    int32_t language;
};

// Set functions of a group specification.
enum SQLSetFunction {
    SQL_SET_MIN = 0,
    SQL_SET_MAX = 1,
    SQL_SET_SUM = 2,
    SQL_SET_AVG = 3,
    SQL_SET_COUNT = 4
};

// One output column of a group. Copies share the expression reference.
class SQLRSGroupSpec {
  public:
    enum Kind { kGroupColumn = 0, kSetFunction = 1, kCountStar = 2 };

    // A group column (kind 0).
    SQLRSGroupSpec(int language, int column)
        : column(column), language(language), kind(kGroupColumn), setFunction(0) {}
    // A set function over the expression (kind 1), held by a new counted reference (the
    // expression is deleted when the reference cannot be made).
    SQLRSGroupSpec(int setFunction, SQLRSSCValueExpr *argument);
    // COUNT(*) (kind 2).
    SQLRSGroupSpec() : column(-1), language(-1), kind(kCountStar), setFunction(0) {}

    // "GroupSpec(" column [ ", language=" language ] ")" for kind 0, "GroupSpec(" function "("
    // argument "))" for kind 1 ("?(" for an unknown function), "GroupSpec(COUNT(*))" for kind 2.
    void Print() const;

    SQLRSSCValueExprRefPtr expression;
    int32_t column;
    int32_t language;
    int32_t kind;
    int32_t setFunction;
};

class SQLRSGroup : public SQLRowSource {
  public:
    // Owns the child and both lists; NULLs sort after data, no sort specification.
    SQLRSGroup(SQLRowSource *child, List<SQLRSGroupCol> *groupColumns,
               List<SQLRSGroupSpec> *groupSpecs);
    ~SQLRSGroup() override;
    const char *ClassName() const override { return "SQLRSGroup"; }

    // Grouping does not run yet, neither in the library nor pushed to a driver: a grouped query
    // fails when its tree is optimised, with SQLExUnsupported ("QP999") "Grouping (GROUP BY,
    // HAVING or a set function) not supported". The node is unchanged.
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override;
    SQLRowSource *PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) override;
    // Refused with "Unexpected message SQLRSGroup::<operation>".
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;

    // The child's clone, a copy of the group columns and of the specifications with cloned
    // expressions; no sort specification.
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    int DoGetNumCols() override { return groupSpecs_->Count(); }
    // The output descriptor of `column` (null outside the specifications), all made at the first
    // call: a grouping column's is a copy of the child column's (a text of STRING type, depth 1,
    // for a multi-language column grouped in one language); MIN, MAX and SUM take the argument's
    // type without a name, nullable; AVG is a nullable REAL; COUNT and COUNT(*) a not nullable
    // INTEGER. A grouping column outside the child, an unknown kind or function stop with an
    // internal error.
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override;
    // "SQLRSGroup(", one level deeper the group columns, the sort keys when there are any, the
    // specifications and the child, ")".
    // The prefix token form (encoder in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void DoPrint() override;
    // The child, every set function's argument, VisitGroup; the node replaces the child's entry.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetChild() const { return child_; }
    List<SQLRSGroupCol> *GetGroupColumns() const { return groupColumns_; }
    List<SQLRSGroupSpec> *GetGroupSpecs() const { return groupSpecs_; }

  private:
    SQLRowSource *child_;
    List<SQLRSGroupCol> *groupColumns_;
    Array<SQLRSSCValueExpr *> languageExpressions_;
    List<SQLRSGroupSpec> *groupSpecs_;
    SQLSortSpecList *sortSpec_;
    int32_t nullsAfterData_;
    Array<SQLColumnDescriptor> *descriptors_;  // the output descriptors once made, owned
};

// The runtime CASE expressions: the simple CASE (an operand compared with WHEN values), the
// searched CASE (WHEN conditions) and COALESCE (a CASE whose clauses carry only results). They
// share the clause list and the ELSE result; each owns every part.
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

class SQLRSSCCase : public SQLRSSCValueExpr {
  public:
    // One clause: a WHEN value (simple CASE) or a WHEN condition (searched CASE) or neither
    // (COALESCE), and the THEN result (null meaning NULL). The clause owns its parts.
    class WhenClause {
      public:
        WhenClause(SQLRSSCValueExpr *value, SQLRSSCSearchCond *condition, SQLRSSCValueExpr *result)
            : value(value),
              condition(condition),
              result(result),
              boundValue(nullptr),
              boundResult(nullptr) {}
        WhenClause(const WhenClause &) = delete;
        WhenClause &operator=(const WhenClause &) = delete;
        ~WhenClause();
        // A clause of the parts' clones (all or none).
        WhenClause *Clone(SQLCloneContext *context) const;

        SQLRSSCValueExpr *value;
        SQLRSSCSearchCond *condition;
        SQLRSSCValueExpr *result;
        SQLValueStore *boundValue;
        SQLValueStore *boundResult;
    };
    typedef List<WhenClause *> WhenClauseList;

    // Owns the operand (null outside the simple CASE), the list with its clauses and the ELSE
    // (null: NULL).
    SQLRSSCCase(SQLRSSCValueExpr *operand, WhenClauseList *clauses, SQLRSSCValueExpr *elseResult);
    ~SQLRSSCCase() override;

    // When the visitor descends into CASE: the operand, per clause the WHEN part and the THEN
    // result, the ELSE; then VisitCase.
    void Accept(SQLVisitor *visitor) override;
    // Only the same object.
    int Equals(SQLRSSCValueExpr *other) override { return other == this; }
    void createQPoperand() override;
    // Refused here (SQLException "QP000", 215, "Unexpected message SQLRSCase::Clone"); the
    // three classes clone themselves.
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;
    void Print() override {}

    SQLRSSCValueExpr *GetOperand() const { return operand_; }
    WhenClauseList *GetClauses() const { return clauses_; }
    SQLRSSCValueExpr *GetElse() const { return else_; }

  protected:
    // Clones of the operand, the clauses and the ELSE, handed to `make`; all deleted when a step
    // fails.
    template <class Make>
    SQLRSSCValueExpr *CloneParts(SQLCloneContext *context, Make make);
    // "WHEN <value or condition> THEN <result or NULL>" per clause, then "ELSE ...", each on a
    // line.
    void PrintClauses();

    SQLRSSCValueExpr *operand_;
    WhenClauseList *clauses_;
    SQLRSSCValueExpr *else_;
    SQLValueStore value_;
    SQLValueStore *boundOperand_;
    SQLValueStore *boundElse_;
};

class SQLRSSCSimpleCase : public SQLRSSCCase {
  public:
    SQLRSSCSimpleCase(SQLRSSCValueExpr *operand, WhenClauseList *clauses,
                      SQLRSSCValueExpr *elseResult)
        : SQLRSSCCase(operand, clauses, elseResult) {}
    const char *ClassName() const override { return "SQLRSSCSimpleCase"; }
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;
    // "SimpleCase(", "CASE " operand, the clauses, ")".
    void Print() override;
};

class SQLRSSCSearchedCase : public SQLRSSCCase {
  public:
    SQLRSSCSearchedCase(WhenClauseList *clauses, SQLRSSCValueExpr *elseResult)
        : SQLRSSCCase(nullptr, clauses, elseResult) {}
    const char *ClassName() const override { return "SQLRSSCSearchedCase"; }
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;
    // "SearchedCase(", the clauses, ")".
    void Print() override;
};

class SQLRSSCCoalesce : public SQLRSSCCase {
  public:
    // The arguments as clauses that carry only their result.
    explicit SQLRSSCCoalesce(WhenClauseList *arguments)
        : SQLRSSCCase(nullptr, arguments, nullptr) {}
    const char *ClassName() const override { return "SQLRSSCCoalesce"; }
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;
    // "Coalesce(", every argument on a line, ")".
    void Print() override;
};

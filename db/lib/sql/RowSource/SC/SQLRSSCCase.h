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

    // (0, 1) plus the operand's pair; with k clauses and f = 1 / (k + 1), each clause adds its
    // WHEN part's pair at reach weight w (from 1, lowered by f after each clause) and w * f times
    // its THEN result's pair ((0, 1) when absent); the ELSE adds w * f times its pair.
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    // When the visitor descends into CASE: the operand, per clause the WHEN part and the THEN
    // result, the ELSE; then VisitCase.
    void Accept(SQLVisitor *visitor) override;
    // The operand, each clause's WHEN part and THEN result, the ELSE.
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // The result descriptor: the THEN results' and the ELSE's types joined (common types, REAL
    // for INTEGER against REAL, ML STRING for STRING against ML STRING), type 0 unless exactly
    // one remains; nullable when a branch is missing or nullable.
    void GetColumnDescriptor(SQLColumnDescriptor *descriptor) override;
    // The simple and searched CASE: over the clauses that can fire, whether their results (and
    // the ELSE) are NULL when the columns are (1 never, 2 always, 4 unknown).
    int IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void Optimize() override;
    // Binds every part, keeping the stores; the own store becomes an ARRAY of the result depth
    // when that is above 1. Returns the own store.
    SQLValueStore *Bind(SQLRSPrepareContext *context) override;
    void Reset() override;
    SQLRSSCValueExpr *CRefs2ParameterRefs(int level, intList *columnIds,
                                          List<SQLParameter *> *parameters) override;
    // The three classes' tokens: 559 (simple), 562 (searched), 563 (COALESCE); bs4 counts, an
    // absent THEN or ELSE as SQLNWTNull.
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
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
    // The network token of the class; 0 for the abstract base, which writes nothing.
    virtual int CaseToken() const { return 0; }
    // The result descriptor, computed while its type is still 0.
    void ComputeDescriptor();
    // The value of a chosen branch (null: NULL) into the own store, converted to the result
    // type. An ARRAY result takes element L of the branch only when L is within the branch's
    // element count; the other elements are NULL.
    void TakeResult(SQLRSSCValueExpr *branch, SQLValueStore *store);
    // The evaluated value in `store` into the own store, as TakeResult does.
    void CopyBranch(const SQLValueStore &store);
    // The NULL result: every element NULL for an ARRAY result.
    void SetNullResult();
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
    int32_t resultType_;
    int32_t resultDepth_;
    int32_t resultLength_;
    int32_t resultMultibyte_;
    int32_t resultKind_;
    int32_t resultNullability_;
};

class SQLRSSCSimpleCase : public SQLRSSCCase {
  public:
    SQLRSSCSimpleCase(SQLRSSCValueExpr *operand, WhenClauseList *clauses,
                      SQLRSSCValueExpr *elseResult)
        : SQLRSSCCase(operand, clauses, elseResult) {}
    const char *ClassName() const override { return "SQLRSSCSimpleCase"; }

  protected:
    int CaseToken() const override { return 559; }

  public:
    // The operand against each WHEN value in order (NULL on either side never matches); the
    // first match's THEN, else the ELSE, else NULL.
    void Evaluate() override;
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;
    // "SimpleCase(", "CASE " operand, the clauses, ")".
    void Print() override;
};

class SQLRSSCSearchedCase : public SQLRSSCCase {
  public:
    SQLRSSCSearchedCase(WhenClauseList *clauses, SQLRSSCValueExpr *elseResult)
        : SQLRSSCCase(nullptr, clauses, elseResult) {}
    const char *ClassName() const override { return "SQLRSSCSearchedCase"; }

  protected:
    int CaseToken() const override { return 562; }

  public:
    // The first clause whose condition is true gives the THEN; else the ELSE, else NULL.
    void Evaluate() override;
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

  protected:
    int CaseToken() const override { return 563; }

  public:
    // The first argument that is not NULL (later ones are not evaluated); else NULL.
    void Evaluate() override;
    // 1 as soon as an argument is 1; 2 when all are 2; else 4.
    int IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    SQLRSSCValueExpr *Clone(SQLCloneContext *context) override;
    // "Coalesce(", every argument on a line, ")".
    void Print() override;
};

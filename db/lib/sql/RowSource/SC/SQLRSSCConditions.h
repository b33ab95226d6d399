// The runtime search conditions: the logical connectives AND, OR and NOT; the comparison of row
// values, BETWEEN, IN over a list, IS NULL and LIKE; EXISTS and IN over a subquery. Each owns its
// operands (conditions, value expressions with their lists, subquery row sources).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"

// Truth sets: the OR of the outcomes a condition can still take (1 FALSE, 2 TRUE, 4 UNKNOWN).
namespace TruthSet {
// The outcomes of a AND b (a OR b) over every a of the first set and b of the second.
int And(int first, int second);
int Or(int first, int second);
// The outcomes of NOT a over the set.
int Not(int set);
}  // namespace TruthSet

// One condition of `list` (null when empty, the single one, or an AND of all in their order);
// the list is emptied and the result owns the conditions.
SQLRSSCSearchCond *SQLRSSCConjoin(pSQLRSSCSearchCondList &list);
// Deletes every condition of `list` and empties it.
void SQLRSSCDeleteAll(pSQLRSSCSearchCondList &list);

class SQLRSSCAnd : public SQLRSSCSearchCond {
  public:
    // Adopts the list and its conditions.
    explicit SQLRSSCAnd(pSQLRSSCSearchCondList *operands) : operands_(operands) {}
    // The conjuncts of `first`, then those of `second` (nested ANDs are flattened and deleted).
    // Owns both from the call on: when the construction fails they are deleted.
    SQLRSSCAnd(SQLRSSCSearchCond *first, SQLRSSCSearchCond *second);
    ~SQLRSSCAnd() override;
    const char *ClassName() const override { return "SQLRSSCAnd"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    SQLRSSCSearchCond *Clone(SQLCloneContext *context) override;
    void Accept(SQLVisitor *visitor) override;
    // Every operand, in order.
    void Bind(SQLRSPrepareContext *context) override;
    // TRUE for no operand; the first FALSE ends the walk; an UNKNOWN makes the result UNKNOWN.
    int Evaluate() override;
    void Reset() override;
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // The truth set (OR of 1 FALSE, 2 TRUE, 4 UNKNOWN) the condition can take while the given
    // columns of the analysed row are NULL.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    // The operands' pairs by the weighted list rule (weight 0.5) in their order.
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    // Operands optimised, then ordered by estimate; returns itself.
    SQLRSSCSearchCond *Optimize() override;
    // Moves every operand to the list in order and deletes this AND.
    void AppendConjuncts(pSQLRSSCSearchCondList *conjuncts) override;
    void Print() override;
    // 1 when every operand answers 1 (also for no operands).
    int IsEquiJoin(int firstRightColumn) override;
    pSQLRSSCSearchCondList *GetOperands() const { return operands_; }

  private:
    pSQLRSSCSearchCondList *operands_;
};

class SQLRSSCOr : public SQLRSSCSearchCond {
  public:
    explicit SQLRSSCOr(pSQLRSSCSearchCondList *operands) : operands_(operands) {}
    // `first`, then `second` (no flattening); owns both from the call on.
    SQLRSSCOr(SQLRSSCSearchCond *first, SQLRSSCSearchCond *second);
    ~SQLRSSCOr() override;
    const char *ClassName() const override { return "SQLRSSCOr"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    SQLRSSCSearchCond *Clone(SQLCloneContext *context) override;
    // Every operand, in order.
    void Bind(SQLRSPrepareContext *context) override;
    // FALSE for no operand; the first TRUE ends the walk; an UNKNOWN makes the result UNKNOWN.
    int Evaluate() override;
    void Reset() override;
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // The truth set (OR of 1 FALSE, 2 TRUE, 4 UNKNOWN) the condition can take while the given
    // columns of the analysed row are NULL.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    // The operands' pairs by the weighted list rule (weight 0.5) in their order.
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    // Operands optimised, then ordered by estimate; returns itself.
    SQLRSSCSearchCond *Optimize() override;
    void Accept(SQLVisitor *visitor) override;
    void Print() override;
    pSQLRSSCSearchCondList *GetOperands() const { return operands_; }

  private:
    pSQLRSSCSearchCondList *operands_;
};

class SQLRSSCNot : public SQLRSSCSearchCond {
  public:
    explicit SQLRSSCNot(SQLRSSCSearchCond *operand) : operand_(operand) {}
    ~SQLRSSCNot() override;
    const char *ClassName() const override { return "SQLRSSCNot"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    SQLRSSCSearchCond *Clone(SQLCloneContext *context) override;
    void Accept(SQLVisitor *visitor) override;
    void Bind(SQLRSPrepareContext *context) override;
    // TRUE and FALSE swapped, UNKNOWN kept.
    int Evaluate() override;
    void Reset() override;
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // The truth set (OR of 1 FALSE, 2 TRUE, 4 UNKNOWN) the condition can take while the given
    // columns of the analysed row are NULL.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    // The operand is replaced by its own result; returns itself.
    SQLRSSCSearchCond *Optimize() override;
    void Print() override;
    SQLRSSCSearchCond *GetOperand() const { return operand_; }

  private:
    SQLRSSCSearchCond *operand_;
};

class SQLRSSCComparison : public SQLRSSCSearchCond {
  public:
    // Row values of equal length; operator 0 "=", 1 "<>", 2 "<", 3 ">", 4 "<=", 5 ">=".
    SQLRSSCComparison(pSQLRSSCValueExprList *left, int oper, pSQLRSSCValueExprList *right)
        : left_(left), right_(right), leftStores_(nullptr), rightStores_(nullptr), oper_(oper) {}
    ~SQLRSSCComparison() override;
    const char *ClassName() const override { return "SQLRSSCComparison"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    SQLRSSCSearchCond *Clone(SQLCloneContext *context) override;
    void Accept(SQLVisitor *visitor) override;
    // Creates the two store arrays at the first call; every element's store at its position.
    void Bind(SQLRSPrepareContext *context) override;
    // Row values pair by pair: EQUAL and NOT_EQUAL compare every pair (a FALSE pair ends the
    // walk, an UNKNOWN pair makes the result UNKNOWN); the ordering operators let the first
    // pair that is not equal decide; equal rows are TRUE for <= and >=, FALSE for < and >.
    int Evaluate() override;
    void Reset() override;
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // The truth set (OR of 1 FALSE, 2 TRUE, 4 UNKNOWN) the condition can take while the given
    // columns of the analysed row are NULL.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    SQLRSSCSearchCond *Optimize() override;
    // "Comparison", then one level deeper the left elements, the operator's name and the right
    // elements, each on a line.
    void Print() override;
    // EQUAL of level-0 column references: left ids below the argument, right ids from it on.
    int IsEquiJoin(int firstRightColumn) override;
    // "EQUAL", "NOT_EQUAL", "LESS_THAN", "GREATER_THAN", "LESS_THAN_OR_EQUAL",
    // "GREATER_THAN_OR_EQUAL"; another code stops with "Unexpected operator %d".
    static const char *OperatorName(int oper);
    pSQLRSSCValueExprList *GetLeft() const { return left_; }
    pSQLRSSCValueExprList *GetRight() const { return right_; }
    int GetOperator() const { return oper_; }

  private:
    pSQLRSSCValueExprList *left_;
    pSQLRSSCValueExprList *right_;
    SQLValueStore **leftStores_;
    SQLValueStore **rightStores_;
    int32_t oper_;
};

class SQLRSSCBetween : public SQLRSSCSearchCond {
  public:
    SQLRSSCBetween(pSQLRSSCValueExprList *values, pSQLRSSCValueExprList *lower,
                   pSQLRSSCValueExprList *upper)
        : values_(values), lower_(lower), upper_(upper) {}
    ~SQLRSSCBetween() override;
    const char *ClassName() const override { return "SQLRSSCBetween"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    SQLRSSCSearchCond *Clone(SQLCloneContext *context) override;
    void Accept(SQLVisitor *visitor) override;
    void Bind(SQLRSPrepareContext *context) override;
    // (value >= lower) AND (value <= upper) on row values; a FALSE lower phase does not
    // evaluate the upper bound.
    int Evaluate() override;
    void Reset() override;
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // The truth set (OR of 1 FALSE, 2 TRUE, 4 UNKNOWN) the condition can take while the given
    // columns of the analysed row are NULL.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    SQLRSSCSearchCond *Optimize() override;
    void Print() override;

  private:
    pSQLRSSCValueExprList *values_;
    pSQLRSSCValueExprList *lower_;
    pSQLRSSCValueExprList *upper_;
    SQLValueStore **valueStores_ = nullptr;
    SQLValueStore **lowerStores_ = nullptr;
    SQLValueStore **upperStores_ = nullptr;
};

class SQLRSSCInSet : public SQLRSSCSearchCond {
  public:
    SQLRSSCInSet(SQLRSSCValueExpr *value, pSQLRSSCValueExprList *members)
        : value_(value), members_(members) {}
    ~SQLRSSCInSet() override;
    const char *ClassName() const override { return "SQLRSSCInSet"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    SQLRSSCSearchCond *Clone(SQLCloneContext *context) override;
    void Accept(SQLVisitor *visitor) override;
    void Bind(SQLRSPrepareContext *context) override;
    // The value once, then the members in order: TRUE at the first match, UNKNOWN when no member
    // matched and some comparison was UNKNOWN, else FALSE (also for no members).
    int Evaluate() override;
    void Reset() override;
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // The truth set (OR of 1 FALSE, 2 TRUE, 4 UNKNOWN) the condition can take while the given
    // columns of the analysed row are NULL.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    SQLRSSCSearchCond *Optimize() override;
    void Print() override;

  private:
    SQLRSSCValueExpr *value_;
    pSQLRSSCValueExprList *members_;
    SQLValueStore *valueStore_ = nullptr;
    SQLValueStore **memberStores_ = nullptr;
};

class SQLRSSCIsNull : public SQLRSSCSearchCond {
  public:
    explicit SQLRSSCIsNull(SQLRSSCValueExpr *operand) : operand_(operand) {}
    ~SQLRSSCIsNull() override;
    const char *ClassName() const override { return "SQLRSSCIsNull"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    SQLRSSCSearchCond *Clone(SQLCloneContext *context) override;
    void Accept(SQLVisitor *visitor) override;
    void Bind(SQLRSPrepareContext *context) override;
    // TRUE when the operand is NULL; an ARRAY is never NULL as a whole.
    int Evaluate() override;
    void Reset() override;
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // The truth set (OR of 1 FALSE, 2 TRUE, 4 UNKNOWN) the condition can take while the given
    // columns of the analysed row are NULL.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    SQLRSSCSearchCond *Optimize() override;
    void Print() override;

  private:
    SQLRSSCValueExpr *operand_;
    SQLValueStore *operandStore_ = nullptr;
};

// The pattern-matching predicate: the value's whole text against an SQL LIKE pattern (mode
// non-zero, "%" any text, "_" one character, the escape character before "%", "_" or itself
// making it ordinary; the backslash when there is no escape operand) or, in mode 0, against a
// regular expression anchored at both ends. Texts are TSS texts: a four-byte character is one
// character; the value's trailing blanks take part in the match.
//
// A pattern (and escape) that is constant for the execution is compiled at Bind into a program of
// its exact length, kept until the next Bind or the destructor (Reset leaves it); any other
// pattern is compiled at each evaluation into a buffer on the stack. Failures are SQLExZDBError:
// an escape value that is not one byte long 319 ("22019"), an escape character before anything
// but "%", "_" or itself, or at the end, 325 ("22025"); a program longer than 16383 bytes, a
// regular expression that does not compile or a search the matcher gives up 215 ("QP999"). A NULL
// value, pattern or escape makes the predicate UNKNOWN (a constant NULL pattern or escape
// compiles nothing).
class SQLRSSCLike : public SQLRSSCSearchCond {
  public:
    // Mode non-zero: the standard LIKE with its escape (null allowed); 0: a regular expression.
    // Owns the three operands.
    SQLRSSCLike(SQLRSSCValueExpr *value, SQLRSSCValueExpr *pattern, SQLRSSCValueExpr *escape,
                int mode)
        : value_(value), pattern_(pattern), escape_(escape), mode_(mode) {}
    ~SQLRSSCLike() override;
    const char *ClassName() const override { return "SQLRSSCLike"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    // The operands' clones in a new condition of the same mode, without a program.
    SQLRSSCSearchCond *Clone(SQLCloneContext *context) override;
    void Accept(SQLVisitor *visitor) override;
    // Binds the operands and compiles a constant pattern (see the class comment); throws the
    // pattern's errors.
    void Bind(SQLRSPrepareContext *context) override;
    void Reset() override;
    // The operands' costs summed, plus (0, 250): an AND tests a LIKE after cheaper conditions.
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    SQLRSSCSearchCond *Optimize() override;
    // UNKNOWN only when the value or the pattern is certainly NULL, else any truth value.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    // UNKNOWN for a NULL value (nothing else evaluated); else, without a program of Bind, the
    // escape (checked), then the pattern, compiled; TRUE when the program matches the whole text.
    int Evaluate() override;
    void Print() override;

    // The number of patterns compiled by every LIKE of the process so far (for tests).
    static uint64_t Compilations();

  private:
    SQLRSSCValueExpr *value_;
    SQLRSSCValueExpr *pattern_;
    SQLRSSCValueExpr *escape_;
    int32_t mode_;
    SQLValueStore *valueStore_ = nullptr;
    SQLValueStore *patternStore_ = nullptr;
    SQLValueStore *escapeStore_ = nullptr;
    unsigned char *program_ = nullptr;  // the compiled constant pattern, new[]
};

// EXISTS over a subquery that the predicate owns as a whole row-source tree (evaluation in
// SQLRSSCSubquery.cpp). The subquery is prepared at Bind and executed, fetched at most once and
// broken off at every evaluation; a subquery that reads nothing of the enclosing rows runs once
// until Reset, which the owning row source calls when it is broken off. Never UNKNOWN.
class SQLRSSCExists : public SQLRSSCSearchCond {
  public:
    explicit SQLRSSCExists(SQLRowSource *subquery) : subquery_(subquery) {}
    ~SQLRSSCExists() override;
    const char *ClassName() const override { return "SQLRSSCExists"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    SQLRSSCSearchCond *Clone(SQLCloneContext *context) override;
    // The subquery one level deeper (its stack entry removed afterwards), then VisitExists.
    void Accept(SQLVisitor *visitor) override;
    // Prepares the subquery with the context and decides whether it is invariant (reads nothing
    // of the enclosing rows); forgets a kept result.
    void Bind(SQLRSPrepareContext *context) override;
    // TRUE when the subquery delivers a row, else FALSE; an invariant subquery's first result is
    // kept until Reset. The subquery is broken off afterwards, also when an error (a driver
    // error, a time-out 313) passes on.
    int Evaluate() override;
    // The next evaluation runs the subquery again.
    void Reset() override { kept_ = 0; }
    // (100 when the subquery reads the enclosing rows, else 1; 1).
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    // The subquery's references with the offset + 1.
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // {FALSE} when the subquery returns nothing while the columns are NULL, else {FALSE, TRUE}.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    // Optimises the subquery like a root; the row source that comes out replaces it.
    SQLRSSCSearchCond *Optimize() override;
    // Forwarded to the subquery at the level + 1.
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    void Print() override;
    SQLRowSource *GetSubquery() const { return subquery_; }

  private:
    SQLRowSource *subquery_;
    int32_t invariant_ = 0;
    int32_t kept_ = 0;
    int32_t result_ = 0;
};

// value IN (subquery) over a subquery that the predicate owns as a whole row-source tree
// (evaluation in SQLRSSCSubquery.cpp): the value compared with column 0 of the subquery's rows.
// A subquery that reads no value of the enclosing rows is read once per execution of the
// statement: its rows are kept (within the row-memory budget, SQLRSRowMemory) and looked up by the
// hash of their values, across the Breaks and Resets of the row source that owns the predicate
// (which may run once per outer row), until ForgetKeptRows, which the statement's tree calls when
// it starts an execution and when it is closed. The kept rows are read again when a parameter the
// subquery reads (a join's parameter fed per outer row) has changed since. A correlated subquery,
// and one whose rows exceed the budget, is executed at every evaluation and broken off
// afterwards.
class SQLRSSCInSubquery : public SQLRSSCSearchCond {
  public:
    SQLRSSCInSubquery(SQLRSSCValueExpr *value, SQLRowSource *subquery);
    ~SQLRSSCInSubquery() override;
    const char *ClassName() const override { return "SQLRSSCInSubquery"; }
    // The prefix token form (encoders in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    SQLRSSCSearchCond *Clone(SQLCloneContext *context) override;
    // The value, the subquery one level deeper, then VisitInSubquery.
    void Accept(SQLVisitor *visitor) override;
    // Binds the value, prepares the subquery and keeps the store of its column 0; notes whether
    // the subquery reads values of the enclosing rows.
    void Bind(SQLRSPrepareContext *context) override;
    // FALSE for no row; UNKNOWN for a NULL value when there is a row; else the OR (three-valued)
    // of the value's equality with each row's column. Read anew, the subquery is fetched no
    // further once TRUE; kept, it is read whole at the first evaluation. The subquery is broken
    // off afterwards, also when an error passes on (nothing is kept then).
    int Evaluate() override;
    // Resets the value (a constant scalar subquery in it reads its rows again); the kept rows
    // stay.
    void Reset() override;
    // Forgets the kept rows and that they exceeded the budget: the next evaluation reads the
    // subquery anew (a new execution of the statement, or a tree closed).
    void ForgetKeptRows();
    // (the value's subquery cost + 100 when the predicate reads the enclosing rows, else + 1;
    // the value's evaluation cost + 1000).
    void Estimate(double *subqueryCost, double *evaluationCost) override;
    // The value's references with the offset, the subquery's with the offset + 1.
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) override;
    // {FALSE} when the subquery returns nothing while the columns are NULL; {FALSE, UNKNOWN} when
    // the value is then certainly NULL (FALSE when the subquery gives no row, UNKNOWN when it
    // gives one); else any truth value.
    int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) override;
    // The value's Optimize; the subquery optimised like a root and replaced by the result.
    SQLRSSCSearchCond *Optimize() override;
    // The value replaced by its result; the subquery's at the level + 1.
    void CRefs2ParameterRefs(int level, intList *columnIds,
                             List<SQLParameter *> *parameters) override;
    void Print() override;
    SQLRowSource *GetSubquery() const { return subquery_; }

  private:
    struct KeptRows;
    // Reads the subquery's rows into kept_ (null when they exceed the budget), with the values
    // of the parameters it reads, and breaks it.
    void KeepRows();
    // 1 when every parameter the subquery reads has the value it had when kept_ was read.
    int ArgumentsUnchanged() const;
    // The answer from the kept rows for the evaluated value.
    int LookUp() const;

    SQLRSSCValueExpr *value_;
    SQLRowSource *subquery_;
    SQLValueStore *valueStore_ = nullptr;
    SQLValueStore *resultStore_ = nullptr;
    int32_t invariant_ = 0;   // the subquery reads no value of the enclosing rows
    int32_t overBudget_ = 0;  // since ForgetKeptRows, the rows did not fit the budget
    // The parameters the subquery reads (each once), found at Bind when it is invariant.
    std::vector<const SQLParameter *> arguments_;
    std::unique_ptr<KeptRows> kept_;  // the rows read since ForgetKeptRows, or null
};

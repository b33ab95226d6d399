// The runtime search conditions: the trees a row source evaluates to test rows (filters, join
// conditions, DELETE and UPDATE conditions), in three-valued logic: Evaluate answers 1 FALSE,
// 2 TRUE or 4 UNKNOWN. A condition owns its operands (conditions, value expressions, subquery row
// sources) and deletes them.
//
// Operations a class does not have yet stop the process with "Method <class>::<operation> not
// implemented".
#pragma once

#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"

class SQLRSSCSearchCond {
  public:
    SQLRSSCSearchCond() {}
    SQLRSSCSearchCond(const SQLRSSCSearchCond &) = delete;
    SQLRSSCSearchCond &operator=(const SQLRSSCSearchCond &) = delete;
    virtual ~SQLRSSCSearchCond() {}

    virtual const char *ClassName() const = 0;

    // A new, independent, unbound copy.
    virtual SQLRSSCSearchCond *Clone(SQLCloneContext *context);
    virtual void Bind(SQLRSPrepareContext *context);
    // 1 FALSE, 2 TRUE, 4 UNKNOWN.
    virtual int Evaluate();
    virtual void Reset();
    virtual void Estimate(double *subqueryCost, double *evaluationCost);
    // Operands first, then the visitor's operation for the class.
    virtual void Accept(SQLVisitor *visitor);
    virtual void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs);
    // The truth set (OR of 1, 2, 4) possible when the given columns are NULL.
    virtual int RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns);
    // The condition to use from now on.
    virtual SQLRSSCSearchCond *Optimize();
    // Appends the condition's conjuncts to the list: the condition itself in the base.
    virtual void AppendConjuncts(pSQLRSSCSearchCondList *conjuncts);
    virtual void createTokenString(SQLTokenString *tokens, int depth,
                                   pSQLOuterCRef2ParamList *outerRefs);
    // Placeholders of other back ends: "Unexpected message <class>::createQPexprnode" and
    // "Method <class>::createNatSearchCond not implemented".
    virtual void createQPexprnode();
    virtual void createNatSearchCond();
    virtual void CRefs2ParameterRefs(int level, intList *columnIds,
                                     List<SQLParameter *> *parameters);
    virtual void Print();
    // 1 when the condition is an equality of column lists joining the left input (column ids
    // below `firstRightColumn`) to the right input; 0 in the base.
    virtual int IsEquiJoin(int firstRightColumn) { return 0; }

  protected:
    [[noreturn]] void NotImplemented(const char *operation) const;
    [[noreturn]] void UnexpectedMessage(const char *operation) const;
};

// The weighted estimate of a list of conditions (never empty): the first condition's pair, plus
// w times the second's, w^2 times the third's, w^4 times the fourth's, ... (the weight squared
// after each element), as for value-expression lists.
void SQLRSSCEstimateConditions(pSQLRSSCSearchCondList *conditions, double weight,
                               double *subqueryCost, double *evaluationCost);
// The operand order of AND and OR: every condition is replaced by the result of its own Optimize,
// then the list is ordered by ascending subquery cost and, for equal subquery costs, ascending
// evaluation cost (conditions without subqueries first, cheap ones first). The order of
// conditions with equal pairs is not specified. Exceptions of Optimize or Estimate pass on with
// the list holding every condition.
void SQLRSSCOptimizeAndOrder(pSQLRSSCSearchCondList *conditions);

// The runtime value expressions: the trees a row source evaluates to compute values (projections,
// set-function arguments, operands of conditions, SET values). An expression is built by the
// logical tree, owned by the row source or expression that holds it (or shared through counted
// references), bound once per Prepare (Bind returns the store in which Evaluate leaves the value)
// and evaluated per row.
//
// Operations a class does not have yet stop the process with "Method <class>::<operation> not
// implemented"; the base defaults that the engine fixes (equality by class, the class tests) are
// real.
#pragma once

#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/include/RefPtr.h"

class SQLRSSCAdd;
class SQLRSSCSubtract;
class SQLRSSCMultiply;
class SQLRSSCDivide;
class SQLRSSCModulo;
class SQLRSSCConcatenate;
class SQLRSSCIndexing;
class SQLRSSCSubstr;
class SQLRSSCReinterpretCast;
class SQLRSSCStringConst;
class SQLRSSCRawConst;
class SQLRSSCIntegerConst;
class SQLRSSCRealConst;
class SQLRSSCDateConst;
class SQLRSSCTimestampConst;
class SQLRSSCParameterRef;
class SQLRSSCScalarSubquery;
class SQLRSSCFunction;
class SQLRSSCCast;
class SQLRSSCExtract;
class SQLRSSCFold;
class SQLRSSCMLOneLang;
class SQLRSSCMLLangOf;
class SQLRSSCMLCheckInLang;

// Nullability codes: 1 not nullable, 2 nullable, 4 unknown. A 2 on either side gives 2, otherwise
// a 4 gives 4; equal codes stay.
inline int MergeNullability(int a, int b) {
    if (a == 2 || b == 2) return 2;
    if (a == 4 || b == 4) return 4;
    return a;
}

class SQLRSSCValueExpr {
  public:
    SQLRSSCValueExpr() {}
    SQLRSSCValueExpr(const SQLRSSCValueExpr &) = delete;
    SQLRSSCValueExpr &operator=(const SQLRSSCValueExpr &) = delete;
    // Deletes what the expression owns.
    virtual ~SQLRSSCValueExpr() {}

    // The class name used in the stops of unsupported operations.
    virtual const char *ClassName() const = 0;

    // (subquery cost, evaluation cost).
    virtual void Estimate(double *subqueryCost, double *evaluationCost);
    // Operands first, then the visitor's operation for the class.
    virtual void Accept(SQLVisitor *visitor);
    virtual void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs);
    // The description of the value (the name empty).
    virtual void GetColumnDescriptor(SQLColumnDescriptor *descriptor);
    // 1 certainly not NULL, 2 certainly NULL, 4 unknown, when the given columns are NULL.
    virtual int IsNullOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns);
    virtual void Optimize();
    // The store in which Evaluate leaves the value (the same at every evaluation).
    virtual SQLValueStore *Bind(SQLRSPrepareContext *context);
    virtual void Evaluate();
    virtual void Reset();
    // 1 when structurally equal: asks `other` whether it equals this expression as an object of
    // this expression's class (the EqualsAs operation named after the class).
    virtual int Equals(SQLRSSCValueExpr *other);
    // 1 when this expression equals `other`, an expression of the named class; 0 in the base.
    virtual int EqualsAsAdd(SQLRSSCAdd *other) { return 0; }
    virtual int EqualsAsSubtract(SQLRSSCSubtract *other) { return 0; }
    virtual int EqualsAsMultiply(SQLRSSCMultiply *other) { return 0; }
    virtual int EqualsAsDivide(SQLRSSCDivide *other) { return 0; }
    virtual int EqualsAsModulo(SQLRSSCModulo *other) { return 0; }
    virtual int EqualsAsConcatenate(SQLRSSCConcatenate *other) { return 0; }
    virtual int EqualsAsIndexing(SQLRSSCIndexing *other) { return 0; }
    virtual int EqualsAsSubstr(SQLRSSCSubstr *other) { return 0; }
    virtual int EqualsAsReinterpretCast(SQLRSSCReinterpretCast *other) { return 0; }
    virtual int EqualsAsStringConst(SQLRSSCStringConst *other) { return 0; }
    virtual int EqualsAsRawConst(SQLRSSCRawConst *other) { return 0; }
    virtual int EqualsAsIntegerConst(SQLRSSCIntegerConst *other) { return 0; }
    virtual int EqualsAsRealConst(SQLRSSCRealConst *other) { return 0; }
    virtual int EqualsAsDateConst(SQLRSSCDateConst *other) { return 0; }
    virtual int EqualsAsTimestampConst(SQLRSSCTimestampConst *other) { return 0; }
    virtual int EqualsAsColumnRef(SQLRSSCColumnRef *other) { return 0; }
    virtual int EqualsAsParameterRef(SQLRSSCParameterRef *other) { return 0; }
    virtual int EqualsAsScalarSubquery(SQLRSSCScalarSubquery *other) { return 0; }
    virtual int EqualsAsFunction(SQLRSSCFunction *other) { return 0; }
    virtual int EqualsAsCast(SQLRSSCCast *other) { return 0; }
    virtual int EqualsAsExtract(SQLRSSCExtract *other) { return 0; }
    virtual int EqualsAsFold(SQLRSSCFold *other) { return 0; }
    virtual int EqualsAsMLOneLang(SQLRSSCMLOneLang *other) { return 0; }
    virtual int EqualsAsMLLangOf(SQLRSSCMLLangOf *other) { return 0; }
    virtual int EqualsAsMLCheckInLang(SQLRSSCMLCheckInLang *other) { return 0; }
    // Class tests; 0 in the base.
    virtual int IsColumnRef() { return 0; }
    virtual int IsIntegerConst() { return 0; }
    virtual int IsStringConst() { return 0; }
    virtual int IsRawConst() { return 0; }
    virtual int IsParameterRef() { return 0; }
    virtual int IsCompnrParameterRef() { return 0; }
    virtual int IsIndexing() { return 0; }
    virtual int IsMLOneLang() { return 0; }
    // Placeholders of other back ends: "Unexpected message <class>::createQPoperand" and
    // "Method <class>::createNatValueExpr not implemented".
    virtual void createQPoperand();
    virtual void createNatValueExpr();
    virtual void createTokenString(SQLTokenString *tokens, int depth,
                                   pSQLOuterCRef2ParamList *outerRefs);
    // The expression to use from now on, with outer column references of `level` that stand in
    // `columnIds` replaced by references to the parameters at the same positions.
    virtual SQLRSSCValueExpr *CRefs2ParameterRefs(int level, intList *columnIds,
                                                  List<SQLParameter *> *parameters);
    // Trace dump.
    virtual void Print();
    // A new, independent, unbound copy.
    virtual SQLRSSCValueExpr *Clone(SQLCloneContext *context);

  protected:
    [[noreturn]] void NotImplemented(const char *operation) const;
    [[noreturn]] void UnexpectedMessage(const char *operation) const;
};

typedef RefPtr<SQLRSSCValueExpr> SQLRSSCValueExprRefPtr;

// Value-expression pointers; the list does not delete them (its holder does).
class pSQLRSSCValueExprList : public List<SQLRSSCValueExpr *> {};

// Counted references to expressions: each element holds one reference.
class SQLRSSCValueExprRefPtrList : public List<SQLRSSCValueExprRefPtr> {};

// A new list of the elements' clones, in order; when a clone fails, the clones made so far and
// the list are deleted and the exception passes on. Null for a null list.
pSQLRSSCValueExprList *SQLRSSCCloneList(pSQLRSSCValueExprList *list, SQLCloneContext *context);
// Deletes every element, then the list (null allowed).
void SQLRSSCDeleteList(pSQLRSSCValueExprList *list);
// The weighted estimate of a list (never empty): the first element's pair, plus w times the
// second's, w^2 times the third's, w^4 times the fourth's, ... (the weight squared after each
// element).
void SQLRSSCEstimateList(pSQLRSSCValueExprList *list, double weight, double *subqueryCost,
                         double *evaluationCost);
// Prints each element of the list (dumps of their own).
void SQLRSSCPrintList(pSQLRSSCValueExprList *list);
// Accepts the visitor on every element in order.
void SQLRSSCAcceptList(pSQLRSSCValueExprList *list, SQLVisitor *visitor);

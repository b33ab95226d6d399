// The visitor base over row-source trees and runtime expressions (double dispatch): a tree's
// Accept calls back the visitor's operation for each node's class. The base asks four questions
// before composite expressions descend and does nothing in every visit operation; visitors
// override what they need. Visitors are used as local objects.
//
// The Accept protocol of the nodes:
// - A row source calls VisitRowSource with itself, then its own part: its children accept the
//   visitor first (each leaves exactly one entry, itself, on the row-source stack), it removes
//   their entries and pushes itself, so that after its Accept it is the top entry. Its
//   expressions are visited while the row source whose rows they read is on top: the child for
//   single-input nodes (whose own visit comes after the expressions), the join itself for joins.
// - An expression lets its operands accept the visitor (as the questions allow), then calls its
//   own visit operation.
// - Subqueries: the depth is raised by one while the subquery's tree accepts the visitor, then
//   lowered, and the subquery's entry is removed from the stack. A column reference found at
//   depth d belongs to the row source d entries below the top.
//
// The row-source stack grows as deep trees need it; nothing is written past its end.
#pragma once

#include <cstdint>

#include "db/lib/sql/include/Array.h"

class SQLRowSource;
class SQLRSNetFetch;
class SQLRSFilter;
class SQLRSNullify;
class SQLRSSort;
class SQLRSGroup;
class SQLRSProject;
class SQLRSPrepare;
class SQLRSJoin;
class SQLRSCloner;
class SQLRSConstLeftOuterJoin;
class SQLRSUnion;
class SQLRSClearUnref;
class SQLRSHints;
class SQLRSSCAnd;
class SQLRSSCOr;
class SQLRSSCNot;
class SQLRSSCComparison;
class SQLRSSCBetween;
class SQLRSSCInSet;
class SQLRSSCLike;
class SQLRSSCIsNull;
class SQLRSSCExists;
class SQLRSSCInSubquery;
class SQLRSSCAdd;
class SQLRSSCSubtract;
class SQLRSSCMultiply;
class SQLRSSCDivide;
class SQLRSSCModulo;
class SQLRSSCConcatenate;
class SQLRSSCIndexing;
class SQLRSSCFunction;
class SQLRSSCCast;
class SQLRSSCExtract;
class SQLRSSCFold;
class SQLRSSCSubstr;
class SQLRSSCTrim;
class SQLRSSCReinterpretCast;
class SQLRSSCStringConst;
class SQLRSSCRawConst;
class SQLRSSCIntegerConst;
class SQLRSSCRealConst;
class SQLRSSCDateConst;
class SQLRSSCTimestampConst;
class SQLRSSCColumnRef;
class SQLRSSCParameterRef;
class SQLRSSCScalarSubquery;
class SQLRSSCCase;
class SQLRSSCTextContent;
class SQLRSSCPTFunc;
class SQLRSSCMLOneLang;
class SQLRSSCMLLangOf;
class SQLRSSCMLCheckInLang;

class SQLVisitor {
  public:
    // Depth 0, empty row-source stack.
    SQLVisitor();

    // Questions asked before descending (defaults: descend, do not skip).
    virtual int DescendIntoCase() { return 1; }
    virtual int DescendIntoCast() { return 1; }
    virtual int DescendIntoMLFunction() { return 1; }
    virtual int SkipScalarSubquery() { return 0; }

    // Row sources; VisitRowSource comes first for every row source.
    virtual void VisitRowSource(SQLRowSource *rowSource) {}
    virtual void VisitNetFetch(SQLRSNetFetch *fetch) {}
    virtual void VisitFilter(SQLRSFilter *filter) {}
    virtual void VisitNullify(SQLRSNullify *nullify) {}
    virtual void VisitSort(SQLRSSort *sort) {}
    virtual void VisitGroup(SQLRSGroup *group) {}
    virtual void VisitProject(SQLRSProject *project) {}
    virtual void VisitPrepare(SQLRSPrepare *prepare) {}
    virtual void VisitJoin(SQLRSJoin *join) {}
    virtual void VisitCloner(SQLRSCloner *cloner) {}
    virtual void VisitConstLeftOuterJoin(SQLRSConstLeftOuterJoin *join) {}
    virtual void VisitUnion(SQLRSUnion *unionRS) {}
    virtual void VisitClearUnref(SQLRSClearUnref *clearUnref) {}
    virtual void VisitHints(SQLRSHints *hints) {}

    // Search conditions.
    virtual void VisitAnd(SQLRSSCAnd *condition) {}
    virtual void VisitOr(SQLRSSCOr *condition) {}
    virtual void VisitNot(SQLRSSCNot *condition) {}
    virtual void VisitComparison(SQLRSSCComparison *condition) {}
    virtual void VisitBetween(SQLRSSCBetween *condition) {}
    virtual void VisitInSet(SQLRSSCInSet *condition) {}
    virtual void VisitLike(SQLRSSCLike *condition) {}
    virtual void VisitIsNull(SQLRSSCIsNull *condition) {}
    virtual void VisitExists(SQLRSSCExists *condition) {}
    virtual void VisitInSubquery(SQLRSSCInSubquery *condition) {}

    // Value expressions.
    virtual void VisitAdd(SQLRSSCAdd *expression) {}
    virtual void VisitSubtract(SQLRSSCSubtract *expression) {}
    virtual void VisitMultiply(SQLRSSCMultiply *expression) {}
    virtual void VisitDivide(SQLRSSCDivide *expression) {}
    virtual void VisitModulo(SQLRSSCModulo *expression) {}
    virtual void VisitConcatenate(SQLRSSCConcatenate *expression) {}
    virtual void VisitIndexing(SQLRSSCIndexing *expression) {}
    virtual void VisitFunction(SQLRSSCFunction *expression) {}
    virtual void VisitCast(SQLRSSCCast *expression) {}
    virtual void VisitExtract(SQLRSSCExtract *expression) {}
    virtual void VisitFold(SQLRSSCFold *expression) {}
    virtual void VisitSubstr(SQLRSSCSubstr *expression) {}
    virtual void VisitTrim(SQLRSSCTrim *expression) {}
    virtual void VisitReinterpretCast(SQLRSSCReinterpretCast *expression) {}
    virtual void VisitStringConst(SQLRSSCStringConst *expression) {}
    virtual void VisitRawConst(SQLRSSCRawConst *expression) {}
    virtual void VisitIntegerConst(SQLRSSCIntegerConst *expression) {}
    virtual void VisitRealConst(SQLRSSCRealConst *expression) {}
    virtual void VisitDateConst(SQLRSSCDateConst *expression) {}
    virtual void VisitTimestampConst(SQLRSSCTimestampConst *expression) {}
    virtual void VisitColumnRef(SQLRSSCColumnRef *expression) {}
    virtual void VisitParameterRef(SQLRSSCParameterRef *expression) {}
    virtual void VisitScalarSubquery(SQLRSSCScalarSubquery *expression) {}
    virtual void VisitCase(SQLRSSCCase *expression) {}
    virtual void VisitTextContent(SQLRSSCTextContent *expression) {}
    virtual void VisitPTFunc(SQLRSSCPTFunc *expression) {}
    virtual void VisitMLOneLang(SQLRSSCMLOneLang *expression) {}
    virtual void VisitMLLangOf(SQLRSSCMLLangOf *expression) {}
    virtual void VisitMLCheckInLang(SQLRSSCMLCheckInLang *expression) {}

    // ---- the walk's bookkeeping, used by the nodes' Accept ----
    int GetSubqueryDepth() const { return subqueryDepth_; }
    void EnterSubquery() { ++subqueryDepth_; }
    void LeaveSubquery() { --subqueryDepth_; }
    // Puts a row source on top of the stack (std::bad_alloc when it cannot grow).
    void PushRowSource(SQLRowSource *rowSource) { rowSourceStack_.Append(rowSource); }
    // Removes the top `count` entries (as many as there are).
    void PopRowSources(int count) { rowSourceStack_.Truncate(rowSourceStack_.Count() - count); }
    // The entry `below` places under the top (0 the top); null beyond the bottom.
    SQLRowSource *GetRowSource(int below) const;
    int GetStackCount() const { return rowSourceStack_.Count(); }

  private:
    int32_t subqueryDepth_;
    Array<SQLRowSource *> rowSourceStack_;
};

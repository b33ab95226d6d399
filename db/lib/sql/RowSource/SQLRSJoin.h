// The join row source: joins two row sources inside the library (inner, left, right and full
// outer joins), as a nested loop whose inner input is re-executed per outer row with the outer
// columns that the condition reads bound to parameters.
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SQLRowSource.h"

class SQLRSJoin : public SQLRowSource {
  public:
    // Join type 0 INNER, 1 LEFT OUTER, 2 RIGHT OUTER, 3 FULL OUTER; owns both inputs and the
    // condition (null for none).
    SQLRSJoin(int joinType, SQLRowSource *left, SQLRowSource *right, SQLRSSCSearchCond *condition);
    // Deletes the inputs, the condition and every parameter in the parameter list.
    ~SQLRSJoin() override;
    const char *ClassName() const override { return "SQLRSJoin"; }

    // Refused with "Unexpected message SQLRSJoin::<operation>".
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;
    // The join does not run inside the library yet: a tree holding one fails its optimisation
    // with SQLExUnsupported "QP999" "Join not supported", the tree unchanged.
    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override;
    // A tree used without the optimiser reaches the join first at Prepare (every parent prepares
    // its input before it asks for the input's stores): refused the same way, nothing prepared.
    void DoPrepare(SQLRSPrepareContext *context) override;

    // Clones of the inputs and the condition in a new join of the same type (no parameters or
    // runtime arrays).
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    int DoGetNumCols() override { return left_->GetNumCols() + right_->GetNumCols(); }
    // The left input's columns, then the right input's.
    const SQLColumnDescriptor *DoGetColumnDescriptor(int column) override;
    // "SQLRSJoin(", one level deeper "JoinType: ", "LeftRS: ", "RightRS: " and "Join condition: "
    // (or "-- none --"), ")".
    // The prefix token form (encoder in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void DoPrint() override;
    // Left, right (their entries replaced by the join), the condition, then VisitJoin.
    void DoAccept(SQLVisitor *visitor) override;

    int GetJoinType() const { return joinType_; }
    SQLRowSource *GetLeft() const { return left_; }
    SQLRowSource *GetRight() const { return right_; }
    SQLRSSCSearchCond *GetCondition() const { return condition_; }
    // The parameters bound per outer row (owned) and the output column feeding each, in
    // matching order.
    List<SQLParameter *> &GetParameters() { return parameters_; }
    intList &GetOuterColumnIds() { return outerColumnIds_; }

  protected:
    int32_t joinType_;
    SQLRowSource *left_;
    SQLRowSource *right_;
    SQLRSSCSearchCond *condition_;
    List<SQLParameter *> parameters_;
    intList outerColumnIds_;
};

// The constant left outer join: every row of its input that satisfies the condition, or one row
// of NULLs when none does. Its columns are the input's.
class SQLRSConstLeftOuterJoin : public SQLRowSource {
  public:
    // Owns the input and the condition (null for none).
    SQLRSConstLeftOuterJoin(SQLRowSource *input, SQLRSSCSearchCond *condition)
        : input_(input), condition_(condition) {}
    ~SQLRSConstLeftOuterJoin() override;
    const char *ClassName() const override { return "SQLRSConstLeftOuterJoin"; }

    // Refused with "Unexpected message SQLRSConstLeftOuterJoin::<operation>".
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;

    SQLRowSource *DoClone(SQLCloneContext *context) override;
    int DoGetNumCols() override { return input_->GetNumCols(); }
    // "SQLRSConstLeftOuterJoin(", one level deeper "ChildRS: " and "Join condition: " (or
    // "-- none --"), ")".
    // The prefix token form (encoder in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void DoPrint() override;
    // The input (its entry replaced by this node), VisitConstLeftOuterJoin, then the condition.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetInput() const { return input_; }
    SQLRSSCSearchCond *GetCondition() const { return condition_; }

  private:
    SQLRowSource *input_;
    SQLRSSCSearchCond *condition_;
};

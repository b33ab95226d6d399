// The union row source: the rows of its left input, then those of its right input (UNION ALL),
// or the same without duplicate rows (UNION).
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SQLRowSource.h"

class SQLRSUnion : public SQLRowSource {
  public:
    // Owns both inputs.
    SQLRSUnion(SQLRowSource *left, SQLRowSource *right, int all);
    ~SQLRSUnion() override;
    const char *ClassName() const override { return "SQLRSUnion"; }

    // Refused with "Unexpected message SQLRSUnion::<operation>".
    SQLRowSource *PullFilter(SQLRSSCSearchCond **condition) override;
    SQLRowSource *PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) override;

    // Clones of both inputs in a new union with the same ALL flag (no merge state).
    SQLRowSource *DoClone(SQLCloneContext *context) override;
    int DoGetNumCols() override { return left_->GetNumCols(); }
    // "SQLRSUnion (", one level deeper "All: ", "Merge sort: ", the merge keys when merging,
    // "Prepares result: ", "LeftRS: " and "RightRS: " with the inputs, ")".
    // The prefix token form (encoder in NetWork/SQLCreateTokenString.cpp).
    void createTokenString(SQLTokenString *tokens, int depth,
                           pSQLOuterCRef2ParamList *outerRefs) override;
    void DoPrint() override;
    // Left, right, VisitUnion; the node replaces its inputs' two entries.
    void DoAccept(SQLVisitor *visitor) override;

    SQLRowSource *GetLeft() const { return left_; }
    SQLRowSource *GetRight() const { return right_; }
    int IsAll() const { return all_; }

  private:
    SQLRowSource *left_;
    SQLRowSource *right_;
    int32_t all_;
    SQLSortSpecList *mergeSpec_;
    int32_t merge_;
    int32_t nullsAfterData_;
    int32_t preparesResult_;
};

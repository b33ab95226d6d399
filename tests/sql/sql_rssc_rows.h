// The frame of the small in-memory row sources of the runtime-expression tests.
#pragma once

#include <utility>
#include <vector>

#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/Common/SQLVisitor.h"

namespace sqltree {

// A row source of one column whose value is `value_`: it counts its executions (a derived
// DoExec adds to `execs`) and breaks, prints nothing, and `reads`, when set, is an expression it
// owns (a filter's operand, say) that visitors see before the row source itself: a column
// reference at level -1 in it makes the row source read the enclosing row. A derived class gives
// the column's descriptor, the rows (DoExec, DoFetch) and the clone.
class OneColumnRows : public SQLRowSource {
  public:
    ~OneColumnRows() override { delete reads; }

    void DoPrepare(SQLRSPrepareContext *) override {}
    int DoGetNumCols() override { return 1; }
    SQLValueStore *DoGetValueStoreAddr(int) override { return &value_; }
    int DoSetMaxRows(int) override { return 0; }
    int DoBreak() override {
        ++breaks;
        return 0;
    }
    void DoPrint() override {}
    void DoAccept(SQLVisitor *visitor) override {
        if (reads != nullptr) reads->Accept(visitor);
        visitor->PushRowSource(this);
    }

    int execs = 0;
    int breaks = 0;
    SQLRSSCValueExpr *reads = nullptr;

  protected:
    SQLValueStore value_;  // the column of the row fetched last
};

// A row source of one column described by `column` whose rows are copies of `rows` (borrowed, read
// at every execution; a NULL store gives a NULL row).
class ValueRows : public OneColumnRows {
  public:
    ValueRows(const SQLColumnDescriptor &column, std::vector<const SQLValueStore *> rows)
        : column_(column), rows_(std::move(rows)) {}
    const char *ClassName() const override { return "ValueRows"; }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int) override { return &column_; }
    void DoExec() override {
        ++execs;
        next_ = 0;
    }
    int DoFetch() override {
        if (next_ >= rows_.size()) return 0;
        value_.Copy(*rows_[next_++]);
        return 1;
    }
    SQLRowSource *DoClone(SQLCloneContext *) override { return new ValueRows(column_, rows_); }
    void GetColumnRefs(int, int, pSQLRSSCColumnRefList *) override {}
    int RejectsAllOnNullifiedCols(int, List<Interval<int>> *) override { return 0; }

  private:
    SQLColumnDescriptor column_;
    std::vector<const SQLValueStore *> rows_;
    size_t next_ = 0;
};

}  // namespace sqltree

// An owned list of value expressions: the argument lists the grammar builds and the arguments of
// a pass-through function. The list owns every expression in it and deletes them with itself;
// RemoveCurrent hands the current expression back to the caller.
#pragma once

#include "db/lib/sql/VTNode/SQLVTObject.h"
#include "db/lib/sql/include/List.h"

class SQLVTSCValueExpr;

class SQLVTSCValueExprList : public SQLVTObject {
  public:
    SQLVTSCValueExprList() {}
    SQLVTSCValueExprList(const SQLVTSCValueExprList &) = delete;
    SQLVTSCValueExprList &operator=(const SQLVTSCValueExprList &) = delete;
    // Deletes every expression still in the list, then the nodes.
    ~SQLVTSCValueExprList() override;

    // Takes ownership of `expression` at the tail (head). On std::bad_alloc the list is unchanged
    // and the caller still owns the expression.
    void Append(SQLVTSCValueExpr *expression) { list_.Append(expression); }
    void Prepend(SQLVTSCValueExpr *expression) { list_.Prepend(expression); }
    int Count() const { return list_.Count(); }
    // The cursor on the first (next) expression, which is returned; null at the end.
    SQLVTSCValueExpr *First() { return list_.First() ? *list_.Current() : nullptr; }
    SQLVTSCValueExpr *Next() { return list_.Next() ? *list_.Current() : nullptr; }
    // The expression at the cursor (First or Next returned it).
    SQLVTSCValueExpr *Current() const { return *list_.Current(); }
    // Puts `expression` at the cursor in place of the current one, which the caller then owns.
    void SetCurrent(SQLVTSCValueExpr *expression) { list_.SetCurrent(expression); }
    // Unlinks the cursor's expression without deleting it (the caller owns it from now on); the
    // node is freed at the next First or Next.
    void RemoveCurrent() { list_.RemoveCurrent(); }

  private:
    List<SQLVTSCValueExpr *> list_;
};

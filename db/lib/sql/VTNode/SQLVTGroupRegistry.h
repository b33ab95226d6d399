// What a grouping scope level needs of the grouping node it belongs to: the node's grouped flag,
// its grouping columns, the registration of the output columns that stand for grouping columns
// and set functions, and the descriptors of those output columns. The grouping node implements
// it; the level borrows the node for its own lifetime.
#pragma once

#include "db/lib/sql/VTNode/SQLVTScopeLevel.h"

class SQLColumnDescriptor;

class SQLVTGroupRegistry {
  public:
    virtual ~SQLVTGroupRegistry() {}

    // 1 when the query is grouped: it has GROUP BY or HAVING, or a set function was registered.
    virtual int IsGrouped() = 0;
    // Marks the query grouped (a set function was found).
    virtual void SetGrouped() = 0;
    // 1 when a grouping column with input column id `columnId` exists, else 0.
    virtual int HasGroupColumn(int columnId) = 0;
    // The output column that stands for grouping column `columnId` of the input, added when the
    // node has none yet.
    virtual int AddGroupColumnSpec(int columnId) = 0;
    // The output column of set function `kind` (0 MIN, 1 MAX, 2 SUM, 3 AVG, 4 COUNT) over
    // `argument` (an empty holder for COUNT(*)), added when the node has no equal one yet; the
    // node keeps its own reference to the argument. Type errors of the argument pass on.
    virtual int AddSetFunctionSpec(const SQLVTSCValueExprRefPtr &argument, int kind) = 0;
    // The descriptor of output column `position`, owned by the node.
    virtual const SQLColumnDescriptor *GetColumnDescriptor(int position) = 0;
    // The number of output columns registered.
    virtual int GetNumCols() = 0;
};

// The retry data of a query with a RETRY clause: one specification per ORDER BY item. After the
// last row the caller received, the values of the ORDER BY columns in that row are saved, and the
// restarted query filters on them through one parameter per item.
//
// The analysis of the ORDER BY builds the list in the statement's parse info (an item per ORDER
// BY item in order, then a saved value and a parameter for each); Exec connects every item to
// the store of its column in the execution tree it runs; saving the retry values copies each
// current value into the saved one.
#pragma once

#include <cstdint>

#include "db/lib/sql/include/List.h"

class SQLExecTree;
class SQLParameter;
class SQLValueStore;

// The switch between the two execution trees of a query with a RETRY clause: the tree builder
// adds the restart condition only while `activated` is 1. The statement sets it before every
// build (1 for the retry variant, 0 otherwise); it lives in the parse info.
struct SQLRetrySwitch {
    int32_t activated = 0;
};

struct SQLRetrySpec {
    int32_t column;              // the ORDER BY column's number in the query's output
    int32_t columnId;            // the projection child's column of the key; -1 until the
                                 // retry filter is built
    int32_t descending;          // the ordering value of the ORDER BY item
    SQLValueStore *sourceValue;  // the store of the column in the current row (set per tree)
    SQLValueStore *retryValue;   // the saved value of the column
    SQLParameter *parameter;     // through which the restarted query reads the saved value
};

// Specifications held by value. The list frees its nodes only: the saved values and parameters
// belong to the parse info that holds the list, which deletes them with it.
class SQLRetrySpecList : public List<SQLRetrySpec> {
  public:
    SQLRetrySpecList() = default;
    ~SQLRetrySpecList() override = default;

    // Appends the specification of the next ORDER BY item: {column, -1, ordering}, with no
    // current value, saved value or parameter yet.
    void AddOrderItem(int column, int ordering);
    // Gives every specification a new empty saved value and a new parameter, in list order. On
    // std::bad_alloc the specifications done so far keep theirs and the rest stay without.
    void CreateSavedValues();
    // Points every specification's current value at the store that `tree` reports for its
    // column (the tree keeps owning the stores).
    void Connect(SQLExecTree *tree);
};

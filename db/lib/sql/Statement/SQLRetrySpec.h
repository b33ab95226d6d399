// The retry data of an ORDER BY with a RETRY clause: per sort key the select-list column, the
// child's column, the direction, and the values and parameter with which the statement restarts
// the query after the last row it delivered.
#pragma once

#include <cstdint>

#include "db/lib/sql/include/List.h"

class SQLParameter;
class SQLValueStore;

struct SQLRetrySpec {
    int32_t column;              // select-list position
    int32_t columnId;            // the child's column position; -1 until filled
    int32_t descending;          // 0 or 1
    SQLValueStore *sourceValue;  // the execution tree's store of the column (set per tree)
    SQLValueStore *retryValue;   // the saved key value
    SQLParameter *parameter;     // bound from retryValue when the statement retries
};

// Specs held by value; the list frees its nodes, not the parameters or stores the specs name.
typedef List<SQLRetrySpec> SQLRetrySpecList;

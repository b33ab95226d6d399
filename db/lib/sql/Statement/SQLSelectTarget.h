// Select targets (one per select-list column: its result-parameter name and whether the column is
// derived) and the tables whose columns a star select item expanded. Both are kept in arrays and
// lists shared through counted references between the parse info and the statement; the
// containers own the names and free them when the last reference goes.
#pragma once

#include <cstdint>

#include "db/lib/sql/include/Array.h"
#include "db/lib/sql/include/List.h"
#include "db/lib/sql/include/RefPtr.h"

struct SQLSelectTarget {
    char *name;       // result-parameter name (new[]), owned by the array that holds the target
    int32_t derived;  // 1 for a derived column

    // Trace form: the name, or "<NULL>" without one, then " (derived)" when derived.
    void Print() const;
};

// Frees every target's name when destroyed.
class SQLSelectTargetArray : public Array<SQLSelectTarget> {
  public:
    SQLSelectTargetArray() {}
    SQLSelectTargetArray(const SQLSelectTargetArray &) = delete;
    SQLSelectTargetArray &operator=(const SQLSelectTargetArray &) = delete;
    ~SQLSelectTargetArray();
};
typedef RefPtr<SQLSelectTargetArray> SQLSelectTargetArrayPtr;
typedef SQLSelectTargetArrayPtr SQLSelectTargetArrayRefPtr;

struct SQLSelectStarTable {
    int32_t tableNumber;
    char *tableName;  // new[], owned by the list that holds the entry
    int32_t value;
};

// Frees every entry's table name when destroyed.
class SQLSelectStarTableList : public List<SQLSelectStarTable> {
  public:
    SQLSelectStarTableList() {}
    SQLSelectStarTableList(const SQLSelectStarTableList &) = delete;
    SQLSelectStarTableList &operator=(const SQLSelectStarTableList &) = delete;
    ~SQLSelectStarTableList() override;
};
typedef RefPtr<SQLSelectStarTableList> SQLSelectStarTableListPtr;
typedef SQLSelectStarTableListPtr SQLSelectStarTableListRefPtr;

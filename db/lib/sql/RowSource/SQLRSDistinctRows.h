// The memory of the rows a duplicate-removing row source has delivered since its last Break: the
// same ordered set, row memory and spill buffer that the DISTINCT projection keeps, for a row
// source whose current row lives in value stores of its own (the union without ALL).
#pragma once

#include <memory>

#include "db/lib/sql/RowSource/SQLRSProject.h"

class SQLColumnDescriptor;
class SQLValueStore;

class SQLRSDistinctRows {
  public:
    SQLRSDistinctRows();
    SQLRSDistinctRows(const SQLRSDistinctRows &) = delete;
    SQLRSDistinctRows &operator=(const SQLRSDistinctRows &) = delete;
    // Frees every remembered row.
    ~SQLRSDistinctRows();

    // Starts empty over rows of `n` columns described by `descriptors` (borrowed: they must
    // outlive this object) whose current values are `current` (n stores, borrowed likewise).
    // Forgets what an earlier Start remembered. std::bad_alloc leaves nothing half made.
    void Start(int n, const SQLColumnDescriptor *descriptors, SQLValueStore *const *current);
    // 1 when the current row was not delivered before (it is remembered now), 0 for a duplicate.
    // Texts compare as the DISTINCT projection compares them (trailing blanks ignored). An
    // allocation failure passes on with nothing remembered.
    int Admit();
    // Forgets every remembered row (the rows of the next Exec start afresh).
    void Clear();

  private:
    void Free();

    SQLVSBuffer *buffer_ = nullptr;
    SQLRSProject::Index *index_ = nullptr;
    SQLRSProject::DistinctContext context_{};
    SQLRSRowMemory memory_;
    int firstIsInteger_ = 0;
};

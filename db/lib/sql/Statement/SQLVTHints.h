// The hint clause of a query specification or query statement as the parser collects it: the
// index hints per table and the statement's SQLHints record. The query builders hand the index
// hints to the tables and move the record into the node that carries the clause.
#pragma once

#include <cstdint>

#include "db/lib/sql/Statement/SQLHints.h"
#include "db/lib/sql/VTNode/SQLVTObject.h"
#include "db/lib/sql/include/List.h"

class SQLVTSCIdentifierString;

// The index numbers of one index hint (at most four, in the order written) and its order:
// 1 ASC, 2 DESC, 0 none.
struct SQLIndexSpec {
    int32_t count;
    unsigned char numbers[4];
    int32_t direction;
};

// Grammar state: the index numbers of the USE INDEX hint being read (count and up to four
// numbers; the grammar refuses a fifth). AddIndexHint takes them.
struct SQLCollectedIndexNumbers {
    int32_t count;
    unsigned char numbers[4];
};
extern SQLCollectedIndexNumbers sqlCollectedIndexNumbers;

// One USE INDEX hint: the table's name token and the index specification. The hint owns neither:
// copies share both pointers, and the hints object or the table that takes them frees them.
class SQLVTIndexHint : public SQLVTObject {
  public:
    SQLVTIndexHint(SQLVTSCIdentifierString *tableName, SQLIndexSpec *indexSpec)
        : tableName_(tableName), indexSpec_(indexSpec) {}
    SQLVTIndexHint(const SQLVTIndexHint &) = default;
    SQLVTIndexHint &operator=(const SQLVTIndexHint &) = default;
    ~SQLVTIndexHint() override {}

    SQLVTSCIdentifierString *GetTableName() const { return tableName_; }
    const SQLIndexSpec *GetIndexSpec() const { return indexSpec_; }
    // Returns the index specification (the caller owns it) and clears the field.
    SQLIndexSpec *TakeIndexSpec() {
        SQLIndexSpec *spec = indexSpec_;
        indexSpec_ = nullptr;
        return spec;
    }

  private:
    SQLVTSCIdentifierString *tableName_;
    SQLIndexSpec *indexSpec_;
};

typedef List<SQLVTIndexHint> SQLVTIndexHintList;

class SQLVTHints : public SQLVTObject {
  public:
    // No index hints and an empty SQLHints record.
    SQLVTHints();
    SQLVTHints(const SQLVTHints &) = delete;
    SQLVTHints &operator=(const SQLVTHints &) = delete;
    // Deletes the SQLHints record (if still held) and every index hint's table name and index
    // specification that was not taken.
    ~SQLVTHints() override;

    // The hints forwarded to the record (see SQLHints).
    void SetArrayFetching(int on) { sqlHints_->SetArrayFetching(on); }
    void SetArrayFetchingSize(int size) { sqlHints_->SetArrayFetchingSize(size); }
    void SetBufferSize(int rows) { sqlHints_->SetBufferSize(rows); }
    void SetOrdered() { sqlHints_->SetOrdered(); }
    void SetString(const char *text) { sqlHints_->SetString(text); }
    void SetRowMode(int firstRows) { sqlHints_->SetRowMode(firstRows); }
    void SetNoHints() { sqlHints_->SetNoHints(); }
    int GetArrayFetching(int *out) const { return sqlHints_->GetArrayFetching(out); }
    int GetArrayFetchingSize(int *out) const { return sqlHints_->GetArrayFetchingSize(out); }
    int GetBufferSize(int *out) const { return sqlHints_->GetBufferSize(out); }
    int GetString(const char **out) const { return sqlHints_->GetString(out); }
    int GetRowMode(int *out) const { return sqlHints_->GetRowMode(out); }
    int IsOrdered() const { return sqlHints_->IsOrdered(); }
    int IsNoHints() const { return sqlHints_->IsNoHints(); }

    // Appends a hint for the table with the collected index numbers and `direction`. The hints
    // object owns the table name from the call on, also when the call fails (std::bad_alloc).
    void AddIndexHint(SQLVTSCIdentifierString *tableName, int direction);

    SQLVTIndexHintList &GetIndexHints() { return indexHints_; }
    const SQLHints *GetSQLHints() const { return sqlHints_; }
    // Hands the SQLHints record over to the caller, which owns it from then on; null afterwards.
    SQLHints *TakeSQLHints() {
        SQLHints *hints = sqlHints_;
        sqlHints_ = nullptr;
        return hints;
    }

  private:
    SQLVTIndexHintList indexHints_;
    SQLHints *sqlHints_;
};

// How the SQL engine sees a database table: the table's SQL columns in row order, each with its
// column descriptor and the dictionary column behind it, and the table's pseudo columns (key
// columns and combined columns) that name groups of those columns.
//
// Schemas are built from the data dictionary and shared through counted references
// (SQLSchemaPtr). One process-wide cache keyed by table name keeps every schema built, for the
// life of the process: a dictionary change after a schema was built is not seen by it.
//
// SQL columns: the table's stored columns in offset order, without key and combined columns, the
// two reference-count columns, "_compnr" and "_dlock". A table without its own "rcd_utc" column
// gets a shared one (a UTC time of 4 bytes) appended. A multi-language column is an ML STRING
// array of one element per data language, each one byte shorter than the stored element (its
// status byte).
#pragma once

#include <cstdint>
#include <vector>

#include "db/lib/sql/Common/String.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/include/List.h"
#include "db/lib/sql/include/RefPtr.h"
#include "zdb_dd.h"

class SQLSchema;
typedef RefPtr<SQLSchema> SQLSchemaPtr;

class SQLSchema {
  public:
    // The schema of `tableName`. Throws SQLSchemaExNotExists when the dictionary does not know
    // the table; an unknown dictionary type is a fatal internal error. On any failure everything
    // built so far is freed.
    explicit SQLSchema(const char *tableName);
    // The company-specific form exists only in the database server; here it is a fatal internal
    // error.
    SQLSchema(const char *tableName, int compnr);
    SQLSchema(const SQLSchema &) = delete;
    SQLSchema &operator=(const SQLSchema &) = delete;
    // Frees descriptors and pseudo columns; dictionary records are never freed.
    virtual ~SQLSchema();

    // The cached schema of the table, built on first request. Throws SQLSchemaExNotExists.
    static SQLSchemaPtr Lookup(const String &tableName);
    static SQLSchemaPtr Lookup(const char *tableName) { return Lookup(String(tableName)); }
    // Drops every cached schema, so that the next Lookup builds it from the dictionary loaded
    // then (a test program that starts afresh in a child of the test process); a schema still
    // held lives on with its holders.
    static void ForgetAll();

    int GetColumnCount() const { return columnCount_; }
    // Column i (0 <= i < GetColumnCount(); not checked).
    const SQLColumnDescriptor &GetColumnDescriptor(int i) const { return descriptors_[i]; }
    const dd_column *GetDDColumn(int i) const { return ddColumns_[i]; }
    // 1 when the dictionary has the table's own "rcd_utc"; 0 when the shared one was added.
    int HasOwnRecordTime() const { return ownRecordTime_; }
    // The index of the first column whose name equals `name` exactly, or -1.
    int FindColumn(const char *name) const;

    int GetPseudoColumnCount() const { return pseudoCount_; }
    const char *GetPseudoColumnName(int i) const { return pseudo_[i].name; }
    // The member column indexes of pseudo column i, in key or child order.
    intList *GetPseudoColumnMembers(int i) const { return &pseudo_[i].members; }
    // The member list of the first pseudo column named `name` exactly, or null.
    intList *FindPseudoColumn(const char *name) const;

    // A key of the table whose index exists in the database (the dictionary's active keys): its
    // SQL columns in key order (a combined part stands for its stored columns) and whether the
    // key is unique (the dictionary allows no duplicates).
    struct IndexedKey {
        std::vector<int> columns;
        bool unique;
    };
    // The indexed keys in the dictionary's order; a key with a part outside the SQL columns is
    // left out.
    const std::vector<IndexedKey> &GetIndexedKeys() const { return indexedKeys_; }

    // Server-only operations: fatal internal errors here.
    void GetDBSBaseColumn() const;
    void GetDBSDD() const;

    // Trace dump of the columns and pseudo columns when the trace flags are not 0.
    void Print() const;

  private:
    struct PseudoColumn {
        const char *name;  // borrowed from the dictionary
        mutable intList members;
    };

    void Build(const char *tableName);
    void Release();

    int32_t columnCount_;
    SQLColumnDescriptor *descriptors_;
    const dd_column **ddColumns_;
    int32_t ownRecordTime_;
    int32_t pseudoCount_;
    PseudoColumn *pseudo_;
    std::vector<IndexedKey> indexedKeys_;
};

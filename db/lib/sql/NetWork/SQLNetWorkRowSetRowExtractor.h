// The row extractor of a remote statement: it keeps the current ResultSet packet that a driver
// sent and decodes its rows one at a time straight into the value stores of the statement's
// result columns.
//
// ResultSet packet: token 200, bs4 statement id, bs4 row count, then the rows. A row is a memory
// item with a 2-bit code per column (four columns per byte, the first in the two highest bits),
// then, for every column whose code is 2, its value items: INTEGER, DATE, INTERVAL DAYS bs4;
// TIMESTAMP, INTERVAL SECONDS bs8; REAL double; STRING and RAW memory; ML STRING a memory item
// with the 3-letter language code and a memory item with the text. Code 1 makes the column NULL
// (every element of an array column); 0 and 3 leave the store as it is. An array column (depth
// above 1) holds one value per element under one code.
//
// The block came from a peer: every item is checked against the bytes there. A packet that is
// not a ResultSet, a negative row count, or a row that does not decode fails with SQLException
// "QP999" 215 ("Illegal state") after a log line; the block is then dropped (no rows left), and the
// stores may hold part of the bad row. A column type the extractor cannot decode is the library's
// own fault and stops the process ("Unexpected type %d").
#pragma once

#include <cstdint>

#include "db/lib/sql/NetWork/SQLTokenString.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"

class SQLValueStore;

class SQLNetWorkRowSetRowExtractor {
  public:
    // Copies the `columnCount` descriptors; borrows the value stores (owned by the remote fetch,
    // they must outlive the extractor) and makes every store of a column with depth above 1 an
    // array of depth elements. No block.
    SQLNetWorkRowSetRowExtractor(int columnCount, SQLValueStore **valueStores,
                                 const SQLColumnDescriptor *descriptors);
    ~SQLNetWorkRowSetRowExtractor();
    SQLNetWorkRowSetRowExtractor(const SQLNetWorkRowSetRowExtractor &) = delete;
    SQLNetWorkRowSetRowExtractor &operator=(const SQLNetWorkRowSetRowExtractor &) = delete;

    // Takes ownership of `packet` (a ResultSet packet from its token on), replacing the block,
    // reads the row count and positions on the first row. SQLException 215 for a packet whose
    // head does not read (the block is then empty); the packet is freed in every case.
    void SetBlock(SQLTokenString *packet);
    // 0 when every row of the block was delivered (nothing changes); otherwise decodes the next
    // row into the value stores and returns 1. SQLException 215 for a row that does not decode.
    int NextRow();
    // When n is smaller than the rows left, decodes n rows and returns n; otherwise drops the
    // block and returns the number of rows that were left. Failures as NextRow.
    int Skip(int n);
    // Whether `packet` (a ResultSet packet from its token on) holds exactly the rows it announces,
    // each of them decodable with this extractor's columns, and nothing after them. Reads the
    // packet from its start and leaves its read position there; stores nothing. A column type the
    // extractor cannot decode stops the process as NextRow does.
    bool ReadsWhole(SQLTokenString &packet) const;
    // Forgets the block (no rows left).
    void Clear();
    // The rows of the block not yet delivered.
    int RowsLeft() const { return rowsInBlock_ - rowsDelivered_; }
    int GetNumCols() const { return columnCount_; }

  private:
    // Decodes the next row of the block into the value stores; SQLException 215 when it does not
    // read.
    void DecodeRow();
    // Reads one row from `in` (an array column as many elements as its store holds), into the
    // value stores when `store` is set: false for too few column codes or a language code that is
    // not 3 bytes, SQLException "Malformed token string" for an item that does not read. Without
    // `store` nothing is stored.
    bool ReadRow(SQLTokenString &in, bool store) const;
    // Reads one value of `type` from `in` into `store` (null: read past it); false for a language
    // code that is not 3 bytes, SQLException "Malformed token string" for an item that does not
    // read.
    static bool ReadValue(SQLTokenString &in, int type, SQLValueStore *store);
    [[noreturn]] void Refuse(const char *what);

    int32_t columnCount_;
    SQLValueStore **valueStores_;
    SQLColumnDescriptor *descriptors_;
    SQLTokenString *block_;
    int32_t rowsInBlock_;
    int32_t rowsDelivered_;
};

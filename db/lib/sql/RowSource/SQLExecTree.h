// The root of every executable statement of the SQL engine: a query is a tree of row sources, a
// network DELETE or UPDATE a tree of its own kind without rows.
//
// The statement drives a tree in this order: Optimize (the result replaces the root), Prepare,
// Attach, SetMaxRows (when the statement limits rows), SetBufferSize (when set), SetTimeOut
// (absolute deadline or 0), Exec, then Fetch or SkipRows until no row comes, and at the end Break
// and Close. A tree taken from the statement's cache is attached, limited, timed and executed
// anew, not optimised or prepared again. Failures are exceptions (SQLException and subclasses).
#pragma once

#include <cstdint>

class SQLColumnDescriptor;
class SQLRSPrepareContext;
class SQLValueStore;
class SQLVisitor;

class SQLExecTree {
  public:
    virtual ~SQLExecTree() {}

    // Walks the tree with the visitor (double dispatch).
    virtual void Accept(SQLVisitor *visitor) = 0;
    // Optimises the tree; returns the new root (the old one may have been deleted).
    virtual SQLExecTree *Optimize() = 0;
    virtual void Prepare(SQLRSPrepareContext *context) = 0;
    virtual void Attach(int sessionId) = 0;
    virtual int GetNumCols() = 0;
    // The descriptor of result column `column` (from 0), owned by the tree.
    virtual const SQLColumnDescriptor *GetColumnDescriptor(int column) = 0;
    // The store that holds column `column` of the current row, owned by the tree.
    virtual SQLValueStore *GetValueStoreAddr(int column) = 0;
    virtual int SetMaxRows(int rows) = 0;
    // Absolute deadline in whole seconds of the engine's wall clock; 0 for none.
    virtual void SetTimeOut(int64_t deadline) = 0;
    virtual void SetBufferSize(int size) = 0;
    virtual int Exec() = 0;
    // 1 when a row is in the value stores, 0 when no row came.
    virtual int Fetch() = 0;
    // The number of rows skipped.
    virtual int SkipRows(int count) = 0;
    virtual int Break() = 0;
    virtual void Close() = 0;
    // Trace dump.
    virtual void Print() = 0;
};

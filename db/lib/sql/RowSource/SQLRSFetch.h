// The base of the row sources that read a table from a database driver. It adds the operations
// the remote statement needs beside the row-source interface; the remote table fetch defines
// them.
#pragma once

#include "db/lib/sql/RowSource/SQLRowSource.h"

class SQLRSFetch : public SQLRowSource {
  public:
    // The fetch replaces the wrapper: it hands the size to its remote statement.
    void SetBufferSize(int size) override = 0;
    // Hands the deadline (absolute seconds, 0 none) to the remote statement.
    virtual void DoSetTimeOut(int64_t deadline) = 0;
    // 1 when the fetch runs on the same driver as `instance`.
    virtual int OperatesOnDBInstance(const SQLDBInstance *instance) = 0;
    virtual const SQLDBInstance *GetDBInstance() = 0;
    virtual void DoAttach(int sessionId) = 0;
    virtual void DoDetach() = 0;
    // 1 when an outer reference of the fetch lies at or outside `level`.
    virtual int IsVariable(int level) = 0;
    // 1 when the fetch has no parameters and no such outer reference.
    virtual int IsConstant(int level) = 0;
};

// The time-out pass: carries a statement's deadline into a row-source tree. The SetTimeOut
// wrapper of the row sources runs it over the whole tree (subqueries included).
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/SQLVisitor.h"

// Every row source visited takes the deadline (whole seconds of the engine's 64-bit wall clock,
// 0 for none), which its Fetch and SkipRows test; every remote fetch hands it to its remote
// statement (DoSetTimeOut); every company cloner, which keeps it for the clones it makes later,
// lets the pass walk the clones it already holds (a tree run again reuses them). An exception
// from a fetch passes on unchanged.
class SQLSetTimeOutVisitor : public SQLVisitor {
  public:
    explicit SQLSetTimeOutVisitor(int64_t deadline) : deadline_(deadline) {}

    void VisitRowSource(SQLRowSource *rowSource) override;
    void VisitNetFetch(SQLRSNetFetch *fetch) override;
    void VisitCloner(SQLRSCloner *cloner) override;

    int64_t GetDeadline() const { return deadline_; }

  private:
    int64_t deadline_;
};

// The buffer-size pass: hands the rows a statement wants per result block to every remote fetch
// of a row-source tree. The SetBufferSize wrapper of the row sources runs it.
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/SQLVisitor.h"

// Every remote fetch visited (subqueries included) gets the size through its own SetBufferSize;
// every company cloner keeps the size for the clones it makes later and lets the pass walk the
// clones it already holds; nothing else changes. An exception from a fetch passes on unchanged.
class SQLRSSetBufferSizeVisitor : public SQLVisitor {
  public:
    explicit SQLRSSetBufferSizeVisitor(int size) : size_(size) {}

    void VisitNetFetch(SQLRSNetFetch *fetch) override;
    void VisitCloner(SQLRSCloner *cloner) override;

    int GetSize() const { return size_; }

  private:
    int32_t size_;
};

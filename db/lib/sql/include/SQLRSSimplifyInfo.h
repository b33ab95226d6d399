// What the row-source simplification pass carries from a row source to its inputs: the set of
// columns used above it.
#pragma once

#include "db/lib/sql/include/ColumnUsageInfo.h"

class SQLRSSimplifyInfo {
  public:
    SQLRSSimplifyInfo() : usage_(new ColumnUsageInfo()) {}
    ~SQLRSSimplifyInfo() { delete usage_; }
    SQLRSSimplifyInfo(const SQLRSSimplifyInfo &) = delete;
    SQLRSSimplifyInfo &operator=(const SQLRSSimplifyInfo &) = delete;

    ColumnUsageInfo *Usage() const { return usage_; }

  private:
    ColumnUsageInfo *usage_;
};

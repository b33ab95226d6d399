// Finds the one database instance on which a row-source subtree runs, if there is one: the
// projection's join combination and the union's push-down ask it of a child subtree before they
// merge work into one remote fetch.
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/SQLVisitor.h"

class SQLDBInstance;

// After the subtree's Accept, GetDBInstance is the instance of its first fetch when every fetch
// it reaches (subqueries included) names the same server list, and null when two fetches name
// different server lists or the subtree holds a company cloner (whose clones run on companies
// known only at execution). The instance is borrowed from that fetch: valid while the fetch lives.
class SQLGetDBInstanceVisitor : public SQLVisitor {
  public:
    SQLGetDBInstanceVisitor() : single_(1), instance_(nullptr) {}

    // Records the fetch's instance, or gives up when it differs from the recorded one.
    void VisitNetFetch(SQLRSNetFetch *fetch) override;
    // Gives up: no single instance.
    void VisitCloner(SQLRSCloner *cloner) override;

    // 1 while no two instances differed and no cloner was met.
    int IsSingle() const { return single_; }
    const SQLDBInstance *GetDBInstance() const { return instance_; }

  private:
    int32_t single_;
    const SQLDBInstance *instance_;
};

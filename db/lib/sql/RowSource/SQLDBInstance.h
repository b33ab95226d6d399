// The database instance of a table for one company: the driver entry (server list) that serves
// the table's reads, taken from the table definitions, and three capabilities that the join
// optimiser reads (nested joins, outer-join conditions, full outer join), all set at
// construction. Two instances are the same when their server lists name the same servers in the
// same order. Instances are plain values; the server entries belong to the table definitions.
#pragma once

struct td_element;

class SQLDBInstance {
  public:
    // The read driver of `tableName` at the (physical) company. SQLExZDBError 505 when the table
    // definitions name none.
    SQLDBInstance(int company, const char *tableName);
    SQLDBInstance(const SQLDBInstance &) = default;
    SQLDBInstance &operator=(const SQLDBInstance &) = default;

    // 1 when both name the same servers in the same order.
    int IsSame(const SQLDBInstance &other) const;
    friend bool operator==(const SQLDBInstance &a, const SQLDBInstance &b) {
        return a.IsSame(b) != 0;
    }
    friend bool operator!=(const SQLDBInstance &a, const SQLDBInstance &b) {
        return a.IsSame(b) == 0;
    }

    const td_element *GetServerList() const { return serverList_; }
    int HasNestedJoins() const { return nestedJoins_; }
    int HasOuterJoinConditions() const { return outerJoinConditions_; }
    int HasFullOuterJoin() const { return fullOuterJoin_; }

  private:
    const td_element *serverList_;
    int nestedJoins_;
    int outerJoinConditions_;
    int fullOuterJoin_;
};

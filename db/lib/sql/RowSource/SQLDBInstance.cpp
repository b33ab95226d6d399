#include "db/lib/sql/RowSource/SQLDBInstance.h"

#include "db/lib/sql/Common/SQLException.h"
#include "dbclient/c_tabledef.h"

SQLDBInstance::SQLDBInstance(int company, const char *tableName)
    : serverList_(get_read_driver(company, tableName)),
      nestedJoins_(1),
      outerJoinConditions_(1),
      fullOuterJoin_(1) {
    if (serverList_ == nullptr) throw SQLExZDBError(505);
}

int SQLDBInstance::IsSame(const SQLDBInstance &other) const {
    return server_lists_differ(serverList_, other.serverList_) == 0;
}

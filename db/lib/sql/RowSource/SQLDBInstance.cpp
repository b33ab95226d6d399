#include "db/lib/sql/RowSource/SQLDBInstance.h"

#include <cstdlib>
#include <cstring>

#include "db/lib/sql/Common/SQLException.h"
#include "dbclient/c_tabledef.h"

namespace {

// The nested-joins capability of every instance. Test builds only (ZDB_TEST_SETTINGS, defined by
// the build when it builds the test suites): the environment variable
// ZDB_SQL_TEST_NO_NESTED_JOINS=1 switches it off, so that tests run the combination of joins
// for drivers without nested joins against our driver. Other builds never read it.
int NestedJoins() {
#ifdef ZDB_TEST_SETTINGS
    const char *off = std::getenv("ZDB_SQL_TEST_NO_NESTED_JOINS");
    if (off != nullptr && std::strcmp(off, "1") == 0) return 0;
#endif
    return 1;
}

}  // namespace

SQLDBInstance::SQLDBInstance(int company, const char *tableName)
    : serverList_(get_read_driver(company, tableName)),
      nestedJoins_(NestedJoins()),
      outerJoinConditions_(1),
      fullOuterJoin_(1) {
    if (serverList_ == nullptr) throw SQLExZDBError(505);
}

int SQLDBInstance::IsSame(const SQLDBInstance &other) const {
    return server_lists_differ(serverList_, other.serverList_) == 0;
}

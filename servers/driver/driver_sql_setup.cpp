// The SQL translation's functions and collation, and the functions of the classic views'
// translation, installed as the setup of every store connection when the driver is loaded: the
// store sits below the translations and does not include them.
#include "servers/driver/driver_dbv_functions.h"
#include "servers/driver/driver_sql_functions.h"
#include "servers/driver/driver_store.h"

namespace driver {
namespace {

bool register_translation_functions(sqlite3 *db) {
    return register_sql_functions(db) && register_modify_functions(db) &&
           dbv::register_classic_functions(db);
}

const bool g_installed = [] {
    set_connection_setup(register_translation_functions);
    return true;
}();

}  // namespace
}  // namespace driver

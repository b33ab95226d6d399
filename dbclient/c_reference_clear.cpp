#include "dbclient/c_reference_clear.h"

#include "dbclient/c_commands.h"
#include "dbclient/c_reference.h"
#include "dbclient/c_reference_child.h"
#include "dbclient/c_reference_sql.h"
#include "dbclient/c_update_buffer.h"
#include "platform/al_log.h"
#include "zdb_api.h"

namespace {

// Deletes between two commits of a committing clear: a commit follows the delete that makes the
// count exceed 50.
constexpr int32_t kCommitEvery = 51;
// The delete action, for the used-table answers.
constexpr int kActionDelete = 102;

// Whether deleting rows of the table involves reference work of the client: a parent counted
// under a restricted rule, or a child whose delete rule is 1 to 4.
bool reference_work_needed(const c_reference_state *s) {
    for (int i = 0; i < s->parent_count; ++i) {
        const dd_reference *r = s->parents[i].reference;
        if (ref_delete_rule(r) == REF_RULE_RESTRICTED || ref_update_rule(r) == REF_RULE_RESTRICTED)
            return true;
    }
    for (int i = 0; i < s->child_count; ++i) {
        const int rule = ref_delete_rule(s->children[i].reference);
        if (rule >= REF_RULE_RESTRICTED && rule <= REF_RULE_CHECKED) return true;
    }
    return false;
}

}  // namespace

extern "C" {

int clear_table_references(c_company_cursor *cc, int command, int32_t *argument) {
    if ((*argument & CLEAR_NO_REFERENCE_WORK) || !reference_work_installed() ||
        !does_reference_work(cc))
        return 0;
    if (load_reference_lists(cc) != 0) return -1;
    if (!reference_work_needed(cc->record->references)) return 0;
    const bool drop = command == C_TBL_DROP_TABLE;
    const bool commits = drop || (*argument & CLEAR_COMMIT_SWITCH);
    // Every table the work reaches is on the table's read driver: one entry asks it to clear or
    // drop the table with the reference work of every row.
    if (cc->record->audit_copies == nullptr) {
        const int driver = reference_work_to_driver(cc, kActionDelete);
        if (driver < 0) return -1;
        if (driver == 1) {
            *argument |= CLEAR_ON_DRIVER;
            if (buffer_table_command(cc, drop ? UPD_DROP_TABLE : UPD_CLEAR_TABLE, *argument,
                                     commits ? 1 : 0) != 0)
                return -1;
            return 1;
        }
    }
    // A delete the roles refuse would stop the clear part-way, after earlier rows were deleted
    // (and committed): every row's cascades are checked before the first delete, whose own
    // checks are then left out.
    if (check_clear_roles(cc) != 0) return -1;
    const RolesSeen seen;
    const int session = cc->attachment->server_session->session->id;
    const dd_table *table = cc->attachment->key->table;
    int result = 0;
    int32_t total = 0;
    for (;;) {
        int32_t deleted = 0;
        if (delete_table_rows(cc, commits ? kCommitEvery : 0, &deleted) != 0) {
            result = -1;
            break;
        }
        total += deleted;
        if (deleted == 0) break;
        if (commits && deleted == kCommitEvery) {
            if (zdb_exec_db(C_DB_COMMIT, session) != 0) {
                result = -1;
                break;
            }
            continue;
        }
        break;
    }
    if (result != 0) {
        const int kept = zdb_errno;
        Log_mesg("c_reference_clear", __LINE__, "clear failed", 0,
                 "Clearance of table for clear table failed because of problem during reference "
                 "counter update (table: %s%03d)",
                 table->name, cc->attachment->key->company);
        zdb_errno = kept;
        return -1;
    }
    zdb_errno = 0;
    if (total > 0 && (drop || *argument == 1) && zdb_exec_db(C_DB_COMMIT, session) != 0) return -1;
    // A clear whose rows are all gone is complete; a drop (or a clear of an empty table) goes on
    // to the driver.
    return !drop && total > 0 ? 1 : 0;
}

}  // extern "C"

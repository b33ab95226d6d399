// The current query of the classic engine, the process-wide query list and the lifecycle of a
// query record.
#include "classic/model/qc_query.h"

#include "classic/model/qc_error.h"
#include "rowstore/qp_rds.h"
#include "rowstore/rds_hooks.h"
#include "classic/model/qp_tree.h"
#include "platform/al_mem.h"

// Manages query records, each of which lives inside the memory group it owns. qc_new_query creates
// the group with the record in it, qp_alloc and qp_alloc_plan draw further memory from the current
// query's groups, and qc_free_query gives everything back by destroying them. In between,
// qc_link_query makes the query known to qc_valid_query_id. Loading the code also connects the row
// store's hooks to the current query.
QpcQuery *qc_query_list = nullptr;
QcQueryHooks qc_query_hooks = {nullptr};

namespace {

constexpr int32_t kFirstQid = 1001;
constexpr uint32_t kGroupChunk = 4096;

int32_t g_next_qid = kFirstQid;

// The row store's failures are the current query's, and the stores it makes join the current
// query's list; the hooks are filled in when the library is loaded.
void report_store_failure(const char *message) {
    // Passed as an argument, so a percent sign in the message is not read as a format.
    qc_error("%s", message);
}

void fail_query_for_store(const char *message) {
    if (Qpc_top != nullptr) qc_pass_on(QC_ERR_FAILED, message);  // the store reported it
}

QpRds **current_query_stores() {
    return Qpc_top != nullptr ? &Qpc_top->stores : nullptr;
}

int32_t current_query_group() {
    return Qpc_top != nullptr ? Qpc_top->compile_group : 0;
}

// The value only carries the initializer, whose run at load time fills the hooks.
const bool g_store_hooks = [] {
    rds_hooks.report = report_store_failure;
    rds_hooks.set_error_number = qc_set_errno;
    rds_hooks.fail_query = fail_query_for_store;
    rds_hooks.query_stores = current_query_stores;
    rds_hooks.query_group = current_query_group;
    return true;
}();

}  // namespace

QpcQuery *qc_new_query(int32_t session) {
    int32_t group = al_group_create(kGroupChunk, 0);
    if (group <= 0) return nullptr;
    auto *query =
        static_cast<QpcQuery *>(al_alloc(sizeof(QpcQuery), AL_BY_ID | AL_ZERO, group, nullptr));
    auto *sel =
        static_cast<QpcSelPart *>(al_alloc(sizeof(QpcSelPart), AL_BY_ID | AL_ZERO, group, nullptr));
    if (query == nullptr || sel == nullptr) {
        // Destroying the group also releases whichever of the two allocations succeeded.
        al_group_destroy(group);
        return nullptr;
    }
    query->compile_group = group;
    // Equal ids mean there is no separate run-time group; qc_free_query compares them so as not to
    // destroy one group twice.
    query->runtime_group = group;
    query->select_parts = sel;
    query->session = session;
    query->validity = QPC_VALID;
    query->company = -1;
    query->qid = g_next_qid++;
    return query;
}

void qc_link_query(QpcQuery *query) {
    if (query == nullptr) return;
    query->next = qc_query_list;
    qc_query_list = query;
}

int qc_valid_query_id(const void *id) {
    if (id == nullptr) return 0;
    for (const QpcQuery *q = qc_query_list; q != nullptr; q = q->next)
        if (q == id) return q->select_parts != nullptr && q->validity == QPC_VALID;
    return 0;
}

void qc_free_query(QpcQuery *query) {
    if (query == nullptr) return;
    // Walking the links rather than the records removes the head like any other entry; a query
    // that was never linked passes through unchanged.
    for (QpcQuery **link = &qc_query_list; *link != nullptr; link = &(*link)->next)
        if (*link == query) {
            *link = query->next;
            break;
        }
    if (qc_query_hooks.close_views != nullptr) qc_query_hooks.close_views(query);
    if (Qpc_top == query) Qpc_top = nullptr;
    rds_free_list(&query->stores);
    // Copied out because the record itself lies in this group, which therefore goes last, after
    // views and stores.
    int32_t group = query->compile_group;
    if (query->runtime_group != group && query->runtime_group > 0)
        al_group_destroy(query->runtime_group);
    query->validity = 0;
    al_group_destroy(group);
}

void *qp_alloc(int32_t size) {
    if (Qpc_top != nullptr)
        return al_alloc(size, AL_BY_ID | AL_ZERO, Qpc_top->compile_group, nullptr);
    return al_alloc(size, AL_DEFAULT | AL_ZERO, 0, nullptr);
}

void *qp_alloc_plan(int32_t size) {
    // With compile group 5 and run-time group 8 the memory comes from 8; with both at 5 it comes
    // from qp_alloc and lasts as long as the query.
    if (Qpc_top != nullptr && Qpc_top->runtime_group > 0 &&
        Qpc_top->runtime_group != Qpc_top->compile_group)
        return al_alloc(size, AL_BY_ID | AL_ZERO, Qpc_top->runtime_group, nullptr);
    return qp_alloc(size);
}

// The current query of the classic engine, the process-wide query list and the lifecycle of a
// query record.
#include "classic/qc_query.h"

#include "classic/qc_modify.h"
#include "classic/qc_plan.h"
#include "classic/qp_rds.h"
#include "classic/qp_tree.h"
#include "platform/al_mem.h"

// Creates query records, keeps them in a process-wide linked list and takes them down again. A new
// record lies in a memory group of its own and is unknown to the id check until qc_link_query puts
// it at the head of the list. Freeing goes the other way: the record leaves the list, its views
// and stores are released, and the memory groups go last, because the record itself lies in one of
// them.
QpcQuery *qc_query_list = nullptr;

namespace {

constexpr int32_t kFirstQid = 1001;
constexpr uint32_t kGroupChunk = 4096;

int32_t g_next_qid = kFirstQid;

}  // namespace

QpcQuery *qc_new_query(int32_t session) {
    int32_t group = al_group_create(kGroupChunk, 0);
    if (group <= 0) return nullptr;
    auto *query =
        static_cast<QpcQuery *>(al_alloc(sizeof(QpcQuery), AL_BY_ID | AL_ZERO, group, nullptr));
    auto *sel =
        static_cast<QpcSelPart *>(al_alloc(sizeof(QpcSelPart), AL_BY_ID | AL_ZERO, group, nullptr));
    if (query == nullptr || sel == nullptr) {
        al_group_destroy(group);
        return nullptr;
    }
    query->compile_group = group;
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
    // The id is only compared as an address until it matches a listed record, so an unknown
    // pointer yields 0 without being read.
    for (const QpcQuery *q = qc_query_list; q != nullptr; q = q->next)
        if (q == id) return q->select_parts != nullptr && q->validity == QPC_VALID;
    return 0;
}

void qc_free_query(QpcQuery *query) {
    if (query == nullptr) return;
    for (QpcQuery **link = &qc_query_list; *link != nullptr; link = &(*link)->next)
        if (*link == query) {
            *link = query->next;
            break;
        }
    qc_close_views(query);
    qc_release_chosen_rows(query);
    if (Qpc_top == query) Qpc_top = nullptr;
    rds_free_list(&query->stores);
    int32_t group = query->compile_group;
    // A new query has one group in both roles, so the run-time group is destroyed here only when
    // it differs.
    if (query->runtime_group != group && query->runtime_group > 0)
        al_group_destroy(query->runtime_group);
    query->validity = 0;
    al_group_destroy(group);
}

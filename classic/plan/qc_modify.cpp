// Classic UPDATE and DELETE: restrictions, the domain check of SET values, and the modify view
// that carries the statement to the driver of its table.
#include "classic/plan/qc_modify.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/model/qc_select_items.h"
#include "classic/plan/qc_plan.h"
#include "classic/plan/qc_statement_hooks.h"
#include "classic/plan/qc_subquery.h"
#include "classic/run/qp_dump.h"
#include "rowstore/qp_trace.h"
#include "classic/model/qp_tree.h"
#include "dbclient/c_domain_check.h"
#include "dbclient/c_reference.h"
#include "dbclient/c_compnr.h"
#include "dbclient/c_state.h"
#include "dbclient/c_table_actions.h"
#include "dbclient/c_tabledef.h"
#include "dbclient/c_update_buffer.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource_general.h"
#include "platform/al_tz.h"
#include "zdb_date.h"
#include "zdb_numbers.h"

namespace {

QpcSelPart *main_part(const QpcQuery *query) {
    return query != nullptr ? query->select_parts : nullptr;
}

bool is_update(const QpcQuery *query) {
    const QpcSelPart *sel = main_part(query);
    return sel != nullptr && (sel->flags & QPC_SEL_UPDATE) != 0;
}

bool is_delete(const QpcQuery *query) {
    const QpcSelPart *sel = main_part(query);
    return sel != nullptr && (sel->flags & QPC_SEL_DELETE) != 0;
}

// ---- restrictions

bool reference_active(uint16_t flags) {
    return (flags & DD_REF_KIND_MASK) != DD_REF_KIND_MASK && !(flags & DD_REF_CHAR4_ZERO);
}

bool referrer_active(uint16_t flags) {
    return reference_active(flags) && (flags & DD_REF_DELETE_MASK) != 0xa0;
}

bool same_column(const dd_column *a, const dd_column *b) {
    return a == b || (a != nullptr && b != nullptr && std::strcmp(a->full_name, b->full_name) == 0);
}

// Whether `column` is `part` or, for a combined part, one of its elements (at any depth).
bool column_in(const dd_column *column, const dd_column *part) {
    if (part == nullptr) return false;
    if (same_column(column, part)) return true;
    if (part->type != DD_TYPE_COMBINED || part->children == nullptr) return false;
    for (dd_column *const *child = part->children; *child != nullptr; ++child)
        if (column_in(column, *child)) return true;
    return false;
}

bool in_primary_key(const dd_table *table, const dd_column *column) {
    for (int k = 0; k < table->key_count; ++k) {
        const dd_key &key = table->keys[k];
        if (key.number != 1 || key.parts == nullptr) continue;
        for (dd_column *const *part = key.parts; *part != nullptr; ++part)
            if (column_in(column, *part)) return true;
    }
    return false;
}

bool part_of_reference(const dd_column *column) {
    return (column->flags & DD_COL_REFERENCING) ||
           ((column->flags & DD_COL_CHILD) && (column->flags & DD_COL_REF_CHILD));
}

bool used_by_active_reference(const dd_table *table, const dd_column *column) {
    for (int r = 0; r < table->reference_count; ++r) {
        const dd_reference &ref = table->references[r];
        if (reference_active(ref.flags) && column_in(column, ref.column)) return true;
    }
    return false;
}

// ---- values

// Reports a value out of its column's range with 205.
int out_of_range(const dd_column *column, bool too_large) {
    return qc_fail(QC_ERR_VALUE_RANGE,
                   too_large ? "Value too large for column %s" : "Value too small for column %s",
                   column->full_name);
}

void put_be(unsigned char *at, int64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        at[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

// A number into an integer column of `bytes` bytes with its range.
int store_integer(const dd_column *column, unsigned char *at, bool is_double, long lng, double dbl,
                  int bytes, int64_t low, int64_t high) {
    if (is_double) {
        if (std::isnan(dbl)) return out_of_range(column, true);
        if (dbl > static_cast<double>(high)) return out_of_range(column, true);
        if (dbl < static_cast<double>(low)) return out_of_range(column, false);
        put_be(at, static_cast<int64_t>(dbl), bytes);
        return 1;
    }
    if (lng > high) return out_of_range(column, true);
    if (lng < low) return out_of_range(column, false);
    put_be(at, lng, bytes);
    return 1;
}

// The value and kind of a SET value: a constant, or the current value of a host variable.
struct SetValue {
    int32_t kind = 0;
    long lng = 0;
    double dbl = 0;
    const char *text = nullptr;
};

SetValue value_of(const QpOperand *value) {
    SetValue v;
    if (value == nullptr) return v;
    int32_t kind = value->kind;
    const void *record = value->value.record;
    long lng = value->value.lng;
    if (kind == QPC_HOSTVAR) {
        const auto *h = static_cast<const QpcHostvarEntry *>(value->value.record);
        if (h == nullptr) return v;
        kind = h->value_kind;
        record = h->value.record;
        lng = h->value.lng;
    }
    switch (kind) {
        case QP_LONG:
            v.kind = QP_LONG;
            v.lng = lng;
            break;
        case QP_DOUBLE:
            if (record == nullptr) break;
            v.kind = QP_DOUBLE;
            v.dbl = static_cast<const QpDouble *>(record)->value;
            break;
        case QP_STRING:
            if (record == nullptr) break;
            v.kind = QP_STRING;
            v.text = static_cast<const char *>(record);
            break;
        default:
            break;
    }
    return v;
}

// ---- the view

template <typename T>
T *runtime_alloc(const QpcQuery *query, size_t count) {
    const size_t bytes = sizeof(T) * (count > 0 ? count : 1);
    void *p = al_alloc(static_cast<int32_t>(bytes), AL_BY_ID, query->runtime_group, nullptr);
    if (p != nullptr) std::memset(p, 0, bytes);
    return static_cast<T *>(p);
}

// The tables of the statement's view (the table changed, and the tables of the subqueries that
// live with its driver, which carries them whole) into *tables, and the subqueries that live
// with other drivers into *own: they get plans of their own (qc_plan_subqueries). 0, or -1 after
// a report.
int view_tables(QpcQuery *query, std::vector<QpcTable *> *tables, std::vector<QpcSelPart *> *own) {
    QpcSelPart *main = main_part(query);
    for (QpcTable *t = main->tables; t != nullptr; t = t->next) tables->push_back(t);
    if (main->next == nullptr) return 0;  // no subquery
    if (qc_determine_drivers() < 0) return -1;
    if (main->tables == nullptr || main->tables->driver == nullptr)
        return qc_refuse("No driver for table",
                         main->tables != nullptr ? main->tables->name : nullptr);
    if (qc_plan_subqueries(query, main->tables->driver, tables) != 0) return -1;
    for (QpcSelPart *sel = main->next; sel != nullptr; sel = sel->next)
        if (sel->parent == main && (sel->flags & QPC_SEL_WITH_VIEW)) own->push_back(sel);
    return 0;
}

// The plans of the subqueries `own` of the statement that live with other drivers: each is
// materialised in the library before the statement runs (qc_run_modify) and its result sent to the
// view as a run value (52, DBV_SEND_SUBQ_RESULT), listed in the view's subqueries. A correlated
// one has an answer per row of the table, which its driver cannot ask for: the statement is marked
// QPC_CHOSEN_ROWS instead, and the library chooses its rows (run_chosen_rows). 0, or -1 after a
// report.
int plan_own_subqueries(QpcQuery *query, QpcDbView *v, const std::vector<QpcSelPart *> &own) {
    query->flags &= ~QPC_CHOSEN_ROWS;
    if (own.empty()) return 0;
    if (own.size() > 255) return qc_refuse("Too many subqueries in database view");
    v->subqueries = runtime_alloc<QpcSelPart *>(query, own.size() + 1);
    v->subquery_values = runtime_alloc<QpOperand *>(query, own.size() + 1);
    if (v->subqueries == nullptr || v->subquery_values == nullptr) return qc_fail_no_memory();
    for (size_t i = 0; i < own.size(); ++i) {
        QpcSelPart *sub = own[i];
        QcSubqueryPlan *plan = qc_build_subquery_plan(
            sub, qc_subquery_operator(qp_select_conditions(main_part(query)), sub), nullptr);
        if (plan == nullptr) return -1;
        if (plan->outer_count > 0) {
            query->flags |= QPC_CHOSEN_ROWS;
            break;
        }
        v->subqueries[i] = sub;
        v->subquery_values[i] = &plan->sent;
    }
    // The plans linked their views into the query's list: the statement's view goes first.
    for (QpcDbView **p = &query->database_views; *p != nullptr; p = &(*p)->next)
        if (*p == v) {
            *p = v->next;
            break;
        }
    v->next = query->database_views;
    query->database_views = v;
    return 0;
}

// The database view of the query's UPDATE or DELETE over `tables`, first on the query's list of
// views.
QpcDbView *make_view(QpcQuery *query, const std::vector<QpcTable *> &tables) {
    QpcSelPart *main = main_part(query);
    auto *v = runtime_alloc<QpcDbView>(query, 1);
    if (v == nullptr) return nullptr;
    v->query = query;
    v->flags = is_update(query) ? QPC_DBV_UPDATE : QPC_DBV_DELETE;

    v->tables = runtime_alloc<QpcTable *>(query, tables.size() + 1);
    if (v->tables == nullptr) return nullptr;
    for (size_t i = 0; i < tables.size(); ++i) v->tables[i] = tables[i];

    int count = 0;
    for (auto *a = static_cast<QpcAssignment *>(main->assignments); a != nullptr; a = a->next)
        ++count;
    v->update = runtime_alloc<QpcDbvUpdate>(query, static_cast<size_t>(count));
    if (v->update == nullptr) return nullptr;
    for (auto *a = static_cast<QpcAssignment *>(main->assignments); a != nullptr; a = a->next) {
        const char *full = a->column->column->full_name;
        const char *dot = std::strchr(full, '.');
        v->update[v->update_count++] = {dot != nullptr ? dot + 1 : full, a->value};
    }

    // Every top-level member of the WHERE (an AND of them): the message writes each listed node
    // on its own, not the chain that follows it.
    std::vector<QpcCondNode *> conditions;
    for (QpcCondNode *c = qp_select_conditions(main); c != nullptr; c = c->next)
        conditions.push_back(c);
    v->where = runtime_alloc<QpcCondNode *>(query, conditions.size() + 1);
    if (v->where == nullptr) return nullptr;
    for (size_t i = 0; i < conditions.size(); ++i) v->where[i] = conditions[i];

    std::vector<QpcHostvarEntry *> hostvars;
    for (QpcHostvarEntry *h = query->host_variables; h != nullptr; h = h->next)
        hostvars.push_back(h);
    // The date and time variables are host variables of the view once the statement uses them.
    if (query->today.name != nullptr) hostvars.push_back(&query->today);
    if (query->now.name != nullptr) hostvars.push_back(&query->now);
    v->hostvars = runtime_alloc<QpcHostvarEntry *>(query, hostvars.size() + 1);
    if (v->hostvars == nullptr) return nullptr;
    for (size_t i = 0; i < hostvars.size(); ++i) v->hostvars[i] = hostvars[i];

    v->hints = main->hints;
    v->rows_per_batch = 0;
    v->protocol_state = QPC_DBV_NEW;
    v->fetch_state = QPC_FETCH_NEEDED;
    v->next = query->database_views;
    query->database_views = v;
    return v;
}

// The driver of the view's table for `company`: null after the failure route (qc_driver_for
// reports a table without a driver for the company).
QpDriver *driver_for(QpcDbView *v, int company) {
    QpcTable *table = v->tables != nullptr ? v->tables[0] : nullptr;
    if (table == nullptr) {
        qc_refuse("No driver for table");
        return nullptr;
    }
    return qc_driver_for(table, company);
}

// Sends the session's buffered record writes before the statement: a statement that ran without
// them would miss rows the caller has written, or have them overwrite its changes. 0, or -1 after
// qc_buffered_writes_failed.
int flush_first(c_server_session *session) {
    if (flush_buffered_updates(session) == 0) return 0;
    return qc_buffered_writes_failed(session);
}

}  // namespace

int qc_buffered_writes_failed(const c_server_session *session) {
    const int code = zdb_errno != 0 ? zdb_errno : QC_ERR_BUFFERED_FLUSH;
    std::string text = zdb_error_text(code);
    const c_session *s = session != nullptr ? session->session : nullptr;
    if (code == QC_ERR_BUFFERED_FLUSH && s != nullptr && s->detail.code != 0) {
        const c_detail_error &d = s->detail;
        size_t n = strnlen(d.table, sizeof d.table);
        while (n > 0 && d.table[n - 1] == ' ') --n;
        text += std::string(": ") + zdb_error_text(d.code);
        if (n > 0) text += " in " + std::string(d.table, n);
        if (d.company >= 0) {
            char company[16];
            std::snprintf(company, sizeof company, " company %03d", d.company);
            text += company;
        }
        if (d.extra != nullptr && d.extra[0] != '\0') text += std::string(": ") + d.extra;
    }
    return qc_pass_on(code, text.c_str());
}

int qc_is_modify(const QpcQuery *query) {
    return is_update(query) || is_delete(query) ? 1 : 0;
}

int qc_check_modify_restrictions(QpcQuery *query) {
    const QpcSelPart *main = main_part(query);
    if (main == nullptr || main->tables == nullptr || main->tables->dd == nullptr) return 0;
    const dd_table *table = main->tables->dd;
    if (is_delete(query)) {
        for (int r = 0; r < table->referrer_count; ++r)
            if (referrer_active(table->referrers[r].flags)) {
                qc_error("Deletes on referenced tables are not supported yet.");
                return -1;
            }
        for (int r = 0; r < table->reference_count; ++r)
            if (reference_active(table->references[r].flags)) {
                qc_error("Deletes of foreign keys are not supported yet.");
                return -1;
            }
        return 0;
    }
    if (!is_update(query)) return 0;
    const bool references_checked = reference_work_installed() != 0;
    for (auto *a = static_cast<const QpcAssignment *>(main->assignments); a != nullptr;
         a = a->next) {
        const dd_column *column = a->column != nullptr ? a->column->column : nullptr;
        if (column == nullptr) continue;
        if (in_primary_key(table, column)) {
            qc_error("Updates on primary key are not allowed.");
            return -1;
        }
        if (references_checked && part_of_reference(column) &&
            used_by_active_reference(table, column)) {
            qc_error("Updates on foreign keys are not supported yet.");
            return -1;
        }
    }
    return 0;
}

int qc_store_update_value(const QpOperand *value, const dd_column *column, unsigned char *buffer) {
    if (column == nullptr || buffer == nullptr) return 0;
    const SetValue v = value_of(value);
    if (v.kind == 0) return 0;
    unsigned char *at = buffer + column->offset;
    const bool text_column = column->type == DD_TYPE_STRING || column->type == DD_TYPE_MBSTRING;
    if (column->type == DD_TYPE_COMBINED) return 0;
    if (text_column != (v.kind == QP_STRING)) return 0;
    const bool is_double = v.kind == QP_DOUBLE;
    switch (column->type) {
        case DD_TYPE_STRING:
        case DD_TYPE_MBSTRING: {
            const size_t length = std::strlen(v.text);
            if (length > column->size) return out_of_range(column, true);
            std::memcpy(at, v.text, length);
            std::memset(at + length, ' ', column->size - length);
            return 1;
        }
        case 1:
        case DD_TYPE_ENUM:
            return store_integer(column, at, is_double, v.lng, v.dbl, 1, 0, 127);
        case 2:
            return store_integer(column, at, is_double, v.lng, v.dbl, 2, -32768, 32767);
        case 4: {
            const double d = is_double ? v.dbl : static_cast<double>(v.lng);
            constexpr double kFloatMax = 9.999999999999e31;
            if (std::isnan(d) || d > kFloatMax) return out_of_range(column, true);
            if (d < -kFloatMax) return out_of_range(column, false);
            float_in(d, at);
            return 1;
        }
        case 5:
            double_in(is_double ? v.dbl : static_cast<double>(v.lng), at);
            return 1;
        default:
            return store_integer(column, at, is_double, v.lng, v.dbl, 4, INT32_MIN, INT32_MAX);
    }
}

int qc_check_update_values(QpcQuery *query) {
    if (al_res_domaincheck == 0 || !is_update(query)) return 1;
    const QpcSelPart *main = main_part(query);
    size_t size = 0;
    for (auto *a = static_cast<const QpcAssignment *>(main->assignments); a != nullptr;
         a = a->next) {
        const dd_column *c = a->column->column;
        const size_t end = size_t{c->offset} + (c->size > 32 ? c->size : 32);
        if (end > size) size = end;
    }
    std::vector<unsigned char> buffer(size);
    for (auto *a = static_cast<const QpcAssignment *>(main->assignments); a != nullptr;
         a = a->next) {
        const dd_column *column = a->column->column;
        // Each value is checked alone, in a buffer that holds nothing but what it stored.
        std::fill(buffer.begin(), buffer.end(), 0);
        const int stored = qc_store_update_value(a->value, column, buffer.data());
        if (stored < 0) return 0;
        if (stored == 0) continue;
        if (check_dd_column_values(column, buffer.data()) == 0) {
            Log_mesg("c_dd_chk", 92, "Check dd", 0, "%s\n", domain_check_message);
            qc_fail(QC_ERR_VALUE_RANGE, "Value not in range");
            return 0;
        }
    }
    return 1;
}

int qc_attach_modify_view(QpcDbView *v, int company) {
    QpDriver *driver = driver_for(v, company);
    if (driver == nullptr) return -1;
    v->connection = qc_driver_connection(v->query, driver);
    if (v->connection == nullptr) return -1;
    v->flags |= QPC_DBV_SEND_COMPNR;
    v->company = static_cast<int16_t>(company);
    v->protocol_state = QPC_DBV_NEW;
    v->fetch_state = QPC_FETCH_NEEDED;
    return flush_first(v->connection->session);
}

int qc_close_modify_view(QpcDbView *v) {
    if (v == nullptr) return 0;
    const int rc = v->connection != nullptr ? qc_queue_close(v) : 0;
    v->protocol_state = QPC_DBV_CLOSED;
    QpcQuery *query = v->query;
    if (query != nullptr)
        for (QpcDbView **p = &query->database_views; *p != nullptr; p = &(*p)->next)
            if (*p == v) {
                *p = v->next;
                break;
            }
    return rc;
}

int qc_prepare_modify(int company, QpcQuery *query) {
    if (company == query->company) {
        query->flags |= QPC_SAME_COMPNR;
    } else {
        query->flags &= ~QPC_SAME_COMPNR;
        query->company = static_cast<int16_t>(company);
    }
    QpcDbView *v = query->database_views;
    // A subquery's driver may change with the company: its plan is made anew with the view.
    if (v != nullptr && v->subqueries != nullptr && qc_determine_drivers() != 0) {
        qc_release_plan(query);
        v = nullptr;
    }
    if (v == nullptr) {
        // In a run-time group of its own, so that a view released for another one (when the
        // roles' restriction changes with the company) gives its memory back.
        if (qc_separate_runtime_group(query) != 0) return qc_fail_no_memory();
        std::vector<QpcTable *> tables;
        std::vector<QpcSelPart *> own;
        if (view_tables(query, &tables, &own) != 0) return -1;
        v = make_view(query, tables);
        if (v == nullptr) return qc_fail_no_memory();
        if (plan_own_subqueries(query, v, own) != 0) return -1;
        return qc_attach_modify_view(v, company);
    }
    QpDriver *driver = driver_for(v, company);
    if (driver == nullptr) return -1;
    DbvConnection *connection = qc_driver_connection(query, driver);
    if (connection == nullptr) return -1;
    if (v->connection == nullptr || v->connection == connection) {
        // The driver keeps the prepared statement: only the values of this run go.
        v->protocol_state = v->view_id != 0 ? QPC_DBV_VALUES : QPC_DBV_NEW;
        v->fetch_state = QPC_FETCH_NEEDED;
        if (v->company != company) {
            v->company = static_cast<int16_t>(company);
            v->flags |= QPC_DBV_SEND_COMPNR;
        }
        // The buffered writes go first, as at the first execution.
        if (v->connection != nullptr) return flush_first(connection->session);
        return qc_attach_modify_view(v, company);
    }
    // Another driver: the old one drops the view with its next message, and the same record,
    // whose statement parts do not depend on the company, becomes the new driver's view.
    // An id that cannot be queued has been logged with its list; the new view goes on.
    (void)qc_close_modify_view(v);
    v->view_id = 0;
    v->connection = nullptr;
    v->next = query->database_views;
    query->database_views = v;
    return qc_attach_modify_view(v, company);
}

int qc_send_modify(QpcDbView *v) {
    if (v == nullptr || v->connection == nullptr)
        return qc_refuse("The statement has no database view at a driver");
    if (v->fetch_state == QPC_FETCH_NEEDED && dbv_request(v) != 0)
        return qc_pass_on(zdb_errno != 0 ? zdb_errno : QC_ERR_ILLEGAL_STATE, nullptr);
    if (v->fetch_state == QPC_FETCH_ERROR) return -1;
    v->fetch_state = QPC_FETCH_DONE;
    return 0;
}

int qc_run_modify(QpcQuery *query) {
    if (qp_trace_flags & QP_TRACE_DUMP) {
        qp_trace(0, "Update statement:\n");
        qp_dump_view(0, main_part(query));
    }
    QpcDbView *v = query->database_views;
    // The results of the subqueries of other drivers, which the statement takes as run values:
    // their views are attached to their drivers' sessions first.
    if (v != nullptr && v->subqueries != nullptr && qc_attach_views(query) != 0) return -1;
    for (int i = 0; v != nullptr && v->subqueries != nullptr && v->subqueries[i] != nullptr; ++i) {
        auto *plan = static_cast<QcSubqueryPlan *>(v->subqueries[i]->evaluation);
        if (plan == nullptr || qc_materialise_subquery(plan) != 0)
            return qc_pass_on(QC_ERR_FAILED, nullptr);
    }
    return qc_send_modify(v);
}

int qc_run_modify_copies(QpcQuery *query, int company) {
    QpcDbView *main = query->database_views;
    if (main == nullptr || main->connection == nullptr || main->tables == nullptr ||
        main->tables[0] == nullptr)
        return qc_refuse("The statement has no database view at a driver");
    const QpcTable *table = main->tables[0];
    const char *name = table->dd != nullptr ? table->dd->name : table->name;
    td_server_list servers;
    if (table_server_list(&servers, name, map_compnr(company, find_compnr_map(name))) != 0)
        return qc_pass_on(zdb_errno != 0 ? zdb_errno : QC_ERR_NO_DRIVER, nullptr);
    for (int i = 0; i < servers.count; ++i) {
        const QpDriver driver{nullptr, servers.element[i]};
        DbvConnection *connection = qc_driver_connection(query, &driver);
        if (connection == nullptr) return -1;
        if (connection == main->connection) continue;
        // The views after the main one on a modify query's list are its copies' views.
        QpcDbView *v = main->next;
        while (v != nullptr && v->connection != connection) v = v->next;
        if (v == nullptr) {
            v = runtime_alloc<QpcDbView>(query, 1);
            if (v == nullptr) return qc_fail_no_memory();
            // The statement's parts are shared with the main view; the driver state is its own.
            *v = *main;
            v->connection = connection;
            v->view_id = 0;
            v->next = main->next;
            main->next = v;
        }
        v->protocol_state = v->view_id != 0 ? QPC_DBV_VALUES : QPC_DBV_NEW;
        v->fetch_state = QPC_FETCH_NEEDED;
        if (v->view_id == 0 || v->company != company) v->flags |= QPC_DBV_SEND_COMPNR;
        v->company = static_cast<int16_t>(company);
        if (flush_first(connection->session) != 0 || qc_send_modify(v) != 0) return -1;
    }
    return 0;
}

namespace {

// ---- rows chosen in the library

// An UPDATE or DELETE whose condition asks a correlated subquery on another driver than its
// table's: a select of the library over the table with the statement's WHERE (`select`) chooses
// the rows by the primary key's columns (`keys`), and the statement with a WHERE over that key
// (`change`) goes to the table's driver once per chosen row. Both are queries of their own, made
// at the first execution and kept with the statement.
struct ChosenRows {
    QpcQuery *select = nullptr;
    QpcQuery *change = nullptr;
    std::vector<const dd_column *> keys;
};

// One value of a chosen row's key, as the select delivered it.
struct KeyValue {
    int host_type = 0;  // 3 a 32-bit integer, 5 a double, 6 a text
    int32_t number = 0;
    double real = 0;
    std::string text;
};

// The rows the select delivers while the put handler below is installed, and whether one could
// not be kept (memory ran out).
std::vector<std::vector<KeyValue>> *g_chosen = nullptr;
bool g_chosen_lost = false;

// A signed big-endian integer of 2 or 4 bytes.
int32_t big_endian(const unsigned char *p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return bytes == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
}

// The put handler of the select: the value of key column `var` (1 for the first) of the row
// being delivered, decoded from its image by its host type; a text without its padding blanks.
int collect_key(sql_extvar var, const void *image, int host_type, int length, int32_t *depth) {
    if (g_chosen == nullptr || depth == nullptr || var == 0) return 0;
    const auto *p = static_cast<const unsigned char *>(image);
    KeyValue v;
    switch (host_type) {
        case DD_TYPE_STRING:
        case DD_TYPE_MBSTRING: {
            size_t n = static_cast<size_t>(length);
            while (n > 0 && p[n - 1] == ' ') --n;
            v.host_type = 6;
            v.text.assign(reinterpret_cast<const char *>(p), n);
            break;
        }
        case DD_TYPE_FLOAT: {
            float f;
            std::memcpy(&f, p, sizeof f);
            v.host_type = 5;
            v.real = f;
            break;
        }
        case DD_TYPE_DOUBLE:
            v.host_type = 5;
            std::memcpy(&v.real, p, sizeof v.real);
            break;
        case DD_TYPE_BYTE:
        case DD_TYPE_ENUM:
            v.host_type = 3;
            v.number = p[0];
            break;
        case DD_TYPE_SHORT:
            v.host_type = 3;
            v.number = big_endian(p, 2);
            break;
        default:
            v.host_type = 3;
            v.number = big_endian(p, 4);
            break;
    }
    try {
        if (var == 1 || g_chosen->empty()) g_chosen->emplace_back();
        g_chosen->back().push_back(std::move(v));
    } catch (const std::bad_alloc &) {
        g_chosen_lost = true;
    }
    return 0;
}

// Where the statement's WHERE clause begins in `text` (the word "where" outside strings, in any
// case), or npos.
size_t where_clause(const std::string &text) {
    auto word_byte = [](unsigned char b) {
        return std::isalnum(b) || b == '_' || b == '$' || b == '.' || b == ':' || b >= 0x80;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            for (++i; i < text.size(); ++i)
                if (text[i] == c) {
                    if (i + 1 < text.size() && text[i + 1] == c)
                        ++i;
                    else
                        break;
                }
            continue;
        }
        if (!word_byte(static_cast<unsigned char>(c))) continue;
        size_t end = i;
        while (end < text.size() && word_byte(static_cast<unsigned char>(text[end]))) ++end;
        if (end - i == 5 && strncasecmp(text.c_str() + i, "where", 5) == 0) return i;
        i = end - 1;
    }
    return std::string::npos;
}

// The name of a key variable of the change: "zdb$key<n>" ('$' keeps it apart from the
// statement's own names).
std::string key_name(size_t n) {
    return "zdb$key" + std::to_string(n + 1);
}

// Passes the failure of a query of the choice on to the statement: the query reported it itself,
// its error number and text (for a parse that failed, zdb_errno and a text of its own) become the
// statement's. -1.
int choice_failed(QpcQuery *query, const QpcQuery *part) {
    const int number = part != nullptr && part->error_number != 0
                           ? part->error_number
                           : (zdb_errno != 0 ? zdb_errno : QC_ERR_FAILED);
    Qpc_top = query;
    return qc_pass_on(number, part != nullptr
                                  ? part->error_text
                                  : "The rows of this UPDATE or DELETE cannot be chosen");
}

// The select and the change of the statement's choice (ChosenRows), parsed from its text: its
// table and alias, its WHERE, its SET clause. 0, or -1 after a report.
int make_choice(QpcQuery *query, ChosenRows *c) {
    const QpcTable *table = main_part(query)->tables;
    const std::string text = query->statement_text != nullptr ? query->statement_text : "";
    const size_t where = where_clause(text);
    dd_column **keys = table != nullptr && table->dd != nullptr
                           ? primary_key_columns(nullptr, table->dd)
                           : nullptr;
    for (dd_column **k = keys; k != nullptr && *k != nullptr; ++k) c->keys.push_back(*k);
    if (keys != nullptr) al_free(keys);
    const char *refused = nullptr;
    if (where == std::string::npos) refused = "its statement text holds no WHERE clause";
    if (c->keys.empty()) refused = "its table has no primary key";
    for (const dd_column *k : c->keys)
        if (k->depth > 1 || k->type == DD_TYPE_RAW) refused = "a column of its key is no value";
    if (refused != nullptr)
        return qc_fail(QC_ERR_ILLEGAL_STATE,
                       "The rows of this UPDATE or DELETE cannot be chosen: %s", refused);
    const std::string name = table->name;
    std::string items, match;
    for (size_t i = 0; i < c->keys.size(); ++i) {
        const char *dot = std::strchr(c->keys[i]->full_name, '.');
        const std::string column = name + "." + (dot != nullptr ? dot + 1 : c->keys[i]->full_name);
        items += (i > 0 ? ", " : "") + column + " :" + key_name(i);
        match += (i > 0 ? " and " : "") + column + " = :" + key_name(i);
    }
    std::string from = table->dd->name;
    if (name != table->dd->name) from += " " + name;
    const std::string select = "select " + items + " from " + from + " " + text.substr(where);
    const std::string change = text.substr(0, where) + "where " + match;
    c->select = qc_statement_hooks.parse(select.c_str(), query->session, 0);
    if (c->select == nullptr) return choice_failed(query, nullptr);
    c->change = qc_statement_hooks.parse(change.c_str(), query->session, 0);
    if (c->change == nullptr) return choice_failed(query, nullptr);
    for (size_t i = 0; i < c->keys.size(); ++i)
        if (qc_statement_hooks.select_bind(c->select, key_name(i).c_str(),
                                           static_cast<sql_extvar>(i + 1)) != 0)
            return choice_failed(query, c->select);
    Qpc_top = query;
    return 0;
}

// Binds the values of the statement's host variables to those of the same names in `part`.
// 0, or -1 after a report in `part`.
int bind_like(const QpcQuery *query, QpcQuery *part) {
    for (const QpcHostvarEntry *h = query->host_variables; h != nullptr; h = h->next) {
        int rc = 0;
        switch (h->value_kind) {
            case QP_LONG: {
                const auto number = static_cast<int32_t>(h->value.lng);
                rc = qc_statement_hooks.bind(part, h->name, 3, 4, const_cast<int32_t *>(&number));
                break;
            }
            case QP_DOUBLE: {
                double real = static_cast<const QpDouble *>(h->value.record)->value;
                rc = qc_statement_hooks.bind(part, h->name, 5, 8, &real);
                break;
            }
            case QP_STRING: {
                const char *value = h->value.text != nullptr ? h->value.text : "";
                rc = qc_statement_hooks.bind(part, h->name, 6, static_cast<int>(std::strlen(value)),
                                             &value);
                break;
            }
            default:
                break;
        }
        if (rc != 0) return -1;
    }
    return 0;
}

// Runs a statement marked QPC_CHOSEN_ROWS for `company`: the select chooses the rows (all of them
// before any changes), then the change runs once per chosen row with its key. 0, or -1 after a
// report (the statement's error number and text hold the cause; the rows changed before a failure
// stay changed within the transaction).
int run_chosen_rows(QpcQuery *query, int company) {
    auto *c = static_cast<ChosenRows *>(query->chosen_rows);
    if (c == nullptr) {
        c = new (std::nothrow) ChosenRows;
        if (c == nullptr) return qc_fail_no_memory();
        query->chosen_rows = c;
        if (make_choice(query, c) != 0) {
            qc_release_chosen_rows(query);  // made anew at the next execution
            return -1;
        }
    }
    std::vector<std::vector<KeyValue>> rows;
    if (bind_like(query, c->select) != 0) return choice_failed(query, c->select);
    const sql_func before =
        qc_statement_hooks.init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(&collect_key));
    g_chosen = &rows;
    g_chosen_lost = false;
    int rc = qc_statement_hooks.exec(c->select, company);
    while (rc == 0) rc = qc_statement_hooks.fetch(c->select);
    g_chosen = nullptr;
    qc_statement_hooks.init_func(SQL_FUNC_PUT_EXTVAR, before);
    if (zdb_errno != 110 && zdb_errno != 111) return choice_failed(query, c->select);
    if (g_chosen_lost) {
        Qpc_top = query;
        return qc_fail(QC_ERR_OUT_OF_MEMORY, "Out of memory while choosing the rows to change");
    }
    if (bind_like(query, c->change) != 0) return choice_failed(query, c->change);
    for (const std::vector<KeyValue> &row : rows) {
        if (row.size() != c->keys.size()) {
            qp_illegal("qc_modify.c", __LINE__);
            Qpc_top = query;
            return qc_fail(QC_ERR_ILLEGAL_STATE, "A chosen row lacks a value of its key");
        }
        for (size_t i = 0; i < row.size(); ++i) {
            const KeyValue &v = row[i];
            const char *text = v.text.c_str();
            void *value = const_cast<int32_t *>(&v.number);
            if (v.host_type == 6) value = &text;
            if (v.host_type == 5) value = const_cast<double *>(&v.real);
            if (qc_statement_hooks.bind(c->change, key_name(i).c_str(), v.host_type,
                                        static_cast<int>(v.text.size()), value) != 0)
                return choice_failed(query, c->change);
        }
        if (qc_statement_hooks.exec(c->change, company) != 0)
            return choice_failed(query, c->change);
    }
    Qpc_top = query;
    zdb_errno = 0;
    return 0;
}

// A write of a session whose transaction was set read only: -1 with 204 and the record API's
// text as the query's error, before anything is prepared or sent; else 0.
int refuse_read_only(const QpcQuery *query) {
    if (refuse_read_only_write(query->session) == 0) return 0;
    return qc_fail(E_ZDB_READ_ONLY, "Transaction is read only");
}

}  // namespace

int qc_run_modify_statement(QpcQuery *query, int company) {
    if (refuse_read_only(query) != 0) return -1;
    if (is_update(query) && qc_check_update_values(query) == 0) return -1;
    if (qc_prepare_modify(company, query) != 0) return -1;
    if (query->flags & QPC_CHOSEN_ROWS) return run_chosen_rows(query, company);
    if (qc_run_modify(query) != 0 || qc_error_count != 0) return -1;
    if (qc_run_modify_copies(query, company) != 0 || qc_error_count != 0) return -1;
    return 0;
}

void qc_release_chosen_rows(QpcQuery *query) {
    auto *c = query != nullptr ? static_cast<ChosenRows *>(query->chosen_rows) : nullptr;
    if (c == nullptr) return;
    query->chosen_rows = nullptr;
    qc_free_query(c->select);
    qc_free_query(c->change);
    delete c;
}

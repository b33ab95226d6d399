// Database views built by hand and fetched from our driver: a program that logs on, stores rows
// of tccom001 through the client, and then sends views on the session's driver connection with
// the classic engine's messages, printing what each fetch gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "classic/model/qc_dbview.h"
#include "classic/model/qc_error.h"
#include "classic/run/qp_oper.h"
#include "rowstore/qp_trace.h"
#include "dbclient/c_state.h"
#include "platform/al_mem.h"
#include "support/driver_installation.h"
#include "support/sql_e2e_fixture.h"
#include "zdb_dd.h"

using namespace zdbtest;

namespace {

std::string &errors() {
    static std::string text;
    return text;
}
int record_error(int32_t, const char *text) {
    errors() += std::string(text) + "\n";
    return 0;
}

// The server session of a cursor's first company cursor.
c_server_session *session_of(c_cursor *cursor) {
    return cursor->company_cursors->attachment->server_session;
}

// A program's classic query and the views of tccom001 it fetches.
class Views {
  public:
    Views() {
        qp_init_code_names();
        qc_set_error_function(record_error);
        query_.compile_group = al_group_create(1024, 0);
        query_.runtime_group = query_.compile_group;
        query_.qid = 1001;
        query_.validity = QPC_VALID;
        Qpc_top = &query_;
        dd_ = ddtable("tccom001");
        REQUIRE(dd_ != nullptr);
        table_.dd = dd_;
        table_.name = dd_->name;
        table_.number = 1;
    }

    // SELECT code, name WHERE code > :h0 ORDER BY code DESC (a column `column` in place of name
    // when given), `batch` rows per batch, in company 1.
    QpcDbView *select(DbvConnection *c, const char *h0, int batch, const char *column = "name") {
        auto *v = static_cast<QpcDbView *>(qp_alloc(sizeof(QpcDbView)));
        auto **tables = static_cast<QpcTable **>(qp_alloc(2 * sizeof(QpcTable *)));
        tables[0] = &table_;
        v->tables = tables;
        v->out = static_cast<QpcDbvOutCol *>(qp_alloc(2 * sizeof(QpcDbvOutCol)));
        v->out[0] = {&table_, ddcolumn("tccom001.code"), 0, 0, 0};
        dd_column *second = ddcolumn("tccom001.name");
        if (std::strcmp(column, "name") != 0) {
            auto *fake = static_cast<dd_column *>(qp_alloc(sizeof(dd_column)));
            *fake = *second;
            std::snprintf(fake->full_name, sizeof fake->full_name, "tccom001.%s", column);
            second = fake;
        }
        v->out[1] = {&table_, second, 0, 1, 0};
        v->out_count = 2;
        auto *h = static_cast<QpcHostvarEntry *>(qp_alloc(sizeof(QpcHostvarEntry)));
        set(h, h0);
        v->hostvars = static_cast<QpcHostvarEntry **>(qp_alloc(2 * sizeof(void *)));
        v->hostvars[0] = h;
        auto *use = static_cast<QpcColUse *>(qp_alloc(sizeof(QpcColUse)));
        use->table = &table_;
        use->column = ddcolumn("tccom001.code");
        auto *p = static_cast<QpcPredicate *>(qp_alloc(sizeof(QpcPredicate)));
        p->oper = QP_OP_GT;
        p->left = qp_new_operand(QPC_COL);
        p->left->value.record = use;
        p->right = qp_new_operand(QPC_HOSTVAR);
        p->right->value.record = h;
        auto *n = static_cast<QpcCondNode *>(qp_alloc(sizeof(QpcCondNode)));
        n->kind = QPC_NODE_LEAF;
        n->predicate = p;
        v->where = static_cast<QpcCondNode **>(qp_alloc(2 * sizeof(void *)));
        v->where[0] = n;
        v->order_by = static_cast<QpcDbvOrder *>(qp_alloc(sizeof(QpcDbvOrder)));
        v->order_by[0] = {0, 1};
        v->order_count = 1;
        v->query = &query_;
        v->company = 1;
        v->rows_per_batch = batch;
        v->flags = QPC_DBV_SELECT | QPC_DBV_SEND_COMPNR;
        v->protocol_state = QPC_DBV_NEW;
        v->fetch_state = QPC_FETCH_NEEDED;
        v->connection = c;
        REQUIRE(rds_create_for_dbview(v) == 0);
        return v;
    }
    static void set(QpcHostvarEntry *h, const char *text) {
        h->value_kind = QP_STRING;
        h->value.text = const_cast<char *>(text);
        h->flags |= 0x1;
    }

    // Every row of the view as "code|name" lines, then "end" or the error.
    std::string rows(QpcDbView *v) {
        std::string out;
        for (;;) {
            const int rc = dbv_fetch(v);
            if (rc == 1) return out + "end\n";
            if (rc != 0) {
                const std::string e = "error " + std::to_string(query_.error_number) + " " +
                                      (query_.error_text != nullptr ? query_.error_text : "");
                query_.error_number = 0;
                if (query_.error_text != nullptr) query_.error_text[0] = '\0';
                return out + e + "\n";
            }
            std::string code(reinterpret_cast<char *>(v->row), 6);
            const QpRdsColumn &name = v->rds_out->columns[1];
            std::string text(reinterpret_cast<char *>(v->row) + name.offset, name.size);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
            while (!code.empty() && code.back() == ' ') code.pop_back();
            out += code + "|" + text + "\n";
        }
    }
    // A new execution of the view.
    static void again(QpcDbView *v) {
        v->protocol_state = QPC_DBV_VALUES;
        v->fetch_state = QPC_FETCH_NEEDED;
    }

    QpcQuery query_{};

  private:
    dd_table *dd_ = nullptr;
    QpcTable table_{};
};

// Logs on, stores A1 .. D4 in tccom001 of company 1 and answers the cursor whose server session
// the views use.
c_cursor *store_rows(int session) {
    static char code[6], name[10];
    zdb_column_desc d[2] = {sqle2e::TextColumn(code, 6, "tccom001.code"),
                            sqle2e::TextColumn(name, 10, "tccom001.name")};
    c_cursor *cursor = nullptr;
    REQUIRE(zdb_open(&cursor, "tccom001", 1, d, 2, session) == 0);
    int32_t argument = 0;
    REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
    const char *rows[][2] = {{"A1    ", "alpha     "},
                             {"B2    ", "beta      "},
                             {"C3    ", "gamma     "},
                             {"D4    ", "delta     "}};
    for (const auto &row : rows) {
        std::memcpy(code, row[0], 6);
        std::memcpy(name, row[1], 10);
        REQUIRE(zdb_exec_row(cursor, 22, 0, 1) == 0);
    }
    REQUIRE(zdb_exec_db(1, session) == 0);
    return cursor;
}

class DbvDriver : public DriverInstallationTest {};

TEST_F(DbvDriver, ViewsAreFetchedInBatchesAndLaterExecutionsSendTheirValues) {
    const ChildResult r = program([] {
        init_and_logon("dbv_test");
        const int session = zdb_start_session("t");
        c_server_session *ss = session_of(store_rows(session));
        Views q;
        DbvConnection *connections = nullptr;
        DbvConnection *c = dbv_find_connection(&connections, ss, ss->server);
        REQUIRE(c != nullptr && dbv_find_connection(&connections, ss, ss->server) == c);
        // Every row count per batch gives the same rows.
        for (int batch : {1, 2, 5, 500}) {
            QpcDbView *v = q.select(c, "A1", batch);
            std::printf("batch %d\n%s", batch, q.rows(v).c_str());
        }
        // A later execution sends the changed host variable (and the one changed before).
        QpcDbView *v = q.select(c, "A1", 2);
        std::printf("%s", q.rows(v).c_str());
        Views::set(v->hostvars[0], "B2");
        Views::again(v);
        std::printf("again\n%s", q.rows(v).c_str());
        // No rows at all: no row at once.
        Views::set(v->hostvars[0], "Z");
        Views::again(v);
        std::printf("none\n%s", q.rows(v).c_str());
        // An error reply.
        std::printf("%s", q.rows(q.select(c, "A1", 2, "nosuch")).c_str());
    });
    expect_ok(r);
    const std::string all = "D4|delta\nC3|gamma\nB2|beta\nend\n";
    EXPECT_EQ(r.out, "batch 1\n" + all + "batch 2\n" + all + "batch 5\n" + all + "batch 500\n" +
                         all + all + "again\nD4|delta\nC3|gamma\nend\nnone\nend\n" +
                         "error 1002 column nosuch not in table tccom001\n")
        << r.err;
}

TEST_F(DbvDriver, AGroupedViewIsAggregatedByTheDriverAndAnUngroupedOneGivesRawRows) {
    const ChildResult r = program([] {
        init_and_logon("dbv_test");
        c_server_session *ss = session_of(store_rows(zdb_start_session("t")));
        Views q;
        DbvConnection *connections = nullptr;
        DbvConnection *c = dbv_find_connection(&connections, ss, ss->server);
        // COUNT over the rows after A1: grouped with no GROUP BY items (one group), grouped with
        // HAVING COUNT > limit, and not grouped.
        auto *count = static_cast<QpcFunction *>(qp_alloc(sizeof(QpcFunction)));
        count->table = q.select(c, "A1", 5)->tables[0];
        count->function = 2;
        for (int kind : {0, 1, 2}) {
            QpcDbView *v = q.select(c, "A1", 5);
            v->out[0] = {v->tables[0], nullptr, 7, 0, 0};
            v->out_count = 1;
            v->order_count = 0;
            v->grouped = kind != 2;
            if (kind == 1) {
                auto *p = static_cast<QpcPredicate *>(qp_alloc(sizeof(QpcPredicate)));
                p->oper = QP_OP_GT;
                p->left = qp_new_operand(QPC_HAVING);
                p->left->value.record = count;
                p->right = qp_new_operand(QP_LONG);
                p->right->value.lng = 5;
                v->having = static_cast<QpcCondNode *>(qp_alloc(sizeof(QpcCondNode)));
                v->having->kind = QPC_NODE_LEAF;
                v->having->predicate = p;
            }
            v->rds_out = nullptr;
            REQUIRE(rds_create_for_dbview(v) == 0);
            std::printf("kind %d:", kind);
            int rc = 0;
            while ((rc = dbv_fetch(v)) == 0)
                std::printf(" %ld", rds_get_long(&v->rds_out->columns[0], v->row));
            std::printf(" (%d)\n", rc);
        }
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "kind 0: 3 (1)\nkind 1: (1)\nkind 2: 1 1 1 (1)\n") << r.err;
}

TEST_F(DbvDriver, MissingDictionaryIsSentAndTheViewGivesItsRows) {
    const ChildResult r = program([] {
        init_and_logon("dbv_test");
        store_rows(zdb_start_session("t"));
        // A session of its own reaches a driver process that has no dictionary of tccom001 yet.
        const int second = zdb_start_session("u");
        static char code[6];
        zdb_column_desc d[1] = {sqle2e::TextColumn(code, 6, "tccom002.cust")};
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom002", 1, d, 1, second) == 0);
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
        c_server_session *ss = session_of(cursor);
        Views q;
        DbvConnection *connections = nullptr;
        DbvConnection *c = dbv_find_connection(&connections, ss, ss->server);
        qp_trace_flags = QP_TRACE_DBV;
        std::printf("%s", q.rows(q.select(c, "B2", 5)).c_str());
        qp_trace_flags = 0;
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "D4|delta\nC3|gamma\nend\n") << r.err;
    EXPECT_NE(r.err.find("(T220)DBV_RCV_DD_MISSING (Bu4)1 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(T222)DBV_RCV_FETCH_END"), std::string::npos) << r.err;
}

TEST_F(DbvDriver, BreakAndCloseListsReachTheDriver) {
    const ChildResult r = program([] {
        init_and_logon("dbv_test");
        c_server_session *ss = session_of(store_rows(zdb_start_session("t")));
        Views q;
        DbvConnection *connections = nullptr;
        DbvConnection *c = dbv_find_connection(&connections, ss, ss->server);
        // A view fetched in part, broken: its next execution starts at its first row.
        QpcDbView *a = q.select(c, "A1", 1);
        REQUIRE(dbv_fetch(a) == 0);
        REQUIRE(qc_queue_break(a) == 0);
        std::printf("queued %d\n", c->break_count);
        QpcDbView *b = q.select(c, "C3", 5);
        std::printf("%s", q.rows(b).c_str());
        std::printf("sent %d\n", c->break_count);
        Views::again(a);
        std::printf("%s", q.rows(a).c_str());
        // A closed view is gone at the driver.
        REQUIRE(qc_queue_close(a) == 0);
        std::printf("%s", q.rows(q.select(c, "C3", 5)).c_str());
        Views::again(a);
        std::printf("%s", q.rows(a).c_str());
        // 128 ids go at once, without waiting for another message.
        std::vector<QpcDbView> views(DBV_LIST_MAX);
        for (int i = 0; i < DBV_LIST_MAX; ++i) {
            views[i].connection = c;
            views[i].view_id = static_cast<uint32_t>(5000 + i);
            REQUIRE(qc_queue_close(&views[i]) == 0);
            if (i == DBV_LIST_MAX - 2) std::printf("waiting %d\n", c->close_count);
        }
        std::printf("after %d: %d\n", DBV_LIST_MAX, c->close_count);
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "queued 1\nD4|delta\nend\nsent 0\nD4|delta\nC3|gamma\nB2|beta\nend\n"
              "D4|delta\nend\nerror 1009 view 1 is not known\nwaiting 127\nafter 128: 0\n")
        << r.err;
}

}  // namespace

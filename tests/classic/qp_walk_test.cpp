// The generic walk over condition trees: restriction classes with the search modes of the
// dictionary's keys, dependencies, the company-number check, collecting and marking, finding a
// subquery's node, and the answers to impossible combinations.
#include "classic/run/qp_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "classic/classic_test_support.h"
#include "classic/run/qp_conv.h"
#include "dbclient/qpd_dict.h"
#include "support/dd_fixture.h"

using namespace classictest;

namespace {

// A table of its own for the search modes: keys {ka, kb} (unique) and {kc} (duplicates), and
// the combined columns kab {ka, kb} and kac {ka, kc}.
void write_search_table() {
    static bool written = false;
    if (written) return;
    zdbtest::DdTableDump t("tccom009");
    t.column("ka", "tclong")
        .column("kb", "tclong")
        .column("kc", "tclong")
        .combined("kab", {"ka", "kb"})
        .combined("kac", {"ka", "kc"})
        .key(1, {"ka", "kb"})
        .key(2, {"kc"}, true);
    zdbtest::dd_sample_dictionary().write(t);
    written = true;
}

class WalkTest : public ClassicTest {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        write_search_table();
        ClassicTest::SetUp();
    }

    QpcTable *table(const char *name, const char *dd_name, QpcSelPart *sel) {
        auto *t = static_cast<QpcTable *>(qp_alloc(sizeof(QpcTable)));
        t->dd = ddtable(dd_name);
        EXPECT_NE(t->dd, nullptr) << dd_name;
        t->name = const_cast<char *>(name);
        t->sel_part = sel;
        t->next = sel->tables;
        sel->tables = t;
        return t;
    }
    QpOperand *col(QpcTable *t, const char *name) {
        auto *use = static_cast<QpcColUse *>(qp_alloc(sizeof(QpcColUse)));
        use->table = t;
        use->column = find_dd_column(t->dd, name);
        EXPECT_NE(use->column, nullptr) << name;
        use->next = t->columns;
        t->columns = use;
        return record_operand(QPC_COL, use);
    }
    static QpcColUse *use_of(QpOperand *op) { return static_cast<QpcColUse *>(op->value.record); }
    QpOperand *compnr_oper(QpOperand *value) {
        auto *rec = static_cast<QpCompnrOper *>(qp_alloc(sizeof(QpCompnrOper)));
        rec->value = value;
        rec->kind = 2;
        return record_operand(QP_COMPNR_OPER, rec);
    }
    // "_compnr = value" on table t, as the compiler leaves it.
    QpcCondNode *compnr_leaf(QpcTable *t, QpOperand *value) {
        QpOperand *spec = compnr_oper(value);
        t->compnr_spec = spec;
        t->flags |= QPC_TBL_COMPNR;
        return qp_new_leaf(record_operand(QPC_COMPNR_TBL, t), QP_OP_COMPNR, spec);
    }
    int restriction(QpcCondNode *where) {
        sel_.where = where;
        return qp_restriction_class(&sel_, t_);
    }

    QpcSelPart sel_{};
    QpcSelPart other_sel_{};
    QpcTable *t_ = nullptr;
};

TEST_F(WalkTest, SearchModesGiveTheRestrictionClassesOfIndexUse) {
    t_ = table("t", "tccom009", &sel_);
    struct Case {
        const char *column;
        int mode, index, equal, restriction;
    };
    const Case cases[] = {
        {"kab", 1, 1, 2, 3},  // the whole unique key
        {"kc", 2, 2, 1, 4},   // the whole key with duplicates
        {"ka", 3, 1, 1, 5},   // the first part of a longer key
        {"kac", 4, 1, 1, 5},  // only the list's first part leads a key
        {"kb", 5, 1, 0, 6},   // no key starts with it
    };
    for (const Case &c : cases) {
        QpOperand *x = col(t_, c.column);
        EXPECT_EQ(restriction(qp_new_leaf(x, QP_OP_EQ, lng(1))), c.restriction) << c.column;
        const QpcColUse *u = use_of(x);
        EXPECT_EQ(u->search_set, 1);
        EXPECT_EQ(u->search_mode, c.mode) << c.column;
        EXPECT_EQ(u->search_index, c.index) << c.column;
        EXPECT_EQ(u->search_equal, c.equal) << c.column;
    }
    // A combined-column operand is searched through its key column; the mode is traced.
    auto *comb = static_cast<QpCombColumn *>(qp_alloc(sizeof(QpCombColumn)));
    comb->column = col(t_, "kab");
    qp_trace_flags = QP_TRACE_ERRORS;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qc_search_mode(record_operand(QPC_COMB_COL, comb)), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Srch mode for tccom009.kab: index 1 mode 1 eq 2\n");
    EXPECT_EQ(qc_search_class(7), 8);
}

TEST_F(WalkTest, PredicateAndChainClasses) {
    t_ = table("t", "tccom009", &sel_);
    QpcTable *u = table("u", "tccom001", &sel_);
    QpOperand *x = col(t_, "kc");  // class 4 on its own
    QpOperand *y = col(u, "code");
    struct Case {
        const char *what;
        QpcCondNode *where;
        int unordered, ordered;  // with u not yet ordered / already ordered
    };
    const Case cases[] = {
        {"x = 1", qp_new_leaf(x, QP_OP_EQ, lng(1)), 4, 4},
        {"1 = x", qp_new_leaf(lng(1), QP_OP_EQ, x), 4, 4},
        {"x <> 1", qp_new_leaf(x, QP_OP_NE, lng(1)), 6, 6},
        {"x like", qp_new_leaf(x, QP_OP_LIKE, str("^a$")), 6, 6},
        {"x between", qp_new_leaf(x, QP_OP_BETWEEN, make_sub_expr(lng(1), lng(2), QP_OP_RANGE)), 4,
         4},
        {"x = y", qp_new_leaf(x, QP_OP_EQ, y), 8, 4},
        {"x + 1 = 2", qp_new_leaf(make_sub_expr(x, lng(1), QP_OP_ADD), QP_OP_EQ, lng(2)), 6, 6},
        {"x = 1 and y = 2",
         chain(QPC_NODE_AND, {qp_new_leaf(x, QP_OP_EQ, lng(1)), qp_new_leaf(y, QP_OP_EQ, lng(2))}),
         4, 4},
        {"x = 1 or y = 2",
         chain(QPC_NODE_OR, {qp_new_leaf(x, QP_OP_EQ, lng(1)), qp_new_leaf(y, QP_OP_EQ, lng(2))}),
         8, 6},
        {"y = 2 or x = 1",
         chain(QPC_NODE_OR, {qp_new_leaf(y, QP_OP_EQ, lng(2)), qp_new_leaf(x, QP_OP_EQ, lng(1))}),
         8, 6},
        {"x ref", qp_new_leaf(x, QP_OP_REF_SKIP, lng(1)), 2, 2},
        {"{x, 1} = {1, 2}",
         qp_new_leaf(combined({x, lng(1)}), QP_OP_EQ, combined({lng(1), lng(2)})), 6, 6},
        {"_compnr = 5", compnr_leaf(t_, lng(5)), 1, 1},
    };
    for (const Case &c : cases) {
        u->flags &= ~QPC_TBL_ORDERED;
        EXPECT_EQ(restriction(c.where), c.unordered) << c.what;
        u->flags |= QPC_TBL_ORDERED;
        EXPECT_EQ(restriction(c.where), c.ordered) << c.what;
        EXPECT_EQ(c.where->restriction, c.ordered) << c.what;
    }
    EXPECT_TRUE(reports().empty());

    // A company number compared with a value of the table itself.
    EXPECT_EQ(restriction(compnr_leaf(t_, x)), -1);
    EXPECT_EQ(report_texts(), std::vector<std::string>{"Illegal usage of companynr specification"});
}

TEST_F(WalkTest, SubqueriesAreWalkedWithTheirOwnSelectPart) {
    t_ = table("t", "tccom009", &sel_);
    QpcTable *s = table("s", "tccom001", &other_sel_);
    other_sel_.parent = &sel_;
    // exists (select ... from s where s.code = t.c): t's column in another select part.
    other_sel_.where = qp_new_leaf(col(s, "code"), QP_OP_EQ, col(t_, "kc"));
    QpOperand *sub = record_operand(QPC_SUBQUERY, &other_sel_);
    QpcCondNode *exists = qp_new_leaf(nullptr, QP_OP_EXISTS, sub);
    s->flags |= QPC_TBL_ORDERED;
    EXPECT_EQ(restriction(exists), 6);
    // Once t's value is known the subquery restricts nothing: an AND chain without a
    // restricting node keeps the ceiling 8.
    t_->flags |= QPC_TBL_ORDERED;
    EXPECT_EQ(restriction(exists), 8);
    t_->flags &= ~QPC_TBL_ORDERED;

    // Mode 8 finds the node that holds the subquery.
    QpcCondNode *plain = qp_new_leaf(col(t_, "ka"), QP_OP_EQ, lng(1));
    QpcCondNode *where = chain(QPC_NODE_AND, {plain, exists});
    QpWalkContext ctx{};
    ctx.subquery = &other_sel_;
    EXPECT_EQ(qp_find_condition(&ctx, where), exists);
    ctx.subquery = &sel_;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qp_find_condition(&ctx, where), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Illegal condition"), std::string::npos);

    // Mode 2: every table of the subquery depends on the context table (5); the correlated
    // condition inside makes the context table need s's value (2).
    sel_.where = where;
    qp_table_dependencies(&sel_, t_);
    const QpcPendingDependencies &d = query_.pending_dependencies;
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.entries[0].from, s);
    EXPECT_EQ(d.entries[0].to, t_);
    EXPECT_EQ(d.entries[0].strength, 5);
    EXPECT_EQ(d.entries[1].from, t_);
    EXPECT_EQ(d.entries[1].to, s);
    EXPECT_EQ(d.entries[1].strength, 2);
}

TEST_F(WalkTest, Dependencies) {
    t_ = table("t", "tccom009", &sel_);
    QpcTable *u = table("u", "tccom001", &sel_);
    QpcTable *v = table("v", "tccom002", &sel_);
    // t.a = u.code: t needs u's value (2); a REF from t to v (4); t's company number from u (6,
    // raising the first pair).
    QpcCondNode *where =
        chain(QPC_NODE_AND,
              {qp_new_leaf(col(t_, "ka"), QP_OP_EQ, col(u, "code")),
               qp_new_leaf(col(t_, "kb"), QP_OP_REF_SKIP, col(v, "order")),
               qp_new_leaf(lng(1), QP_OP_EQ, col(v, "line")), compnr_leaf(t_, col(u, "code"))});
    sel_.where = where;
    qp_trace_flags = 0x200;
    testing::internal::CaptureStderr();
    qp_table_dependencies(&sel_, t_);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Dependencies for table 't'.\n");
    const QpcPendingDependencies &d = query_.pending_dependencies;
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.entries[0].from, t_);
    EXPECT_EQ(d.entries[0].to, u);
    EXPECT_EQ(d.entries[0].strength, 6);
    EXPECT_EQ(d.entries[1].from, t_);
    EXPECT_EQ(d.entries[1].to, v);
    EXPECT_EQ(d.entries[1].strength, 4);
    EXPECT_TRUE(reports().empty());

    QpWalkContext ctx{};
    ctx.table = t_;
    EXPECT_EQ(qp_operand_depends(col(t_, "ka"), &ctx), 1);
    EXPECT_EQ(qp_operand_depends(col(u, "code"), &ctx), 0);
    EXPECT_EQ(qp_operand_depends(make_sub_expr(col(t_, "ka"), lng(1), QP_OP_ADD), &ctx), 0);
}

TEST_F(WalkTest, CompanyNumberCheck) {
    t_ = table("t", "tccom009", &sel_);
    struct Case {
        const char *what;
        QpcCondNode *where;
        int result;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"_compnr = 1 and a = 2",
         chain(QPC_NODE_AND,
               {compnr_leaf(t_, lng(1)), qp_new_leaf(col(t_, "ka"), QP_OP_EQ, lng(2))}),
         0,
         {}},
        {"_compnr = 1 or _compnr = 2",
         group(chain(QPC_NODE_OR, {compnr_leaf(t_, lng(1)), compnr_leaf(t_, lng(2))})),
         0,
         {}},
        {"_compnr = 1 and _compnr = 2",
         chain(QPC_NODE_AND, {compnr_leaf(t_, lng(1)), compnr_leaf(t_, lng(2))}),
         -1,
         {"Multiple AND's for t._compnr not allowed"}},
        {"_compnr = 1 or a = 2",
         group(chain(QPC_NODE_OR,
                     {compnr_leaf(t_, lng(1)), qp_new_leaf(col(t_, "ka"), QP_OP_EQ, lng(2))})),
         -1,
         {"Incorrect usage of OR for t._compnr"}},
    };
    for (const Case &c : cases) {
        reports().clear();
        sel_.where = c.where;
        EXPECT_EQ(qp_check_compnr_conditions(&sel_), c.result) << c.what;
        EXPECT_EQ(report_texts(), c.errors) << c.what;
    }
}

TEST_F(WalkTest, CollectingAndMarking) {
    t_ = table("t", "tccom009", &sel_);
    QpcTable *u = table("u", "tccom001", &sel_);
    t_->flags |= QPC_TBL_IN_DBVIEW;
    QpcHostvarEntry h{};
    QpOperand *ta = col(t_, "ka");
    QpcCondNode *on_t = qp_new_leaf(ta, QP_OP_EQ, record_operand(QPC_HOSTVAR, &h));
    QpcCondNode *on_u = qp_new_leaf(col(u, "code"), QP_OP_EQ, str("x"));
    QpcCondNode *on_t_again = qp_new_leaf(ta, QP_OP_GT, lng(1));
    sel_.where = chain(QPC_NODE_AND, {on_t, on_u, on_t_again});

    QpWalkContext ctx{};
    QpcCondNode *out[4] = {};
    ASSERT_EQ(qp_collect_conditions(&sel_, &ctx, out, 4), 2);
    EXPECT_EQ(out[0], on_t);
    EXPECT_EQ(out[1], on_t_again);
    EXPECT_TRUE(on_t->kind & QPC_NODE_MARKED);
    EXPECT_FALSE(on_u->kind & QPC_NODE_MARKED);
    EXPECT_EQ(qp_collect_conditions(&sel_, &ctx, out, 4), 0);

    // Mode 4 lists t's column once (with the last mark) and the host variable.
    int32_t columns = 0, hostvars = 0;
    qp_collect_mode4(out, 2, &ctx, 3, &columns, &hostvars);
    EXPECT_EQ(columns, 1);
    EXPECT_EQ(hostvars, 1);
    EXPECT_EQ(ctx.columns.items[0], use_of(ta));
    EXPECT_EQ(ctx.columns.marks[0], 3);
    EXPECT_EQ(ctx.hostvars.items[0], &h);

    // The current group: u's node now qualifies and marks the context; mode 5 collects u's column.
    u->flags |= QPC_TBL_IN_GROUP;
    QpWalkContext group_ctx{};
    qp_visit_unmarked(&sel_, &group_ctx);
    EXPECT_EQ(group_ctx.columns.count, 1);
    ASSERT_EQ(qp_collect_conditions(&sel_, &group_ctx, out, 4), 1);
    EXPECT_EQ(out[0], on_u);
    EXPECT_EQ(group_ctx.marked, 1);

    // Mode 13 clears the marks.
    qp_clear_condition_marks(&sel_);
    for (QpcCondNode *n = sel_.where; n != nullptr; n = n->next)
        EXPECT_FALSE(n->kind & QPC_NODE_MARKED);

    // A company-number predicate brings the table's "_compnr" column into mode 4's list.
    QpWalkContext compnr_ctx{};
    QpcCondNode *spec = compnr_leaf(t_, lng(1));
    qp_collect_mode4(&spec, 1, &compnr_ctx, 9, &columns, &hostvars);
    ASSERT_EQ(columns, 1);
    const auto *c = static_cast<QpcColUse *>(compnr_ctx.columns.items[0]);
    EXPECT_STREQ(c->column->full_name, "tccom009._compnr");
    EXPECT_EQ(compnr_ctx.columns.marks[0], 9);
}

TEST_F(WalkTest, DriversAndRetryConditions) {
    t_ = table("t", "tccom009", &sel_);
    QpcTable *u = table("u", "tccom001", &sel_);
    int driver_a = 0, driver_b = 0;
    t_->driver = reinterpret_cast<QpDriver *>(&driver_a);
    u->driver = reinterpret_cast<QpDriver *>(&driver_b);
    QpcCondNode *node = qp_new_leaf(col(t_, "ka"), QP_OP_EQ, col(u, "code"));
    QpWalkContext ctx{};
    ctx.driver = t_->driver;
    EXPECT_EQ(qp_walk_mode9(node, &ctx, 0), 0);
    u->driver = t_->driver;
    EXPECT_EQ(qp_walk_mode9(node, &ctx, 0), 1);

    // While a retry is pending the query's own select part is walked through its retry condition.
    query_.select_parts = &sel_;
    sel_.where = node;
    sel_.retry_condition = qp_new_leaf(col(t_, "kb"), QP_OP_GT, lng(1));
    EXPECT_EQ(qp_select_conditions(&sel_), node);
    query_.flags |= QPC_RETRY;
    EXPECT_EQ(qp_select_conditions(&sel_), sel_.retry_condition);
    EXPECT_EQ(qp_restriction_class(&sel_, t_), 6);  // b: no key starts with it
}

TEST_F(WalkTest, ImpossibleCombinationsAreTracedAndAnsweredWithZero) {
    t_ = table("t", "tccom009", &sel_);
    QpcFunction f{};
    f.table = t_;
    QpWalkContext ctx{};
    ctx.table = t_;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qp_walk_chain(qp_new_leaf(lng(1), QP_OP_EQ, lng(1)), 11, &ctx, 0), 0);
    EXPECT_EQ(do_on_operand(record_operand(QPC_HAVING, &f), 1, &ctx, 0), 0);
    EXPECT_EQ(do_on_operand(record_operand(QPC_DB_VIEW, nullptr), 3, &ctx, 0), 0);
    EXPECT_EQ(do_on_operand(record_operand(QPC_DB_VIEW, nullptr), 13, &ctx, 0), 0);
    EXPECT_EQ(do_on_operand(record_operand(38, nullptr), 3, &ctx, 0), 0);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("mode 11 op 0\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("mode 1 op 42\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("mode 3 op 51\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("mode 13 op 51"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Unexpected type 38 in do_on_operand in Client, fmode 3 \n"),
              std::string::npos)
        << trace;
    // An enumeration constant becomes a long when first met.
    QpEnumConstant e{nullptr, 2, "tcstat.closed"};
    QpOperand *en = record_operand(QP_ENUM, &e);
    EXPECT_EQ(do_on_operand(en, 6, &ctx, 0), 1);
    EXPECT_EQ(en->kind, QP_LONG);
    EXPECT_EQ(en->value.lng, 2);
}

// Codes 74 (BindVar) and 78 (QpsFixSet) are values to the collecting walks; the writer has no
// byte form for them and fails the write rather than send something no driver reads.
TEST_F(WalkTest, BindVarAndFixSetAreValuesThatAreNotWritten) {
    QpWalkContext ctx{};
    for (int code : {QP_BIND_VAR, QPS_FIX_SET}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(do_on_operand(record_operand(code, nullptr), 6, &ctx, 0), 1);
        EXPECT_EQ(do_on_operand(record_operand(code, nullptr), 9, &ctx, 0), 1);
        EXPECT_EQ(do_on_operand(record_operand(code, nullptr), 3, &ctx, 0), 0);
        ctx.failed = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(do_on_operand(record_operand(code, nullptr), 7, &ctx, 0), -1);
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ctx.failed, 1);
        EXPECT_NE(trace.find("Unexpected type " + std::to_string(code) + " in do_on_operand"),
                  std::string::npos)
            << trace;
    }
}

// Mode 10 tells the subquery's planning which operator it serves: a company number taken from a
// subquery is an IN, any other company-number value an "=".
TEST_F(WalkTest, ModeTenGivesTheCompanyNumberOperator) {
    t_ = table("t", "tccom009", &sel_);
    static int32_t seen;
    seen = -1;
    QpWalkContext ctx{};
    ctx.table = t_;
    ctx.plan_subquery = [](QpWalkContext *c, QpOperand *) {
        seen = c->oper;
        return 0;
    };
    QpcSelPart sub{};
    EXPECT_EQ(qp_walk_predicate(compnr_leaf(t_, record_operand(QPC_SUBQUERY, &sub))->predicate, 10,
                                &ctx, 0),
              0);
    EXPECT_EQ(seen, QP_OP_IN);
    EXPECT_EQ(qp_walk_predicate(compnr_leaf(t_, lng(5))->predicate, 10, &ctx, 0), 0);
    EXPECT_EQ(ctx.oper, QP_OP_EQ);
    // Other predicates keep their own operator.
    EXPECT_EQ(qp_walk_predicate(
                  qp_new_leaf(lng(1), QP_OP_IN, record_operand(QPC_SUBQUERY, &sub))->predicate, 10,
                  &ctx, 0),
              0);
    EXPECT_EQ(seen, QP_OP_IN);
    EXPECT_EQ(qp_walk_predicate(qp_new_leaf(lng(1), QP_OP_GT, lng(2))->predicate, 10, &ctx, 0), 0);
    EXPECT_EQ(ctx.oper, QP_OP_GT);
}

}  // namespace

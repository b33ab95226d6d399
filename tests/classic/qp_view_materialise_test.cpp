// A subquery view materialised from the rows of its walk into a single value, a set of values or
// an existence flag: the records are compiled from statements, their output columns and input rows
// made by hand as the planner and the step walk make them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "classic/classic_test_support.h"
#include "classic/syntax/qc_parse.h"
#include "classic/run/qp_eval.h"
#include "rowstore/qp_rds.h"
#include "classic/run/qp_view_group.h"
#include "support/dd_fixture.h"

namespace {

using classictest::ClassicTest;
using classictest::PlannedOutColumns;
using classictest::PutInputRow;
using classictest::report_texts;
using Rows = std::vector<std::vector<const char *>>;
using Texts = std::vector<std::string>;

constexpr int32_t kValue = 1 | QPC_EVAL_UNIQUE;
constexpr int32_t kSet = 2 | QPC_EVAL_UNIQUE;
constexpr int32_t kExists = 3 | QPC_EVAL_UNIQUE;
constexpr int32_t kGroups = QPC_EVAL_GROUPS;
constexpr const char *kTooMany = "Subquery should return just 1 result";

class Materialise : public ClassicTest {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        ClassicTest::SetUp();
    }

    // Compiles `text` and gives the record one output column per select item, typed as the
    // planner types them (COUNT a lng of its own, SUM and AVG by their item's type), with a COUNT
    // column at the end when `count` is set (the count an AVG or HAVING reads); then its store
    // and, for a set, the set the values go to.
    void compile(const std::string &text, int32_t flags, bool count = false) {
        query_.select_parts = nullptr;
        query_.error_number = 0;
        classictest::reports().clear();
        ASSERT_EQ(qc_parse_text(text.c_str()), 0);
        ASSERT_TRUE(report_texts().empty()) << report_texts()[0];
        QpcSelPart *sel = query_.select_parts;
        record_ = QpcEvalRecord{};
        record_.sel = sel;
        record_.flags = flags;
        record_.state = QPC_EVAL_NEW;
        out_ = PlannedOutColumns(sel);
        if (count) {
            QpcOutColumn c{};
            c.function = QPC_OUT_COUNT;
            c.type_class = 3;
            out_.push_back(c);
        }
        record_.out = out_.data();
        record_.out_count = static_cast<int16_t>(out_.size());
        ASSERT_NE(rds_create_for_view(&record_, sel), nullptr);
        value_ = QpOperand{};
        target_ = QpViewResult{&value_, nullptr, text_, sizeof text_, &number_};
        if ((flags & QPC_EVAL_MODE) == 2) {
            // A one-column set of the first column's value kind, as a subquery's plan makes it.
            const QpRdsColumn &first = record_.rds->columns[0];
            QpRdsColumn column{};
            column.depth = 1;
            column.state = column.prev_state = RDS_VALUE;
            if (rds_value_kind(first.type) == QP_STRING) {
                column.type = first.type == RDS_VSTR ? RDS_VSTR : RDS_STR;
                column.size = static_cast<uint16_t>(first.size * first.depth);
            } else {
                column.type = rds_value_kind(first.type) == QP_DOUBLE ? RDS_DBL : RDS_LNG;
                column.size = column.type == RDS_DBL ? 8 : 4;
            }
            target_.set = rds_create(RDS_FIXED | RDS_INDEXED, query_.runtime_group, column.size,
                                     column.size, 1, &column);
            ASSERT_NE(target_.set, nullptr);
        }
    }

    // The walk's side: each call puts the next input row into the record's row buffer with its
    // column states (a null pointer is a null value; COUNT columns get 0).
    static int next_row(QpcEvalRecord *e, void *self) {
        auto *t = static_cast<Materialise *>(self);
        ++t->calls_;
        if (t->next_ >= t->input_.size()) return 1;
        PutInputRow(e, t->input_[t->next_++]);
        return 0;
    }

    int materialise(const Rows &input) {
        input_ = input;
        next_ = 0;
        calls_ = 0;
        return qp_view_materialise_rows(&record_, &target_, next_row, this);
    }

    // The result as text: "null", a number, a text without its padding, or for a set its members
    // from its read position on, joined by ",".
    std::string result() const {
        char text[64];
        switch (value_.kind) {
            case QP_NULL_VALUE:
                return "null";
            case QP_LONG:
                return std::to_string(value_.value.lng);
            case QP_DOUBLE:
                std::snprintf(text, sizeof text, "%g", value_.value.dbl->value);
                return text;
            case QP_STRING: {
                std::string s = value_.value.str;
                return "'" + s.substr(0, s.find_last_not_of(' ') + 1) + "'";
            }
            case QP_SET:
                return members(static_cast<QpRds *>(value_.value.record));
            default:
                return "kind " + std::to_string(value_.kind);
        }
    }
    static std::string members(QpRds *set) {
        std::string out;
        std::vector<unsigned char> row(static_cast<size_t>(set->row_size));
        while (rds_fetch_next(set, row.data()) == 0) {
            const QpRdsColumn &c = set->columns[0];
            if (!out.empty()) out += ",";
            if (c.type == RDS_LNG) {
                out += std::to_string(rds_get_long(&c, row.data()));
            } else {
                std::string s(reinterpret_cast<const char *>(row.data()), c.size);
                out += s.substr(0, s.find_last_not_of(' ') + 1);
            }
        }
        return out;
    }

    struct Case {
        const char *statement;
        int32_t flags;
        bool count;  // a COUNT column at the end
        Rows input;
        int result;
        const char *value;  // the result as result() gives it; null after a failure
    };

    // Runs each case and checks its result, its value and, for a failure, the report and the
    // query's error number.
    void run(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.statement);
            SCOPED_TRACE(c.input.size());
            compile(c.statement, c.flags, c.count);
            EXPECT_EQ(materialise(c.input), c.result)
                << (report_texts().empty() ? "" : report_texts()[0]);
            if (c.value == nullptr) {
                EXPECT_EQ(report_texts(), Texts{kTooMany});
                EXPECT_EQ(query_.error_number, 301);
                continue;
            }
            EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
            EXPECT_EQ(result(), c.value);
            EXPECT_EQ(record_.state, QPC_EVAL_RUNNING);
        }
    }

    QpcEvalRecord record_{};
    std::vector<QpcOutColumn> out_;
    QpOperand value_{};
    QpDouble number_{};
    char text_[64]{};
    QpViewResult target_{};
    Rows input_;
    size_t next_ = 0;
    int calls_ = 0;
};

// A single value is the first column of the only row, or of the only group when the store groups;
// no row gives the null value, a second row or group fails.
TEST_F(Materialise, ASingleValueIsTheOnlyRowsFirstColumn) {
    run({
        {"select line from tccom002", kValue, false, {}, 1, "null"},
        {"select line from tccom002", kValue, false, {{"7"}}, 0, "7"},
        {"select line from tccom002", kValue, false, {{nullptr}}, 0, "null"},
        {"select line from tccom002", kValue, false, {{"7"}, {"8"}}, -1, nullptr},
        {"select name from tccom001", kValue, false, {{"abc"}}, 0, "'abc'"},
        {"select amount from tccom001", kValue, false, {{"7.5"}}, 0, "7.5"},
        // Grouped in the store.
        {"select max(line) from tccom002", kValue | kGroups, false, {{"7"}, {"9"}, {"8"}}, 0, "9"},
        {"select max(line) from tccom002", kValue | kGroups, false, {}, 1, "null"},
        {"select max(line), cust from tccom002 group by cust",
         kValue | kGroups,
         false,
         {{"7", "A"}, {"9", "A"}},
         0,
         "9"},
        {"select max(line), cust from tccom002 group by cust",
         kValue | kGroups,
         false,
         {{"7", "A"}, {"9", "B"}},
         -1,
         nullptr},
    });
}

// A COUNT over no rows is 0 (a MAX over none null); an AVG is the sum divided by the count of
// its values, which the store keeps without a COUNT column; a HAVING that removes the only group
// gives the null value.
TEST_F(Materialise, AGroupedSingleValueIsFinishedBeforeItIsTaken) {
    run({
        {"select count(*) from tccom002", kValue | kGroups, false, {}, 0, "0"},
        {"select count(*) from tccom002", kValue | kGroups, false, {{nullptr}, {nullptr}}, 0, "2"},
        {"select avg(line) from tccom002",
         kValue | kGroups,
         true,
         {{"7", nullptr}, {"8", nullptr}},
         0,
         "7"},
        {"select avg(line) from tccom002", kValue | kGroups, false, {{"7"}, {"8"}}, 0, "7"},
        {"select max(line), cust from tccom002 group by cust having count(*) > 2",
         kValue | kGroups,
         true,
         {{"7", "A", nullptr}, {"9", "A", nullptr}},
         1,
         "null"},
        {"select max(line), cust from tccom002 group by cust having count(*) > 2",
         kValue | kGroups,
         true,
         {{"7", "A", nullptr}, {"9", "A", nullptr}, {"8", "A", nullptr}},
         0,
         "9"},
    });
}

// A set holds each value of the first column once, nulls none, and is delivered rewound; a set
// without members answers 1. Grouped in the store, the members are the finished groups' values.
TEST_F(Materialise, ASetHoldsEachValueOnce) {
    run({
        {"select line from tccom002", kSet, false, {{"3"}, {nullptr}, {"1"}, {"3"}}, 0, "1,3"},
        {"select line from tccom002", kSet, false, {{nullptr}}, 1, ""},
        {"select line from tccom002", kSet, false, {}, 1, ""},
        {"select name from tccom001", kSet, false, {{"b"}, {"a"}, {"b"}}, 0, "a,b"},
        {"select count(*), cust from tccom002 group by cust",
         kSet | kGroups,
         false,
         {{nullptr, "A"}, {nullptr, "B"}, {nullptr, "A"}},
         0,
         "1,2"},
        {"select count(*) from tccom002", kSet | kGroups, false, {}, 0, "0"},
        {"select max(line), cust from tccom002 group by cust",
         kSet | kGroups,
         false,
         {{nullptr, "A"}, {"4", "B"}},
         0,
         "4"},
    });
}

// Existence asks for one row only.
TEST_F(Materialise, ExistenceAsksForOneRow) {
    compile("select line from tccom002", kExists);
    EXPECT_EQ(materialise({{"1"}, {"2"}}), 0);
    EXPECT_EQ(result(), "1");
    EXPECT_EQ(calls_, 1);
    EXPECT_EQ(materialise({}), 0);
    EXPECT_EQ(result(), "0");
}

// Each evaluation starts from an empty store and an empty set: nothing of the one before stays.
TEST_F(Materialise, EachEvaluationStartsFromEmptyStores) {
    compile("select max(line) from tccom002", kValue | kGroups);
    ASSERT_EQ(materialise({{"7"}}), 0);
    ASSERT_EQ(materialise({{"3"}}), 0);
    EXPECT_EQ(result(), "3");
    EXPECT_EQ(record_.rds->tot_entry, 1);

    compile("select line from tccom002", kSet);
    ASSERT_EQ(materialise({{"1"}, {"2"}}), 0);
    ASSERT_EQ(materialise({{"5"}}), 0);
    EXPECT_EQ(result(), "5");
    EXPECT_EQ(materialise({}), 1);
    EXPECT_EQ(result(), "");
}

// A failing walk fails the evaluation and leaves the record unopened for the next one; records
// without what their mode needs are illegal conditions.
TEST_F(Materialise, FailuresLeaveTheRecordForTheNextEvaluation) {
    compile("select line from tccom002", kValue);
    auto failing = [](QpcEvalRecord *, void *) { return -1; };
    EXPECT_EQ(qp_view_materialise_rows(&record_, &target_, failing, nullptr), -1);
    EXPECT_NE(record_.state, QPC_EVAL_RUNNING);
    EXPECT_EQ(materialise({{"4"}}), 0);
    EXPECT_EQ(result(), "4");

    testing::internal::CaptureStderr();
    QpViewResult no_set = target_;  // a set without its set
    compile("select line from tccom002", kSet);
    no_set.set = nullptr;
    EXPECT_EQ(qp_view_materialise_rows(&record_, &no_set, next_row, this), -1);
    compile("select name from tccom001", kValue);  // a text too long for the buffer
    target_.text_size = 4;
    EXPECT_EQ(materialise({{"abc"}}), -1);
    record_.flags = (record_.flags & ~QPC_EVAL_MODE) | 6;  // no such mode
    EXPECT_EQ(materialise({}), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Illegal condition at qp_view.c:"), std::string::npos) << err;
}

class SubqueryWalk : public Materialise {
  protected:
    QpcCondNode *step(int oper, QpOperand *left) {
        auto *p = static_cast<QpcPredicate *>(qp_alloc(sizeof(QpcPredicate)));
        auto *n = static_cast<QpcCondNode *>(qp_alloc(sizeof(QpcCondNode)));
        p->oper = oper;
        p->left = left;
        n->kind = QPC_NODE_LEAF | QPC_NODE_AND;
        n->predicate = p;
        return n;
    }
    // The record's steps: only "EndQ", a walk that completes one row at once, whose first column
    // is `value` (no database view delivers it).
    void one_row_walk(long value) {
        record_.steps = step(QP_OP_END_QUERY, nullptr);
        record_.out_view = views_;
        record_.out_source = sources_;
        rds_set_long(&record_.rds->columns[0], record_.row, value);
    }
    QpcDbView *views_[2] = {nullptr, nullptr};
    int16_t sources_[2] = {-1, -1};
};

// The next result of a subquery view: a value or flag once per reset, a set member by member.
TEST_F(SubqueryWalk, TheNextResultFollowsTheRecordsState) {
    compile("select line from tccom002", kExists);
    one_row_walk(0);
    EXPECT_EQ(qp_view_next(&record_, &target_), 0);
    EXPECT_EQ(result(), "1");
    EXPECT_EQ(qp_view_next(&record_, &target_), 1);  // already delivered
    EXPECT_EQ(record_.state, QPC_EVAL_OPENED);
    value_.value.lng = 0;
    EXPECT_EQ(qp_view_next(&record_, &target_), 0);
    EXPECT_EQ(result(), "1");

    compile("select line from tccom002", kValue);
    one_row_walk(42);
    EXPECT_EQ(qp_view_next(&record_, &target_), 0);
    EXPECT_EQ(result(), "42");
    qp_view_reset(&record_);
    EXPECT_EQ(record_.state, QPC_EVAL_OPENED);
    rds_set_long(&record_.rds->columns[0], record_.row, 43);
    EXPECT_EQ(qp_view_next(&record_, &target_), 0);
    EXPECT_EQ(result(), "43");

    compile("select line from tccom002", kSet);
    one_row_walk(9);
    EXPECT_EQ(qp_view_next(&record_, &target_), 0);  // the first member
    EXPECT_EQ(qp_view_next(&record_, &target_), 1);  // no second
    EXPECT_EQ(record_.state, QPC_EVAL_AT_END);
    EXPECT_EQ(qp_view_next(&record_, &target_), 1);
    rds_rewind(target_.set);
    EXPECT_EQ(members(target_.set), "9");
}

// A reset puts the database views of the first chain back to needing a request, unless the
// record's one view takes input groups.
TEST_F(SubqueryWalk, AResetRunsTheViewsOfTheFirstChainAfresh) {
    QpcDbView first{}, second{};
    QpOperand left{}, right{};
    left.kind = right.kind = QPC_DB_VIEW;
    left.value.record = &first;
    right.value.record = &second;
    QpcCondNode *a = step(QP_OP_DBVIEW, &left);
    a->next = step(QP_OP_DBVIEW, &right);
    a->next->next = step(QP_OP_END_QUERY, nullptr);
    for (const int32_t flags : {kValue, kValue | QPC_EVAL_VIEW_INPUTS}) {
        SCOPED_TRACE(flags);
        QpcEvalRecord e{};
        e.flags = flags;
        e.steps = a;
        e.state = QPC_EVAL_RUNNING;
        e.top = 2;
        first.fetch_state = QPC_FETCH_DONE;
        second.fetch_state = QPC_FETCH_LAST;
        qp_view_reset(&e);
        EXPECT_EQ(e.state, QPC_EVAL_OPENED);
        EXPECT_EQ(e.top, 0);
        const bool afresh = !(flags & QPC_EVAL_VIEW_INPUTS);
        EXPECT_EQ(first.fetch_state, afresh ? QPC_FETCH_NEEDED : QPC_FETCH_DONE);
        EXPECT_EQ(second.fetch_state, afresh ? QPC_FETCH_NEEDED : QPC_FETCH_LAST);
    }
}

}  // namespace

namespace {

// An AVG grouped in the store divides by the count of its values: nulls neither add nor count,
// nulls only give the null value (mode 1) or no member (mode 2).
TEST_F(Materialise, AnAverageSkipsNulls) {
    run({
        {"select avg(line) from tccom002",
         kValue | kGroups,
         false,
         {{nullptr}, {nullptr}, {nullptr}, {"7"}},
         0,
         "7"},
        {"select avg(line), count(*) from tccom002",
         kValue | kGroups,
         false,
         {{"7", nullptr}, {nullptr, nullptr}, {"8", nullptr}},
         0,
         "7"},
        {"select avg(line) from tccom002",
         kValue | kGroups,
         false,
         {{nullptr}, {nullptr}},
         0,
         "null"},
        {"select avg(line), cust from tccom002 group by cust",
         kSet | kGroups,
         false,
         {{nullptr, "A"}, {"4", "A"}, {nullptr, "B"}, {"6", "C"}, {"9", "C"}},
         0,
         "4,7"},
    });
}

}  // namespace

namespace {

// A member that cannot be kept in the set (here a number for a set of texts) fails the
// evaluation with a message and the query's error, taken row by row or from the finished groups.
TEST_F(Materialise, AMemberTheSetCannotKeepFailsWithAMessage) {
    for (const char *statement :
         {"select line from tccom002", "select max(line), cust from tccom002 group by cust"}) {
        SCOPED_TRACE(statement);
        const bool grouped = std::string(statement).find("group") != std::string::npos;
        compile(statement, kSet | (grouped ? kGroups : 0));
        QpRdsColumn text{};
        text.type = RDS_STR;
        text.size = 4;
        text.depth = 1;
        text.state = text.prev_state = RDS_VALUE;
        target_.set = rds_create(RDS_FIXED | RDS_INDEXED, query_.runtime_group, 4, 4, 1, &text);
        ASSERT_NE(target_.set, nullptr);
        EXPECT_EQ(materialise(grouped ? Rows{{"4", "A"}} : Rows{{"4"}}), -1);
        EXPECT_EQ(report_texts(), Texts{"The rows of a subquery cannot be kept"});
        EXPECT_EQ(query_.error_number, 301);
        EXPECT_NE(record_.state, QPC_EVAL_RUNNING);
    }
}

}  // namespace

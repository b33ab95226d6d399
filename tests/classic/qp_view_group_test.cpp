// A main view collected in its result store: grouping, AVG, HAVING and ordering after grouping,
// unique rows and the row limit, over views compiled from statements with output columns and
// input rows made by hand as the planner and the step walk make them.
#include "classic/run/qp_view_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "classic/classic_test_support.h"
#include "classic/syntax/qc_parse.h"
#include "classic/run/qp_eval.h"
#include "classic/run/qp_view.h"
#include "rowstore/qp_rds.h"
#include "support/dd_fixture.h"

namespace {

using classictest::ClassicTest;
using classictest::PlannedOutColumns;
using classictest::PutInputRow;
using classictest::report_texts;
using Rows = std::vector<std::vector<const char *>>;
using Texts = std::vector<std::string>;

constexpr int32_t kGrouped = 4 | QPC_EVAL_GROUPS;
constexpr int32_t kGroupedSorted = 4 | QPC_EVAL_GROUPS | QPC_EVAL_SORTS;

class ViewGroupTest : public ClassicTest {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        ClassicTest::SetUp();
    }

    // Compiles `text` and gives the record one output column per select item, typed as the
    // planner types them (COUNT a lng of its own, SUM and AVG by their item's type), then makes
    // its result store.
    void compile(const std::string &text, int32_t flags, int32_t row_limit = 0) {
        ASSERT_EQ(qc_parse_text(text.c_str()), 0);
        ASSERT_TRUE(report_texts().empty()) << report_texts()[0];
        QpcSelPart *sel = query_.select_parts;
        record_ = QpcEvalRecord{};
        record_.sel = sel;
        record_.flags = flags;
        record_.state = QPC_EVAL_NEW;
        record_.row_limit = row_limit;
        out_ = PlannedOutColumns(sel);
        record_.out = out_.data();
        record_.out_count = static_cast<int16_t>(out_.size());
        ASSERT_NE(rds_create_for_view(&record_, sel), nullptr);
    }

    // The walk's side: each call puts the next input row into the record's row buffer with its
    // column states (a null pointer is a null value; COUNT columns get 0).
    static int next_row(QpcEvalRecord *e, void *self) {
        auto *t = static_cast<ViewGroupTest *>(self);
        ++t->calls_;
        if (t->fail_at_ > 0 && t->calls_ == t->fail_at_) return -1;
        if (t->next_ >= t->input_.size()) return 1;
        PutInputRow(e, t->input_[t->next_++]);
        return 0;
    }

    // Every row the view delivers, as "value|value|..." ("null" for a null status).
    Texts deliver() {
        Texts rows;
        int r;
        while ((r = qp_view_next_stored(&record_, next_row, this)) == 0) rows.push_back(current());
        EXPECT_EQ(r, 1) << (report_texts().empty() ? "" : report_texts()[0]);
        EXPECT_EQ(record_.state, QPC_EVAL_AT_END);
        EXPECT_EQ(qp_view_next_stored(&record_, next_row, this), 1);
        return rows;
    }
    std::string current() const {
        std::string row;
        for (int i = 0; i < record_.out_count; ++i) {
            const QpRdsColumn &col = record_.rds->columns[out_[i].store_column];
            if (i > 0) row += "|";
            if (out_[i].status == 2) {
                row += "null";
            } else if (col.type == RDS_FLT || col.type == RDS_DBL) {
                char text[32];
                std::snprintf(text, sizeof text, "%g", rds_get_double(&col, record_.row));
                row += text;
            } else if (col.type <= RDS_LNG) {
                row += std::to_string(rds_get_long(&col, record_.row));
            } else {
                std::string s(reinterpret_cast<const char *>(out_[i].data),
                              static_cast<size_t>(out_[i].size));
                row += s.substr(0, s.find_last_not_of(' ') + 1);
            }
        }
        return row;
    }

    // A grouped statement, the input rows of its view and the rows it must deliver.
    struct GroupedCase {
        const char *statement;
        Rows input;
        Texts rows;
    };
    // Compiles each case's statement as a grouping in the store, feeds it its input and checks
    // what it delivers.
    void expect_grouped(const std::vector<GroupedCase> &cases) {
        for (const GroupedCase &c : cases) {
            SCOPED_TRACE(c.statement);
            query_.select_parts = nullptr;
            compile(c.statement, kGrouped);
            input_ = c.input;
            next_ = 0;
            EXPECT_EQ(deliver(), c.rows);
        }
    }

    // A view that delivers every used column of the first table of `sel`, in their order; it
    // lives until the next call.
    QpcDbView *view_of_first_table(QpcSelPart *sel) {
        delivered_.clear();
        for (QpcColUse *u = sel->tables->columns; u != nullptr; u = u->next)
            delivered_.push_back(
                {sel->tables, u->column, 0, static_cast<int16_t>(delivered_.size()), 0});
        view_ = QpcDbView{};
        view_.out = delivered_.data();
        view_.out_count = static_cast<int32_t>(delivered_.size());
        return &view_;
    }

    QpcEvalRecord record_{};
    std::vector<QpcOutColumn> out_;
    Rows input_;
    size_t next_ = 0;
    int calls_ = 0;
    std::vector<QpcDbvOutCol> delivered_;
    QpcDbView view_{};
    int fail_at_ = 0;
};

// Over no rows, a view of COUNTs alone delivers one row of zero counts; a view with another
// column delivers none.
TEST_F(ViewGroupTest, CountsOverNoRowsGiveOneRowOfZeros) {
    struct Case {
        const char *statement;
        Texts rows;
    };
    const Case cases[] = {
        {"select count(*) from tccom001", {"0"}},
        {"select count(*), count(tccom001) from tccom001", {"0|0"}},
        {"select code, count(*) from tccom001 group by code", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        query_.select_parts = nullptr;
        compile(c.statement, kGrouped);
        EXPECT_EQ(deliver(), c.rows);
    }
}

// AVG is the group's sum divided by its count: integer division for AVG(L), floating for AVG(D);
// the store counts the AVG's values itself, so that no COUNT column is needed.
TEST_F(ViewGroupTest, AveragesDivideTheSumByTheGroupsCount) {
    expect_grouped({
        {"select cust, avg(line), count(*) from tccom002 group by cust",
         {{"A", "7", nullptr}, {"B", "-7", nullptr}, {"A", "8", nullptr}},
         {"A|7|2", "B|-7|1"}},
        {"select code, avg(amount), count(*) from tccom001 group by code",
         {{"A", "7.0", nullptr}, {"A", "8.0", nullptr}},
         {"A|7.5|2"}},
        // No COUNT column among the output columns.
        {"select cust, avg(line) from tccom002 group by cust", {{"A", "7"}, {"A", "8"}}, {"A|7"}},
    });
}

// HAVING removes groups (after their AVG is finished) before ORDER BY sorts the rest; the sort
// runs over the finished groups, by an aggregate no merge could order by.
TEST_F(ViewGroupTest, HavingDropsGroupsBeforeTheRestIsSorted) {
    compile("select name, count(*) from tccom001 group by name having count(*) > 1 order by 2 desc",
            kGroupedSorted);
    for (const char *name : {"a", "b", "a", "c", "c", "c", "b", "d"})
        input_.push_back({name, nullptr});
    EXPECT_EQ(deliver(), (Texts{"c|3", "a|2", "b|2"}));
    EXPECT_EQ(qp_eval_hooks.having_value, nullptr);  // the hook was put back

    // The average HAVING sees is finished: A's is 7 (not its sum 15).
    query_.select_parts = nullptr;
    compile("select cust, avg(line), count(*) from tccom002 group by cust having avg(line) > 7",
            kGrouped);
    input_ = {{"A", "7", nullptr}, {"A", "8", nullptr}, {"B", "9", nullptr}};
    next_ = 0;
    EXPECT_EQ(deliver(), (Texts{"B|9|1"}));
}

// A row limit over a grouped view delivers that many groups, each over all of its rows; a view
// that appends its rows stops collecting at the limit.
TEST_F(ViewGroupTest, ARowLimitCountsDeliveredRows) {
    struct Case {
        const char *statement;
        int32_t flags;
        Texts rows;
        int calls;  // rows the walk was asked for
    };
    const Case cases[] = {
        {"select name, count(*) from tccom001 group by name", kGrouped, {"a|2", "b|1", "c|1"}, 7},
        {"select name from tccom001", 4, {"e", "a", "b"}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        query_.select_parts = nullptr;
        compile(c.statement, c.flags, 3);
        input_.clear();
        for (const char *name : {"e", "a", "b", "c", "d", "a"}) input_.push_back({name, nullptr});
        next_ = 0;
        calls_ = 0;
        EXPECT_EQ(deliver(), c.rows);
        EXPECT_EQ(calls_, c.calls);
        // A restart (a new execution) collects and delivers afresh.
        qp_view_restart(&record_);
        next_ = 0;
        EXPECT_EQ(deliver(), c.rows);
    }
}

// A view that asks for unique rows delivers each distinct row once (nulls equal to nulls), also
// when ordered by some of its columns.
TEST_F(ViewGroupTest, UniqueRowsAreDeliveredOnce) {
    compile("select name, code from tccom001", 4 | QPC_EVAL_UNIQUE);
    input_ = {{"a", "1"}, {"b", "2"}, {"a", "1"}, {nullptr, "3"}, {nullptr, "3"}, {"a", "2"}};
    Texts rows = deliver();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Texts{"a|1", "a|2", "b|2", "null|3"}));

    query_.select_parts = nullptr;
    compile("select name, code from tccom001 order by name desc",
            4 | QPC_EVAL_UNIQUE | QPC_EVAL_SORTS);
    input_ = {{"a", "1"}, {"b", "2"}, {"a", "1"}, {"a", "2"}, {"b", "2"}};
    next_ = 0;
    rows = deliver();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "b|2");
    std::sort(rows.begin() + 1, rows.end());
    EXPECT_EQ(rows, (Texts{"b|2", "a|1", "a|2"}));
}

// A group is written back only over a row that was read: the read position must lie in
// 1 .. row count.
TEST_F(ViewGroupTest, AGroupIsWrittenBackOnlyOverARowRead) {
    compile("select name, count(*) from tccom001 group by name", kGrouped);
    input_ = {{"a", nullptr}, {"b", nullptr}};
    ASSERT_EQ(qp_view_next_stored(&record_, next_row, this), 0);
    QpRds *s = record_.rds;
    ASSERT_EQ(s->tot_entry, 2);
    for (int32_t position : {0, 3, 4}) {
        SCOPED_TRACE(position);
        classictest::reports().clear();
        s->position = position;
        EXPECT_EQ(qp_view_write_group(s, record_.row), -1);
        ASSERT_EQ(report_texts().size(), 1u);
        EXPECT_EQ(report_texts()[0], "InsIdx too large (rds->tot_entry 2 ins_idx " +
                                         std::to_string(position - 1) + ")\n");
    }
    s->position = 2;
    EXPECT_EQ(qp_view_write_group(s, record_.row), 0);
}

// Failures of the walk, of HAVING and of a record without store end the collecting with -1.
TEST_F(ViewGroupTest, FailuresEndTheCollecting) {
    compile("select name, count(*) from tccom001 group by name", kGrouped);
    input_ = {{"a", nullptr}, {"b", nullptr}};
    fail_at_ = 2;
    EXPECT_EQ(qp_view_next_stored(&record_, next_row, this), -1);
    EXPECT_NE(record_.state, QPC_EVAL_RUNNING);

    // A HAVING aggregate that no output column carries.
    query_.select_parts = nullptr;
    compile("select name, max(amount) from tccom001 group by name having max(amount) > 1",
            kGrouped);
    out_[1].function = QPC_OUT_MIN;
    next_ = 0;
    fail_at_ = 0;
    classictest::reports().clear();
    EXPECT_EQ(qp_view_next_stored(&record_, next_row, this), -1);
    EXPECT_EQ(report_texts(), Texts{"HAVING operand is no output column of the view"});
    EXPECT_EQ(qp_eval_hooks.having_value, nullptr);

    // Finishing needs a store with group functions; delivering needs mode 4 and a store. Each is
    // traced as an illegal condition of the view.
    QpcEvalRecord bare{};
    bare.flags = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qp_view_finish_groups(&bare), -1);
    EXPECT_EQ(qp_view_next_stored(&bare, next_row, this), -1);
    query_.select_parts = nullptr;
    classictest::reports().clear();
    compile("select name from tccom001", 4 | QPC_EVAL_UNIQUE);  // a store without group functions
    EXPECT_EQ(qp_view_finish_groups(&record_), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    size_t traced = 0;
    for (size_t at = err.find("Illegal condition at "); at != std::string::npos;
         at = err.find("Illegal condition at ", at + 1), ++traced)
        EXPECT_EQ(err.compare(at, 31, "Illegal condition at qp_view.c:"), 0) << err.substr(at);
    EXPECT_EQ(traced, 3u) << err;
}

}  // namespace

namespace {

// A GROUP BY over tables of two database views: the record's output columns come from the
// tables' grouping and aggregate records, each delivered by the view that holds its column.
TEST_F(ViewGroupTest, APlanOverTwoViewsGroupsInTheStore) {
    ASSERT_EQ(qc_parse_text("select c.code, avg(o.line), max(o.cust) from tccom001 c, tccom002 o "
                            "where o.cust = c.code group by c.code having count(*) > 1"),
              0);
    ASSERT_TRUE(report_texts().empty()) << report_texts()[0];
    QpcSelPart *sel = query_.select_parts;
    // The database views deliver their tables' columns as they are.
    auto column_of = [&](const char *table,
                         const char *name) -> std::pair<QpcTable *, dd_column *> {
        for (QpcTable *t = sel->tables; t != nullptr; t = t->next) {
            if (std::strcmp(t->name, table) != 0) continue;
            for (QpcColUse *u = t->columns; u != nullptr; u = u->next)
                if (std::string(u->column->full_name).ends_with(std::string(".") + name))
                    return {t, u->column};
        }
        ADD_FAILURE() << table << "." << name;
        return {nullptr, nullptr};
    };
    const auto code = column_of("c", "code"), line = column_of("o", "line"),
               cust = column_of("o", "cust");
    QpcDbvOutCol first[] = {{code.first, code.second, 0, 0, 0}};
    QpcDbvOutCol second[] = {{line.first, line.second, 0, 0, 0},
                             {cust.first, cust.second, 0, 1, 0}};
    QpcDbView v1{}, v2{};
    v1.out = first;
    v1.out_count = 1;
    v2.out = second;
    v2.out_count = 2;
    QpcDbView *views[] = {&v1, &v2};
    record_ = QpcEvalRecord{};
    record_.state = QPC_EVAL_NEW;
    QpcDbView **out_view = nullptr;
    int16_t *out_source = nullptr;
    ASSERT_EQ(qp_view_plan_groups(&record_, sel, views, 2, &out_view, &out_source), 0)
        << report_texts()[0];
    EXPECT_EQ(record_.flags & (QPC_EVAL_MODE | QPC_EVAL_GROUPS | QPC_EVAL_SORTS),
              4 | QPC_EVAL_GROUPS);
    EXPECT_EQ(record_.sel, sel);
    ASSERT_EQ(record_.out_count, 4);  // code, AVG, MAX and one COUNT

    // What each output column carries, and from where.
    struct Carried {
        const QpcOutColumn *column;
        QpcDbView *view;
        int16_t source;
        int at;  // output column index
    };
    auto carried = [&](const QpcTable *t, const dd_column *c, int function) {
        const QpcOutColumn *o = qp_view_group_column(&record_, t, c, function);
        EXPECT_NE(o, nullptr);
        const auto i = o != nullptr ? o - record_.out : 0;
        return Carried{o, out_view[i], out_source[i], static_cast<int>(i)};
    };
    const Carried by_code = carried(code.first, code.second, 0);
    const Carried average = carried(line.first, line.second, QPC_FN_AVG);
    const Carried most = carried(cust.first, cust.second, QPC_FN_MAX);
    const Carried count = carried(nullptr, nullptr, QPC_FN_COUNT);
    EXPECT_EQ(by_code.view, &v1);
    EXPECT_EQ(by_code.source, 0);
    EXPECT_EQ(average.view, &v2);
    EXPECT_EQ(average.source, 0);
    EXPECT_EQ(average.column->function, QPC_OUT_AVG_LONG);
    EXPECT_EQ(most.view, &v2);
    EXPECT_EQ(most.source, 1);
    EXPECT_EQ(count.view, nullptr);
    EXPECT_EQ(count.source, -1);

    // Rows of the join merge into groups; HAVING drops the group of one row.
    out_.assign(record_.out, record_.out + record_.out_count);
    record_.out = out_.data();
    auto row = [&](const char *c, const char *l, const char *u) {
        std::vector<const char *> values(4, nullptr);
        values[by_code.at] = c;
        values[average.at] = l;
        values[most.at] = u;
        return values;
    };
    input_ = {row("A", "7", "x"), row("B", "3", "y"), row("A", "8", "z")};
    ASSERT_EQ(qp_view_next_stored(&record_, next_row, this), 0);
    auto value = [&](const Carried &c) {
        const QpRdsColumn &col = record_.rds->columns[out_[c.at].store_column];
        return col.type <= RDS_LNG
                   ? std::to_string(rds_get_long(&col, record_.row))
                   : std::string(reinterpret_cast<const char *>(record_.row + col.offset), 1);
    };
    EXPECT_EQ(value(by_code), "A");
    EXPECT_EQ(value(average), "7");
    EXPECT_EQ(value(most), "z");
    EXPECT_EQ(value(count), "2");
    EXPECT_EQ(qp_view_next_stored(&record_, next_row, this), 1);

    // A column that no view delivers.
    v2.out_count = 1;
    classictest::reports().clear();
    QpcEvalRecord again{};
    EXPECT_EQ(qp_view_plan_groups(&again, sel, views, 2, &out_view, &out_source), -1);
    EXPECT_EQ(report_texts().size(), 1u);
}

// Grouping over one table: every COUNT record shares one COUNT column, by which AVG divides.
TEST_F(ViewGroupTest, AveragesOfAPlanDivideByTheirCount) {
    ASSERT_EQ(
        qc_parse_text("select cust, avg(line) from tccom002 group by cust having count(*) > 1"), 0);
    QpcSelPart *sel = query_.select_parts;
    QpcDbView *views[] = {view_of_first_table(sel)};
    record_ = QpcEvalRecord{};
    record_.state = QPC_EVAL_NEW;
    QpcDbView **out_view = nullptr;
    int16_t *out_source = nullptr;
    ASSERT_EQ(qp_view_plan_groups(&record_, sel, views, 1, &out_view, &out_source), 0)
        << report_texts()[0];
    ASSERT_EQ(record_.out_count, 3);
    out_.assign(record_.out, record_.out + record_.out_count);
    record_.out = out_.data();
    int cust = -1, avg = -1;
    for (int i = 0; i < 3; ++i) {
        if (out_[i].function == QPC_OUT_AVG_LONG) avg = i;
        if (out_[i].function == QPC_OUT_NONE) cust = i;
    }
    ASSERT_TRUE(cust >= 0 && avg >= 0);
    for (const auto &[c, l] :
         std::vector<std::pair<const char *, const char *>>{{"A", "7"}, {"A", "8"}, {"B", "9"}}) {
        std::vector<const char *> values(3, nullptr);
        values[cust] = c;
        values[avg] = l;
        input_.push_back(values);
    }
    ASSERT_EQ(qp_view_next_stored(&record_, next_row, this), 0);
    EXPECT_EQ(rds_get_long(&record_.rds->columns[avg], record_.row), 7);
    EXPECT_EQ(qp_view_next_stored(&record_, next_row, this), 1);  // B's one row fails HAVING
}

// A store that cannot be made (here an ORDER BY item that no output column carries) fails the
// plan with its message and leaves the record as it was: its select part, output columns, flags
// and store.
TEST_F(ViewGroupTest, APlanWhoseStoreCannotBeMadeLeavesTheRecordAsItWas) {
    ASSERT_EQ(qc_parse_text("select cust, avg(line) from tccom002 group by cust order by cust"), 0);
    ASSERT_TRUE(report_texts().empty()) << report_texts()[0];
    QpcSelPart *sel = query_.select_parts;
    auto *cust = static_cast<QpcSelItem *>(sel->items);
    ASSERT_NE(cust->next, nullptr);
    // The ORDER BY item now names the AVG's column as a plain column: no output column has it.
    QpcSelItem plain_line = *cust;
    plain_line.resolved = nullptr;
    for (QpcColUse *u = sel->tables->columns; u != nullptr; u = u->next)
        if (std::string(u->column->full_name).ends_with(".line")) plain_line.resolved = u;
    ASSERT_NE(plain_line.resolved, nullptr);
    static_cast<QpcOrderItem *>(sel->order_by)->item = &plain_line;
    QpcDbView *views[] = {view_of_first_table(sel)};
    QpcSelPart other{};
    QpcOutColumn kept{};
    record_ = QpcEvalRecord{};
    record_.state = QPC_EVAL_NEW;
    record_.sel = &other;
    record_.out = &kept;
    record_.out_count = 1;
    record_.flags = QPC_EVAL_LINKED | QPC_EVAL_STREAMED;
    QpcDbView **out_view = nullptr;
    int16_t *out_source = nullptr;
    classictest::reports().clear();
    EXPECT_EQ(qp_view_plan_groups(&record_, sel, views, 1, &out_view, &out_source), -1);
    EXPECT_EQ(report_texts(), Texts{"ORDER BY item 'cust' is no output column of the view"});
    EXPECT_EQ(record_.sel, &other);
    EXPECT_EQ(record_.out, &kept);
    EXPECT_EQ(record_.out_count, 1);
    EXPECT_EQ(record_.flags, QPC_EVAL_LINKED | QPC_EVAL_STREAMED);
    EXPECT_EQ(record_.rds, nullptr);
    EXPECT_EQ(record_.row, nullptr);
    EXPECT_EQ(out_view, nullptr);
    EXPECT_EQ(out_source, nullptr);
}

// An AVG without a COUNT record (here one of HAVING only: the compiler adds a COUNT for the
// select list's AVGs) needs no output column to divide by: the store keeps the count of its
// values after the output columns, so HAVING compares the group's average, never a null for want
// of a count.
TEST_F(ViewGroupTest, AnAverageWithoutACountGetsACountColumnToDivideBy) {
    ASSERT_EQ(
        qc_parse_text("select cust, sum(line) from tccom002 group by cust having avg(line) > 7"),
        0);
    ASSERT_TRUE(report_texts().empty()) << report_texts()[0];
    QpcSelPart *sel = query_.select_parts;
    QpcDbView *views[] = {view_of_first_table(sel)};
    record_ = QpcEvalRecord{};
    record_.state = QPC_EVAL_NEW;
    QpcDbView **out_view = nullptr;
    int16_t *out_source = nullptr;
    ASSERT_EQ(qp_view_plan_groups(&record_, sel, views, 1, &out_view, &out_source), 0)
        << report_texts()[0];
    ASSERT_EQ(record_.out_count, 3);          // cust, SUM and AVG
    ASSERT_EQ(record_.rds->column_count, 4);  // and the count of the AVG's values
    EXPECT_EQ(record_.rds->columns[3].type, RDS_LNG);
    out_.assign(record_.out, record_.out + record_.out_count);
    record_.out = out_.data();
    int cust = -1, sum = -1, avg = -1;
    for (int i = 0; i < 3; ++i) {
        if (out_[i].function == QPC_OUT_NONE) cust = i;
        if (out_[i].function == QPC_OUT_SUM_LONG) sum = i;
        if (out_[i].function == QPC_OUT_AVG_LONG) avg = i;
    }
    ASSERT_TRUE(cust >= 0 && sum >= 0 && avg >= 0);
    for (const auto &[c, l] : std::vector<std::pair<const char *, const char *>>{
             {"A", "7"}, {"B", "-9"}, {"A", "8"}, {"A", "9"}}) {
        std::vector<const char *> values(3, nullptr);
        values[cust] = c;
        values[sum] = l;
        values[avg] = l;
        input_.push_back(values);
    }
    // A's average is 8 (24 / 3); B's -9 fails HAVING.
    const Texts rows = deliver();
    ASSERT_EQ(rows.size(), 1u);
    std::vector<std::string> values(3);
    values[cust] = "A";
    values[sum] = "24";
    values[avg] = "8";
    EXPECT_EQ(rows[0], values[0] + "|" + values[1] + "|" + values[2]);
}

}  // namespace

namespace {

// An AVG divides by the count of the values it summed, not by the group's rows: nulls add nothing
// to either, an AVG over nulls only is null, and COUNT(*) still counts every row. HAVING sees the
// same average (a null one holds for no comparison).
TEST_F(ViewGroupTest, AveragesSkipNulls) {
    expect_grouped({
        {"select cust, avg(line), count(*) from tccom002 group by cust",
         {{"A", nullptr, nullptr},
          {"A", "7", nullptr},
          {"B", nullptr, nullptr},
          {"A", nullptr, nullptr},
          {"C", "4", nullptr},
          {"A", "8", nullptr},
          {"B", nullptr, nullptr}},
         {"A|7|4", "B|null|2", "C|4|1"}},
        // Without COUNT(*), and beside a SUM of the same column.
        {"select cust, sum(line), avg(line) from tccom002 group by cust",
         {{"A", nullptr, nullptr}, {"A", "3", "3"}, {"A", "-9", "-9"}, {"A", nullptr, nullptr}},
         {"A|-6|-3"}},
        {"select code, avg(amount), count(*) from tccom001 group by code",
         {{"A", nullptr, nullptr}, {"A", "1.0", nullptr}, {"A", "2.5", nullptr}},
         {"A|1.75|3"}},
        {"select cust, avg(line), count(*) from tccom002 group by cust having avg(line) > 6",
         {{"A", nullptr, nullptr}, {"A", "7", nullptr}, {"B", nullptr, nullptr}},
         {"A|7|2"}},
    });
}

}  // namespace

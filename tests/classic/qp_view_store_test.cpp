// The result store of an evaluation view, over views compiled from statements and output columns
// made by hand as the planner makes them.
#include "classic/run/qp_view_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "classic/classic_test_support.h"
#include "classic/syntax/qc_parse.h"
#include "rowstore/qp_rds.h"
#include "support/dd_fixture.h"

namespace {

using classictest::ClassicTest;
using classictest::report_texts;
using classictest::reports;

class ViewStoreTest : public ClassicTest {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        ClassicTest::SetUp();
    }
    // Compiles `text` and gives the record one plain output column per select item, in order.
    QpcSelPart *compile(const std::string &text) {
        EXPECT_EQ(qc_parse_text(text.c_str()), 0);
        EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
        QpcSelPart *sel = query_.select_parts;
        record_ = QpcEvalRecord{};
        record_.sel = sel;
        for (auto *item = static_cast<QpcSelItem *>(sel->items); item != nullptr; item = item->next)
            if (item->kind & QPC_ITEM_WRITTEN) {
                QpcTable *table = nullptr;
                dd_column *column = nullptr;
                EXPECT_TRUE(qc_item_column(item, &table, &column));
                QpcOutColumn c{};
                c.table = table;
                c.column = column;
                out_.push_back(c);
            }
        record_.out = out_.data();
        record_.out_count = static_cast<int16_t>(out_.size());
        return sel;
    }
    // Puts a row of strings (blank padded to each column's size) into the store.
    void put(const std::vector<std::string> &values) {
        for (size_t i = 0; i < values.size(); ++i) {
            std::memset(out_[i].data, ' ', static_cast<size_t>(out_[i].size));
            std::memcpy(out_[i].data, values[i].data(), values[i].size());
        }
    }
    std::string text(int column) {
        std::string s(reinterpret_cast<const char *>(out_[column].data),
                      static_cast<size_t>(out_[column].size));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    QpcEvalRecord record_{};
    std::vector<QpcOutColumn> out_;
};

// The store's form follows what the record asks of it.
TEST_F(ViewStoreTest, TheStoreFormFollowsTheRecord) {
    struct Case {
        int32_t flags;
        int32_t store_flags;
    };
    const Case cases[] = {
        {4, RDS_REDUCED},
        {2, RDS_FIXED | RDS_INDEXED},
        {4 | QPC_EVAL_SORTS, RDS_FIXED | RDS_INDEXED | RDS_STATES},
        {4 | QPC_EVAL_GROUPS, RDS_FIXED | RDS_INDEXED | RDS_STATES},
        {QPC_EVAL_STREAMED | QPC_EVAL_SORTS, RDS_FIXED | RDS_STATES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        query_.select_parts = nullptr;
        out_.clear();
        QpcSelPart *sel = compile("select code, name from tccom001");
        record_.flags = c.flags;
        QpRds *rds = rds_create_for_view(&record_, sel);
        ASSERT_NE(rds, nullptr);
        EXPECT_EQ(rds->flags & (RDS_REDUCED | RDS_FIXED | RDS_INDEXED | RDS_STATES), c.store_flags);
        EXPECT_EQ(record_.rds, rds);
        ASSERT_NE(record_.row, nullptr);
        ASSERT_EQ(rds->column_count, 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(out_[i].store_column, i);
            EXPECT_EQ(out_[i].data, record_.row + rds->columns[i].offset);
            EXPECT_EQ(out_[i].size, rds->columns[i].size * rds->columns[i].depth);
        }
    }
}

// A record that sorts keys its store by the view's ORDER BY items: rows come back in that order.
TEST_F(ViewStoreTest, ASortingStoreOrdersByTheViewsOrderBy) {
    QpcSelPart *sel = compile("select name, code from tccom001 order by name desc, code");
    record_.flags = 4 | QPC_EVAL_SORTS;
    QpRds *rds = rds_create_for_view(&record_, sel);
    ASSERT_NE(rds, nullptr);
    ASSERT_NE(rds->key_list, nullptr);
    EXPECT_EQ(rds->key_list[0], -1);
    EXPECT_EQ(rds->key_list[1], 2);
    EXPECT_EQ(rds->key_list[2], 0);
    for (const auto &row :
         std::vector<std::vector<std::string>>{{"b", "2"}, {"a", "9"}, {"c", "1"}, {"b", "1"}}) {
        put(row);
        ASSERT_EQ(rds_insert_sorted(rds, record_.row), 0);
    }
    std::string order;
    rds_rewind(rds);
    while (rds_fetch_next(rds, record_.row) == 0) order += text(0) + text(1) + " ";
    EXPECT_EQ(order, "c1 b1 b2 a9 ");
}

// A record that groups folds rows by its plain columns; the COUNT column counts them.
TEST_F(ViewStoreTest, AGroupingStoreFoldsRowsByThePlainColumns) {
    QpcSelPart *sel = compile("select name from tccom001");
    QpcOutColumn count{};
    count.function = QPC_OUT_COUNT;
    count.type_class = 3;
    out_.push_back(count);
    record_.out = out_.data();
    record_.out_count = 2;
    record_.flags = 4 | QPC_EVAL_GROUPS;
    QpRds *rds = rds_create_for_view(&record_, sel);
    ASSERT_NE(rds, nullptr);
    ASSERT_NE(rds->group_spec, nullptr);
    ASSERT_NE(rds->group_spec->grouping, nullptr);
    EXPECT_EQ(rds->group_spec->grouping[0], 1);
    EXPECT_EQ(rds->group_spec->grouping[1], 0);
    ASSERT_EQ(rds->group_spec->func_count, 1);
    EXPECT_EQ(rds->group_spec->funcs[0].column, 1);
    EXPECT_EQ(rds->group_spec->funcs[0].code, RDS_FUNC_COUNT);
    EXPECT_EQ(out_[1].size, 4);
    for (const char *name : {"x", "y", "x"}) {
        put({name});
        std::memset(out_[1].data, 0, 4);
        ASSERT_EQ(rds_merge_row(rds, record_.row, 0), 0);
    }
    std::string groups;
    rds_rewind(rds);
    while (rds_fetch_next(rds, record_.row) == 0) {
        const unsigned char *n = out_[1].data;
        groups +=
            text(0) + "=" + std::to_string((n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3]) + " ";
    }
    EXPECT_EQ(groups, "x=2 y=1 ");
}

// Faults leave the record without a store.
TEST_F(ViewStoreTest, FaultsLeaveNoStore) {
    // An ORDER BY item that no output column carries.
    QpcSelPart *sel = compile("select name, code from tccom001 order by code");
    out_.erase(out_.begin() + 1);
    record_.out_count = 1;
    record_.flags = 4 | QPC_EVAL_SORTS;
    EXPECT_EQ(rds_create_for_view(&record_, sel), nullptr);
    EXPECT_EQ(report_texts(),
              std::vector<std::string>{"ORDER BY item 'code' is no output column of the view"});
    // A column without dictionary column needs a type class with a store type.
    reports().clear();
    out_[0] = QpcOutColumn{};
    out_[0].type_class = 6;
    record_.flags = 4;
    EXPECT_EQ(rds_create_for_view(&record_, sel), nullptr);
    EXPECT_EQ(report_texts(),
              std::vector<std::string>{"Output column 1 of the view has no store type"});
    EXPECT_EQ(record_.rds, nullptr);
    EXPECT_EQ(record_.row, nullptr);
    EXPECT_EQ(query_.stores, nullptr);
}

}  // namespace

// Merging rows into a keyed row data store by its group functions: the counter encoding of the
// reference-count store, MIN/MAX/SUM/AVG/COUNT over integers, doubles and texts, nulls in both
// the new and the stored row, folding without a grouping list, the codes that do not fit a
// column, the output-function mapping and the finishing of AVG columns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rowstore/qp_rds.h"
#include "classic/rds_test_support.h"

using namespace rdstest;

namespace {

// A keyed store: column 1 the key (lng), then one column per function, grouped by the key.
class MergeStore {
  public:
    MergeStore(const std::vector<QpRdsColumn> &function_columns, const std::vector<int16_t> &codes,
               bool states = false, bool grouped = true) {
        std::vector<QpRdsColumn> cols{column(RDS_LNG, 4, 0)};
        uint16_t offset = 4;
        for (QpRdsColumn c : function_columns) {
            c.offset = offset;
            offset = static_cast<uint16_t>(offset + c.size * c.depth);
            cols.push_back(c);
        }
        const int32_t flags = RDS_FIXED | RDS_INDEXED | (states ? RDS_STATES : 0);
        store_ =
            rds_create(flags, 0, offset, offset, static_cast<int16_t>(cols.size()), cols.data());
        EXPECT_NE(store_, nullptr);
        const int16_t keys[] = {1, 0};
        std::vector<QpRdsGroupFunc> funcs;
        for (size_t i = 0; i < codes.size(); ++i)
            funcs.push_back({static_cast<int16_t>(i + 1), codes[i]});
        QpRdsGroupSpec spec{grouped ? const_cast<int16_t *>(keys) : nullptr,
                            static_cast<int32_t>(funcs.size()), funcs.data()};
        EXPECT_EQ(rds_set_key_list(store_, keys), 0);
        EXPECT_EQ(rds_set_group_spec(store_, &spec), 0);
    }
    ~MergeStore() { rds_free(store_); }
    QpRds *operator->() { return store_; }
    QpRds *get() { return store_; }
    Bytes row() const { return Bytes(static_cast<size_t>(store_->row_size), 0); }
    // The rows in key order.
    std::vector<Bytes> rows() {
        std::vector<Bytes> out;
        rds_rewind(store_);
        Bytes r = row();
        while (rds_fetch_next(store_, r.data()) == 0) out.push_back(r);
        return out;
    }

  private:
    QpRds *store_ = nullptr;
};

Bytes key_row(MergeStore &s, int key) {
    Bytes r = s.row();
    be32(r.data(), static_cast<uint32_t>(key));
    return r;
}

class RdsMergeTest : public RdsTest {};

TEST_F(RdsMergeTest, ReferenceCounters) {
    struct Case {
        int first_mode;
        int second_mode;
        int v;  // the counter value both rows carry
        int32_t delete_counter, update_counter;
    };
    const Case cases[] = {
        {1, 1, 5, 2 * 5 + 2, 0},      // two increments: twice the change
        {2, 2, 5, -2 * 5 - 2, 0},     // two decrements
        {1, 3, 5, 1, 0},              // a set after a change: absolute zero
        {3, 0, 5, 2 * 5 + 1, 0},      // a set first: twice the value plus one
        {3, 1, 5, 2 * 5 + 1 + 2, 0},  // then an increment of it
        {8, 8, 4, 0, 2 * 4 + 2},      // the update counter by bits 3-5
        {16, 24, 4, 0, 1},
        {1 | 16, 1 | 16, 3, 8, -8},  // both counters at once
    };
    for (const Case &c : cases) {
        MergeStore s({column(RDS_LNG, 4, 0), column(RDS_LNG, 4, 0)},
                     {RDS_FUNC_REFCNTD, RDS_FUNC_REFCNTU});
        Bytes r = key_row(s, 77);
        be32(r.data() + 4, static_cast<uint32_t>(c.v));
        be32(r.data() + 8, static_cast<uint32_t>(c.v));
        ASSERT_EQ(rds_merge_row(s.get(), r.data(), c.first_mode), 0);
        ASSERT_EQ(rds_merge_row(s.get(), r.data(), c.second_mode), 0);
        const std::vector<Bytes> rows = s.rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(get_be32(rows[0].data() + 4), c.delete_counter)
            << c.first_mode << " then " << c.second_mode;
        EXPECT_EQ(get_be32(rows[0].data() + 8), c.update_counter)
            << c.first_mode << " then " << c.second_mode;
    }
    EXPECT_TRUE(reported().empty());
}

TEST_F(RdsMergeTest, KeysStayApartInKeyOrder) {
    MergeStore s({column(RDS_LNG, 4, 0), column(RDS_LNG, 4, 0)},
                 {RDS_FUNC_REFCNTD, RDS_FUNC_REFCNTU});
    for (int key : {30, 10, 20, 10}) {
        Bytes r = key_row(s, key);
        be32(r.data() + 4, 1);
        ASSERT_EQ(rds_merge_row(s.get(), r.data(), 1), 0);
    }
    const std::vector<Bytes> rows = s.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(get_be32(rows[0].data()), 10);
    EXPECT_EQ(get_be32(rows[0].data() + 4), 4);
    EXPECT_EQ(get_be32(rows[1].data()), 20);
    EXPECT_EQ(get_be32(rows[1].data() + 4), 2);
    EXPECT_EQ(get_be32(rows[2].data()), 30);
}

TEST_F(RdsMergeTest, AggregatesOverIntegersDoublesAndTexts) {
    // MIN lng, MAX lng, SUM lng, COUNT lng, SUM dbl, MIN dbl, MAX str(5), MIN str(5).
    MergeStore s({column(RDS_LNG, 4, 0), column(RDS_LNG, 4, 0), column(RDS_LNG, 4, 0),
                  column(RDS_LNG, 4, 0), column(RDS_DBL, 8, 0), column(RDS_DBL, 8, 0),
                  column(RDS_STR, 5, 0), column(RDS_STR, 5, 0)},
                 {RDS_FUNC_MIN, RDS_FUNC_MAX, RDS_FUNC_SUM_LONG, RDS_FUNC_COUNT, RDS_FUNC_SUM_DBL,
                  RDS_FUNC_MIN, RDS_FUNC_MAX, RDS_FUNC_MIN});
    struct Input {
        int v;
        double d;
        const char *text;
    };
    for (const Input &in :
         {Input{5, 1.5, "bb   "}, Input{-3, 2.25, "cc   "}, Input{9, -0.5, "aa   "}}) {
        Bytes r = key_row(s, 1);
        for (int c = 0; c < 3; ++c) be32(r.data() + 4 + 4 * c, static_cast<uint32_t>(in.v));
        be32(r.data() + 16, 99);  // a count column's own value is not taken
        std::memcpy(r.data() + 20, dbl_bytes(in.d).data(), 8);
        std::memcpy(r.data() + 28, dbl_bytes(in.d).data(), 8);
        std::memcpy(r.data() + 36, in.text, 5);
        std::memcpy(r.data() + 41, in.text, 5);
        ASSERT_EQ(rds_merge_row(s.get(), r.data(), 0), 0);
    }
    const std::vector<Bytes> rows = s.rows();
    ASSERT_EQ(rows.size(), 1u);
    const unsigned char *r = rows[0].data();
    EXPECT_EQ(get_be32(r + 4), -3);
    EXPECT_EQ(get_be32(r + 8), 9);
    EXPECT_EQ(get_be32(r + 12), 11);
    EXPECT_EQ(get_be32(r + 16), 3);
    double sum, min;
    std::memcpy(&sum, r + 20, 8);
    std::memcpy(&min, r + 28, 8);
    EXPECT_DOUBLE_EQ(sum, 3.25);
    EXPECT_DOUBLE_EQ(min, -0.5);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r + 36), 5), "cc   ");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r + 41), 5), "aa   ");
    EXPECT_TRUE(reported().empty());
}

TEST_F(RdsMergeTest, UnchangedRowsReportNoChange) {
    MergeStore s({column(RDS_LNG, 4, 0), column(RDS_LNG, 4, 0), column(RDS_STR, 5, 0),
                  column(RDS_DBL, 8, 0)},
                 {RDS_FUNC_SUM_LONG, RDS_FUNC_MIN, RDS_FUNC_MAX, RDS_FUNC_SUM_DBL});
    Bytes stored = key_row(s, 1);
    be32(stored.data() + 4, 10);
    be32(stored.data() + 8, 3);
    std::memcpy(stored.data() + 12, "ab   ", 5);
    std::memcpy(stored.data() + 17, dbl_bytes(2.5).data(), 8);
    const Bytes before = stored;

    Bytes incoming = key_row(s, 1);
    be32(incoming.data() + 4, 0);                                 // a SUM of 0
    be32(incoming.data() + 8, 4);                                 // above the MIN
    std::memcpy(incoming.data() + 12, "ab\0\0\0", 5);             // equal to the MAX by collation
    std::memcpy(incoming.data() + 17, dbl_bytes(0.0).data(), 8);  // a SUM(dbl) of 0
    EXPECT_EQ(upd_group(s.get(), incoming.data(), stored.data(), 0), 0);
    EXPECT_EQ(stored, before);

    be32(incoming.data() + 8, 2);  // below the MIN now
    EXPECT_EQ(upd_group(s.get(), incoming.data(), stored.data(), 0), 1);
    EXPECT_EQ(get_be32(stored.data() + 8), 2);
    // Without a new row only COUNT and the counters could change.
    EXPECT_EQ(upd_group(s.get(), nullptr, stored.data(), 0), 0);
}

TEST_F(RdsMergeTest, WideRowsMerge) {
    // Rows wider than a small buffer, with column states: a 300-byte text MAX and a COUNT.
    MergeStore s({column(RDS_STR, 300, 0), column(RDS_LNG, 4, 0)}, {RDS_FUNC_MAX, RDS_FUNC_COUNT},
                 true);
    for (char fill : {'b', 'c', 'a'}) {
        Bytes r = key_row(s, 1);
        std::memset(r.data() + 4, fill, 300);
        for (int c = 0; c < 3; ++c) s->columns[c].state = RDS_VALUE;
        ASSERT_EQ(rds_merge_row(s.get(), r.data(), 0), 0);
    }
    const std::vector<Bytes> rows = s.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rows[0].data() + 4), 300),
              std::string(300, 'c'));
    EXPECT_EQ(get_be32(rows[0].data() + 304), 3);
}

TEST_F(RdsMergeTest, WithoutGroupingListEveryRowFoldsIntoOne) {
    MergeStore s({column(RDS_LNG, 4, 0), column(RDS_LNG, 4, 0)},
                 {RDS_FUNC_COUNT, RDS_FUNC_SUM_LONG}, false, false);
    for (int key : {5, 1, 9}) {
        Bytes r = key_row(s, key);
        be32(r.data() + 8, static_cast<uint32_t>(key));
        ASSERT_EQ(rds_merge_row(s.get(), r.data(), 0), 0);
    }
    const std::vector<Bytes> rows = s.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(get_be32(rows[0].data()), 5);  // the first row's key stays
    EXPECT_EQ(get_be32(rows[0].data() + 4), 3);
    EXPECT_EQ(get_be32(rows[0].data() + 8), 15);
}

TEST_F(RdsMergeTest, EveryFunctionOverNulls) {
    // One function column at a time in a store with column states; rows whose value is null
    // (N, its bytes left as garbage) or a value, merged in order with the case's mode. MIN, MAX,
    // SUM and AVG ignore nulls and take the first value after a null; COUNT counts rows; code 0
    // keeps the first row's value or null; a counter is a value from its first row on, a null
    // counting as 0 (it folds by the mode, not by the row's value).
    struct Case {
        int16_t code;
        int32_t type;
        std::vector<int> inputs;  // -1000 stands for null
        bool null_result;
        double result;  // for a text column, the text of this number
        int mode = 0;
    };
    constexpr int N = -1000;
    const Case cases[] = {
        {RDS_FUNC_NONE, RDS_LNG, {N, 5}, true, 0},
        {RDS_FUNC_NONE, RDS_LNG, {5, N, 6}, false, 5},
        {RDS_FUNC_MIN, RDS_LNG, {N, 5, 3, N}, false, 3},
        {RDS_FUNC_MAX, RDS_LNG, {N, 5, 7, N}, false, 7},
        {RDS_FUNC_SUM_LONG, RDS_LNG, {N, 5, N, 2}, false, 7},
        {RDS_FUNC_AVG_LONG, RDS_LNG, {4, N}, false, 4},
        {RDS_FUNC_COUNT, RDS_LNG, {N, N, 1}, false, 3},
        {RDS_FUNC_MIN, RDS_DBL, {N, 2, N}, false, 2},
        {RDS_FUNC_MAX, RDS_DBL, {1, N, 0}, false, 1},
        {RDS_FUNC_SUM_DBL, RDS_DBL, {N, 1, 2}, false, 3},
        {RDS_FUNC_AVG_DBL, RDS_DBL, {N, N}, true, 0},
        {RDS_FUNC_MIN, RDS_LNG, {N, N}, true, 0},
        {RDS_FUNC_SUM_LONG, RDS_LNG, {N}, true, 0},
        {RDS_FUNC_MIN, RDS_STR, {N, 5, 3, N}, false, 3},
        {RDS_FUNC_MAX, RDS_STR, {N, 5, N, 7}, false, 7},
        {RDS_FUNC_MAX, RDS_STR, {N, N}, true, 0},
        {RDS_FUNC_REFCNTD, RDS_LNG, {N}, false, 0, 1},
        {RDS_FUNC_REFCNTD, RDS_LNG, {N, 5, N}, false, 4, 1},
        {RDS_FUNC_REFCNTD, RDS_LNG, {N, N}, false, 1, 3},
        {RDS_FUNC_REFCNTU, RDS_LNG, {N, 4}, false, -2, 16},
        {RDS_FUNC_REFCNTU, RDS_LNG, {N}, false, 1, 24},
    };
    for (const Case &c : cases) {
        const uint16_t size = c.type == RDS_DBL ? 8 : 4;
        MergeStore s({column(c.type, size, 0)}, {c.code}, true);
        for (int v : c.inputs) {
            Bytes r = key_row(s, 1);
            if (c.type == RDS_DBL) {
                std::memcpy(r.data() + 4, dbl_bytes(v == N ? 99.0 : v).data(), 8);
            } else if (c.type == RDS_STR) {
                std::string text = v == N ? "zz" : std::to_string(v);
                text.resize(4, ' ');
                std::memcpy(r.data() + 4, text.data(), 4);
            } else {
                be32(r.data() + 4, static_cast<uint32_t>(v == N ? 99 : v));
            }
            s->columns[0].state = RDS_VALUE;
            s->columns[1].state = v == N ? RDS_NULL : RDS_VALUE;
            ASSERT_EQ(rds_merge_row(s.get(), r.data(), c.mode), 0);
        }
        const std::vector<Bytes> rows = s.rows();  // the last read leaves its states
        ASSERT_EQ(rows.size(), 1u);
        const std::string what = std::string(rds_func_name(c.code)) + " type " +
                                 std::to_string(c.type) + " mode " + std::to_string(c.mode);
        EXPECT_EQ(rds_state_code(s->columns[1].state),
                  c.null_result ? RDS_CODE_NULL : RDS_CODE_VALUE)
            << what;
        if (c.null_result) continue;
        if (c.type == RDS_STR) {
            std::string expected = std::to_string(static_cast<int>(c.result));
            expected.resize(4, ' ');
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(rows[0].data() + 4), 4), expected)
                << what;
            continue;
        }
        const double got = c.type == RDS_DBL ? rds_get_double(&s->columns[1], rows[0].data())
                                             : rds_get_long(&s->columns[1], rows[0].data());
        EXPECT_DOUBLE_EQ(got, c.result) << what;
    }
    EXPECT_TRUE(reported().empty());
}

TEST_F(RdsMergeTest, CodesThatDoNotFitTheColumnAreRefusedWithTheSpec) {
    // Each store: the key, a function column and a COUNT after it. A code that does not fit its
    // column is refused once, when the group functions are set, with its message; the store keeps
    // the group functions it had (none), so nothing merges into it.
    struct Case {
        QpRdsColumn column;
        int16_t code;
        const char *message;
    };
    const Case cases[] = {
        {column(RDS_LNG, 4, 0), RDS_FUNC_SUM_DBL, "Illegal function in upd_group (6)"},
        {column(RDS_LNG, 4, 0), 10, "Illegal function in upd_group (10)"},
        {column(RDS_DBL, 8, 0), RDS_FUNC_SUM_LONG, "Illegal function in upd_group (4)"},
        {column(RDS_DBL, 8, 0), RDS_FUNC_COUNT, "Illegal function in upd_group (3)"},
        // Counts and reference counters are 4-byte integers; a shorter integer column could not
        // hold what they add up.
        {column(RDS_SHT, 2, 0), RDS_FUNC_COUNT, "Illegal function in upd_group (3)"},
        {column(RDS_CHR, 1, 0), RDS_FUNC_COUNT, "Illegal function in upd_group (3)"},
        {column(RDS_SHT, 2, 0), RDS_FUNC_REFCNTD, "Illegal function in upd_group (8)"},
        {column(RDS_CHR, 1, 0), RDS_FUNC_REFCNTU, "Illegal function in upd_group (9)"},
        {column(RDS_RAW, 4, 0), RDS_FUNC_MIN, "Illegal type in upd_group (8)"},
        {column(RDS_STR, 4, 0), RDS_FUNC_SUM_LONG, "Illegal function for strings"},
        {column(RDS_STR, 4, 0), RDS_FUNC_COUNT, "Illegal function for strings"},
        {column(RDS_VSTR, 4, 0), RDS_FUNC_REFCNTD, "Illegal function for strings"},
    };
    for (const Case &c : cases) {
        const std::string what = c.message;
        QpRdsColumn f = c.column;
        f.offset = 4;
        const uint16_t count_at = static_cast<uint16_t>(4 + f.size);
        const QpRdsColumn cols[] = {column(RDS_LNG, 4, 0), f, column(RDS_LNG, 4, count_at)};
        QpRds *s = rds_create(RDS_FIXED | RDS_INDEXED, 0, count_at + 4, count_at + 4, 3, cols);
        ASSERT_NE(s, nullptr);
        int16_t keys[] = {1, 0};
        QpRdsGroupFunc funcs[] = {{1, c.code}, {2, RDS_FUNC_COUNT}};
        const QpRdsGroupSpec spec{keys, 2, funcs};
        reported().clear();
        EXPECT_EQ(rds_set_group_spec(s, &spec), -1) << what;
        EXPECT_EQ(s->group_spec, nullptr) << what;
        EXPECT_EQ(reported(), std::vector<std::string>{c.message}) << what;
        Bytes r(static_cast<size_t>(s->row_size), 0);
        EXPECT_EQ(rds_merge_row(s, r.data(), 0), -1) << what;
        EXPECT_EQ(s->tot_entry, 0) << what;
        rds_free(s);
    }
    // Code 0 takes any column and leaves it.
    MergeStore raw({column(RDS_RAW, 4, 0), column(RDS_LNG, 4, 0)}, {RDS_FUNC_NONE, RDS_FUNC_COUNT});
    reported().clear();
    Bytes r = key_row(raw, 1);
    std::memcpy(r.data() + 4, "wxyz", 4);
    ASSERT_EQ(rds_merge_row(raw.get(), r.data(), 0), 0);
    std::memcpy(r.data() + 4, "abcd", 4);
    ASSERT_EQ(rds_merge_row(raw.get(), r.data(), 0), 0);
    const std::vector<Bytes> rows = raw.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rows[0].data() + 4), 4), "wxyz");
    EXPECT_EQ(get_be32(rows[0].data() + 8), 2);
    EXPECT_TRUE(reported().empty());
}

TEST_F(RdsMergeTest, ResultsThatDoNotFitTheColumnFailTheMerge) {
    // Each case: one function column; a first row starts the group, a second one folds into it
    // and no longer fits. The merge fails with its message and the stored row stays as it was.
    struct Case {
        int16_t code;
        int32_t type;
        uint16_t size;
        long first, second;  // the rows' values in the function column
        int first_mode, second_mode;
        long kept;  // the stored value after the first merge
        const char *message;
    };
    const Case cases[] = {
        {RDS_FUNC_SUM_LONG, RDS_LNG, 4, INT32_MAX, 1, 0, 0, INT32_MAX,
         "Overflow of SUM(long) in upd_group (column 2)"},
        {RDS_FUNC_SUM_LONG, RDS_LNG, 4, INT32_MIN, -1, 0, 0, INT32_MIN,
         "Overflow of SUM(long) in upd_group (column 2)"},
        {RDS_FUNC_AVG_LONG, RDS_SHT, 2, 32000, 1000, 0, 0, 32000,
         "Overflow of AVG(long) in upd_group (column 2)"},
        // A counter set to its largest absolute value, then incremented.
        {RDS_FUNC_REFCNTD, RDS_LNG, 4, INT32_MAX / 2, 0, 3, 1, INT32_MAX,
         "Overflow of REFCNTD in upd_group (column 2)"},
        {RDS_FUNC_REFCNTU, RDS_LNG, 4, 1L << 30, 0, 16, 16, INT32_MIN,
         "Overflow of REFCNTU in upd_group (column 2)"},
    };
    for (const Case &c : cases) {
        const std::string what = rds_func_name(c.code);
        reported().clear();
        MergeStore s({column(c.type, c.size, 0)}, {c.code});
        auto put = [&](Bytes &r, long v) {
            if (c.size == 2)
                be16(r.data() + 4, static_cast<uint16_t>(v));
            else
                be32(r.data() + 4, static_cast<uint32_t>(v));
        };
        Bytes first = key_row(s, 1), second = key_row(s, 1);
        put(first, c.first);
        put(second, c.second);
        ASSERT_EQ(rds_merge_row(s.get(), first.data(), c.first_mode), 0) << what;
        EXPECT_EQ(rds_merge_row(s.get(), second.data(), c.second_mode), -1) << what;
        EXPECT_EQ(reported(), std::vector<std::string>{c.message}) << what;
        const std::vector<Bytes> rows = s.rows();
        ASSERT_EQ(rows.size(), 1u) << what;
        EXPECT_EQ(rds_get_long(&s->columns[1], rows[0].data()), c.kept) << what;
    }

    // A counter that does not fit when its group starts: nothing is stored.
    reported().clear();
    MergeStore counters({column(RDS_LNG, 4, 0)}, {RDS_FUNC_REFCNTD});
    Bytes big = key_row(counters, 1);
    be32(big.data() + 4, 1U << 30);
    EXPECT_EQ(rds_merge_row(counters.get(), big.data(), 1), -1);
    EXPECT_EQ(reported(),
              std::vector<std::string>{"Overflow of REFCNTD in rds_merge_row (column 2)"});
    EXPECT_TRUE(counters.rows().empty());

    // A count at the top of its column.
    reported().clear();
    MergeStore counted({column(RDS_LNG, 4, 0)}, {RDS_FUNC_COUNT});
    Bytes stored = key_row(counted, 1);
    be32(stored.data() + 4, INT32_MAX);
    EXPECT_EQ(upd_group(counted.get(), nullptr, stored.data(), 0), -1);
    EXPECT_EQ(get_be32(stored.data() + 4), INT32_MAX);
    EXPECT_EQ(reported(), std::vector<std::string>{"Overflow of COUNT in upd_group (column 2)"});
}

TEST_F(RdsMergeTest, OutputFunctionCodesMapToStoreCodes) {
    const int expected[] = {
        RDS_FUNC_NONE,     RDS_FUNC_MIN,     RDS_FUNC_MAX,   RDS_FUNC_SUM_LONG, RDS_FUNC_SUM_DBL,
        RDS_FUNC_AVG_LONG, RDS_FUNC_AVG_DBL, RDS_FUNC_COUNT, RDS_FUNC_NONE,     RDS_FUNC_NONE};
    for (int code = 0; code <= 9; ++code)
        EXPECT_EQ(rds_func_of_qp_func(code), expected[code]) << code;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rds_func_of_qp_func(10), RDS_FUNC_NONE);
    EXPECT_EQ(rds_func_of_qp_func(-1), RDS_FUNC_NONE);
    testing::internal::GetCapturedStderr();
}

TEST_F(RdsMergeTest, AverageDividesBySameRowsCount) {
    // key, AVG(L) lng, AVG(D) dbl, COUNT lng.
    MergeStore s({column(RDS_LNG, 4, 0), column(RDS_DBL, 8, 0), column(RDS_LNG, 4, 0)},
                 {RDS_FUNC_AVG_LONG, RDS_FUNC_AVG_DBL, RDS_FUNC_COUNT}, true);
    for (int v : {7, 8}) {
        Bytes r = key_row(s, 1);
        be32(r.data() + 4, static_cast<uint32_t>(v));
        std::memcpy(r.data() + 8, dbl_bytes(v).data(), 8);
        for (int c = 0; c < 4; ++c) s->columns[c].state = RDS_VALUE;
        ASSERT_EQ(rds_merge_row(s.get(), r.data(), 0), 0);
    }
    std::vector<Bytes> rows = s.rows();
    ASSERT_EQ(rows.size(), 1u);
    const int16_t avg[] = {2, 3, 0};
    ASSERT_EQ(qp_finish_avg(4, rows[0].data(), s.get(), avg), 0);
    EXPECT_EQ(get_be32(rows[0].data() + 4), 7);  // 15 / 2 in integers
    EXPECT_DOUBLE_EQ(rds_get_double(&s->columns[2], rows[0].data()), 7.5);
    EXPECT_EQ(rds_state_code(s->columns[1].state), RDS_CODE_VALUE);

    // A count of 0, or no count column: the averages are null.
    Bytes zero = rows[0];
    be32(zero.data() + 16, 0);
    ASSERT_EQ(qp_finish_avg(4, zero.data(), s.get(), avg), 0);
    EXPECT_EQ(rds_state_code(s->columns[1].state), RDS_CODE_NULL);
    EXPECT_EQ(rds_state_code(s->columns[2].state), RDS_CODE_NULL);
    s->columns[1].state = RDS_VALUE;
    ASSERT_EQ(qp_finish_avg(0, rows[0].data(), s.get(), avg), 0);
    EXPECT_EQ(rds_state_code(s->columns[1].state), RDS_CODE_NULL);
    EXPECT_EQ(get_be32(rows[0].data() + 4), 0);

    // A negative average truncates toward zero; a text column is no average.
    Bytes neg = key_row(s, 2);
    be32(neg.data() + 4, static_cast<uint32_t>(-15));
    be32(neg.data() + 16, 2);
    const int16_t only_long[] = {2, 0};
    ASSERT_EQ(qp_finish_avg(4, neg.data(), s.get(), only_long), 0);
    EXPECT_EQ(get_be32(neg.data() + 4), -7);
    MergeStore texts({column(RDS_STR, 4, 0), column(RDS_LNG, 4, 0)},
                     {RDS_FUNC_NONE, RDS_FUNC_COUNT});
    Bytes t = key_row(texts, 1);
    const int16_t text_avg[] = {2, 0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(qp_finish_avg(3, t.data(), texts.get(), text_avg), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Illegal type 6 for AVG"),
              std::string::npos);
}

}  // namespace

// The row data store: creation, the encoded and fixed row forms, the index with its searches,
// comparison, column values and the trace dump.
#include "rowstore/qp_rds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "classic/rds_test_support.h"
#include "rowstore/rds_table_stores.h"
#include "platform/al_log.h"
#include "support/log_capture.h"
#include "zdb_log.h"

using namespace rdstest;

namespace {

// ---- creation ----

TEST_F(RdsTest, SizeLimitIsLoggedAndRefused) {
    // The capture keeps what earlier tests logged, so it is emptied before the hook goes in. The
    // hook comes out again before the check, so nothing logged later ends up in the capture.
    zdbtest::captured_log().clear();
    log_set_log_hook(zdbtest::capture_log_message);
    QpRdsColumn big = column(RDS_RAW, RDS_MAX_ROW + 1, 0);
    EXPECT_EQ(rds_create(RDS_FIXED, 0, RDS_MAX_ROW + 1, RDS_MAX_ROW + 1, 1, &big), nullptr);
    log_set_log_hook(nullptr);
    EXPECT_NE(zdbtest::captured_log().find("Rds size (30961,30961) exceeds internal limit (30960)"),
              std::string::npos)
        << zdbtest::captured_log();

    // The limit is inclusive: a row of exactly 30960 bytes is accepted and comes back whole, while
    // one byte more was refused above.
    QpRdsColumn largest = column(RDS_RAW, RDS_MAX_ROW, 0);
    QpRds *s = rds_create(RDS_FIXED, 0, RDS_MAX_ROW, RDS_MAX_ROW, 1, &largest);
    ASSERT_NE(s, nullptr);
    const Bytes row(RDS_MAX_ROW, 0xAB);
    ASSERT_EQ(rds_add_row(s, row.data()), 0);
    EXPECT_EQ(all_rows(s), std::vector<Bytes>{row});
    rds_free(s);
}

// One column description at a time is tried against a 12-byte row. A description is refused when
// offset + size * depth passes the row: the lng at 9 ends at 13, and the 13 one-byte elements at 0
// also end at 13.
TEST_F(RdsTest, DescriptorsThatDoNotFitAreRefused) {
    struct Case {
        const char *what;
        QpRdsColumn column;
    };
    const Case cases[] = {
        {"column beyond the row", column(RDS_LNG, 4, 9)},
        {"array beyond the row", column(RDS_CHR, 1, 0, 13)},
        {"lng of two bytes", column(RDS_LNG, 2, 0)},
        {"unknown type", column(10, 4, 0)},
        {"empty column", column(RDS_RAW, 0, 0)},
        {"no elements", column(RDS_RAW, 4, 0, 0)},
    };
    // One capture spans the loop, so the text check after it proves that at least one refusal was
    // reported. The null result is checked per case.
    testing::internal::CaptureStderr();
    for (const Case &c : cases)
        EXPECT_EQ(rds_create(RDS_FIXED, 0, 12, 12, 1, &c.column), nullptr) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Illegal condition at qp_rds.c:"), std::string::npos);
}

// The two row forms exclude each other, but the combination only leaves a trace line; the caller
// still gets a store and must free it.
TEST_F(RdsTest, InvalidFlagCombinationIsTracedAndCreationGoesOn) {
    testing::internal::CaptureStderr();
    QpRds *s = person_store(RDS_REDUCED | RDS_FIXED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Illegal flag for RDS: 6 (6)\n");
    ASSERT_NE(s, nullptr);
    rds_free(s);
}

// Stores created with a query's group are linked in at the head of that query's list, so the
// newest comes first. A store created without a group gets one of its own and stays out of the
// list.
TEST_F(RdsTest, StoresOfAGroupJoinTheCurrentQueryAndLeaveWhenFreed) {
    CurrentQuery q;
    QpRds *a = person_store(RDS_FIXED, q->runtime_group);
    QpRds *b = person_store(RDS_REDUCED, q->runtime_group);
    QpRds *own = person_store(RDS_REDUCED);
    ASSERT_TRUE(a && b && own);
    EXPECT_EQ(q->stores, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_TRUE(own->flags & RDS_OWN_GROUP);
    EXPECT_FALSE(a->flags & RDS_OWN_GROUP);
    // Freeing the head must move the query's list on to the next store, or the query would be left
    // pointing at freed memory.
    rds_free(b);
    EXPECT_EQ(q->stores, a);
    rds_free(own);

    // The list is now kept followed by a. The call drops the stores without RDS_KEEP, so a leaves
    // the list and its pointer must not be used after this.
    QpRds *kept = person_store(RDS_FIXED | RDS_KEEP, q->runtime_group);
    ASSERT_NE(kept, nullptr);
    rds_free_list_unkept(&q->stores);
    EXPECT_EQ(q->stores, kept);
    EXPECT_EQ(kept->next, nullptr);
}

// Each case gives a kind and option bits and expects the flags, column type, row size and group of
// the resulting one-column store. Kinds may be operand kinds such as QP_LONG or store types such
// as RDS_VRAW.
TEST_F(RdsTest, SingleColumnStoresFollowTheOptions) {
    struct Case {
        int32_t kind, options;
        int32_t flags, type;
    };
    // Read the option bits off the table: 0x1 takes RDS_INDEXED away, 0x2 takes RDS_KEEP away, and
    // 0x4 beside 0x1 brings the index back. So 0 gives both flags, 0x3 gives neither, and 0x5
    // gives both again.
    const Case cases[] = {
        {QP_LONG, 0, RDS_FIXED | RDS_KEEP | RDS_INDEXED, RDS_LNG},
        {QP_STRING, 0x2, RDS_FIXED | RDS_INDEXED, RDS_STR},
        {QP_DOUBLE, 0x2, RDS_FIXED | RDS_INDEXED, RDS_DBL},
        {RDS_VRAW, 0x1, RDS_FIXED | RDS_KEEP, RDS_VRAW},
        {RDS_VRAW, 0x5, RDS_FIXED | RDS_KEEP | RDS_INDEXED, RDS_VRAW},
        {RDS_STR, 0x3, RDS_FIXED, RDS_STR},
    };
    {
        // The query must be in force while the stores are created, since they take its compile
        // group. It lives in a block of its own so that it is gone for the last check of the test.
        CurrentQuery q;
        for (const Case &c : cases) {
            // The expected type fixes the size passed in: 4 bytes for a lng, 8 for a double, and
            // 20 for the text and raw types, which have no size of their own.
            const int32_t size = c.type == RDS_LNG ? 4 : c.type == RDS_DBL ? 8 : 20;
            QpRds *s = rds_create_single(c.kind, c.options, size);
            ASSERT_NE(s, nullptr) << c.kind << " " << c.options;
            EXPECT_EQ(s->flags, c.flags) << c.kind << " " << c.options;
            EXPECT_EQ(s->columns[0].type, c.type);
            EXPECT_EQ(s->row_size, size);
            EXPECT_EQ(s->group, q->compile_group);
        }
        testing::internal::CaptureStderr();
        // Kind 40 maps to no store type, so the call fails even with a current query. The report
        // is captured just to keep it out of the test output.
        EXPECT_EQ(rds_create_single(40, 0, 4), nullptr);
        testing::internal::GetCapturedStderr();
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(rds_create_single(QP_LONG, 0, 4), nullptr);  // no current query
    testing::internal::GetCapturedStderr();
}

// ---- reduced rows ----

TEST_F(RdsTest, ReducedRowsCarryOnlyWhatChanged) {
    // Six rows are added, each showing one way a column can differ from the row before. The stored
    // bytes are checked first, then the rows and states read back from them.
    QpRds *s = person_store(RDS_REDUCED);
    ASSERT_NE(s, nullptr);
    // The largest encoded row: 4 bytes of row number, 3 bytes for each of the 4 columns (a
    // two-byte column number and a code byte), 2 length bytes for the one variable column, and the
    // row's own bytes.
    EXPECT_EQ(s->stored_row_size, 4 + 3 * 4 + 2 * 1 + kRowSize);

    const Bytes r1 = person(1, "ab", 7, 2.5);
    const Bytes r3 = person(1, "ab", 8, 2.5);
    ASSERT_EQ(rds_add_row(s, r1.data()), 0);
    ASSERT_EQ(rds_add_row(s, r1.data()), 0);  // the same row again
    ASSERT_EQ(rds_add_row(s, r3.data()), 0);  // only the flag changes
    // Column states belong to the store and are taken along by the next add, so they have to be
    // set before the call. The row bytes stay those of r3.
    rds_set_column_state(&s->columns[1], RDS_NULL);
    ASSERT_EQ(rds_add_row(s, r3.data()), 0);
    s->columns[1].state = RDS_VALUE;  // back to its earlier value: carried again
    ASSERT_EQ(rds_add_row(s, r3.data()), 0);
    // Two states without a value in one row. Neither column brings any bytes, so this row is just
    // its number and two column entries.
    s->columns[0].state = RDS_UNREF;
    s->columns[3].state = RDS_CLEAR;
    ASSERT_EQ(rds_add_row(s, r3.data()), 0);

    // The first row carries each column: row number 1, then column 1 with code 0x01 and its four
    // bytes, column 2 with a two-byte length before "ab", column 3 with the byte 7, and column 4.
    // The last entry of a row has 0x10 added to its code, hence 0x11, which is how the row's end
    // is known.
    Bytes expected = {0,    0, 0, 1,   0,   1, 0x01, 0,    0, 0, 1, 0,   2,
                      0x01, 0, 2, 'a', 'b', 0, 3,    0x01, 7, 0, 4, 0x11};
    append(expected, dbl_bytes(2.5));
    // A row equal to the one before still needs an entry to end it: column 1 with code 0x30 and no
    // value, 7 bytes in all.
    append(expected, Bytes{0, 0, 0, 2, 0, 1, 0x30});
    // Only column 3 changed, so its entry is both the first and the last of the row: code 0x11 and
    // the byte 8.
    append(expected, Bytes{0, 0, 0, 3, 0, 3, 0x11, 8});
    // Null is code 0x04; with the 0x10 of a last entry it becomes 0x14, and no value follows.
    append(expected, Bytes{0, 0, 0, 4, 0, 2, 0x14});
    // The text is the same "ab" as in row 3, but row 4 was null there. Comparing bytes alone would
    // miss the change, so the return from null to a value carries the text again.
    append(expected, Bytes{0, 0, 0, 5, 0, 2, 0x11, 0, 2, 'a', 'b'});
    // Column 1 without a reference is code 0x40. It is not the last entry, so it lacks the 0x10
    // that column 4 has in 0x12, its cleared state 0x02 plus the end mark.
    append(expected, Bytes{0, 0, 0, 6, 0, 1, 0x40, 0, 4, 0x12});
    EXPECT_EQ(bytes_of(s), expected);
    EXPECT_EQ(s->tot_entry, 6);

    // Reading back gives the rows with their states; a column without a value keeps the bytes
    // of the row before.
    struct Expect {
        Bytes row;
        uint8_t states[4];
    };
    const Expect want[] = {
        {r1, {RDS_VALUE, RDS_VALUE, RDS_VALUE, RDS_VALUE}},
        {r1, {RDS_VALUE, RDS_VALUE, RDS_VALUE, RDS_VALUE}},
        {r3, {RDS_VALUE, RDS_VALUE, RDS_VALUE, RDS_VALUE}},
        {r3, {RDS_VALUE, RDS_NULL, RDS_VALUE, RDS_VALUE}},
        {r3, {RDS_VALUE, RDS_VALUE, RDS_VALUE, RDS_VALUE}},
        {r3, {RDS_UNREF, RDS_VALUE, RDS_VALUE, RDS_CLEAR}},
    };
    // Reading must start from the first row, because a reduced row makes sense only on top of the
    // rows before it.
    rds_rewind(s);
    Bytes row(kRowSize);
    for (const Expect &w : want) {
        ASSERT_EQ(rds_fetch_next(s, row.data()), 0);
        EXPECT_EQ(row, w.row);
        // The state field can hold other bits beside the state itself, so it is masked before
        // comparing.
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(s->columns[c].state & RDS_STATE_MASK, w.states[c]) << c;
    }
    // A fetch past the last row answers 1, which sets the normal end apart from the 0 of a
    // delivered row.
    EXPECT_EQ(rds_fetch_next(s, row.data()), 1);
    rds_free(s);
}

// Trailing blanks of an RDS_VSTR and trailing zero bytes of an RDS_VRAW are left out of the
// encoded row, and put back when it is read. A two-byte length says how much was kept.
TEST_F(RdsTest, VariableColumnsTravelWithoutTheirPadding) {
    const std::vector<QpRdsColumn> cols = {column(RDS_VSTR, 10, 0), column(RDS_VRAW, 6, 10)};
    QpRds *s = rds_create(RDS_REDUCED, 0, 16, 16, 2, cols.data());
    ASSERT_NE(s, nullptr);
    // The raw part is 1 0 2 0 0 0. Its stored length is 3: the zero between 1 and 2 is data and
    // stays, the three at the end go.
    Bytes row = {'a', 'b', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 1, 0, 2, 0, 0, 0};
    Bytes blank(16, 0);
    std::memset(blank.data(), ' ', 10);
    Bytes full = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 1, 2, 3, 4, 5, 6};
    for (const Bytes *r : {&row, &blank, &full}) ASSERT_EQ(rds_add_row(s, r->data()), 0);
    // The second row here is the blank one. Both of its columns shrink to length 0 but still get
    // an entry, since their content differs from the first row.
    Bytes expected = {0, 0, 0, 1, 0, 1, 0x01, 0, 2,    'a', 'b', 0, 2, 0x11, 0, 3, 1,
                      0, 2, 0, 0, 0, 2, 0,    1, 0x01, 0,   0,   0, 2, 0x11, 0, 0};
    // The full row has nothing to cut, so the lengths are the column sizes, 10 and 6.
    append(expected, Bytes{0, 0, 0, 3, 0, 1, 0x01, 0, 10});
    append(expected, std::string("0123456789"));
    append(expected, Bytes{0, 2, 0x11, 0, 6, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(bytes_of(s), expected);
    EXPECT_EQ(all_rows(s), (std::vector<Bytes>{row, blank, full}));
    rds_free(s);
}

// A reduced row is written as a difference, so a truncate has to forget the last row as well as
// the stored bytes. Otherwise the first new row would lean on rows that no longer exist.
TEST_F(RdsTest, RefillingAReducedStoreAfterATruncateStartsOver) {
    QpRds *s = person_store(RDS_REDUCED);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(rds_add_row(s, person(i, "x", 1, i).data()), 0);
    rds_truncate(s);
    // tot_entry counts rows and tot the bytes used; both must return to zero.
    EXPECT_EQ(s->tot_entry, 0);
    EXPECT_EQ(s->tot, 0u);
    const Bytes r = person(9, "y", 2, 9);
    ASSERT_EQ(rds_add_row(s, r.data()), 0);
    EXPECT_EQ(all_rows(s), std::vector<Bytes>{r});
    Bytes current(kRowSize);
    ASSERT_EQ(rds_copy_current(s, current.data()), 0);
    EXPECT_EQ(current, r);
    rds_free(s);
}

// ---- fixed slots ----

TEST_F(RdsTest, FixedSlotsCarryTheColumnStates) {
    std::vector<QpRdsColumn> cols;
    for (uint16_t i = 0; i < 5; ++i) cols.push_back(column(RDS_CHR, 1, i));
    QpRds *s = rds_create(RDS_FIXED | RDS_STATES, 0, 5, 5, 5, cols.data());
    ASSERT_NE(s, nullptr);
    // Five columns at two bits each need 10 bits, so two state bytes follow the 5 row bytes.
    EXPECT_EQ(s->stored_row_size, 7);
    const Bytes a = {1, 2, 3, 4, 5}, b = {6, 7, 8, 9, 10};
    s->columns[0].state = RDS_NULL;
    s->columns[4].state = RDS_CLEAR;
    s->columns[1].state = RDS_UNREF;
    ASSERT_EQ(rds_add_row(s, a.data()), 0);
    // States stay on the columns until changed. Without this reset the second row would be stored
    // with the null, unreferenced and cleared states of the first.
    for (int i = 0; i < 5; ++i) s->columns[i].state = RDS_VALUE;
    ASSERT_EQ(rds_add_row(s, b.data()), 0);
    // Two bits per column, lowest bits first: value 0, unreferenced 1, cleared 2, null 3. Columns
    // 0 and 1 give 3 + (1 << 2) = 0x07, columns 2 and 3 add nothing, and column 4 opens the second
    // byte with 0x02.
    EXPECT_EQ(bytes_of(s), (Bytes{1, 2, 3, 4, 5, 0x07, 0x02, 6, 7, 8, 9, 10, 0, 0}));

    rds_rewind(s);
    Bytes row(5);
    // A fetch also writes the row's states into the store's columns, replacing the values set
    // there for the last add.
    ASSERT_EQ(rds_fetch_next(s, row.data()), 0);
    EXPECT_EQ(row, a);
    EXPECT_EQ(s->columns[0].state, RDS_NULL);
    EXPECT_EQ(s->columns[1].state, RDS_UNREF);
    EXPECT_EQ(s->columns[2].state, RDS_VALUE);
    EXPECT_EQ(s->columns[4].state, RDS_CLEAR);
    ASSERT_EQ(rds_fetch_next(s, row.data()), 0);
    EXPECT_EQ(row, b);
    EXPECT_EQ(s->columns[0].state, RDS_VALUE);
    rds_free(s);
}

// Both row forms are tried. Skipping 2 of 3 rows leaves the third as the next one fetched.
TEST_F(RdsTest, SkipMovesForwardAndRefusesToPassTheEnd) {
    for (int32_t flags : {RDS_FIXED, RDS_REDUCED}) {
        QpRds *s = person_store(flags);
        ASSERT_NE(s, nullptr);
        for (int i = 1; i <= 3; ++i) ASSERT_EQ(rds_add_row(s, person(i, "n", 0, 0).data()), 0);
        rds_rewind(s);
        ASSERT_EQ(rds_skip(s, 2), 0);
        Bytes row(kRowSize);
        ASSERT_EQ(rds_fetch_next(s, row.data()), 0);
        EXPECT_EQ(get_be32(row.data()), 3);
        // Back to the start, so that the trace below reports cur 0.
        rds_rewind(s);
        testing::internal::CaptureStderr();
        EXPECT_EQ(rds_skip(s, 5), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        // Both forms answer -1, but just the fixed form traces the refusal; the reduced form stays
        // silent.
        EXPECT_EQ(err, flags == RDS_FIXED ? "Skip to high (skip 5 total 3 cur 0)\n" : "");
        rds_free(s);
    }
}

// ---- the index ----

// name vstr(12), id lng.
constexpr int32_t kKeyedRow = 16;
// Keys are 1-based column numbers, negative for descending, given without the closing 0, which is
// added here. With an empty list the store gets no key list at all. A refused key list fails the
// test but still returns the store.
QpRds *keyed_store(int32_t flags, const std::vector<int16_t> &keys) {
    const std::vector<QpRdsColumn> cols = {column(RDS_VSTR, 12, 0), column(RDS_LNG, 4, 12)};
    QpRds *s = rds_create(flags, 0, kKeyedRow, kKeyedRow, 2, cols.data());
    if (s != nullptr && !keys.empty()) {
        std::vector<int16_t> list = keys;
        list.push_back(0);
        if (rds_set_key_list(s, list.data()) != 0) ADD_FAILURE() << "key list";
    }
    return s;
}
// Blanks first, then the name, then the id in big-endian form at offset 12. The name must not
// exceed 12 bytes: the copy is not bounded, and the id would overwrite the surplus.
Bytes keyed(const std::string &name, int32_t id) {
    Bytes r(kKeyedRow, ' ');
    std::memcpy(r.data(), name.data(), name.size());
    be32(r.data() + 12, static_cast<uint32_t>(id));
    return r;
}

TEST_F(RdsTest, SortedInsertOrdersByTheKeyListAndKeepsDuplicates) {
    // Name ascending, then id descending within equal names. So "amy" 2 comes before "amy" 1, and
    // the two equal rows "bob" 3 both stay.
    QpRds *s = keyed_store(RDS_FIXED | RDS_INDEXED, {1, -2});
    ASSERT_NE(s, nullptr);
    const Bytes rows[] = {keyed("bob", 1), keyed("amy", 1), keyed("bob", 3),
                          keyed("amy", 2), keyed("bob", 3), keyed("al", 9)};
    for (const Bytes &r : rows) ASSERT_EQ(rds_insert_sorted(s, r.data()), 0);
    EXPECT_EQ(all_rows(s), (std::vector<Bytes>{keyed("al", 9), keyed("amy", 2), keyed("amy", 1),
                                               keyed("bob", 3), keyed("bob", 3), keyed("bob", 1)}));
    EXPECT_EQ(rds_add_row(s, rows[0].data()), -1);  // an indexed store takes rows by key only
    rds_free(s);
}

// A row whose key is already present is dropped without an error: the call answers 0 as for a new
// row, so only tot_entry shows the difference. Here "x" 3 is dropped and "x" 1 stays.
TEST_F(RdsTest, UniqueInsertKeepsTheFirstOfEqualKeys) {
    QpRds *s = keyed_store(RDS_FIXED | RDS_INDEXED, {1});
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(rds_insert_unique(s, keyed("x", 1).data()), 0);
    ASSERT_EQ(rds_insert_unique(s, keyed("y", 2).data()), 0);
    EXPECT_EQ(rds_insert_unique(s, keyed("x", 3).data()), 0);
    EXPECT_EQ(s->tot_entry, 2);
    EXPECT_EQ(all_rows(s), (std::vector<Bytes>{keyed("x", 1), keyed("y", 2)}));

    // The valued variant takes a row only when its first column holds a value.
    s->columns[0].state = RDS_NULL;
    // Refused for its null first column, again with answer 0; the same row goes in once the state
    // is a value.
    EXPECT_EQ(rds_insert_unique_valued(s, keyed("z", 4).data()), 0);
    EXPECT_EQ(s->tot_entry, 2);
    s->columns[0].state = RDS_VALUE;
    EXPECT_EQ(rds_insert_unique_valued(s, keyed("z", 4).data()), 0);
    EXPECT_EQ(s->tot_entry, 3);
    rds_free(s);
}

// Many rows at once: the rows of rds_insert_unique one by one, whatever their order, also past
// the store's memory blocks (the overflow file), and merged with rows the store holds already.
TEST_F(RdsTest, UniqueRowsAtOnceAreTheRowsOfUniqueInsertsOneByOne) {
    struct Case {
        const char *name;
        std::vector<int16_t> keys;
        int rows;
        std::function<Bytes(int)> row;  // the i-th row given
        int held;                       // rows inserted one by one before
    };
    // The first case gives ids 150, 149, 149, ..., 1, 1, 0, so 151 of its 300 rows survive. In the
    // third, 7919 shares no factor with 20000, so each id from 0 to 19999 comes exactly once, in
    // scattered order. In the fourth, ids 39 to 30 are held and 29 to 0 must be merged in front of
    // them.
    const Case cases[] = {
        {"descending with duplicates",
         {-2},
         300,
         [](int i) { return keyed("", (300 - i) / 2); },
         0},
        {"first of equal names kept",
         {1},
         6,
         [](int i) { return keyed(i % 2 ? "bob" : "amy", i); },
         0},
        {"past the memory blocks",
         {2},
         20000,
         [](int i) { return keyed("n", (i * 7919) % 20000); },
         0},
        {"merged with held rows", {2}, 40, [](int i) { return keyed("m", 39 - i); }, 10},
        {"none", {1}, 0, [](int i) { return keyed("", i); }, 0},
    };
    // Two stores get the same rows: one through single inserts, all through the bulk call. The
    // single inserts serve as the expected result.
    for (const Case &c : cases) {
        QpRds *one = keyed_store(RDS_FIXED | RDS_INDEXED, c.keys);
        QpRds *all = keyed_store(RDS_FIXED | RDS_INDEXED, c.keys);
        ASSERT_TRUE(one != nullptr && all != nullptr) << c.name;
        // The bulk call takes its rows as one run of bytes, kKeyedRow apart, in the order given.
        Bytes given;
        for (int i = 0; i < c.rows; ++i) {
            const Bytes r = c.row(i);
            given.insert(given.end(), r.begin(), r.end());
            ASSERT_EQ(rds_insert_unique(one, r.data()), 0) << c.name;
        }
        for (int i = 0; i < c.held; ++i)
            ASSERT_EQ(rds_insert_unique(all, c.row(i).data()), 0) << c.name;
        // The held rows are already in the store, so the run starts behind them: with 10 held the
        // pointer moves 160 bytes and 30 rows remain. The last case passes a count of 0, which
        // must succeed and add nothing.
        ASSERT_EQ(rds_insert_unique_rows(all, given.data() + c.held * kKeyedRow, c.rows - c.held),
                  0)
            << c.name;
        EXPECT_EQ(all->tot_entry, one->tot_entry) << c.name;
        EXPECT_TRUE(all_rows(all) == all_rows(one)) << c.name;
        // Searching finds every row given.
        for (int i = 0; i < c.rows; i += 97)
            EXPECT_EQ(rds_find(all, c.row(i).data(), all->key_list, nullptr), 1) << c.name << i;
        rds_free(one);
        rds_free(all);
    }
    // Nothing may have been reported along the way, even where the store outgrew its memory
    // blocks.
    EXPECT_EQ(reported(), std::vector<std::string>{});
}

// A search answers 1 with position on the matching entry, or 0 with position where the key would
// be inserted. The name is left blank in the searched rows because just column 2 is in the key
// list.
TEST_F(RdsTest, SearchAnswersFoundOrWhereTheKeyBelongs) {
    QpRds *s = keyed_store(RDS_FIXED | RDS_INDEXED, {2});
    ASSERT_NE(s, nullptr);
    const int16_t by_id[] = {2, 0};
    EXPECT_EQ(rds_find(s, keyed("", 5).data(), by_id, nullptr), 0);
    EXPECT_EQ(s->position, 0);
    // Filled with ones beforehand, so that the zeros expected below must have been written by the
    // copy.
    Bytes current(kKeyedRow, 1);
    ASSERT_EQ(rds_copy_current(s, current.data()), 0);
    EXPECT_EQ(current, Bytes(kKeyedRow, 0));  // an empty store gives zeros
    for (int id : {30, 10, 20}) ASSERT_EQ(rds_insert_sorted(s, keyed("k", id).data()), 0);
    struct Case {
        int32_t id;
        int found;
        int32_t position;
    };
    // With ids 10, 20, 30 in the index, 15 belongs at position 1, in front of 20, and 40 at
    // position 3, one past the last entry.
    const Case cases[] = {{5, 0, 0},  {10, 1, 0}, {15, 0, 1}, {20, 1, 1},
                          {25, 0, 2}, {30, 1, 2}, {40, 0, 3}};
    Bytes work(kKeyedRow);
    for (const Case &c : cases) {
        // The last argument receives the found row; it may be null, as in the search on the empty
        // store. Its content is checked only after a hit.
        EXPECT_EQ(rds_find(s, keyed("", c.id).data(), by_id, work.data()), c.found) << c.id;
        EXPECT_EQ(s->position, c.position) << c.id;
        if (c.found) {
            EXPECT_EQ(get_be32(work.data() + 12), c.id);
            // The found row is the current row.
            ASSERT_EQ(rds_copy_current(s, current.data()), 0);
            EXPECT_EQ(current, keyed("k", c.id));
        }
    }
    rds_free(s);
}

TEST_F(RdsTest, NullKeysSortAfterValuesAndBeforeThemDescending) {
    // The same three rows are sorted once ascending and once descending. The sign of the key turns
    // the place of the null as well as the order of the values.
    for (int16_t key : {int16_t{1}, int16_t{-1}}) {
        QpRdsColumn c = column(RDS_LNG, 4, 0);
        QpRds *s = rds_create(RDS_FIXED | RDS_INDEXED | RDS_STATES, 0, 4, 4, 1, &c);
        ASSERT_NE(s, nullptr);
        const int16_t list[] = {key, 0};
        ASSERT_EQ(rds_set_key_list(s, list), 0);
        Bytes v(4);
        for (int value : {5, 0, 3}) {
            be32(v.data(), static_cast<uint32_t>(value));
            // The value 0 stands for the null row of this test. The state must be set before the
            // insert, because the insert takes both the sort position and the stored state from
            // it.
            s->columns[0].state = value == 0 ? RDS_NULL : RDS_VALUE;
            ASSERT_EQ(rds_insert_sorted(s, v.data()), 0);
        }
        rds_rewind(s);
        std::vector<std::string> order;
        // The state is tested before the value, since the bytes of a null column say nothing about
        // it.
        while (rds_fetch_next(s, v.data()) == 0)
            order.push_back(s->columns[0].state == RDS_NULL ? "null"
                                                            : std::to_string(get_be32(v.data())));
        EXPECT_EQ(order, key > 0 ? (std::vector<std::string>{"3", "5", "null"})
                                 : (std::vector<std::string>{"null", "5", "3"}));
        rds_free(s);
    }
}

TEST_F(RdsTest, DeletedEntriesLeaveTheOtherRowsIntact) {
    QpRds *s = keyed_store(RDS_FIXED | RDS_INDEXED, {2});
    ASSERT_NE(s, nullptr);
    for (int id : {1, 2, 3}) ASSERT_EQ(rds_insert_sorted(s, keyed("r", id).data()), 0);
    // Removing the entry for id 1 lowers tot_entry to 2, so the count of rows no longer tells
    // which slot is free.
    ASSERT_EQ(rds_delete_at(s, 0), 0);
    EXPECT_EQ(s->tot_entry, 2);
    // A row inserted after a deletion gets a slot of its own, not the slot of a live row.
    ASSERT_EQ(rds_insert_sorted(s, keyed("r", 4).data()), 0);
    EXPECT_EQ(all_rows(s), (std::vector<Bytes>{keyed("r", 2), keyed("r", 3), keyed("r", 4)}));

    rds_rewind(s);
    Bytes row(kKeyedRow);
    ASSERT_EQ(rds_fetch_next(s, row.data()), 0);
    ASSERT_EQ(rds_fetch_next(s, row.data()), 0);
    // The delete applies to the row the last fetch delivered, not the one to come. Reading goes on
    // undisturbed: the next fetch gives id 4.
    ASSERT_EQ(rds_delete_last_fetched(s), 0);  // id 3
    ASSERT_EQ(rds_fetch_next(s, row.data()), 0);
    EXPECT_EQ(get_be32(row.data() + 12), 4);
    ASSERT_EQ(rds_compact_index(s), 0);
    // Three rows had been fetched, one of them since removed from the index. Compacting closes
    // that gap and moves the position back with it, to just behind the two remaining rows.
    EXPECT_EQ(s->position, 2);
    EXPECT_EQ(all_rows(s), (std::vector<Bytes>{keyed("r", 2), keyed("r", 4)}));

    rds_rewind(s);
    ASSERT_EQ(rds_fetch_next(s, row.data()), 0);
    // The new row keeps id 2, the key of this store, so it can be replaced in place without
    // putting the index out of order.
    ASSERT_EQ(rds_rewrite_current(s, keyed("new", 2).data()), 0);
    Bytes current(kKeyedRow);
    ASSERT_EQ(rds_copy_current(s, current.data()), 0);
    EXPECT_EQ(current, keyed("new", 2));
    EXPECT_EQ(all_rows(s), (std::vector<Bytes>{keyed("new", 2), keyed("r", 4)}));
    rds_free(s);
}

// These inserts go by position and not by key. The arguments after the row are the index position
// and whether to replace the entry there.
TEST_F(RdsTest, IndexPositionsAreChecked) {
    QpRds *s = keyed_store(RDS_FIXED | RDS_INDEXED, {2});
    ASSERT_NE(s, nullptr);
    // Each front insert pushes the earlier rows back, so "a" ends up ahead of "b".
    ASSERT_EQ(rds_insert_front(s, keyed("b", 2).data()), 0);
    ASSERT_EQ(rds_insert_front(s, keyed("a", 1).data()), 0);
    // With two entries the highest insert position is 2, directly behind the last; 5 would leave a
    // hole and is refused with a report.
    EXPECT_EQ(rds_insert_at(s, keyed("c", 3).data(), 5, 0), -1);
    EXPECT_TRUE(was_reported("InsIdx too large (rds->tot_entry 2 ins_idx 5)\n"));
    EXPECT_EQ(rds_insert_at(s, keyed("c", 3).data(), 2, 1), -1);  // no row to replace there
    // Replacing entry 1 puts "z" in the place of "b" and leaves the count at 2; the next call then
    // appends at 2. The final ids 1, 7, 3 show that the key order is not enforced here.
    ASSERT_EQ(rds_insert_at(s, keyed("z", 7).data(), 1, 1), 0);
    ASSERT_EQ(rds_insert_at(s, keyed("c", 3).data(), 2, 0), 0);
    EXPECT_EQ(all_rows(s), (std::vector<Bytes>{keyed("a", 1), keyed("z", 7), keyed("c", 3)}));
    rds_free(s);
}

TEST_F(RdsTest, TheIndexGrowsAndSortsWithTheStandardSort) {
    QpRds *s = keyed_store(RDS_FIXED | RDS_INDEXED, {-2});
    ASSERT_NE(s, nullptr);
    constexpr int kRows = 700;  // beyond two steps of the index
    // 3 shares no factor with 700, so i * 3 % 700 runs through each id from 0 to 699 once and no
    // row is dropped as a duplicate.
    for (int i = 0; i < kRows; ++i)
        ASSERT_EQ(rds_insert_unique(s, keyed("", i * 3 % kRows).data()), 0);
    // The index grows in steps of 256 entries: 700 rows need three of them, 768.
    EXPECT_EQ(s->tot_idx, 768);
    std::vector<Bytes> rows = all_rows(s);
    ASSERT_EQ(rows.size(), size_t{kRows});
    for (int i = 0; i < kRows; ++i) ASSERT_EQ(get_be32(rows[i].data() + 12), kRows - 1 - i);

    // Put the index back into arrival order, then sort it ascending with qsort.
    for (int i = 0; i < kRows; ++i) s->index[i] = i;
    // Giving the store a new key list does not reorder what it holds; the sort below does that.
    const int16_t ascending[] = {2, 0};
    ASSERT_EQ(rds_set_key_list(s, ascending), 0);
    // qsort hands its comparison two entries and nothing else, so the comparison has to learn the
    // store beforehand. A call with RDS_DELETED as first argument and the store as second does
    // this, and it must come before the sort.
    const int32_t marker = RDS_DELETED;
    EXPECT_EQ(rds_sort_compare(&marker, s), 0);
    // Just the first 700 entries are in use; sorting up to tot_idx would mix in the unused rest of
    // the index.
    std::qsort(s->index, kRows, sizeof(int32_t), rds_sort_compare);
    rows = all_rows(s);
    for (int i = 0; i < kRows; ++i) ASSERT_EQ(get_be32(rows[i].data() + 12), i);

    // An entry beyond the index room cannot be looked up. It is reported and the two arguments
    // count as equal.
    const int32_t beyond = 999, first = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rds_sort_compare(&beyond, &first), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Arg1 (999) > rds->tot_idx (768)\n");
    rds_free(s);
}

// ---- comparison ----

TEST_F(RdsTest, ColumnsCompareByTheirType) {
    // One column of each fixed type plus an array of two longs, packed without gaps into 33 bytes.
    // Numbers therefore sit at odd offsets and are written through the big-endian helpers.
    const std::vector<QpRdsColumn> cols = {column(RDS_CHR, 1, 0),  column(RDS_SHT, 2, 1),
                                           column(RDS_LNG, 4, 3),  column(RDS_FLT, 4, 7),
                                           column(RDS_DBL, 8, 11), column(RDS_STR, 4, 19),
                                           column(RDS_RAW, 2, 23), column(RDS_LNG, 4, 25, 2)};
    QpRds *s = rds_create(RDS_FIXED, 0, 33, 33, 8, cols.data());
    ASSERT_NE(s, nullptr);
    auto row = [&](uint8_t chr, int16_t sht, int32_t lng, float flt, double dbl, const char *str,
                   std::vector<uint8_t> raw, int32_t second) {
        Bytes r(33, 0);
        r[0] = chr;
        be16(r.data() + 1, static_cast<uint16_t>(sht));
        be32(r.data() + 3, static_cast<uint32_t>(lng));
        float_in(flt, r.data() + 7);
        double_in(dbl, r.data() + 11);
        std::memset(r.data() + 19, ' ', 4);
        std::memcpy(r.data() + 19, str, std::strlen(str));
        r[23] = raw[0];
        r[24] = raw[1];
        // The first element is the same in both rows, so column 8 can be told apart only by its
        // second element.
        be32(r.data() + 25, 1);
        be32(r.data() + 29, static_cast<uint32_t>(second));
        return r;
    };
    // The values tell signed from unsigned comparison: 100 and 200 in the byte column and 0x7f and
    // 0x80 in the raw one would swap if taken as signed, while -1 against 1 and -5 against 5 would
    // swap if taken as unsigned.
    const Bytes low = row(100, -1, -5, -1.5f, 0.25, "ab", {0x7f, 0}, 1);
    const Bytes high = row(200, 1, 5, 2.5f, 0.5, "b", {0x80, 0}, 2);
    // Columns count from 1 here, and a negative number reverses the result. Without state bytes
    // (both null) the columns are compared as plain values.
    for (int c = 1; c <= 8; ++c) {
        EXPECT_EQ(rds_compare_col(s, c, high.data(), low.data(), nullptr, nullptr), 1) << c;
        EXPECT_EQ(rds_compare_col(s, c, low.data(), high.data(), nullptr, nullptr), -1) << c;
        EXPECT_EQ(rds_compare_col(s, -c, high.data(), low.data(), nullptr, nullptr), -1) << c;
        EXPECT_EQ(rds_compare_col(s, c, low.data(), low.data(), nullptr, nullptr), 0) << c;
    }
    // Texts are compared blank-padded: "ab" equals "ab" followed by NULs.
    Bytes nul_padded = low;
    nul_padded[21] = 0;
    nul_padded[22] = 0;
    EXPECT_EQ(rds_compare_col(s, 6, nul_padded.data(), low.data(), nullptr, nullptr), 0);

    // Column 7 already differs, so the list is decided there with 1. Had column 1 come first, its
    // descending order would have given -1.
    const int16_t list[] = {7, -1, 0};
    EXPECT_EQ(rds_compare_rows(s, high.data(), low.data(), nullptr, nullptr, list), 1);
    // A column number past the last one is reported, and the rows then count as equal.
    const int16_t bad[] = {9, 0};
    EXPECT_EQ(rds_compare_rows(s, high.data(), low.data(), nullptr, nullptr, bad), 0);
    EXPECT_TRUE(was_reported("RdsId out of range: 9 (nr_cols 8)\n"));

    // The type is overwritten behind the store's back to reach the branch for unknown types, then
    // put back before the store is freed.
    s->columns[0].type = 12;
    EXPECT_EQ(rds_compare_col(s, 1, high.data(), low.data(), nullptr, nullptr), 0);
    EXPECT_TRUE(was_reported("Unknown type 12 in rds_compare_col"));
    s->columns[0].type = RDS_CHR;
    rds_free(s);
}

// The bytes are compared only when both columns hold values. Otherwise the states decide, in the
// order value, unreferenced, cleared, null, and two nulls are equal whatever their bytes.
TEST_F(RdsTest, StatesCompareBeforeValues) {
    QpRdsColumn c = column(RDS_LNG, 4, 0);
    QpRds *s = rds_create(RDS_FIXED | RDS_STATES, 0, 4, 4, 1, &c);
    ASSERT_NE(s, nullptr);
    Bytes a(4), b(4);
    be32(a.data(), 1);
    be32(b.data(), 2);
    const unsigned char value[] = {RDS_CODE_VALUE}, unref[] = {RDS_CODE_UNREF},
                        clear[] = {RDS_CODE_CLEAR}, null[] = {RDS_CODE_NULL};
    EXPECT_EQ(rds_compare_col(s, 1, a.data(), b.data(), value, value), -1);
    EXPECT_EQ(rds_compare_col(s, 1, a.data(), b.data(), null, null), 0);
    // The bytes alone would give 1, as 2 is greater than 1; the state of the second row turns it
    // into -1.
    EXPECT_EQ(rds_compare_col(s, 1, b.data(), a.data(), value, unref), -1);
    EXPECT_EQ(rds_compare_col(s, 1, a.data(), b.data(), clear, unref), 1);
    EXPECT_EQ(rds_compare_col(s, 1, a.data(), b.data(), null, clear), 1);
    // A descending key reverses the order of the states too.
    EXPECT_EQ(rds_compare_col(s, -1, a.data(), b.data(), null, clear), -1);
    rds_free(s);
}

// ---- columns ----

dd_column dd(uint8_t type, uint16_t size, uint8_t depth = 1, uint16_t flags = 0) {
    // The size is that of the whole column, including all elements of an array, and the depth is
    // the number of elements.
    dd_column c{};
    c.type = type;
    c.size = size;
    c.depth = depth;
    c.flags = flags;
    return c;
}

TEST_F(RdsTest, DictionaryColumnsMapToStoreTypes) {
    struct Case {
        const char *what;
        dd_column column;
        int32_t type_class;
        int32_t type;
        uint16_t size, depth;
    };
    // The store size is the size of one element: 12 / 3 = 4, 20 / 2 = 10, 33 / 3 = 11. Single
    // texts and raws over 8 bytes become variable types, 8 still being fixed, while arrays stay
    // fixed even with longer elements. A class other than 0 overrides the dictionary type, as in
    // the last case, where a long column becomes an 8-byte double.
    const Case cases[] = {
        {"byte", dd(DD_TYPE_BYTE, 1), 0, RDS_CHR, 1, 1},
        {"enumeration", dd(DD_TYPE_ENUM, 1), 0, RDS_CHR, 1, 1},
        {"short", dd(DD_TYPE_SHORT, 2), 0, RDS_SHT, 2, 1},
        {"date", dd(DD_TYPE_DATE, 4), 0, RDS_LNG, 4, 1},
        {"set", dd(DD_TYPE_SET, 4), 0, RDS_LNG, 4, 1},
        {"long array", dd(DD_TYPE_LONG, 12, 3, DD_COL_ARRAY), 0, RDS_LNG, 4, 3},
        {"float", dd(DD_TYPE_FLOAT, 4), 0, RDS_FLT, 4, 1},
        {"double", dd(DD_TYPE_DOUBLE, 8), 0, RDS_DBL, 8, 1},
        {"short text", dd(DD_TYPE_STRING, 8), 0, RDS_STR, 8, 1},
        {"long text", dd(DD_TYPE_STRING, 9), 0, RDS_VSTR, 9, 1},
        {"multibyte text", dd(DD_TYPE_MBSTRING, 20), 0, RDS_VSTR, 20, 1},
        {"text array", dd(DD_TYPE_STRING, 20, 2, DD_COL_ARRAY), 0, RDS_STR, 10, 2},
        {"multi-language text", dd(DD_TYPE_STRING, 33, 3, DD_COL_MULTILANG), 0, RDS_STR, 11, 3},
        {"short raw", dd(DD_TYPE_RAW, 8), 0, RDS_RAW, 8, 1},
        {"long raw", dd(DD_TYPE_RAW, 9), 0, RDS_VRAW, 9, 1},
        {"raw array", dd(DD_TYPE_RAW, 32, 2, DD_COL_ARRAY), 0, RDS_RAW, 16, 2},
        {"class given", dd(DD_TYPE_LONG, 4), 5, RDS_DBL, 8, 1},
    };
    for (const Case &c : cases) {
        QpRdsColumn out{};
        // The answer is the offset behind the column, ready to be passed on for the next one. The
        // long array at 6 ends at 6 + 4 * 3 = 18.
        EXPECT_EQ(rds_column_desc_from_dd(&out, &c.column, 6, c.type_class), 6 + c.size * c.depth)
            << c.what;
        EXPECT_EQ(out.type, c.type) << c.what;
        EXPECT_EQ(out.size, c.size) << c.what;
        EXPECT_EQ(out.depth, c.depth) << c.what;
        EXPECT_EQ(out.offset, 6) << c.what;
    }
    QpRdsColumn untouched = column(RDS_CHR, 1, 0);
    // A combined column has no store type of its own: the call answers -1 and leaves the
    // description as it was.
    const dd_column combined = dd(DD_TYPE_COMBINED, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rds_column_desc_from_dd(&untouched, &combined, 0, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Illegal condition"), std::string::npos);
    EXPECT_EQ(untouched.type, RDS_CHR);

    // Store types fold into the operand kinds for integers, doubles and strings; raw data counts
    // as a string, and an unknown type gives 0.
    EXPECT_EQ(rds_value_kind(RDS_CHR), QP_LONG);
    EXPECT_EQ(rds_value_kind(RDS_DBL), QP_DOUBLE);
    EXPECT_EQ(rds_value_kind(RDS_VRAW), QP_STRING);
    EXPECT_EQ(rds_value_kind(10), 0);
}

// An output column without a dictionary column takes the store type of its number class; a class
// that is no number has none.
TEST_F(RdsTest, NumberClassesMapToStoreTypes) {
    struct Case {
        int32_t type_class;
        int32_t type;  // -1: none
        uint16_t size;
    };
    const Case cases[] = {
        {DD_TYPE_BYTE, RDS_CHR, 1},   {DD_TYPE_SHORT, RDS_SHT, 2},
        {DD_TYPE_LONG, RDS_LNG, 4},   {DD_TYPE_FLOAT, RDS_FLT, 4},
        {DD_TYPE_DOUBLE, RDS_DBL, 8}, {0, -1, 0},
        {DD_TYPE_STRING, -1, 0},      {DD_TYPE_DATE, -1, 0},
        {DD_TYPE_RAW, -1, 0},         {-1, -1, 0},
    };
    for (const Case &c : cases) {
        // Filled with a type none of the cases yields, so that a refused class can be seen to
        // leave the description alone.
        QpRdsColumn out = column(RDS_VRAW, 3, 0);
        const int32_t end = rds_column_desc_of_class(&out, c.type_class, 10);
        if (c.type < 0) {
            EXPECT_EQ(end, -1) << c.type_class;
            EXPECT_EQ(out.type, RDS_VRAW) << c.type_class;
            continue;
        }
        EXPECT_EQ(end, 10 + c.size) << c.type_class;
        EXPECT_EQ(out.type, c.type) << c.type_class;
        EXPECT_EQ(out.size, c.size) << c.type_class;
        EXPECT_EQ(out.depth, 1) << c.type_class;
        EXPECT_EQ(out.offset, 10) << c.type_class;
        EXPECT_EQ(out.state, RDS_VALUE) << c.type_class;
    }
}

// The store of a table opens with three lng columns that come from no dictionary column. The
// table's columns follow, and the map ties each of them to its number in the store.
TEST_F(RdsTest, TableStoresFollowTheDictionary) {
    dd_table *t = ddtable("tccom002");
    ASSERT_NE(t, nullptr);
    QpRdsColumnMap *map = nullptr;
    QpRds *s = rds_create_for_table(t, &map);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(s->flags, RDS_REDUCED | RDS_MEMORY_ONLY | RDS_OWN_GROUP);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s->columns[i].type, RDS_LNG);
        EXPECT_EQ(s->columns[i].offset, 4 * i);
    }
    struct Want {
        const char *name;
        int32_t type;
        uint16_t size, depth;
    };
    const Want want[] = {{"tccom002.order", RDS_LNG, 4, 1}, {"tccom002.line", RDS_SHT, 2, 1},
                         {"tccom002.cust", RDS_STR, 6, 1},  {"tccom002.raw", RDS_RAW, 4, 1},
                         {"tccom002.memo", RDS_STR, 8, 1},  {"tccom002.opts", RDS_LNG, 4, 1},
                         {"tccom002.qty", RDS_SHT, 2, 3}};
    // Behind the three leading columns of 4 bytes each.
    int32_t offset = 12;
    int n = 0;
    // The map ends with an entry whose column is null and whose store_column is -1. The offsets
    // are summed up along the way, which proves that the columns lie next to each other without
    // padding.
    for (const QpRdsColumnMap *m = map; m->column != nullptr; ++m, ++n) {
        const QpRdsColumn &c = s->columns[m->store_column];
        EXPECT_EQ(m->store_column, n + 3);
        EXPECT_EQ(c.offset, offset) << m->column->full_name;
        offset += c.size * c.depth;
        // The combined column must not appear, as it would repeat the bytes of the columns it is
        // made of.
        EXPECT_STRNE(m->column->full_name, "tccom002.ordln");
        EXPECT_STRNE(m->column->full_name, "tccom002.inact");
        for (const Want &w : want) {
            if (std::string(m->column->full_name) != w.name) continue;
            EXPECT_EQ(c.type, w.type) << w.name;
            EXPECT_EQ(c.size, w.size) << w.name;
            EXPECT_EQ(c.depth, w.depth) << w.name;
        }
    }
    EXPECT_EQ(n + 3, s->column_count);
    EXPECT_EQ(map[n].store_column, -1);
    EXPECT_EQ(s->row_size, offset);
    rds_free(s);
}

// The combined key is resolved into its parts, a lng and a sht of 6 bytes together. The two lng
// counters follow at 6 and 10, which makes 14 bytes in all.
TEST_F(RdsTest, KeyStoresHoldThePrimaryKeyAndTwoCounters) {
    dd_table *t = ddtable("tccom002");  // key 1: the combined ordln = (order, line)
    ASSERT_NE(t, nullptr);
    QpRds *s = rds_create_for_key(t);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, RDS_FIXED | RDS_INDEXED | RDS_OWN_GROUP);
    ASSERT_EQ(s->column_count, 4);
    EXPECT_EQ(s->columns[0].type, RDS_LNG);
    EXPECT_EQ(s->columns[1].type, RDS_SHT);
    EXPECT_EQ(s->columns[2].type, RDS_LNG);
    EXPECT_EQ(s->columns[2].offset, 6);
    EXPECT_EQ(s->columns[3].offset, 10);
    EXPECT_EQ(s->row_size, 14);
    EXPECT_EQ(s->stored_row_size, 14);
    ASSERT_NE(s->key_list, nullptr);
    // Both lists hold 1-based column numbers closed by 0, so three entries are read for a key of
    // two columns.
    EXPECT_EQ(std::vector<int16_t>(s->key_list, s->key_list + 3), (std::vector<int16_t>{1, 2, 0}));
    ASSERT_NE(s->group_spec, nullptr);
    EXPECT_EQ(std::vector<int16_t>(s->group_spec->grouping, s->group_spec->grouping + 3),
              (std::vector<int16_t>{1, 2, 0}));
    // Here columns count from 0, unlike in the key and grouping lists: 2 and 3 are the two
    // counters. A key column has no group function and gives 0.
    EXPECT_EQ(rds_group_func_of(s, 2), RDS_FUNC_REFCNTD);
    EXPECT_EQ(rds_group_func_of(s, 3), RDS_FUNC_REFCNTU);
    EXPECT_EQ(rds_group_func_of(s, 0), 0);
    EXPECT_STREQ(rds_func_name(RDS_FUNC_REFCNTU), "REFCNTU");
    EXPECT_STREQ(rds_func_name(RDS_FUNC_SUM_LONG), "SUM(long)");
    EXPECT_STREQ(rds_func_name(10), "Unknown RDS function");
    rds_free(s);
}

// Numbers are stored big-endian at any offset, and reading must give back what was written.
// RDS_CHR is unsigned, so 250 does not return as -6.
TEST_F(RdsTest, NumericColumnsReadAndWriteTheirStoredForms) {
    const QpRdsColumn chr = column(RDS_CHR, 1, 0), sht = column(RDS_SHT, 2, 1),
                      lng = column(RDS_LNG, 4, 3), flt = column(RDS_FLT, 4, 7),
                      dbl = column(RDS_DBL, 8, 11), str = column(RDS_STR, 3, 19);
    Bytes row(22, 0);
    ASSERT_EQ(rds_set_long(&chr, row.data(), 250), 0);
    ASSERT_EQ(rds_set_long(&sht, row.data(), -2), 0);
    ASSERT_EQ(rds_set_long(&lng, row.data(), -70000), 0);
    ASSERT_EQ(rds_set_double(&flt, row.data(), 1.5), 0);
    ASSERT_EQ(rds_set_double(&dbl, row.data(), -0.125), 0);
    // -2 is FF FE in two bytes, and -70000 is FF FE EE 90 in four.
    EXPECT_EQ(Bytes(row.begin(), row.begin() + 7),
              (Bytes{250, 0xFF, 0xFE, 0xFF, 0xFE, 0xEE, 0x90}));
    EXPECT_EQ(rds_get_long(&chr, row.data()), 250);
    EXPECT_EQ(rds_get_long(&sht, row.data()), -2);
    EXPECT_EQ(rds_get_long(&lng, row.data()), -70000);
    EXPECT_EQ(rds_get_double(&flt, row.data()), 1.5);
    EXPECT_EQ(rds_get_double(&dbl, row.data()), -0.125);
    EXPECT_EQ(rds_get_long(&dbl, row.data()), 0);
    EXPECT_EQ(rds_get_double(&lng, row.data()), -70000.0);
    testing::internal::CaptureStderr();
    // A text column takes no number; the write is refused rather than converted.
    EXPECT_EQ(rds_set_long(&str, row.data(), 1), -1);
    testing::internal::GetCapturedStderr();
}

// Two ways to turn a column into an operand, both with columns counted from 0. rds_get_operand
// provides the room for doubles and texts itself; rds_get_column_operand writes to where the
// operand already points.
TEST_F(RdsTest, ColumnsBecomeOperands) {
    const std::vector<QpRdsColumn> cols = {column(RDS_SHT, 2, 0), column(RDS_DBL, 8, 2),
                                           column(RDS_STR, 5, 10)};
    QpRds *s = rds_create(RDS_FIXED, 0, 15, 15, 3, cols.data());
    ASSERT_NE(s, nullptr);
    Bytes row(15, 0);
    rds_set_long(&s->columns[0], row.data(), -9);
    rds_set_double(&s->columns[1], row.data(), 4.75);
    std::memcpy(row.data() + 10, "hello", 5);

    QpOperand op{};
    // No buffer is supplied in the operand, yet the double and the text come back through valid
    // pointers.
    ASSERT_EQ(rds_get_operand(s, row.data(), 0, &op), 0);
    EXPECT_EQ(op.kind, QP_LONG);
    EXPECT_EQ(op.value.lng, -9);
    ASSERT_EQ(rds_get_operand(s, row.data(), 1, &op), 0);
    ASSERT_EQ(op.kind, QP_DOUBLE);
    EXPECT_EQ(op.value.dbl->value, 4.75);
    EXPECT_EQ(op.value.dbl->digits, 255);
    EXPECT_EQ(op.value.dbl->rounding, 1);
    QpOperand text{};
    ASSERT_EQ(rds_get_operand(s, row.data(), 2, &text), 0);
    EXPECT_EQ(text.kind, QP_STRING);
    // The column fills its 5 bytes with no NUL behind them, so the ending of the string has to be
    // added on the way.
    EXPECT_STREQ(text.value.str, "hello");

    // The caller's own buffers.
    char buffer[6] = "xxxxx";
    QpDouble d{};
    QpOperand mine{};
    // The buffer needs one byte more than the column, 6 for the 5 letters and the closing NUL.
    mine.value.str = buffer;
    ASSERT_EQ(rds_get_column_operand(s, row.data(), 2, &mine), 0);
    EXPECT_EQ(mine.value.str, buffer);
    EXPECT_STREQ(buffer, "hello");
    // The operand must point at a QpDouble before a double column is read into it; the empty
    // operand further down shows the refusal when it does not.
    mine.value.dbl = &d;
    ASSERT_EQ(rds_get_column_operand(s, row.data(), 1, &mine), 0);
    EXPECT_EQ(d.value, 4.75);
    QpOperand none{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(rds_get_column_operand(s, row.data(), 1, &none), -1);
    testing::internal::GetCapturedStderr();
    // With three columns the valid numbers are 0 to 2, so 3 is already out of range.
    EXPECT_EQ(rds_get_operand(s, row.data(), 3, &op), -1);
    EXPECT_TRUE(was_reported("RdsId out of range: 3 (nr_cols 3)\n"));
    rds_free(s);
}

// Integers and floats may go to a wider type, and texts to any length, padded or cut. The way down
// from a lng to a byte is refused.
TEST_F(RdsTest, ConvertWidensAndCopies) {
    const QpRdsColumn chr = column(RDS_CHR, 1, 0), sht = column(RDS_SHT, 2, 1),
                      flt = column(RDS_FLT, 4, 3), str = column(RDS_STR, 4, 7);
    Bytes from = {200, 0xFF, 0xFE, 0, 0, 0, 0, 'a', 'b', 'c', 'd'};
    float_in(-3.5, from.data() + 3);
    const QpRdsColumn lng = column(RDS_LNG, 4, 0), lng2 = column(RDS_LNG, 4, 4),
                      dbl = column(RDS_DBL, 8, 8), str6 = column(RDS_STR, 6, 16),
                      str2 = column(RDS_STR, 2, 22);
    Bytes to(24, 0);
    ASSERT_EQ(rds_convert_column(to.data(), from.data(), &chr, &lng), 0);
    ASSERT_EQ(rds_convert_column(to.data(), from.data(), &sht, &lng2), 0);
    ASSERT_EQ(rds_convert_column(to.data(), from.data(), &flt, &dbl), 0);
    ASSERT_EQ(rds_convert_column(to.data(), from.data(), &str, &str6), 0);
    ASSERT_EQ(rds_convert_column(to.data(), from.data(), &str, &str2), 0);
    // 200 stays positive because the byte is unsigned, while FF FE is the signed -2.
    EXPECT_EQ(rds_get_long(&lng, to.data()), 200);
    EXPECT_EQ(rds_get_long(&lng2, to.data()), -2);
    EXPECT_EQ(rds_get_double(&dbl, to.data()), -3.5);
    // "abcd" gets two blanks in the six-byte column and is cut to "ab" in the two-byte one behind
    // it.
    EXPECT_EQ(std::string(to.begin() + 16, to.end()), "abcd  ab");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rds_convert_column(to.data(), from.data(), &lng, &chr), -1);
    testing::internal::GetCapturedStderr();
}

// The seven columns cover the 32 bytes without a gap, arrays included. Starting from 0x55 means
// that any element the fill skipped would show.
TEST_F(RdsTest, UnrefFillsEveryElement) {
    const QpRdsColumn cols[] = {column(RDS_CHR, 1, 0),  column(RDS_SHT, 2, 1, 2),
                                column(RDS_STR, 3, 5),  column(RDS_VSTR, 2, 8),
                                column(RDS_FLT, 4, 10), column(RDS_DBL, 8, 14, 2),
                                column(RDS_RAW, 2, 30)};
    Bytes row(32, 0x55);
    for (const QpRdsColumn &c : cols) fill_unref(&c, row.data(), '*');
    // The fill character goes into the text columns only; numbers and raw data become zero.
    Bytes want = {0, 0, 0, 0, 0, '*', '*', '*', '*', '*'};
    append(want, Bytes(4 + 16, 0));  // +0.0 in the IEEE forms is all zero bytes
    append(want, Bytes{0, 0});
    EXPECT_EQ(row, want);
    // An unknown type is traced; the function has no result through which a caller could learn of
    // it.
    QpRdsColumn odd = column(12, 1, 0);
    testing::internal::CaptureStderr();
    fill_unref(&odd, row.data(), '*');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Undefined type 12 in fill_unref\n");
}

TEST_F(RdsTest, ColumnStateChangesKeepTheOtherBits) {
    QpRdsColumn c = column(RDS_CHR, 1, 0);
    // The two extra bits lie outside the state. They must survive each change, so the state may
    // not simply be assigned over the whole field.
    c.state = RDS_VALUE | 0x08 | 0x80;
    rds_set_column_state(&c, RDS_NULL);
    EXPECT_EQ(c.state, RDS_NULL | 0x08 | 0x80);
    rds_set_column_state(&c, RDS_NULL);  // already so: unchanged
    EXPECT_EQ(c.state, RDS_NULL | 0x08 | 0x80);
    rds_set_column_state(&c, RDS_UNREF);
    EXPECT_EQ(c.state, RDS_UNREF | 0x08 | 0x80);
}

// ---- dump ----

TEST_F(RdsTest, DumpShowsDecodedAndEncodedRowsAndKeepsTheReadingState) {
    const std::vector<QpRdsColumn> cols = {column(RDS_LNG, 4, 0), column(RDS_VSTR, 10, 4)};
    QpRds *s = rds_create(RDS_REDUCED, 0, 14, 14, 2, cols.data());
    ASSERT_NE(s, nullptr);
    Bytes row(14, ' ');
    be32(row.data(), 1);
    row[4] = 'a';
    row[5] = 'b';
    ASSERT_EQ(rds_add_row(s, row.data()), 0);
    ASSERT_EQ(rds_add_row(s, row.data()), 0);
    // The dump reads through the rows to print them, so a caller in the middle of reading depends
    // on both positions being put back.
    const uint32_t byte_position = s->byte_position;
    const int32_t position = s->position;

    testing::internal::CaptureStderr();
    rds_dump(s);
    const std::string out = testing::internal::GetCapturedStderr();
    const std::string group = std::to_string(s->group);
    // The numbers follow from the encoding. Row 1 takes 4 + 7 for the lng + 7 for "ab" with its
    // length = 18 bytes, row 2 takes 4 + 3 = 7, together 25. Two encoded rows of the full 26 bytes
    // would be 52, so 25 / 52 = 0.48; two plain rows are 28, so 25 / 28 = 0.89. In the encoded
    // listing, row 2 has a valueless entry for column 1 and a dash for column 2, which is not
    // carried.
    const std::string want =
        "Dump Info on RDS:   MalId " + group + " - Size 14 26 - Flag 34\n" +
        "   Reduction at entry 2, total used 25 (row size 14, reduce size 26)\n"
        "      Total unreduced: 0.48\n"
        "      Without reduction: 0.89\n"
        "[ 1] type   3 dept   1 size   4 offset   0\n"
        "[ 2] type   7 dept   1 size  10 offset   4\n"
        "[lng]1 [str(10)]ab         \n"
        "[lng]1 [str(10)]ab         \n"
        "[1] 1:[lng]1  2:[vstr(2)]ab\n"
        "[2] 1: 2:-\n";
    EXPECT_EQ(out, want);
    EXPECT_EQ(s->byte_position, byte_position);
    EXPECT_EQ(s->position, position);

    // The short form leaves out the column descriptions and the encoded rows.
    testing::internal::CaptureStderr();
    rds_dump_info(s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Info on RDS:   Reduction at entry 2, total used 25 (row size 14, reduce size 26)\n"
              "      Total unreduced: 0.48\n"
              "      Without reduction: 0.89\n"
              "[lng]1 [str(10)]ab         \n"
              "[lng]1 [str(10)]ab         \n");
    rds_free(s);
}

// The key and grouping lists print 1-based column numbers, while the group functions print 0-based
// ones, so 2 and 3 are the third and fourth column.
TEST_F(RdsTest, DumpOfAKeyedStoreShowsKeyAndGroupSpec) {
    dd_table *t = ddtable("tccom002");
    ASSERT_NE(t, nullptr);
    QpRds *s = rds_create_for_key(t);
    ASSERT_NE(s, nullptr);
    Bytes row(14, 0);
    be32(row.data(), 5);
    ASSERT_EQ(rds_insert_sorted(s, row.data()), 0);
    testing::internal::CaptureStderr();
    rds_dump(s);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Index: 1 2\nGroup Index: 1 2\nGroup Func:  2 (REFCNTD) 3 (REFCNTU)\n"),
              std::string::npos)
        << out;
    // The same text is expected twice because the dump lists the rows decoded and then as stored,
    // and a fixed row looks alike in both.
    EXPECT_NE(out.find("[lng]5 [sht]0 [lng]0 [lng]0 \n[lng]5 [sht]0 [lng]0 [lng]0 \n"),
              std::string::npos)
        << out;
    rds_free(s);
}

// A sorted fill gives the store what the one-by-one inserts give it: the same index (so the same
// order of equal keys), slots, states and index room, whatever the order the rows come in, also
// past the store's memory blocks (the overflow file) and with null keys.
TEST_F(RdsTest, SortedFillIsTheOneByOneInserts) {
    struct Case {
        const char *name;
        std::vector<int16_t> keys;
        int rows;
        std::function<Bytes(int)> row;     // the i-th row given
        std::function<bool(int)> null_id;  // whether the i-th row's id is null
    };
    // A fixed seed makes each run use the same rows. The draws lie between 0 and 49, so keys made
    // from them repeat often, and 30000 of them serve the largest case.
    std::mt19937 random(7);
    std::vector<int> draws(30000);
    for (int &d : draws) d = static_cast<int>(random() % 50);
    const auto never = [](int) { return false; };
    const Case cases[] = {
        {"random, many equal names",
         {1},
         3000,
         [&draws](int i) { return keyed(std::string(1, char('a' + draws[i] % 7)), i); },
         never},
        {"descending", {-2}, 2000, [](int i) { return keyed("d", 2000 - i); }, never},
        {"all keys equal", {1}, 1000, [](int i) { return keyed("same", i); }, never},
        {"equal names, ids descending",
         {1, -2},
         2500,
         [&draws](int i) { return keyed(draws[i] % 2 ? "x" : "y", draws[i] / 3); },
         never},
        {"null ids among the keys",
         {2, 1},
         1500,
         [&draws](int i) { return keyed("n", draws[i]); },
         [&draws](int i) { return draws[i] % 5 == 0; }},
        {"past the memory blocks, equal names",
         {1},
         30000,
         [&draws](int i) { return keyed(std::to_string(draws[i]), i); },
         never},
        {"past the memory blocks, descending",
         {1, -2},
         30000,
         [&draws](int i) { return keyed(std::to_string(draws[i] % 3), 30000 - i); },
         never},
        {"none", {1}, 0, [](int i) { return keyed("", i); }, never},
    };
    const std::vector<QpRdsColumn> cols = {column(RDS_VSTR, 12, 0), column(RDS_LNG, 4, 12)};
    // Like keyed_store, but with RDS_STATES, since the null ids have to be kept in the slots.
    auto store = [&cols](const std::vector<int16_t> &keys) {
        QpRds *s = rds_create(RDS_FIXED | RDS_INDEXED | RDS_STATES, 0, kKeyedRow, kKeyedRow, 2,
                              cols.data());
        std::vector<int16_t> list = keys;
        list.push_back(0);
        if (s != nullptr && rds_set_key_list(s, list.data()) != 0) ADD_FAILURE() << "key list";
        return s;
    };
    // Both states are set each time, as a null left over from the row before would otherwise apply
    // to this one.
    auto set_states = [](QpRds *s, bool null_id) {
        s->columns[0].state = RDS_VALUE;
        s->columns[1].state = null_id ? RDS_NULL : RDS_VALUE;
    };
    // The rows in index order with the id's state.
    auto read_back = [](QpRds *s) {
        std::vector<std::pair<Bytes, int>> rows;
        rds_rewind(s);
        Bytes row(kKeyedRow);
        int r;
        // The loop stops on any answer other than 0, so the check behind it makes sure that it was
        // the end of the rows and not an error.
        while ((r = rds_fetch_next(s, row.data())) == 0)
            rows.emplace_back(row, rds_state_code(s->columns[1].state));
        EXPECT_EQ(r, 1);
        return rows;
    };
    // Each case runs twice, once keeping equal keys and once dropping them, against the matching
    // single insert.
    for (const Case &c : cases)
        for (int unique : {0, 1}) {
            const std::string what = std::string(c.name) + (unique ? " (unique)" : " (sorted)");
            QpRds *one = store(c.keys);
            QpRds *all = store(c.keys);
            ASSERT_TRUE(one != nullptr && all != nullptr) << what;
            // A fill is begun on an empty store, takes the rows one at a time, and must be ended
            // before the store is looked at.
            QpRdsSortedFill *fill = rds_sorted_fill_begin(all);
            ASSERT_NE(fill, nullptr) << what;
            for (int i = 0; i < c.rows; ++i) {
                const Bytes r = c.row(i);
                set_states(one, c.null_id(i));
                ASSERT_EQ(
                    unique ? rds_insert_unique(one, r.data()) : rds_insert_sorted(one, r.data()), 0)
                    << what << i;
                // The fill takes the states from the columns of its store, so they are set before
                // each add, exactly as for the single insert.
                set_states(all, c.null_id(i));
                ASSERT_EQ(rds_sorted_fill_add(fill, r.data(), unique), 0) << what << i;
            }
            rds_sorted_fill_end(fill);
            // Asserted and not just expected, because the index comparison below reads this many
            // entries from both stores.
            ASSERT_EQ(all->tot_entry, one->tot_entry) << what;
            // Equal slot counters mean that the fill used up as many slots as the single inserts,
            // also where duplicates were dropped.
            EXPECT_EQ(all->next_slot, one->next_slot) << what;
            EXPECT_EQ(all->tot_idx, one->tot_idx) << what;
            EXPECT_EQ(all->position, one->position) << what;
            EXPECT_EQ(all->overflow != nullptr, one->overflow != nullptr) << what;
            // Entries are slot numbers, so equal entries prove that rows with equal keys also keep
            // the same order. Entries past tot_entry are unused and left out.
            EXPECT_TRUE(std::equal(all->index, all->index + all->tot_entry, one->index)) << what;
            EXPECT_TRUE(read_back(all) == read_back(one)) << what;
            // Only a store that kept all 30000 rows must have overflowed. Dropping duplicates
            // leaves at most 50 rows in the case with equal names, while the descending one has
            // distinct ids and keeps them all.
            if (c.rows == 30000 && all->tot_entry == c.rows) {
                EXPECT_NE(all->overflow, nullptr) << what;
            }
            rds_free(one);
            rds_free(all);
        }
    EXPECT_EQ(reported(), std::vector<std::string>{});
}

}  // namespace

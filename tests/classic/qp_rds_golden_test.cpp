// The row store's reduced rows against the golden stores that our driver's own encoder is held
// to as well (tests/classic/golden/dbv_rows_*.hex): a mistake made the same way on both sides
// cannot pass unseen.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "rowstore/qp_rds.h"
#include "classic/rds_test_support.h"
#include "support/hex_bytes.h"

using namespace rdstest;

namespace {

// Builds reduced row stores from literal rows and compares what they send, byte for byte, with
// stores kept as hex text. The same golden bytes are then received into a second, empty store of
// the same layout, whose rows are fetched in order and compared with the literal ones. Small
// helpers assemble the row images column by column, so the widths of the parts must match the
// column list of the case.
Bytes golden(const std::string &name) {
    std::ifstream in(ZDB_SOURCE_DIR "/tests/classic/golden/" + name);
    std::string line, digits;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') digits += line + " ";
    const std::string b = zdbtest::hex(digits.c_str());
    // The copy goes by the string's length, so zero bytes inside the data are kept.
    return Bytes(b.begin(), b.end());
}

Bytes sent(QpRds *s) {
    al_stream *out = smem_open_growable(0, "w", 0);
    EXPECT_EQ(rds_send(out, s), 0);
    // The flush comes before the buffer is looked up, so that pending output is part of the
    // measured length.
    EXPECT_EQ(sflush(out), 0);
    void *start = nullptr;
    int length = 0;
    smem_buffer(out, &start, &length);
    // The bytes are copied while the stream is still open; start is not used after sclose.
    Bytes bytes(static_cast<unsigned char *>(start), static_cast<unsigned char *>(start) + length);
    sclose(out);
    return bytes;
}

// Joins the parts without padding. For str_lng, text("A1", 6) and lng(20) give 6 + 4 = 10 bytes,
// the offsets 0 and 6 of its columns.
Bytes row(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) append(out, p);
    return out;
}
// Pads with blanks up to the column width and cuts longer text, so the result has exactly size
// bytes.
Bytes text(const std::string &t, size_t size) {
    Bytes b(t.begin(), t.end());
    b.resize(size, ' ');
    return b;
}
// Longs are written big-endian: 20 becomes 00 00 00 14.
Bytes lng(uint32_t v) {
    Bytes b(4);
    be32(b.data(), v);
    return b;
}

// An empty state list leaves the store's column states alone and expects RDS_VALUE on reading
// back. A list that is not empty must name every column, because the check indexes it by column.
struct Step {
    Bytes row;
    std::vector<uint8_t> states;  // per column, before the row is added
};

TEST_F(RdsTest, ReducedStoresSendTheGoldenBytesAndReadThemBack) {
    const std::vector<QpRdsColumn> str_lng = {column(RDS_STR, 6, 0), column(RDS_LNG, 4, 6)};
    const std::vector<QpRdsColumn> lng_vstr_dbl = {column(RDS_LNG, 4, 0), column(RDS_VSTR, 12, 4),
                                                   column(RDS_DBL, 8, 16)};
    const std::vector<QpRdsColumn> lng_str = {column(RDS_LNG, 4, 0), column(RDS_STR, 3, 4)};
    // chr, sht, flt, vraw 6, an array of two longs, str 3.
    const std::vector<QpRdsColumn> types = {column(RDS_CHR, 1, 0),     column(RDS_SHT, 2, 1),
                                            column(RDS_FLT, 4, 3),     column(RDS_VRAW, 6, 7),
                                            column(RDS_LNG, 4, 13, 2), column(RDS_STR, 3, 21)};
    const std::vector<QpRdsColumn> str_lng_lng = {column(RDS_STR, 6, 0), column(RDS_LNG, 4, 6),
                                                  column(RDS_LNG, 4, 10)};
    struct Case {
        const char *golden;
        std::vector<QpRdsColumn> columns;
        std::vector<Step> steps;
    } cases[] = {
        {"dbv_rows_first.hex",
         str_lng,
         {{row({text("A1", 6), lng(20)}), {}}, {row({text("B2", 6), lng(20)}), {}}}},
        {"dbv_rows_last.hex", str_lng, {{row({text("D4", 6), lng(40)}), {}}}},
        {"dbv_rows_same.hex",
         lng_vstr_dbl,
         {{row({lng(7), text("ab", 12), dbl_bytes(1.5)}), {}},
          {row({lng(7), text("ab", 12), dbl_bytes(1.5)}), {}}}},
        {"dbv_rows_states.hex",
         lng_str,
         {{row({lng(1), text("xyy", 3)}), {RDS_VALUE, RDS_VALUE}},
          {row({lng(2), text("xyy", 3)}), {RDS_VALUE, RDS_NULL}},
          {row({lng(3), text("z", 3)}), {RDS_VALUE, RDS_VALUE}}}},
        {"dbv_rows_types.hex",
         types,
         {{row({Bytes{0xc8}, Bytes{0xff, 0xfe}, Bytes{0, 0, 0xc0, 0x3f}, Bytes{1, 2, 0, 0, 0, 0},
                lng(1), lng(0xffffffff), text("ab", 3)}),
           {RDS_VALUE, RDS_VALUE, RDS_VALUE, RDS_VALUE, RDS_VALUE, RDS_VALUE}},
          {row({Bytes{0xc8}, Bytes{0, 0}, Bytes(4), Bytes(6), lng(1), lng(2), text("", 3)}),
           {RDS_VALUE, RDS_CLEAR, RDS_UNREF, RDS_VALUE, RDS_VALUE, RDS_NULL}},
          {row({Bytes{0xc8}, Bytes{0, 7}, Bytes(4), Bytes(6), lng(1), lng(2), text("", 3)}),
           {RDS_VALUE, RDS_VALUE, RDS_UNREF, RDS_VALUE, RDS_VALUE, RDS_NULL}}}},
        {"dbv_rows_groups.hex",
         str_lng_lng,
         {{row({text("A1", 6), lng(20), lng(1)}), {}},
          {row({text("B2", 6), lng(20), lng(1)}), {}},
          {row({text("D4", 6), lng(40), lng(2)}), {}}}},
    };
    for (const Case &c : cases) {
        uint16_t size = 0;
        // The sum equals the row size only because the layouts have no gaps. For types it is 1 + 2
        // + 4 + 6 + 4 * 2 + 3 = 24, which is also where the last column ends (21 + 3).
        for (const QpRdsColumn &col : c.columns) size += col.size * col.depth;
        QpRds *s = rds_create(RDS_REDUCED, 0, 4 + 5 * size, size,
                              static_cast<int16_t>(c.columns.size()), c.columns.data());
        ASSERT_NE(s, nullptr) << c.golden;
        for (const Step &step : c.steps) {
            // States live in the store's columns, not in the row image, so they must be set before
            // rds_add_row takes the row.
            for (size_t k = 0; k < step.states.size(); ++k) s->columns[k].state = step.states[k];
            ASSERT_EQ(rds_add_row(s, step.row.data()), 0) << c.golden;
        }
        EXPECT_EQ(sent(s), golden(c.golden)) << c.golden;

        // The golden bytes received into a store of the layout give the rows back.
        QpRds *back = rds_create(RDS_REDUCED, 0, 4 + 5 * size, size,
                                 static_cast<int16_t>(c.columns.size()), c.columns.data());
        Bytes g = golden(c.golden);
        // The stream reads from g, which therefore has to stay alive and unchanged until the
        // receive is done.
        al_stream *in = smem_open(g.data(), static_cast<int>(g.size()), "r");
        ASSERT_EQ(rds_receive(back, in), 0) << c.golden;
        sclose(in);
        // Fetching starts at the first row only after the rewind, and the steps are then matched
        // in the order they were added.
        rds_rewind(back);
        for (const Step &step : c.steps) {
            Bytes got(size);
            ASSERT_EQ(rds_fetch_next(back, got.data()), 0) << c.golden;
            for (size_t k = 0; k < c.columns.size(); ++k) {
                const uint8_t want = step.states.empty() ? RDS_VALUE : step.states[k];
                // Only the bits under RDS_STATE_MASK are compared, so other bits in the state
                // field do not matter.
                EXPECT_EQ(back->columns[k].state & RDS_STATE_MASK, want) << c.golden << " " << k;
                // Without a value the column's bytes carry no meaning: the "xyy" given with
                // RDS_NULL in the states case is not expected back.
                if (want != RDS_VALUE) continue;
                // The depth counts too, so the array of two longs at offset 13 is compared over 4
                // * 2 = 8 bytes.
                const size_t at = c.columns[k].offset,
                             n = size_t{c.columns[k].size} * c.columns[k].depth;
                EXPECT_EQ(Bytes(got.begin() + at, got.begin() + at + n),
                          Bytes(step.row.begin() + at, step.row.begin() + at + n))
                    << c.golden << " " << k;
            }
        }
        rds_free(s);
        rds_free(back);
    }
}

}  // namespace

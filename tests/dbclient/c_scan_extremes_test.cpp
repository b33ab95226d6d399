// First and last begin at the ends of what the driver holds: walks from first with next and from
// last with previous give every row of a key, whatever values the rows hold at its ends, for text
// keys in both text modes (single-byte code set and UTF-T), float and double keys far beyond the
// usual ranges, and raw keys. Each program runs in a child process against our driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbclient/c_commands.h"
#include "support/dd_fixture.h"
#include "support/driver_installation.h"
#include "text/tss_convert.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_numbers.h"

using namespace zdbtest;

namespace {

constexpr int kFirst = 1, kLast = 3, kNext = 5, kPrev = 7, kInsert = 22;
constexpr int kEndOfData = 110;

class ScanExtremes : public DriverInstallationTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        DriverInstallationTest::SetUp();
        if (GetParam()) khu.write("lib/tss_mbstore6.2", "UTF-T:0\n");
        DdFixture dd(khu);
        const struct {
            const char *name, *domain;
        } tables[] = {{"tcext001", "tcname"},
                      {"tcext002", "tcrate"},
                      {"tcext003", "tcamnt"},
                      {"tcext004", "tcraw"}};
        for (const auto &t : tables) {
            DdTableDump dump(t.name);
            dump.column("kv", t.domain).column("nr", "tclong").key(1, {"kv"});
            dd.write(dump);
        }
        tabledef("tccom:*:informix1\ntcext:*:informix1\n");
    }
};

// The key bytes of one row of a table, the row's number in "n".
struct KeyRow {
    std::vector<unsigned char> key;
    int32_t n;
};

// A text of UTF-16 units as the text layer stores it, padded with blanks to `size` bytes.
std::vector<unsigned char> text_key(const std::u16string &text, int size) {
    std::vector<uint16_t> units(text.begin(), text.end());
    units.push_back(0);
    std::vector<unsigned char> out(64, ' ');
    TssConvertRequest request{};
    request.source_length = static_cast<int32_t>(text.size());
    request.char_limit = -1;
    request.target_size = static_cast<uint32_t>(out.size());
    REQUIRE(TssConvertUtf16ToTss(units.data(), out.data(), &request) >= 0);
    REQUIRE(request.target_used <= static_cast<uint32_t>(size));
    out.resize(static_cast<size_t>(size));
    for (size_t i = request.target_used; i < out.size(); ++i) out[i] = ' ';
    return out;
}

std::vector<unsigned char> float_key(double v) {
    std::vector<unsigned char> out(4);
    float_in(v, out.data());
    return out;
}

std::vector<unsigned char> double_key(double v) {
    std::vector<unsigned char> out(8);
    double_in(v, out.data());
    return out;
}

// Stores the rows in the table, then walks it from first with next and from last with previous:
// "<numbers forward> | <numbers backward> end <code> <code>". Without `ordered` (the order is the
// driver's collation's) the forward numbers are given sorted, and the backward walk as
// "reversed" when it is the forward walk backwards.
std::string walks(int session, const char *name, const std::vector<KeyRow> &rows,
                  bool ordered = true) {
    dd_table *table = ddtable(name);
    REQUIRE(table != nullptr);
    std::vector<unsigned char> row(table->default_row, table->default_row + table->internal_length);
    row.resize(static_cast<size_t>(table->internal_length) + 2, 0);
    c_cursor *cursor = nullptr;
    REQUIRE(zdb_open(&cursor, name, 1, row.data(), 0, session) == 0);
    int32_t argument = 0;
    REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
    const dd_column *k = ddcolumn((std::string(name) + ".kv").c_str());
    const dd_column *n = ddcolumn((std::string(name) + ".nr").c_str());
    REQUIRE(k != nullptr && n != nullptr);
    for (const KeyRow &r : rows) {
        REQUIRE(r.key.size() == static_cast<size_t>(k->size));
        std::memcpy(row.data() + k->offset, r.key.data(), r.key.size());
        for (int i = 0; i < 4; ++i)
            row[static_cast<size_t>(n->offset + i)] =
                static_cast<unsigned char>(static_cast<uint32_t>(r.n) >> (24 - 8 * i));
        REQUIRE(zdb_exec_row(cursor, kInsert, 0, 1) == 0);
    }
    REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
    std::vector<int32_t> seen[2];
    int ends[2] = {0, 0};
    for (int way = 0; way < 2; ++way) {
        for (int command = way == 0 ? kFirst : kLast;; command = way == 0 ? kNext : kPrev) {
            if (zdb_exec_row(cursor, command, 0, 1) != 0) {
                ends[way] = zdb_errno;
                break;
            }
            const unsigned char *p = row.data() + n->offset;
            seen[way].push_back((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
        }
    }
    const auto numbers = [](const std::vector<int32_t> &list) {
        std::string text;
        for (const int32_t v : list) text += " " + std::to_string(v);
        return text;
    };
    std::string out;
    if (ordered) {
        out = numbers(seen[0]) + "|" + numbers(seen[1]);
    } else {
        const bool reversed =
            std::equal(seen[0].begin(), seen[0].end(), seen[1].rbegin(), seen[1].rend());
        std::sort(seen[0].begin(), seen[0].end());
        out = numbers(seen[0]) + "|" + (reversed ? " reversed" : numbers(seen[1]));
    }
    return out + " end " + std::to_string(ends[0]) + " " + std::to_string(ends[1]);
}

TEST_P(ScanExtremes, FirstAndLastReachEveryRow) {
    const bool utf_t = GetParam();
    const ChildResult r = program([utf_t] {
        init_and_logon("c_scan_extremes_test");
        const int session = zdb_start_session("s");
        REQUIRE(ddtable("tcext001") != nullptr);
        const int text_size = ddcolumn("tcext001.kv")->size;
        // Texts, in the order of the text mode's collation; the code set (ISO 8859-1) has
        // neither Greek nor Chinese characters.
        std::printf("text%s\n",
                    walks(session, "tcext001",
                          {{text_key(u"a", text_size), 1},
                           {text_key(u"y", text_size), 2},
                           {text_key(u"\u00ff", text_size), 3},
                           {text_key(utf_t ? u"\u03a9a" : u"\u00fe", text_size), 4},
                           {text_key(utf_t ? u"\u4e2d" : u"\u00ff\u00ff", text_size), 5}},
                          false)
                        .c_str());
        std::printf("float%s\n", walks(session, "tcext002",
                                       {{float_key(-1e35), 1},
                                        {float_key(-1e32), 2},
                                        {float_key(0), 3},
                                        {float_key(1e32), 4},
                                        {float_key(1e35), 5}})
                                     .c_str());
        std::printf("double%s\n", walks(session, "tcext003",
                                        {{double_key(-1e100), 1},
                                         {double_key(-9.999999999999e+75), 2},
                                         {double_key(0), 3},
                                         {double_key(1e100), 4}})
                                      .c_str());
        std::printf("raw%s\n", walks(session, "tcext004",
                                     {{{0, 0, 0, 0}, 1},
                                      {{0, 0, 0, 1}, 2},
                                      {{0x7F, 0xFF, 0xFF, 0xFF}, 3},
                                      {{0xFF, 0xFF, 0xFF, 0xFF}, 4}})
                                   .c_str());
        zdb_logoff();
    });
    expect_ok(r);
    const std::string end = " end " + std::to_string(kEndOfData) + " " + std::to_string(kEndOfData);
    EXPECT_EQ(r.out, "text 1 2 3 4 5| reversed" + end + "\nfloat 1 2 3 4 5| 5 4 3 2 1" + end +
                         "\ndouble 1 2 3 4| 4 3 2 1" + end + "\nraw 1 2 3 4| 4 3 2 1" + end + "\n")
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(TextModes, ScanExtremes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "UtfT" : "CodeSet");
                         });

}  // namespace

// The driver's reader of classic view messages and its reduced-row encoder and decoder, tried
// in this process: golden stores shared with the row-store tests, cut and garbled bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "servers/driver/driver_dbv_body.h"
#include "servers/driver/driver_dbv_rows.h"
#include "support/hex_bytes.h"

using namespace driver::dbv;

namespace {

// Lines that are empty or begin with '#' are skipped. The rest are joined with a space after each,
// so digits of neighbouring lines do not run together, and tabs become spaces before hex() turns
// the text into bytes.
std::string golden(const std::string &name) {
    std::ifstream in(ZDB_SOURCE_DIR "/tests/classic/golden/" + name);
    std::string line, digits;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') digits += line + " ";
    for (char &c : digits)
        if (c == '\t' || c == '\n') c = ' ';
    return zdbtest::hex(digits.c_str());
}

// The two lists run in parallel: states[k] tells whether values[k] counts at all, so both need one
// item for each column of the layout.
Row row(std::vector<std::string> values, std::vector<uint8_t> states) {
    return Row{std::move(values), std::move(states)};
}

// Highest byte first, as integers stand in messages and stores: be32(20) gives 00 00 00 14.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Copies the double in the machine's own byte order, unlike be32, which fixes the order itself.
std::string dbl(double d) {
    std::string out(8, '\0');
    std::memcpy(out.data(), &d, 8);
    return out;
}

// The bytes are not copied, so the string has to live until read_body returns.
Result read(const std::string &bytes, Message *m) {
    return read_body(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), m);
}

// A SELECT of two tables with a WHERE of three chains, host variables, a subquery, a set, a
// grouping with HAVING, an ordering and hints, then values, input rows and a FETCH.
std::string full_body() {
    using zdbtest::hex;
    // Codes and numbers are written in hex and names as plain text between them. The parts must
    // keep this order, because the reader refuses steps that come out of turn.
    std::string b;
    b += hex("c8 aa 0001 02") + "tcart001" + hex("00") + "tcord001" + hex("01");
    // An output column is a function, a table index, a name ended by 00, a 16-bit number, and then
    // the type, size and count. Here that is no function, table 0, "code", type 6 with 6 bytes,
    // once.
    b += hex("ab 0002") + hex("00 00") + "code" + hex("00 0000 06 0006 0001");
    // The second column has function 7 and an empty name, of which only the closing zero byte is
    // written.
    b += hex("07 00") + std::string(1, '\0') + hex("0001 03 0004 0001");
    // One grouping column of type 3 with 4 bytes. The 3 after b9 and the 9 after b7 on the next
    // line are what the test expects in rds_full and qid.
    b += hex("ac 0001 0000 03 0004 0001 b5 0001 0000 0002");
    b += hex("af 02 b6 01 b9 00000003 b7 00000009");
    // WHERE: (stock > ?0) AND (code LIKE 'A%' OR code IN set) AND EXISTS (subquery).
    b += hex("ad a1 03 28 00") + "stock" + hex("00 2b 00 a6");
    // A connective, a1 for AND or a0 for OR, stands before a member that others follow, and a6
    // closes a chain. Here a1 continues the outer AND and a0 opens the inner OR, with 6f as its
    // first member.
    b += hex("a1 a0 6f 28 00") + "code" + hex("00 21") + "A%" + hex("00");
    // The set holds one row of six bytes, which is why "B2" is filled up with four blanks.
    b += hex("0d 28 00") + "code" + hex("00 24 06 0006 00000001 00000006 00000001") + "B2    ";
    b += hex("a6");
    // The subquery carries a condition of its own, from ad to a4, and is closed by its own b2. Its
    // comparison names table 1, which is its own, and table 0 of the outer statement.
    b += hex("0f a3 30 0a b3 01 01 ad 01 28 01") + "code" + hex("00 28 00") + "code" +
         hex("00 a6 a4 b2 a6");
    b += hex("a6 a4");
    b += hex("b1 01 0000 ae 03 2a 00") + "stock" + hex("00 03 a5 0000 a6 a4");
    // Ordering by output column 0 with direction byte 1, then the hints; b2 closes the statement.
    b += hex("b0 01 0000 01 ba 03 01 00000010 06 0102 07 b2");
    // Company 2 follows cf. Then come two host values, each with its index and kind: number 0 is
    // the integer 10 (22) and number 1 the double 2.5 (23).
    b += hex("d1 cf 0002 c9 02 00 22 0000000a 01 23") + dbl(2.5) + hex("ff 01");
    // d3 announces two allowed numbers, 1 and 2; cb is the fetch and ce ends the body.
    b += hex("ca 00000000 d3 0002 0001 0002 cb ce");
    return b;
}

// Encodes rows to compare them with stored bytes, then decodes those same bytes and compares the
// rows. An error made alike in encoder and decoder would pass a round trip alone, but not the
// comparison with the golden file.
TEST(DbvRows, EncoderWritesTheGoldenStores) {
    // A layout entry is type, size and count: {3, 4, 2} is a column of two 4-byte integers, 8
    // bytes in all. The states in a row are 1 for a value, or one of the others for a column
    // without one.
    struct Case {
        const char *golden;
        std::vector<RowColumn> layout;
        std::vector<Row> rows;
    } cases[] = {
        {"dbv_rows_first.hex",
         {{6, 6, 1}, {3, 4, 1}},
         {row({"A1", be32(20)}, {1, 1}), row({"B2", be32(20)}, {1, 1})}},
        {"dbv_rows_last.hex", {{6, 6, 1}, {3, 4, 1}}, {row({"D4", be32(40)}, {1, 1})}},
        {"dbv_rows_same.hex",
         {{3, 4, 1}, {7, 12, 1}, {5, 8, 1}},
         {row({be32(7), "ab  ", dbl(1.5)}, {1, 1, 1}), row({be32(7), "ab", dbl(1.5)}, {1, 1, 1})}},
        {"dbv_rows_states.hex",
         {{3, 4, 1}, {6, 3, 1}},
         {row({be32(1), "xyy"}, {1, 1}), row({be32(2), "xyy"}, {1, 4}),
          row({be32(3), "z"}, {1, 1})}},
        {"dbv_rows_types.hex",
         {{1, 1, 1}, {2, 2, 1}, {4, 4, 1}, {9, 6, 1}, {3, 4, 2}, {6, 3, 1}},
         {row({"\xc8", "\xff\xfe", std::string("\0\0\xc0\x3f", 4),
               std::string("\x01\x02\0\0\0\0", 6), be32(1) + be32(0xffffffff), "ab"},
              {1, 1, 1, 1, 1, 1}),
          row({"\xc8", "", "", std::string(6, '\0'), be32(1) + be32(2), ""},
              {1, kStateClear, kStateUnref, 1, 1, kStateNull}),
          row({"\xc8", std::string("\0\x07", 2), "", std::string(6, '\0'), be32(1) + be32(2), ""},
              {1, 1, kStateUnref, 1, 1, kStateNull})}},
        {"dbv_rows_groups.hex",
         {{6, 6, 1}, {3, 4, 1}, {3, 4, 1}},
         {row({"A1", be32(20), be32(1)}, {1, 1, 1}), row({"B2", be32(20), be32(1)}, {1, 1, 1}),
          row({"D4", be32(40), be32(2)}, {1, 1, 1})}},
    };
    for (const Case &c : cases) {
        // Each case needs a fresh encoder, since the reduced form of a row depends on the rows
        // added before it.
        RowEncoder e(c.layout);
        for (const Row &r : c.rows) e.add(r);
        EXPECT_EQ(store_stream(e.bytes(), e.rows()), golden(c.golden)) << c.golden;
        // The decoder reads the golden bytes back into the rows (texts padded).
        const std::string g = golden(c.golden);
        // The decoder takes the entries alone, so the 8 bytes that store_stream puts in front of
        // them are cut off and the row count is passed separately.
        std::vector<Row> back;
        std::string why;
        ASSERT_TRUE(decode_rows(c.layout, g.substr(8), e.rows(), &back, &why)) << why;
        ASSERT_EQ(back.size(), c.rows.size());
        for (size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].states, c.rows[i].states) << c.golden << " row " << i;
            for (size_t k = 0; k < c.layout.size(); ++k) {
                // In the other states the value carries no meaning, so only the state itself is
                // compared.
                if (c.rows[i].states[k] != kStateValue) continue;
                std::string want = c.rows[i].values[k];
                // Texts, types 6 and 7, come back filled with blanks to the column's full width
                // and other types with zero bytes. "ab" in the column {7, 12, 1} therefore returns
                // with ten blanks behind it.
                want.resize(c.layout[k].bytes(),
                            c.layout[k].type == 6 || c.layout[k].type == 7 ? ' ' : '\0');
                EXPECT_EQ(back[i].values[k], want) << c.golden << " row " << i << " col " << k;
            }
        }
    }
}

TEST(DbvRows, DecoderRefusesEntriesThatDoNotFit) {
    using zdbtest::hex;
    // An entry begins with a 32-bit row number; then each column gives its 16-bit number, counted
    // from 1, a state byte and the value. Bit 0x10 in the state byte closes the row, so 01 goes on
    // and 11 ends it. Type 7 puts a 16-bit length before its text, which may be at most 4 here;
    // one case sends 5.
    const std::vector<RowColumn> layout = {{3, 4, 1}, {7, 4, 1}};
    struct Case {
        const char *what;
        std::string bytes;
        uint32_t rows;
    } cases[] = {
        {"cut inside a value", hex("00000001 0001 01 0000"), 1},
        {"cut before the entries", hex("00000001"), 1},
        {"column 0", hex("00000001 0000 11 00000001"), 1},
        {"column beyond the layout", hex("00000001 0003 11 00000001"), 1},
        {"columns out of order", hex("00000001 0002 01 0000 0001 11 00000001"), 1},
        {"vstr longer than its column", hex("00000001 0001 01 00000001 0002 11 0005 6161616161"),
         1},
        {"row number out of turn", hex("00000002 0001 01 00000001 0002 11 0000"), 1},
        {"first row leaves a column without a state", hex("00000001 0001 11 00000001"), 1},
        {"bytes after the last row", hex("00000001 0001 01 00000001 0002 11 0000 00"), 1},
        {"fewer rows than counted", hex("00000001 0001 01 00000001 0002 11 0000"), 2},
    };
    for (const Case &c : cases) {
        // A refusal must come with a reason, so both the result and the text are checked.
        std::vector<Row> out;
        std::string why;
        EXPECT_FALSE(decode_rows(layout, c.bytes, c.rows, &out, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST(DbvRows, DecoderBoundsTheRowsItMakes) {
    // A row of the reduced form can be a few bytes that stand for a whole row: the count and the
    // decoded size are bounded before anything is decoded.
    const std::vector<RowColumn> wide = {{6, 30000, 1}, {3, 4, 1}};
    const std::vector<RowColumn> narrow = {{3, 4, 1}};
    struct Case {
        const char *what;
        // Refers to the layouts declared above, which outlive the cases.
        const std::vector<RowColumn> &layout;
        uint32_t rows;
    } cases[] = {
        {"rows beyond the count", narrow, kDecodedRowsMax + 1},
        {"rows beyond the decoded size", wide, 9000},
    };
    for (const Case &c : cases) {
        std::vector<Row> out;
        std::string why;
        // Seven zero bytes are no valid entries either. The reason must still name the limit,
        // which shows that the check on the size comes before decoding.
        EXPECT_FALSE(decode_rows(c.layout, std::string(7, '\0'), c.rows, &out, &why)) << c.what;
        EXPECT_NE(why.find("exceed the limit"), std::string::npos) << c.what << ": " << why;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST(DbvBody, AFullBodyIsReadWithEveryPart) {
    const std::string b = full_body();
    Message m;
    const Result r = read(b, &m);
    ASSERT_EQ(r.status, Status::ok) << r.why;
    // The reader reports how many bytes the body took, and here that must be the whole string.
    EXPECT_EQ(r.length, b.size());
    ASSERT_TRUE(m.statement);
    const Statement &s = *m.statement;
    EXPECT_EQ(s.kind, kSelStatement);
    EXPECT_EQ(s.company, 1);
    ASSERT_EQ(s.tables.size(), 2u);
    EXPECT_EQ(s.tables[1].name, "tcord001");
    ASSERT_EQ(s.out.size(), 2u);
    EXPECT_EQ(s.out[1].func, 7);
    EXPECT_EQ(s.groups.size(), 1u);
    EXPECT_EQ(s.hostvars, 2);
    EXPECT_EQ(s.rds_full, 3u);
    EXPECT_EQ(s.qid, 9u);
    ASSERT_TRUE(s.body.where);
    // Three top-level chains joined by AND.
    EXPECT_EQ(s.body.where->code, kAnd);
    ASSERT_EQ(s.body.where->args.size(), 3u);
    EXPECT_EQ(s.body.where->args[0]->code, 3);
    EXPECT_EQ(s.body.where->args[1]->code, kOr);
    // The path leads from the AND to its second member, the OR, then to that node's second member,
    // the IN (0d), and to the IN's right operand, the set.
    EXPECT_EQ(s.body.where->args[1]->args[1]->args[1]->value.set_rows, 1u);
    const Expr &exists = *s.body.where->args[2];
    EXPECT_EQ(exists.code, 15);
    ASSERT_TRUE(exists.args[1]->query);
    // The subquery lists its tables as indexes into the statement's table list, so 1 is tcord001.
    EXPECT_EQ(exists.args[1]->query->tables, std::vector<uint8_t>{1});
    EXPECT_TRUE(s.body.grouped);
    ASSERT_TRUE(s.body.having);
    EXPECT_EQ(s.body.having->args[0]->code, kHavingColumn);
    // True for direction byte 1; a byte of 2 is refused in MalformedBodiesSayWhy.
    EXPECT_TRUE(s.body.order[0].second);
    EXPECT_TRUE(m.has_compnr);
    // This is the company given with the values (cf), separate from the statement's own company 1
    // checked above.
    EXPECT_EQ(m.compnr, 2);
    ASSERT_EQ(m.hvars.size(), 2u);
    EXPECT_EQ(m.hvars[1].second.d, 2.5);
    EXPECT_TRUE(m.has_input);
    EXPECT_EQ(m.allowed, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(m.action, kSendFetch);
}

TEST(DbvBody, NestedChainsAreReadWhereverTheyStand) {
    using zdbtest::hex;
    const std::string a = hex("01 22 00000001 22 00000001");  // 1 = 1
    const std::string b = hex("02 22 00000001 22 00000002");  // 1 <> 2
    const std::string c = hex("03 22 00000002 22 00000001");  // 2 > 1
    // members is 0 when the condition is a lone predicate; its node then holds its two operands. A
    // chain of one adds no node: the predicate followed by a6 a6 a4 still gives code 1 at the top.
    // In "a predicate and a chain" the first a6 closes the OR and the second the AND.
    struct Case {
        const char *what;
        std::string where;
        uint8_t top;
        size_t members;
    } cases[] = {
        {"one predicate", a + hex("a6 a4"), 1, 0},
        // The library writes a single top-level predicate without a list end of its own.
        {"one predicate alone", a + hex("a4"), 1, 0},
        {"two top-level predicates", hex("a1") + a + b + hex("a6 a4"), kAnd, 2},
        {"a predicate and a chain", hex("a1") + a + hex("a0") + b + c + hex("a6 a6 a4"), kAnd, 2},
        {"an AND chain of three", hex("a1") + a + hex("a1") + b + c + hex("a6 a4"), kAnd, 3},
        {"an OR chain as the last member", hex("a1") + a + hex("a0") + b + c + hex("a6 a6 a4"),
         kAnd, 2},
        {"an OR chain as the first member", hex("a1 a0") + b + c + hex("a6") + a + hex("a6 a4"),
         kAnd, 2},
        {"two top-level chains", hex("a1") + a + hex("a6") + b + hex("a6 a6 a4"), kAnd, 2},
        {"a single-member group", a + hex("a6 a6 a4"), 1, 0},
    };
    for (const Case &k : cases) {
        const std::string body =
            hex("c8 aa 0001 01") + "tcart001" + hex("00 ad") + k.where + hex("b2 cb ce");
        Message m;
        const Result r = read(body, &m);
        ASSERT_EQ(r.status, Status::ok) << k.what << ": " << r.why;
        const Expr &w = *m.statement->body.where;
        EXPECT_EQ(w.code, k.top) << k.what;
        EXPECT_EQ(w.args.size(), k.members == 0 ? 2u : k.members) << k.what;
    }
}

TEST(DbvBody, MalformedBodiesSayWhy) {
    using zdbtest::hex;
    // Starts a valid statement up to its table list, so that a case built on it fails for the part
    // it adds.
    const std::string tables = hex("c8 aa 0001 01") + "tcart001" + hex("00");
    // Most bodies run on to the final ce, so the answer has to be malformed and not a request for
    // more. The store of 7fffffff bytes is refused from its announced size alone, although the
    // bytes are not there.
    struct Case {
        const char *what;
        std::string body;
    } cases[] = {
        {"an unknown code", hex("99 ce")},
        {"steps out of order", hex("cb cf 0001 ce")},
        {"a statement without tables", hex("c8 b2 ce")},
        {"a view without tables", hex("c8 aa 0001 00 b2 ce")},
        {"an output column of no layout",
         tables + hex("ab 0001 00 00 6100 0000 03 0003 0001 b2 ce")},
        {"an output column of no table",
         tables + hex("ab 0001 00 04 6100 0000 03 0004 0001 b2 ce")},
        {"an unknown operand", tables + hex("ad 01 99 22 00000001 a6 a4 b2 ce")},
        {"a condition without its end", tables + hex("ad 01 22 00000001 22 00000001 a6 b2 ce")},
        {"mixed connectives in one chain",
         tables + hex("ad a1 01 22 00000001 22 00000001 a0 01 22 00000001 22 00000001 01 22 "
                      "00000001 22 00000001 a6 a4 b2 ce")},
        {"HAVING without GROUP BY", tables + hex("ae 01 22 00000001 22 00000001 a6 a4 b2 ce")},
        {"a store beyond the limit", hex("ca 7fffffff 00000001 ce")},
        {"an unknown value kind", hex("c9 01 00 29 ce")},
        {"a set of integers of one byte each",
         hex("c9 01 00 24 03 0001 00000001 00000001 00000001 07 ce")},
        {"a break list too long", hex("cc 00020000 ce")},
        {"an ordering direction of 2", tables + hex("b0 01 0000 02 b2 ce")},
        {"a hint of 5 index numbers", tables + hex("ba 01 00 01 00 05 0102030405 00 b2 ce")},
    };
    for (const Case &c : cases) {
        Message m;
        const Result r = read(c.body, &m);
        EXPECT_EQ(r.status, Status::malformed) << c.what;
        EXPECT_FALSE(r.why.empty()) << c.what;
    }
}

// Every cut of the valid body `b` needs more (at least one byte more, at most the whole body) and
// reads nothing past its bytes.
void expect_every_cut_needs_more(const std::string &b, const std::string &what) {
    // Begins with the empty cut, where data() of the vector may be null and the length is 0.
    for (size_t n = 0; n < b.size(); ++n) {
        // A copy of exactly n bytes, so that AddressSanitizer sees any read past them.
        std::vector<unsigned char> cut(b.begin(), b.begin() + static_cast<long>(n));
        Message m;
        const Result r = read_body(cut.data(), n, &m);
        ASSERT_EQ(r.status, Status::need) << what << ", cut at " << n << ": " << r.why;
        // A caller that waits for r.need bytes would make no progress if it were not above n, and
        // would wait in vain for a complete body if it were above b.size().
        EXPECT_GT(r.need, n);
        EXPECT_LE(r.need, b.size()) << what << ", cut at " << n;
    }
}

TEST(DbvBody, EveryCutBodyNeedsMoreAndNeverReadsPast) {
    expect_every_cut_needs_more(full_body(), "the full body");
}

TEST(DbvBody, GarbledBodiesAreReadOrRefusedInABoundedRun) {
    const std::string b = full_body();
    // The fixed seed gives the same garbled bodies in each run, so a failing round can be
    // repeated.
    std::mt19937 random(20261213);
    for (int round = 0; round < 3000; ++round) {
        std::vector<unsigned char> g(b.begin(), b.end());
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i)
            g[random() % g.size()] = static_cast<unsigned char>(random());
        // One round in three is also cut to a random length, from empty to one byte short.
        if (round % 3 == 0) g.resize(random() % g.size());
        Message m;
        const Result r = read_body(g.data(), g.size(), &m);
        // A changed byte may leave the body valid, so each of the three answers is allowed.
        // Checked is only what the caller relies on: a length within the bytes given, a need
        // beyond them, or a reason.
        if (r.status == Status::ok) {
            EXPECT_LE(r.length, g.size());
        } else if (r.status == Status::need) {
            EXPECT_GT(r.need, g.size());
        } else {
            EXPECT_FALSE(r.why.empty());
        }
    }
}

// A long chain is read in its order; one far longer is refused, not read until the stack runs
// out.
TEST(DbvBody, LongChainsAreReadOrRefused) {
    using zdbtest::hex;
    const std::string a = hex("01 22 00000001 22 00000001");  // 1 = 1
    const std::string b = hex("02 22 00000001 22 00000002");  // 1 <> 2
    // The first and last members are b and those between are a, so a chain read in the wrong order
    // shows at its ends. Three members give a0 b a0 a b a6 a4. At least one member is needed.
    auto body = [&](size_t members) {
        std::string where;
        for (size_t i = 0; i + 1 < members; ++i) where += hex("a0") + (i == 0 ? b : a);
        where += b + hex("a6 a4");
        return hex("c8 aa 0001 01") + "tcart001" + hex("00 ad") + where + hex("b2 cb ce");
    };
    Message m;
    Result r = read(body(1500), &m);
    ASSERT_EQ(r.status, Status::ok) << r.why;
    const Expr &w = *m.statement->body.where;
    ASSERT_EQ(w.code, kOr);
    ASSERT_EQ(w.args.size(), 1500u);
    EXPECT_EQ(w.args[0]->code, 2);
    EXPECT_EQ(w.args[1]->code, 1);
    EXPECT_EQ(w.args[1498]->code, 1);
    EXPECT_EQ(w.args[1499]->code, 2);
    // The reason must name the length, so that a refusal for some other cause does not pass.
    for (size_t members : {size_t{32000}, size_t{200000}}) {
        Message far;
        r = read(body(members), &far);
        EXPECT_EQ(r.status, Status::malformed) << members;
        EXPECT_NE(r.why.find("too long"), std::string::npos) << members << ": " << r.why;
    }
}

// A SELECT of tcart001 whose WHERE is `where` (its bytes up to and with 164), then FETCH.
std::string select_where(const std::string &where) {
    // With an empty condition this gives 18 bytes, 15 before the condition and 3 after it.
    return zdbtest::hex("c8 aa 0001 01") + "tcart001" + zdbtest::hex("00 ad") + where +
           zdbtest::hex("b2 cb ce");
}

// `terms` predicates joined by `connective` (0xa0 OR, 0xa1 AND) into one chain with its list
// end; predicate i is made by `term`.
template <class Term>
std::string chain(uint8_t connective, size_t terms, Term term) {
    // Needs at least one term, since terms - 1 would wrap around at 0. Three terms with OR give a0
    // t0 a0 t1 t2 a6: the last has no connective before it.
    std::string out;
    for (size_t i = 0; i + 1 < terms; ++i) out += static_cast<char>(connective) + term(i);
    return out + term(terms - 1) + zdbtest::hex("a6");
}

// stock = i.
std::string stock_is(size_t i) {
    // A predicate takes 14 bytes: the code 01, column "stock" of table 0, and the 32-bit number
    // with the highest byte first. stock_is(258) ends in 00 00 01 02.
    return zdbtest::hex("01 28 00") + "stock" + zdbtest::hex("00 22") +
           std::string{static_cast<char>(i >> 24), static_cast<char>(i >> 16),
                       static_cast<char>(i >> 8), static_cast<char>(i)};
}

// A chain long enough to reach every reading of a chain the reader used to try (a cut inside one
// of a few hundred terms was refused), and nested chains wherever they stand: every cut needs
// more, whichever member it cuts. (The long chain runs in the plain build only: its cuts are
// read some 6,000 times.)
TEST(DbvBody, EveryCutOfAFlatChainOf437TermsNeedsMore) {
    // The 437 terms of 14 bytes, 436 connectives, two closing codes and the 18 bytes around the
    // condition come to 6574 bytes, and so as many cuts.
    const std::string body = select_where(chain(0xa0, 437, stock_is) + zdbtest::hex("a4"));
    Message whole;
    // The whole body has to be valid first; otherwise a cut that asks for more would prove
    // nothing.
    const Result r = read(body, &whole);
    ASSERT_EQ(r.status, Status::ok) << r.why;
    EXPECT_EQ(whole.statement->body.where->code, kOr);
    EXPECT_EQ(whole.statement->body.where->args.size(), 437u);
    expect_every_cut_needs_more(body, "a flat OR chain of 437 terms");
}

TEST(DbvBody, EveryCutOfNestedChainsNeedsMore) {
    using zdbtest::hex;
    // An AND of OR chains, with a nested chain as first and as last member, and single groups.
    const std::string inner = chain(0xa0, 10, stock_is);
    // The four members of the AND are an OR chain, a group of one predicate, an OR whose last
    // member is itself a chain, and another OR chain. Each piece from chain() brings its own a6;
    // the others are written out here.
    const std::string body =
        select_where(hex("a1") + inner + hex("a1") + stock_is(1) + hex("a6 a1") + hex("a0") +
                     stock_is(2) + inner + hex("a6") + inner + hex("a6 a4"));
    Message whole;
    const Result r = read(body, &whole);
    ASSERT_EQ(r.status, Status::ok) << r.why;
    EXPECT_EQ(whole.statement->body.where->code, kAnd);
    EXPECT_EQ(whole.statement->body.where->args.size(), 4u);
    expect_every_cut_needs_more(body, "nested chains first, inside and last");
}

// 10,000 terms: 100 OR chains of 100 under one AND, cut where the library's stream writes its
// pieces. (Plain build only: the sanitizers take half a minute over it.)
TEST(DbvBody, AConditionOfTenThousandTermsIsReadWholeAndNeedsMoreAtEachPiece) {
    using zdbtest::hex;
    std::string where;
    // Term i of group g is stock = 100 * g + i, so the numbers run from 0 to 9999 in reading order
    // and the last one shows that no term was lost. The last group has no a1 before it.
    for (size_t g = 0; g < 100; ++g)
        where += (g + 1 < 100 ? hex("a1") : "") +
                 chain(0xa0, 100, [g](size_t i) { return stock_is(100 * g + i); });
    where += hex("a6 a4");
    const std::string body = select_where(where);
    Message m;
    const Result r = read(body, &m);
    ASSERT_EQ(r.status, Status::ok) << r.why;
    EXPECT_EQ(r.length, body.size());
    const Expr &w = *m.statement->body.where;
    ASSERT_EQ(w.code, kAnd);
    ASSERT_EQ(w.args.size(), 100u);
    EXPECT_EQ(w.args[99]->code, kOr);
    ASSERT_EQ(w.args[99]->args.size(), 100u);
    EXPECT_EQ(w.args[99]->args[99]->args[1]->value.l, 9999);
    // The body has 150119 bytes, which gives 36 cuts at multiples of 4096.
    for (size_t n = 4096; n < body.size(); n += 4096) {
        Message part;
        const Result p = read_body(reinterpret_cast<const unsigned char *>(body.data()), n, &part);
        ASSERT_EQ(p.status, Status::need) << "cut at " << n << ": " << p.why;
    }
}

// A condition is refused as soon as the byte arrives that no continuation makes valid, and only
// then: every shorter prefix needs more.
TEST(DbvBody, AConditionIsRefusedFromItsFirstByteThatCannotBeValid) {
    using zdbtest::hex;
    // In the reasons expected below the codes are decimal: a6 is 166, a4 is 164 and 99 is 153.
    const std::string a = stock_is(1), b = stock_is(2), c = stock_is(3);
    struct Case {
        const char *what;
        std::string valid;  // a prefix that can still become valid
        const char *bad;    // the byte after it, which cannot
        const char *why;
    } cases[] = {
        {"a list end where a node begins", hex("a1"), "a6", "condition code 166"},
        {"the condition's end where a node begins", hex("a0") + a, "a4", "condition code 164"},
        {"a node after chains with one end for two", hex("a1") + a + hex("a0") + b + c + hex("a6"),
         "01", "chain without its end"},
        {"more after the condition's only node", a + hex("a6"), "01", "condition without its end"},
        {"an unknown code where a node begins", hex("a1") + a, "99", "condition code 153"},
    };
    for (const Case &k : cases) {
        const std::string body = select_where(k.valid + hex(k.bad) + hex("a6 a4 b2 cb ce"));
        // Index of the bad byte in the body: the 15 bytes before the condition plus the valid
        // prefix. For the prefix a1 that is 16.
        const size_t bad = select_where("").size() - 3 + k.valid.size();
        for (size_t n = 0; n <= body.size(); ++n) {
            std::vector<unsigned char> cut(body.begin(), body.begin() + static_cast<long>(n));
            Message m;
            const Result r = read_body(cut.data(), n, &m);
            // A cut of n bytes ends at index n - 1, so the bad byte is included only from n = bad
            // + 1 on. For index 16, a cut of 16 still needs more and one of 17 is refused.
            if (n <= bad) {
                EXPECT_EQ(r.status, Status::need) << k.what << ", cut at " << n << ": " << r.why;
            } else {
                EXPECT_EQ(r.status, Status::malformed) << k.what << ", cut at " << n;
                EXPECT_NE(r.why.find(k.why), std::string::npos) << k.what << ": " << r.why;
            }
        }
    }
}

TEST(DbvBody, DeepNestingIsRefusedNotRecursedWithoutBound) {
    using zdbtest::hex;
    std::string where;
    // Each 96 is an operator whose first operand is again an operator, so 5000 of them ask for
    // 5000 levels. The operands never come, and without a limit on the depth the reader would go
    // down through them all and then ask for more.
    for (int i = 0; i < 5000; ++i) where += hex("96");  // "+" after "+" ...
    const std::string body = hex("c8 aa 0001 01") + "tcart001" + hex("00 ad 01") + where;
    Message m;
    const Result r = read(body, &m);
    EXPECT_EQ(r.status, Status::malformed);
    EXPECT_NE(r.why.find("deeply"), std::string::npos) << r.why;
}

}  // namespace

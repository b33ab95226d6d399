// Classic queries that our driver translates whole into one SQL statement (all their tables live
// with informix1), compared with the same queries over a twin table of informix2, whose
// conditions between the tables the library evaluates between the two database views. Each query
// gives the same rows both ways, and the rows pinned here: combined comparisons, "&" over text
// columns, the emptiness of a referring value, the order of rows without their referenced row, a
// chain of references, IN over an aggregate subquery and unique rows of a reference.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classic/qc_stmt.h"
#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using classice2e::PartFields;

namespace {

// A query of a corpus: `text` names the twin table by the placeholder " X " (one letter); the rows
// it gives.
using Case = classice2e::PinnedCase;
using classice2e::ExpectPinned;
using classice2e::RunPinned;

DdTableDump Amounts(const char *name) {
    DdTableDump t(name);
    t.column("amount", "tcamnt").column("label", "tcshort").key(1, {"amount"});
    return t;
}

// The parts (P1 alpha 5, P2 beta 7, P3 gamma 0) in tccom010 (informix2) and its twin tccom012;
// the parts tccom013 named by the first parts' names (alpha, gamma); the uses U1 (P1), U2 (the
// missing XX), U3 (none), U4 (P2), U5 (the text "0", a value that is not empty). Amounts: 1.5 in
// tccom016 (informix2) and its twin tccom017, referred to by tccom005's amount.
class TranslatedReferences : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(DdFixture::parts_like("tccom012"));
        dd.write(DdFixture::parts_like("tccom013"));
        dd.write(Amounts("tccom016"));
        dd.write(Amounts("tccom017"));
        tabledef("tccom010:*:informix2\ntccom016:*:informix2\ntccom:*:informix1\n");
    }

    static int StoreParts() {
        init_and_logon("qc_dbv_translation_e2e");
        const int s = zdb_start_session("s");
        StoreFields(s, "tccom010", 1, PartFields());
        StoreFields(s, "tccom012", 1, PartFields());
        StoreFields(
            s, "tccom013", 1,
            {{{"part", "alpha", 0}, {"line", nullptr, 1}, {"pname", "xa", 0}, {"qty", nullptr, 1}},
             {{"part", "gamma", 0},
              {"line", nullptr, 1},
              {"pname", "xg", 0},
              {"qty", nullptr, 3}}});
        StoreFields(s, "tccom011", 1, classice2e::FirstPartUses());
        // 1.5 as the double's bytes in memory order, read by the column as a big-endian number.
        const int64_t one_and_half = 0xF83F;
        StoreFields(s, "tccom016", 1, {{{"label", "L15", 0}, {"amount", nullptr, one_and_half}}});
        StoreFields(s, "tccom017", 1, {{{"label", "L15", 0}, {"amount", nullptr, one_and_half}}});
        StoreTableRows(s, "tccom005",
                       {{1, "A1", "b", 3, 100, 0.0, 0.25f, 738001, 1, 0x01u, {1, 2, 3}},
                        {1, "A2", "a", -2, 200, 1.5, 1.0f, 738003, 2, 0x0u, {4, 5, 6}},
                        {1, "A3", "a", -2, 200, 2.5, 1.0f, 738003, 2, 0x0u, {4, 5, 6}}});
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        return s;
    }
};

// A use without its part: a combined comparison that reaches the part's NULL does not hold (one
// that decides before it does); the text "0" is a value (unreferenced), the double 0.0 is empty
// (cleared); in ascending order the rows without a part follow the values, unreferenced before
// cleared, in descending order they come first; a chain of references written in its natural
// order; unique rows fold the uses without a part into one.
TEST_F(TranslatedReferences, RowsWithoutTheirPartAreAsTheLibraryGivesThem) {
    static const std::vector<Case> parts = {
        {"select u.code, p.qty from tccom011 u, P p where u.p1 refers to p.part unref clear "
         "and {p.qty, u.num} <> {5, 99} order by u.code",
         "'U1    '|5\n'U4    '|7\nend 110\n"},
        {"select u.code, p.qty from tccom011 u, P p where u.p1 refers to p.part unref clear "
         "and {u.num, p.qty} <> {99, 5} order by u.code",
         "'U1    '|5\n'U2    '|0\n'U3    '|0\n'U4    '|7\n'U5    '|0\nend 110\n"},
        {"select u.code, p.qty from tccom011 u, P p where u.p1 refers to p.part unref clear "
         "and {u.num, p.qty} >= {1, 5} order by u.code",
         "'U1    '|5\n'U2    '|0\n'U3    '|0\n'U4    '|7\n'U5    '|0\nend 110\n"},
        {"select u.code, p.qty from tccom011 u, P p where u.p1 refers to p.part unref clear "
         "and {u.num, p.qty} >= {2, 0} order by u.code",
         "'U3    '|0\n'U4    '|7\n'U5    '|0\nend 110\n"},
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part "
         "unref clearunref order by u.code",
         "'U1    '|'alpha'\n'U2    '|'*****'\n'U3    '|'     '\n'U4    '|'beta '\n"
         "'U5    '|'*****'\nend 110\n"},
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part "
         "unref setunref order by p.pname, u.code",
         "'U1    '|'alpha'\n'U4    '|'beta '\n'U2    '|'*****'\n'U3    '|'*****'\n"
         "'U5    '|'*****'\nend 110\n"},
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part "
         "unref setunref order by p.pname desc, u.code",
         "'U2    '|'*****'\n'U3    '|'*****'\n'U5    '|'*****'\n'U4    '|'beta '\n"
         "'U1    '|'alpha'\nend 110\n"},
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part "
         "unref clearunref order by p.pname, u.code",
         "'U1    '|'alpha'\n'U4    '|'beta '\n'U2    '|'*****'\n'U5    '|'*****'\n"
         "'U3    '|'     '\nend 110\n"},
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part "
         "unref clearunref order by p.pname desc, u.code",
         "'U3    '|'     '\n'U2    '|'*****'\n'U5    '|'*****'\n'U4    '|'beta '\n"
         "'U1    '|'alpha'\nend 110\n"},
        // A chain of references is refused over two drivers: both runs are on one driver.
        {"select u.code, p.pname, x.pname from tccom011 u, tccom012 p, tccom013 x where u.p1 "
         "refers to p.part unref clear and p.pname refers to x.part unref clearunref "
         "order by u.code",
         "'U1    '|'alpha'|'xa   '\n'U2    '|'     '|'     '\n'U3    '|'     '|'     '\n"
         "'U4    '|'beta '|'*****'\n'U5    '|'     '|'     '\nend 110\n"},
        {"select p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
         "order by p.pname as prepared set",
         "'alpha'\n'beta '\n'     '\nend 110\n"},
    };
    static const std::vector<Case> amounts = {
        {"select a.code, d.label from tccom005 a, D d where a.amount refers to d.amount "
         "unref clearunref order by a.code",
         "'A1    '|'     '\n'A2    '|'L15  '\n'A3    '|'*****'\nend 110\n"},
    };
    const ChildResult r = program([] {
        const int s = StoreParts();
        RunPinned(s, parts, "P", "tccom012", "tccom010");
        std::printf("amounts\n");
        RunPinned(s, amounts, "D", "tccom017", "tccom016");
        zdb_logoff();
    });
    expect_ok(r);
    const size_t split = r.out.find("amounts\n");
    ASSERT_NE(split, std::string::npos) << r.out;
    ExpectPinned(r.out.substr(0, split), parts);
    ExpectPinned(r.out.substr(split), amounts);
}

// tccom005 (HostRows) with informix1, tccom007 with informix2 and its twin tccom008 with
// informix1, both holding T1 .. T6 (qty/cnt 1/1, 2/2, 3/3, 9/4, 7/5, 3/300).
class TranslatedConditions : public classice2e::TwinDrivers {
  protected:
    static int StoreAll() {
        std::vector<Row> third = classice2e::TwinRows();
        third.push_back({1, "T6", "b", 3, 300, 5.0, 5.0f, 738005, 5, 0x05u, {2, 2, 2}});
        const int s = StoreHostRows("qc_dbv_translation_e2e");
        StoreTableRows(s, "tccom007", third);
        StoreTableRows(s, "tccom008", third);
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        return s;
    }
};

// The "#" comparisons hold when every element holds the relation; "&" joins a text column's
// whole width (trailing blanks kept); IN over an aggregate subquery that finds no rows is a set
// without members (IN fails, NOT IN holds), alone, correlated and inside an OR.
TEST_F(TranslatedConditions, ConditionsGiveTheRowsTheLibraryGives) {
    static const std::vector<Case> cases = {
        {"select a.code, c.code from tccom005 a, C c where {a.qty, a.cnt} #> {c.qty, c.cnt} "
         "or {a.name, a.code} = {c.name, c.code} order by a.code, c.code",
         "'A1    '|'T1    '\n'A1    '|'T2    '\n'B1    '|'T1    '\n'B1    '|'T2    '\n"
         "'B1    '|'T3    '\n'B2    '|'T1    '\n'B2    '|'T2    '\n'B2    '|'T3    '\n"
         "'B2    '|'T6    '\nend 110\n"},
        {"select a.code, c.code from tccom005 a, C c where {a.qty, a.cnt} #<= {c.qty, c.cnt} "
         "order by a.code, c.code",
         "'A1    '|'T6    '\n'A2    '|'T6    '\nend 110\n"},
        {"select a.code, c.code from tccom005 a, C c where {a.qty, a.cnt} #>= {c.qty, c.cnt} "
         "and c.code = 'T3' order by a.code, c.code",
         "'A1    '|'T3    '\n'B1    '|'T3    '\n'B2    '|'T3    '\nend 110\n"},
        {"select a.code, c.code from tccom005 a, C c where {a.qty, a.cnt} #< {c.qty, c.cnt} "
         "and c.code = 'T6' order by a.code, c.code",
         "'A2    '|'T6    '\nend 110\n"},
        {"select a.code, c.code from tccom005 a, C c where a.name & c.code = 'aT3' "
         "order by a.code",
         "end 111\n"},
        {"select a.code, c.code from tccom005 a, C c where a.name & c.code = 'a         T3' "
         "order by a.code",
         "'A2    '|'T3    '\n'B2    '|'T3    '\nend 110\n"},
        {"select a.code, c.code from tccom005 a, C c where a.code & c.code = 'A1    T3' "
         "order by a.code",
         "'A1    '|'T3    '\nend 110\n"},
        {"select a.code from tccom005 a where a.qty not in (select max(b.qty) from C b "
         "where b.qty > 100) order by a.code",
         "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n"},
        {"select a.code from tccom005 a where a.qty in (select max(b.qty) from C b "
         "where b.qty > 100) order by a.code",
         "end 111\n"},
        {"select a.code from tccom005 a where a.qty not in (select max(b.qty) from C b "
         "where b.qty = a.qty and b.cnt > 35) order by a.code",
         "'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n"},
        {"select a.code from tccom005 a where a.code = 'B1' or a.qty not in (select "
         "max(b.qty) from C b where b.qty > 100) order by a.code",
         "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n"},
    };
    const ChildResult r = program([] {
        const int s = StoreAll();
        RunPinned(s, cases, "C", "tccom008", "tccom007");
        zdb_logoff();
    });
    expect_ok(r);
    ExpectPinned(r.out, cases);
}

}  // namespace

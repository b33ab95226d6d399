// Random statements assembled from the classic language's words through qc_parse_text: every one
// ends with a result of the grammar (accepted, syntax error or stack exhausted), never a crash.
// The seed is fixed, so a failure repeats; QC_PARSE_FUZZ_RUNS changes the number of statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "classic/classic_test_support.h"
#include "classic/syntax/qc_parse.h"
#include "db/lib/sql/Legacy/SQLClassicHandle.h"
#include "zdb_sql.h"
#include "support/dd_fixture.h"
#include "support/fuzz_runs.h"

namespace {

// A statement start followed by up to 23 random words of the classic language.
std::string random_statement(std::mt19937 &random) {
    // Every keyword and operator of the scanner, then names of the sample dictionary and literals.
    static const std::vector<std::string> words = [] {
        std::vector<std::string> all;
        for (const char *group :
             {"select update delete from where group by having order asc desc and or not "
              "between inrange alike escape like in exists referred refers to path unref skip "
              "clear setunref clearunref date.num date.to.num date empty timestamp current_date "
              "current_timestamp count max min avg sum for using as prepared set with rows "
              "retry repeat last row hint use index on array fetching all first buffer size "
              "ordered no hints",
              "( ) { } [ ] , ; = <> != > >= < <= #> #>= #< #<= + - * / \\ &",
              "tccom001 tccom002 c o code name amount line cust ordln nums tccom001.* c.* "
              "tccom001.code c.code o.order _compnr _index1 tcstat.open :h :k :1 1 0 4 -1 2.5 "
              "1.5E+12 'a' 'x' '2001-02-03' 'ab.*'"}) {
            std::string text = group;
            for (size_t at = 0; at < text.size();) {
                const size_t end = std::min(text.find(' ', at), text.size());
                if (end > at) all.push_back(text.substr(at, end - at));
                at = end + 1;
            }
        }
        all.push_back("'2001-02-03 10:00:00'");
        return all;
    }();
    // Statement starts that lead into each construct: value lists, column lists over keys,
    // references, subqueries, grouping with HAVING, ordering with retry, SET lists and hints.
    static const std::vector<std::string> starts = {
        "select code from tccom001 where ",
        "select ",
        "update tccom001 set name = ",
        "delete from tccom002 where ",
        "",
        "select code from tccom001 where code in (",
        "select o.order from tccom002 o where {o.order, line} ",
        "select note from tccom003 n where ",
        "select note from tccom003 n where {n.order, line} refers to ",
        "select code from tccom001 where exists (select ",
        "select code, sum(amount) from tccom001 group by code having ",
        "select code, name from tccom001 order by ",
        "update tccom001 set amount = 1, ",
        "select code from tccom001 hint "};
    std::string text = starts[random() % starts.size()];
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) text += words[random() % words.size()] + " ";
    return text;
}

class ParseFuzzTest : public classictest::ClassicTest {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        ClassicTest::SetUp();
    }
};

TEST_F(ParseFuzzTest, RandomStatementsEndWithAGrammarResult) {
    std::mt19937 random(20261213);
    const long runs = zdbtest::fuzz_runs("QC_PARSE_FUZZ_RUNS", 3000, 600);
    for (long run = 0; run < runs; ++run) {
        const std::string text = random_statement(random);
        // Everything of the last statement went with its group.
        query_.select_parts = nullptr;
        query_.host_variables = nullptr;
        query_.pending_dependencies = {};
        query_.dependency_matrix = nullptr;
        query_.today = {};
        query_.now = {};
        query_.error_text = nullptr;
        query_.error_capacity = 0;
        query_.error_number = 0;
        const int result = qc_parse_text(text.c_str());
        ASSERT_TRUE(result == 0 || result == 1 || result == 2) << text;
        if (result != 0) {
            ASSERT_EQ(query_.error_number, 302) << text;
        }
        rds_free_list(&query_.stores);  // the IN lists' sets
        al_group_clear(query_.compile_group);
    }
}

// The same statements through the exported interface in the classic mode, quietly and with the
// host-variable-name list: a handle, or null with the parse's error; nothing of a failed parse
// stays on the query list.
TEST_F(ParseFuzzTest, RandomStatementsThroughTheClassicInterface) {
    Qpc_top = nullptr;
    QpcQuery *const live = qc_query_list;
    auto ignore = [](const char *, int) { return 0; };
    sql_func previous = sql_init_func(SQL_WHERE_USED, reinterpret_cast<sql_func>(+ignore));
    std::mt19937 random(20261214);
    const long runs = zdbtest::fuzz_runs("QC_PARSE_FUZZ_RUNS", 3000, 600);
    for (long run = 0; run < runs; ++run) {
        std::string text = random_statement(random);
        const int flags = SQL_PARSE_CLASSIC | SQL_PARSE_QUIET | (run % 2 ? SQL_PARSE_CLASSIC_2 : 0);
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        SQLClassicHandle *h = sql_parse(buffer.data(), 0, flags);
        if (h == nullptr) {
            ASSERT_TRUE(zdb_errno == 301 || zdb_errno == 302) << zdb_errno << " " << text;
        } else {
            ASSERT_EQ(sql_action_type(h) > 0, true) << text;
            ASSERT_EQ(sql_close(h), 0);
        }
        EXPECT_EQ(qc_query_list, live) << text;
    }
    sql_init_func(SQL_WHERE_USED, previous);
    Qpc_top = nullptr;
}

}  // namespace

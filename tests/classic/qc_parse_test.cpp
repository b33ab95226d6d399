// The classic compiler: statements parsed through qc_parse_text into the current query over the
// sample dictionary (tccom001 customers, tccom002 orders, tccom003 notes).
#include "classic/syntax/qc_parse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "classic/classic_test_support.h"
#include "rowstore/qp_trace.h"
#include "platform/al_mem.h"
#include "support/dd_fixture.h"
#include "zdb_date.h"
#include "zdb_dd.h"

namespace {

using classictest::ClassicTest;
using classictest::report_texts;
using classictest::reports;

// Declared ahead because node_text prints the operands of a leaf before the definition below. The
// dependency runs one way: operand_text writes a subquery as a fixed word and does not go into its
// condition.
std::string operand_text(const QpOperand *op);

// chain_text and node_text call each other, one level of the condition tree per pair of calls, so
// one of them has to be declared before both are defined.
std::string chain_text(const QpcCondNode *node);

// Prints one node. A leaf becomes "left operator right", and any other node is printed as the
// chain hanging below it. Either operand of a leaf may be null and is then left out with its
// blank, which is how an EXISTS predicate comes out as "NOT EXISTS (subquery)".
std::string node_text(const QpcCondNode *node) {
    if (node->kind & QPC_NODE_LEAF) {
        const QpcPredicate *p = node->predicate;
        std::string text;
        if (p->left != nullptr) text += operand_text(p->left) + " ";
        text += qp_oper_name(p->oper);
        if (p->right != nullptr) text += " " + operand_text(p->right);
        return text;
    }
    return chain_text(node->chain);
}

// A chain as CONNECTIVE(member, ...), a single node as itself.
std::string chain_text(const QpcCondNode *node) {
    if (node == nullptr) return "<none>";
    if (node->next == nullptr) return node_text(node);
    // The connective is read from the first node and stands for the whole chain. Members are
    // printed in list order, which for written conditions is newest first: "code = 'a' or name =
    // 'b' and amount = 3" prints as "OR(AND(amount = 3, name = 'b'), code = 'a')". Expected
    // strings have to be written in that order.
    std::string text = (node->kind & QPC_NODE_OR) ? "OR(" : "AND(";
    for (const QpcCondNode *n = node; n != nullptr; n = n->next) {
        if (n != node) text += ", ";
        text += node_text(n);
    }
    return text + ")";
}

// Turns an operand into text by its kind, which also decides the type that the untyped
// value.record is cast to. The operand must not be null, since its kind is read at once. Callers
// test optional operands first.
std::string operand_text(const QpOperand *op) {
    switch (op->kind) {
        case QP_LONG:
            return std::to_string(op->value.lng);
        case QP_STRING:
            // A string operand can exist before it has a value, as the retry values do. The null
            // test gives those a "?" and keeps a null pointer out of the std::string constructor.
            return op->value.str != nullptr ? "'" + std::string(op->value.str) + "'" : "?";
        case QPC_HOSTVAR:
            return ":" + std::string(static_cast<QpcHostvarEntry *>(op->value.record)->name);
        case QPC_COL: {
            // Full names have the form "table.column". The text after the first dot is kept, so
            // "tccom001.code" prints as "code". The printed condition therefore does not tell
            // which table a column was taken from; a test that cares must look at the column use
            // itself.
            const char *full = static_cast<QpcColUse *>(op->value.record)->column->full_name;
            return std::strchr(full, '.') + 1;
        }
        case QP_SUBEXPR: {
            auto *node = static_cast<QpSubexprNode *>(op->value.record);
            std::string text = std::string("[") + qp_oper_name(node->oper);
            // Operand slots that are not used are null and skipped. Nested expressions recurse, so
            // 1 + 2 * 3 prints as "[+ 1 [* 2 3]]" and shows how the operators bind.
            for (const QpOperand *o : node->operands)
                if (o != nullptr) text += " " + operand_text(o);
            return text + "]";
        }
        case QPC_SUBQUERY:
            return "(subquery)";
        case QPC_COMB_COL: {
            // A combined column by its name (its elements are shown elsewhere).
            auto *c = static_cast<QpCombColumn *>(op->value.record);
            return c->column != nullptr ? operand_text(c->column) : qp_oper_name(op->kind);
        }
        case QP_SET: {
            // The rows of the set's store in store order: texts with their padding.
            auto *store = static_cast<QpRds *>(op->value.record);
            // The sets printed here are read through their first column alone. The row buffer
            // below takes the size of the whole row, as a fetch fills a row and not a single
            // column.
            const QpRdsColumn &c = store->columns[0];
            std::vector<unsigned char> row(static_cast<size_t>(store->row_size));
            std::string text = "SET{";
            // Reading moves the position kept in the store itself. Rewinding before the loop makes
            // the print start at the first row wherever the last reader stopped, and rewinding
            // after it leaves the store at its start for the next one.
            rds_rewind(store);
            for (int n = 0; rds_fetch_next(store, row.data()) == 0; ++n) {
                text += n ? ", " : "";
                // The printed form also reveals the type the set was given. Text takes its length
                // from the column size, so padding shows ('a' in a six-byte column prints with
                // five blanks). Doubles print with six decimals, 2.5 as "2.500000", and the
                // remaining types as whole numbers.
                if (c.type == RDS_STR)
                    text += "'" +
                            std::string(reinterpret_cast<char *>(row.data()) + c.offset, c.size) +
                            "'";
                else if (c.type == RDS_DBL)
                    text += std::to_string(rds_get_double(&c, row.data()));
                else
                    text += std::to_string(rds_get_long(&c, row.data()));
            }
            rds_rewind(store);
            return text + "}";
        }
        case QPC_COMBINED: {
            auto *list = static_cast<QpOperandList *>(op->value.record);
            std::string text = "{";
            for (int i = 0; i < list->count; ++i)
                text += (i ? ", " : "") + operand_text(list->items[i]);
            return text + "}";
        }
        // Kinds without a case print their name instead of their value. That is why expected
        // strings contain "QpDouble" for a retry value and "QpcCompnrTbl" or "QpCompnrOper" for
        // company numbers; a test of the value behind such an operand has to read it directly.
        default:
            return qp_oper_name(op->kind);
    }
}

// Parses into the query_ object of the base fixture and reads the result back from its list of
// select parts. One test often parses several statements, so it has to empty select_parts, and
// usually the reports, between them. Otherwise statement() and report_texts() could still show
// what the previous parse left.
class ParseTest : public ClassicTest {
  protected:
    // Adds two tables and a wide text domain to the sample dictionary, then runs the base set-up.
    // The static flag limits the writing to the first test of the process; later tests use the
    // definitions already written.
    void SetUp() override {
        static bool written = false;
        if (!written) {
            // A table with both reference counters; the sample tables have one or none.
            zdbtest::DdTableDump t("tccom004");
            // Refcntd stands before Refcntu on purpose: the test of AVG expects Refcntu for this
            // table, which proves that the counter is chosen by its name and not by its position.
            t.column("id", "tclong").column("Refcntd", "tclong").column("Refcntu", "tclong");
            t.key(1, {"id"});
            zdbtest::dd_sample_dictionary().write(t);
            // A text column wider than a row of a value set can be.
            zdbtest::DdDomainDump tx("tx");
            // 31000 bytes lies just above the limit of 30960 bytes that a set's values may take,
            // so an IN list over a column of this domain has to be refused.
            tx.domain("txhuge", "s", 31000);
            zdbtest::dd_sample_dictionary().write(tx);
            zdbtest::DdTableDump huge("txcom001");
            huge.column("id", "tclong").column("big", "txhuge");
            huge.key(1, {"id"});
            zdbtest::dd_sample_dictionary().write(huge);
            written = true;
        }
        ClassicTest::SetUp();
    }
    // The parse mode and the host variable hook are globals that outlive a test. Resetting them
    // here also covers a test left early by a failed ASSERT. A hook that stayed installed would go
    // on writing through a pointer to a vector that no longer exists.
    void TearDown() override {
        qc_parse_mode = 0;
        qc_note_host_var = nullptr;
        ClassicTest::TearDown();
    }
    // Returns the grammar's result: 0 for accepted, 1 for a syntax error, 2 when the parser's
    // stack is exhausted. Semantic errors leave the result at 0, so a test that wants a faultless
    // statement must check report_texts() as well.
    int parse(const std::string &text) { return qc_parse_text(text.c_str()); }
    // The outermost statement is the head of the list. The part of a subquery follows it through
    // next, as the subquery tests rely on.
    QpcSelPart *statement() { return query_.select_parts; }
    std::string where() { return chain_text(statement()->where); }
};

// A NOT is worked into the tree instead of being kept as a node: each predicate below an odd
// number of NOTs takes the opposite operator, and AND and OR change places. So "not (code = 'a'
// and name = 'b')" becomes "OR(name <> 'b', code <> 'a')", while a double NOT changes nothing.
TEST_F(ParseTest, ConditionChainsFollowConnectivesAndNotParity) {
    // Besides NOT, the cases fix some normal forms. IN values come out sorted and padded to the
    // column's six bytes. A LIKE pattern gets the anchors ^ and $ unless it has them already.
    // Operators of equal rank group to the left, so 1 - 2 - 3 is "[- [- 1 2] 3]".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"code = 'a' or name = 'b' and amount = 3", "OR(AND(amount = 3, name = 'b'), code = 'a')"},
        {"not (code = 'a' and name = 'b')", "OR(name <> 'b', code <> 'a')"},
        {"not (code = 'a' or name = 'b')", "AND(name <> 'b', code <> 'a')"},
        {"code = 'a' and not (name = 'b' or amount > 3)",
         "AND(amount <= 3, name <> 'b', code = 'a')"},
        {"not not code = 'a'", "code = 'a'"},
        {"not amount >= 1", "amount < 1"},
        {"((code = 'a'))", "code = 'a'"},
        {"(amount) = 1", "amount = 1"},
        {"not code in ('b', 'a')", "code NOT IN SET{'a     ', 'b     '}"},
        {"code not in ('a')", "code NOT IN SET{'a     '}"},
        {"not code not like 'a'", "code LIKE '^a$'"},
        {"code like 'ab.*'", "code LIKE '^ab.*$'"},
        {"code like '^ab$'", "code LIKE '^ab$'"},
        {"amount between 1 and 5", "amount BETWEEN [RNG 1 5]"},
        {"not amount between 1 and 5", "amount NOT BETWEEN [RNG 1 5]"},
        {"amount = 1 + 2 * 3", "amount = [+ 1 [* 2 3]]"},
        {"amount = 1 - 2 - 3", "amount = [- [- 1 2] 3]"},
        {"amount = -2 - -3", "amount = [- -2 -3]"},
        {"not exists (select code from tccom001)", "NOT EXISTS (subquery)"},
    };
    for (const auto &[condition, expected] : cases) {
        SCOPED_TRACE(condition);
        // where() reads the head of this list, so the statement of the previous case is detached
        // first. The same reset stands before each further parse in the tests below.
        query_.select_parts = nullptr;
        reports().clear();
        ASSERT_EQ(parse("select code from tccom001 where " + condition), 0);
        EXPECT_EQ(where(), expected);
        // The message after << is evaluated only when the check fails, and then the list has at
        // least one entry, so the index 0 is valid.
        EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
        EXPECT_EQ(statement()->flags & QPC_SEL_SELECT, QPC_SEL_SELECT);
    }
}

// The outer NOT turns the AND into an OR, name = 'b' into name <> 'b' and EXISTS into NOT EXISTS.
// It must not reach into the subquery, where code = 'x' keeps its operator, and it must be in
// force again for name = 'b' after the subquery has ended.
TEST_F(ParseTest, SubqueryRestoresTheOuterNotParity) {
    ASSERT_EQ(parse("select code from tccom001 where not (exists (select code from tccom001 "
                    "where code = 'x') and name = 'b')"),
              0);
    EXPECT_EQ(where(), "OR(name <> 'b', NOT EXISTS (subquery))");
    QpcSelPart *sub = statement()->next;
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->parent, statement());
    EXPECT_EQ(chain_text(sub->where), "code = 'x'");
    EXPECT_EQ(statement()->flags & QPC_SEL_SAVED_NOT, 0);
}

// A syntax error ends the parse with result 1, a single message and error 302. The minus cases
// mark a border of the grammar: "amount = -2 - -3" is accepted elsewhere in these tests, but a
// minus before a column name or inside an IN list is not.
TEST_F(ParseTest, SyntaxErrorsStopWithError302) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"select code from tccom001 where", "End of Query not expected"},
        {"select code from tccom001 where amount = - name", "Syntax error: 'name' not expected"},
        {"select min(*) from tccom001", "Syntax error: '*' not expected"},
        {"select code from tccom001 where code in (-1)", "Syntax error: '-' not expected"},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        query_.select_parts = nullptr;
        // Cleared for each case, so that the 302 checked below is set by this parse and is not
        // left over from the one before.
        query_.error_number = 0;
        reports().clear();
        EXPECT_EQ(parse(text), 1);
        EXPECT_EQ(report_texts(), std::vector<std::string>{message});
        EXPECT_EQ(query_.error_number, 302);
    }

    // A subquery's select list is completed before the parser sees that a second item follows.
    reports().clear();
    query_.select_parts = nullptr;
    EXPECT_EQ(parse("select code from tccom001 where exists (select code, name from tccom001)"), 1);
    ASSERT_FALSE(report_texts().empty());
    // The last message alone is compared, because completing the subquery's list may have reported
    // something before the parser reached the comma.
    EXPECT_EQ(report_texts().back(), "Syntax error: ',' not expected");
}

// Parentheses are balanced on the parser's stack, so depth is what fills it. A depth of 3000 is
// accepted and leaves no trace in the condition. A depth of 12000 passes the limit and gives
// result 2 instead of 1, with the message naming the token at which the parser stopped and the
// same error 302 as a syntax error.
TEST_F(ParseTest, DeepNestingGrowsTheStackUpToItsLimit) {
    auto nested = [](int depth) {
        return "select code from tccom001 where " + std::string(depth, '(') + "code = 'a'" +
               std::string(depth, ')');
    };
    EXPECT_EQ(parse(nested(3000)), 0);
    EXPECT_EQ(where(), "code = 'a'");
    EXPECT_TRUE(report_texts().empty());

    query_.select_parts = nullptr;
    EXPECT_EQ(parse(nested(12000)), 2);
    EXPECT_EQ(report_texts(), std::vector<std::string>{"Syntax error: '(' not expected"});
    EXPECT_EQ(query_.error_number, 302);
}

// Value lists grow in place: an IN list or a combined literal of n values takes memory in
// proportion to n, so twice the values take about twice the compile memory.
TEST_F(ParseTest, LongValueListsTakeLinearMemory) {
    auto values = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += (i ? ", " : "") + std::to_string(i);
        return text;
    };
    const struct {
        const char *head, *tail;
        // Tells whether the case builds a set. The combined literal of the second case has no set
        // to inspect, so it takes part in the memory comparison only.
        bool in_list;
    } cases[] = {
        {"select code from tccom001 where amount in (", ")", true},
        {"select code from tccom001 where amount = 1 and {", "} = {1}", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        int32_t used[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const int n = 10000 * (k + 1);
            query_.select_parts = nullptr;
            reports().clear();
            // The sets hang on a list of their own and are released through it, while the rest of
            // the last parse lies in the compile group. Both have to go, and select_parts is
            // emptied before, because it points into that group. The check below then confirms a
            // baseline of zero, so that the measured size belongs to one statement.
            rds_free_list(&query_.stores);  // the last statement's set
            al_group_clear(query_.compile_group);
            ASSERT_EQ(al_group_used_size(query_.compile_group), 0);
            parse(c.head + values(n) + c.tail);
            used[k] = al_group_used_size(query_.compile_group);
            if (c.in_list) {
                ASSERT_TRUE(report_texts().empty()) << report_texts()[0];
                const QpcPredicate *p = statement()->where->predicate;
                ASSERT_NE(p, nullptr);
                // The values are the rows of the set, in order.
                ASSERT_EQ(p->right->kind, QP_SET);
                auto *set = static_cast<QpRds *>(p->right->value.record);
                ASSERT_EQ(set->tot_entry, n);
                std::vector<unsigned char> row(static_cast<size_t>(set->row_size));
                rds_rewind(set);
                ASSERT_EQ(rds_fetch_next(set, row.data()), 0);
                EXPECT_EQ(rds_get_double(&set->columns[0], row.data()), 0);
                // One row has been fetched, so skipping n - 2 leads to the last one. For n = 10000
                // the fetch took row 0, the skip passes rows 1 to 9998, and the next fetch returns
                // row 9999 with the value 9999.
                ASSERT_EQ(rds_skip(set, n - 2), 0);
                ASSERT_EQ(rds_fetch_next(set, row.data()), 0);
                EXPECT_EQ(rds_get_double(&set->columns[0], row.data()), n - 1);
                rds_rewind(set);
            }
        }
        EXPECT_GT(used[0], 0);
        // Allows two and a half times the memory for twice the values: 1000 bytes for the first
        // list would permit less than 2500 for the second. Growth with the square of n would need
        // about four times as much and fail. Dividing before multiplying keeps the product small
        // in 32 bits.
        EXPECT_LT(used[1], used[0] / 2 * 5) << used[0] << " bytes for 10000 values";
    }
}

// A long list in descending order (each value the smallest so far) and one with duplicates come
// out as a set in ascending order with every value.
TEST_F(ParseTest, LongDescendingValueListsBecomeOrderedSets) {
    constexpr int kValues = 100000;
    const struct {
        const char *column;
        int step;  // values kValues, kValues - step, ... written, each twice when step is 0
    } cases[] = {{"amount", 1}, {"created", 1}, {"name", 1}, {"amount", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.column) + (c.step == 0 ? " with duplicates" : ""));
        const bool text = std::strcmp(c.column, "name") == 0;
        auto value = [&](int v) {
            // Adding 1000000 gives each text seven digits, so that the order of the texts equals
            // the order of the numbers. Without it '99' would sort after '100'.
            return text ? "'" + std::to_string(1000000 + v) + "'" : std::to_string(v);
        };
        std::string list;
        for (int i = 0; i < kValues; ++i) {
            // The list is written from the largest value to the smallest. With step 1 it runs from
            // 100000 to 1. With step 0 the halved index writes each value twice: i = 0 and 1 give
            // 50000, and the last two give 1.
            const int v = c.step == 0 ? kValues / 2 - i / 2 : kValues - i;
            list += (i ? ", " : "") + value(v);
        }
        query_.select_parts = nullptr;
        reports().clear();
        rds_free_list(&query_.stores);
        al_group_clear(query_.compile_group);
        ASSERT_EQ(parse(std::string("select code from tccom001 where ") + c.column + " in (" +
                        list + ")"),
                  0);
        ASSERT_TRUE(report_texts().empty()) << report_texts()[0];
        const QpcPredicate *p = statement()->where->predicate;
        ASSERT_EQ(p->right->kind, QP_SET);
        auto *set = static_cast<QpRds *>(p->right->value.record);
        // Duplicates are counted too: the list with each value written twice must still give a set
        // of kValues rows and not half as many.
        ASSERT_EQ(set->tot_entry, kValues);
        const QpRdsColumn &column = set->columns[0];
        std::vector<unsigned char> row(static_cast<size_t>(set->row_size));
        rds_rewind(set);
        for (int i = 0; i < kValues; ++i) {
            ASSERT_EQ(rds_fetch_next(set, row.data()), 0) << i;
            // Mirrors the list in ascending order: 1, 1, 2, 2, ... for the duplicates and 1, 2, 3,
            // ... for the others. The checks in this loop are ASSERTs, so a wrong order stops at
            // its first row instead of reporting up to 100000 failures.
            const int v = c.step == 0 ? 1 + i / 2 : 1 + i;
            if (text) {
                std::string padded = std::to_string(1000000 + v);
                // Stored texts are filled up with blanks to the width of the column, so the
                // expected text needs the same padding before the two are compared.
                padded.resize(column.size, ' ');
                ASSERT_EQ(
                    std::string(reinterpret_cast<char *>(row.data()) + column.offset, column.size),
                    padded)
                    << i;
            } else {
                // Serves amount as well as created. The written values are whole, so reading them
                // as a long loses nothing, whichever number type the set uses.
                ASSERT_EQ(rds_get_long(&column, row.data()), v) << i;
            }
        }
        // A fetch after the last row returns 1, which proves that the set holds no row beyond
        // those compared above.
        EXPECT_EQ(rds_fetch_next(set, row.data()), 1);
        rds_rewind(set);
    }
}

// Each statement reports exactly these messages and is still accepted by the grammar.
TEST_F(ParseTest, SemanticErrorsAreReportedAndTheParseGoesOn) {
    // The message about AVG contains the type number of the column. Taking it from the dictionary
    // keeps the expected text in step with the sample table.
    const int name_type = ddcolumn("tccom001.name")->type;
    // Message lists are compared whole and in order, so a superfluous follow-up message fails a
    // case too; the line break at the end of the ORDER BY 0 message belongs to its text. Limits
    // are tested one past their end: five index numbers against 4, with repeats counted, and the
    // eleven PATH columns a to k against 10.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"select tccom002.cust from tccom002, tccom003 c where c.cust = 'a' and line = 1",
         {"Column 'line' not uniquely defined ('tccom003.line' and 'tccom002.line')"}},
        {"select code from tcnon001", {"Unknown table 'tcnon001'", "Unknown column 'code'"}},
        {"select code from tccom001 where nothere = 1", {"Unknown column 'nothere'"}},
        {"select code from tccom001 where tccom001.nothere = 1",
         {"Table 'tccom001' has no column 'nothere'"}},
        {"select code from tccom001 where created = date '2001/02/03'",
         {"Invalid date string '2001/02/03'"}},
        {"select code from tccom001 where created = date '2001-02-30'",
         {"Date string '2001-02-30' does not represent a valid date"}},
        {"select code from tccom001 where created = date(2001, 2, 30)",
         {"Illegal date format (Y:2001, M:2, D:30)"}},
        {"select code from tccom001 where created = date.to.num(2001, 13, 1)",
         {"Illegal date format (2001, 13, 1)"}},
        {"select code from tccom001 where :t = timestamp '2001-02-03 24:00:00'",
         {"Timestamp string '2001-02-03 24:00:00' does not represent a valid timestamp"}},
        {"select code from tccom001 where :t = timestamp '2001-02-03T10:00:00'",
         {"Invalid timestamp string '2001-02-03T10:00:00'"}},
        {"select code from tccom001 where code alike 'a*' escape 'ab'",
         {"Invalid escape sequence 'ab'"}},
        {"delete from tccom001 where code like 'a'",
         {"Operator LIKE not supported in UPDATE/DELETE statements."}},
        {"delete from tccom001 where code in (select cust from tccom002 where cust like 'a')",
         {"Operator LIKE not supported in UPDATE/DELETE statements."}},
        {"update tccom001 set name = 'b' where exists (select cust from tccom002 where cust "
         "like 'a')",
         {"Operator LIKE not supported in UPDATE/DELETE statements."}},
        {"select code from tccom001 where code in (nosuch)", {"Invalid set element: 'nosuch'"}},
        // A subquery's column is checked as a column would be.
        {"select code from tccom001 where code = (select amount from tccom001)",
         {"Type incompatibility: [NUMBER] and [STRING]"}},
        {"select code from tccom001 where code in (select amount from tccom001)",
         {"Type incompatibility: [NUMBER] and [STRING]"}},
        {"select line from tccom002 where ordln = (select line from tccom002)",
         {"Type mismatch: combined and non-combined"}},
        {"select code from tccom001 order by 0", {"Illegal ORDER BY argument: 0\n"}},
        {"select code, name from tccom001 order by 3", {"Illegal ORDER BY <nr> argument: 3"}},
        {"select code from tccom001 order by name", {"Illegal ORDER BY argument: name"}},
        {"select code, name from tccom001 group by code, code",
         {"Duplicate entry 'code' in GROUP BY", "Column 'name' is not used as group identifier"}},
        {"select code, count(*) from tccom001", {"Column 'code' is not used as group identifier"}},
        {"select count(*) from tccom001 c for update",
         {"FOR UPDATE (table c) not allowed in GROUP BY query."}},
        {"select for update code from tccom001 group by code",
         {"FOR UPDATE not allowed in GROUP BY query."}},
        {"select avg(name) from tccom001",
         {"Type incompatibility for AVG (type " + std::to_string(name_type) +
          " expected [NUMBER])"}},
        {"select count(*)", {"COUNT() requires argument or FROM clause"}},
        {"select min(ordln) from tccom002",
         {"Can not apply aggregate function to combined column 'ordln'"}},
        {"select sum(nums) from tccom001",
         {"Can not apply aggregate function to array column 'nums'"}},
        {"select code from tccom001 hint array size 0", {"Array size must be at least 1"}},
        {"select code from tccom001 hint buffer 0 rows", {"Buffer size must be at least 1"}},
        {"select code from tccom001 hint ordered and ordered",
         {"Hint 'ordered' already specified"}},
        {"select code from tccom001 hint no hints and no hints",
         {"Hint 'no hints' already specified"}},
        {"select code from tccom001 hint all rows and first rows", {"Row mode already specified"}},
        {"select code from tccom001 hint array fetching and no array fetching",
         {"Array fetch mode already specified"}},
        {"select code from tccom001 hint 'a' and 'b'", {"String hint already specified"}},
        {"select code from tccom001 hint '" + std::string(1024, 'x') + "'",
         {"String hint too long, max. 1024"}},
        {"select code from tccom001 hint use index 3 on tccom001",
         {"No index 3 on table 'tccom001'"}},
        {"select code from tccom001 hint use index 1 on tccom002",
         {"Table 'tccom002' not in query."}},
        {"select code from tccom001 hint use index 1, 2, 1, 2, 1 on tccom001",
         {"Only 4 index hints allowed per table"}},
        {"select code from tccom001 hint use index 1 on tccom001 and use index 2 on tccom001",
         {"Multiple index hints specified on table tccom001"}},
        {"select code from tccom001 where tccom001 referred by 'x' path a, b, c, d, e, f, g, h, "
         "i, j, k",
         {"Too many PATH columns (max 10)"}},
    };
    for (const auto &[text, messages] : cases) {
        SCOPED_TRACE(text);
        query_.select_parts = nullptr;
        reports().clear();
        // Result 0 is part of the expectation: the fault is known from the reports, not from the
        // result of the parse.
        EXPECT_EQ(parse(text), 0);
        EXPECT_EQ(report_texts(), messages);
    }
}

// A predicate or assignment that cannot be made never leaves the statement without it: each
// case reports its cause, so that the statement fails rather than touching more rows.
TEST_F(ParseTest, ConditionsAndAssignmentsThatCannotBeMadeAreReported) {
    const std::string raw = "Column 'tccom002.raw' of type " +
                            std::to_string(ddcolumn("tccom002.raw")->type) +
                            " can not be compared or assigned";
    // Each condition or SET list that can hold a second, valid part has one, such as "id = 1"
    // beside the oversized IN list. If the faulty part were dropped silently, "delete from
    // txcom001 where id = 1" would remain and delete more rows than were asked for.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"delete from txcom001 where id = 1 and big in ('a', 'b')",
         {"Set values of 31000 bytes exceed the limit of 30960 bytes"}},
        {"delete from txcom001 where id = 1 or big not in ('a')",
         {"Set values of 31000 bytes exceed the limit of 30960 bytes"}},
        {"delete from tccom002 where cust = 'a' and raw = 'x'", {raw}},
        {"select cust from tccom002 where cust = 'a' and 'x' <> raw", {raw}},
        {"select cust from tccom002 where cust = 'a' and raw like 'x'", {raw}},
        {"select cust from tccom002 where cust = 'a' and raw alike 'x*'", {raw}},
        {"select cust from tccom002 where cust = 'a' and raw between 'a' and 'b'", {raw}},
        {"update tccom002 set raw = 'x' where cust = 'a'", {raw}},
        {"update tccom002 set line = 1, raw = :v where cust = 'a'", {raw}},
    };
    for (const auto &[text, messages] : cases) {
        SCOPED_TRACE(text);
        query_.select_parts = nullptr;
        reports().clear();
        // The count goes on from parse to parse, so it starts at zero here and can be compared
        // with the messages of this case.
        qc_error_count = 0;
        parse(text);
        EXPECT_EQ(report_texts(), messages);
        // The message alone is not enough. The error count has to rise with it, by exactly one for
        // each message.
        EXPECT_EQ(qc_error_count, static_cast<int32_t>(messages.size()));
    }
}

// A value set is typed after what its values are compared with: no value that could match is
// lost, a real in the set of an integer column is its whole part, a value that cannot match adds
// nothing.
TEST_F(ParseTest, ValueSetsKeepEveryValueThatCouldMatch) {
    // The printed sets show both type and content. For the integer column line, the values 2, 2.5
    // and 3.0 become 2, 2 and 3, so two values that turn equal both stay. For the six-byte column
    // code, 'abcdefg' has seven characters, cannot match and is left out, while 'a' is padded.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // A host variable's type is unknown: the widest string, doubles once a value has a
        // fraction, integers otherwise.
        {"select code from tccom001 where :h in ('a', 'abc')", "SET{'a  ', 'abc'}"},
        {"select code from tccom001 where :h in (1, 2.5)", "SET{1.000000, 2.500000}"},
        {"select code from tccom001 where :h in (3, 1)", "SET{1, 3}"},
        {"select code from tccom001 where 2 in (2.5, 1)", "SET{1.000000, 2.500000}"},
        // Columns keep their type: a real in the set of an integer column is its whole part, a
        // string longer than the column never equals its value.
        {"select line from tccom002 where line in (2, 2.5, 3.0)", "SET{2, 2, 3}"},
        {"select code from tccom001 where code in ('a', 'abcdefg')", "SET{'a     '}"},
        // HAVING operands take the type of their column, or of their function.
        {"select name, max(code) from tccom001 group by name having max(code) in ('a', 'abcdef')",
         "SET{'a     ', 'abcdef'}"},
        {"select name, min(amount) from tccom001 group by name having min(amount) in (1, 2.5)",
         "SET{1.000000, 2.500000}"},
        {"select name from tccom001 group by name having count(*) in (2.5, 1)", "SET{1, 2}"},
        {"select name, avg(amount) from tccom001 group by name having avg(amount) in (2, 1.5)",
         "SET{1.500000, 2.000000}"},
    };
    for (const auto &[text, set] : cases) {
        SCOPED_TRACE(text);
        query_.select_parts = nullptr;
        reports().clear();
        ASSERT_EQ(parse(text), 0);
        ASSERT_TRUE(report_texts().empty()) << report_texts()[0];
        // A case puts its IN list either in HAVING or in WHERE, so the HAVING condition is taken
        // when there is one. In both places the condition is a single predicate with the set as
        // its right operand.
        const QpcCondNode *node =
            statement()->having != nullptr ? statement()->having : statement()->where;
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->predicate, nullptr);
        EXPECT_EQ(operand_text(node->predicate->right), set);
    }
    query_.select_parts = nullptr;
    // Even a host variable, whose own type is open, cannot have numbers and strings in one set.
    // The statement is still accepted by the grammar, and the fault appears as a report.
    ASSERT_EQ(parse("select code from tccom001 where :h in (1, 'a')"), 0);
    EXPECT_EQ(report_texts(),
              std::vector<std::string>{"Type incompatibility for set (type 34 expected [STRING])"});
}

TEST_F(ParseTest, AcceptedLiteralsAndHintsAreKept) {
    ASSERT_EQ(parse("select code from tccom001 where created = date '2001-2-3' hint array size 5 "
                    "and buffer 10 rows and first rows and no array fetching and ordered and "
                    "'idx' and use index 2, 1 on tccom001 desc"),
              0);
    EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
    // The date literal is accepted without leading zeros and is stored as a day number, the value
    // date_to_num gives for the same year, month and day.
    EXPECT_EQ(where(), "created = " + std::to_string(date_to_num(2001, 2, 3)));
    const QpcHints *h = statement()->hints;
    ASSERT_NE(h, nullptr);
    // Seven kinds of hint are written and each sets one bit. The bits are needed beside the
    // values: array_fetch is 0 for "no array fetching", and only its bit tells this from a hint
    // that was not given.
    EXPECT_EQ(h->flags, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40);
    EXPECT_EQ(h->array_size, 5);
    EXPECT_EQ(h->buffer_rows, 10);
    EXPECT_EQ(h->row_mode, 1);
    EXPECT_EQ(h->array_fetch, 0);
    EXPECT_STREQ(h->string_hint, "idx");
    ASSERT_NE(h->index_hints, nullptr);
    EXPECT_EQ(h->index_hints->count, 2);
    // Index numbers keep the order in which they were written, so "2, 1" starts with 2.
    EXPECT_EQ(h->index_hints->numbers[0], 2);
    // The DESC after the table name is kept as 2 here, unlike the direction of an ORDER BY item,
    // where descending is 1.
    EXPECT_EQ(h->index_hints->direction, 2);

    query_.select_parts = nullptr;
    // The longest string hint shown to be accepted has 1023 characters. One of 1024 is refused
    // among the semantic errors above.
    ASSERT_EQ(parse("select code from tccom001 hint '" + std::string(1023, 'x') + "'"), 0);
    EXPECT_TRUE(report_texts().empty());
}

TEST_F(ParseTest, SelectListTablesAndHostVariables) {
    std::vector<std::pair<std::string, int>> noted;
    // The hook is a plain function pointer, so the lambda may not capture anything. It reaches the
    // local vector through this static pointer, which has to be set before the parse.
    static std::vector<std::pair<std::string, int>> *sink;
    sink = &noted;
    qc_note_host_var = [](const char *name, int kind) { sink->emplace_back(name, kind); };
    qc_parse_mode = QC_PARSE_COLLECT_NAMES;
    ASSERT_EQ(parse("select code :c, c.name, tccom001 from tccom001 c for update where name = :n "
                    "or code = :n order by code desc, 2 with retry repeat last row as prepared "
                    "set with 20 rows"),
              0);
    EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
    // The hook is called for each occurrence, so :n appears twice. The kind is 1 for the target of
    // a select item and 2 for a variable used as a value.
    EXPECT_EQ(noted, (std::vector<std::pair<std::string, int>>{{"c", 1}, {"n", 2}, {"n", 2}}));
    // The query's own list differs from what the hook saw: it has a single entry for the two uses
    // of :n, and the target :c is not in it.
    ASSERT_NE(query_.host_variables, nullptr);
    EXPECT_STREQ(query_.host_variables->name, "n");
    EXPECT_EQ(query_.host_variables->next, nullptr);

    QpcSelPart *sel = statement();
    // The mask includes QPC_SEL_FOR_UPDATE but the expected value does not. Written behind a
    // table, FOR UPDATE marks that table, which the check of the table's flags below confirms, and
    // leaves the statement's own flag clear.
    EXPECT_EQ(sel->flags & (QPC_SEL_FOR_UPDATE | QPC_SEL_ORDERED | QPC_SEL_PREPARED |
                            QPC_SEL_RETRY | QPC_SEL_RETRY_LAST),
              QPC_SEL_ORDERED | QPC_SEL_PREPARED | QPC_SEL_RETRY | QPC_SEL_RETRY_LAST);
    ASSERT_NE(sel->tables, nullptr);
    EXPECT_STREQ(sel->tables->name, "c");
    EXPECT_EQ(sel->tables->flags & QPC_TBL_FOR_UPDATE, QPC_TBL_FOR_UPDATE);
    ASSERT_NE(sel->row_count, nullptr);
    EXPECT_EQ(sel->row_count->value.lng, 20);

    auto *item = static_cast<QpcSelItem *>(sel->items);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->name, "code");
    EXPECT_STREQ(item->host_target, "c");
    EXPECT_EQ(item->kind & (QPC_ITEM_CLASS | QPC_ITEM_WRITTEN | QPC_ITEM_RESOLVED),
              (1 << QPC_ITEM_CLASS_SHIFT) | QPC_ITEM_WRITTEN | QPC_ITEM_RESOLVED);
    item = item->next;
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(static_cast<QpcColUse *>(item->resolved)->column->full_name, "tccom001.name");
    // The table named alone is the aliased table's t.*, bound to its row buffer; the table marked
    // FOR UPDATE gets a t.* item of its own (left unresolved: the row buffer is bound already).
    // The expanded columns come before both, the delayed-lock item after them.
    std::vector<const QpcSelItem *> whole;
    bool in_order = true;
    int dlocks = 0;
    for (item = item->next; item != nullptr; item = item->next) {
        // Class 2 is a whole table, t.*. The flag in_order drops when a t.* comes after the
        // delayed-lock item, or when a column turns up after the first t.*. The sequence columns,
        // t.*, t.*, lock keeps it true.
        if ((item->kind & QPC_ITEM_CLASS) == (2 << QPC_ITEM_CLASS_SHIFT)) {
            whole.push_back(item);
            if (dlocks > 0) in_order = false;
        } else if (item->kind & QPC_ITEM_DLOCK) {
            ++dlocks;
        } else if (!whole.empty()) {
            in_order = false;
        }
    }
    EXPECT_TRUE(in_order);
    EXPECT_EQ(dlocks, 1);
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_STREQ(whole[0]->name, "tccom001");
    // The item keeps the name that was written, tccom001, although the query knows the table by
    // its alias c. The pointer shows that both mean the same table entry.
    EXPECT_EQ(whole[0]->resolved, sel->tables);
    EXPECT_EQ(sel->tables->flags & QPC_TBL_ROW_BOUND, QPC_TBL_ROW_BOUND);
    EXPECT_NE(sel->tables->row, nullptr);
    EXPECT_STREQ(whole[1]->name, "c");
    // QPC_ITEM_RESOLVED is in the mask and missing in the expected value, so the check also proves
    // that this second t.* was left unresolved.
    EXPECT_EQ(whole[1]->kind & (QPC_ITEM_FOR_UPDATE | QPC_ITEM_RESOLVED), QPC_ITEM_FOR_UPDATE);

    auto *order = static_cast<QpcOrderItem *>(sel->order_by);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->direction, 1);
    ASSERT_NE(order->next, nullptr);
    // An ORDER BY given as a number keeps that number as its position, counted from 1. The 2
    // stands for the second item of the select list, c.name.
    EXPECT_EQ(order->next->position, 2);
}

TEST_F(ParseTest, UpdateAndDeleteStatements) {
    ASSERT_EQ(parse("update tccom001 set name = 'x', amount = 2.5 where code = :k"), 0);
    EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
    EXPECT_EQ(statement()->flags & QPC_SEL_UPDATE, QPC_SEL_UPDATE);
    // Assignments stay in the order written, name before amount, whereas the members of a
    // condition chain come out in reverse.
    auto *set = static_cast<QpcAssignment *>(statement()->assignments);
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->column->column->full_name, "tccom001.name");
    ASSERT_NE(set->next, nullptr);
    EXPECT_EQ(set->next->value->kind, QP_DOUBLE);
    EXPECT_EQ(where(), "code = :k");

    query_.select_parts = nullptr;
    // Both assignments are faulty and both are reported in one parse, so the first fault does not
    // hide the second.
    ASSERT_EQ(parse("update tccom002 set ordln = 1, nothere = 2"), 0);
    EXPECT_EQ(report_texts(),
              (std::vector<std::string>{"Combined columns are not supported in the SET clause",
                                        "Unknown column 'nothere'"}));

    query_.select_parts = nullptr;
    reports().clear();
    ASSERT_EQ(parse("delete from tccom001 where code = 'a'"), 0);
    EXPECT_EQ(statement()->flags & QPC_SEL_DELETE, QPC_SEL_DELETE);
    EXPECT_EQ(where(), "code = 'a'");
}

// The column of the hidden COUNT of an AVG: "Refcntu", else "Refcntd", else the first key column.
TEST_F(ParseTest, AverageGetsAHiddenCountOverTheRowCounter) {
    // The three tables take the three ways in turn: tccom004 has both counters and gives Refcntu,
    // tccom001 has Refcntd alone, and tccom002 has neither, so the first column of its key, order,
    // is counted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"select avg(id) from tccom004", "tccom004.Refcntu"},
        {"select avg(amount) from tccom001", "tccom001.Refcntd"},
        {"select avg(line) from tccom002", "tccom002.order"},
    };
    for (const auto &[text, column] : cases) {
        SCOPED_TRACE(text);
        query_.select_parts = nullptr;
        ASSERT_EQ(parse(text), 0);
        EXPECT_TRUE(report_texts().empty());
        QpcTable *table = statement()->tables;
        ASSERT_NE(table, nullptr);
        const QpcFunction *count = nullptr;
        for (const QpcFunction *f = table->functions; f != nullptr; f = f->next)
            if (f->function == QPC_FN_COUNT) count = f;
        ASSERT_NE(count, nullptr);
        EXPECT_STREQ(count->column->full_name, column.c_str());
    }

    // A written COUNT makes the hidden one needless: the table records the two aggregates of the
    // list, the COUNT over the row counter, and nothing more.
    query_.select_parts = nullptr;
    ASSERT_EQ(parse("select avg(amount), count(*) :n from tccom001"), 0);
    std::vector<std::string> recorded;
    for (const QpcFunction *f = statement()->tables->functions; f != nullptr; f = f->next)
        recorded.push_back(std::to_string(f->function) + " " +
                           (f->column != nullptr ? f->column->full_name : "-"));
    // Number 2 is the COUNT and 5 the AVG. COUNT(*) is recorded over Refcntd, the column a hidden
    // count would have used, which is why one entry can serve both purposes. It precedes the AVG
    // in the list although it was written after it.
    EXPECT_EQ(recorded, (std::vector<std::string>{"2 tccom001.Refcntd", "5 tccom001.amount"}));

    // Traced with the select list it belongs to.
    query_.select_parts = nullptr;
    qp_trace_flags = 0x2;
    testing::internal::CaptureStderr();
    ASSERT_EQ(parse("select avg(id) from tccom004"), 0);
    const std::string trace = testing::internal::GetCapturedStderr();
    qp_trace_flags = 0;
    char list[64];
    // The trace names the select list by the address of its statement, which is not known before
    // the parse has run. The expected heading is therefore built from statement() afterwards.
    std::snprintf(list, sizeof list, "Select list of %p:\n", static_cast<void *>(statement()));
    const size_t added = trace.find("Select COUNT() added\n");
    ASSERT_NE(added, std::string::npos) << trace;
    // Compared from the added line to the very end of the trace, so any further output would fail
    // the test. The list shows the written AVG alone; the hidden COUNT does not appear in it.
    EXPECT_EQ(trace.substr(added), std::string("Select COUNT() added\n") + list +
                                       "   Name id Col tccom004.id [type 3 size 4] AVG() \n\n");
}

TEST_F(ParseTest, SubqueriesSeeOuterColumnsAndExistsCountsRows) {
    ASSERT_EQ(parse("select code from tccom001 where exists (select cust from tccom002 where "
                    "cust = code)"),
              0);
    EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
    QpcSelPart *sub = statement()->next;
    ASSERT_NE(sub, nullptr);
    const QpcPredicate *p = sub->where->predicate;
    auto *outer = static_cast<QpcColUse *>(p->right->value.record);
    // The subquery's own table has no column code, so the name is looked up in the statement
    // around it. The use then points to the outer statement's table, which is what marks the
    // subquery as dependent on the outer row.
    EXPECT_EQ(outer->table->sel_part, statement());
    EXPECT_STREQ(outer->column->full_name, "tccom001.code");
    auto *item = static_cast<QpcSelItem *>(sub->items);
    ASSERT_NE(item, nullptr);
    // The written column cust has been replaced. The item carries function 7 and no name, and it
    // resolves to tccom002.order, the same column that the hidden COUNT of an AVG takes for this
    // table. EXISTS needs to know whether there are rows and not what is in them.
    EXPECT_EQ(item->kind & QPC_ITEM_FUNCTION, 7);
    EXPECT_EQ(item->name, nullptr);
    ASSERT_NE(item->resolved, nullptr);
    EXPECT_STREQ(static_cast<QpcColUse *>(item->resolved)->column->full_name, "tccom002.order");
}

// The bare table name and the form with ".*" mean the same item, so both must give the same
// message, in which the name is written with ".*" even where the statement left it out.
TEST_F(ParseTest, AWholeTableCannotGoToAHostVariable) {
    for (const char *text :
         {"select tccom001.* :x from tccom001", "select tccom001 :x from tccom001"}) {
        SCOPED_TRACE(text);
        reports().clear();
        query_.select_parts = nullptr;
        ASSERT_EQ(parse(text), 0);
        EXPECT_EQ(report_texts(),
                  std::vector<std::string>{"'tccom001.*' can not be bound to external variable"});
    }
}

// Retry values print as "?" (strings) or their kind name.
TEST_F(ParseTest, RetryConditionPrecedesTheWhereCondition) {
    ASSERT_EQ(parse("select code, amount from tccom001 where name = 'x' order by code, amount desc "
                    "with retry repeat last row"),
              0);
    EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
    QpcSelPart *sel = statement();
    EXPECT_EQ(sel->flags & (QPC_SEL_RETRY | QPC_SEL_RETRY_LAST),
              QPC_SEL_RETRY | QPC_SEL_RETRY_LAST);
    // The condition resumes the ordered rows after the last one read: a greater code, or the same
    // code with an amount further on. Amount is descending, so further on means smaller, and
    // "repeat last row" adds equality, which makes it <=. The statement's own WHERE is joined with
    // AND and itself stays unchanged.
    EXPECT_EQ(chain_text(sel->retry_condition),
              "AND(OR(AND(amount <= QpDouble, code = ?), code > ?), name = 'x')");
    // Both predicates over code compare with the one retry value of that item.
    const QpcCondNode *terms = sel->retry_condition->chain;
    EXPECT_EQ(terms->chain->next->predicate->right, terms->next->predicate->right);
    EXPECT_EQ(chain_text(sel->where), "name = 'x'");

    query_.select_parts = nullptr;
    ASSERT_EQ(
        parse("select code, name, amount from tccom001 order by code, name, amount with retry"), 0);
    // With three columns there is one term for each place where the next row may first differ.
    // Equality of a single leading column is a plain comparison, while that of two is combined as
    // {code, name} = {?, ?}. Without "repeat last row" the last column uses > and leaves out the
    // row already read.
    EXPECT_EQ(
        chain_text(statement()->retry_condition),
        "OR(AND(amount > QpDouble, {code, name} = {?, ?}), AND(name > ?, code = ?), code > ?)");
    EXPECT_EQ(statement()->flags & QPC_SEL_RETRY_LAST, 0);

    query_.select_parts = nullptr;
    ASSERT_EQ(parse("select code from tccom001 group by code order by code with retry"), 0);
    EXPECT_EQ(report_texts(),
              std::vector<std::string>{
                  "Generating RetryPoint Condition not yet implemented for GROUP BY"});
    // The unsupported combination with GROUP BY is reported and builds no condition at all, not
    // even a partial one.
    EXPECT_EQ(statement()->retry_condition, nullptr);
}

TEST_F(ParseTest, CompanyNumberConditionsBecomeTheTablesSpecification) {
    ASSERT_EQ(parse("select code from tccom001 where _compnr = 5 or 6 = _compnr or _compnr in "
                    "(7, 8)"),
              0);
    EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
    // The three conditions remain as predicates in the WHERE chain, but their printed form is made
    // of kind names and looks the same for each. The values are checked through the table's
    // specification below.
    EXPECT_EQ(where(),
              "OR(QpcCompnrTbl Compnr QpCompnrOper, QpcCompnrTbl Compnr QpCompnrOper, "
              "QpcCompnrTbl Compnr QpCompnrOper)");
    QpcTable *table = statement()->tables;
    EXPECT_EQ(table->flags & (QPC_TBL_COMPNR | QPC_TBL_COMPNR_MORE),
              QPC_TBL_COMPNR | QPC_TBL_COMPNR_MORE);
    std::vector<std::string> values;
    // The specification is a linked list through the operands: the record of each operand is a
    // QpCompnrOper, which holds the value and the next operand. Unlike the condition chain, it is
    // in written order.
    for (QpOperand *op = table->compnr_spec; op != nullptr;
         op = static_cast<QpCompnrOper *>(op->value.record)->next)
        values.push_back(operand_text(static_cast<QpCompnrOper *>(op->value.record)->value));
    EXPECT_EQ(values, (std::vector<std::string>{"5", "6", "SET{7, 8}"}));  // in the order written

    // A subquery gives the company numbers as a list does.
    for (const char *condition :
         {"_compnr in (select amount from tccom001)", "_compnr = (select amount from tccom001)"}) {
        SCOPED_TRACE(condition);
        query_.select_parts = nullptr;
        reports().clear();
        ASSERT_EQ(parse(std::string("select code from tccom001 where ") + condition), 0);
        EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
        EXPECT_EQ(where(), "QpcCompnrTbl Compnr QpCompnrOper");
        QpOperand *spec = statement()->tables->compnr_spec;
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(operand_text(static_cast<QpCompnrOper *>(spec->value.record)->value),
                  "(subquery)");
    }

    // A specification has to name its companies one by one, so equality and IN are accepted while
    // ranges, comparisons and negations are refused. In "_compnr = 5 or name = 'a'" the second
    // branch would leave the company open, which makes the OR unusable.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"_compnr > 5", "Illegal operator > for companynr specification"},
        {"_compnr = {1, 2}", "Illegal operand 'combined' for companynr specification"},
        {"_compnr = _compnr", "Illegal usage of companynr specification"},
        {"_compnr between 1 and 5", "Illegal operator BETWEEN for companynr specification"},
        {"_compnr not between 1 and 5", "Illegal operator NOT BETWEEN for companynr specification"},
        {"_compnr inrange {1} and {5}", "Illegal operator INRANGE for companynr specification"},
        {"_compnr not in (select amount from tccom001)",
         "Illegal operator NOT IN for companynr specification"},
        {"_compnr > (select amount from tccom001)",
         "Illegal operator > for companynr specification"},
        // The company number may be fixed once per AND chain, and an OR chain must agree.
        {"_compnr = 5 and name = 'a' and _compnr = 6",
         "Multiple AND's for tccom001._compnr not allowed"},
        {"_compnr = 5 or name = 'a'", "Incorrect usage of OR for tccom001._compnr"},
    };
    for (const auto &[condition, message] : refused) {
        SCOPED_TRACE(condition);
        query_.select_parts = nullptr;
        reports().clear();
        ASSERT_EQ(parse("select code from tccom001 where " + condition), 0);
        EXPECT_EQ(report_texts(), std::vector<std::string>{message});
    }
}

TEST_F(ParseTest, ReferencePathsGiveOneReferencePerStep) {
    struct Case {
        const char *condition;
        std::string where;
        std::vector<std::string> tables;  // newest first
        std::vector<std::string> reports;
    };
    // Expected operators are looked up by number with qp_oper_name, so the cases depend on the
    // operator chosen and not on its spelling. "unref skip" gives 23 and "unref clear" 24, applied
    // to each step of the path. Without the option the two referring columns bring 25 for ordref
    // and 26 for cust.
    const std::vector<Case> cases = {
        // One step: the column's own reference (mode 2: clrunref).
        {"cust refers to tccom001",
         "cust " + std::string(qp_oper_name(26)) + " code",
         {"tccom001", "tccom003"},
         {}},
        {"cust refers to tccom001 unref skip",
         "cust " + std::string(qp_oper_name(23)) + " code",
         {"tccom001", "tccom003"},
         {}},
        {"tccom001 referred by cust",
         "cust " + std::string(qp_oper_name(1)) + " code",
         {"tccom001", "tccom003"},
         {}},
        // Two steps through the orders, which join as an intermediate table.
        {"ordref refers to tccom001 unref clear",
         "AND(ordref " + std::string(qp_oper_name(24)) + " ordln, cust " +
             std::string(qp_oper_name(24)) + " code)",
         {"tccom002#1", "tccom001", "tccom003"},
         {}},
        // Without unref option each step takes its column's reference mode.
        {"ordref refers to tccom001",
         "AND(ordref " + std::string(qp_oper_name(25)) + " ordln, cust " +
             std::string(qp_oper_name(26)) + " code)",
         {"tccom002#1", "tccom001", "tccom003"},
         {}},
        {"cust from tccom003.note refers to tccom001",
         "<none>",
         {"tccom001", "tccom003"},
         {"Unknown reference from 'tccom003.note' to 'tccom001'"}},
        {"cust refers to tccom001 path tccom003.nope",
         "<none>",
         {"tccom001", "tccom003"},
         {"Unknown column 'tccom003.nope' in PATH option"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        query_.select_parts = nullptr;
        // Dependencies collect on the query and not on the statement, so emptying select_parts
        // does not remove them. The checks below count the entries and read entry 0, which must
        // belong to this case.
        query_.pending_dependencies = {};
        reports().clear();
        ASSERT_EQ(parse(std::string("select note from tccom003 where ") + c.condition), 0);
        EXPECT_EQ(report_texts(), c.reports);
        EXPECT_EQ(where(), c.where);
        std::vector<std::string> tables;
        for (QpcTable *t = statement()->tables; t != nullptr; t = t->next)
            tables.push_back(t->name);
        EXPECT_EQ(tables, c.tables);
        // A path that could not be resolved has been reported and left no condition, so there is
        // no reference or dependency to examine.
        if (!c.reports.empty()) continue;
        QpcTable *target = statement()->tables;
        while (std::strcmp(target->name, "tccom001") != 0) target = target->next;
        ASSERT_NE(target->ref_column, nullptr);
        EXPECT_STREQ(target->ref_column->full_name, "tccom001.code");
        // Each step is a dependency of weight 4 of its referring table on the referred one.
        const QpcPendingDependencies &d = query_.pending_dependencies;
        // Each step joins two neighbouring tables, so there is one dependency fewer than there are
        // tables: one for the direct reference and two when tccom002#1 stands between. The entries
        // follow the path, from tccom003 in the first to tccom001 in the last.
        ASSERT_EQ(d.count, static_cast<int32_t>(c.tables.size()) - 1);
        EXPECT_STREQ(d.entries[0].from->name, "tccom003");
        EXPECT_STREQ(d.entries[d.count - 1].to->name, "tccom001");
        EXPECT_EQ(d.entries[0].strength, 4);
    }
}

// Does not use the fixture, whose purpose is to provide a current query. With Qpc_top null the
// parse returns -1, a value apart from the grammar's results 0 to 2, and the message arrives
// through the error function.
TEST(ParseWithoutQuery, IsRefused) {
    Qpc_top = nullptr;
    std::vector<std::string> seen;
    static std::vector<std::string> *sink;
    sink = &seen;
    qc_error_fn previous = qc_set_error_function([](int32_t, const char *text) {
        sink->push_back(text);
        return 0;
    });
    EXPECT_EQ(qc_parse_text("select code from tccom001"), -1);
    // Put back before the test ends, because the installed function writes into the local vector
    // seen.
    qc_set_error_function(previous);
    EXPECT_EQ(seen, std::vector<std::string>{"Global var Qpc_top not set"});
}

}  // namespace

namespace {

// Shifts the class out of the kind bits to give a small number: 1 for a column, 2 for a whole
// table (t.*) and 3 for "*".
int item_class_of(const QpcSelItem *item) {
    return (item->kind & QPC_ITEM_CLASS) >> QPC_ITEM_CLASS_SHIFT;
}

// Copies the linked list into a vector in list order, so that tests can index from the end. The
// pointers refer to the statement's own items and are valid as long as that statement is.
std::vector<const QpcSelItem *> items_of(const QpcSelPart *sel) {
    std::vector<const QpcSelItem *> out;
    for (auto *item = static_cast<const QpcSelItem *>(sel->items); item != nullptr;
         item = item->next)
        out.push_back(item);
    return out;
}

}  // namespace

// "*" gives one t.* per table, each expanded into its table's columns (named by the alias when
// the table has one) and bound to the table's row buffer; the list ends with the t.* items, then
// the "*" item.
TEST_F(ParseTest, StarExpandsEveryTableIntoItsColumns) {
    ASSERT_EQ(parse("select *, name from tccom001 a, tccom002 where a.code = tccom002.cust"), 0);
    EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
    const std::vector<const QpcSelItem *> items = items_of(statement());
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(item_class_of(items.back()), 3);
    // Counted from the end, the list closes with a.*, tccom002.* and "*", so the two table items
    // are third and second from last. They follow the order of the FROM clause.
    const QpcSelItem *first_whole = items[items.size() - 3],
                     *second_whole = items[items.size() - 2];
    EXPECT_EQ(item_class_of(first_whole), 2);
    EXPECT_STREQ(first_whole->name, "a");
    EXPECT_EQ(item_class_of(second_whole), 2);
    EXPECT_STREQ(second_whole->name, "tccom002");
    // The written column first; every expanded column is resolved, unwritten and named by its
    // table as the query knows it.
    EXPECT_STREQ(items[0]->name, "name");
    EXPECT_NE(items[0]->kind & QPC_ITEM_WRITTEN, 0);
    int from_a = 0, from_b = 0, compnr = 0;
    // Covers the expanded columns alone: index 0 is the written column and the last three are the
    // t.* and "*" items. Adding 3 to the index, instead of subtracting it from the unsigned size,
    // avoids a wrap-around for short lists.
    for (size_t i = 1; i + 3 < items.size(); ++i) {
        const QpcSelItem *item = items[i];
        SCOPED_TRACE(item->name);
        EXPECT_EQ(item_class_of(item), 1);
        EXPECT_EQ(item->kind & (QPC_ITEM_WRITTEN | QPC_ITEM_RESOLVED), QPC_ITEM_RESOLVED);
        ASSERT_NE(item->resolved, nullptr);
        const QpcColUse *use = static_cast<const QpcColUse *>(item->resolved);
        // A combined column holds no data beyond its elements, which are expanded as columns
        // themselves, so the combined one must not appear.
        EXPECT_EQ(use->column->type == DD_TYPE_COMBINED, false);
        // Inactive columns stay out, but for the company number (its own item).
        if (item->kind & QPC_ITEM_COMPNR) {
            EXPECT_STREQ(std::strchr(use->column->full_name, '.'), "._compnr");
            ++compnr;
        } else {
            EXPECT_EQ(use->column->flags & DD_COL_INACTIVE, 0);
        }
        // Searching backwards from position 0 finds the prefix only at the very start, so this
        // tests that the name begins with the table's name and a dot, "a." for the table with the
        // alias.
        EXPECT_EQ(std::string(item->name).rfind(std::string(use->table->name) + ".", 0), 0u);
        ++(std::strcmp(use->table->name, "a") == 0 ? from_a : from_b);
    }
    EXPECT_GT(from_a, 0);
    EXPECT_GT(from_b, 0);
    // One company number item for each of the two tables.
    EXPECT_EQ(compnr, 2);
    for (QpcTable *t = statement()->tables; t != nullptr; t = t->next) {
        SCOPED_TRACE(t->name);
        EXPECT_EQ(t->flags & (QPC_TBL_EXPANDED | QPC_TBL_ROW_BOUND),
                  QPC_TBL_EXPANDED | QPC_TBL_ROW_BOUND);
        ASSERT_NE(t->row, nullptr);
        // The row buffer starts as the dictionary's default row.
        EXPECT_EQ(
            std::memcmp(t->row, t->dd->default_row, static_cast<size_t>(t->dd->internal_length)),
            0);
    }
    // The table list is newest first, so the head is tccom002 and the entry after it is a, the
    // first table in the FROM clause.
    EXPECT_EQ(first_whole->resolved, statement()->tables->next);
    EXPECT_EQ(first_whole->size, statement()->tables->next->dd->internal_length);
}

// A column selected before its table's t.* is not selected again by the expansion.
TEST_F(ParseTest, AColumnSelectedBeforeItsTableIsNotRepeated) {
    ASSERT_EQ(parse("select name, tccom001.* from tccom001"), 0);
    EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
    int names = 0, columns = 0;
    for (const QpcSelItem *item : items_of(statement())) {
        // The t.* item itself is passed over, as only single columns can repeat name.
        if (item_class_of(item) != 1) continue;
        ++columns;
        const auto *use = static_cast<const QpcColUse *>(item->resolved);
        if (use != nullptr && std::strcmp(use->column->full_name, "tccom001.name") == 0) ++names;
    }
    EXPECT_EQ(names, 1);
    // More than two columns proves that the table was really expanded, since a missing expansion
    // would also give exactly one name.
    EXPECT_GT(columns, 2);
}

// Faults of a completed select list: a subquery whose list was expanded gives more than one
// column; COUNT names a table that exists; a table selected whole cannot go to a host variable.
TEST_F(ParseTest, CompletedSelectListFaults) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"select code from tccom001 where code in (select * from tccom002)",
         "Subquery may return only one column for operator 'IN'"},
        {"select code from tccom001 where code in (select tccom002 from tccom002)",
         "Subquery may return only one column for operator 'IN'"},
        {"select count(nothere.*):n from tccom001", "Unknown table 'nothere'"},
        {"select count(nothere.code):n from tccom001", "Unknown table 'nothere'"},
        {"select t.* :x from tccom001 t", "'t.*' can not be bound to external variable"},
        {"select ordln :x from tccom002",
         "Combined column 'ordln' can not be bound to external variable"},
        // The combined column stands for its elements in the list: no item of its own to group.
        {"select ordln from tccom002 group by ordln", "Illegal GROUP BY argument: ordln"},
        {"select nothere.* from tccom001", "Unknown table 'nothere'"},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        reports().clear();
        query_.select_parts = nullptr;
        ASSERT_EQ(parse(text), 0);
        ASSERT_FALSE(report_texts().empty());
        // The first message is the one that names the fault. Later ones may follow from it and are
        // not compared.
        EXPECT_EQ(report_texts()[0], message);
    }
    // A COUNT over another dictionary table's rows is accepted.
    reports().clear();
    query_.select_parts = nullptr;
    // The table in the argument need not be in the FROM clause; it must merely exist in the
    // dictionary. That sets this statement apart from the ones with nothere above.
    ASSERT_EQ(parse("select count(tccom002.*):n from tccom001"), 0);
    EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
}

// A combined column selected without an aggregate becomes its element columns where it was
// written, in the dictionary's element order, each resolved as if written by name; ORDER BY names
// them by the combined column.
TEST_F(ParseTest, ACombinedSelectItemBecomesItsElementColumns) {
    ASSERT_EQ(parse("select cust, ordln, line from tccom002 order by ordln desc"), 0);
    EXPECT_TRUE(report_texts().empty()) << report_texts()[0];
    std::string names, columns;
    for (const QpcSelItem *item : items_of(statement())) {
        const auto *use = static_cast<const QpcColUse *>(item->resolved);
        ASSERT_NE(use, nullptr) << item->name;
        EXPECT_NE(item->kind & QPC_ITEM_WRITTEN, 0) << item->name;
        names += std::string(item->name) + " ";
        columns += std::string(use->column->full_name) + " ";
    }
    std::string elements;
    // The dictionary's list of elements ends with a null pointer. Building the expectation from it
    // keeps the test valid if the sample's combined column gets other elements.
    for (dd_column *const *e = ddcolumn("tccom002.ordln")->children; *e != nullptr; ++e)
        elements += std::string((*e)->full_name) + " ";
    EXPECT_EQ(columns, "tccom002.cust " + elements + "tccom002.line ");
    // The elements carry their full names, as nobody wrote them, whereas cust and line keep the
    // short names of the statement.
    EXPECT_EQ(names, "cust " + elements + "line ");
    std::string ordered;
    for (auto *o = static_cast<const QpcOrderItem *>(statement()->order_by); o != nullptr;
         o = o->next)
        ordered += std::string(static_cast<const QpcSelItem *>(o->item)->name) +
                   (o->direction != 0 ? " desc " : " ");
    std::string descending;
    for (dd_column *const *e = ddcolumn("tccom002.ordln")->children; *e != nullptr; ++e)
        descending += std::string((*e)->full_name) + " desc ";
    // The DESC written once after ordln applies to each element, and the order of the elements is
    // the same as in the select list.
    EXPECT_EQ(ordered, descending);
}

// Classic trace flag 0x2 shows the list before and after its completion.
TEST_F(ParseTest, SelectListCompletionIsTraced) {
    qp_trace_flags = 0x2;
    testing::internal::CaptureStderr();
    parse("select tccom002 from tccom002");
    const std::string traced = testing::internal::GetCapturedStderr();
    qp_trace_flags = 0;
    const size_t before = traced.find("Select after complete_select1(0):\n");
    const size_t after = traced.find("Select after complete_select1(1):\n");
    ASSERT_NE(before, std::string::npos) << traced;
    ASSERT_NE(after, std::string::npos) << traced;
    EXPECT_LT(before, after);
    EXPECT_NE(traced.find("Select list of ", before), std::string::npos);
    // The expanded columns appear only after the completion.
    EXPECT_EQ(traced.substr(before, after - before).find("tccom002.cust"), std::string::npos);
    EXPECT_NE(traced.find("tccom002.cust", after), std::string::npos) << traced;
}

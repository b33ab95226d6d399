// The classic compiler's value sets, combined values, references by index, HAVING and SET checks,
// the retry trace and the statement timing of a parse, over the sample dictionary (tccom001
// customers, tccom002 orders keyed by ordln = (order, line) and (cust, order)).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classic/classic_test_support.h"
#include "classic/syntax/qc_grammar_actions.h"
#include "classic/syntax/qc_parse.h"
#include "classic/qc_stmt.h"
#include "classic/run/qp_eval.h"
#include "db/lib/sql/Legacy/SQLClassicHandle.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "dbclient/c_statement_timing.h"
#include "dbclient/c_timing.h"
#include "platform/al_vode.h"
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "support/khu_root.h"
#include "zdb_sql.h"

namespace {

using classictest::ClassicTest;
using classictest::report_texts;
using classictest::reports;

std::string column_name(const QpOperand *op) {
    const char *full = static_cast<const QpcColUse *>(op->value.record)->column->full_name;
    return std::strchr(full, '.') + 1;
}

// Operands as text: sets with their rows (texts with their padding), combined columns as
// <key column|elements>.
std::string text_of(const QpOperand *op) {
    if (op == nullptr) return "<null>";
    switch (op->kind) {
        case QP_LONG:
            return std::to_string(op->value.lng);
        case QP_STRING:
            return "'" + std::string(op->value.str) + "'";
        case QPC_COL:
            return column_name(op);
        case QP_SET: {
            auto *store = static_cast<QpRds *>(op->value.record);
            const QpRdsColumn &c = store->columns[0];
            std::vector<unsigned char> row(static_cast<size_t>(store->row_size));
            std::string text = c.type == RDS_STR ? "STR{" : c.type == RDS_DBL ? "DBL{" : "LNG{";
            rds_rewind(store);
            for (int n = 0; rds_fetch_next(store, row.data()) == 0; ++n) {
                text += n ? ", " : "";
                if (c.type == RDS_STR)
                    text += "'" +
                            std::string(reinterpret_cast<char *>(row.data()) + c.offset, c.size) +
                            "'";
                else if (c.type == RDS_DBL)
                    text += std::to_string(rds_get_double(&c, row.data())).substr(0, 4);
                else
                    text += std::to_string(rds_get_long(&c, row.data()));
            }
            rds_rewind(store);
            return text + "}";
        }
        case QPC_COMBINED:
        case QPC_COMB_COL: {
            const QpOperandList *list = nullptr;
            std::string text = "{";
            if (op->kind == QPC_COMB_COL) {
                auto *c = static_cast<QpCombColumn *>(op->value.record);
                if (c->column != nullptr) text = "<" + column_name(c->column) + "|";
                list = c->elements;
            } else {
                list = static_cast<const QpOperandList *>(op->value.record);
            }
            for (int i = 0; list != nullptr && i < list->count; ++i)
                text += (i ? ", " : "") + text_of(list->items[i]);
            return text + (op->kind == QPC_COMB_COL && text[0] == '<' ? ">" : "}");
        }
        default:
            return qp_oper_name(op->kind);
    }
}

std::string leaf_text(const QpcCondNode *node) {
    if (node == nullptr) return "<none>";
    if (!(node->kind & QPC_NODE_LEAF)) return "(group)";
    const QpcPredicate *p = node->predicate;
    return text_of(p->left) + " " + qp_oper_name(p->oper) + " " + text_of(p->right);
}

class CompileTest : public ClassicTest {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        ClassicTest::SetUp();
    }
    // Parses `text` as a fresh statement of the fixture's query; the reports it gave.
    std::vector<std::string> parse(const std::string &text) {
        query_.select_parts = nullptr;
        reports().clear();
        EXPECT_EQ(qc_parse_text(text.c_str()), 0) << text;
        return report_texts();
    }
    QpcSelPart *statement() { return query_.select_parts; }
    std::string where() { return leaf_text(statement()->where); }
};

TEST_F(CompileTest, InListsBecomeSetsTypedByTheLeftOperand) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Texts padded to the column's width, in key order; duplicates kept.
        {"select code from tccom001 where code in ('b', 'a', 'b')",
         "code IN STR{'a     ', 'b     ', 'b     '}"},
        // A text longer than the column equals none of its values: it adds no row.
        {"select code from tccom001 where code in ('abcdefgh', 'ab')", "code IN STR{'ab    '}"},
        {"select code from tccom001 where amount in (2.5, 1)", "amount IN DBL{1.00, 2.50}"},
        // A real in the set of an integer column is its whole part: 2.7 is 2.
        {"select o.order from tccom002 o where o.order not in (3, 2.7, 4.0)",
         "order NOT IN LNG{2, 3, 4}"},
        {"select code from tccom001 where status in (tcstat.hold, tcstat.open)",
         "status IN LNG{1, 3}"},
        // A literal on the left types the set; for a host variable the values decide.
        {"select code from tccom001 where 'abc' in ('abc', 'x')", "'abc' IN STR{'abc', 'x  '}"},
        {"select code from tccom001 where :h in (4, 5)", "QpcHostvar IN LNG{4, 5}"},
        // The company number takes the set as its specification.
        {"select code from tccom001 where _compnr in (1, 2)", "QpcCompnrTbl Compnr QpCompnrOper"},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse(text), std::vector<std::string>{});
        EXPECT_EQ(where(), expected);
    }
}

TEST_F(CompileTest, InListsEvaluateThroughTheirSets) {
    // The column's current value comes from the view machinery's hook.
    static QpOperand current;
    struct HooksBack {
        QpEvalHooks saved = qp_eval_hooks;
        ~HooksBack() { qp_eval_hooks = saved; }
    } hooks_back;
    qp_eval_hooks = QpEvalHooks{};
    qp_eval_hooks.column_value = [](QpOperand *slot, const QpOperand *, QpEvalScratch *) {
        *slot = current;
        return 0;
    };
    static char text[16];
    QpDouble real{};
    struct Case {
        const char *condition;
        int kind;  // of the column's current value
        const char *text;
        double number;
        int expected;
    };
    const Case cases[] = {
        {"code in ('b', 'a')", QP_STRING, "a     ", 0, 0},
        {"code in ('b', 'a')", QP_STRING, "a", 0, 0},
        {"code in ('b', 'a')", QP_STRING, "c", 0, 1},
        {"code not in ('b', 'a')", QP_STRING, "c", 0, 0},
        {"code not in ('b', 'a')", QP_STRING, "b", 0, 1},
        {"code in ('abcdefgh', 'ab')", QP_STRING, "abcdefgh", 0, 1},
        {"amount in (2.5, 1)", QP_DOUBLE, nullptr, 2.5, 0},
        {"amount in (2.5, 1)", QP_DOUBLE, nullptr, 1.5, 1},
        {"amount in (2.5, 1)", QP_NULL_VALUE, nullptr, 0, 1},
        {"amount not in (2.5, 1)", QP_NULL_VALUE, nullptr, 0, 1},
        {"status in (tcstat.hold, tcstat.open)", QP_LONG, nullptr, 3, 0},
        {"status in (tcstat.hold, tcstat.open)", QP_LONG, nullptr, 2, 1},
        {"'abc' in ('abc', 'x')", 0, nullptr, 0, 0},
        {"'ab' in ('abc', 'x')", 0, nullptr, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.condition) + " on " +
                     (c.text != nullptr ? c.text : std::to_string(c.number)));
        EXPECT_EQ(parse(std::string("select code from tccom001 where ") + c.condition),
                  std::vector<std::string>{});
        current = QpOperand{};
        current.kind = c.kind;
        if (c.kind == QP_STRING) {
            std::strcpy(text, c.text);
            current.value.str = text;
        } else if (c.kind == QP_DOUBLE) {
            real.value = c.number;
            real.digits = 2;
            current.value.dbl = &real;
        } else if (c.kind == QP_LONG) {
            current.value.lng = static_cast<long>(c.number);
        }
        ASSERT_NE(statement()->where, nullptr);
        EXPECT_EQ(eval_expression(statement()->where), c.expected);
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(CompileTest, MismatchedSetValuesAreRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"code in (1)", "Type incompatibility for set (type 33 expected [NUMBER])"},
        {"code in (tcstat.open)", "Invalid enum set elt: 'tcstat.open'"},
        {"amount in ('a')", "Type incompatibility for set (type 35 expected [STRING])"},
        {"amount in (nosuch)", "Invalid set element: 'nosuch'"},
        {"1 in (tcstat.open)", "Invalid enum set elt: 'tcstat.open'"},
        {"amount + 1 in (1)", "Illegal operand (type 37) in set predicate"},
        {"{amount, code} in (1)", "Illegal operand (type 50) in set predicate"},
        {"{name, code} in (1)", "Illegal operand (type 49) in set predicate"},
    };
    for (const auto &[condition, message] : cases) {
        SCOPED_TRACE(condition);
        EXPECT_EQ(parse("select code from tccom001 where " + condition),
                  std::vector<std::string>{message});
    }
    // One bad value leaves the others in the set.
    EXPECT_EQ(parse("select code from tccom001 where code in ('a', 1, 'b')"),
              std::vector<std::string>{"Type incompatibility for set (type 33 expected [NUMBER])"});
    EXPECT_EQ(where(), "code IN STR{'a     ', 'b     '}");
}

TEST_F(CompileTest, ColumnListsThatMakeUpAnIndexBecomeItsKeyColumn) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{o.order, line} = {1, 2}", "<_index1|order, line> = {1, 2}"},
        {"{cust, o.order} = {'a', 1}", "<_index2|cust, order> = {'a', 1}"},
        // Not an index in this order, only a part of one, or a value among the columns.
        {"{line, o.order} = {1, 2}", "{line, order} = {1, 2}"},
        {"{cust} = {'a'}", "{cust} = {'a'}"},
        {"{o.order, 1} = {1, 2}", "{order, 1} = {1, 2}"},
        // A combined column written by name is its elements.
        {"ordln = {1, 2}", "{order, line} = {1, 2}"},
    };
    for (const auto &[condition, expected] : cases) {
        SCOPED_TRACE(condition);
        EXPECT_EQ(parse("select o.order from tccom002 o where " + condition),
                  std::vector<std::string>{});
        EXPECT_EQ(where(), expected);
    }
}

TEST_F(CompileTest, OrderByACombinedColumnOrdersByItsSelectedElements) {
    struct Case {
        std::string text;
        std::vector<std::string> entries;  // name and direction
        std::vector<std::string> reports;
    };
    const std::vector<Case> cases = {
        {"select line, o.order from tccom002 o order by ordln desc", {"o.order 1", "o.line 1"}, {}},
        {"select cust, o.order from tccom002 o order by _index2, cust",
         {"o.cust 0", "o.order 0", "cust 0"},
         {}},
        {"select tccom002.order from tccom002 order by ordln",
         {},
         {"Illegal ORDER BY argument: tccom002.line"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text), c.reports);
        std::vector<std::string> entries;
        for (auto *o = static_cast<QpcOrderItem *>(statement()->order_by); o != nullptr;
             o = o->next) {
            entries.push_back(std::string(o->name) + " " + std::to_string(o->direction));
            // Each entry orders by the select item of its element column.
            const std::string name = o->name;
            const auto *use = static_cast<const QpcColUse *>(o->item->resolved);
            EXPECT_EQ(name.substr(name.find('.') + 1),
                      std::strchr(use->column->full_name, '.') + 1);
        }
        EXPECT_EQ(entries, c.entries);
    }
}

TEST_F(CompileTest, RetryEqualityOverAnIndexUsesItsKeyColumn) {
    EXPECT_EQ(parse("select o.order, line, cust from tccom002 o order by o.order, line, cust with "
                    "retry"),
              std::vector<std::string>{});
    // Term 3 leads the chain: cust after r(cust) and (order, line) = (r(order), r(line)).
    const QpcCondNode *term = statement()->retry_condition->chain;
    ASSERT_NE(term, nullptr);
    const QpcCondNode *equal = term->chain->next;
    ASSERT_NE(equal, nullptr);
    EXPECT_EQ(text_of(equal->predicate->left), "<_index1|order, line>");
    EXPECT_EQ(qp_oper_name(equal->predicate->oper), std::string("="));
}

TEST_F(CompileTest, ReferencesByIndex) {
    struct Case {
        std::string condition;
        std::string where;
        std::string ref_column;
        std::vector<std::string> reports;
    };
    const std::string setunref = qp_oper_name(25), clear = qp_oper_name(24);
    const std::vector<Case> cases = {
        // The table alone: its key 1 through "_index1"; a single value becomes a combined one.
        {"tccom001 referred by 'x'", "{'x'} " + setunref + " <_index1|code>", "_index1", {}},
        {"'x' refers to tccom001 unref clear", "{'x'} " + clear + " <_index1|code>", "_index1", {}},
        // The one column of a key is an index.
        {"'x' refers to tccom001.code", "'x' " + setunref + " code", "code", {}},
        {"'x' refers to tccom001.name", "<none>", "name", {"REFERENCE allowed for index only"}},
        {"'x' refers to tccom001.nope", "<none>", "", {"Table 'tccom001' has no column 'nope'"}},
        {"'x' refers to tccom009", "<none>", "", {"Unknown table 'tccom009'"}},
        {"1 refers to tccom001", "<none>", "_index1", {"Type incompatibility in REFERENCE"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        EXPECT_EQ(parse("select code from tccom001 where " + c.condition), c.reports);
        EXPECT_EQ(where(), c.where);
        const dd_column *ref = statement()->tables->ref_column;
        EXPECT_EQ(ref != nullptr ? std::strchr(ref->full_name, '.') + 1 : std::string(),
                  c.ref_column);
    }
    // A table referenced through two different columns.
    EXPECT_EQ(parse("select code from tccom001 where 'x' refers to tccom001.code and 'y' refers "
                    "to tccom001"),
              std::vector<std::string>{"Multiple reference not allowed (table 'tccom001')"});
}

// Each step of a reference path joins the two columns; combined columns join by their elements.
TEST_F(CompileTest, ReferenceStepsOverCombinedColumnsJoinTheirElements) {
    EXPECT_EQ(parse("select note from tccom003 where ordref refers to tccom001 unref clear"),
              std::vector<std::string>{});
    const QpcCondNode *step = statement()->where;
    ASSERT_NE(step, nullptr);
    const std::string clear = qp_oper_name(24);
    EXPECT_EQ(leaf_text(step), "<ordref|order, line> " + clear + " <ordln|order, line>");
    ASSERT_NE(step->next, nullptr);
    EXPECT_EQ(leaf_text(step->next), "cust " + clear + " code");
    // The elements are the columns of each side's own table.
    const auto *left = static_cast<QpCombColumn *>(step->predicate->left->value.record);
    const auto *right = static_cast<QpCombColumn *>(step->predicate->right->value.record);
    EXPECT_STREQ(static_cast<QpcColUse *>(left->elements->items[0]->value.record)->table->name,
                 "tccom003");
    EXPECT_STREQ(static_cast<QpcColUse *>(right->elements->items[1]->value.record)->table->name,
                 "tccom002#1");
    // The same path from the columns of the referring combined column, written as a list (which
    // is the notes' key 1).
    EXPECT_EQ(parse("select note from tccom003 n where {n.order, line} refers to tccom002 unref "
                    "clear"),
              std::vector<std::string>{});
    EXPECT_EQ(leaf_text(statement()->where),
              "<ordref|order, line> " + clear + " <ordln|order, line>");
}

TEST_F(CompileTest, HavingNeedsAnAggregateOfItsColumnInTheSelectList) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"select code, sum(amount) from tccom001 group by code having sum(amount) > 1", {}},
        // Any function over the same column will do, and COUNT always.
        {"select code, sum(amount) from tccom001 group by code having max(amount) > 1", {}},
        {"select code, sum(amount) from tccom001 group by code having count(*) > 1", {}},
        {"select code, sum(amount) from tccom001 group by code having max(created) > 1",
         {"Illegal column for HAVING: 'created'"}},
        {"select code, count(*) from tccom001 group by code having min(amount) > 1",
         {"Illegal column for HAVING: 'amount'"}},
        // COUNT over a column looks the column up.
        {"select code, count(*) from tccom001 group by code having count(amount) > 1", {}},
        {"select code, count(*) from tccom001 group by code having count(nosuch) > 1",
         {"Unknown column 'nosuch'"}},
        {"select c.code, count(*) from tccom001 c group by c.code having count(c.*) > 1", {}},
        {"select code, count(*) from tccom001 c group by code having count(x.*) > 1",
         {"Unknown table 'x'"}},
        // A plain column has one value per group only when it is grouped.
        {"select code, count(*) from tccom001 group by code having name > 'a'",
         {"Column 'name' is not used as group identifier"}},
    };
    for (const auto &[text, messages] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse(text), messages);
        EXPECT_EQ(statement()->having != nullptr, messages.empty());
    }
}

// COUNT over a column in HAVING is the function record (column, COUNT) of the column's table;
// COUNT(*) and COUNT(t.*) count rows, in the select list and in HAVING alike: one record of the
// first table over its row counter, which the select list's COUNT item points to.
TEST_F(CompileTest, HavingCountOfAColumnIsRecordedOnItsTable) {
    EXPECT_EQ(parse("select c.code, count(*) from tccom001 c, tccom002 o group by c.code having "
                    "count(o.line) > 1 and count(o.*) > 2 and count(*) > 3"),
              std::vector<std::string>{});
    std::vector<std::string> records;
    for (QpcTable *t = statement()->tables; t != nullptr; t = t->next)
        for (QpcFunction *f = t->functions; f != nullptr; f = f->next)
            if (f->function == QPC_FN_COUNT)
                records.push_back(std::string(t->name) + ":" +
                                  (f->column != nullptr ? f->column->full_name : "*"));
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::string>{"c:tccom001.Refcntd", "o:tccom002.line"}));
    const auto *count = static_cast<QpcSelItem *>(statement()->items)->next;
    ASSERT_EQ(count->kind & QPC_ITEM_FUNCTION, QPC_FN_COUNT);
    // The three HAVING operands: count(o.line) its own record, count(o.*) and count(*) the item's.
    std::vector<std::string> operands;
    for (const QpcCondNode *n = statement()->having; n != nullptr; n = n->next) {
        const auto *f = static_cast<const QpcFunction *>(n->predicate->left->value.record);
        operands.push_back(f == count->resolved ? "item" : f->column->full_name);
    }
    std::sort(operands.begin(), operands.end());
    EXPECT_EQ(operands, (std::vector<std::string>{"item", "item", "tccom002.line"}));
}

// A select item of a group function points to its function record on the column's table (COUNT:
// the first table's, over its counter column, or without a column when the table has none); a
// HAVING operand of the same function and column is that record.
TEST_F(CompileTest, AGroupFunctionItemPointsToItsFunctionRecord) {
    struct Case {
        const char *text;
        int function;
        const char *table;   // the record's table
        const char *column;  // its column, "*" for none
    };
    const Case cases[] = {
        {"select code, sum(amount) from tccom001 group by code having sum(amount) > 1", QPC_FN_SUM,
         "tccom001", "tccom001.amount"},
        {"select o.line, max(c.amount) from tccom001 c, tccom002 o group by o.line having "
         "max(c.amount) > 1",
         QPC_FN_MAX, "c", "tccom001.amount"},
        {"select c.code, avg(o.line) from tccom001 c, tccom002 o group by c.code having "
         "avg(o.line) > 1",
         QPC_FN_AVG, "o", "tccom002.line"},
        {"select o.cust, count(*) from tccom002 o, tccom001 c group by o.cust having count(*) > 1",
         QPC_FN_COUNT, "o", "tccom002.order"},
        {"select c.code, count(c.*) from tccom001 c, tccom002 o group by c.code having "
         "count(o.*) > 1",
         QPC_FN_COUNT, "c", "tccom001.Refcntd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(parse(c.text), std::vector<std::string>{});
        const QpcSelItem *item = nullptr;
        for (auto *i = static_cast<QpcSelItem *>(statement()->items); i != nullptr; i = i->next)
            if ((i->kind & QPC_ITEM_FUNCTION) == c.function) item = i;
        ASSERT_NE(item, nullptr);
        const auto *f = static_cast<const QpcFunction *>(item->resolved);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->function, c.function);
        EXPECT_STREQ(f->table->name, c.table);
        EXPECT_STREQ(f->column != nullptr ? f->column->full_name : "*", c.column);
        QpcTable *table = nullptr;
        dd_column *column = nullptr;
        ASSERT_TRUE(qc_item_column(item, &table, &column));
        EXPECT_EQ(table, f->table);
        EXPECT_EQ(column, f->column);
        ASSERT_NE(statement()->having, nullptr);
        EXPECT_EQ(statement()->having->predicate->left->value.record, f);
    }
}

// Each GROUP BY column is recorded once on its table as a plain grouping record.
TEST_F(CompileTest, GroupByColumnsAreRecordedOnTheirTables) {
    EXPECT_EQ(parse("select c.code, c.name, o.line, count(*) from tccom001 c, tccom002 o group "
                    "by c.code, o.line, c.name"),
              std::vector<std::string>{});
    std::vector<std::string> records;
    for (QpcTable *t = statement()->tables; t != nullptr; t = t->next)
        for (QpcFunction *f = t->functions; f != nullptr; f = f->next)
            if (f->function == 0)
                records.push_back(std::string(t->name) + ":" + f->column->full_name);
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records,
              (std::vector<std::string>{"c:tccom001.code", "c:tccom001.name", "o:tccom002.line"}));
    // A grouped column in HAVING is that record.
    EXPECT_EQ(parse("select code, count(*) from tccom001 group by code having code > 'a' and code "
                    "< 'x'"),
              std::vector<std::string>{});
    int plain = 0;
    for (QpcFunction *f = statement()->tables->functions; f != nullptr; f = f->next)
        plain += f->function == 0;
    EXPECT_EQ(plain, 1);
    const QpcCondNode *having = statement()->having;
    ASSERT_NE(having, nullptr);
    ASSERT_NE(having->next, nullptr);
    EXPECT_EQ(having->predicate->left->value.record, having->next->predicate->left->value.record);
}

// An element column whose name carries no table part (a hand-made dictionary column) is named by
// its whole name: t.elem when selected, in the message otherwise.
TEST_F(CompileTest, OrderByACombinedColumnTakesElementNamesWithoutATablePart) {
    dd_column element{}, combined{};
    std::strcpy(element.full_name, "elem");
    element.type = 3;
    dd_column *children[] = {&element, nullptr};
    combined.type = DD_TYPE_COMBINED;
    combined.children = children;
    std::strcpy(combined.full_name, "comb");
    QpcTable table{};
    char name[] = "t";
    table.name = name;
    QpcSelPart sel{};
    sel.tables = &table;
    table.sel_part = &sel;
    QpcColUse *use = qc_column_use(&table, &combined);
    ASSERT_NE(use, nullptr);
    qc_current_sel = &sel;

    qc_order_combined(&sel, use, 1);
    EXPECT_EQ(report_texts(), std::vector<std::string>{"Illegal ORDER BY argument: t.elem"});
    EXPECT_EQ(sel.order_by, nullptr);

    reports().clear();
    QpcSelItem item{};
    item.kind = (1 << QPC_ITEM_CLASS_SHIFT) | QPC_ITEM_WRITTEN | QPC_ITEM_RESOLVED;
    item.resolved = qc_column_use(&table, &element);
    sel.items = &item;
    qc_order_combined(&sel, use, 1);
    qc_current_sel = nullptr;
    EXPECT_TRUE(reports().empty());
    const auto *entry = static_cast<const QpcOrderItem *>(sel.order_by);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "t.elem");
    EXPECT_EQ(entry->item, &item);
    EXPECT_EQ(entry->direction, 1);
}

TEST_F(CompileTest, SetValuesAreTypeCheckedAgainstTheirColumns) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"update tccom001 set amount = :a, name = 'x', created = date '2001-02-03', status = 2",
         {}},
        {"update tccom001 set amount = 'x'", {"Type incompatibility: [STRING] and [NUMBER]"}},
        {"update tccom001 set name = 7", {"Type incompatibility: [NUMBER] and [STRING]"}},
    };
    for (const auto &[text, messages] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse(text), messages);
        EXPECT_EQ(statement()->assignments != nullptr, messages.empty());
    }
    // A host variable takes the column's type class.
    parse("update tccom001 set amount = :a, name = :b");
    int n = 0;
    for (auto *a = static_cast<QpcAssignment *>(statement()->assignments); a != nullptr;
         a = a->next, ++n)
        EXPECT_EQ(static_cast<QpcHostvarEntry *>(a->value->value.record)->declared_type,
                  n == 0 ? QP_TYPE_NUMBER : QP_TYPE_STRING);
    EXPECT_EQ(n, 2);
}

TEST_F(CompileTest, RetryGenerationIsTracedUnderErrorBookkeeping) {
    qp_trace_flags = QP_TRACE_ERRORS;
    testing::internal::CaptureStderr();
    parse("select code, name from tccom001 where amount = 1 order by code with retry");
    const std::string traced = testing::internal::GetCapturedStderr();
    qp_trace_flags = 0;
    const size_t generate = traced.find("After Generate...\n1. Original part\n");
    const size_t generated = traced.find("2. Generated part\n");
    ASSERT_NE(generate, std::string::npos) << traced;
    ASSERT_NE(generated, std::string::npos) << traced;
    // The WHERE condition, then the retry condition: code after its value, then the WHERE.
    const std::string original = traced.substr(generate, generated - generate);
    EXPECT_NE(original.find("tccom001.amount"), std::string::npos) << original;
    EXPECT_EQ(original.find("tccom001.code"), std::string::npos) << original;
    const std::string retry = traced.substr(generated);
    EXPECT_LT(retry.find("tccom001.code"), retry.find("tccom001.amount")) << retry;
    // Without the flag nothing is traced.
    testing::internal::CaptureStderr();
    parse("select code from tccom001 order by code with retry");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---- statement timing of a parse

std::vector<std::string> &timing_calls() {
    static std::vector<std::string> calls;
    return calls;
}

class ParseTimingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        timing_calls().clear();
        SQLSetStatementTiming(
            [](int id, int op) {
                timing_calls().push_back("begin " + std::to_string(op) + " " + std::to_string(id));
            },
            [](int op, int id) {
                timing_calls().push_back("end " + std::to_string(op) + " " + std::to_string(id));
            },
            [](int id, int session, const char *text) {
                timing_calls().push_back("location " + std::to_string(id) + " " +
                                         std::to_string(session) + " " + text);
            });
        SQLSetStatementTimingForget(
            [](int id) { timing_calls().push_back("forget " + std::to_string(id)); });
        previous_ = sql_init_func(SQL_FUNC_ERROR,
                                  reinterpret_cast<sql_func>(+[](int, const char *) { return 0; }));
    }
    void TearDown() override {
        SQLSetStatementTiming(nullptr, nullptr, nullptr);
        SQLSetStatementTimingForget(nullptr);
        sql_init_func(SQL_FUNC_ERROR, previous_);
    }
    sql_func previous_ = nullptr;
};

TEST_F(ParseTimingTest, AParseIsPhaseOneAndACloseIsPhaseFive) {
    SQLClassicHandle *h = sql_parse("select code from tccom001", 0, SQL_PARSE_CLASSIC);
    ASSERT_NE(h, nullptr);
    const std::string id = std::to_string(SQLClassicTimingId(h->classicQuery->qid));
    EXPECT_GE(SQLClassicTimingId(h->classicQuery->qid), SQL_TIMING_CLASSIC_FIRST_ID);
    EXPECT_EQ(sql_close(h), 0);
    EXPECT_EQ(timing_calls(), (std::vector<std::string>{
                                  "location " + id + " 0 select code from tccom001",
                                  "begin 1 " + id, "end 1 " + id, "begin 5 " + id, "end 5 " + id}));
}

TEST_F(ParseTimingTest, AFailedParseEndsItsPhaseAndIsForgotten) {
    ASSERT_EQ(sql_parse("select nosuch from tccom001", 0, SQL_PARSE_CLASSIC), nullptr);
    ASSERT_EQ(timing_calls().size(), 4u);
    const std::string id = timing_calls()[1].substr(std::strlen("begin 1 "));
    EXPECT_EQ(timing_calls(),
              (std::vector<std::string>{"location " + id + " 0 select nosuch from tccom001",
                                        "begin 1 " + id, "end 1 " + id, "forget " + id}));
}

// The statement timing keeps one record per statement id for both engines: the close of a classic
// query forgets its own record, never that of the SQL statement numbered as the query (in a child:
// the timing module's state is process-wide).
TEST(ClassicTiming, AClassicCloseLeavesTheRecordOfAnSqlStatement) {
    zdbtest::dd_sample_dictionary();
    zdbtest::KhuRoot khu;
    const std::string path = khu.at("timing.vode");
    const zdbtest::ChildResult r = zdbtest::run_in_child([&] {
        vode_set_logfile(path.c_str());
        vode_parse_settings("sql 1 th off");
        stmt_timing_install();
        // A classic query and an SQL statement whose number is the query's.
        SQLClassicHandle *h = nullptr;
        std::unique_ptr<SQLStatement> statement;
        for (int i = 0; i < 100000; ++i) {
            if (h == nullptr) h = sql_parse("select code from tccom001", 0, SQL_PARSE_CLASSIC);
            if (statement == nullptr) statement = std::make_unique<SQLStatement>();
            if (h == nullptr || statement->Id() == h->classicQuery->qid) break;
            if (statement->Id() < h->classicQuery->qid) {
                statement.reset();
            } else {
                sql_close(h);
                h = nullptr;
            }
        }
        if (h == nullptr || statement->Id() != h->classicQuery->qid) {
            std::printf("no statement numbered as the query");
            return;
        }
        statement->Break();  // timed; refused, since nothing runs
        std::printf("%d ", stmt_timing_statement_count());
        sql_close(h);
        std::printf("%d ", stmt_timing_statement_count());
        statement.reset();
        std::printf("%d", stmt_timing_statement_count());
        vode_close_file();
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, "2 1 0");
}

}  // namespace

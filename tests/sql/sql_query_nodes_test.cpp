// The nodes of a single-table query around its select list: the FROM list with its one table
// item (column positions, repeated tables, FOR UPDATE, company-number restrictions, index
// hints, where-used report), the ORDER BY node (names, numbers, combined and multi-language
// columns, RETRY) and the clear/unref node on top.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SQLRSClearUnref.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/Statement/SQLPTTable.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTClearUnref.h"
#include "db/lib/sql/VTNode/SQLVTColumnScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTMultiJoin.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTSort.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSet.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSpec.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifierString.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "platform/al_resource_general.h"
#include "sql_tree_support.h"

namespace {

using sqltree::Trace;

// Copies both strings before construction and passes the copies to the node. If the constructor
// throws, no node exists to take them over, so the handler frees them and rethrows; `delete[]` on
// a null alias does nothing.
SQLVTTable *Table(const char *name, const char *alias = nullptr, int line = 1) {
    char *ownedName = SQLStrDup(name);
    char *ownedAlias = alias ? SQLStrDup(alias) : nullptr;
    try {
        auto *t = new SQLVTTable(ownedName, ownedAlias);
        t->lineNumber = line;
        return t;
    } catch (...) {
        delete[] ownedName;
        delete[] ownedAlias;
        throw;
    }
}

SQLVTSCIdentifier *Name(const char *text, int line = 2) {
    auto *token = new SQLVTSCIdentifier::String(text);
    token->lineNumber = line;
    auto *id = new SQLVTSCIdentifier(token);
    id->lineNumber = line;
    return id;
}

// Runs `body` and returns the SQLSTATE, text and line of the SQLException it raises.
struct Raised {
    std::string state, text;
    // Stays -1 when nothing was thrown, and also when the exception is a plain SQLException, which
    // is caught without reading a position.
    int line = -1;
};
template <typename F>
Raised Catch(F body) {
    Raised r;
    try {
        body();
        // Reached only when `body` returns normally, so "none" with an empty text is how a case
        // expects success.
        r.state = "none";
    } catch (const SQLExSyntaxError &e) {
        // Handlers are tried in order, so the one that can read Position() has to stand before the
        // general SQLException handler; the other way round the line would be lost.
        r = {e.SqlState(), e.MessageText().Text(), e.Position()};
    } catch (const SQLException &e) {
        r = {e.SqlState(), e.MessageText().Text(), -1};
    }
    return r;
}

// Where-used reports of the current test.
std::vector<std::string> &Reports() {
    // A function-local static because Record is a plain function passed as a callback and has no
    // object to write to. The list outlives a single test, so SetUp has to empty it.
    static std::vector<std::string> reports;
    return reports;
}
// The where-used callback handed to MapColumnNamesToIds. It stores kind and name as one string, so
// a report of kind 2 for tccom002 reads "2:tccom002", and the order of the calls is kept.
int Record(const char *name, int kind) {
    Reports().push_back(std::to_string(kind) + ":" + name);
    return 0;
}

class SqlQueryNodes : public ::testing::Test {
  protected:
    void SetUp() override {
        sqltree::TwoDriverSetup();
        Reports().clear();
    }
};

// ---- FROM list ----

TEST_F(SqlQueryNodes, FromListOfOneTableResolvesToTheTable) {
    SQLParseInfo parseInfo;
    SQLVTScope scope;
    auto from = std::make_unique<SQLVTMultiJoin>();
    // The FROM list takes the table over through its SQLPTTable; this raw pointer is kept to
    // recognise the table later, when mapping returns it as the whole tree.
    SQLVTTable *table = Table("tccom002", "o");
    ASSERT_EQ(from->AddTableReference(new SQLPTTable(table, 0), 1), 0);
    auto *specs = new SQLVTSCCompnrSpecArray(10);
    // Restricts the table to company number 5 through its alias. The specification goes to the
    // FROM list, not to the table, and reaches the table during mapping.
    specs->Append(new SQLVTSCCompnrSpec(Name("o._compnr"), 5));
    from->SetCompnrSpecs(specs);
    from->SetForUpdate();
    // The flag was set on the FROM list, after the table had been added; the list has to pass it
    // on to the table as well as keep it for itself.
    EXPECT_EQ(table->IsForUpdate(), 1);
    EXPECT_EQ(from->IsForUpdate(), 1);
    {
        Trace trace;
        from->Print();
        const std::string dump = trace.Text();
        EXPECT_EQ(
            dump.rfind("VTMultiJoin(\n   ForUpdate: True\n   TableReferences:\n      PTTable(\n"
                       "         IsHidden: False\n         Correlation name: o\n         "
                       "VTTable(",
                       0),
            0u)
            << dump;
        // The company-number block is searched for anywhere in the dump because it follows the
        // table's own output, whose full text is not compared here.
        EXPECT_NE(dump.find("\n   CompnrSpecs:\n      CompnrSpec("), std::string::npos) << dump;
    }

    // With a single table the list is not needed as a node: mapping returns the table itself and
    // the list deletes itself. The pointer is therefore released after the call and not before, so
    // that the list still has an owner if mapping throws.
    SQLVTNode *tree = from.get()->MapColumnNamesToIds(&scope, &parseInfo, 0, nullptr, &Record);
    from.release();  // the FROM list deleted itself
    std::unique_ptr<SQLVTNode> owned(tree);
    EXPECT_EQ(tree, table);
    ASSERT_EQ(scope.GetCount(), 1);
    SQLVTColumnInfo info;
    // Looks the column up by the alias `o`, not by the table name, and expects the entry to point
    // back to the same table object.
    ASSERT_EQ(scope.GetColumnInfo("o", "line", "o.line", 1, 1, &info, 0), 1);
    EXPECT_EQ(info.table, table);
    int number = -1;
    SQLParameter *variable = nullptr;
    // The restriction is resolved first and then read: GetCompnr is expected to report success
    // with the constant 5 in `number`.
    table->ResolveCompnrRestrictions();
    EXPECT_EQ(table->GetCompnr(&number, &variable), 1);
    EXPECT_EQ(number, 5);
    // Both reports carry the real table name although the query used the alias `o`: first the
    // table itself with kind 2, then the column used in the restriction with kind 3.
    EXPECT_EQ(Reports(), (std::vector<std::string>{"2:tccom002", "3:tccom002._compnr"}));
}

TEST_F(SqlQueryNodes, RepeatedTablesAndColumnPositions) {
    std::unique_ptr<SQLVTMultiJoin> owner(new SQLVTMultiJoin);
    SQLVTMultiJoin &from = *owner;
    // The result is the item's position in the list, here 0, or -1 when the item was dropped. The
    // last argument of 1 asks for a repeated table to be dropped.
    ASSERT_EQ(from.AddTableReference(new SQLPTTable(Table("tccom001"), 0), 1), 0);
    // Same table, same name: dropped when asked, no duplicate left recorded.
    EXPECT_EQ(from.AddTableReference(new SQLPTTable(Table("tccom001"), 0), 1), -1);
    EXPECT_EQ(from.GetFirstDuplicate(), nullptr);
    // Another table under a name already used: kept and recorded.
    auto *clash = new SQLPTTable(Table("tccom002", "tccom001"), 0);
    EXPECT_EQ(from.AddTableReference(clash, 1), 1);
    EXPECT_EQ(from.GetFirstDuplicate(), clash);
    // Another alias: kept, and the columns of each table follow those before it.
    auto *third = new SQLPTTable(Table("tccom003", "n"), 0);
    EXPECT_EQ(from.AddTableReference(third, 1), 2);
    EXPECT_EQ(from.GetItem(0)->GetColumnOffset(), 0);
    // Offsets are running sums of column counts: the first table starts at 0, the second at the
    // first one's count, and the third at the sum of the first two. The dropped repeat adds
    // nothing.
    const int afterFirst = from.GetItem(0)->AsTable()->GetTable()->GetNumCols();
    EXPECT_EQ(clash->GetColumnOffset(), afterFirst);
    EXPECT_EQ(third->GetColumnOffset(), afterFirst + clash->GetTable()->GetNumCols());
    // Hidden tables are walked only when asked.
    auto *hidden = new SQLPTTable(Table("tccom003", "h"), 1);
    from.AddTableReference(hidden, 1);
    // A search by name passes over the hidden table `h` but finds the visible `n`, added in the
    // same way except for the hidden flag.
    EXPECT_EQ(from.HasTable("h"), 0);
    EXPECT_EQ(from.HasTable("n"), 1);
    std::string all;
    // Called without an argument, the walk includes hidden tables. The name tccom001 appears twice
    // in the result because the second item is tccom002 under that alias.
    for (from.FirstTable(); from.CurrentTable() != nullptr; from.NextTable())
        all += std::string(from.CurrentTable()->GetCorrelationName()) + " ";
    EXPECT_EQ(all, "tccom001 tccom001 n h ");
    // Several items are joined in FROM order, hidden ones included: the tree has every table's
    // columns and leaves one level.
    const int total = from.GetItem(3)->GetColumnOffset() + hidden->GetTable()->GetNumCols();
    SQLParseInfo parseInfo;
    SQLVTScope scope;
    std::unique_ptr<SQLVTNode> tree(
        owner->MapColumnNamesToIds(&scope, &parseInfo, 0, nullptr, nullptr));
    owner.release();  // the FROM list deleted itself
    EXPECT_EQ(tree->GetNumCols(), total);
    // The levels of the four tables must have been merged into one; any left over would show up
    // here as a higher count.
    EXPECT_EQ(scope.GetCount(), 1);
}

TEST_F(SqlQueryNodes, CompanyNumberRestrictionErrors) {
    // The specification is given as a function, so its nodes are built when the loop reaches the
    // case and go straight to the array that the FROM list takes over.
    struct Case {
        const char *name;
        std::function<SQLVTSCCompnrSpec *()> spec;
        Raised expected;
    } cases[] = {
        {"unknown qualifier",
         [] { return new SQLVTSCCompnrSpec(Name("x._compnr", 7), 5); },
         {"42I03", "Unknown column 'x._compnr'", 7}},
        {"number on an outer table",
         [] { return new SQLVTSCCompnrSpec(Name("outer._compnr", 4), 5); },
         {"42I89", "Compnr restriction on outer column reference 'outer._compnr'", 4}},
        {"join of two outer columns",
         [] { return new SQLVTSCCompnrSpec(Name("outer._compnr", 4), Name("outer._compnr", 5)); },
         {"42I89",
          "Compnr join between outer column references 'outer._compnr' and 'outer._compnr'", 4}},
        {"join with an unknown side",
         [] { return new SQLVTSCCompnrSpec(Name("t._compnr", 4), Name("y._compnr", 6)); },
         {"42I03", "Unknown column 'y._compnr'", 6}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SQLParseInfo parseInfo;
        SQLVTScope scope;
        // An enclosing query's table on the scope.
        std::unique_ptr<SQLVTNode> outer(Table("tccom001", "outer"));
        // Mapped first, so the scope already holds one level when the inner FROM list is resolved.
        // `outer._compnr` can then be found, but as a column of an enclosing query.
        outer->MapColumnNamesToIds(&scope, &parseInfo, 0, nullptr, nullptr);
        auto from = std::make_unique<SQLVTMultiJoin>();
        SQLVTTable *table = Table("tccom003", "t");
        from->AddTableReference(new SQLPTTable(table, 0), 0);
        auto *specs = new SQLVTSCCompnrSpecArray(10);
        specs->Append(k.spec());
        from->SetCompnrSpecs(specs);
        // Mapping is expected to throw here, so `from` is not released: the list has not deleted
        // itself and the unique_ptr still has to destroy it.
        Raised r =
            Catch([&] { from->MapColumnNamesToIds(&scope, &parseInfo, 0, nullptr, nullptr); });
        EXPECT_EQ(r.state, k.expected.state);
        EXPECT_EQ(r.text, k.expected.text);
        EXPECT_EQ(r.line, k.expected.line);
        // The FROM list still owns its table, and its level is gone again.
        EXPECT_EQ(scope.GetCount(), 1);
        EXPECT_EQ(from->GetItem(0)->AsTable()->GetTable(), table);
    }
}

TEST_F(SqlQueryNodes, CompanyNumberJoinWithAnOuterTableFollowsIt) {
    SQLParseInfo parseInfo;
    SQLVTScope scope;
    std::unique_ptr<SQLVTTable> outer(Table("tccom001", "outer"));
    outer->MapColumnNamesToIds(&scope, &parseInfo, 0, nullptr, nullptr);
    auto from = std::make_unique<SQLVTMultiJoin>();
    SQLVTTable *table = Table("tccom003", "t");
    from->AddTableReference(new SQLPTTable(table, 0), 0);
    auto *specs = new SQLVTSCCompnrSpecArray(10);
    // Joins the company number of the inner table to that of the enclosing query's table. Unlike a
    // join of two outer columns, this is accepted, since one side belongs to this FROM list.
    specs->Append(new SQLVTSCCompnrSpec(Name("outer._compnr"), Name("t._compnr")));
    from->SetCompnrSpecs(specs);
    std::unique_ptr<SQLVTNode> tree(
        from.release()->MapColumnNamesToIds(&scope, &parseInfo, 0, nullptr, nullptr));
    // Added to the outer table after mapping has finished, so 9 can reach the inner table only
    // through a lasting link between the two sets. A copy taken during mapping would not contain
    // it.
    outer->GetCompnrSet().AddInteger(9);
    int number = -1;
    SQLParameter *variable = nullptr;
    EXPECT_EQ(table->GetCompnrSet().GetCompnr(&number, &variable), 0);
    EXPECT_EQ(number, 9);
}

TEST_F(SqlQueryNodes, IndexHintsFindTheirTables) {
    // The table is tccom001 under the alias `c`. A hint must use the alias, so the real name
    // counts as unknown, and index number 4 is refused as invalid for the table.
    struct Case {
        const char *table;
        std::initializer_list<int> numbers;
        Raised expected;
    } cases[] = {
        {"c", {1}, {"none", "", -1}},
        {"tccom001", {1}, {"42I04", "Unknown table 'tccom001'", 8}},
        {"c", {4}, {"42I44", "Invalid index number 4 for table 'c'", 8}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.table);
        SQLVTMultiJoin from;
        SQLVTTable *table = Table("tccom001", "c");
        from.AddTableReference(new SQLPTTable(table, 0), 0);
        SQLVTHints clause;
        // AddIndexHint gets no numbers as an argument; they are collected in this global
        // beforehand. It is cleared before being filled and again after the hint is made, so no
        // number carries over into the next case.
        sqlCollectedIndexNumbers = {0, {0, 0, 0, 0}};
        for (int n : k.numbers)
            sqlCollectedIndexNumbers.numbers[sqlCollectedIndexNumbers.count++] =
                static_cast<unsigned char>(n);
        auto *name = new SQLVTSCIdentifierString(SQLStrDup(k.table));
        name->lineNumber = 8;
        clause.AddIndexHint(name, 0);
        sqlCollectedIndexNumbers = {0, {0, 0, 0, 0}};
        Raised r = Catch([&] { from.SetIndexHintsOnTables(&clause.GetIndexHints()); });
        EXPECT_EQ(r.state, k.expected.state);
        EXPECT_EQ(r.text, k.expected.text);
        EXPECT_EQ(r.line, k.expected.line);
        // The hint must be on the table exactly when no error was raised; after a failure the
        // table has to be left without one.
        EXPECT_EQ(table->GetIndexHint() != nullptr, k.expected.state == "none");
    }
}

// A child with named output columns and their unreferenced-row handling, as a select list
// leaves them on the scope. With a source table, its first columns project the table's columns
// in order (so the table's combined columns stay visible).
class OutputNode : public sqltree::TestNode {
  public:
    struct Column {
        const char *name;
        // What to do with the column when its row is unreferenced. As the grouping test shows, 0
        // puts it in no group, 1 clears it, 2 marks it as unreferenced, and 3 does one or the
        // other according to `spec`.
        int action = 0;
        SQLVTUnrefSpecRefPtr spec = {};
        int type = ZSQL_STRING;
        int depth = 1;
    };
    explicit OutputNode(std::vector<Column> columns, int grouped = 0, SQLVTTable *source = nullptr)
        : TestNode("VTOutput"), columns_(std::move(columns)), grouped_(grouped), source_(source) {
        // Loops over the member, because the parameter has already been moved from. All
        // descriptors are made here and the vector does not grow afterwards, so the pointers given
        // out by GetColumnDescriptor stay valid for the life of the node.
        for (const Column &c : columns_)
            descriptors_.emplace_back(c.name, c.type, 10, 0, 0, 1, c.depth);
    }
    // The node owns its source table; deleting a null source does nothing.
    ~OutputNode() override { delete source_; }
    // Puts exactly one level on the scope, the output columns. With a source table, that table is
    // mapped first and its level is placed inside the new one, together with a map from table
    // columns to output positions.
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                   List<const char *> *, SQLWhereUsedFunc) override {
        mapFlags = flags;
        SQLVTScopeLevel *sourceLevel = nullptr;
        Array<int32_t> *idMap = nullptr;
        if (source_ != nullptr) {
            source_->MapColumnNamesToIds(scope, parseInfo, flags, nullptr, nullptr);
            // Takes the table's own level off the scope again; otherwise names would be looked up
            // in two separate levels instead of the one level of output columns.
            sourceLevel = scope->Pop();
            idMap = new Array<int32_t>(10);
            // Gives one entry for each table column: its output position, or -1 if it is not
            // selected. With three output columns the map begins 0, 1, 2 and holds -1 from there
            // on.
            for (int i = 0; i < source_->GetNumCols(); ++i)
                idMap->Append(i < static_cast<int>(columns_.size()) ? i : -1);
        }
        auto *entries = new Array<SQLVTColumnScopeEntry>(10);
        for (size_t i = 0; i < columns_.size(); ++i)
            entries->Append(SQLVTColumnScopeEntry("", descriptors_[i], static_cast<int>(i), nullptr,
                                                  source_, nullptr, columns_[i].action,
                                                  columns_[i].spec));
        scope->Push(new SQLVTColumnScopeLevel(entries, sourceLevel, idMap));
        return this;
    }
    int GetNumCols() override { return static_cast<int>(columns_.size()); }
    const SQLColumnDescriptor *GetColumnDescriptor(int i) override { return &descriptors_[i]; }
    int IsGroupByQuery() override { return grouped_; }
    // Records the arguments for the RETRY test and returns the node itself, so the test can
    // recognise it as the retry filter kept in the parse info.
    SQLVTNode *BuildRetryFilter(SQLParseInfo *, int mode, List<SQLRetrySpec> *specs) override {
        retryMode = mode;
        retryCount = specs->Count();
        return this;
    }
    int mapFlags = -1, retryMode = 0, retryCount = 0;

  private:
    std::vector<Column> columns_;
    std::vector<SQLColumnDescriptor> descriptors_;
    int grouped_;
    SQLVTTable *source_;
};

// ---- ORDER BY ----

SQLVTSortSpecList *Items(std::vector<SQLVTSortSpec *> specs, int retryMode = 0) {
    auto *list = new SQLVTSortSpecList;
    for (SQLVTSortSpec *s : specs) list->Append(s);
    // The mode applies to the ORDER BY list as a whole and not to a single item. With the default
    // 0, no RETRY is asked for.
    list->SetRetryMode(retryMode);
    return list;
}
// Makes an item given by position. `n` counts from 1 as in SQL, while the mapped key counts from
// 0, so `Number(1)` becomes column 0. The typed null selects the constructor that takes a
// parameter and a number.
SQLVTSortSpec *Number(int n, int descending = 0, int line = 3) {
    auto *s = new SQLVTSortSpec(static_cast<SQLParameter *>(nullptr), n, descending);
    s->lineNumber = line;
    return s;
}

// Writes the keys as column, direction and an L if a language parameter is attached. Column 2
// descending gives "2d " and a multi-language column 1 ascending gives "1aL ".
std::string Keys(SQLVTSort &sort) {
    std::string keys;
    const Array<SQLVTSortSpec *> &specs = *sort.GetSpecs();
    for (int i = 0; i < specs.Count(); ++i)
        keys += std::to_string(specs[i]->column) + (specs[i]->descending ? "d" : "a") +
                (specs[i]->language ? "L" : "") + " ";
    return keys;
}

TEST_F(SqlQueryNodes, OrderByNamesAndNumbersBecomeOutputPositions) {
    SQLParseInfo parseInfo;
    SQLVTScope scope;
    // tccom002: order, line, cust, ... with the combined column ordln = (order, line).
    auto *child = new OutputNode({{"order"}, {"line"}, {"cust"}}, 0, Table("tccom002", "o"));
    SQLVTSort sort(child, Items({new SQLVTSortSpec(Name("cust"), 1), Number(1, 0),
                                 new SQLVTSortSpec(Name("ordln"), 1)}));
    {
        Trace trace;
        sort.Print();
        EXPECT_EQ(trace.Text().rfind("VTSort(\n   SortSpecs:\n      SortSpec(cust, DESCENDING)\n"
                                     "      SortSpec(1, ASCENDING)\n      SortSpec(ordln, "
                                     "DESCENDING)\n   Child:\n      VTOutput(",
                                     0),
                  0u)
            << trace.Text();
    }
    EXPECT_EQ(sort.MapColumnNamesToIds(&scope, &parseInfo, 0, nullptr, &Record), &sort);
    // `cust` is the third output column, hence 2d; number 1 gives 0a; the combined column `ordln`
    // is replaced by its parts `order` and `line`, which both take its descending direction, hence
    // 0d and 1d.
    EXPECT_EQ(Keys(sort), "2d 0a 0d 1d ");
    // Just the combined column is reported, under its table's real name. The child maps its source
    // table without the callback, so the table itself leaves no report.
    EXPECT_EQ(Reports(), (std::vector<std::string>{"3:tccom002.ordln"}));
    EXPECT_EQ(parseInfo.dataLanguageUsed, 0);
    {
        Trace trace;
        sort.Print();
        EXPECT_EQ(trace.Text().rfind("VTSort(\n   SortSpecs:\n      SortSpec(2, DESCENDING)\n"
                                     "      SortSpec(0, ASCENDING)\n      SortSpec(0, "
                                     "DESCENDING)\n      SortSpec(1, DESCENDING)\n   Child:\n",
                                     0),
                  0u)
            << trace.Text();
    }
    std::unique_ptr<SQLRowSource> rs(sort.DoCreateRS());
    auto *rsSort = dynamic_cast<SQLRSSort *>(rs.get());
    ASSERT_NE(rsSort, nullptr);
    // The row source keeps the first key of a repeated column.
    std::string keys;
    SQLSortSpecList *list = rsSort->GetSortSpec();
    for (int more = list->First(); more; more = list->Next())
        keys += std::to_string(list->Current()->column) + "/" +
                std::to_string(list->Current()->language) + "/" +
                std::to_string(list->Current()->descending) + " ";
    // The keys read column/language/descending, with -1 for no language. From 2d 0a 0d 1d the
    // second key on column 0 is gone: rows that are equal in a column cannot be ordered further by
    // the same column.
    EXPECT_EQ(keys, "2/-1/1 0/-1/0 1/-1/1 ");
}

TEST_F(SqlQueryNodes, OrderByMultiLanguageColumnSortsInTheDataLanguage) {
    SQLParseInfo parseInfo;
    SQLVTScope scope;
    SQLVTSort sort(new OutputNode({{"code"}, {"descr", 0, {}, ZSQL_ML_STRING}}),
                   Items({new SQLVTSortSpec(Name("descr"), 0)}));
    sort.MapColumnNamesToIds(&scope, &parseInfo, 0, nullptr, nullptr);
    EXPECT_EQ(Keys(sort), "1aL ");
    // The key holds the parse info's own parameter object and not a value, so the language need
    // not be known yet at mapping time.
    EXPECT_EQ((*sort.GetSpecs())[0]->language, parseInfo.GetDataLanguageParameter());
    EXPECT_EQ(parseInfo.dataLanguageUsed, 1);
    // Set after mapping and before the row source is created; the 2 found in the sort key shows
    // that the parameter is read when the row source is built.
    parseInfo.GetDataLanguageParameter()->SetInteger(2);
    std::unique_ptr<SQLRowSource> rs(sort.DoCreateRS());
    SQLSortSpecList *keys = static_cast<SQLRSSort *>(rs.get())->GetSortSpec();
    keys->First();
    EXPECT_EQ(keys->Current()->language, 2);
    // An array column cannot be a sort key.
    SQLVTSort arrays(new OutputNode({{"code"}, {"nums", 0, {}, ZSQL_INTEGER, 3}}),
                     Items({new SQLVTSortSpec(Name("nums"), 0)}));
    SQLVTScope other;
    // Mapping accepts the array column; the refusal comes from the separate CheckArrays call. A
    // fresh scope is used because the first sort has left its level on the other one.
    arrays.MapColumnNamesToIds(&other, &parseInfo, 0, nullptr, nullptr);
    Raised r = Catch([&] { arrays.CheckArrays(); });
    EXPECT_EQ(r.state, "42I47");
    EXPECT_EQ(r.text, "Order by on array column not allowed");
}

TEST_F(SqlQueryNodes, OrderByErrors) {
    // Must equal the number of output columns given to the child in the loop below, since the
    // expected messages name it as the upper limit.
    const int count = 3;
    struct Case {
        const char *name;
        std::function<SQLVTSortSpec *()> item;
        int retryMode;
        Raised expected;
    } cases[] = {
        {"number 0",
         [] { return Number(0); },
         0,
         {"42I22",
          "The ORDER BY number 0 is an invalid number. It must be between 1 and " +
              std::to_string(count),
          3}},
        {"number past the end",
         [count] { return Number(count + 1); },
         0,
         {"42I22",
          "The ORDER BY number " + std::to_string(count + 1) +
              " is an invalid number. It must be between 1 and " + std::to_string(count),
          3}},
        {"unknown name",
         [] { return new SQLVTSortSpec(Name("nosuch", 5), 0); },
         0,
         {"42I23", "ORDER BY column 'nosuch' is not in SELECT clause", 5}},
        // A column of an enclosing query is no output column.
        {"outer name",
         [] { return new SQLVTSortSpec(Name("outer.code", 5), 0); },
         0,
         {"42I23", "ORDER BY column 'outer.code' is not in SELECT clause", 5}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SQLParseInfo parseInfo;
        SQLVTScope scope;
        std::unique_ptr<SQLVTNode> outer(Table("tccom001", "outer"));
        outer->MapColumnNamesToIds(&scope, &parseInfo, 0, nullptr, nullptr);
        SQLVTSort sort(new OutputNode({{"order"}, {"line"}, {"note"}}),
                       Items({k.item()}, k.retryMode));
        Raised r =
            Catch([&] { sort.MapColumnNamesToIds(&scope, &parseInfo, 0, nullptr, nullptr); });
        EXPECT_EQ(r.state, k.expected.state);
        EXPECT_EQ(r.text, k.expected.text);
        EXPECT_EQ(r.line, k.expected.line);
        // After a failed mapping the sort must not offer a list of keys, not even a partly
        // resolved one.
        EXPECT_EQ(sort.GetSpecs(), nullptr);
    }
}

TEST_F(SqlQueryNodes, OrderByRetryHandsTheSpecificationsToTheParseInfo) {
    {
        SQLParseInfo parseInfo;
        SQLVTScope scope;
        auto *child = new OutputNode({{"a"}, {"b"}});
        // The items become column 1 descending and column 0 ascending. The last argument, 3, is
        // the retry mode, which has to arrive unchanged at the child and in the parse info.
        SQLVTSort sort(child, Items({Number(2, 1), new SQLVTSortSpec(Name("a"), 0)}, 3));
        sort.MapColumnNamesToIds(&scope, &parseInfo, 0, nullptr, nullptr);
        EXPECT_EQ(child->retryMode, 3);
        EXPECT_EQ(child->retryCount, 2);
        EXPECT_EQ(parseInfo.GetRetryFilter(), child);
        EXPECT_EQ(parseInfo.GetRetryMode(), 3);
        SQLRetrySpecList *specs = parseInfo.GetRetrySpecs();
        ASSERT_NE(specs, nullptr);
        std::string seen;
        // Writes column, direction and a "p" if the specification has both its parameter and its
        // retry value: "11p " is column 1 descending, "00p " column 0 ascending.
        for (int more = specs->First(); more; more = specs->Next())
            seen += std::to_string(specs->Current()->column) +
                    std::to_string(specs->Current()->descending) +
                    (specs->Current()->parameter && specs->Current()->retryValue ? "p " : "- ");
        EXPECT_EQ(seen, "11p 00p ");
    }
    // A new parse info, because the first one already holds retry specifications and the last
    // check needs to see that the refused query added none.
    SQLParseInfo parseInfo;
    SQLVTScope scope;
    SQLVTSort grouped(new OutputNode({{"a"}}, 1), Items({Number(1)}, 1));
    Raised r = Catch([&] { grouped.MapColumnNamesToIds(&scope, &parseInfo, 0, nullptr, nullptr); });
    EXPECT_EQ(r.state, "42I83");
    EXPECT_EQ(r.text, "RETRY clause not allowed in grouped query");
    // The position is 0 and not -1: the error is a syntax error that carries no line of its own,
    // and not a plain SQLException.
    EXPECT_EQ(r.line, 0);
    EXPECT_EQ(parseInfo.GetRetrySpecs(), nullptr);
}

// ---- clear/unref ----

TEST_F(SqlQueryNodes, ClearUnrefWithoutReferencesHasNoOperations) {
    SQLParseInfo parseInfo;
    SQLVTScope scope;
    auto *child = new OutputNode({{"a"}, {"b"}});
    SQLVTClearUnref top(child);
    EXPECT_EQ(top.MapColumnNamesToIds(&scope, &parseInfo, 0x10, nullptr, nullptr), &top);
    // The caller's 0x10 is kept and the node adds the bit 0x02 on the way down; passing on a bare
    // 0x02 would lose the caller's flag.
    EXPECT_EQ(child->mapFlags, 0x12);  // tables carry their unreferenced-row action
    EXPECT_EQ(top.GetNumCols(), 2);
    {
        Trace trace;
        top.Print();
        EXPECT_EQ(trace.Text().rfind("VTClearUnref(\n   Child:\n      VTOutput(", 0), 0u)
            << trace.Text();
    }
    std::unique_ptr<SQLRowSource> rs(top.DoCreateRS());
    auto *clear = dynamic_cast<SQLRSClearUnref *>(rs.get());
    ASSERT_NE(clear, nullptr);
    // The row source is created even though both columns have action 0; it then simply has an
    // empty operation list.
    EXPECT_EQ(clear->GetOperations()->Count(), 0);
    // The character comes from the resource if one is set there; a value of 0 means none is set,
    // and '*' is used.
    EXPECT_EQ(clear->GetFillCharacter(), al_res_noref_ch != 0 ? al_res_noref_ch : '*');
}

TEST_F(SqlQueryNodes, ClearUnrefSortsColumnsIntoGroups) {
    SQLParseInfo parseInfo;
    SQLVTScope scope;
    // Columns with action 3 are grouped by their specification: `a` and `e` share `second`, while
    // `c` has `first`. The numbers 0 and 1 given below show up as the first part of the printed
    // keys.
    SQLVTUnrefSpecRefPtr first, second;
    // The referring foreign key of the first specification: ( 4, 9 ).
    auto *key = new SQLVTSCGenericRowValueConstr();
    key->AppendValue(new SQLVTSCIntegerConst(4));
    key->AppendValue(new SQLVTSCIntegerConst(9));
    first.New(new SQLVTUnrefSpec(0, key));
    second.New(new SQLVTUnrefSpec(1, nullptr));
    // Column ids follow this order, `a` being 0 and `g` 6. Clear gets 1 and 5, unref gets 3, and
    // the shared specifications get 0,4 and 2. `g` has action 0 and appears in no group.
    SQLVTClearUnref top(new OutputNode({{"a", 3, second},
                                        {"b", 1, {}},
                                        {"c", 3, first},
                                        {"d", 2, {}},
                                        {"e", 3, second},
                                        {"f", 1, {}},
                                        {"g", 0, {}}}));
    top.MapColumnNamesToIds(&scope, &parseInfo, 0, nullptr, nullptr);
    std::string keyText;
    {
        Trace trace;
        // The key is printed by itself so that its text can be put into the expected dump, which
        // then does not depend on how a row value is written.
        key->Print();
        keyText = trace.Text();
    }
    EXPECT_EQ(keyText.rfind("( ", 0), 0u) << keyText;
    {
        Trace trace;
        top.Print();
        const std::string expected =
            "VTClearUnref(\n"
            "   ClearSpec(\n      ColumnIds: 1,5\n   )\n"
            "   UnrefSpec(\n      ColumnIds: 3\n   )\n"
            "   ClearUnrefSpec(\n      ColumnIds: 0,4\n"
            "      Key: ClearUnrefKey(1,)\n   )\n"
            "   ClearUnrefSpec(\n      ColumnIds: 2\n"
            "      Key: ClearUnrefKey(0," +
            keyText +
            ")\n   )\n"
            "   Child:\n";
        EXPECT_EQ(trace.Text().rfind(expected, 0), 0u) << trace.Text();
    }
    std::unique_ptr<SQLRowSource> rs(top.DoCreateRS());
    SQLRSClearUnref::OperationList *ops = static_cast<SQLRSClearUnref *>(rs.get())->GetOperations();
    std::string modes;
    for (int more = ops->First(); more; more = ops->Next()) {
        modes += std::to_string((*ops->Current())->mode) + ":";
        intList *ids = (*ops->Current())->columnIds;
        // The ids are written without a separator, so "0:15" means mode 0 on columns 1 and 5, not
        // on a column 15.
        for (int m = ids->First(); m; m = ids->Next()) modes += std::to_string(*ids->Current());
        modes += " ";
        // Two groups have mode 2; the one with a single column is that of `c`, whose specification
        // was given the key ( 4, 9 ). The other group, for `a` and `e`, has no key.
        if ((*ops->Current())->mode == 2 && (*ops->Current())->columnIds->Count() == 1) {
            // The group of the first specification evaluates its foreign key's two members.
            ASSERT_NE((*ops->Current())->foreignKeys, nullptr);
            EXPECT_EQ((*ops->Current())->foreignKeys->Count(), 2);
        }
    }
    // Unref before Clear at run time, though the trace lists Clear first.
    EXPECT_EQ(modes, "1:3 0:15 2:04 2:2 ");
}

}  // namespace

// Names in value expressions over the sample dictionary: the token check, the two identifier
// forms, and what a name resolves to (column references of the query and of an enclosing query,
// combined columns, multi-language columns, array elements written as name(n), enumeration
// constants and the rcd_utc column), the where-used reports, and the column reference itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/VTNode/SQLVTGroupRegistry.h"
#include "db/lib/sql/VTNode/SQLVTGroupScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTNode/SQLVTTableScopeLevel.h"
#include "db/lib/sql/VTSC/SQLVTSCColumnRef.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCPseudoColumnRef.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SQLColumnIdMapping.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "support/dd_fixture.h"
#include "support/sql_trace_capture.h"

namespace {

// What Catch saw. Left at its defaults it means that no syntax error arrived, so state and text
// can be compared straight away: an empty state matches no expected one. Position starts at -1,
// which no token line in these tests uses.
struct Raised {
    bool thrown = false;
    std::string state, text;
    int position = -1;
};

// Runs any callable and turns a SQLExSyntaxError into a record. Another exception type is not
// caught here, so it leaves the test body and googletest reports it as a failure.
template <class Body>
Raised Catch(Body body) {
    Raised r;
    try {
        body();
    } catch (const SQLExSyntaxError &e) {
        // State and text are copied into strings because the exception object ends with this
        // handler, while the record is read afterwards.
        r = {true, e.SqlState(), e.MessageText().Text(), e.Position()};
    }
    return r;
}

// The trace form of an expression.
std::string Printed(SQLVTSCValueExpr *expr) {
    // The capture has to be alive before Print runs, as the text is read back from it; it ends
    // with this function, so two calls do not mix their output.
    zdbtest::SqlTraceCapture trace;
    expr->Print();
    return trace.Text();
}

// The where-used callback is a plain function that gets only a name and a number, so it has no way
// to reach the fixture; the list is static for that reason and SetUp empties it.
std::vector<std::string> &Reports() {
    static std::vector<std::string> reports;
    return reports;
}
// Joins both arguments into one string to compare: "tccom002.order" with kind 3 is kept as
// "tccom002.order/3".
int RecordUse(const char *name, int kind) {
    Reports().push_back(std::string(name) + "/" + std::to_string(kind));
    return 0;
}

SQLVTSCIdentifier::String *Token(const std::string &text, int line = 4) {
    auto *token = new SQLVTSCIdentifier::String(text.c_str());
    token->lineNumber = line;
    return token;
}

// Orders (o, columns 0..7) and customers (c, columns 8..) in the query; order notes (n) in the
// enclosing query.
class SqlVtscIdentifier : public ::testing::Test {
  protected:
    // The order of the pushes decides the level numbers: the level pushed last is the query itself
    // and prints as 0, the one pushed before it is the enclosing query and prints as -1. So "note"
    // of the outer table becomes ColumnRef(-1,2).
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        n_.reset(new SQLVTTable(SQLStrDup("tccom003"), SQLStrDup("n")));
        o_.reset(new SQLVTTable(SQLStrDup("tccom002"), SQLStrDup("o")));
        c_.reset(new SQLVTTable(SQLStrDup("tccom001"), SQLStrDup("c")));
        auto *outer = new SQLVTTableScopeLevel(1);
        outer->AddTable(SQLVTTableInfo(n_.get()));
        scope_.Push(outer);
        auto *inner = new SQLVTTableScopeLevel(1);
        inner->AddTable(SQLVTTableInfo(o_.get()));
        // The second argument shifts the customers' column numbers past those of orders. Orders
        // take 0 to 7, so the customers' own column 0, code, is 8 in the level and their column 5,
        // rcd_utc, is 13.
        inner->AddTable(SQLVTTableInfo(c_.get(), o_->GetNumCols(), 0, SQLVTUnrefSpecRefPtr()));
        scope_.Push(inner);
        // The list outlives each fixture object, so reports of an earlier test would otherwise
        // show up in this one.
        Reports().clear();
    }

    // Resolves a one-token name; the result is kept until the test ends. Throws as resolution
    // does (the identifier is then deleted here).
    SQLVTSCValueExpr *Resolve(const std::string &text, int flags = 0, int rejectCombined = 0,
                              SQLWhereUsedFunc whereUsed = nullptr) {
        // The guard covers the call below: when resolution throws, the identifier still belongs to
        // this function and unwinding deletes it.
        std::unique_ptr<SQLVTSCIdentifier> id(new SQLVTSCIdentifier(Token(text)));
        SQLVTSCValueExpr *result =
            id->MapColumnNamesToIds(&scope_, &parseInfo_, flags, whereUsed, rejectCombined);
        // After success the identifier belongs to the result or is already gone, so the guard must
        // let go of it; deleting it here too would free it twice.
        id.release();
        kept_.emplace_back(result);
        return result;
    }

    SQLParseInfo parseInfo_;
    SQLVTScope scope_;
    std::unique_ptr<SQLVTTable> n_, o_, c_;
    // Declared last and therefore destroyed first: the resolved expressions go before the tables,
    // the scope and the parse information they were resolved against.
    std::vector<std::unique_ptr<SQLVTSCValueExpr>> kept_;
};

// The accepted range ends at '~' (126), since 127 is refused, and control characters such as tab
// (9) are out. The message gives the character as an unsigned number: the byte 0x80 reads 128,
// also where char is signed.
TEST_F(SqlVtscIdentifier, TokensHoldPrintableAsciiOnly) {
    struct Case {
        std::string text;
        const char *message;  // null: accepted
    } cases[] = {
        {"abc", nullptr},
        {"a b~", nullptr},
        {"", "Empty identifier"},
        {"na\x80me", "Illegal character 128 in identifier"},
        {"\xff", "Illegal character 255 in identifier"},
        {"a\x7f", "Illegal character 127 in identifier"},
        {"tab\there", "Illegal character 9 in identifier"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        SQLVTSCIdentifier::String *token = Token(k.text, 12);
        // When the constructor accepts the token the identifier owns it, so this one delete frees
        // both. When it throws, the language frees the identifier's storage and the token is left
        // over.
        Raised r = Catch([&] { delete new SQLVTSCIdentifier(token); });
        if (k.message == nullptr) {
            EXPECT_FALSE(r.thrown);
            // An accepted token has already gone with its identifier, so this case must not reach
            // the delete below.
            continue;
        }
        delete token;  // a refused token stays with the caller
        EXPECT_EQ(r.state, "42I00");
        EXPECT_EQ(r.text, k.message);
        EXPECT_EQ(r.position, 12);
    }
    // The qualifier of the two-token form is checked too; both tokens stay with the caller.
    SQLVTSCIdentifier::String *column = Token("a"), *qualifier = Token("t\xe9", 3);
    Raised r = Catch([&] { delete new SQLVTSCIdentifier(column, qualifier); });
    EXPECT_EQ(r.text, "Illegal character 233 in identifier");
    EXPECT_EQ(r.position, 3);
    delete column;
    delete qualifier;
}

// Only the first point separates: "C.Code.X" gives the qualifier "c" and the column part "code.x",
// in which the second point stays. Two tokens give the same names, and there the column token is
// not split at its own point.
TEST_F(SqlVtscIdentifier, NamesAreLowerCasedAndSplitAtTheFirstPoint) {
    SQLVTSCIdentifier one(Token("C.Code.X"));
    EXPECT_STREQ(one.GetFullName(), "c.code.x");
    EXPECT_STREQ(one.GetQualifier(), "c");
    EXPECT_STREQ(one.GetColumnPart(), "code.x");
    EXPECT_EQ(one.HasSeparateParts(), 0);

    // The column comes first in the arguments but last in the full name, which is put together as
    // "c", a point and "code.x".
    SQLVTSCIdentifier two(Token("Code.X", 7), Token("C", 2));
    EXPECT_STREQ(two.GetFullName(), "c.code.x");
    EXPECT_STREQ(two.GetQualifier(), "c");
    EXPECT_STREQ(two.GetColumnPart(), "code.x");
    EXPECT_EQ(two.HasSeparateParts(), 1);
    // The identifier takes its line from the qualifier (2), where the written name begins, and not
    // from the column token (7).
    EXPECT_EQ(two.lineNumber, 2);
    // Equality looks at the names and not at the form: one identifier came from a single token,
    // the other from two, and they are still equal.
    EXPECT_EQ(one.IsEqual(&two), 1);

    // A null qualifier is allowed in the two-token form and leaves a bare name.
    SQLVTSCIdentifier bare(Token("NAME"), nullptr);
    EXPECT_EQ(bare.GetQualifier(), nullptr);
    EXPECT_EQ(Printed(&bare), "Identifier(name)");

    // A suffix counts only with a name before it, at least one digit inside and the closing
    // parenthesis; the last four entries each break one of these conditions.
    struct {
        const char *text;
        int suffix;
    } suffixes[] = {{"arr(3)", 1}, {"a(12)", 1}, {"(3)", 0}, {"a()", 0}, {"a(3", 0}, {"a(x)", 0}};
    for (auto &k : suffixes) {
        SQLVTSCIdentifier id(Token(k.text));
        EXPECT_EQ(id.HasIndexSuffix(), k.suffix) << k.text;
    }
}

// What each name becomes, in its trace form, with the flags given.
TEST_F(SqlVtscIdentifier, ResolutionMatrix) {
    struct Case {
        const char *written;
        // Bits that change what a name may become: 0x08 admits name(n) as an array element, 0x100
        // lets rcd_utc become a constant where the table has no such column, and 0x200 keeps a
        // multi-language column unwrapped.
        int flags;
        // ColumnRef prints the level and then the column number within that level, with the
        // customers' shift of 8 included: nums is their own column 2 and prints as 10.
        const char *printed;
    } cases[] = {
        {"CODE", 0, "ColumnRef(0,8)"},
        {"c.Code", 0, "ColumnRef(0,8)"},
        {"O.ORDER", 0, "ColumnRef(0,0)"},
        {"note", 0, "ColumnRef(-1,2)"},             // the enclosing query's column
        {"c.rcd_utc", 0, "ColumnRef(0,13)"},        // customers have their own rcd_utc
        {"o.rcd_utc", 0x100, "TimestampConst(0)"},  // orders have none: the constant under 0x100
        {"nums(3)", 0x08, "Indexing(ColumnRef(0,10),IntegerConst(3))"},
        {"c.nums(2)", 0x08, "Indexing(ColumnRef(0,10),IntegerConst(2))"},
        {"descr", 0x200, "ColumnRef(0,11)"},  // kept whole
        {"tcstat.closed", 0, "IntegerConst(2)"},
        {"TCSTAT.HOLD", 0, "IntegerConst(3)"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.written);
        SQLVTSCValueExpr *result = Resolve(k.written, k.flags);
        EXPECT_EQ(Printed(result), k.printed);
        // The line of the token (4) must move on to whatever replaces the identifier, be it an
        // indexing node or a constant, so that later errors can still point to it.
        EXPECT_EQ(result->lineNumber, 4);
    }
}

TEST_F(SqlVtscIdentifier, MultiLanguageColumnIsReadInTheDataLanguage) {
    ASSERT_EQ(parseInfo_.dataLanguageUsed, 0);
    SQLVTSCValueExpr *result = Resolve("c.descr");
    std::string printed = Printed(result);
    // The parameter's own trace text is not fixed by this test, so the expected string is built
    // from what the parameter prints. This also shows that the expression refers to the parameter
    // parseInfo_ hands out.
    std::string parameter;
    {
        zdbtest::SqlTraceCapture trace;
        parseInfo_.GetDataLanguageParameter()->Print();
        parameter = trace.Text();
    }
    EXPECT_EQ(printed, "MLOneLang(ParameterRef(" + parameter + "),ColumnRef(0,11))");
    EXPECT_EQ(parseInfo_.dataLanguageUsed, 1);
    // Once a language is chosen the value is a plain string, and the multi-language type is no
    // longer offered.
    EXPECT_EQ(result->GetTypes().Bits(), ZSQL_STRING);
}

TEST_F(SqlVtscIdentifier, CombinedColumnBecomesItsParts) {
    SQLVTSCValueExpr *result = Resolve("ordln", 0, 0, RecordUse);
    // An ASSERT, because the static_cast below is valid only for a pseudo column reference.
    ASSERT_EQ(result->IsPseudoColumnRef(), 1);
    auto *pseudo = static_cast<SQLVTSCPseudoColumnRef *>(result);
    EXPECT_STREQ(pseudo->GetPseudoColumnName(), "ordln");
    ASSERT_EQ(pseudo->Count(), 2);
    pSQLVTSCValueExprList *parts = pseudo->GetParts();
    std::string printed;
    // First and Next return nonzero while there is a current element. Current gives a pointer to
    // the list's slot, hence the double dereference inside the loop.
    for (int more = parts->First(); more; more = parts->Next()) {
        printed += Printed(*parts->Current()) + ";";
        EXPECT_EQ((*parts->Current())->lineNumber, 4);
    }
    EXPECT_EQ(printed, "ColumnRef(0,0);ColumnRef(0,1);");
    // The parts are reported in their order, and the combined name comes after them, so one
    // written name leads to three reports here.
    EXPECT_EQ(Reports(), (std::vector<std::string>{"tccom002.order/3", "tccom002.line/3",
                                                   "tccom002.ordln/3"}));

    // The first part taken alone: the rest goes with the reference.
    kept_.back().release();
    // TakeFirstPart deletes the reference it is called on, which is why kept_ had to give it up
    // first; otherwise the fixture would delete it again at the end. From here on neither pseudo
    // nor parts may be used.
    std::unique_ptr<SQLVTSCValueExpr> first(pseudo->TakeFirstPart());
    EXPECT_EQ(Printed(first.get()), "ColumnRef(0,0)");
}

// The report names the table itself and not the alias: "c.amount" arrives as tccom001.amount. An
// unqualified name gets its table as well, and a column found in the enclosing query is reported
// just like one of the query's own.
TEST_F(SqlVtscIdentifier, WhereUsedGetsTheWholeTableAndColumnName) {
    Resolve("c.amount", 0, 0, RecordUse);
    Resolve("created", 0, 0, RecordUse);
    Resolve("note", 0, 0, RecordUse);
    Resolve("tcstat.open", 0, 0, RecordUse);  // a constant is no column use
    EXPECT_EQ(Reports(), (std::vector<std::string>{"tccom001.amount/3", "tccom001.created/3",
                                                   "tccom003.note/3"}));
}

TEST_F(SqlVtscIdentifier, ResolutionErrors) {
    // Two names of 307 and 306 characters, the second with two points. Both must come back whole
    // in the error text, so a shortened copy would fail the comparison.
    const std::string longName = "tcstat." + std::string(300, 'x');
    std::string longDotted(150, 'a');
    longDotted.append(".").append(150, 'b').append(".open");
    struct Case {
        std::string written;
        int flags, rejectCombined;
        const char *state;
        // Names appear lower-cased. "nosuch(3)" under 0x08 is read as an element, so the message
        // has only the array's name; the number 99999999999 does not fit a 32-bit int, and there
        // the message keeps the whole text with its suffix.
        std::string text;
    } cases[] = {
        {"nosuch", 0, 0, "42I03", "Unknown column 'nosuch'"},
        {"O.RCD_UTC", 0, 0, "42I03", "Unknown column 'o.rcd_utc'"},  // no 0x100
        {"nums(3)", 0, 0, "42I03", "Unknown column 'nums(3)'"},      // no 0x08
        {"nosuch(3)", 0x08, 0, "42I03", "Unknown column 'nosuch'"},
        {"nums(99999999999)", 0x08, 0, "42I03", "Unknown column 'nums(99999999999)'"},
        {"tcstat.nosuch", 0, 0, "42I03", "Unknown column 'tcstat.nosuch'"},
        {longName, 0, 0, "42I03", "Unknown column '" + longName + "'"},
        {longDotted, 0, 0, "42I03", "Unknown column '" + longDotted + "'"},
        {"ordln", 0, 1, "42I10", "Combined column 'ordln' used in expression"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.written.substr(0, 40));
        // The guard is not released: each case is expected to throw, and the identifier then still
        // belongs to this loop. A case that did not throw would leave the state empty and fail the
        // comparison.
        std::unique_ptr<SQLVTSCIdentifier> id(new SQLVTSCIdentifier(Token(k.written, 9)));
        Raised r = Catch([&] {
            id->MapColumnNamesToIds(&scope_, &parseInfo_, k.flags, nullptr, k.rejectCombined);
        });
        // A failed resolution leaves the identifier with its caller, unchanged.
        EXPECT_EQ(r.state, k.state);
        EXPECT_EQ(r.text, k.text);
        EXPECT_EQ(r.position, 9);
    }
}

// A grouping node that answers only what a set function's lookup asks: nothing is grouped yet.
class UngroupedNode : public SQLVTGroupRegistry {
  public:
    int IsGrouped() override { return grouped_; }
    void SetGrouped() override { grouped_ = 1; }
    // Fixed answers from here on: no group column is known and there are no output columns, which
    // is why a null descriptor is consistent with the count of 0.
    int HasGroupColumn(int) override { return 0; }
    int AddGroupColumnSpec(int) override { return 0; }
    int AddSetFunctionSpec(const SQLVTSCValueExprRefPtr &, int) override { return 0; }
    const SQLColumnDescriptor *GetColumnDescriptor(int) override { return nullptr; }
    int GetNumCols() override { return 0; }

  private:
    int grouped_ = 0;
};

TEST_F(SqlVtscIdentifier, OuterColumnInsideASetFunctionIsRefused) {
    // The nodes are declared before the scope, so they are destroyed after it; the group levels
    // hold pointers to them.
    UngroupedNode outerNode, innerNode;
    SQLVTScope grouped;
    auto *outer = new SQLVTTableScopeLevel(1);
    outer->AddTable(SQLVTTableInfo(n_.get()));
    // The group level wraps the table level and carries its grouping node. As in the fixture, the
    // enclosing query is pushed first.
    grouped.Push(new SQLVTGroupScopeLevel(&outerNode, outer));
    auto *inner = new SQLVTTableScopeLevel(1);
    inner->AddTable(SQLVTTableInfo(o_.get()));
    grouped.Push(new SQLVTGroupScopeLevel(&innerNode, inner));

    std::unique_ptr<SQLVTSCIdentifier> id(new SQLVTSCIdentifier(Token("NOTE", 7)));
    // Flag 0x20 says that the name stands inside a set function. "note" is found only in the
    // enclosing level, and that is what gets refused here.
    Raised r = Catch([&] { id->MapColumnNamesToIds(&grouped, &parseInfo_, 0x20, nullptr, 0); });
    EXPECT_EQ(r.state, "42I90");
    EXPECT_EQ(r.text, "Outer column reference 'note' used in set function specification");
    EXPECT_EQ(r.position, 7);

    // The query's own column is fine there.
    std::unique_ptr<SQLVTSCValueExpr> own(
        (new SQLVTSCIdentifier(Token("line")))
            ->MapColumnNamesToIds(&grouped, &parseInfo_, 0x20, nullptr, 0));
    EXPECT_EQ(Printed(own.get()), "ColumnRef(0,1)");
}

// A cast that the column can serve returns the same node, so pointers are compared. An integer
// column serves REAL even when conversion is not allowed, unlike an integer literal, which is
// replaced by a real one in that case.
TEST_F(SqlVtscIdentifier, ColumnReferenceCastsAndRenumbering) {
    SQLVTSCValueExpr *integer = Resolve("o.line");  // tcint
    SQLVTSCValueExpr *string = Resolve("c.name");   // tcname
    EXPECT_EQ(integer->Cast(ZSQL_INTEGER, 0), integer);
    EXPECT_EQ(integer->Cast(ZSQL_REAL, 0), integer);
    EXPECT_EQ(string->Cast(ZSQL_ML_STRING, 0), string);
    Raised r = Catch([&] { integer->Cast(ZSQL_DATE, 1); });
    EXPECT_EQ(r.state, "42T12");
    EXPECT_EQ(r.text, "Type conflict on column 'line'. Type DATE expected");
    EXPECT_EQ(r.position, 4);

    // Column 1 is not covered by {0,0,5}; {1,9,2} covers it and adds 2, giving 3. Had the third
    // record been applied as well, the result would be 103.
    SQLColumnIdMappingList shifts;
    shifts.Append({0, 0, 5});
    shifts.Append({1, 9, 2});
    shifts.Append({1, 9, 100});  // only the first matching record applies
    integer->MapColumnIds(0, &shifts);
    EXPECT_EQ(Printed(integer), "ColumnRef(0,3)");
    integer->MapColumnIds(-1, &shifts);  // another level: unchanged
    EXPECT_EQ(Printed(integer), "ColumnRef(0,3)");

    // The copy is taken after the renumbering, so it equals the original only if the changed
    // number was copied too.
    std::unique_ptr<SQLVTSCValueExpr> copy(integer->Clone());
    EXPECT_EQ(copy->IsEqual(integer), 1);
    EXPECT_EQ(copy->IsEqual(string), 0);
    // Without a suffix the name stands for the whole array, and the depth is its number of
    // elements.
    EXPECT_EQ(Resolve("c.nums")->GetDepth(), 3);
    EXPECT_EQ(Resolve("descr", 0x200)->GetDepth(), 1);  // one value per language: scalar
}

}  // namespace

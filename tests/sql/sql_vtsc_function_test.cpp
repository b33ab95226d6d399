// Built-in functions, substring, array indexing and trim as logical expressions over columns of
// the sample dictionary: what x(n) means for arrays, strings and integers, the type and array
// checks with their messages, EXTRACT of a date, the multi-language functions over plain and
// multi-language strings, and the data-language lookup that fails only when the execution tree is
// built.
//
// This program installs its own data languages: English (base), German (active), Dutch announced
// ('+') and Italian retired ('-').
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTNode/SQLVTTableScopeLevel.h"
#include "db/lib/sql/VTSC/SQLVTSCFunction.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCIndexing.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "db/lib/sql/VTSC/SQLVTSCSubstr.h"
#include "db/lib/sql/VTSC/SQLVTSCSubstrOrIndexing.h"
#include "db/lib/sql/VTSC/SQLVTSCTrim.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SQLColumnIdMapping.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_user.h"
#include "support/dd_fixture.h"
#include "support/khu_root.h"
#include "support/sql_trace_capture.h"

namespace {

// The sample dictionary with this program's data languages, made once.
void InstallDictionary() {
    // Being static, the root stays until the program ends, and later calls return at the next
    // line. It is set before the work below, so a failed installation is not tried again by the
    // next test.
    static std::unique_ptr<zdbtest::KhuRoot> root;
    if (root != nullptr) return;
    root = std::make_unique<zdbtest::KhuRoot>();
    zdbtest::DdFixture dd(*root);
    dd.write_sample();
    // The order of the lines gives the indexes that the lookup test expects: eng is 0 and deu is
    // 1. The text has to be written before the languages are loaded on the next line.
    root->write("lib/data_langs", "eng:b\ndeu:a\nnld:+\nita:-\n");
    al_load_data_languages();
    // An ASSERT leaves just this function, which has to return void for it to compile.
    ASSERT_EQ(init_local_dd(), 0);
}

// What a call raised, as plain values that can be compared after the exception is gone. With
// nothing thrown the defaults stay; a position of -1 means that the exception carried no line.
struct Raised {
    bool thrown = false;
    std::string state, text;
    int native = 0, position = -1;
};

template <class Body>
Raised Catch(Body body) {
    Raised r;
    // The handler with the position comes first, because handlers are tried in order and a more
    // general one ahead of it would lose the line. Exceptions of other types pass through and fail
    // the test.
    try {
        body();
    } catch (const SQLExSyntaxError &e) {
        r = {true, e.SqlState(), e.MessageText().Text(), e.NativeError(), e.Position()};
    } catch (const SQLException &e) {
        r = {true, e.SqlState(), e.MessageText().Text(), e.NativeError(), -1};
    }
    return r;
}

std::string Printed(SQLVTSCValueExpr *expr) {
    // The capture has to exist before Print runs, since it collects what is written during its
    // lifetime.
    zdbtest::SqlTraceCapture trace;
    expr->Print();
    return trace.Text();
}

SQLVTSCValueExpr *Name(const char *text) {
    auto *token = new SQLVTSCIdentifier::String(text);
    token->lineNumber = 3;
    return new SQLVTSCIdentifier(token);
}
SQLVTSCValueExpr *Int(int value) {
    return new SQLVTSCIntegerConst(value);
}
SQLVTSCValueExpr *Str(const char *text) {
    // The length is passed separately and leaves out the terminating zero: "deu" gives 3.
    return new SQLVTSCStringConst(static_cast<int>(std::string(text).size()), text);
}
// Returns the same pointer, so it can wrap a new expression. Naming the base type explicitly gives
// the lambdas in the error table exactly the return type their function pointer needs.
template <class T>
T *AtLine(T *expr, int line = 8) {
    expr->lineNumber = line;
    return expr;
}

// Orders (o: columns 0..7; line INTEGER, raw RAW 3, ordln combined) and customers (c: from 8;
// name STRING 9, nums INTEGER array 10, descr multi-language 11, created DATE 12).
class SqlVtscFunction : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallDictionary();
        // The fixture owns the tables, while the scope level below is given their plain addresses;
        // the tables therefore have to live as long as the scope is in use.
        o_.reset(new SQLVTTable(SQLStrDup("tccom002"), SQLStrDup("o")));
        c_.reset(new SQLVTTable(SQLStrDup("tccom001"), SQLStrDup("c")));
        auto *level = new SQLVTTableScopeLevel(1);
        level->AddTable(SQLVTTableInfo(o_.get()));
        // Customer columns are numbered after those of orders. With 8 order columns, the customer
        // column at offset 1 becomes 9, which is the number the traces show for name.
        level->AddTable(SQLVTTableInfo(c_.get(), o_->GetNumCols(), 0, SQLVTUnrefSpecRefPtr()));
        scope_.Push(level);
    }

    // Takes `expr` and runs the preparation steps on it as a statement's owner does: names,
    // arrays, types, then Cast to its single type (or `castTo`). The result stays with the test.
    SQLVTSCValueExpr *Prepare(SQLVTSCValueExpr *expr, int castTo = 0, int flags = 0x08) {
        // Held before the first step, so the expression is freed with the fixture even if that
        // step throws.
        held_.emplace_back(expr);
        // Resolution may return a different node and dispose of the one it was called on, as an
        // identifier does when it turns into a column.
        SQLVTSCValueExpr *e = expr->MapColumnNamesToIds(&scope_, &parseInfo_, flags, nullptr, 0);
        // The old pointer is let go without deleting it, since the call has already dealt with
        // that node; a plain reset would delete it again.
        held_.back().release();
        held_.back().reset(e);
        // The checks need resolved names, because a column's type and array depth are not known
        // before that. Arrays come before types, so an array used as a start position is reported
        // as an array and not by its element type.
        e->CheckArrays();
        e->CheckTypes();
        int32_t type = castTo;
        if (type == 0) {
            // Without a requested type the expression's own types decide: numeric ones are
            // preferred, and if no single type comes out, STRING is used. The element nums(2) has
            // the one type INTEGER and is cast to that.
            SQLTypeSet types = e->GetTypes();
            types.PreferNumeric();
            if (!types.SingleTypeWithPromotion(type)) type = ZSQL_STRING;
        }
        // Cast may also return another node, so the holder is switched over in the same way as
        // after name resolution.
        SQLVTSCValueExpr *cast = e->Cast(type, 1);
        held_.back().release();
        held_.back().reset(cast);
        return cast;
    }

    // Members are destroyed in reverse order: the held expressions go first, then the tables, the
    // scope and the parse information they were resolved against.
    SQLParseInfo parseInfo_;
    SQLVTScope scope_;
    std::unique_ptr<SQLVTTable> o_, c_;
    std::vector<std::unique_ptr<SQLVTSCValueExpr>> held_;
};

TEST_F(SqlVtscFunction, NameWithOneArgumentIsIndexingForArraysAndSubstringOtherwise) {
    SQLVTSCValueExpr *element = Prepare(new SQLVTSCSubstrOrIndexing(Name("nums"), Int(2)));
    // The trace keeps the undecided name even after the operand proved to be an array; the
    // decision shows in the class of the runtime node.
    EXPECT_EQ(Printed(element), "SubstrOrIndexing(ColumnRef(0,10),IntegerConst(2))");
    EXPECT_EQ(element->GetTypes().Bits(), ZSQL_INTEGER);
    // The runtime tree belongs to the caller, and the unique_ptr frees each one when the next
    // takes its place.
    std::unique_ptr<SQLRSSCValueExpr> rs(element->CreateRSSC());
    EXPECT_NE(dynamic_cast<SQLRSSCIndexing *>(rs.get()), nullptr);

    // The same node class over a STRING column builds a substring, here from position 2 to the
    // end.
    SQLVTSCValueExpr *tail = Prepare(new SQLVTSCSubstrOrIndexing(Name("name"), Int(2)));
    EXPECT_EQ(tail->GetTypes().Bits(), ZSQL_STRING);
    rs.reset(tail->CreateRSSC());
    EXPECT_NE(dynamic_cast<SQLRSSCSubstr *>(rs.get()), nullptr);

    // A substring keeps the type of its operand, so RAW stays RAW and does not become STRING.
    SQLVTSCValueExpr *raw = Prepare(new SQLVTSCSubstr(Name("raw"), Int(1), Int(2)));
    EXPECT_EQ(raw->GetTypes().Bits(), ZSQL_RAW);
    EXPECT_EQ(Printed(raw), "Substr(ColumnRef(0,3),IntegerConst(1),IntegerConst(2))");
    rs.reset(raw->CreateRSSC());
    EXPECT_NE(dynamic_cast<SQLRSSCSubstr *>(rs.get()), nullptr);

    // An element written as part of the name is an indexing node too.
    SQLVTSCValueExpr *suffix = Prepare(Name("nums(3)"));
    EXPECT_EQ(Printed(suffix), "Indexing(ColumnRef(0,10),IntegerConst(3))");
    EXPECT_EQ(suffix->GetDepth(), 1);
}

// Each case fails in the step that owns the check, at the node's line.
TEST_F(SqlVtscFunction, OperandErrors) {
    // Texts are compared to the letter. A nonzero cast type marks the cases whose operands pass
    // the checks and which fail in the final Cast, such as a RAW substring requested as INTEGER.
    struct Case {
        const char *name;
        SQLVTSCValueExpr *(*make)();
        int castTo;
        const char *state, *text;
    } cases[] = {
        {"integer(2)",
         [] { return AtLine<SQLVTSCValueExpr>(new SQLVTSCSubstrOrIndexing(Name("line"), Int(2))); },
         0, "42T06", "Invalid type for operand of substring operator. Expected type STRING or RAW"},
        {"string('a')",
         [] {
             // The left operand decides how a wrong argument is reported: 'a' on the string column
             // gives 42T06 for a substring, and 'a' on the array column in the next case gives
             // 42T07 for an index.
             return AtLine<SQLVTSCValueExpr>(new SQLVTSCSubstrOrIndexing(Name("name"), Str("a")));
         },
         0, "42T06", "Invalid type for operand of substring operator. Expected type INTEGER"},
        {"array('a')",
         [] {
             return AtLine<SQLVTSCValueExpr>(new SQLVTSCSubstrOrIndexing(Name("nums"), Str("a")));
         },
         0, "42T07", "Invalid type for array index. Expected type INTEGER"},
        {"indexing('a')",
         [] { return AtLine<SQLVTSCValueExpr>(new SQLVTSCIndexing(Name("nums"), Str("a"))); }, 0,
         "42T07", "Invalid type for array index. Expextected type INTEGER"},
        {"scalar indexed",
         [] { return AtLine<SQLVTSCValueExpr>(new SQLVTSCIndexing(Name("name"), Int(1))); }, 0,
         "42I06", "Array indexing operator applied to non array column"},
        {"array index",
         [] {
             // Compare the next case: the same fault has the same state but another text, because
             // the node that allows both meanings words it differently from the plain substring.
             return AtLine<SQLVTSCValueExpr>(
                 new SQLVTSCSubstrOrIndexing(Name("name"), Name("nums")));
         },
         0, "42I50", "Start of substring is an array value"},
        {"array start",
         [] {
             return AtLine<SQLVTSCValueExpr>(
                 new SQLVTSCSubstr(Name("name"), Name("nums"), nullptr));
         },
         0, "42I50", "Array value not allowed in substring expression"},
        {"substring as integer",
         [] { return AtLine<SQLVTSCValueExpr>(new SQLVTSCSubstr(Name("raw"), Int(1), nullptr)); },
         ZSQL_INTEGER, "42T09", "Type conflict on substring expression. Type INTEGER expected"},
        {"element as date",
         [] { return AtLine<SQLVTSCValueExpr>(new SQLVTSCIndexing(Name("nums"), Int(1))); },
         ZSQL_DATE, "42T10", "Type conflict on indexing expression. Type DATE expected"},
        {"combined indexed",
         [] { return AtLine<SQLVTSCValueExpr>(new SQLVTSCIndexing(Name("ordln"), Int(1))); }, 0,
         "42I09", "Combined column 'ordln' in indexing expression"},
        {"combined x(n)",
         [] {
             return AtLine<SQLVTSCValueExpr>(new SQLVTSCSubstrOrIndexing(Name("ordln"), Int(1)));
         },
         0, "42I09", "Combined column 'ordln' in indexing or substring expression"},
        {"trim of integer",
         [] {
             return AtLine<SQLVTSCValueExpr>(
                 new SQLVTSCTrim(SQLVTSCTrim::kBoth, nullptr, Name("line")));
         },
         0, "42T30", "Invalid type for operand of trim operator. Expected type STRING"},
        {"trim by integer",
         [] {
             return AtLine<SQLVTSCValueExpr>(
                 new SQLVTSCTrim(SQLVTSCTrim::kBoth, Int(1), Name("name")));
         },
         0, "42T30", "Invalid type for trim character in trim operator. Expected type STRING"},
        {"trim of combined",
         [] {
             return AtLine<SQLVTSCValueExpr>(
                 new SQLVTSCTrim(SQLVTSCTrim::kLeading, nullptr, Name("ordln")));
         },
         0, "42I10", "Combined column 'ordln' used in expression"},
        {"upper of integer", [] { return AtLine<SQLVTSCValueExpr>(new SQLVTSCFold(1, Int(1))); }, 0,
         "42T32", "Invalid type for expression in UPPER function. Expected type STRING"},
        {"lower of array",
         [] { return AtLine<SQLVTSCValueExpr>(new SQLVTSCFold(0, Name("nums"))); }, 0, "42I50",
         "Array value not allowed in function LOWER"},
        {"extract of string",
         [] { return AtLine<SQLVTSCValueExpr>(new SQLVTSCExtract(0, Name("name"))); }, 0, "42T32",
         "Invalid type for expression in EXTRACT function. Expected type DATE or TIMESTAMP"},
        {"convert_tz third",
         [] {
             // The first two operands are valid, so the check gets as far as the third.
             return AtLine<SQLVTSCValueExpr>(
                 new SQLVTSCConvertTZ(Name("c.rcd_utc"), Str("CET"), Int(1)));
         },
         0, "42T32", "Invalid type for third operand of convert_tz function. Expected type STRING"},
        {"convert_tz first",
         [] {
             return AtLine<SQLVTSCValueExpr>(
                 new SQLVTSCConvertTZ(Name("name"), Str("CET"), Str("UTC")));
         },
         0, "42T32",
         "Invalid type for first operand of convert_tz function. Expected type TIMESTAMP"},
        {"ml of integer",
         [] { return AtLine<SQLVTSCValueExpr>(new SQLVTSCMLLangOf(Name("line"), Str("eng"))); }, 0,
         "42T32", "Invalid type for expression in ml_lang_of function. Expected type STRING"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The expression is built inside the guarded call, and Prepare holds it when a step
        // throws, so a failing case leaks nothing.
        Raised r = Catch([&] { Prepare(k.make(), k.castTo); });
        EXPECT_EQ(r.state, k.state);
        EXPECT_EQ(r.text, k.text);
        // A combined column is refused at its own line, everything else at the node's.
        EXPECT_EQ(r.position, std::string(k.text).rfind("Combined", 0) == 0 ? 3 : 8);
    }
}

TEST_F(SqlVtscFunction, CombinedColumnInAFunctionIsNamedWithTheFunction) {
    Raised r = Catch(
        [&] { Prepare(new SQLVTSCConvertTZ(Name("c.rcd_utc"), Name("ordln"), Name("nosuch"))); });
    EXPECT_EQ(r.state, "42I10");
    EXPECT_EQ(r.text, "Combined column 'ordln' used in function CONVERT_TZ");
    EXPECT_EQ(r.position, 3);
}

TEST_F(SqlVtscFunction, ExtractOfADate) {
    SQLVTSCValueExpr *hour = Prepare(AtLine(new SQLVTSCExtract(3, Name("created")), 6));
    EXPECT_EQ(Printed(hour), "IntegerConst(0)");
    EXPECT_EQ(hour->lineNumber, 6);
    SQLVTSCValueExpr *year = Prepare(new SQLVTSCExtract(0, Name("created")));
    EXPECT_EQ(Printed(year), "EXTRACT(YEAR FROM ColumnRef(0,12))");
    SQLVTSCValueExpr *month = Prepare(new SQLVTSCExtract(1, Name("created")));
    EXPECT_EQ(year->IsEqual(month), 0);  // different fields are different values
    // The clone is not in the list of held expressions, so the test frees it itself.
    std::unique_ptr<SQLVTSCValueExpr> copy(year->Clone());
    EXPECT_EQ(copy->IsEqual(year), 1);

    // A parameter is typed TIMESTAMP.
    SQLParameter p;
    // The parameter has no type of its own; the function that uses it supplies one during
    // preparation.
    Prepare(new SQLVTSCExtract(1, new SQLVTSCParameterRef(&p)));
    EXPECT_EQ(p.GetType(), ZSQL_TIMESTAMP);

    std::unique_ptr<SQLRSSCValueExpr> rs(year->CreateRSSC());
    auto *extract = dynamic_cast<SQLRSSCExtract *>(rs.get());
    ASSERT_NE(extract, nullptr);
    // The field is not an argument of the runtime function; the column is the only one.
    EXPECT_EQ(extract->GetArgumentCount(), 1);
}

TEST_F(SqlVtscFunction, MultiLanguageFunctionsCollapseOnPlainStrings) {
    // A plain string has no languages to choose from, so the answers are known at preparation: the
    // column itself, the language und, and 0 for the check. The requested deu plays no part.
    SQLVTSCValueExpr *one = Prepare(new SQLVTSCMLOneLang(Name("name"), Str("deu")));
    EXPECT_EQ(Printed(one), "ColumnRef(0,9)");
    SQLVTSCValueExpr *lang = Prepare(new SQLVTSCMLLangOf(Name("name"), Str("deu")));
    EXPECT_EQ(Printed(lang), "StringConst(und)");
    SQLVTSCValueExpr *check = Prepare(new SQLVTSCMLCheckInLang(Name("name"), Str("deu")));
    EXPECT_EQ(Printed(check), "IntegerConst(0)");
    // A multi-language column keeps its function, and is taken whole by it.
    SQLVTSCValueExpr *kept = Prepare(new SQLVTSCMLLangOf(Name("descr"), Str("deu")));
    EXPECT_EQ(Printed(kept), "MLLangOf(StringConst(deu),ColumnRef(0,11))");
    // Used on its own, this column would be wrapped in a function that picks the user's data
    // language, as the next test shows. Here the function receives the bare column, so the user's
    // language is not needed and the mark stays 0.
    EXPECT_EQ(parseInfo_.dataLanguageUsed, 0);
    EXPECT_EQ(kept->GetTypes().Bits(), ZSQL_STRING);
}

TEST_F(SqlVtscFunction, DataLanguageIsLookedUpWhenTheExecutionTreeIsBuilt) {
    // The index is the position in the installed list. DEU in capitals finds deu, so case does not
    // matter, and the three refusals differ in their reason.
    struct Case {
        const char *code;
        int index;            // -1: refused
        const char *message;  // the refusal's text
    } cases[] = {
        {"eng", 0, nullptr},
        {"DEU", 1, nullptr},
        {"xyz", -1, "Data language 'xyz' is not available"},
        {"nld", -1, "Data language 'nld' is not available yet"},
        {"ita", -1, "Data language 'ita' is not available anymore"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.code);
        // Preparation succeeds whatever the code.
        SQLVTSCValueExpr *e = Prepare(new SQLVTSCMLOneLang(Name("descr"), Str(k.code)));
        std::unique_ptr<SQLRSSCValueExpr> rs;
        // If building throws, the reset never happens and the pointer stays null.
        Raised r = Catch([&] { rs.reset(e->CreateRSSC()); });
        if (k.index >= 0) {
            ASSERT_FALSE(r.thrown) << r.text;
            auto *function = dynamic_cast<SQLRSSCMLOneLang *>(rs.get());
            ASSERT_NE(function, nullptr);
            EXPECT_EQ(function->GetLanguage(), k.index);
            // An accepted code has no exception to look at, so the checks below are for refusals
            // alone.
            continue;
        }
        EXPECT_EQ(r.state, "42I91");
        EXPECT_EQ(r.native, 318);
        EXPECT_EQ(r.text, k.message);
        EXPECT_EQ(r.position, -1);  // a plain SQLException, no line
    }
    // The wrapper name resolution makes reads the data-language parameter's index.
    SQLVTSCValueExpr *wrapped = Prepare(Name("descr"));
    // Set after preparation and still effective, which shows that the index is read while the
    // runtime tree is being built.
    parseInfo_.GetDataLanguageParameter()->SetInteger(1);
    std::unique_ptr<SQLRSSCValueExpr> rs(wrapped->CreateRSSC());
    auto *function = dynamic_cast<SQLRSSCMLOneLang *>(rs.get());
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->GetLanguage(), 1);
    // A user's data language that is none of the configured ones is refused, naming the cause.
    const int count = data_language_active_count();
    const struct {
        int index;
        std::string message;  // empty: accepted
    } users[] = {
        {-1, "No data language is set for the user: multi-language columns cannot be read"},
        {63, "Data language 'und' is not available"},
        {count, "Data language index " + std::to_string(count) + " is not available"},
        {count - 1, ""},
    };
    for (const auto &u : users) {
        SCOPED_TRACE(u.index);
        // One prepared expression serves all the users; changing the parameter and building again
        // is enough.
        parseInfo_.GetDataLanguageParameter()->SetInteger(u.index);
        // When this throws, the pointer keeps the tree of the last successful build.
        Raised raised = Catch([&] { rs.reset(wrapped->CreateRSSC()); });
        if (u.message.empty()) {
            ASSERT_FALSE(raised.thrown) << raised.text;
            continue;
        }
        EXPECT_EQ(raised.state, "42I91");
        EXPECT_EQ(raised.native, 318);
        EXPECT_EQ(raised.text, u.message);
    }
}

TEST_F(SqlVtscFunction, TrimPrintsCopiesAndRenumbers) {
    SQLVTSCValueExpr *trim = Prepare(new SQLVTSCTrim(SQLVTSCTrim::kBoth, nullptr, Name("name")));
    // The trace puts nothing between the side and the trim character, and an absent character
    // prints as NULL, which gives BOTHNULL.
    EXPECT_EQ(Printed(trim), "Trim(BOTHNULL,ColumnRef(0,9))");
    SQLVTSCValueExpr *by = Prepare(new SQLVTSCTrim(SQLVTSCTrim::kLeading, Str("x"), Name("name")));
    EXPECT_EQ(Printed(by), "Trim(LEADINGStringConst(x),ColumnRef(0,9))");
    EXPECT_EQ(trim->IsEqual(by), 0);

    std::unique_ptr<SQLVTSCValueExpr> copy(trim->Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->IsEqual(trim), 1);
    SQLColumnIdMappingList shifts;
    // The entry covers the columns from 9 to 9 and adds 20, so column 9 becomes 29.
    shifts.Append({9, 9, 20});
    // Renumbering is done on the copy, so the original keeps column 9 for the runtime build below.
    copy->MapColumnIds(0, &shifts);
    EXPECT_EQ(Printed(copy.get()), "Trim(BOTHNULL,ColumnRef(0,29))");
    std::unique_ptr<SQLRSSCValueExpr> rs(trim->CreateRSSC());
    EXPECT_NE(dynamic_cast<SQLRSSCTrim *>(rs.get()), nullptr);
}

TEST_F(SqlVtscFunction, FunctionsCloneWithTheirLanguage) {
    // The first argument selects the function: 1 is UPPER and 0 is LOWER.
    SQLVTSCValueExpr *upper = Prepare(new SQLVTSCFold(1, Name("name")));
    EXPECT_EQ(Printed(upper), "UPPER(ColumnRef(0,9))");
    std::unique_ptr<SQLVTSCValueExpr> copy(upper->Clone());
    EXPECT_EQ(copy->IsEqual(upper), 1);
    SQLVTSCValueExpr *lower = Prepare(new SQLVTSCFold(0, Name("name")));
    // Both have the same operand, so the difference must come from the selected function.
    EXPECT_EQ(lower->IsEqual(upper), 0);

    SQLVTSCValueExpr *ml = Prepare(new SQLVTSCMLCheckInLang(Name("descr"), Str("deu")));
    std::unique_ptr<SQLVTSCValueExpr> mlCopy(ml->Clone());
    EXPECT_EQ(Printed(mlCopy.get()), "MLCheckInLang(StringConst(deu),ColumnRef(0,11))");
    EXPECT_EQ(mlCopy->IsEqual(ml), 1);
    // Only the language differs from the first check, so it has to take part in the comparison;
    // otherwise two different checks would pass for the same value.
    SQLVTSCValueExpr *other = Prepare(new SQLVTSCMLCheckInLang(Name("descr"), Str("eng")));
    EXPECT_EQ(other->IsEqual(ml), 0);

    SQLVTSCValueExpr *tz = Prepare(new SQLVTSCConvertTZ(Name("c.rcd_utc"), Str("CET"), Str("UTC")));
    EXPECT_EQ(tz->GetTypes().Bits(), ZSQL_TIMESTAMP);
    std::unique_ptr<SQLRSSCValueExpr> rs(tz->CreateRSSC());
    auto *function = dynamic_cast<SQLRSSCConvertTZ *>(rs.get());
    ASSERT_NE(function, nullptr);
    // Both time zones are operands at run time along with the timestamp, unlike the field of
    // EXTRACT, which is not counted as an argument.
    EXPECT_EQ(function->GetArgumentCount(), 3);
}

}  // namespace

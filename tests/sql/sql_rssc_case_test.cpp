// The runtime CASE, searched CASE and COALESCE: which branch they take (NULLs never match, later
// arguments of COALESCE are not evaluated), the result type and descriptor they give, ARRAY
// results, their answers when outer-join columns are NULL, and their token strings.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/NetWork/SQLTokenCodes.h"
#include "db/lib/sql/NetWork/SQLTokenString.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCCase.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"

namespace {

using Clause = SQLRSSCCase::WhenClause;

// An operand that must never be evaluated.
class Tripwire : public SQLRSSCValueExpr {
  public:
    const char *ClassName() const override { return "Tripwire"; }
    // Binding succeeds, so a tree that holds this operand can be set up like any other; the
    // failure is kept for Evaluate.
    SQLValueStore *Bind(SQLRSPrepareContext *) override { return &value_; }
    // Eval turns this exception into the text "XX000", so a CASE that evaluates one operand too
    // many shows up as a wrong value in its table row instead of ending the test.
    void Evaluate() override { throw SQLException("XX000", 999, "evaluated"); }
    // INTEGER, built from the same arguments as the descriptor in Col. As the last COALESCE
    // argument beside Int(3) it leaves the common type INTEGER, which the expected "INTEGER 3"
    // relies on.
    void GetColumnDescriptor(SQLColumnDescriptor *d) override {
        *d = SQLColumnDescriptor(nullptr, ZSQL_INTEGER, 0, 0, 1, 2, 1);
    }

  private:
    SQLValueStore value_;
};

// An INTEGER array described with 3 elements whose value holds only the 2 given ones.
class ShortArray : public SQLRSSCValueExpr {
  public:
    const char *ClassName() const override { return "ShortArray"; }
    // The two elements are written while binding, so Evaluate has nothing left to do. The returned
    // pointer refers to a member and is good only as long as this node lives.
    SQLValueStore *Bind(SQLRSPrepareContext *) override {
        value_.SetArray(2);
        value_.GetElement(0).SetInteger(7);
        value_.GetElement(1).SetInteger(8);
        return &value_;
    }
    void Evaluate() override {}
    // The last argument declares 3 elements while Bind fills 2. That gap is what the array rows
    // below test: the third element of the result has to come out as NULL.
    void GetColumnDescriptor(SQLColumnDescriptor *d) override {
        *d = SQLColumnDescriptor(nullptr, ZSQL_INTEGER, 4, 0, 1, 2, 3);
    }

  private:
    SQLValueStore value_;
};

// Like the other builders here it returns a bare pointer from new. Whoever receives the finished
// tree has to delete it, as Eval does.
SQLRSSCValueExpr *Int(int32_t v) {
    return new SQLRSSCIntegerConst(v);
}
SQLRSSCValueExpr *Real(double v) {
    return new SQLRSSCRealConst(v);
}
// The length is passed explicitly, so trailing blanks count as part of the text: "ab  " arrives
// with length 4.
SQLRSSCValueExpr *Str(const std::string &s) {
    return new SQLRSSCStringConst(static_cast<int>(s.size()), s.data());
}
// The 0 before the column is the reference's level. The outer-join test passes the same level 0
// when it asks about nullified columns.
SQLRSSCValueExpr *Col(int column) {
    return new SQLRSSCColumnRef(SQLColumnDescriptor(nullptr, ZSQL_INTEGER, 0, 0, 1, 2, 1), 0,
                                column);
}
// Comparisons take row values, that is lists of expressions, so a comparison of two scalars needs
// a list of one on each side.
pSQLRSSCValueExprList *List1(SQLRSSCValueExpr *e) {
    auto *l = new pSQLRSSCValueExprList();
    l->Append(e);
    return l;
}
SQLRSSCSearchCond *Eq(SQLRSSCValueExpr *a, SQLRSSCValueExpr *b) {
    return new SQLRSSCComparison(List1(a), SQL_COMP_EQ, List1(b));
}
SQLRSSCSearchCond *Gt(SQLRSSCValueExpr *a, SQLRSSCValueExpr *b) {
    return new SQLRSSCComparison(List1(a), SQL_COMP_GT, List1(b));
}
// The clauses keep the order of the braces, and that order matters: a CASE takes the first clause
// that matches, and COALESCE the first argument that is not NULL.
SQLRSSCCase::WhenClauseList *Clauses(std::initializer_list<Clause *> clauses) {
    auto *list = new SQLRSSCCase::WhenClauseList();
    for (Clause *c : clauses) list->Append(c);
    return list;
}
// A WHEN of a simple CASE: the value slot is filled and the condition slot stays null. The
// overload is chosen by the pointer type of the first argument, so a nullptr may be passed as the
// result but not as the first argument.
Clause *When(SQLRSSCValueExpr *value, SQLRSSCValueExpr *result) {
    return new Clause(value, nullptr, result);
}
// A WHEN of a searched CASE, with the slots the other way round: a condition and no value to
// compare.
Clause *When(SQLRSSCSearchCond *condition, SQLRSSCValueExpr *result) {
    return new Clause(nullptr, condition, result);
}
// COALESCE uses the same clause type with only the result slot filled, so both the value and the
// condition are null.
Clause *Arg(SQLRSSCValueExpr *argument) {
    return new Clause(nullptr, nullptr, argument);
}

// The value the expression (owned from here) gives: "NULL", "INTEGER 3", "REAL 1", "'abc'", an
// array "[7,8,NULL]", or the SQLSTATE of its failure.
std::string Eval(SQLRSSCValueExpr *e) {
    std::unique_ptr<SQLRSSCValueExpr> owned(e);
    SQLRSPrepareContext context;
    // Bind has to come before Evaluate, and the store it returns is where the result is read
    // afterwards. It stands outside the try block, so an exception thrown while binding would
    // reach the test itself and not become a text.
    SQLValueStore *store = e->Bind(&context);
    try {
        e->Evaluate();
    } catch (const SQLException &x) {
        return x.SqlState();
    }
    // The type name is part of the text, so the tables check the result type together with the
    // value: "REAL 1" and "INTEGER 1" are different answers.
    const auto text = [](const SQLValueStore &v) -> std::string {
        // NULL is tested before the type, because a NULL has no value for the typed getters to
        // return.
        if (v.IsNull()) return "NULL";
        char buffer[64];
        switch (v.GetType()) {
            case ZSQL_INTEGER:
                return "INTEGER " + std::to_string(v.GetInteger());
            case ZSQL_REAL:
                // %g drops trailing zeros, so 1.0 is written as "REAL 1" and 0.5 as "REAL 0.5".
                std::snprintf(buffer, sizeof buffer, "REAL %g", v.GetReal());
                return buffer;
            case ZSQL_STRING:
                // The text is taken by its length and not up to a terminating zero.
                return "'" + std::string(v.GetString(), static_cast<size_t>(v.GetLength())) + "'";
            default:
                return "type " + std::to_string(v.GetType());
        }
    };
    // The store itself tells whether the result is an ARRAY. A scalar goes through the formatter
    // once, an array once for each element, so a NULL element is written as NULL inside the
    // brackets.
    if (!store->IsArray()) return text(*store);
    std::string out = "[";
    for (int i = 0; i < store->GetCount(); ++i)
        out += (i > 0 ? "," : "") + text(store->GetElement(i));
    return out + "]";
}

// A CASE without an operand value: NULL of type INTEGER.
SQLRSSCValueExpr *NullInt() {
    // 1 = 2 is false and there is no ELSE, so the value is NULL. The branch Int(0) is never taken;
    // it is there to give the expression its INTEGER type.
    return new SQLRSSCSearchedCase(Clauses({When(Eq(Int(1), Int(2)), Int(0))}), nullptr);
}

// The rows rest on three-valued equality: 1 = NULL and NULL = NULL are both unknown, so such a
// WHEN is passed over and the ELSE gives INTEGER 2. A WHEN that does match ends the search even if
// its THEN is absent, so the ELSE value 2 is not used there.
TEST(RsscCase, SimpleCaseTakesTheFirstEqualWhenAndNullsNeverMatch) {
    const struct {
        const char *what;
        SQLRSSCValueExpr *expression;
        const char *value;
    } cases[] = {
        {"second WHEN equal",
         new SQLRSSCSimpleCase(Int(2), Clauses({When(Int(1), Str("a")), When(Int(2), Str("b"))}),
                               Str("c")),
         "'b'"},
        {"no WHEN equal: ELSE",
         new SQLRSSCSimpleCase(Int(9), Clauses({When(Int(1), Str("a"))}), Str("c")), "'c'"},
        {"no WHEN equal, no ELSE: NULL",
         new SQLRSSCSimpleCase(Int(9), Clauses({When(Int(1), Str("a"))}), nullptr), "NULL"},
        {"a NULL WHEN value never matches",
         new SQLRSSCSimpleCase(Int(1), Clauses({When(NullInt(), Int(1))}), Int(2)), "INTEGER 2"},
        {"a NULL operand never matches",
         new SQLRSSCSimpleCase(NullInt(), Clauses({When(NullInt(), Int(1))}), Int(2)), "INTEGER 2"},
        {"a matching WHEN without THEN value is NULL despite the ELSE",
         new SQLRSSCSimpleCase(Int(1), Clauses({When(Int(1), nullptr)}), Int(2)), "NULL"},
        {"texts equal up to trailing blanks",
         new SQLRSSCSimpleCase(Str("ab  "), Clauses({When(Str("ab"), Int(1))}), Int(2)),
         "INTEGER 1"},
        {"an INTEGER branch of a REAL CASE is a REAL",
         new SQLRSSCSimpleCase(Int(1), Clauses({When(Int(1), Int(1))}), Real(2.5)), "REAL 1"},
        {"a NULL INTEGER branch of a REAL CASE stays NULL",
         new SQLRSSCSimpleCase(Int(1), Clauses({When(Int(1), NullInt())}), Real(2.5)), "NULL"},
        {"later WHEN values are not evaluated",
         new SQLRSSCSimpleCase(Int(1), Clauses({When(Int(1), Int(5)), When(new Tripwire, Int(6))}),
                               nullptr),
         "INTEGER 5"},
    };
    // Eval deletes the expression, so each row can be evaluated only once.
    for (const auto &c : cases) EXPECT_EQ(Eval(c.expression), c.value) << c.what;
}

// In the first row NULL = 1 is unknown and is skipped like a false condition, then 2 > 1 is true
// and gives INTEGER 2. In the array rows the result has as many elements as the descriptor
// declares, 3, whether the chosen branch holds 2 of them or no branch is chosen at all.
TEST(RsscCase, SearchedCaseAndCoalesce) {
    const struct {
        const char *what;
        SQLRSSCValueExpr *expression;
        const char *value;
    } cases[] = {
        {"an unknown condition goes on",
         new SQLRSSCSearchedCase(
             Clauses({When(Eq(NullInt(), Int(1)), Int(1)), When(Gt(Int(2), Int(1)), Int(2))}),
             Int(3)),
         "INTEGER 2"},
        {"no condition true, no ELSE",
         new SQLRSSCSearchedCase(Clauses({When(Eq(NullInt(), Int(1)), Int(1))}), nullptr), "NULL"},
        {"COALESCE stops at the first value",
         new SQLRSSCCoalesce(Clauses({Arg(NullInt()), Arg(Int(3)), Arg(new Tripwire)})),
         "INTEGER 3"},
        {"COALESCE of NULLs", new SQLRSSCCoalesce(Clauses({Arg(NullInt()), Arg(NullInt())})),
         "NULL"},
        {"COALESCE converts to its REAL type",
         new SQLRSSCCoalesce(Clauses({Arg(Int(3)), Arg(Real(0.5))})), "REAL 3"},
        // An ARRAY result takes element L of its branch only when the branch has it.
        {"an array branch shorter than the result",
         new SQLRSSCSearchedCase(Clauses({When(Gt(Int(2), Int(1)), new ShortArray)}), nullptr),
         "[INTEGER 7,INTEGER 8,NULL]"},
        {"an array CASE without a branch",
         new SQLRSSCSearchedCase(Clauses({When(Gt(Int(1), Int(2)), new ShortArray)}), nullptr),
         "[NULL,NULL,NULL]"},
        {"a COALESCE of an array",
         new SQLRSSCCoalesce(Clauses({Arg(new ShortArray), Arg(new ShortArray)})),
         "[INTEGER 7,INTEGER 8,NULL]"},
    };
    for (const auto &c : cases) EXPECT_EQ(Eval(c.expression), c.value) << c.what;
}

// Expected nullability is 1 where every path of the CASE ends in a constant and 2 where a THEN or
// the ELSE is missing. The COALESCE row expects 2 although both of its arguments are constants.
TEST(RsscCase, DescriptorsJoinTheBranches) {
    const struct {
        const char *what;
        SQLRSSCValueExpr *expression;
        int type, length, kind, nullability;
    } cases[] = {
        {"texts of different lengths: the longer, length kind 3",
         new SQLRSSCSimpleCase(Int(1), Clauses({When(Int(1), Str("abc"))}), Str("de")), ZSQL_STRING,
         3, 3, 1},
        {"no common type: 0 (the lengths differ too)",
         new SQLRSSCSimpleCase(Int(1), Clauses({When(Int(1), Int(1))}), Str("a")), 0, 0, 3, 1},
        {"INTEGER with REAL: REAL", new SQLRSSCCoalesce(Clauses({Arg(Int(3)), Arg(Real(0.5))})),
         ZSQL_REAL, 0, 1, 2},
        {"no ELSE: nullable",
         new SQLRSSCSimpleCase(Int(1), Clauses({When(Int(1), Int(1))}), nullptr), ZSQL_INTEGER, 0,
         1, 2},
        {"a WHEN without THEN value: nullable",
         new SQLRSSCSimpleCase(Int(1), Clauses({When(Int(1), nullptr)}), Int(1)), ZSQL_INTEGER, 0,
         1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // These expressions do not pass through Eval, so the loop has to own and free them itself.
        std::unique_ptr<SQLRSSCValueExpr> e(c.expression);
        SQLColumnDescriptor d;
        // The descriptor is requested without a Bind before it, so working it out must not depend
        // on bound stores.
        e->GetColumnDescriptor(&d);
        EXPECT_EQ(d.GetType(), c.type);
        EXPECT_EQ(d.GetKind(), c.kind);
        EXPECT_EQ(d.GetNullability(), c.nullability);
        // The length is compared for strings only; the 0 in the length column of the other rows is
        // a filler and is not checked.
        if (c.type == ZSQL_STRING) {
            EXPECT_EQ(d.GetLength(), c.length);
        }
    }
}

// Column 2 is an outer join's NULL column, column 5 is not.
TEST(RsscCase, AnswersWhenOuterJoinColumnsAreNull) {
    // The interval includes both ends, so (2, 2) covers exactly column 2.
    List<Interval<int>> nullified;
    nullified.Append(Interval<int>(2, 2));
    // The parameter reference is given this object's address, so the parameter is declared before
    // the table and outlives the expressions, which are deleted in the loop.
    SQLParameter parameter(ZSQL_INTEGER);
    const struct {
        const char *what;
        SQLRSSCValueExpr *expression;
        // As the rows show, 1 means the value cannot be NULL, 2 that it must be NULL, and 4 that
        // both are possible. CASE WHEN l.y = 5 THEN r.x END gives 2 because both ways out are
        // NULL: the THEN is the nullified column and the ELSE is missing.
        int answer;
    } cases[] = {
        {"COALESCE(r.x, 0)", new SQLRSSCCoalesce(Clauses({Arg(Col(2)), Arg(Int(0))})), 1},
        {"COALESCE(r.x, r.x)", new SQLRSSCCoalesce(Clauses({Arg(Col(2)), Arg(Col(2))})), 2},
        {"COALESCE(r.x, :p)",
         new SQLRSSCCoalesce(Clauses({Arg(Col(2)), Arg(new SQLRSSCParameterRef(&parameter))})), 4},
        {"CASE r.x WHEN 1 THEN 5 ELSE 6: only the ELSE",
         new SQLRSSCSimpleCase(Col(2), Clauses({When(Int(1), Int(5))}), Int(6)), 1},
        {"CASE r.x WHEN 1 THEN 5 END",
         new SQLRSSCSimpleCase(Col(2), Clauses({When(Int(1), Int(5))}), nullptr), 2},
        {"CASE WHEN r.x = 5 THEN 1 ELSE r.x: no WHEN can fire",
         new SQLRSSCSearchedCase(Clauses({When(Eq(Col(2), Int(5)), Int(1))}), Col(2)), 2},
        {"CASE WHEN l.y = 5 THEN r.x END",
         new SQLRSSCSearchedCase(Clauses({When(Eq(Col(5), Int(5)), Col(2))}), nullptr), 2},
        {"CASE WHEN l.y = 5 THEN 1 ELSE 2",
         new SQLRSSCSearchedCase(Clauses({When(Eq(Col(5), Int(5)), Int(1))}), Int(2)), 1},
        {"CASE WHEN l.y = 5 THEN 1 END",
         new SQLRSSCSearchedCase(Clauses({When(Eq(Col(5), Int(5)), Int(1))}), nullptr), 4},
        {"CASE WHEN l.y = 5 THEN r.x ELSE 1",
         new SQLRSSCSearchedCase(Clauses({When(Eq(Col(5), Int(5)), Col(2))}), Int(1)), 4},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expression->IsNullOnNullifiedCols(0, &nullified), c.answer) << c.what;
        delete c.expression;
    }
    // Over them, a comparison keeps an outer join outer (true stays possible) or not.
    std::unique_ptr<SQLRSSCSearchCond> keeps(
        Eq(new SQLRSSCCoalesce(Clauses({Arg(Col(2)), Arg(Int(0))})), Int(0)));
    // The answer is a set of possible truth values held as bits, so the mask asks only whether
    // TRUE is among them. With column 2 NULL the COALESCE gives 0, and 0 = 0 can be true.
    EXPECT_NE(keeps->RejectsAllOnNullifiedCols(0, &nullified) & SQL_TRUE, 0);
    std::unique_ptr<SQLRSSCSearchCond> rejects(
        Eq(new SQLRSSCSearchedCase(Clauses({When(Eq(Col(2), Int(5)), Int(1))}), nullptr), Int(1)));
    // Here the whole set is compared. With column 2 NULL the WHEN is unknown, the CASE without
    // ELSE is NULL, and NULL = 1 is unknown, so TRUE cannot occur.
    EXPECT_EQ(rejects->RejectsAllOnNullifiedCols(0, &nullified), SQL_UNKNOWN);
}

TEST(RsscCase, TokenStringsWriteAbsentPartsAsTheNullToken) {
    // Takes ownership like Eval and encodes at depth 0. The list for outer references is needed by
    // the call but is not looked at, since the expressions encoded here hold only constants.
    const auto tokens = [](SQLRSSCValueExpr *e) {
        std::unique_ptr<SQLRSSCValueExpr> owned(e);
        SQLTokenString t;
        pSQLOuterCRef2ParamList outer;
        e->createTokenString(&t, 0, &outer);
        // Built with an explicit length, so zero bytes in the encoding stay part of the
        // comparison.
        return std::string(reinterpret_cast<const char *>(t.Bytes()),
                           static_cast<size_t>(t.Length()));
    };
    SQLTokenString simple;
    simple.AppendToken(SQLNWTVESimpleCase);
    simple.AppendToken(SQLNWTVEIntegerConst);
    simple.AppendBs4(1);
    // The number of WHEN clauses; the 1 just before it is the value of the operand constant.
    simple.AppendBs4(1);
    simple.AppendToken(SQLNWTVEIntegerConst);
    simple.AppendBs4(2);
    // The absent THEN value first, then the absent ELSE. Each keeps its place as a null token, so
    // the items that follow a clause can be found without any flags.
    simple.AppendToken(SQLNWTNull);
    simple.AppendToken(SQLNWTNull);
    EXPECT_EQ(tokens(new SQLRSSCSimpleCase(Int(1), Clauses({When(Int(2), nullptr)}), nullptr)),
              std::string(reinterpret_cast<const char *>(simple.Bytes()),
                          static_cast<size_t>(simple.Length())));
    SQLTokenString coalesce;
    coalesce.AppendToken(SQLNWTVECoalesce);
    // The argument count comes directly after the token, since COALESCE has no operand. The unused
    // value and condition slots of its clauses leave no null tokens behind.
    coalesce.AppendBs4(2);
    coalesce.AppendToken(SQLNWTVEIntegerConst);
    coalesce.AppendBs4(3);
    coalesce.AppendToken(SQLNWTVEIntegerConst);
    coalesce.AppendBs4(4);
    EXPECT_EQ(tokens(new SQLRSSCCoalesce(Clauses({Arg(Int(3)), Arg(Int(4))}))),
              std::string(reinterpret_cast<const char *>(coalesce.Bytes()),
                          static_cast<size_t>(coalesce.Length())));
}

}  // namespace

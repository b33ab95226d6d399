// The prefix token form of runtime conditions and value expressions: which items follow each
// node's token and in which order, absent operands, the crossed comparison codes, and column
// references that leave the encoded tree becoming parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/NetWork/SQLTokenCodes.h"
#include "db/lib/sql/NetWork/SQLTokenString.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"

namespace {

// Length 12 and, as the last argument, depth 1 return in the test of outer references, where they
// are read back from the encoded parameter.
const SQLColumnDescriptor kText(nullptr, ZSQL_STRING, 12, 0, 1, 2, 1);

// Level 0 is the row at hand; a negative level points to an enclosing query.
SQLRSSCValueExpr *Col(int column, int level = 0) {
    return new SQLRSSCColumnRef(kText, level, column);
}
SQLRSSCValueExpr *Int(int v) {
    return new SQLRSSCIntegerConst(v);
}
SQLRSSCValueExpr *Str(const char *s) {
    return new SQLRSSCStringConst(static_cast<int>(std::strlen(s)), s);
}
pSQLRSSCValueExprList *List1(SQLRSSCValueExpr *e) {
    auto *l = new pSQLRSSCValueExprList();
    l->Append(e);
    return l;
}
// The default operator 0 is equality, which the connective tests rely on.
SQLRSSCSearchCond *Eq(int column, int value, int oper = 0) {
    return new SQLRSSCComparison(List1(Col(column)), oper, List1(Int(value)));
}

// The bytes of an encoding, as hex.
std::string Hex(const SQLTokenString &t) {
    // Two digits for each byte, the high half first, with a blank between bytes: the byte 9A
    // becomes "9A". A failed comparison then prints readable text instead of raw bytes.
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < t.Length(); ++i) {
        if (i) s += ' ';
        s += digits[t.Bytes()[i] >> 4];
        s += digits[t.Bytes()[i] & 15];
    }
    return s;
}

// Deletes the condition after encoding it and drops the list of outer references, so a test that
// needs that list has to call createTokenString itself.
std::string Encoded(SQLRSSCSearchCond *c, int depth = 0) {
    SQLTokenString t;
    pSQLOuterCRef2ParamList outer;
    c->createTokenString(&t, depth, &outer);
    delete c;
    return Hex(t);
}

// The same for value expressions, which come in through another base class.
std::string Encoded(SQLRSSCValueExpr *e, int depth = 0) {
    SQLTokenString t;
    pSQLOuterCRef2ParamList outer;
    e->createTokenString(&t, depth, &outer);
    delete e;
    return Hex(t);
}

// The expected items, written with the token string's own writers.
std::string Expect(const std::function<void(SQLTokenString &)> &write) {
    // Expected and actual encodings both begin with a fresh token string, so their texts can be
    // compared directly.
    SQLTokenString t;
    write(t);
    return Hex(t);
}

// The level is written before the column, the reverse of this helper's parameters.
void ColRef(SQLTokenString &t, int column, int level = 0) {
    t.AppendToken(SQLNWTVEColRef);
    t.AppendBs2(level);
    t.AppendBs2(column);
}
void IntConst(SQLTokenString &t, int v) {
    t.AppendToken(SQLNWTVEIntegerConst);
    t.AppendBs4(v);
}

}  // namespace

TEST(RsscEncoding, GoldenBytesOfAComparison) {
    // 410 = 9A 01, bs2 1, ColRef(0, 3) = 540 = 1C 02, bs2 0, bs2 3, IntegerConst 552 = 28 02, 7.
    const std::string token = Expect([](SQLTokenString &t) { t.AppendToken(SQLNWTSCEquals); });
    // Only the last five characters, two bytes, are looked at, so it does not matter if something
    // comes before the token. 410 is 19A in hex, and the low byte 9A is written first.
    EXPECT_EQ(token.substr(token.size() - 5), "9A 01");
    SQLTokenString t;
    pSQLOuterCRef2ParamList outer;
    SQLRSSCComparison *c = static_cast<SQLRSSCComparison *>(Eq(3, 7));
    c->createTokenString(&t, 0, &outer);
    delete c;
    // Reading goes through a second token string made from the bytes, which starts at the front.
    // The reads have to follow the order of writing exactly.
    SQLTokenString again(t.Bytes(), t.Length());
    EXPECT_EQ(again.ReadToken(), 410);
    // The number of value pairs compared, not the length of the data.
    EXPECT_EQ(again.ReadBs2(), 1);
    EXPECT_EQ(again.ReadToken(), 540);
    EXPECT_EQ(again.ReadBs2(), 0);
    EXPECT_EQ(again.ReadBs2(), 3);
    EXPECT_EQ(again.ReadToken(), 552);
    EXPECT_EQ(again.ReadBs4(), 7);
    // Shows that nothing comes after the last constant, which the reads above could not tell.
    EXPECT_TRUE(again.AtEnd());
}

TEST(RsscEncoding, ConnectivesCountTheirOperandsAndKeepNestedGroups) {
    auto *inner = new pSQLRSSCSearchCondList();
    inner->Append(Eq(1, 1));
    inner->Append(Eq(2, 2));
    auto *outerList = new pSQLRSSCSearchCondList();
    outerList->Append(Eq(3, 3));
    outerList->Append(new SQLRSSCAnd(inner));  // a nested AND keeps its own group
    outerList->Append(new SQLRSSCNot(Eq(4, 4)));
    // The outer AND counts 3 operands: a comparison, the nested AND and the NOT. The nested AND
    // writes its own token and its count 2, so its two comparisons do not add to the outer count.
    const std::string expected = Expect([](SQLTokenString &t) {
        auto eq = [&](int c, int v) {
            t.AppendToken(SQLNWTSCEquals);
            t.AppendBs2(1);
            ColRef(t, c);
            IntConst(t, v);
        };
        t.AppendToken(SQLNWTSCAnd);
        t.AppendBs2(3);
        eq(3, 3);
        t.AppendToken(SQLNWTSCAnd);
        t.AppendBs2(2);
        eq(1, 1);
        eq(2, 2);
        // NOT has exactly one operand, so no count follows its token.
        t.AppendToken(SQLNWTSCNot);
        eq(4, 4);
    });
    EXPECT_EQ(Encoded(new SQLRSSCAnd(outerList)), expected);
}

TEST(RsscEncoding, ComparisonOperatorsWriteTheirCodesWithFourAndThreeCrossed) {
    // Indexed by the operator number: operator 3 writes 414 and operator 4 writes 413, while the
    // others follow in order from 410.
    const int expected[6] = {410, 411, 412, 414, 413, 415};
    for (int oper = 0; oper < 6; ++oper) {
        SQLTokenString t;
        pSQLOuterCRef2ParamList outer;
        SQLRSSCSearchCond *c = Eq(1, 1, oper);
        c->createTokenString(&t, 0, &outer);
        delete c;
        // Only the leading token is read; the operands are the same in each round.
        SQLTokenString read(t.Bytes(), t.Length());
        EXPECT_EQ(read.ReadToken(), expected[oper]) << oper;
    }
}

TEST(RsscEncoding, RowValuesBetweenAndInLists) {
    auto *left = new pSQLRSSCValueExprList(), *right = new pSQLRSSCValueExprList();
    left->Append(Col(1));
    left->Append(Col(2));
    right->Append(Int(5));
    right->Append(Int(6));
    // The width of the rows, 2, is written once and holds for both sides: the whole left row comes
    // first, then the whole right one.
    EXPECT_EQ(Encoded(new SQLRSSCComparison(left, 2, right)), Expect([](SQLTokenString &t) {
                  t.AppendToken(SQLNWTSCLessThan);
                  t.AppendBs2(2);
                  ColRef(t, 1);
                  ColRef(t, 2);
                  IntConst(t, 5);
                  IntConst(t, 6);
              }));
    // One width serves all three rows, which follow as value, lower bound and upper bound.
    EXPECT_EQ(Encoded(new SQLRSSCBetween(List1(Col(1)), List1(Int(1)), List1(Int(9)))),
              Expect([](SQLTokenString &t) {
                  t.AppendToken(SQLNWTSCBetween);
                  t.AppendBs2(1);
                  ColRef(t, 1);
                  IntConst(t, 1);
                  IntConst(t, 9);
              }));
    auto *members = new pSQLRSSCValueExprList();
    members->Append(Int(1));
    members->Append(Int(2));
    // Here the count comes after the value, because it counts the members and the value is always
    // a single one.
    EXPECT_EQ(Encoded(new SQLRSSCInSet(Col(4), members)), Expect([](SQLTokenString &t) {
                  t.AppendToken(SQLNWTSCInSet);
                  ColRef(t, 4);
                  t.AppendBs2(2);
                  IntConst(t, 1);
                  IntConst(t, 2);
              }));
    EXPECT_EQ(Encoded(new SQLRSSCIsNull(Col(4))), Expect([](SQLTokenString &t) {
                  t.AppendToken(SQLNWTSCIsNull);
                  ColRef(t, 4);
              }));
}

TEST(RsscEncoding, AbsentOperandsWriteNullAndLikeWithoutAnsiHasNoEscapePlace) {
    // Shared by both LIKE forms, which differ only in their token and in what follows the pattern.
    auto pattern = [](SQLTokenString &t) {
        t.AppendToken(SQLNWTVEStringConst);
        t.AppendMemory(2, "a%");
    };
    // With the last argument 0 the escape has no place at all. With 1, as in the next check, the
    // place exists and an absent escape fills it with the null token.
    EXPECT_EQ(Encoded(new SQLRSSCLike(Col(1), Str("a%"), nullptr, 0)),
              Expect([&](SQLTokenString &t) {
                  t.AppendToken(SQLNWTSCLikeRegexp);
                  ColRef(t, 1);
                  pattern(t);
              }));
    EXPECT_EQ(Encoded(new SQLRSSCLike(Col(1), Str("a%"), nullptr, 1)),
              Expect([&](SQLTokenString &t) {
                  t.AppendToken(SQLNWTSCLikeAnsi);
                  ColRef(t, 1);
                  pattern(t);
                  t.AppendToken(SQLNWTNull);
              }));
    // The missing third operand still writes a null token, so the operand count of the node stays
    // fixed.
    EXPECT_EQ(Encoded(new SQLRSSCSubstr(Col(1), Int(2), nullptr)), Expect([](SQLTokenString &t) {
                  t.AppendToken(SQLNWTVESubstr);
                  ColRef(t, 1);
                  IntConst(t, 2);
                  t.AppendToken(SQLNWTNull);
              }));
    // The side to trim is a token of its own directly after the node's token; then come the absent
    // characters as a null token and the text last.
    EXPECT_EQ(Encoded(new SQLRSSCTrim(1, nullptr, Col(1))), Expect([](SQLTokenString &t) {
                  t.AppendToken(SQLNWTVETrim);
                  t.AppendToken(SQLNWTTrimTrailing);
                  t.AppendToken(SQLNWTNull);
                  ColRef(t, 1);
              }));
}

TEST(RsscEncoding, OuterReferencesBecomeParametersWithStableIds) {
    // Seen from a subquery encoded with its outer query (depth 1), level -1 stays a reference.
    EXPECT_EQ(Encoded(Col(3, -1), 1), Expect([](SQLTokenString &t) { ColRef(t, 3, -1); }));

    // Encoded alone (depth 0) it points above the tree: a parameter, the same one each time.
    SQLTokenString t;
    // The list remembers which outer columns already have a parameter. It has to be the same list
    // for all three calls, or equal references would not meet in it.
    pSQLOuterCRef2ParamList outer;
    // The first two are separate nodes for the same level and column, so a shared id can only come
    // from comparing those and not the node's address.
    SQLRSSCValueExpr *a = Col(3, -1), *b = Col(3, -1), *other = Col(4, -1);
    a->createTokenString(&t, 0, &outer);
    b->createTokenString(&t, 0, &outer);
    other->createTokenString(&t, 0, &outer);
    delete a;
    delete b;
    delete other;
    // Three references but two different columns, so there are two entries. The nodes are already
    // deleted here, and the entries remain usable without them.
    ASSERT_EQ(outer.Count(), 2);
    SQLTokenString read(t.Bytes(), t.Length());
    int ids[3];
    for (int &id : ids) {
        // Each reference writes the parameter token, the id, the value type, the length and the
        // depth, in this order.
        EXPECT_EQ(read.ReadToken(), SQLNWTVEParameterRef);
        id = read.ReadBs4();
        EXPECT_EQ(read.ReadValueType(), ZSQL_STRING);
        EXPECT_EQ(read.ReadBs4(), 12);  // the column's length
        EXPECT_EQ(read.ReadBs4(), 1);   // and depth
    }
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_NE(ids[0], ids[2]);
    // Places the list at its first entry, which Current then reads; entries stand in the order in
    // which their columns were first met.
    outer.First();
    EXPECT_EQ((*outer.Current())->level, -1);
    EXPECT_EQ((*outer.Current())->column, 3);
    // The entry's parameter carries the id written into the bytes. This is the link by which the
    // outer column's value can be matched with the encoded expression.
    EXPECT_EQ((*outer.Current())->parameter->GetId(), ids[0]);
}

TEST(RsscEncoding, LeavesOperatorsAndFunctions) {
    SQLParameter p(ZSQL_STRING);
    p.SetStringLength(8);
    p.SetCount(1);
    EXPECT_EQ(Encoded(new SQLRSSCParameterRef(&p)), Expect([&](SQLTokenString &t) {
                  t.AppendToken(SQLNWTVEParameterRef);
                  // The id is asked from the object and not written as a number, because it is
                  // given at run time.
                  t.AppendBs4(p.GetId());
                  t.AppendValueType(ZSQL_STRING);
                  t.AppendBs4(8);
                  t.AppendBs4(1);
              }));
    EXPECT_EQ(Encoded(new SQLRSSCRealConst(2.5)), Expect([](SQLTokenString &t) {
                  t.AppendToken(SQLNWTVERealConst);
                  t.AppendDouble(2.5);
              }));
    // 2 to the power of 40 does not fit into 32 bits, so a writer that used only four bytes would
    // lose it.
    EXPECT_EQ(Encoded(new SQLRSSCTimestampConst(1LL << 40)), Expect([](SQLTokenString &t) {
                  t.AppendToken(SQLNWTVETimeStampConst);
                  t.AppendBs8(1LL << 40);
              }));
    EXPECT_EQ(Encoded(new SQLRSSCReinterpretCast(Int(3), ZSQL_DATE)), Expect([](SQLTokenString &t) {
                  t.AppendToken(SQLNWTVEReinterpretCast);
                  t.AppendValueType(ZSQL_DATE);
                  IntConst(t, 3);
              }));
    // Binary operators write their token, then the left and the right operand; having always two,
    // they need no count.
    struct Op {
        SQLRSSCValueExpr *e;
        int token;
    } ops[] = {
        {new SQLRSSCAdd(Col(1), Int(1)), 500},      {new SQLRSSCSubtract(Col(1), Int(1)), 501},
        {new SQLRSSCMultiply(Col(1), Int(1)), 502}, {new SQLRSSCDivide(Col(1), Int(1)), 503},
        {new SQLRSSCModulo(Col(1), Int(1)), 504},   {new SQLRSSCConcatenate(Col(1), Int(1)), 510},
        {new SQLRSSCIndexing(Col(1), Int(1)), 520}};
    for (const Op &op : ops)
        EXPECT_EQ(Encoded(op.e), Expect([&](SQLTokenString &t) {
                      t.AppendToken(op.token);
                      ColRef(t, 1);
                      IntConst(t, 1);
                  }));

    auto *cast = new SQLRSSCCast(SQLCastType{ZSQL_STRING, 10, 1});
    cast->AddArgument(Col(2));
    EXPECT_EQ(Encoded(cast), Expect([](SQLTokenString &t) {
                  t.AppendToken(SQLNWTVECast);
                  t.AppendValueType(ZSQL_STRING);
                  t.AppendBs4(10);
                  // The first 1 is the third field of the cast type, the second the number of
                  // arguments; they differ in width, one byte against two.
                  t.AppendBs1(1);
                  t.AppendBs2(1);
                  ColRef(t, 2);
              }));
    auto *extract = new SQLRSSCExtract(1);
    extract->AddArgument(Col(2));
    EXPECT_EQ(Encoded(extract), Expect([](SQLTokenString &t) {
                  t.AppendToken(SQLNWTVEExtract);
                  // The date-time field has its own writer and stands between the token and the
                  // argument count.
                  t.AppendDateTimeField(1);
                  t.AppendBs2(1);
                  ColRef(t, 2);
              }));
    // One class serves both directions: the flag only selects the token and is not written itself.
    for (int upper : {1, 0}) {
        auto *fold = new SQLRSSCFold(upper);
        fold->AddArgument(Col(2));
        EXPECT_EQ(Encoded(fold), Expect([&](SQLTokenString &t) {
                      t.AppendToken(upper ? SQLNWTVEUpper : SQLNWTVELower);
                      t.AppendBs2(1);
                      ColRef(t, 2);
                  }));
    }
    auto *tz = new SQLRSSCConvertTZ();
    tz->AddArgument(Col(2));
    tz->AddArgument(Str("UTC0"));
    tz->AddArgument(Str("CET-1"));
    const std::string tzBytes = Encoded(tz);
    const std::string tzHead = Expect([](SQLTokenString &t) {
        t.AppendToken(SQLNWTVEConvertTZ);
        t.AppendBs2(3);
    });
    // Only the token and the argument count of 3 are compared, so the encoding of the three
    // arguments is not checked here.
    EXPECT_EQ(tzBytes.substr(0, tzHead.size()), tzHead);
    struct Ml {
        SQLRSSCMLFunction *f;
        int token;
    } mls[] = {{new SQLRSSCMLOneLang(2), 575},
               {new SQLRSSCMLLangOf(2), 576},
               {new SQLRSSCMLCheckInLang(2), 577}};
    for (const Ml &ml : mls) {
        ml.f->AddArgument(Col(5));
        EXPECT_EQ(Encoded(ml.f), Expect([&](SQLTokenString &t) {
                      t.AppendToken(ml.token);
                      // The constructor's 2 comes first, in four bytes, followed by the argument
                      // count in two.
                      t.AppendBs4(2);
                      t.AppendBs2(1);
                      ColRef(t, 5);
                  }));
    }
}

TEST(RsscEncoding, AMultiLanguageOuterColumnCannotBecomeAParameter) {
    const SQLColumnDescriptor multiLanguage(nullptr, ZSQL_ML_STRING, 10, 0, 1, 2, 1);
    // Level -1 encoded at depth 0 points above the tree, so the reference would have to become a
    // parameter, which is refused for this column type.
    SQLRSSCColumnRef outer(multiLanguage, -1, 3);
    SQLTokenString t;
    pSQLOuterCRef2ParamList refs;
    try {
        outer.createTokenString(&t, 0, &refs);
        // Reached only if no exception was thrown; FAIL then leaves the test at once.
        FAIL() << "encoded";
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.SqlState(), "QP999");
        EXPECT_EQ(e.NativeError(), 215);
    }
    // The refusal comes before any output: no entry was added to the list and no byte was written
    // to the token string.
    EXPECT_EQ(refs.Count(), 0);
    EXPECT_EQ(t.Length(), 0);
}

// The vocabulary of the wire: every token code with the name traces print for it, the codes
// without a name, and the mapped writers and readers of value types, join types and date-time
// fields.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/NetWork/SQLTokenCodes.h"
#include "db/lib/sql/NetWork/SQLTokenString.h"
#include "sql_tree_support.h"

using sqltree::Trace;

namespace {

// The token codes and their trace names, as drivers and trace readers know them.
const std::map<int, std::string> kNamedCodes = {
    {1, "SQLNWTPacketForStmt"},
    {2, "SQLNWTPacketForSession"},
    {3, "SQLNWTPacketForDriver"},
    {7, "SQLNWTLanguageLevel"},
    {11, "SQLNWTPacketPrepare"},
    {12, "SQLNWTPacketAttach"},
    {13, "SQLNWTPacketBindParams"},
    {14, "SQLNWTPacketSetTimeOut"},
    {15, "SQLNWTPacketSetMaxRows"},
    {16, "SQLNWTPacketExec"},
    {17, "SQLNWTPacketFetch"},
    {18, "SQLNWTPacketBreak"},
    {19, "SQLNWTPacketClose"},
    {20, "SQLNWTPacketDestroy"},
    {21, "SQLNWTPacketSkipRows"},
    {27, "SQLNWTMissingDDs"},
    {28, "SQLNWTHandlePendingPackets"},
    {29, "SQLNWTDiagRec"},
    {30, "SQLNWTStmtNotCreated"},
    {32, "SQLNWTStmtPrepared"},
    {33, "SQLNWTStmtAttached"},
    {34, "SQLNWTStmtExecuted"},
    {40, "SQLNWTNull"},
    {41, "SQLNWTTerminator"},
    {50, "SQLNWTAscending"},
    {51, "SQLNWTDescending"},
    {60, "SQLNWTColumnId"},
    {61, "SQLNWTCountStar"},
    {62, "SQLNWTCount"},
    {63, "SQLNWTMin"},
    {64, "SQLNWTMax"},
    {65, "SQLNWTSum"},
    {66, "SQLNWTAvg"},
    {70, "SQLNWTTrimLeading"},
    {71, "SQLNWTTrimTrailing"},
    {72, "SQLNWTTrimBoth"},
    {80, "SQLNWTAll"},
    {81, "SQLNWTDistinct"},
    {101, "SQLNWTTypeString"},
    {102, "SQLNWTTypeInteger"},
    {103, "SQLNWTTypeReal"},
    {104, "SQLNWTTypeDate"},
    {105, "SQLNWTTypeTimeStamp"},
    {106, "SQLNWTTypeIntervalDays"},
    {107, "SQLNWTTypeIntervalSeconds"},
    {108, "SQLNWTTypeRaw"},
    {120, "SQLNWTJoinTypeInner"},
    {121, "SQLNWTJoinTypeLeft"},
    {122, "SQLNWTJoinTypeRight"},
    {123, "SQLNWTJoinTypeFull"},
    {130, "SQLNWTDateTimeYear"},
    {131, "SQLNWTDateTimeMonth"},
    {132, "SQLNWTDateTimeDay"},
    {133, "SQLNWTDateTimeHour"},
    {134, "SQLNWTDateTimeMinute"},
    {135, "SQLNWTDateTimeSecond"},
    {200, "SQLNWTResultSet"},
    {201, "SQLNWTEndOfSet"},
    {210, "SQLNWTNrRowsProcessed"},
    {300, "SQLNWTRSProject"},
    {301, "SQLNWTRSPrepare"},
    {302, "SQLNWTRSSort"},
    {303, "SQLNWTRSGroup"},
    {304, "SQLNWTRSFilter"},
    {305, "SQLNWTRSConstLeftOuterJoin"},
    {306, "SQLNWTRSJoin"},
    {308, "SQLNWTRSTable"},
    {309, "SQLNWTRSUnion"},
    {310, "SQLNWTRSHints"},
    {330, "SQLNWTETDelete"},
    {331, "SQLNWTETUpdate"},
    {400, "SQLNWTSCAnd"},
    {401, "SQLNWTSCOr"},
    {402, "SQLNWTSCNot"},
    {410, "SQLNWTSCEquals"},
    {411, "SQLNWTSCNotEquals"},
    {412, "SQLNWTSCLessThan"},
    {413, "SQLNWTSCLessThanOrEquals"},
    {414, "SQLNWTSCGreaterThan"},
    {415, "SQLNWTSCGreaterThanOrEquals"},
    {420, "SQLNWTSCBetween"},
    {421, "SQLNWTSCInSet"},
    {422, "SQLNWTSCLikeRegexp"},
    {423, "SQLNWTSCInSubquery"},
    {424, "SQLNWTSCExists"},
    {425, "SQLNWTSCIsNull"},
    {426, "SQLNWTSCLikeAnsi"},
    {500, "SQLNWTVEAdd"},
    {501, "SQLNWTVESubtract"},
    {502, "SQLNWTVEMultiply"},
    {503, "SQLNWTVEDivide"},
    {504, "SQLNWTVEModulo"},
    {510, "SQLNWTVEConcatenate"},
    {511, "SQLNWTVESubstr"},
    {512, "SQLNWTVETrim"},
    {520, "SQLNWTVEIndexing"},
    {530, "SQLNWTVEReinterpretCast"},
    {540, "SQLNWTVEColRef"},
    {541, "SQLNWTVEParameterRef"},
    {550, "SQLNWTVEScalarSubquery"},
    {551, "SQLNWTVEStringConst"},
    {552, "SQLNWTVEIntegerConst"},
    {553, "SQLNWTVERealConst"},
    {554, "SQLNWTVEDateConst"},
    {555, "SQLNWTVETimeStampConst"},
    {558, "SQLNWTVERawConst"},
    {559, "SQLNWTVESimpleCase"},
    {560, "SQLNWTVETextContent"},
    {561, "SQLNWTVEPTFunc"},
    {562, "SQLNWTVESearchedCase"},
    {563, "SQLNWTVECoalesce"},
    {570, "SQLNWTVEConvertTZ"},
    {571, "SQLNWTVECast"},
    {572, "SQLNWTVEExtract"},
    {573, "SQLNWTVEUpper"},
    {574, "SQLNWTVELower"},
    {575, "SQLNWTVEMLOneLang"},
    {576, "SQLNWTVEMLLangOf"},
    {577, "SQLNWTVEMLCheckInLang"},
    {1002, "SQLNWTIndexHints"},
    {1003, "SQLNWTNoIndexHints"},
    {1011, "SQLNWTHintsArrayFetchingEnabled"},
    {1012, "SQLNWTHintsArrayFetchingDisabled"},
    {1013, "SQLNWTHintsArrayFetchingSize"},
    {1014, "SQLNWTHintsOrdered"},
    {1015, "SQLNWTHintsStringHint"},
    {1016, "SQLNWTHintsRowModeAllRows"},
    {1017, "SQLNWTHintsRowModeFirstRows"},
    {1018, "SQLNWTHintsNoHints"},
};

// The trace object has to exist before Dump runs, since it collects what is written to the trace
// while it lives.
std::string DumpOf(const SQLTokenString &tokens) {
    Trace trace;
    tokens.Dump();
    return trace.Text();
}

// Goes through the codes in both directions: a code in the table must have exactly that name, and
// a code not in the table must have none. Adding, renaming or removing a token name therefore
// needs the same change in the table above.
TEST(SqlTokenCodes, EveryCodeDumpsWithItsNameAndNoOtherCodeHasOne) {
    int named = 0;
    // The range ends above 1018, the highest code in the table, so the codes just past it are
    // checked for having no name as well.
    for (int code = 0; code <= 1100; ++code) {
        SQLTokenString tokens;
        tokens.AppendToken(code);
        // A second token with a known name shows whether the dump goes on after the first one or
        // stops there.
        tokens.AppendToken(SQLNWTNull);
        const auto entry = kNamedCodes.find(code);
        if (entry != kNamedCodes.end()) {
            ++named;
            // Compares the characters, and a null name counts as a difference instead of being
            // dereferenced.
            EXPECT_STREQ(SQLNWTokenName(code), entry->second.c_str()) << code;
            // Each token is printed as its type, its name and a blank, and the blank stays before
            // the line end. Code 7 gives "SQLNWTtoken SQLNWTLanguageLevel SQLNWTtoken SQLNWTNull
            // ".
            EXPECT_EQ(DumpOf(tokens),
                      "SQLNWTtoken " + entry->second + " SQLNWTtoken SQLNWTNull \n");
        } else {
            EXPECT_EQ(SQLNWTokenName(code), nullptr) << code;
            // The dump stops at a code without a name and ends the line there.
            EXPECT_EQ(DumpOf(tokens),
                      "Unimplemented Log(SQLNWTToken) " + std::to_string(code) + "\n");
        }
    }
    // Proves that the loop met every entry of the table. A named code added above the loop's limit
    // would make this count too small, and the limit would have to be raised.
    EXPECT_EQ(named, static_cast<int>(kNamedCodes.size()));
    // The largest code that fits the two bytes of a token, far outside the range of the loop.
    EXPECT_EQ(SQLNWTokenName(65535), nullptr);
    // The array parameter value has a code but no trace name.
    EXPECT_EQ(SQLNWTArrayValue, 110);
    EXPECT_EQ(SQLNWTokenName(SQLNWTArrayValue), nullptr);
}

// Writes each value with its mapped writer, checks the bytes, and reads it back with the matching
// reader, so an error made alike in both directions still shows in the bytes.
TEST(SqlTokenCodes, TypesJoinTypesAndFieldsMapToTheirTokens) {
    // The value is the number used in the program and the code is the token that stands for it in
    // the string. Writer and reader of one row must belong to the same mapping.
    struct Case {
        // Pointers to member functions let one loop serve all three mappings.
        void (SQLTokenString::*write)(int);
        int value;
        int code;
        int (SQLTokenString::*read)();
    };
    // Value types are powers of two and do not follow the order of their codes: 1 becomes 102, but
    // 2 becomes 101. Join types and fields are plain offsets, 120 + value and 130 + value, so join
    // type 2 is 122 and field 5 is 135.
    const Case cases[] = {
        {&SQLTokenString::AppendValueType, 1, 102, &SQLTokenString::ReadValueType},
        {&SQLTokenString::AppendValueType, 2, 101, &SQLTokenString::ReadValueType},
        {&SQLTokenString::AppendValueType, 4, 103, &SQLTokenString::ReadValueType},
        {&SQLTokenString::AppendValueType, 8, 104, &SQLTokenString::ReadValueType},
        {&SQLTokenString::AppendValueType, 16, 105, &SQLTokenString::ReadValueType},
        {&SQLTokenString::AppendValueType, 32, 106, &SQLTokenString::ReadValueType},
        {&SQLTokenString::AppendValueType, 64, 107, &SQLTokenString::ReadValueType},
        {&SQLTokenString::AppendValueType, 256, 108, &SQLTokenString::ReadValueType},
        {&SQLTokenString::AppendJoinType, 0, 120, &SQLTokenString::ReadJoinType},
        {&SQLTokenString::AppendJoinType, 1, 121, &SQLTokenString::ReadJoinType},
        {&SQLTokenString::AppendJoinType, 2, 122, &SQLTokenString::ReadJoinType},
        {&SQLTokenString::AppendJoinType, 3, 123, &SQLTokenString::ReadJoinType},
        {&SQLTokenString::AppendDateTimeField, 0, 130, &SQLTokenString::ReadDateTimeField},
        {&SQLTokenString::AppendDateTimeField, 1, 131, &SQLTokenString::ReadDateTimeField},
        {&SQLTokenString::AppendDateTimeField, 2, 132, &SQLTokenString::ReadDateTimeField},
        {&SQLTokenString::AppendDateTimeField, 3, 133, &SQLTokenString::ReadDateTimeField},
        {&SQLTokenString::AppendDateTimeField, 4, 134, &SQLTokenString::ReadDateTimeField},
        {&SQLTokenString::AppendDateTimeField, 5, 135, &SQLTokenString::ReadDateTimeField},
    };
    for (const Case &c : cases) {
        SQLTokenString tokens;
        (tokens.*c.write)(c.value);
        // One token is a type byte and a two-byte code. The check is fatal because the next lines
        // index these three bytes.
        ASSERT_EQ(tokens.Length(), 3);
        // 7 is the type byte of a token item, so the mapped writers produce ordinary tokens and no
        // item type of their own.
        EXPECT_EQ(tokens.Bytes()[0], 7);
        // The low byte comes first, and the shift binds tighter than the OR. Value type 1 is code
        // 102, so the bytes are 7, 102, 0 and the sum is 102 | 0 << 8 = 102.
        EXPECT_EQ(tokens.Bytes()[1] | tokens.Bytes()[2] << 8, c.code) << c.value;
        EXPECT_EQ((tokens.*c.read)(), c.value) << c.code;
        // The reader must have consumed the whole token, or the next item of a longer string would
        // be read from the wrong place.
        EXPECT_TRUE(tokens.AtEnd());
    }
}

// A type, join type or field token outside its table is a string no writer of ours makes: it
// came from a peer, and is refused as malformed without moving the reader.
TEST(SqlTokenCodes, ReadersRefuseCodesOutsideTheirTables) {
    // Has no value, only the raw code, because none of these codes has a meaning for the reader it
    // is given to.
    struct Case {
        int code;
        int (SQLTokenString::*read)();
    };
    // Takes the neighbours of each range: 100 and 109 around the value types 101 to 108, 119 and
    // 124 around the join types, 129 and 136 around the fields. The codes 120 and 102 are valid
    // tokens, but given to the reader of another mapping.
    const Case cases[] = {
        {100, &SQLTokenString::ReadValueType},     {109, &SQLTokenString::ReadValueType},
        {110, &SQLTokenString::ReadValueType},     {120, &SQLTokenString::ReadValueType},
        {119, &SQLTokenString::ReadJoinType},      {124, &SQLTokenString::ReadJoinType},
        {102, &SQLTokenString::ReadJoinType},      {129, &SQLTokenString::ReadDateTimeField},
        {136, &SQLTokenString::ReadDateTimeField}, {65535, &SQLTokenString::ReadDateTimeField},
    };
    for (const Case &c : cases) {
        SQLTokenString tokens;
        // AppendToken writes the code as it is, without a table, which is how a code that the
        // mapped writers would not produce gets into the string.
        tokens.AppendToken(c.code);
        try {
            (tokens.*c.read)();
            // Reached only when the reader returned normally, that is, when it accepted the code.
            ADD_FAILURE() << "accepted " << c.code;
        } catch (const SQLException &e) {
            // State, native error and message are all checked, so a different exception of the
            // same class does not pass as the refusal.
            EXPECT_STREQ(e.SqlState(), "QP999");
            EXPECT_EQ(e.NativeError(), 215);
            EXPECT_STREQ(e.MessageText().Text(), "Malformed token string");
        }
        // The position is still before the token, so the same token can be read again by another
        // reader: 102 is refused as a join type but is a good value type.
        EXPECT_EQ(tokens.ReadPosition(), 0) << c.code;
    }
}

}  // namespace

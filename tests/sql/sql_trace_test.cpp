// The SQL trace stream: flags from the two trace settings, indentation of three blanks per depth
// written before the first piece of a line, and the writers' texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "support/child_process.h"
#include "support/sql_trace_capture.h"

namespace {

TEST(SqlTraceFlags, SettingsCombine) {
    struct Case {
        int vorn;
        long zt;
        int flags;
    };
    const Case cases[] = {
        {0, 0, 0},          {0, 0x10, 0x3C},
        {0, 0x4810, 0x1BF}, {0, 0x800, 0x103},
        {0, 0x4000, 0x80},  {0, 0x20, 0},
        {0, -1, 0},         {0x400, 0, 0x400},
        {0x3, 0x10, 0x3F},  {0x1000, -0x10, 0x1000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SQLTraceStream::CombineFlags(c.vorn, c.zt), c.flags)
            << "vorn " << c.vorn << " zt " << c.zt;
}

// Sets the two settings (octal texts, as the resources hold them) and refreshes the stream.
void SetTraceSettings(const char *vorn, const char *zt) {
    setenv("VORN_SQL_TRACE", vorn, 1);
    setenv("ZT_SQL_TRACE", zt, 1);
    SQLTraceStream::RefreshFlags();
}

TEST(SqlTraceFlags, RefreshReadsTheOctalSettings) {
    zdbtest::SqlTraceSettingsKept kept;
    SetTraceSettings("0", "20");  // zt class 0x10
    EXPECT_EQ(SQLTraceStream::Instance().Flags(), 0x3C);
    SetTraceSettings("2000", "0");  // 0x400
    EXPECT_EQ(SQLTraceStream::Instance().Flags(), 0x400);

    // Computing the flags leaves the stream alone until the next refresh.
    setenv("VORN_SQL_TRACE", "4", 1);
    EXPECT_EQ(SQLTraceStream::ComputeFlags(), 0x4);
    EXPECT_EQ(SQLTraceStream::Instance().Flags(), 0x400);
    SetTraceSettings("0", "0");
    EXPECT_EQ(SQLTraceStream::Instance().Flags(), 0);
}

// Captures what the stream writes (trace class 1); starts each test on a fresh line at depth 0.
class SqlTraceOutput : public ::testing::Test {
  protected:
    static SQLTraceStream &trace() { return SQLTraceStream::Instance(); }
    std::string Output() { return capture_.Text(); }
    zdbtest::SqlTraceCapture capture_{"1"};
};

TEST_F(SqlTraceOutput, LinesAreIndentedThreeBlanksPerDepthOnce) {
    trace() << "VTTable(" << SQLIndent << SQLEndLine;
    trace() << "Id: " << 3 << SQLEndLine;
    trace().Indent().Indent();
    trace() << "a"
            << "b" << SQLEndLine;  // two pieces, one indentation
    trace().Unindent().Unindent().Unindent();
    trace() << ")" << SQLEndLine;
    EXPECT_EQ(Output(), "VTTable(\n   Id: 3\n         ab\n)\n");
}

TEST_F(SqlTraceOutput, UnindentStopsAtZeroAndResetReturnsToZero) {
    trace().Unindent().Unindent();
    EXPECT_EQ(trace().Depth(), 0);
    trace().Indent().Indent().Indent();
    EXPECT_EQ(trace().Depth(), 3);
    trace().ResetDepth();
    EXPECT_EQ(trace().Depth(), 0);
}

TEST_F(SqlTraceOutput, EmptyLinesAreIndentedToo) {
    trace().Indent().Indent().EndLine().EndLine();
    EXPECT_EQ(Output(), "      \n      \n");
}

TEST_F(SqlTraceOutput, WritersProduceTheirTexts) {
    struct Case {
        void (*write)(SQLTraceStream &);
        const char *text;
    };
    const Case cases[] = {
        {[](SQLTraceStream &t) { t << String("str"); }, "str"},
        {[](SQLTraceStream &t) { t << static_cast<const char *>(nullptr); }, "NULL"},
        {[](SQLTraceStream &t) { t << -42; }, "-42"},
        {[](SQLTraceStream &t) { t << static_cast<short>(-7); }, "-7"},
        {[](SQLTraceStream &t) { t.WriteLong(123456); }, "123456"},
        {[](SQLTraceStream &t) { t << static_cast<int64_t>(-9007199254740993LL); },
         "-9007199254740993"},
        {[](SQLTraceStream &t) { t << 1.5; }, "1.500000"},
        {[](SQLTraceStream &t) { t.WriteBool(1); }, "True"},
        {[](SQLTraceStream &t) { t.WriteBool(0); }, "False"},
        {[](SQLTraceStream &t) { t.WriteBool(2); }, "False"},
        {[](SQLTraceStream &t) { t.WriteTruthValue(1); }, "FALSE"},
        {[](SQLTraceStream &t) { t.WriteTruthValue(2); }, "TRUE"},
        {[](SQLTraceStream &t) { t.WriteTruthValue(4); }, "UNKNOWN"},
        {[](SQLTraceStream &t) { t.WriteTruthValue(3); }, "<?>"},
        {[](SQLTraceStream &t) { t << reinterpret_cast<const void *>(0x12345678abcULL); },
         "0000012345678abc"},
        {[](SQLTraceStream &t) { t.WriteValueType(0); }, "ZSQL_UNDEFINED"},
        {[](SQLTraceStream &t) { t.WriteValueType(16); }, "ZSQL_TIMESTAMP"},
        {[](SQLTraceStream &t) { t.WriteValueType(64); }, "ZSQL_INTERVAL_SECONDS"},
        {[](SQLTraceStream &t) { t.WriteValueType(128); }, "ZSQL_ARRAY"},
        {[](SQLTraceStream &t) { t.WriteValueType(512); }, "ZSQL_ML_STRING"},
        {[](SQLTraceStream &t) { t.WriteValueType(48); }, "Unknown type 48"},
    };
    std::string expected;
    for (const Case &c : cases) {
        c.write(trace());
        trace() << "|";
        expected += std::string(c.text) + "|";
    }
    EXPECT_EQ(Output(), expected);
}

TEST_F(SqlTraceOutput, NothingIsWrittenWhileTheFlagsAreZero) {
    SetTraceSettings("0", "0");
    trace() << "hidden" << 1 << SQLEndLine;
    EXPECT_EQ(trace().AtLineStart(), 1);  // the fixture's line end still stands
    SetTraceSettings("1", "0");
    trace() << "shown";
    EXPECT_EQ(Output(), "shown");
}

// When this program is started by the test below, it writes a trace in a fresh process (where
// the stream is created by the first write) and ends before any test runs.
bool WriteTraceInFreshProcess() {
    if (std::getenv("SQL_TRACE_FRESH_PROCESS") == nullptr) return false;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace.Indent();
    trace << "[" << 7 << "] "
          << "sql_exec() returns -1" << SQLEndLine;
    trace << "message" << SQLEndLine;
    std::fflush(stderr);
    std::_Exit(0);
}
const bool kFreshProcess = WriteTraceInFreshProcess();

TEST(SqlTraceProcess, FirstPieceOfAProcessIsNotIndentedAndGoesToStandardError) {
    zdbtest::ChildResult r = zdbtest::run_program(
        {"/proc/self/exe"},
        {{"SQL_TRACE_FRESH_PROCESS", "1"}, {"VORN_SQL_TRACE", "2000"}, {"ZT_SQL_TRACE", "0"}});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "[7] sql_exec() returns -1\n   message\n");
}

}  // namespace

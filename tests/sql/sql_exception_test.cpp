// The engine's exceptions with their SQLSTATE and native codes, the fatal stop for internal
// errors, and out-of-memory handling.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/al_mem.h"
#include "platform/al_log.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLOutOfMemory.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "support/build_tree.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "zdb_khu.h"
#include "zdb_errno.h"

namespace {

// One row of the table: a factory and the codes its exception must report. The factory is a plain
// function pointer, so the lambdas that fill it can capture nothing.
struct FamilyCase {
    const char *name;
    SQLException (*make)();
    const char *sqlState;
    int native;
};

// Apart from the first, each factory builds a subclass object and copies it into a plain
// SQLException, so the codes are read from the base part alone. They have to be stored there when
// the subclass is constructed, or they would be lost in the copy.
TEST(SqlException, EachClassCarriesItsFamilyCodes) {
    const FamilyCase cases[] = {
        {"native only", [] { return SQLException(4711); }, "QP999", 4711},
        {"syntax", [] { return SQLException(SQLExSyntaxError("42I05", "x", 3)); }, "42I05", 302},
        {"type", [] { return SQLException(SQLExSyntaxError("42T18", "x", 0)); }, "42T18", 302},
        {"vorn", [] { return SQLException(SQLExVorn()); }, "QP000", 215},
        {"parameter type", [] { return SQLException(SQLExInvalidParameterType()); }, "QP010", 312},
        {"zero raw", [] { return SQLException(SQLExZeroLengthRawBound()); }, "QP011", 316},
        {"file io", [] { return SQLException(SQLExFileIOError()); }, "QP020", 311},
        {"unsupported", [] { return SQLException(SQLExUnsupported("why")); }, "QP999", 215},
        {"data", [] { return SQLException(SQLExDataException()); }, "22000", 215},
        {"datetime", [] { return SQLException(SQLExDEDatetimeFieldOverflow()); }, "22008", 205},
        {"division", [] { return SQLException(SQLExDEDivisionByZero()); }, "22012", 306},
        {"substring", [] { return SQLException(SQLExDESubstringError()); }, "22011", 309},
        {"trim", [] { return SQLException(SQLExDETrimError()); }, "22027", 317},
        {"cardinality", [] { return SQLException(SQLExCardinalityViolation()); }, "21000", 310},
        {"zdb 306", [] { return SQLException(SQLExZDBError(306)); }, "22012", 306},
        {"zdb 307", [] { return SQLException(SQLExZDBError(307)); }, "22001", 307},
        {"zdb 308", [] { return SQLException(SQLExZDBError(308)); }, "QP999", 308},
        {"zdb 309", [] { return SQLException(SQLExZDBError(309)); }, "22011", 309},
        {"zdb 310", [] { return SQLException(SQLExZDBError(310)); }, "21000", 310},
        {"zdb 313", [] { return SQLException(SQLExZDBError(313)); }, "QP999", 313},
        {"zdb 317", [] { return SQLException(SQLExZDBError(317)); }, "22027", 317},
        {"zdb 319", [] { return SQLException(SQLExZDBError(319)); }, "22019", 319},
        {"zdb 325", [] { return SQLException(SQLExZDBError(325)); }, "22025", 325},
        {"zdb driver", [] { return SQLException(SQLExZDBError(1042)); }, "QP999", 1042},
    };
    for (const FamilyCase &c : cases) {
        SQLException e = c.make();
        EXPECT_STREQ(e.SqlState(), c.sqlState) << c.name;
        EXPECT_EQ(e.NativeError(), c.native) << c.name;
    }
}

// The handlers catch by reference, which keeps the thrown object whole. A class that did not
// derive from the type caught here would pass the handler by and leave the test with an unhandled
// exception.
TEST(SqlException, SubclassesAreCaughtAsTheirBasesWithTheirOwnCodes) {
    try {
        throw SQLExDEDivisionByZero();
    } catch (SQLExDataException &e) {
        EXPECT_STREQ(e.SqlState(), "22012");
    }
    try {
        throw SQLExFileIOError();
    } catch (SQLExVorn &e) {
        EXPECT_STREQ(e.SqlState(), "QP020");
        EXPECT_EQ(e.NativeError(), 311);
    }
    try {
        throw SQLExSyntaxError("42I01", "Unknown column 'x'", 17);
    } catch (SQLExSyntaxError &e) {
        EXPECT_EQ(e.Position(), 17);
        EXPECT_STREQ(e.MessageText().Text(), "Unknown column 'x'");
    }
}

// With the three-argument constructor the text depends on the other values: a given message is
// kept, an empty one is replaced by the text of the native code, and native code 0 leaves it
// empty.
TEST(SqlException, EmptyMessagesTakeTheErrorTextOfTheNativeCode) {
    EXPECT_STREQ(SQLException("QP999", 0, String()).MessageText().Text(), "");
    EXPECT_STREQ(SQLException("QP999", 512, String()).MessageText().Text(), zdb_error_text(512));
    EXPECT_STREQ(SQLException("QP999", 512, String("own text")).MessageText().Text(), "own text");
    // The native-code form looks nothing up.
    EXPECT_STREQ(SQLException(512).MessageText().Text(), "");

    // Given an SQLSTATE alone, the constructor derives the native code from it, here 205 for
    // 22003, and then takes the message from that code.
    SQLException bySqlState("22003");
    EXPECT_STREQ(bySqlState.SqlState(), "22003");
    EXPECT_EQ(bySqlState.NativeError(), 205);
    EXPECT_STREQ(bySqlState.MessageText().Text(), zdb_error_text(205));
}

// A longer SQLSTATE is cut, so 42I011234 reads back as 42I01; a shorter one is not padded, and a
// null pointer gives an empty string.
TEST(SqlException, SqlStateKeepsAtMostFiveCharacters) {
    EXPECT_STREQ(SQLException("42I011234", 1, String("m")).SqlState(), "42I01");
    EXPECT_STREQ(SQLException("HY", 1, String("m")).SqlState(), "HY");
    EXPECT_STREQ(SQLException(static_cast<const char *>(nullptr), 1, String("m")).SqlState(), "");
}

// The objects are destroyed in both orders, copy first and then source first. A message buffer
// shared without counting would be freed while the other object still reads it.
TEST(SqlException, CopiesOwnTheirMessage) {
    SQLException *source = new SQLException("HYS01", 0, String("Invalid column numnber 9"));
    SQLException *copy = new SQLException(*source);
    EXPECT_NE(copy->MessageText().Text(), source->MessageText().Text());
    delete copy;
    EXPECT_STREQ(source->MessageText().Text(), "Invalid column numnber 9");
    SQLException again(*source);
    delete source;
    EXPECT_STREQ(again.MessageText().Text(), "Invalid column numnber 9");
    EXPECT_STREQ(again.SqlState(), "HYS01");
}

// The settings are octal: 400 is 256 and 2000 is 1024, so each case sets a single bit. The reason
// stays available as the message text in all four; the bit decides whether it is also written to
// the trace.
TEST(SqlException, UnsupportedTracesItsReasonUnderDetailFlags) {
    struct Case {
        const char *vornSqlTrace;  // octal
        bool traced;
    };
    const Case cases[] = {{"2", true}, {"400", true}, {"1", false}, {"2000", false}};
    for (const Case &c : cases) {
        // The variable and the flags are changed in a child, so neither reaches the next case or
        // the tests that follow. The refresh has to come between setting the variable and
        // constructing the exception, which is traced here without being thrown.
        zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            setenv("VORN_SQL_TRACE", c.vornSqlTrace, 1);
            SQLTraceStream::RefreshFlags();
            SQLExUnsupported e(String("outer join on arrays"));
            std::printf("%s", e.MessageText().Text());
        });
        EXPECT_EQ(r.out, "outer join on arrays");
        EXPECT_EQ(r.err.find("SQLExUnsupported thrown with reason 'outer join on arrays'\n") !=
                      std::string::npos,
                  c.traced)
            << c.vornSqlTrace << ": " << r.err;
    }
}

// A fatal stop ends the process abnormally after writing its text.
void ExpectFatalStop(const zdbtest::ChildResult &r, const std::string &file, int line,
                     const std::string &message) {
    EXPECT_FALSE(r.exited && r.exit_code == 0);
    if (!r.exited) {
        EXPECT_TRUE(r.signal == SIGSEGV || r.signal == SIGABRT) << r.signal;
    }
    std::string expected = "SQL processor stopped in file " + file + ", line " +
                           std::to_string(line) + ".\nInternal error:\n" + message + "\n";
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// The directory is created in the parent so that the log can still be read after the child has
// ended. In the child the root and the program name are set before the stop, since they decide
// that the log is log/stoptest.log.
TEST(SqlFatalStop, WritesItsTextAndEndsTheProcess) {
    zdbtest::KhuRoot khu;
    zdbtest::ChildResult r = zdbtest::run_in_child([&] {
        setenv("KHU_USER", "tester", 1);
        set_khu(khu.path().c_str());
        log_set_progname("stoptest", LOG_TO_FILE, 0, 1);
        SQLUtil::InternalError("Statement.cpp", 742, "Unexpected return code %d", -3);
    });
    ExpectFatalStop(r, "Statement.cpp", 742, "Unexpected return code -3");
    // The stop is logged under "SQL" with the caller's file and line before the process ends.
    const std::string log = khu.read("log/stoptest.log");
    EXPECT_NE(log.find("Statement.cpp: #742 keyword: SQL\n"), std::string::npos) << log;
    const size_t heading = log.find("SQL processor stopped. Internal error:\n");
    EXPECT_NE(heading, std::string::npos) << log;
    EXPECT_NE(log.find("Unexpected return code -3\n", heading), std::string::npos) << log;
}

// The helper expects a line end directly after the message, so a 1024th character would break the
// match just as a missing one would.
TEST(SqlFatalStop, LongMessagesAreCutAt1023Bytes) {
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        zdbtest::end_stops_without_crash_report();
        std::string huge(5000, 'm');
        SQLUtil::InternalError("f.cpp", 1, "%s", huge.c_str());
    });
    ExpectFatalStop(r, "f.cpp", 1, std::string(1023, 'm'));
}

TEST(SqlFatalStop, UnexpectedEnumerationValuesStop) {
    struct Case {
        void (*call)();
        const char *message;
    };
    const Case cases[] = {
        {[] { SQLUtil::TypeName(0); }, "Unexpected type 0"},
        {[] { SQLUtil::TypeName(128); }, "Unexpected type 128"},
        {[] { SQLUtil::JoinTypeName(4); }, "Unexpected JoinType 4"},
        {[] { SQLUtil::TrimSpecName(-1); }, "Unknown trim spec -1"},
    };
    for (const Case &c : cases) {
        zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            zdbtest::end_stops_without_crash_report();
            c.call();
        });
        EXPECT_FALSE(r.exited && r.exit_code == 0) << c.message;
        EXPECT_NE(r.err.find(std::string("Internal error:\n") + c.message + "\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST(SqlOutOfMemory, TheEngineHandlerIsInstalledAtLoad) {
    EXPECT_EQ(std::get_new_handler(), &SQLNewHandler);
    EXPECT_STREQ(SQLNoMoreMemoryText().Text(), "No more memory");
}

// The number is cleared first, so that 501 must come from the handler, and cleared again for the
// tests that share this process.
TEST(SqlOutOfMemory, HandlerSetsTheErrorNumberAndThrows) {
    zdb_errno = 0;
    EXPECT_THROW(SQLNewHandler(), std::bad_alloc);
    EXPECT_EQ(zdb_errno, 501);
    zdb_errno = 0;
}

// The process's current address-space size in bytes.
size_t AddressSpaceInUse() {
    // The first number in statm is the total size in pages; 25600 pages of 4096 bytes make
    // 104857600 bytes. When the file cannot be opened or read, the result is 0.
    FILE *f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST(SqlOutOfMemory, AnAllocationLimitRaisesNoMoreMemory) {
    if (zdbtest::sanitized())
        GTEST_SKIP() << "the sanitizer's allocator does not call new-handlers";
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        // The 24 MiB text is built before the limit is set. Its source array is deleted at once,
        // so from there on the String relies on its own copy.
        const int chunkLength = 24 << 20;
        char *bytes = new char[chunkLength];
        std::memset(bytes, 'x', chunkLength);
        String chunk(bytes, chunkLength);
        delete[] bytes;

        // The handler logs; let the logger and the memory groups take their address space now,
        // so that the limit below leaves the same room whatever they reserve on first use.
        Log_mesg("sql_exception_test", __LINE__, "Memory", 0, "before the limit");
        al_free(al_alloc(16, AL_FREEABLE | AL_DEFAULT, 0, nullptr));

        struct rlimit limit;
        // Leaves 64 MiB above what is in use now. The 512 MiB request cannot fit; a second 24 MiB
        // text can, but doubling it takes a 48 MiB block beside the 24 MiB still held, 72 MiB in
        // all. Both the soft and the hard limit are lowered, and they end with the child.
        limit.rlim_cur = limit.rlim_max = AddressSpaceInUse() + (64u << 20);
        setrlimit(RLIMIT_AS, &limit);

        zdb_errno = 0;
        try {
            String huge(512 << 20);
            std::printf("allocated\n");
        } catch (std::bad_alloc &) {
            // What a statement method records for it.
            std::printf("%s %d %s zdb_errno=%d\n", SQL_STATE_OUT_OF_MEMORY,
                        SQL_NATIVE_OUT_OF_MEMORY, SQLNoMoreMemoryText().Text(), zdb_errno);
        }

        // A String that cannot grow under the limit is left as it was.
        zdb_errno = 0;
        // This copy stands outside the try block because it is expected to succeed. After the
        // failed append it is compared with its source, so a half-done change of length or content
        // shows as kept=0.
        String grown(chunk);
        try {
            grown += chunk;
            std::printf("grown\n");
        } catch (std::bad_alloc &) {
            std::printf("zdb_errno=%d kept=%d\n", zdb_errno, grown == chunk);
        }
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "QP501 501 No more memory zdb_errno=501\nzdb_errno=501 kept=1\n");
}

}  // namespace

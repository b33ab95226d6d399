// Start-up and process identity, date and time, the random generator, PATH set-up and the
// floating-point trap. Start-up is once per process, so each case runs in a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "platform/al_init.h"
#include "platform/al_log.h"
#include "support/child_process.h"
#include "support/khu_root.h"

using namespace zdbtest;

namespace {

// Runs process start-up in child processes and compares what they print with the expected program
// name, path and identity. Each child prints its fields separated by '|', and the parent splits
// them again before checking. The fatal hook, PATH set-up and floating-point trap also run in
// children, since they change state that belongs to the whole process. The date and random-number
// cases run directly in the test process, where the seed set by one step governs the draws that
// follow.
struct ProgramCase {
    std::string text;
    std::string name;
    std::string path;
};

// Runs al_init in a child and returns "name|path|identity|pid".
std::string start_in_child(const std::string &text) {
    ChildResult r = run_in_child([&] {
        al_init(text.c_str());
        std::printf("%s|%s|%s|%d", al_get_progname(), al_get_progpath(), al_get_process_id(),
                    static_cast<int>(getpid()));
    });
    // A child that crashed would otherwise show up only as a puzzling mismatch in the fields.
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    return r.out;
}

// Empty parts are kept, which the callers rely on: "report||id|7" gives four parts, the second
// empty, so a missing path does not shift the later fields.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t pos; (pos = s.find(sep, start)) != std::string::npos; start = pos + 1)
        parts.push_back(s.substr(start, pos - start));
    // The rest after the last separator is added even when empty, so the result has at least one
    // part.
    parts.push_back(s.substr(start));
    return parts;
}

}  // namespace

TEST(AlInit, ProgramNameAndPathFromProgramText) {
    const ProgramCase cases[] = {
        {"D:\\apps\\bin\\report.exe", "report", "D:\\apps\\bin\\report.exe"},
        {"report+(guest:123/PIPE)", "report", ""},  // ':' after the second character: no path
        {"/opt/khu/bin/report.exe+x", "report", "/opt/khu/bin/report.exe"},
        {"report.exe+x", "report", "report.exe"},
        {"ab", "ab", ""},  // too short to be a path
        {"node1!/usr/bin/tool.v2", "tool", "node1!/usr/bin/tool.v2"},
        {"me@host/bin/prog", "prog", ""},  // '@': not a plain local path
    };
    for (const auto &c : cases) {
        auto parts = split(start_in_child(c.text), '|');
        // Stops before the indexing below, which would run past the end of a shorter vector.
        ASSERT_EQ(parts.size(), 4u) << c.text;
        EXPECT_EQ(parts[0], c.name) << c.text;
        EXPECT_EQ(parts[1], c.path) << c.text;
    }
}

TEST(AlInit, IdentityGivenInAngleBracketsOrBuilt) {
    auto given = split(start_in_child("report+<alice@hostx:4242>"), '|');
    ASSERT_EQ(given.size(), 4u);
    EXPECT_EQ(given[0], "report");
    EXPECT_EQ(given[2], "alice@hostx:4242");

    // Built: "user@host:pid" (or "host:pid" without a user) with the process's own id.
    auto built = split(start_in_child("/bin/report"), '|');
    ASSERT_EQ(built.size(), 4u);
    // built[3] is the process id printed by the same child, so the identity must end in that very
    // number.
    EXPECT_TRUE(std::regex_match(built[2], std::regex("([^@]+@)?[^@:]+:" + built[3]))) << built[2];

    // A bracketed identity longer than the identity buffer is not cut: one is built instead.
    auto too_long = split(start_in_child("report+<" + std::string(200, 'u') + "@h:1>"), '|');
    ASSERT_EQ(too_long.size(), 4u);
    EXPECT_TRUE(std::regex_match(too_long[2], std::regex("([^@]+@)?[^@:]+:" + too_long[3])));
}

TEST(AlInit, SecondCallChangesNothingAndLongTextsAreCut) {
    ChildResult r = run_in_child([] {
        al_init("first.exe+<a@b:1>");
        al_init("second.exe+<c@d:2>");
        std::printf("%s|%s|%d\n", al_get_progname(), al_get_process_id(), al_is_initialised());
        // The path can still be replaced after start-up, unlike the name and identity, which the
        // second al_init left alone.
        al_set_progpath("/x/y");
        std::printf("%s\n", al_get_progpath());
    });
    EXPECT_EQ(r.out, "first|a@b:1|1\n/x/y\n");

    // 3005 characters in all, with the ".exe" far beyond the cut.
    const std::string long_text = "/" + std::string(3000, 'p') + ".exe";
    auto parts = split(start_in_child(long_text), '|');
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].size(), static_cast<size_t>(AL_PROGNAME_MAX - 1));  // after the '/'
    // The path keeps AL_PROGNAME_MAX characters. One of them is the leading '/', which leaves one
    // fewer for the name.
    EXPECT_EQ(parts[1].size(), static_cast<size_t>(AL_PROGNAME_MAX));
}

TEST(AlInit, FatalLogsAndCallsTheHook) {
    KhuRoot khu;
    ChildResult r = run_in_child([] {
        log_set_progname("report", LOG_TO_STDERR, 0, 1);
        al_set_fatal_hook([](const char *source, int line, const char *message) {
            std::printf("hook %s %d %s\n", source, line, message);
        });
        al_fatal("src_a", 17, "bad thing %d", 7);
        // Printed only because al_fatal comes back once the hook has returned.
        std::printf("returned\n");
    });
    EXPECT_EQ(r.out, "hook src_a 17 bad thing 7\nreturned\n");
    EXPECT_EQ(r.err, "report: bad thing 7\n");
}

TEST(AlInit, BrokenDownTimeHasMonthsOneToTwelveAndLivesPast2038) {
    struct tm *t = al_getdate_at(1704067200, 1);  // 2024-01-01 00:00:00 UTC
    ASSERT_NE(t, nullptr);
    // January is 1 here, where the C library's own convention has 0. The year still counts from
    // 1900, so 2024 is stored as 124.
    EXPECT_EQ(t->tm_mon, 1);
    EXPECT_EQ(t->tm_year + 1900, 2024);

    // The base is 2100-01-01, beyond the range of a signed 32-bit time. Of the 45 days added, 31
    // use up January and 14 more lead to 15 February.
    t = al_getdate_at(INT64_C(4102444800) + 86400 * 45, 1);  // 2100-02-15
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tm_year + 1900, 2100);
    EXPECT_EQ(t->tm_mon, 2);
    EXPECT_EQ(t->tm_mday, 15);

    // The current year, read between two readings of the library's clock; asked again when a
    // new year began meanwhile.
    for (;;) {
        const auto before = static_cast<time_t>(al_current_seconds());
        t = al_getdate();
        const auto after = static_cast<time_t>(al_current_seconds());
        struct tm first, last;
        localtime_r(&before, &first);
        localtime_r(&after, &last);
        // With the new year between the two readings, either year could be right for t, so the
        // round is repeated.
        if (first.tm_year != last.tm_year) continue;
        EXPECT_GE(t->tm_mon, 1);
        EXPECT_LE(t->tm_mon, 12);
        EXPECT_EQ(t->tm_year, first.tm_year);
        break;
    }
    EXPECT_GT(al_time(), INT64_C(1700000000));
}

TEST(AlRandom, RangesAndReproducibleSequences) {
    al_srandom(7);
    int32_t first[5];
    for (auto &v : first) v = al_random();
    al_srandom(7);
    // The same seed must replay the same five values in the same order.
    for (int32_t v : first) EXPECT_EQ(al_random(), v);
    al_srandom(12345);  // a seed above 31 takes the xor'ed start word
    EXPECT_NE(al_random(), first[0]);

    int32_t max = 0;
    std::set<int> seen93;
    for (int i = 0; i < 200000; ++i) {
        const int32_t v = al_random();
        ASSERT_GE(v, 0);
        // 8388607 is 2^23 - 1, the largest 23-bit value.
        ASSERT_LE(v, 8388607);
        if (v > max) max = v;
        const int r = al_random_93();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 92);
        seen93.insert(r);
    }
    // About 1 percent of the range lies above this bound, so some 2,000 of the 200,000 draws
    // should exceed it and a miss by chance is out of the question.
    EXPECT_GT(max, 8300000);  // the whole 23-bit range is reached
    EXPECT_EQ(seen93.size(), 93u);

    uint32_t high_bits = 0;
    for (int i = 0; i < 1000; ++i) high_bits |= al_random32();
    // The mask covers the nine bits above the 23-bit range. OR-ing 1000 draws collects every bit
    // that was set at least once.
    EXPECT_EQ(high_bits & 0xff800000u, 0xff800000u);  // al_random32 keeps the upper bits

    double sum_unit = 0, sum_exp = 0;
    const int n = 100000;
    for (int i = 0; i < n; ++i) {
        const double u = al_random_unit();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        sum_unit += u;
        const double e = al_random_exp(4.0);
        ASSERT_GE(e, 0.0);
        sum_exp += e;
    }
    EXPECT_NEAR(sum_unit / n, 0.5, 0.01);
    // The argument is a rate, not a mean: an exponential distribution with rate 4 has the mean
    // 1/4. Over 100,000 draws the average strays by about 0.0008, so 0.01 leaves ample margin.
    EXPECT_NEAR(sum_exp / n, 0.25, 0.01);

    // Cleared first, so that EDOM can only come from the call below.
    errno = 0;
    EXPECT_EQ(al_random_exp(0.0), 0.0);
    EXPECT_EQ(errno, EDOM);
}

TEST(AlInit, SetSystemVarsKeepsPathElementsWhole) {
    struct Case {
        const char *path;  // null: PATH unset
        const char *dir;
        // Nonzero puts the directory in front, zero at the end. A directory already listed stays
        // where it is, whatever this says.
        int prepend;
        const char *expect;
    };
    const Case cases[] = {
        {nullptr, "/k/bin", 0, "/k/bin"},
        {"", "/k/bin", 1, "/k/bin"},
        {"/usr/bin:/k/bin:/bin", "/k/bin", 1, "/usr/bin:/k/bin:/bin"},  // already there
        {"/usr/bin", "/k/bin", 1, "/k/bin:/usr/bin"},
        {"/usr/bin", "/k/bin", 0, "/usr/bin:/k/bin"},
        {"/k/bin2:/usr/bin", "/k/bin", 0, "/k/bin2:/usr/bin:/k/bin"},  // a prefix is not a match
        {"/usr/bin", nullptr, 1, "/usr/bin"},
    };
    for (const auto &c : cases) {
        // The child gets its own environment, so the changes to PATH do not reach the next case or
        // the test process.
        ChildResult r = run_in_child([&] {
            if (c.path != nullptr)
                setenv("PATH", c.path, 1);
            else
                unsetenv("PATH");
            const int rc = setSystemVars(c.dir, c.prepend);
            const char *p = std::getenv("PATH");
            std::printf("%d|%s", rc, p ? p : "(unset)");
        });
        EXPECT_EQ(r.out, std::string("0|") + c.expect) << (c.path ? c.path : "(unset)");
    }

    KhuRoot khu;
    ChildResult r = run_in_child([] {
        log_set_progname("report", LOG_TO_STDERR, 0, 1);
        // setenv copies the value, so the temporary string may go away after the call.
        setenv("PATH", std::string(3000, 'a').c_str(), 1);
        setenv("VORNHOME", std::string(2100, 'v').c_str(), 1);
        setSystemVars("/k/bin", 0);
        std::printf("%zu %zu", std::strlen(std::getenv("PATH")),
                    std::strlen(std::getenv("VORNHOME")));
    });
    // Both values are cut to the maximum, from 3000 and 2100 characters. Adding /k/bin does not
    // take PATH beyond it.
    EXPECT_EQ(r.out, "2048 2048");
    EXPECT_NE(r.err.find("Environment variable VORNHOME exceeds maximum of 2048 characters"),
              std::string::npos);
    EXPECT_NE(r.err.find("Value of environment variable PATH exceeds maximum of 2048 characters"),
              std::string::npos);
}

TEST(AlInit, FloatingPointTrapsOnlyDivisionByZeroAndOverflow) {
    ChildResult quiet = run_in_child([] {
        al_fpe_trap_div_overflow();
        // volatile keeps the compiler from working out the results in advance, so the operations
        // run with the trap in force. The product would be 1e-600, which is below the range of a
        // double and underflows.
        volatile double tiny = 1e-300;
        volatile double r = tiny * tiny;  // underflow and inexact stay masked
        volatile double three = 3.0;
        r = 1.0 / three;
        std::printf("%g", static_cast<double>(r));
    });
    EXPECT_TRUE(quiet.exited && quiet.exit_code == 0);
    EXPECT_EQ(quiet.out, "0.333333");
    ChildResult trapped = run_in_child([] {
        al_fpe_trap_div_overflow();
        volatile double zero = 0.0;
        // Without the trap this would quietly give infinity, and the line below would print "inf".
        volatile double r = 1.0 / zero;
        std::printf("%g", static_cast<double>(r));
    });
    // The trap ends the process (through SIGFPE, or the sanitizer's report of it).
    EXPECT_TRUE(trapped.signal == SIGFPE || (trapped.exited && trapped.exit_code != 0));
    // Empty output shows that the process ended at the division, before the print.
    EXPECT_EQ(trapped.out, "");
}

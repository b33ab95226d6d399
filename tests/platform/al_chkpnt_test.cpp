// The checkpoint log with its nested levels and line format, the clocks and process times, and
// the hex text of binary keys. The checkpoint state is process-wide and decided once, so those
// cases run in a child process.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/al_chkpnt.h"
#include "platform/al_hex_bytes.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "zdb_date.h"
#include "zdb_khu.h"

using namespace zdbtest;

namespace {

// Runs the body in a child and hands back what it printed, which is how these cases return their
// results. A signal or a nonzero exit status fails the calling test, with the child's standard
// error as the message, but the output is returned all the same.
std::string child_output(const std::function<void()> &body) {
    ChildResult r = run_in_child(body);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << "signal " << r.signal << "\n" << r.err;
    return r.out;
}

// Splits at newlines and drops them. A newline ends a line, so "a\nb\n" gives two lines and not a
// third empty one, while "a\n\nb" keeps the empty line in the middle.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline. Ending it at the size puts the next start past the
        // text; npos + 1 would wrap to 0 and start over.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The number of entries of a directory besides "." and "..".
int entries_of(const std::string &path) {
    DIR *dir = opendir(path.c_str());
    // -1 keeps a missing or unreadable directory apart from an empty one, so a test that expects 0
    // also proves that the directory is there.
    if (dir == nullptr) return -1;
    int count = 0;
    while (const struct dirent *e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++count;
    closedir(dir);
    return count;
}

// 2024-03-01 03:30:00 UTC, 2024-02-29 22:30:00 in the zone EST5.
constexpr int64_t kT0 = 1709263800;
// The time that fake_clock reports. It moves only through set_now, so the elapsed times in the log
// are exact.
al_clock_time g_now{kT0, 0};
int fake_clock(al_clock_time *now) {
    *now = g_now;
    return 0;
}
// Sets the fake time. The milliseconds are scaled to nanoseconds: 250 becomes 250,000,000.
void set_now(int64_t seconds, int milliseconds) {
    g_now = {seconds, milliseconds * 1000000};
}

// In a child: the root, the program name, a known zone and clock.
void start(const KhuRoot &khu) {
    set_khu(khu.path().c_str());
    al_init("chkpnttest");
    // The expected time stamps rest on this zone, five hours behind UTC with no daylight saving.
    // It also puts the local date one day before the UTC date.
    vorn_timezone_set("EST5");
    al_set_clock_source(fake_clock);
    set_now(kT0, 0);
}

// The CPU fields vary; they only need their width.
const std::string kCpu = R"(\d{4}\.\d{3}:\d{4}\.\d{3}:\d{4}\.\d{3}:\d{4}\.\d{3})";

}  // namespace

// Only a value whose first character is '1' switches the log on; with " 1" the leading blank
// already keeps it off. When off, the calls must leave no trace in the sample or on disk.
TEST(Chkpnt, OffUnlessTheSwitchBeginsWithOne) {
    for (const char *value : {(const char *)nullptr, "", "0", "yes", " 1"}) {
        KhuRoot khu;
        const std::string out = child_output([&] {
            if (value != nullptr) setenv("CHKPNT", value, 1);
            start(khu);
            al_chkpnt_sample s;
            // With every byte 0x11 the level reads 0x11111111, and it must still do so afterwards:
            // a switched-off chkpnt_sample does not touch the caller's sample.
            std::memset(&s, 0x11, sizeof s);
            chkpnt_sample(&s);
            std::printf("%d %d", chkpnt_log(&s, "tag", "message"), s.level == 0x11111111);
        });
        EXPECT_EQ(out, "0 1") << (value != nullptr ? value : "unset");
        EXPECT_EQ(entries_of(khu.at("log")), 0) << (value != nullptr ? value : "unset");
    }
}

// A sample taken while another is open lies one level deeper, and logging a sample closes its
// level. Inner runs from 0.250 to 1.750 and shows 1.500; outer runs from 0 to 2.000; again runs
// from 2.000 to 62.001 and shows 60.001.
TEST(Chkpnt, NestedStepsPrintTheirLevelsAndTimes) {
    KhuRoot khu;
    const std::string out = child_output([&] {
        // The character after the '1' does not matter.
        setenv("CHKPNT", "1x", 1);
        start(khu);
        al_chkpnt_sample outer, inner, again;
        chkpnt_sample(&outer);
        set_now(kT0, 250);
        chkpnt_sample(&inner);
        set_now(kT0 + 1, 750);
        // The newlines at the end of the message must not reach the file, where the line ends in
        // "step 2".
        const int inner_level = chkpnt_log(&inner, "inner", "step %d\n\n", 2);
        set_now(kT0 + 2, 0);
        const int outer_level = chkpnt_log(&outer, "outer", "done");
        chkpnt_sample(&again);
        set_now(kT0 + 62, 1);
        chkpnt_log(&again, "", "%s", "");
        // The parent needs the pid because it is part of the log's default file name. Levels count
        // from 0 in the samples and return values but from 1 in the file, so inner's 1 is printed
        // there as 002.
        std::printf("%d %d %d %d %d|%d", outer.level, inner.level, inner_level, outer_level,
                    again.level, getpid());
    });
    const size_t bar = out.find('|');
    ASSERT_NE(bar, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, bar), "0 1 1 0 0");
    const std::string pid = out.substr(bar + 1);

    const auto lines = lines_of(khu.read("log/chkpnt" + pid + ".log"));
    // The header, the Start line and one line for each of the three chkpnt_log calls.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0] + "\n", CHKPNT_HEADER);
    const std::string expected[] = {
        "240229:223000\\.000:001:0000\\.000:" + kCpu + ":Start:progname=chkpnttest, pid=" + pid,
        "240229:223001\\.750:002:0001\\.500:" + kCpu + ":inner:step 2",
        "240229:223002\\.000:001:0002\\.000:" + kCpu + ":outer:done",
        "240229:223102\\.001:001:0060\\.001:" + kCpu + "::",
    };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(std::regex_match(lines[i + 1], std::regex(expected[i]))) << lines[i + 1];
}

// Both children write to the same path. Each adds a header, a Start line and its entry, so the
// second block begins at index 3 and the first must still be there.
TEST(Chkpnt, NamedFileIsAppendedToWithAHeaderPerOpening) {
    KhuRoot khu;
    const std::string path = khu.at("chk.log");
    for (int run = 0; run < 2; ++run) {
        child_output([&] {
            setenv("CHKPNT", "1", 1);
            setenv("CHKPNT_FILE", path.c_str(), 1);
            start(khu);
            al_chkpnt_sample s;
            chkpnt_sample(&s);
            chkpnt_log(&s, "t", "run");
        });
    }
    const auto lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 6u);
    for (size_t i : {0u, 3u}) {
        EXPECT_EQ(lines[i] + "\n", CHKPNT_HEADER);
        EXPECT_NE(lines[i + 1].find(":Start:progname=chkpnttest"), std::string::npos);
        // The clock stands still between sample and log, hence the elapsed time of zero.
        EXPECT_NE(lines[i + 2].find(":001:0000.000:"), std::string::npos) << lines[i + 2];
    }
}

// The directory "missing" does not exist, so the open fails. The second chkpnt_sample and the
// chkpnt_log after it must neither repeat the warning nor create the directory.
TEST(Chkpnt, ALogThatCannotBeOpenedIsReportedOnceAndStaysOff) {
    KhuRoot khu;
    const std::string path = khu.at("missing/chk.log");
    const std::string out = child_output([&] {
        setenv("CHKPNT", "1", 1);
        setenv("CHKPNT_FILE", path.c_str(), 1);
        start(khu);
        log_set_log_hook(capture_log_message);
        al_chkpnt_sample s;
        chkpnt_sample(&s);
        chkpnt_sample(&s);
        std::printf("%d|%s", chkpnt_log(&s, "t", "x"), captured_log().c_str());
    });
    const std::string warning = "Failed to open file '" + path + "'";
    EXPECT_EQ(out.substr(0, 2), "0|");
    const size_t first = out.find(warning);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(warning, first + 1), std::string::npos) << out;
    EXPECT_FALSE(khu.exists("missing"));
}

TEST(Clocks, SourcesAndProcessTimes) {
    const std::string out = child_output([] {
        // The nanoseconds start at 1, which is no multiple of a million, so the check below passes
        // only if the clock has written whole milliseconds.
        al_clock_time t{0, 1};
        const int rc = al_clock_gettime(&t);
        std::printf("%d %d ", rc, t.nanoseconds % 1000000 == 0);
        std::printf("%d ", al_clock_gettime(nullptr));
        const al_clock_fn old = al_set_clock_source(fake_clock);
        set_now(42, 7);
        al_clock_gettime(&t);
        std::printf("%lld.%d ", static_cast<long long>(t.seconds), t.nanoseconds);
        std::printf("%d ", al_set_clock_source(old) == fake_clock);
        al_clock_gettime(&t);
        std::printf("%d ", t.seconds > kT0);

        al_clock_time a, b;
        al_clock_precise(&a);
        al_clock_precise(&b);
        std::printf("%d ", b.seconds > a.seconds ||
                               (b.seconds == a.seconds && b.nanoseconds >= a.nanoseconds));

        std::printf("%lld ", static_cast<long long>(al_elapsed_ms()));
        al_process_times times;
        // The filler is not zero, so the zeros expected for the children's times must have been
        // written by the call. This process has waited for no children of its own.
        std::memset(&times, 0x55, sizeof times);
        const int64_t ticks = process_times(&times);
        std::printf("%d %d %d %lld %lld %lld", ticks >= 0, times.user_ms >= 0, times.system_ms >= 0,
                    static_cast<long long>(times.children_user_ms),
                    static_cast<long long>(times.children_system_ms),
                    static_cast<long long>(process_times(nullptr)));
    });
    // In order: return code and whole milliseconds, the null argument, the fake time, the old
    // source handed back, the real time again, the precise clock not running backwards, the
    // elapsed time, the process times, and the null argument of process_times.
    EXPECT_EQ(out, "0 1 -1 42.7000000 1 1 1 0 1 1 1 0 0 -1");
}

TEST(HexBytes, DigitsToBytes) {
    struct Case {
        const char *text;
        // Counts hex digits, not bytes. With an odd count the last digit becomes the high half of
        // its byte and the low half is 0, so "ABC" gives AB C0.
        int digits;
        int result;
        std::vector<unsigned char> bytes;  // what must be written
    } cases[] = {
        {"ABC", 3, 1, {0xAB, 0xC0}},
        {"abcdef", 6, 1, {0xAB, 0xCD, 0xEF}},
        {"0f1E", 4, 1, {0x0F, 0x1E}},
        {"0f1E", 2, 1, {0x0F}},  // only the digits asked for
        {"1G", 2, 0, {}},
        {"12G4", 4, 0, {0x12}},  // the bytes before the bad pair stay
        {"12", 4, 0, {0x12}},    // the text ends early
        {"", 0, 1, {}},
        {"7", 1, 1, {0x70}},
    };
    for (const Case &c : cases) {
        unsigned char out[8];
        // The filler shows where writing stopped: the byte after the expected ones must still be
        // 0xEE, also when the conversion fails.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(hex_to_bytes(c.text, out, c.digits), c.result) << c.text;
        for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(out[i], c.bytes[i]) << c.text;
        EXPECT_EQ(out[c.bytes.size()], 0xEE) << c.text;  // nothing written beyond
    }
    unsigned char out[2];
    EXPECT_EQ(hex_to_bytes(nullptr, out, 2), 0);
    EXPECT_EQ(hex_to_bytes("12", nullptr, 2), 0);
}

TEST(HexBytes, BytesToDigits) {
    const unsigned char data[] = {0x00, 0x9A, 0xFF, 0x10};
    char out[16];
    std::memset(out, '#', sizeof out);
    // Each byte takes two digits, and the result points just past the last of them, so four bytes
    // end at out + 8.
    EXPECT_EQ(bytes_to_hex(out, 4, data), out + 8);
    EXPECT_EQ(std::string(out, 9), "009AFF10#");  // no terminator
    // A count of zero or less writes nothing and returns the start, which leaves the digits from
    // the first call in place for the round trip.
    EXPECT_EQ(bytes_to_hex(out, 0, data), out);
    EXPECT_EQ(bytes_to_hex(out, -3, data), out);

    // Round trip.
    unsigned char back[4];
    EXPECT_EQ(hex_to_bytes(out, back, 8), 1);
    EXPECT_EQ(std::memcmp(back, data, 4), 0);
}

// The vode trace: the settings language and its normalised text, applying settings through the
// resources, the record file with its header, queue, limits and reader, the byte-order converter,
// the operation timers and the location function. The trace keeps process-wide state, so cases
// that touch it run in a child process and print what the parent checks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/al_log.h"
#include "platform/al_resource.h"
#include "platform/al_vode.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "zdb_date.h"
#include "zdb_khu.h"
#include "zdb_vode.h"

using namespace zdbtest;

namespace {

// Runs `body` in a child and returns its standard output; the child must end normally.
std::string child_output(const std::function<void()> &body) {
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. After a
    // failure the caller still gets whatever the child printed, so its own comparison normally
    // fails as well.
    ChildResult r = run_in_child(body);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << "signal " << r.signal << "\n" << r.err;
    return r.out;
}

// Sets up the library in a child: root, user and program name.
void start(const KhuRoot &khu) {
    // The user and program name set here come out again in the process record ("tester",
    // "vodetest"), whose exact size and bytes a case below checks. Call this before vode_init,
    // which makes that record.
    setenv("KHU_USER", "tester", 1);
    set_khu(khu.path().c_str());
    log_set_progname("vodetest", LOG_TO_FILE, 0, 1);
}

std::string normalised() {
    char text[512];
    vode_normalised_text(text, sizeof text);
    return text;
}

// Reads two bytes in network order. The casts to unsigned char matter where char is signed: a byte
// such as 0xFD would otherwise be widened to a negative number and spoil the upper half. The
// caller makes sure that at + 1 is inside the string.
uint16_t be16(const std::string &s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) << 8 |
                                 static_cast<unsigned char>(s[at + 1]));
}

uint32_t be32(const std::string &s, size_t at) {
    return static_cast<uint32_t>(be16(s, at)) << 16 | be16(s, at + 2);
}

// One record as it stands in the file: 4 address bytes, 4 bytes pid, 2 bytes class, 2 bytes data
// length, then the data. The numbers are turned into host order, while data keeps the bytes of the
// file.
struct Record {
    std::string host;  // the 4 address bytes as they stand
    uint32_t pid;
    uint16_t vclass;
    std::string data;
};

// Splits a trace file into records; every length must be covered by the bytes there.
std::vector<Record> parse_records(const std::string &file) {
    std::vector<Record> records;
    size_t at = 0;
    while (at < file.size()) {
        EXPECT_GE(file.size() - at, 12u) << "cut header at " << at;
        // EXPECT only reports, so the loop has to be left here; reading the header fields would
        // otherwise run past the end of the string.
        if (file.size() - at < 12) break;
        Record r;
        r.host = file.substr(at, 4);
        r.pid = be32(file, at + 4);
        r.vclass = be16(file, at + 8);
        const size_t length = be16(file, at + 10);
        EXPECT_GE(file.size() - at - 12, length) << "cut record at " << at;
        // With a length beyond the end, substr returns the bytes that are there, and the step
        // below moves past file.size() and ends the loop. The cut record is still in the result.
        r.data = file.substr(at + 12, length);
        records.push_back(r);
        at += 12 + length;
    }
    return records;
}

std::string address_bytes(uint32_t address) {
    // The address is already held in network order, so its bytes in memory are the ones in the
    // file and must not be swapped.
    return std::string(reinterpret_cast<const char *>(&address), 4);
}

// The clock of the cases that need known times.
al_clock_time g_fake_now{0, 0};
// Stands in for the system clock once a case passes it to al_set_clock_source. Time then moves
// only when the case assigns g_fake_now, so elapsed times are exact.
int fake_clock(al_clock_time *now) {
    *now = g_fake_now;
    return 0;
}

}  // namespace

// --- Settings language ---------------------------------------------------------------------

TEST(VodeSettings, TextsNormaliseAndReadBack) {
    struct Case {
        const char *text, *expected;
    } cases[] = {
        {"proc 1 th 0.25", "all 0 proc 01 th 0.25"},
        {"proc 1 th 0.25 sql 9 th off", "all 0 proc 01 th 0.25 sql 011 th off"},
        {"= default + proc 4", "all 0 proc 04 th off sess 01 th off sql 011 th 1"},
        {"+ default", "all 0 sess 01 th off sql 011 th 1"},
        {"type 4 state 0x9 th 1.5", "all 0 sql 011 th 1.5"},
        {"t 2 s 3", "all 0 retry 03 th off"},
        {"sql 011 th 010", "all 0 sql 011 th 8"},
        {"sql 9 th default proc 1 th default", "all 0 proc 01 th off sql 011 th 1"},
        {"all 3 - sess 1 th 2",
         "all 0 proc 03 th off sess 02 th 2 retry 03 th off trans 03 th off sql 03 th off"},
        {"verbose proc 2", "all 0 proc 02 th off"},
        {"threshold 1 proc 1", "all 0"},  // "threshold" is no target: nothing applies
        {"proc 1 th 1 off", "all 0"},
        {"sess -1 th 2.5", "all 0 sess 037777777777 th 2.5"},
        {"trans 1 th 100000", "all 0 trans 01 th 2147.483647"},  // at most INT32_MAX us
    };
    // Levels come out in octal with a leading 0, so 9 becomes 011, and -1 fills 32 bits as
    // 037777777777. Input follows the C prefixes: 0x9 is 9 and "th 010" is 8 seconds. In "all 3 -
    // sess 1 th 2" the minus clears bit 1 from level 3, which leaves sess at 02. 100000 seconds
    // would be 100000000000 microseconds and is cut to 2147483647, shown as 2147.483647.
    const std::string out = child_output([&] {
        for (const Case &c : cases) {
            // Settings are process-wide and the operators work on what is there, so each case
            // starts from "off". Without it, levels of the case before would show up in the text.
            vode_parse_settings("off");
            vode_parse_settings(c.text);
            const std::string first = normalised();
            // The normalised text is itself a setting that gives the same text.
            vode_parse_settings("off");
            vode_parse_settings(first.c_str());
            std::printf("%s|%s\n", first.c_str(), normalised().c_str());
        }
    });
    std::string expected;
    // The child prints the text before and after reading it back, so the same expected text stands
    // on both sides of the bar.
    for (const Case &c : cases) expected += std::string(c.expected) + "|" + c.expected + "\n";
    EXPECT_EQ(out, expected);
}

TEST(VodeSettings, OperatorsOnLevelsAndThresholds) {
    // The calls build on each other: every line starts from the state the line before has left, so
    // their order is part of the test. Levels are printed in octal and the threshold in
    // microseconds, with -1 for off.
    const std::string out = child_output([] {
        auto show = [](const char *text) {
            const int rc = vode_parse_settings(text);
            std::printf("%s: %d proc %o sess %o sql %o th %d\n", text, rc, vode_level(VODE_PROC),
                        vode_level(VODE_SESS), vode_level(VODE_SQL), vode_threshold(VODE_SQL));
        };
        show("= default");
        show("+ proc 4");
        // Minus clears bits: 011 without 01 leaves 010, printed as 10. The threshold is untouched,
        // as the text names none.
        show("- sql 1");
        show("sql th off");
        // For thresholds, plus takes the value that traces more and minus the one that traces
        // less. From off, "+ 2" gives 2000000; "+ 5" leaves it there because 5 is higher; "+ 0.5"
        // lowers it to 500000; "- 3" raises it to 3000000. Off counts as the highest value, so "+
        // -1" changes nothing and "- -4" switches the threshold off.
        show("+ sql th 2");
        show("+ sql th 5");
        show("+ sql th 0.5");
        show("- sql th 3");
        show("+ sql th -1");
        show("- sql th -4");
        show("+ sql th default");
        show("= sql th -2");  // a typed -2 is off, not the default
    });
    EXPECT_EQ(out,
              "= default: 0 proc 0 sess 1 sql 11 th 1000000\n"
              "+ proc 4: 0 proc 4 sess 1 sql 11 th 1000000\n"
              "- sql 1: 0 proc 4 sess 1 sql 10 th 1000000\n"
              "sql th off: 0 proc 4 sess 1 sql 10 th -1\n"
              "+ sql th 2: 0 proc 4 sess 1 sql 10 th 2000000\n"
              "+ sql th 5: 0 proc 4 sess 1 sql 10 th 2000000\n"
              "+ sql th 0.5: 0 proc 4 sess 1 sql 10 th 500000\n"
              "- sql th 3: 0 proc 4 sess 1 sql 10 th 3000000\n"
              "+ sql th -1: 0 proc 4 sess 1 sql 10 th 3000000\n"
              "- sql th -4: 0 proc 4 sess 1 sql 10 th -1\n"
              "+ sql th default: 0 proc 4 sess 1 sql 10 th 1000000\n"
              "= sql th -2: 0 proc 4 sess 1 sql 10 th -1\n");
}

// VODE_SECONDS_DEFAULT resolves per class, which is why one call for all classes gives sql a
// threshold of 1 second and the others off. Classes outside the range, here 5 and -1, are refused
// with -1.
TEST(VodeSettings, OperatorFunctionsCoverAllClassesAndRefuseOthers) {
    const std::string out = child_output([] {
        vode_set_operator('=');
        vode_op_mask(VODE_ALL_CLASSES, 6);
        vode_op_threshold(VODE_ALL_CLASSES, VODE_SECONDS_DEFAULT);
        std::printf("%s\n", normalised().c_str());
        std::printf("%d %d\n", vode_op_mask(5, 1), vode_op_threshold(-1, 1.0));
        // An unknown operator puts a message with the character and its code (120 for x) on
        // standard output, between the texts printed here. The settings stay as they were.
        vode_set_operator('x');
        vode_op_mask(VODE_PROC, 1);
        std::printf("%s\n", normalised().c_str());
    });
    EXPECT_EQ(out,
              "all 0 proc 06 th off sess 06 th off retry 06 th off trans 06 th off sql 06 th 1\n"
              "-1 -1\n"
              "Current OPER = x (120)\n"
              "all 0 proc 06 th off sess 06 th off retry 06 th off trans 06 th off sql 06 th 1\n");
}

// The comma alone separates the words here, and doubled separators count as one, so the text reads
// as "sess 1 th off sql 9". The threshold of sql shows as 0 and not off, because this child has
// not parsed "off" yet and thresholds start at 0.
TEST(VodeSettings, SeparatorFromTheEnvironment) {
    const std::string out = child_output([] {
        setenv("BLATSEP", ",x", 1);
        int rc = vode_parse_settings("sess,1,th,off,,sql,,9");
        std::printf("%d %s\n", rc, normalised().c_str());
        vode_parse_settings("off");
        setenv("BLATSEP", "", 1);  // empty: a blank
        // With a blank as separator "sess,1" is a single word that names no target, so the parse
        // fails and the settings stay off.
        rc = vode_parse_settings("sess,1");
        std::printf("%d %s\n", rc, normalised().c_str());
    });
    EXPECT_EQ(out,
              "0 all 0 sess 01 th off sql 011 th 0\n"
              "-1 all 0\n");
}

// Each text begins with a valid "proc 3". A result of -1 together with level 3 shows that the
// assignments before the error stay in force and are not rolled back.
TEST(VodeSettings, SyntaxErrorsStopTheParseAndKeepWhatCameBefore) {
    const char *bad[] = {
        "proc 3 sql",       // a target without an assignment
        "proc 3 type 7 1",  // no such class
        "proc 3 sql 09",    // not an octal number
        "proc 3 = th 1",    // an assignment without a target
        "proc 3 sql th",    // a threshold without a value
        "proc 3 sql th x",
        "proc 3 'open",
        "proc 3 log",
        "proc 3 +",
        "proc 3 sql 1 @",
        "proc 3 sql 0x100000000",  // beyond 32 bits
    };
    const std::string out = child_output([&] {
        for (const char *text : bad) {
            // Clears the level 3 of the text before; without this, a parse that dropped its valid
            // part would still print 3.
            vode_parse_settings("off");
            const int rc = vode_parse_settings(text);
            std::printf("%d %o\n", rc, vode_level(VODE_PROC));
        }
    });
    std::string expected;
    for (size_t i = 0; i < std::size(bad); ++i) expected += "-1 3\n";
    EXPECT_EQ(out, expected);
}

// --- Applying settings through the resources ------------------------------------------------

TEST(VodeTrace, InitWritesTheProcessAndSettingsRecords) {
    KhuRoot khu;
    const std::string out = child_output([&] {
        start(khu);
        setenv("VODE", "proc 1 th 0.25", 1);
        // Static, so that the lambda below can use it without a capture. A lambda with a capture
        // would not convert to a plain function pointer.
        static std::string hooked;
        vode_set_settings_hook([](const char *text) { hooked += std::string(text) + ";"; });
        vode_init(0);
        // The resource takes the same language as VODE. The plus adds sql to the settings from the
        // environment, and the result goes both to the hook and into a record.
        al_update_resources("vode='+ sql 9'", nullptr);
        al_update_resources("vode='proc 1'", nullptr);  // changes nothing: no record
        char value[128];
        al_get_resource(value, sizeof value, "vode");
        std::printf("%s\n%s\n%s\n%d\n%08x\n", vode_logfile(), value, hooked.c_str(), getpid(),
                    get_host_address(""));
    });
    char path[256], value[128], hooked[256];
    int pid = 0;
    unsigned host = 0;
    // The widths in the format are one less than the buffers, which leaves room for the
    // terminating zero. The host is printed as the plain integer, so that address_bytes gives back
    // the same four bytes.
    ASSERT_EQ(std::sscanf(out.c_str(), "%255[^\n]\n%127[^\n]\n%255[^\n]\n%d\n%x", path, value,
                          hooked, &pid, &host),
              5)
        << out;
    EXPECT_EQ(std::string(path), khu.at("tmp/vode." + std::to_string(pid)));
    EXPECT_EQ(std::string(value), "all 0 proc 01 th 0.25 sql 011 th 0");
    EXPECT_EQ(std::string(hooked), "all 0 proc 01 th 0.25;all 0 proc 01 th 0.25 sql 011 th 0;");

    const std::string file = read_file(path);
    const auto records = parse_records(file);
    // One process record and two settings records. The third settings change left the text as it
    // was and adds none, which also shows in the hook having run twice.
    ASSERT_EQ(records.size(), 3u) << file;
    for (const Record &r : records) {
        EXPECT_EQ(r.host, address_bytes(host));
        EXPECT_EQ(r.pid, static_cast<uint32_t>(pid));
        EXPECT_EQ(r.vclass, VODE_PROC);
    }
    // The process record, queued by vode_init and written before the first settings record.
    const std::string &p = records[0].data;
    // 16 fixed bytes, then both names with their terminating zeros: 16 + 7 + 9 = 32, written here
    // as 18 + 6 + 8.
    ASSERT_EQ(p.size(), 18u + 6 + 8);
    EXPECT_EQ(p.substr(0, 4), std::string("\0\0\0\0", 4));
    EXPECT_EQ(be16(p, 4), 7);  // "tester" + 1
    EXPECT_EQ(be16(p, 6), 0);
    EXPECT_GT(be32(p, 8), 1600000000u);
    EXPECT_EQ(be32(p, 12) % 1000000, 0u);  // whole milliseconds
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end: 6 + 1 + 8 + 1 = 16.
    EXPECT_EQ(p.substr(16), std::string("tester\0vodetest\0", 16));
    // Four bytes of type and filler, then the normalised text with its terminating zero: 4 + 21 +
    // 1 = 26.
    EXPECT_EQ(records[1].data, std::string("\0\3\0\0all 0 proc 01 th 0.25\0", 26));
    EXPECT_EQ(records[2].data, std::string("\0\3\0\0all 0 proc 01 th 0.25 sql 011 th 0\0", 39));
}

TEST(VodeTrace, ExitWritesTheEndRecord) {
    KhuRoot khu;
    const std::string path = khu.at("exit.vode");
    ChildResult r = run_in_child([&] {
        start(khu);
        setenv("VODE", "sess 1", 1);
        setenv("BLATLOG", path.c_str(), 1);
        vode_init(0);
        // Has to be std::exit, which runs the exit handlers; the end record is written on that way
        // out. Leaving through _exit would skip them.
        std::exit(0);
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    const auto records = parse_records(read_file(path));
    ASSERT_EQ(records.size(), 3u);  // process, settings, end
    EXPECT_EQ(be16(records[1].data, 0), VODE_REC_TEXT);
    // VODE asked only for "sess 1". The "proc 01" comes from vode_init, which gives the proc class
    // level 1 when the settings leave it without one.
    EXPECT_EQ(records[1].data.substr(4), std::string("all 0 proc 01 th 0 sess 01 th 0\0", 32));
    EXPECT_EQ(records[2].data.size(), 12u);
    EXPECT_EQ(be16(records[2].data, 0), VODE_REC_END);
}

// Without VODE nothing is switched on and no file is made. With "sql 9" the proc class gains level
// 1, while a proc level already set, such as 4, is kept as it is. The last number printed tells
// whether the trace file exists, and it has to agree with the tracing flag.
TEST(VodeTrace, TracingSwitchesOnOnceAClassHasALevel) {
    struct Case {
        const char *vode;  // null: unset
        const char *text;
        int tracing;
    } cases[] = {
        {nullptr, "all 0", 0},
        {"sql 9", "all 0 proc 01 th 0 sql 011 th 0", 1},
        {"= default + proc 4", "all 0 proc 04 th off sess 01 th off sql 011 th 1", 1},
    };
    for (const Case &c : cases) {
        KhuRoot khu;
        const std::string out = child_output([&] {
            start(khu);
            if (c.vode != nullptr) setenv("VODE", c.vode, 1);
            vode_init(0);
            vode_init(0);  // later calls only count
            char value[128] = "";
            al_get_resource(value, sizeof value, "vode");
            // The return value is the number of calls so far, this one included, so the expected
            // text has 3.
            const int calls = vode_init(1);
            std::printf("%s|%d|%d|%d", value, vode_tracing_on(), calls,
                        access(vode_logfile(), F_OK) == 0);
        });
        EXPECT_EQ(out, std::string(c.text) + "|" + std::to_string(c.tracing) + "|3|" +
                           std::to_string(c.tracing));
    }
}

TEST(VodeTrace, QuotedTextsAndLogStatements) {
    KhuRoot khu;
    const std::string path = khu.at("trace/one");
    // The directory must exist first, since opening the trace file does not create missing
    // directories.
    make_dirs(khu.at("trace"));
    const std::string out = child_output([&] {
        start(khu);
        vode_init(0);
        vode_set_text_hook([](const char *text) { std::printf("hook:%s\n", text); });
        // The statements take effect from left to right: the first log sets the file, the quoted
        // text is written to it, and the second log clears the path, so the name printed
        // afterwards is empty. After C++ has read the literal, the parser sees \" inside the
        // quotes and takes it as a plain quotation mark.
        const std::string settings = "log " + path + " \"a \\\"quoted\\\" mark\" log ''";
        const int rc = vode_parse_settings(settings.c_str());
        std::printf("%d %s\n", rc, vode_logfile());
    });
    EXPECT_EQ(out, "hook:a \"quoted\" mark\n0 \n");
    const auto records = parse_records(read_file(path));
    // The queued process record goes out with the first write, then the location record.
    ASSERT_EQ(records.size(), 2u);
    const std::string &loc = records[1].data;
    EXPECT_EQ(loc.substr(0, 4), std::string("\0\4\0\0", 4));
    EXPECT_EQ(be32(loc, 12), 0u);
    EXPECT_EQ(loc.substr(16), std::string("a \"quoted\" mark\0", 16));
}

// --- The record file -----------------------------------------------------------------------

TEST(VodeFile, LengthAndClassLimits) {
    KhuRoot khu;
    const std::string path = khu.at("big.vode");
    const std::string out = child_output([&] {
        vode_set_logfile(path.c_str());
        // One buffer large enough for the longest length tried. The fill byte lets the last check
        // see whether the data after the type arrived unchanged.
        std::vector<unsigned char> data(0x10000, 0x5A);
        const uint16_t type = 300;  // a class-4 type without fields to convert
        std::memcpy(data.data(), &type, 2);
        // 0xFFFD is the longest data accepted and 0xFFFE is refused. The class has to fit its
        // 16-bit header field, so -1 and 0x10000 fail. Null data fails with a length of 4 but
        // passes with length 0, where there is nothing to copy.
        std::printf("%d ", vode_write_record(VODE_SQL, data.data(), 0xFFFE));
        std::printf("%d ", vode_write_record(VODE_SQL, data.data(), -1));
        std::printf("%d ", vode_write_record(-1, data.data(), 4));
        std::printf("%d ", vode_write_record(0x10000, data.data(), 4));
        std::printf("%d ", vode_write_record(VODE_SQL, nullptr, 4));
        std::printf("%d\n", vode_write_record(VODE_SQL, data.data(), 0xFFFD));
        std::printf("%d\n", vode_write_record(VODE_SQL, nullptr, 0));  // writes nothing
    });
    EXPECT_EQ(out, "-1 -1 -1 -1 -1 0\n0\n");
    const std::string file = read_file(path);
    // The size shows that the refused calls and the empty one left nothing behind: one header and
    // 65533 bytes of data.
    ASSERT_EQ(file.size(), 12u + 0xFFFD);
    EXPECT_EQ(file.substr(8, 4), std::string("\x00\x04\xFF\xFD", 4));
    // The type 300 is 0x012C and stands in the file with its high byte first.
    EXPECT_EQ(file.substr(12, 2), std::string("\x01\x2C", 2));
    EXPECT_EQ(file.find_first_not_of('\x5A', 14), std::string::npos);
}

// Standard output carries the records here, so the child reports on standard error; a printf would
// mix text into the bytes that parse_records splits.
TEST(VodeFile, EmptyPathWritesToStandardOutput) {
    ChildResult r = run_in_child([] {
        static std::string opened = "none";
        vode_set_path_hook([](const char *path) { opened = path; });
        vode_set_logfile("");
        const unsigned char data[6] = {9, 0, 0, 0, 'h', 'i'};  // class 1 type 9: no fields
        vode_write_record(VODE_SESS, data, sizeof data);
        // The same data is written a second time. The writer must convert a copy, as swapping the
        // caller's bytes in place would turn the type back to host order in the second record.
        vode_write_record(VODE_SESS, data, sizeof data);
        std::fprintf(stderr, "opened '%s' state %d", opened.c_str(), vode_file_state());
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.err, "opened '' state 2");
    const auto records = parse_records(r.out);
    ASSERT_EQ(records.size(), 2u) << r.out.size();
    for (const Record &rec : records) {
        EXPECT_EQ(rec.vclass, VODE_SESS);
        EXPECT_EQ(rec.data, std::string("\0\x09\0\0hi", 6));
    }
}

// After a failed open the state is 3 and further writes fail as well. Setting another path leaves
// that state, and the next write opens the new file, which gives state 2.
TEST(VodeFile, AFileThatCannotBeOpenedFailsUntilThePathChanges) {
    KhuRoot khu;
    const std::string good = khu.at("good.vode");
    const std::string out = child_output([&] {
        const unsigned char data[4] = {};
        vode_set_logfile(khu.at("missing/dir/vode").c_str());
        const int first = vode_write_record(VODE_PROC, data, 4);
        const int second = vode_write_record(VODE_PROC, data, 4);
        std::printf("%d %d %d ", first, second, vode_file_state());
        vode_set_logfile(good.c_str());
        const int third = vode_write_record(VODE_PROC, data, 4);
        std::printf("%d %d", third, vode_file_state());
    });
    EXPECT_EQ(out, "-1 -1 3 0 2");
    // 12 bytes of header and 4 of data: the records of the two failed writes are lost and do not
    // follow later.
    EXPECT_EQ(read_file(good).size(), 16u);
}

// The name records only wait in the queue, and each write first takes out the newest one. With 5
// and 6 queued, the first end record is preceded by 6 and the second by 5, so the file holds 6,
// end, 5, end.
TEST(VodeFile, QueuedRecordsGoOutLastInFirstOutOnePerWrite) {
    KhuRoot khu;
    const std::string path = khu.at("queue.vode");
    const std::string out = child_output([&] {
        vode_set_logfile(path.c_str());
        std::printf("%d ", vode_name_record("", 5));
        std::printf("%d ", vode_name_record("", 6));
        std::printf("%d ", vode_name_record("", 0));  // not made
        std::printf("%d ", vode_end_record());
        std::printf("%d %08x", vode_end_record(), get_host_address(""));
    });
    unsigned host = 0;
    // The zeros in the format must match literally, so a result of 1 means that all five calls
    // returned 0.
    ASSERT_EQ(std::sscanf(out.c_str(), "0 0 0 0 0 %x", &host), 1) << out;
    const auto records = parse_records(read_file(path));
    ASSERT_EQ(records.size(), 4u);
    const uint32_t order[] = {6, 0, 5, 0};  // name value, or 0 for an end record
    for (size_t i = 0; i < 4; ++i) {
        const std::string &d = records[i].data;
        ASSERT_EQ(d.size(), 12u);
        // Zero is free to mark an end record because a name record with value 0 is not made.
        if (order[i] == 0) {
            EXPECT_EQ(be16(d, 0), VODE_REC_END);
        } else {
            EXPECT_EQ(be16(d, 0), VODE_REC_NAME);
            EXPECT_EQ(d.substr(4, 4), address_bytes(host));
            EXPECT_EQ(be32(d, 8), order[i]);
        }
    }
}

TEST(VodeFile, ReaderReturnsEnabledClassesInHostOrder) {
    KhuRoot khu;
    const std::string path = khu.at("read.vode");
    // Records written by hand: a class-0 end record, a class-3 record, a class-2 record.
    std::string file;
    // Builds the header byte by byte with the high byte first, so the file does not depend on the
    // library's own writer.
    auto add = [&](uint16_t vclass, const std::string &data) {
        const uint32_t pid = 4242;
        file += std::string("\x7F\0\0\x01", 4);
        file += std::string{static_cast<char>(pid >> 24), static_cast<char>(pid >> 16),
                            static_cast<char>(pid >> 8), static_cast<char>(pid)};
        file += std::string{static_cast<char>(vclass >> 8), static_cast<char>(vclass)};
        file += std::string{static_cast<char>(data.size() >> 8), static_cast<char>(data.size())};
        file += data;
    };
    add(0, std::string("\0\1\0\0\x12\x34\x56\x78\0\0\0\x09", 12));
    add(3, std::string("\0\2\0\0\0\0\0\x07", 8));
    add(2, std::string("\0\1\0\0\0\0\0\1\0\0\0\2\0\0\0\3\0\4\0\0\0\0\0\5", 24));
    write_file(path, file + std::string("\0\0\0\1\0\0", 6));  // then a cut header
    const std::string out = child_output([&] {
        vode_set_logfile(path.c_str());
        // One bit per class: clearing bit 3 makes the reader pass over the class-3 record and go
        // on to the class-2 record behind it.
        vode_set_read_classes(~(1u << 3));
        for (;;) {
            int vclass = 0, length = 0;
            int32_t pid = 0;
            uint32_t host = 0;
            const unsigned char *data = nullptr;
            const int rc = vode_read_record(&vclass, &pid, &data, &length, &host);
            std::printf("%d class %d pid %d len %d", rc, vclass, pid, length);
            // A good record returns its data length, 12 and 24 here. The 6 bytes at the end are
            // too short for a header and give -1 with class 65535, pid -1 and length 0, which ends
            // the loop.
            if (rc <= 0) break;
            uint16_t type;
            uint32_t second;
            // Copied with memcpy because data is a byte pointer with no promise of alignment. The
            // fields are already in host order, while host stays in network order as inet_ntoa
            // expects it.
            std::memcpy(&type, data, 2);
            std::memcpy(&second, data + 4, 4);
            std::printf(" host %s type %u word %x\n", inet_ntoa(in_addr{host}), type, second);
        }
        // The trace file has been opened for reading by now, so a write is refused.
        std::printf("\n%d", vode_write_record(VODE_PROC, "abcd", 4));  // the file reads
    });
    EXPECT_EQ(out,
              "12 class 0 pid 4242 len 12 host 127.0.0.1 type 1 word 12345678\n"
              "24 class 2 pid 4242 len 24 host 127.0.0.1 type 1 word 1\n"
              "-1 class 65535 pid -1 len 0\n-1");
}

// --- Byte order ----------------------------------------------------------------------------

TEST(VodeByteOrder, TableOfFieldsRoundTrips) {
    struct Case {
        int vclass, type;
        std::vector<int> fields16, fields32;
    };
    // Every 32-bit position after the first four bytes, up to the end of the 64-byte record.
    const std::vector<int> every4 = {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60};
    const std::vector<Case> cases = {
        {0, 0, {2, 4}, {8, 12}},
        {0, 1, {}, {4, 8}},
        {0, 2, {}, {8}},
        {0, 3, {}, {}},
        {1, 0, {16, 18}, {4, 8, 12}},
        {1, 1, {16, 18}, {4, 8, 12}},
        {1, 2, {}, {4, 8, 12}},
        {1, 3, {}, {12, 20, 24}},
        {1, 4, {}, {12, 20, 24}},
        {1, 5, {}, {4, 8, 12}},
        {1, 7, {}, {4, 8, 12}},
        {1, 8, {}, {}},
        {2, 0, {20}, {4, 8, 12, 16, 24}},
        {2, 1, {16}, {4, 8, 12, 20}},
        {3, 0, {16}, {4, 8, 12}},
        {3, 1, {16}, {4, 8, 12}},
        {3, 2, {}, {4}},
        {3, 3, {}, {4, 8, 12, 20, 24}},
        {3, 4, {}, {4, 8, 12, 20, 24}},
        {3, 5, {}, {4, 8, 12}},
        {3, 6, {}, {4, 8, 12}},
        {4, 0, {12, 14}, {4, 8}},
        {4, 1, {}, {4, 8, 12}},
        {4, 5, {}, {4, 8, 12}},
        {4, 6, {}, {}},
        {4, 8, {}, every4},
        {4, 9, {}, {4, 8, 12}},
        {4, 10, {}, {4, 8}},
        {4, 100, {16}, {4, 8, 12}},
        {4, 101, {}, {4, 8, 12}},
        {4, 105, {}, {4, 8, 12}},
        {4, 108, {}, every4},
        {4, 208, {}, {4, 8}},
        {4, 209, {}, {}},
        {5, 0, {}, {}},
    };
    for (const Case &c : cases) {
        unsigned char host[64];
        // Every byte gets a different value, so a swap at a wrong position or of a wrong width
        // cannot go unnoticed.
        for (int i = 0; i < 64; ++i) host[i] = static_cast<unsigned char>(i + 1);
        const uint16_t type = static_cast<uint16_t>(c.type);
        std::memcpy(host, &type, 2);
        // What the record must look like in network order.
        unsigned char wire[64];
        std::memcpy(wire, host, 64);
        // The type is converted for every record, even for a class without any fields such as 5.
        wire[0] = static_cast<unsigned char>(type >> 8);
        wire[1] = static_cast<unsigned char>(type);
        for (int f : c.fields16) std::swap(wire[f], wire[f + 1]);
        for (int f : c.fields32) {
            std::swap(wire[f], wire[f + 3]);
            std::swap(wire[f + 1], wire[f + 2]);
        }
        unsigned char record[64];
        std::memcpy(record, host, 64);
        vode_convert_record(c.vclass, record, 64, 0);
        EXPECT_EQ(0, std::memcmp(record, wire, 64)) << c.vclass << "/" << c.type;
        // On the way back the type itself arrives in network order and has to be turned first,
        // since it selects the fields. The record must then equal the start again.
        vode_convert_record(c.vclass, record, 64, 1);
        EXPECT_EQ(0, std::memcmp(record, host, 64)) << c.vclass << "/" << c.type;
    }
}

// An extended header takes 8 bytes: the marker type, filler, and the elapsed time at 4. The real
// record follows at 8, so the field that type 2 has at 4 is found at 12.
TEST(VodeByteOrder, ExtendedHeadersAndShortRecords) {
    // A timed class-3 type-2 record behind an extended header.
    unsigned char record[16] = {};
    const uint16_t extended = VODE_REC_EXTENDED, inner = 2;
    const uint32_t elapsed = 0x01020304, value = 0x0A0B0C0D;
    std::memcpy(record, &extended, 2);
    std::memcpy(record + 4, &elapsed, 4);
    std::memcpy(record + 8, &inner, 2);
    std::memcpy(record + 12, &value, 4);
    EXPECT_EQ(vode_payload_offset(VODE_TRANS, record, 16), -1);  // type 2 has none
    vode_convert_record(VODE_TRANS, record, 16, 0);
    const unsigned char wire[16] = {0x7F, 0xFF, 0, 0, 1, 2, 3, 4, 0, 2, 0, 0, 0xA, 0xB, 0xC, 0xD};
    EXPECT_EQ(0, std::memcmp(record, wire, 16));
    vode_convert_record(VODE_TRANS, record, 16, 1);
    EXPECT_EQ(vode_payload_offset(VODE_TRANS, record, 16), -1);

    // Fields beyond the end of a short record stay as they are.
    unsigned char buffer[16];
    for (int i = 0; i < 16; ++i) buffer[i] = static_cast<unsigned char>(0xA0 + i);
    const uint16_t zero = 0;
    std::memcpy(buffer, &zero, 2);
    // With length 10 the 16-bit fields at 2 and 4 are swapped, but the 32-bit field at 8 would
    // need bytes up to 11 and is left alone, including the two bytes that are inside the record.
    vode_convert_record(VODE_PROC, buffer, 10, 0);  // type 0: 16-bit at 2, 4; 32-bit at 8, 12
    const unsigned char expect[16] = {0,    0,    0xA3, 0xA2, 0xA5, 0xA4, 0xA6, 0xA7,
                                      0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    EXPECT_EQ(0, std::memcmp(buffer, expect, 16));
}

TEST(VodeByteOrder, PayloadPositions) {
    struct Case {
        int vclass, type, offset;
    } cases[] = {
        {0, 0, 8},  {0, 1, 4}, {0, 2, -1},  {0, 4, 4},   {1, 0, 4},    {1, 7, 4},
        {1, 8, -1}, {2, 1, 4}, {2, 2, -1},  {3, 2, -1},  {3, 6, 4},    {4, 0, -1},
        {4, 5, 4},  {4, 9, 4}, {4, 10, -1}, {4, 101, 4}, {4, 106, -1}, {5, 1, -1},
    };
    for (const Case &c : cases) {
        unsigned char record[32] = {};
        const uint16_t type = static_cast<uint16_t>(c.type);
        std::memcpy(record, &type, 2);
        EXPECT_EQ(vode_payload_offset(c.vclass, record, 32), c.offset) << c.vclass << "/" << c.type;
        // The same type is tried again as the inner record of an extended one, 8 bytes further on.
        // An offset of 4 becomes 12, while -1 for "no payload" must stay -1 and not become 7.
        const uint16_t extended = VODE_REC_EXTENDED;
        std::memcpy(record, &extended, 2);
        std::memcpy(record + 8, &type, 2);
        EXPECT_EQ(vode_payload_offset(c.vclass, record, 32), c.offset < 0 ? -1 : c.offset + 8);
    }
    EXPECT_EQ(vode_payload_offset(0, nullptr, 4), -1);
}

// --- Operation timing ----------------------------------------------------------------------

TEST(VodeTimer, SlowOperationsAreWrittenBehindAnExtendedHeader) {
    KhuRoot khu;
    const std::string path = khu.at("timer.vode");
    const std::string out = child_output([&] {
        // Must be in place before the first vode_timer_stop, which takes the end time from the
        // clock. The start time is passed in by the caller.
        al_set_clock_source(fake_clock);
        vode_set_logfile(path.c_str());
        const unsigned char prepared[8] = {2, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};  // class 3 type 2
        const al_clock_time start{1000, 900000000};

        vode_parse_settings("trans th off");
        vode_timer_start(7, &start, prepared, sizeof prepared);
        // From 1000.9 to 1001.15 seconds, so the operation took 0.25 seconds. The thresholds that
        // follow are chosen around this value.
        g_fake_now = {1001, 150000000};
        std::printf("%d ", vode_timer_stop(7));  // off: nothing, the slot keeps its record

        vode_parse_settings("trans th 0.3");
        // Dropping returns 0 just like writing, so the return value does not tell them apart; the
        // number of records in the file does.
        std::printf("%d ", vode_timer_stop(7));  // 0.25 s is below the threshold: dropped
        std::printf("%d ", vode_timer_stop(7));  // the slot is empty now

        vode_parse_settings("trans th 0.25");
        vode_timer_start(7, &start, prepared, sizeof prepared);
        std::printf("%d ", vode_timer_stop(7));  // reaches it: written

        vode_parse_settings("trans th 0");  // every timed operation, however short
        // Start and end are the same moment. An elapsed time of 0 still reaches the threshold 0
        // and gives the second record.
        const al_clock_time now = g_fake_now;
        vode_timer_start(3, &now, prepared, sizeof prepared);
        std::printf("%d ", vode_timer_stop(3));
        std::printf("%d ", vode_timer_start(-1, &start, prepared, 8));
        // A record of length 0 is refused with -1, as is the negative slot above. Stopping a slot
        // that was never started is no error and returns 0.
        std::printf("%d %d", vode_timer_start(1, &start, prepared, 0), vode_timer_stop(12345));
    });
    EXPECT_EQ(out, "0 0 0 0 0 -1 -1 0");
    const auto records = parse_records(read_file(path));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].data.substr(0, 8), std::string("\x7F\xFF\0\0\0\0\0\0", 8));
    EXPECT_EQ(records[0].vclass, VODE_TRANS);
    // 250000 is 0x0003D090, which gives the four bytes after the marker. The prepared bytes 11 22
    // 33 44 come out reversed because the caller hands the record over in host order.
    EXPECT_EQ(records[0].data, std::string("\x7F\xFF\0\0\x00\x03\xD0\x90\0\x02\0\0\x44\x33\x22\x11",
                                           16));  // 250000 us; the field at 4 in network order
}

// --- Location function, time and hex helpers -----------------------------------------------

TEST(VodeLocation, CallbackDefaultAndReplacement) {
    // The setter returns the callback now in force. "-+-+-" is the text used when there is no
    // callback, and also when a callback returns null, so callers need not check for null.
    const std::string out = child_output([] {
        std::printf("%s|", vode_location_text());
        vode_loc_fn fn = [] { return "prog.c:12"; };
        const bool same = vode_set_loc_callback(fn) == fn;
        std::printf("%d|%s|", same, vode_location_text());
        vode_set_loc_callback([]() -> const char * { return nullptr; });
        std::printf("%s|", vode_location_text());
        const bool none = vode_set_loc_callback(nullptr) == nullptr;
        std::printf("%d|%s", none, vode_location_text());
    });
    EXPECT_EQ(out, "-+-+-|1|prog.c:12|-+-+-|1|-+-+-");
}

TEST(VodeTime, FormatAndConversions) {
    const std::string out = child_output([] {
        // A fixed zone makes the text independent of the machine. EST5 is five hours behind UTC,
        // so 03:30 on 1 March becomes 22:30 on 29 February in a leap year.
        vorn_timezone_set("EST5");
        const al_clock_time t{1709263800, 123456789};  // 2024-03-01 03:30:00 UTC
        std::printf("%s\n", vode_format_time(&t, nullptr));
        // %s gives the fraction of the second with 3 digits, or as many as the number before the s
        // asks for. 9 is cut to 6 digits, 0 gives nothing, and %%s stays a literal %s.
        std::printf("%s\n", vode_format_time(&t, "%s|%6s|%1s|%9s|%0s|%%s"));
        std::printf("[%s]\n", vode_format_time(&t, "%Y%Y%Y%Y%Y%Y%Y%Y%Y"));  // too long
    });
    EXPECT_EQ(out, "2024/02/29 22:30:00.123\n123|123456|1|123456||%s\n[]\n");

    const al_clock_time a{10, 500000000}, b{12, 250000};
    // The nanoseconds of b are below those of a, so the difference has to borrow: 12.00025 - 10.5
    // seconds is 1500250 microseconds.
    EXPECT_EQ(vode_time_diff_us(&b, &a), 1500250);
    EXPECT_EQ(vode_time_diff_us(&a, &b), -1500250);
    EXPECT_DOUBLE_EQ(vode_us_to_seconds(1500000), 1.5);
    EXPECT_EQ(vode_seconds_to_us(0.25), 250000);
    // A negative number of seconds means off, so the result is the fixed value -1 and not -500000.
    EXPECT_EQ(vode_seconds_to_us(-0.5), -1);
}

// The address is held in network order, hence the ntohl before printing. The local address differs
// between machines, so the test asks only that it is not zero.
TEST(VodeHost, AddressesAndNames) {
    const std::string out = child_output([] {
        std::printf("%08x %08x ", ntohl(get_host_address("127.0.0.1")), get_host_address("") != 0);
        char name[64];
        // Two bytes cannot hold the name, which gives -1 and no cut text. With enough room only a
        // non-empty name is expected, since its wording depends on the machine's resolver.
        std::printf("%d ", vode_host_name(htonl(0x7F000001), name, 2));
        const int rc = vode_host_name(htonl(0x7F000001), name, sizeof name);
        std::printf("%d %d", rc, name[0] != '\0');
    });
    EXPECT_EQ(out, "7f000001 00000001 -1 0 1");
}

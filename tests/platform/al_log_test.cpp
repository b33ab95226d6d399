// The logger: blocks in the log file, routing by mask and flags, hooks, the switch, formatting
// of TSS text, truncation, the error-hook command, and the lock shared by several writers.
// The logger's state is process-wide, so every case runs in a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_text_services.h"
#include "platform/al_user.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "text/tss_log_text.h"
#include "zdb_errno.h"
#include "zdb_khu.h"

using namespace zdbtest;

namespace {

const std::regex kPrefix(
    R"(^\d{4}-\d{2}-\d{2}\[\d{2}:\d{2}:\d{2}\(UTC[+-]\d{2}:\d{2}\)\]:([EWI]):tester: )");

// In a child: points the library at the root and sets the logger up for `program`.
void set_up(const KhuRoot &khu, const char *program, int mask) {
    setenv("KHU_USER", "tester", 1);
    set_khu(khu.path().c_str());
    log_set_progname(program, mask, 0, 1);
}

struct LogLine {
    char letter;
    std::string text;  // after the prefix
};

// Splits a log file into lines, each of which must begin with the line prefix.
std::vector<LogLine> parse_log(const std::string &file) {
    std::vector<LogLine> lines;
    size_t start = 0;
    while (start < file.size()) {
        size_t end = file.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "unterminated last line";
        if (end == std::string::npos) end = file.size();
        const std::string line = file.substr(start, end - start);
        std::smatch m;
        EXPECT_TRUE(std::regex_search(line, m, kPrefix)) << "line without prefix: " << line;
        if (!m.empty()) lines.push_back({m[1].str()[0], m.suffix().str()});
        start = end + 1;
    }
    return lines;
}

// The texts of a log file's lines, with their prefixes checked and removed.
std::vector<std::string> log_texts(const std::string &file) {
    std::vector<std::string> texts;
    for (const auto &l : parse_log(file)) texts.push_back(l.text);
    return texts;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(AlLog, ErrorBlockBetweenBannersWithPrefixedLines) {
    KhuRoot khu;
    ChildResult r = run_in_child([&] {
        set_up(khu, "D:\\apps\\bin\\report.exe+x", LOG_TO_FILE);
        zdb_errno = 110;
        errno = 0;
        Log_mesg("al_src", 42, "kw", 0, "hello %d", 7);
        std::printf("%s|%s", al_get_progname(), al_log_file_name());
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, "report|" + khu.at("log/report.log"));
    const auto lines = parse_log(khu.read("log/report.log"));
    ASSERT_EQ(lines.size(), 9u);
    for (const auto &l : lines) EXPECT_EQ(l.letter, 'E');
    EXPECT_EQ(lines[0].text, "");
    EXPECT_EQ(lines[1].text, "******* S T A R T of Error message *******");
    EXPECT_EQ(lines[2].text, "Log message called from al_src: #42 keyword: kw");
    EXPECT_TRUE(std::regex_match(lines[3].text, std::regex(R"(Pid \d+ Pset \S+:\d+)")))
        << lines[3].text;
    EXPECT_EQ(lines[4].text, "user_type S language 2 user_name tester tty CON:s");
    EXPECT_TRUE(std::regex_match(lines[5].text, std::regex(R"(Errno 0 zdb_errno 110( \(.+\))?)")))
        << lines[5].text;
    EXPECT_TRUE(std::regex_match(lines[6].text, std::regex(R"(Windows error \d+ \(.*\))")));
    EXPECT_EQ(lines[7].text, "Log_mesg: hello 7");
    EXPECT_EQ(lines[8].text, "******* E N D of Error message *******");
}

TEST(AlLog, BlockHeaderAndPrefixFollowTheResources) {
    // The installation's defaults give the user type, language, extra details switch and the
    // zone whose offset the prefix shows; a POSIX rule names a zone without any zone file.
    struct Case {
        const char *zone;
        const char *offset;
    } cases[] = {
        {"IST-5:30", "(UTC+05:30)"},
        {"NFT3:30", "(UTC-03:30)"},
        {"XHT0:30", "(UTC-00:30)"},  // under an hour west of UTC is still negative
        {"GMT0", "(UTC+00:00)"},
    };
    for (const Case &c : cases) {
        KhuRoot khu;
        khu.write("lib/defaults/all", std::string("usertype: U\nlanguage: 3\ntimezone: ") + c.zone +
                                          "\nuse_extra_logging: 0\n");
        ChildResult r = run_in_child([&] {
            set_up(khu, "report", LOG_TO_FILE);
            al_log_set_extra_details(
                [](char *buf, int size) { std::snprintf(buf, size, "extra one"); });
            Log_mesg("s", 1, "k", 0, "text");
        });
        ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
        const std::string file = khu.read("log/report.log");
        const auto texts = log_texts(file);
        ASSERT_EQ(texts.size(), 9u) << file;  // no line of extra details
        EXPECT_EQ(texts[4], "user_type U language 3 user_name tester tty CON:s");
        EXPECT_TRUE(contains(file.substr(0, file.find('\n')), c.offset)) << c.zone << "\n" << file;
    }
}

TEST(AlLog, WithoutTextModeAnApplicationUserIsRequired) {
    for (int text_mode : {0, 1}) {
        KhuRoot khu;
        ChildResult r = run_in_child([&] {
            setenv("KHU_USER", "ninechars", 1);  // one character too many
            set_khu(khu.path().c_str());
            log_set_progname("report", LOG_TO_FILE | LOG_TO_STDERR, 0, text_mode);
            std::printf("went on as %s", al_vorn_user_name());
        });
        ASSERT_TRUE(r.exited) << text_mode;
        const std::string file = khu.read("log/report.log");
        if (text_mode == 0) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(contains(file, "is not a valid Vorn user: name is too long")) << file;
            EXPECT_TRUE(contains(r.err, "report: Could not find Vorn user name; exiting.\n"))
                << r.err;
        } else {
            // A program that names its text mode goes on, quietly, under the default name.
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, "went on as vorn");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(file, "");
        }
    }
    // A program without text mode but with a user goes on under that user.
    KhuRoot khu;
    ChildResult r = run_in_child([&] {
        setenv("KHU_USER", "eightchr", 1);
        set_khu(khu.path().c_str());
        log_set_progname("report", LOG_TO_STDERR, 0, 0);
        std::printf("went on as %s", al_vorn_user_name());
    });
    EXPECT_EQ(r.out, "went on as eightchr");
}

TEST(AlLog, BlockKindFollowsTheFlags) {
    struct Case {
        int flags;
        char letter;
        const char *kind;
    };
    const Case cases[] = {{LOG_WARNING, 'W', "Warning"},
                          {LOG_INFO, 'I', "Information"},
                          {LOG_WARNING | LOG_INFO, 'W', "Warning"}};  // warning wins
    for (const auto &c : cases) {
        KhuRoot khu;
        run_in_child([&] {
            set_up(khu, "report", LOG_TO_FILE);
            Log_mesg("s", 1, "k", c.flags, "m");
        });
        const auto lines = parse_log(khu.read("log/report.log"));
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines[1].text,
                  std::string("******* S T A R T of ") + c.kind + " message *******");
        EXPECT_EQ(lines[8].text, std::string("******* E N D of ") + c.kind + " message *******");
        for (const auto &l : lines) EXPECT_EQ(l.letter, c.letter);
    }
}

TEST(AlLog, FlagsRouteWithinTheMask) {
    struct Case {
        int mask;
        int flags;
        bool file, err, out;
    };
    const Case cases[] = {
        {LOG_TO_FILE | LOG_TO_STDERR | LOG_TO_STDOUT, 0, true, true, true},  // 0: whole mask
        {LOG_TO_FILE, LOG_TO_STDERR, false, false, false},                   // not in the mask
        {LOG_TO_FILE | LOG_TO_STDERR, LOG_TO_STDERR, false, true, false},
        {LOG_TO_FILE | LOG_TO_STDOUT, LOG_TO_STDOUT | LOG_TO_FILE | LOG_INFO, true, false, true},
        {LOG_TO_STDOUT, LOG_TO_FILE, false, false, false},
    };
    for (const auto &c : cases) {
        KhuRoot khu;
        ChildResult r = run_in_child([&] {
            set_up(khu, "report", c.mask);
            Log_mesg("s", 1, "k", c.flags, "routed %s", "text");
        });
        const std::string file = khu.read("log/report.log");
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " flags " << c.flags);
        EXPECT_EQ(contains(file, "Log_mesg: routed text"), c.file);
        EXPECT_EQ(r.err, c.err ? "report: routed text\n" : "");
        EXPECT_EQ(r.out, c.out ? "report: routed text\n" : "");
    }
}

TEST(AlLog, ErrnoIsAppendedAndKept) {
    KhuRoot khu;
    ChildResult r = run_in_child([&] {
        set_up(khu, "report", LOG_TO_FILE | LOG_TO_STDERR);
        errno = 2;
        Log_mesg("s", 1, "k", LOG_TO_STDERR | LOG_ERRNO, "open failed\n");
        std::printf("%d", errno);
        errno = 0;
        Log_mesg("s", 1, "k", LOG_TO_STDERR | LOG_ERRNO, "no error");
    });
    EXPECT_EQ(r.err, std::string("report: open failed - error 2 (") + std::strerror(2) +
                         ")\nreport: no error\n");
    EXPECT_EQ(r.out, "2");
}

TEST(AlLog, HookGetsMessagesAndWhatItLogsIsDropped) {
    KhuRoot khu;
    ChildResult r = run_in_child([&] {
        // Before set-up the mask is empty: only the hook (once set) sees messages.
        log_set_log_hook([](const char *m) {
            std::printf("hook[%s]\n", m);
            Log_mesg("s", 1, "k", LOG_TO_STDERR | LOG_TO_STDOUT, "from inside the hook");
        });
        Log_mesg("s", 1, "k", 0, "early");
        Log_mesg("s", 1, "k", LOG_TO_STDERR, "early, not in the mask");
        Log_mesg("s", 1, "k", LOG_HOOK, "early hooked");
        set_up(khu, "report", LOG_TO_STDERR);
        log_set_log_hook([](const char *m) {
            std::printf("hook2[%s]\n", m);
            Log_mesg("s", 1, "k", LOG_TO_STDOUT, "dropped");
        });
        Log_mesg("s", 1, "k", 0, "late");
        log_set_log_hook(nullptr);
        Log_mesg("s", 1, "k", LOG_HOOK | LOG_TO_STDERR, "unhooked");
    });
    EXPECT_EQ(r.out, "hook[early]\nhook[early hooked]\nhook2[late]\n");
    EXPECT_EQ(r.err, "report: late\nreport: unhooked\n");
}

TEST(AlLog, DisableEnableAndForcedOn) {
    KhuRoot khu;
    ChildResult r = run_in_child([&] {
        set_up(khu, "report", LOG_TO_FILE | LOG_TO_STDERR);
        log_disable();
        Log_mesg("s", 1, "k", 0, "one");
        log_message_start("k", 0, "s", 1);
        log_message_text("two");
        log_message_end();
        log_enable();
        Log_mesg("s", 1, "k", 0, "three");
        al_log_force_on();
        log_disable();
        Log_mesg("s", 1, "k", 0, "four");
    });
    EXPECT_EQ(r.err, "report: three\nreport: four\n");
    const std::string file = khu.read("log/report.log");
    EXPECT_FALSE(contains(file, "one"));
    EXPECT_FALSE(contains(file, "two"));
    EXPECT_TRUE(contains(file, "Log_mesg: three"));
    EXPECT_TRUE(contains(file, "Log_mesg: four"));
}

TEST(AlLog, EnableAllLogsFromTheDefaultsForcesLoggingOn) {
    for (const char *value : {"1", "0"}) {
        KhuRoot khu;
        khu.write("lib/defaults/report", std::string("enable_all_logs: ") + value + "\n");
        ChildResult r = run_in_child([&] {
            set_up(khu, "report", LOG_TO_STDERR);
            log_disable();
            Log_mesg("s", 1, "k", 0, "while disabled");
        });
        EXPECT_EQ(r.err, value[0] == '1' ? "report: while disabled\n" : "") << value;
    }
}

TEST(AlLog, PercentInsideTssCharacterIsText) {
    KhuRoot khu;
    ChildResult r = run_in_child([&] {
        set_up(khu, "report", LOG_TO_STDERR);
        // A 4-byte TSS character whose bytes are '%', 'd' and '%', then a real conversion.
        const char *format = "a \x9b%d% b=%d %s";
        Log_mesg("s", 1, "k", 0, format, 5, "\x9b\x01zz");
    });
    // Neither character belongs to a code set: the output form shows them in hex.
    EXPECT_EQ(r.err, "report: a [0x9b256425] b=5 [0x9b257a7a]\n");
}

TEST(AlLog, LongMessageIsCutAtACharacterBoundaryWithAMark) {
    KhuRoot khu;
    const size_t mark = std::strlen(LOG_TRUNCATION_MARK);
    const size_t room = LOG_MESSAGE_MAX - 1 - mark;  // bytes of text before the mark
    ChildResult r = run_in_child([&] {
        set_up(khu, "report", LOG_TO_FILE | LOG_TO_STDERR);
        // A TSS character straddles the cut: it must go whole.
        std::string text(room - 2, 'x');
        text +=
            "\x9b"
            "ABC";
        text += std::string(5000, 'y');
        Log_mesg("s", 1, "k", 0, "%s", text.c_str());
        // The longest message that fits is kept whole; one byte more is cut.
        Log_mesg("s", 1, "k", 0, "%s", std::string(LOG_MESSAGE_MAX - 1, 'z').c_str());
        Log_mesg("s", 1, "k", 0, "%s", std::string(LOG_MESSAGE_MAX, 'w').c_str());
    });
    const std::string expect1 =
        "report: " + std::string(room - 2, 'x') + LOG_TRUNCATION_MARK + "\n";
    const std::string expect2 = "report: " + std::string(LOG_MESSAGE_MAX - 1, 'z') + "\n";
    const std::string expect3 = "report: " + std::string(room, 'w') + LOG_TRUNCATION_MARK + "\n";
    EXPECT_EQ(r.err, expect1 + expect2 + expect3);
    EXPECT_TRUE(
        contains(khu.read("log/report.log"), std::string(room - 2, 'x') + LOG_TRUNCATION_MARK));
}

// Compares long texts, showing only where they first differ.
testing::AssertionResult same_text(const std::string &actual, const std::string &expected) {
    if (actual == expected) return testing::AssertionSuccess();
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    const size_t from = i > 20 ? i - 20 : 0;
    return testing::AssertionFailure()
           << "lengths " << actual.size() << " and " << expected.size() << ", first difference at "
           << i << ": actual \"" << actual.substr(from, 60) << "\" expected \""
           << expected.substr(from, 60) << "\"";
}

TEST(AlLog, OutputFormCutsCarryTheMarkToo) {
    // A message that fits the message buffer can still grow past it in its output form (here
    // each 4-byte character becomes 12 bytes of hex): the cut keeps whole escapes and the mark.
    KhuRoot khu;
    const char *const kConvertError = "Error in ConvertTssLogString during writing to logfile\n";
    const std::string escape = "[0x9b257a7a]";  // the stand-in byte of the argument shows as '%'
    const size_t mark = std::strlen(LOG_TRUNCATION_MARK);
    const std::string long_keyword(LOG_MESSAGE_MAX + 100, 'k');
    ChildResult r = run_in_child([&] {
        set_up(khu, "report", LOG_TO_FILE | LOG_TO_STDERR);
        std::string text;
        for (int i = 0; i < 2000; ++i) text += "\x9b\x01zz";
        Log_mesg("s", 1, "k", 0, "%s", text.c_str());
        // A header line too long for its buffer is cut the same way and still ends its line.
        Log_mesg("s", 2, long_keyword.c_str(), LOG_TO_FILE, "after a long keyword");

        // The conversion itself, into small buffers.
        const char *tss = "abcd\x9b\x01zzefghijklmnopqrstuvwxyz";  // 38 bytes of output
        struct Case {
            const char *text;
            int size;
        } cases[] = {
            {"abcdefghijklmnopqrstuvwxyz", 27},  // fits exactly
            {"abcdefghijklmnopqrstuvwxyz", 26},
            {tss, 39},          // fits exactly
            {tss, 38},          // whole letters after the escape
            {tss, 29},          // the escape does not fit before the mark: it goes whole
            {"abcdefghij", 8},  // no room for the mark: a plain cut
        };
        for (const Case &c : cases) {
            char out[64];
            std::memset(out, '#', sizeof out);
            const int n = ConvertTssLogString(c.text, out, c.size);
            std::printf("%d|%s|%c\n", n, out, out[c.size]);
        }
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0);
    std::string cut;
    for (size_t i = 0; i < (LOG_MESSAGE_MAX - 1 - mark) / escape.size(); ++i) cut += escape;
    cut += LOG_TRUNCATION_MARK;
    // The escape that did not fit the last bytes of room is reported as the logger always has.
    EXPECT_TRUE(same_text(r.err, kConvertError + ("report: " + cut + "\n") + kConvertError));
    const auto texts = log_texts(khu.read("log/report.log"));
    ASSERT_EQ(texts.size(), 18u);
    EXPECT_TRUE(same_text(texts[7], "Log_mesg: " + cut));
    const std::string header = "Log message called from s: #2 keyword: ";
    EXPECT_TRUE(
        same_text(texts[11], header + std::string(LOG_MESSAGE_MAX - 2 - mark - header.size(), 'k') +
                                 LOG_TRUNCATION_MARK));
    EXPECT_TRUE(std::regex_match(texts[12], std::regex(R"(Pid \d+ Pset .*)"))) << texts[12];
    EXPECT_EQ(texts[16], "Log_mesg: after a long keyword");
    EXPECT_EQ(r.out,
              "26|abcdefghijklmnopqrstuvwxyz|#\n"
              "25|abcdefghijk...[truncated]|#\n"
              "38|abcd[0x9b017a7a]efghijklmnopqrstuvwxyz|#\n"
              "37|abcd[0x9b017a7a]efghijk...[truncated]|#\n"
              "18|abcd...[truncated]|#\n"
              "7|abcdefg|#\n");
}

TEST(AlLog, TraceTextsCutWithTheMark) {
    KhuRoot khu;
    ChildResult r = run_in_child([&] {
        setenv("DEBUG_LEVEL", "1", 1);
        set_up(khu, "report", LOG_TO_STDERR);
        al_debug(0x1, "%s", std::string(3000, 't').c_str());
        std::fputc('|', stderr);
        al_debug_output("%s", std::string(300, 'o').c_str());
    });
    const std::string mark = LOG_TRUNCATION_MARK;
    EXPECT_TRUE(same_text(r.err, std::string(2047 - mark.size(), 't') + mark + "|" +
                                     std::string(127 - mark.size(), 'o') + mark));
}

TEST(AlLog, ReportBlocksWithExtraDetailsAndMultipleLines) {
    KhuRoot khu;
    ChildResult r = run_in_child([&] {
        set_up(khu, "report", LOG_TO_FILE);
        al_log_set_extra_details(
            [](char *buf, int size) { std::snprintf(buf, size, "extra one"); });
        log_message_start("rep", LOG_INFO, "src", 9);
        log_message_text("line %d\nline %d\n", 1, 2);
        Log_mesg("s", 1, "k", 0, "nested message is dropped");
        log_message_text("line 3");
        log_message_end();
        log_message_text("outside any block");
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    const auto texts = log_texts(khu.read("log/report.log"));
    const std::vector<std::string> expect_tail = {"line 1", "line 2", "line 3",
                                                  "******* E N D of Information message *******"};
    ASSERT_EQ(texts.size(), 12u);
    EXPECT_EQ(texts[1], "******* S T A R T of Information message *******");
    EXPECT_EQ(texts[2], "Log message called from src: #9 keyword: rep");
    EXPECT_EQ(texts[5], "extra one");
    EXPECT_EQ(std::vector<std::string>(texts.end() - 4, texts.end()), expect_tail);
}

TEST(AlLog, LogDirectoryAndUnopenableFile) {
    KhuRoot khu;
    ChildResult r = run_in_child([&] {
        setenv("KHU_LOG", khu.at("elsewhere").c_str(), 1);
        set_up(khu, "report", LOG_TO_FILE | LOG_TO_STDERR);
        Log_mesg("s", 1, "k", 0, "in the missing directory");
        Log_mesg("s", 2, "k", LOG_TO_FILE, "meant for the file alone");
        std::printf("%s|%d", al_log_file_name(), al_log_get_mask());
    });
    // The directory does not exist: the file destination is dropped, the rest still works, and
    // standard error, which the caller asked for, says so and gets the file's messages.
    EXPECT_EQ(r.out, khu.at("elsewhere/report.log") + "|" + std::to_string(LOG_TO_STDERR));
    EXPECT_EQ(r.err, "report: Log file " + khu.at("elsewhere/report.log") +
                         " cannot be opened (No such file or directory); its messages go to "
                         "standard error\nreport: in the missing directory\n"
                         "report: meant for the file alone\n");
    // Without standard error in the mask, nothing is written there.
    r = run_in_child([&] {
        setenv("KHU_LOG", khu.at("elsewhere").c_str(), 1);
        set_up(khu, "report", LOG_TO_FILE);
        Log_mesg("s", 2, "k", LOG_TO_FILE, "meant for the file alone");
    });
    EXPECT_EQ(r.err, "");

    make_dirs(khu.at("elsewhere"));
    run_in_child([&] {
        setenv("KHU_LOG", khu.at("elsewhere").c_str(), 1);
        set_up(khu, "report", LOG_TO_FILE);
        Log_mesg("s", 1, "k", 0, "in KHU_LOG");
    });
    EXPECT_TRUE(contains(khu.read("elsewhere/report.log"), "Log_mesg: in KHU_LOG"));
    EXPECT_FALSE(khu.exists("log/report.log"));
}

TEST(AlLog, FatalReasonReachesStandardErrorWhenTheLogHasNoDestination) {
    // The reason of a fatal stop is never lost: when nothing else would show it, it goes to
    // standard error; when the log shows it, standard error gets nothing extra.
    struct Case {
        const char *what;
        int mask;          // -1: the logger is not set up
        bool missing_dir;  // the log directory does not exist
        int before;        // 1 switch logging off first, 2 log from inside the hook
        const char *err;
        bool in_file;
    };
    const Case cases[] = {
        {"before set-up", -1, false, 0, "UNKNOWN: the reason\n", false},
        {"log file unopened", LOG_TO_FILE, true, 0, "report: the reason\n", false},
        {"logging switched off", LOG_TO_FILE, false, 1, "report: the reason\n", false},
        {"while another message is written", LOG_TO_FILE, false, 2, "report: the reason\n", false},
        {"log file open", LOG_TO_FILE, false, 0, "", true},
        {"standard error in the mask", LOG_TO_STDERR, false, 0, "report: the reason\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KhuRoot khu;
        ChildResult r = run_in_child([&] {
            if (c.missing_dir) setenv("KHU_LOG", khu.at("missing").c_str(), 1);
            if (c.mask >= 0) set_up(khu, "report", c.mask);
            if (c.before == 1) log_disable();
            if (c.before == 2) {
                al_log_set_hook_only(
                    [](const char *) { log_fatal_mesg("s", 1, "k", 0, "the %s", "reason"); });
                Log_mesg("s", 1, "k", LOG_HOOK, "outer");
            } else {
                errno = 5;
                log_fatal_mesg("s", 1, "k", 0, "the %s\n", "reason");
                std::printf("errno %d", errno);
            }
        });
        ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(contains(khu.read("log/report.log"), "Log_mesg: the reason"), c.in_file);
        if (c.before != 2) {
            EXPECT_EQ(r.out, "errno 5");
        }
    }
}

TEST(AlLog, FatalStopRaisedWhileAnotherIsLoggedKeepsBothReasons) {
    // A stop raised while the reason of another is being logged (by the log hook, by the
    // function called after every message, or by the conversion of the reason's text) goes
    // straight to standard error: the first reason, which no reader has yet, comes first, then
    // the second, each once. Once a stop is logged the next one is logged as usual.
    struct Case {
        const char *what;
        int raised_by;  // 0 the log hook, 1 the after-function, 2 the conversion of a text
        bool returns;   // the raised stop returns instead of ending the process
        int code;       // the exit code
        const char *err;
    };
    const char *both = "UNKNOWN: the reason\nUNKNOWN: the hook's reason\n";
    const std::string twice = std::string(both) + both;
    const Case cases[] = {
        {"by the log hook", 0, false, 3, both},
        {"by the after-function", 1, false, 3, both},
        {"by the conversion", 2, false, 3, both},
        {"by the log hook, returning, twice", 0, true, 0, twice.c_str()},
    };
    static bool returns;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        returns = c.returns;
        ChildResult r = run_in_child([&] {
            static const auto stop = [] {
                log_fatal_mesg("s", 2, "k", 0, "the hook's %s", "reason");
                if (!returns) _exit(3);
            };
            if (c.raised_by == 0) log_set_log_hook([](const char *) { stop(); });
            if (c.raised_by == 1) al_log_set_notify(nullptr, [] { stop(); });
            if (c.raised_by == 2) {
                al_text_services services{};
                services.log_text = [](const char *, char *out, int) {
                    stop();
                    out[0] = '\0';
                    return 0;
                };
                al_set_text_services(&services);
            }
            errno = 5;
            log_fatal_mesg("s", 1, "k", 0, "the %s\n", "reason");
            if (c.returns) log_fatal_mesg("s", 1, "k", 0, "the %s\n", "reason");
            if (errno != 5) _exit(9);
        });
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(AlLog, ErrorHookCommandQuotesEveryValue) {
    KhuRoot khu;
    khu.write("hook.sh",
              "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + khu.at("hook.out") + "'\n");
    const std::string p = khu.path();
    const std::string message = "it's $(touch " + p + "/p1) `touch " + p + "/p2` '; touch " + p +
                                "/p3; echo ' \"; touch " + p + "/p4; \" \\";
    const std::string keyword = "kw'$(touch " + p + "/p5)";
    // The command comes from the resource log_errorhook in the installation's default file.
    khu.write("lib/defaults/all", "log_errorhook: sh " + khu.at("hook.sh") + "\n");
    ChildResult r = run_in_child([&] {
        setenv("KHU_USER", "o'b", 1);
        set_khu(khu.path().c_str());
        log_set_progname("report+<me@host:77>", 0, 0, 1);
        errno = 13;
        zdb_errno = 508;
        Log_mesg("src\"x", 31, keyword.c_str(), 0, "%s", message.c_str());
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    for (const char *f : {"p1", "p2", "p3", "p4", "p5"}) EXPECT_FALSE(khu.exists(f)) << f;
    const std::string out = khu.read("hook.out");
    std::vector<std::string> args;
    for (size_t s = 0, e; (e = out.find('\0', s)) != std::string::npos; s = e + 1)
        args.push_back(out.substr(s, e - s));
    ASSERT_EQ(args.size(), 11u) << out;
    EXPECT_EQ(args[0], "report");
    EXPECT_EQ(args[1], "src\"x");
    EXPECT_EQ(args[2], "31");
    EXPECT_EQ(args[3], keyword);
    EXPECT_EQ(args[4], "o'b");
    EXPECT_EQ(args[5], "0");
    EXPECT_EQ(args[7], "me@host:77");
    EXPECT_EQ(args[8], "13");
    EXPECT_EQ(args[9], "508");
    EXPECT_EQ(args[10], message);
}

TEST(AlLog, RedirectStandardErrorForTrace) {
    KhuRoot khu;
    const std::string trace = khu.at("tmp/trace.txt");
    ChildResult r = run_in_child([&] {
        set_up(khu, "report", LOG_TO_STDERR);
        std::printf("%d ", redirect_stderr_for_trace(khu.at("no/such/dir/x").c_str(), nullptr));
        std::printf("%d ", redirect_stderr_for_trace(trace.c_str(), nullptr));
        Log_mesg("s", 1, "k", 0, "to the trace");
        std::printf("%d", redirect_stderr_for_trace(nullptr, nullptr));
        Log_mesg("s", 1, "k", 0, "back on stderr");
    });
    EXPECT_EQ(r.out, std::to_string(ENOENT) + " 0 0");
    EXPECT_EQ(khu.read("tmp/trace.txt"), "report: to the trace\n");
    EXPECT_EQ(r.err, "report: back on stderr\n");
}

TEST(AlLog, DebugTraceNeedsEveryClassBit) {
    KhuRoot khu;
    ChildResult r = run_in_child([&] {
        // The resource debug_level through its environment override, read at start-up.
        setenv("DEBUG_LEVEL", "14", 1);  // octal: 0x8 | 0x4
        set_up(khu, "report", LOG_TO_STDERR);
        al_debug(0x4, "a%d ", 1);
        al_debug(0xc, "b ");
        al_debug(0x1, "c ");
        al_set_debug_callback([](const char *t) { std::printf("cb:%s", t); });
        al_debug(0x8, "d");
    });
    EXPECT_EQ(r.err, "a1 b ");
    EXPECT_EQ(r.out, "cb:d");
}

TEST(AlLog, TwoProcessesWritingAtOnceLeaveEveryBlockWhole) {
    KhuRoot khu;
    constexpr int kBlocks = 200;
    ChildResult r = run_in_child([&] {
        // The second writer is forked after set-up: it must not share the first one's lock.
        set_up(khu, "conc", LOG_TO_FILE);
        const pid_t other = fork();
        for (int i = 0; i < kBlocks; ++i)
            Log_mesg("conc", 1, "kw", 0, "writer %d block %d", static_cast<int>(getpid()), i);
        if (other == 0) _exit(0);
        int status = 0;
        waitpid(other, &status, 0);
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    const auto texts = log_texts(khu.read("log/conc.log"));
    ASSERT_EQ(texts.size(), 2u * kBlocks * 9);
    std::map<std::string, int> next_block;
    const std::regex pid_line(R"(Pid (\d+) Pset .*)");
    const std::regex msg_line(R"(Log_mesg: writer (\d+) block (\d+))");
    for (size_t b = 0; b < texts.size(); b += 9) {
        SCOPED_TRACE(b);
        ASSERT_EQ(texts[b], "");
        ASSERT_EQ(texts[b + 1], "******* S T A R T of Error message *******");
        ASSERT_EQ(texts[b + 2], "Log message called from conc: #1 keyword: kw");
        std::smatch pm, mm;
        ASSERT_TRUE(std::regex_match(texts[b + 3], pm, pid_line)) << texts[b + 3];
        ASSERT_TRUE(std::regex_match(texts[b + 7], mm, msg_line)) << texts[b + 7];
        EXPECT_EQ(pm[1].str(), mm[1].str());
        EXPECT_EQ(std::stoi(mm[2].str()), next_block[mm[1].str()]++);
        ASSERT_EQ(texts[b + 8], "******* E N D of Error message *******");
    }
    EXPECT_EQ(next_block.size(), 2u);
}

TEST(AlLog, FileLockedByAnotherProcessStillGetsTheBlock) {
    KhuRoot khu;
    const int fd = open(khu.at("log/report.log").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    // The writer gives up on the lock after its 5 attempts and writes anyway.
    ChildResult r = run_in_child([&] {
        set_up(khu, "report", LOG_TO_FILE);
        Log_mesg("s", 1, "k", 0, "written while locked");
    });
    close(fd);
    EXPECT_TRUE(r.exited && r.exit_code == 0);
    EXPECT_FALSE(contains(r.err, "lock problem"));
    const auto texts = log_texts(khu.read("log/report.log"));
    ASSERT_EQ(texts.size(), 9u);
    EXPECT_EQ(texts[7], "Log_mesg: written while locked");
}

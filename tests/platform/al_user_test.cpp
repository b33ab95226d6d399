// The user set-up on a fixture installation: users, the user file, data languages, date and
// currency formats. The set-up runs once per process, so each scenario runs in a child process
// and reports what it saw as "key=value" lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "platform/al_log.h"
#include "platform/al_init.h"
#include "platform/al_resource.h"
#include "platform/al_resource_general.h"
#include "platform/al_user.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "zdb_khu.h"

namespace {

using Report = std::map<std::string, std::string>;

// Prints one report line for the parent to parse. A value must not contain a newline, because the
// reader takes the text line by line and would drop or misfile the rest.
void say(const std::string &key, const std::string &value) {
    std::printf("%s=%s\n", key.c_str(), value.c_str());
}
// Integer results land here. A single char would also convert to long and be printed as its code,
// which is why callers wrap chars in std::string(1, c).
void say(const std::string &key, long value) {
    say(key, std::to_string(value));
}

std::string format(int slot, int entry, const char *key) {
    char out[64];
    return get_format_entry(slot, entry, key, out, sizeof out) == 0 ? out : "<none>";
}

// Each test starts from the same small installation and may overwrite single files in it before
// calling run. Set-up state is kept per process, so checks on that state belong inside the body
// given to run, not in the test process itself.
class UserSetup : public zdbtest::KhuTest {
  protected:
    // Clears the variables first, because children inherit the environment of the test process and
    // a value from the developer's shell would change the outcome.
    void SetUp() override {
        for (const char *v :
             {"KHU_USER", "USER", "IPC_BOOT_USER", "KHU_COMPNR", "PACKAGE_COMB", "BMASK",
              "USE_BMASK_AS_ABSOLUTE", "VORN_SCM_GRP", "KHU_DATA_LANG", "KHU_LANG", "GETCWD"})
            unsetenv(v);
        // This name selects lib/user/u/ujan, written below, as the user file.
        setenv("KHU_USER", "jan", 1);
        // The same resource is set at several levels on purpose: timer appears here with a program
        // prefix and again in the program's own file, and company appears here and in the user
        // file, so a wrong order of precedence gives a different value.
        khu.write("lib/defaults/all",
                  "language: 3\n"
                  "dateformat: DDMMYY\n"
                  "datesep: -\n"
                  "report.timer: 5\n"
                  "other.timer: 6\n"
                  "company: Shared company\n");
        // The file carries the program name that run passes to the logger, "report"; renaming one
        // without the other would lose timer 7 and log_size 64.
        khu.write("lib/defaults/report", "timer: 7\nlog_size: 64\n");
        // The unixuser list mixes a comma, a semicolon and spaces as separators. The data language
        // is in capitals here but in small letters in data_langs, so the lookup has to ignore
        // case.
        khu.write("lib/user/u/ujan",
                  "usertype: U\n"
                  "unixuser: Admin, ops ; jan\n"
                  "datalang: NLD\n"
                  "company: Jan's company\n"
                  "my_setting: from user file\n");
        // The letter after the colon is the status: b marks the base language and a an active one,
        // while + and - count as further languages. Leading blanks make a line ineffective, so
        // only nld is active here.
        khu.write("lib/data_langs",
                  "# languages of the data\n"
                  "nld:b\n"
                  "  eng:a\n"
                  "DEU:+\n"
                  "fra:-\n");
        // The A lines tie a company number to keys of the other tables: company 001 names D2,
        // whose D line holds MM/DD/YYYY. For the C, D, T and U lines the entries are counted from
        // 0 after the key, so entry 2 of C|EUR|2|,|. is the full stop.
        khu.write("lib/datecurr",
                  "A|000|EUR|D1|T1|U1\n"
                  "A|001|USD|D2|T2|U2\n"
                  "C|EUR|2|,|.|EUR\n"
                  "C|USD|2|.|,|$\n"
                  "C|EMPTY||x\n"
                  "D|D1|DD-MM-YYYY\n"
                  "D|D2|MM/DD/YYYY\n"
                  "T|T1|HH:MM\n"
                  "U|U1|kg\n");
    }

    // Runs `body` in a child after the usual start-up and returns its report.
    Report run(const std::function<void()> &body, zdbtest::ChildResult *raw = nullptr) {
        // The path is taken before the child starts and is used there by reference.
        std::string root = khu.path();
        zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            set_khu(root.c_str());
            // The root must be set before this call, since the logger's set-up already reads the
            // default files below it, under the program name given here.
            log_set_progname("report", LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
            // Fixes the operating system user, so that the result does not depend on who runs the
            // tests. A body may replace it before it starts the user set-up.
            al_set_os_user_name("jan");
            body();
            // Output to anything but a terminal is held in a buffer, so it is pushed out here
            // before the child ends. A body that aborts does not get this far, and its report may
            // then be empty.
            std::fflush(stdout);
        });
        if (raw != nullptr) *raw = r;
        if (raw == nullptr) {  // callers with `raw` check the ending themselves
            EXPECT_TRUE(r.exited) << r.err;
        }
        // Lines without an equals sign are passed over. The split is at the first one, so a value
        // may itself contain more. If a key is reported twice, the last value stays.
        Report report;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return report;
    }
    // Whether a child's message reached its standard error or a log file of the root.
    bool logged(const zdbtest::ChildResult &r, const std::string &text) {
        // Looks at standard error first and then at each file in the log folder, because the
        // destination depends on how the child set up its logger. The folder has to exist, as the
        // directory iterator throws otherwise.
        if (r.err.find(text) != std::string::npos) return true;
        for (const auto &e : std::filesystem::directory_iterator(khu.at("log")))
            if (zdbtest::read_file(e.path()).find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(UserSetup, FixtureInstallationSetsUpTheUser) {
    Report r = run([] {
        say("result", initUserEnvironment(6));
        // The set-up runs once per process; a second call has to return success too, without doing
        // harm to the first result.
        say("again", initUserEnvironment(6));
        say("user", al_vorn_user_name());
        say("language", std::string(1, al_res_language));
        say("timer", al_res_timer);
        say("log_size", al_res_log_size);
        say("usertype", std::string(1, al_res_usertype));
        say("company", al_res_company);
        char buf[64];
        say("my_setting", al_get_resource(buf, sizeof buf, "my_setting") == 1 ? buf : "<none>");
        say("current", data_language_code(get_data_language()));
        say("active", data_language_active_count());
        say("further", data_language_further_count());
        // UND has an index although the file does not list it; the file is not even allowed to
        // define it, as the test of bad files shows.
        say("und", data_language_index("UND"));
        say("eng", data_language_index("ENG"));
        say("deu", data_language_index("deu"));  // not among the active ones
        say("pattern0", al_date_pattern(0));
        say("pattern1", al_date_pattern(1));
        say("pattern2", al_date_pattern(2));
        say("currency", format(1, 2, "EUR"));
        say("date", format(2, 0, "D2"));
        char out[32];
        say("company1_date", get_company_format(2, 1, 0, out, sizeof out) == 0 ? out : "<none>");
        // getenv returns null for an unset variable, and a std::string cannot be built from null,
        // hence the fallback to empty text.
        say("env_user", std::getenv("USERNAME") ? std::getenv("USERNAME") : "");
        say("env_log", std::getenv("LOGNAME") ? std::getenv("LOGNAME") : "");
        say("env_scm", std::getenv("VORN_SCM_GRP") ? std::getenv("VORN_SCM_GRP") : "");
        say("terminal", al_terminal_name());
    });
    EXPECT_EQ(r["result"], "0");
    EXPECT_EQ(r["again"], "0");
    EXPECT_EQ(r["user"], "jan");
    EXPECT_EQ(r["language"], "3");
    EXPECT_EQ(r["timer"], "7");  // the program's own file wins over "all"
    EXPECT_EQ(r["log_size"], "64");
    EXPECT_EQ(r["usertype"], "U");
    EXPECT_EQ(r["company"], "Jan's company");  // the user file wins over the default files
    EXPECT_EQ(r["my_setting"], "from user file");
    EXPECT_EQ(r["current"], "nld");
    EXPECT_EQ(r["active"], "1");  // the indented eng line is skipped
    EXPECT_EQ(r["further"], "2");
    EXPECT_EQ(r["und"], "63");
    EXPECT_EQ(r["eng"], "-1");
    EXPECT_EQ(r["deu"], "-1");
    // All three patterns come from dateformat DDMMYY and datesep "-" in the default file: number 0
    // has a four-digit year and no separators, 1 has both, and 2 has separators with a two-digit
    // year.
    EXPECT_EQ(r["pattern0"], "DDMMYYYY");
    EXPECT_EQ(r["pattern1"], "DD-MM-YYYY");
    EXPECT_EQ(r["pattern2"], "DD-MM-YY");
    EXPECT_EQ(r["currency"], ".");
    EXPECT_EQ(r["date"], "MM/DD/YYYY");
    EXPECT_EQ(r["company1_date"], "MM/DD/YYYY");
    // The set-up passes the user name on through the environment. The fixture clears VORN_SCM_GRP,
    // so that value can only come from the set-up.
    EXPECT_EQ(r["env_user"], "jan");
    EXPECT_EQ(r["env_log"], "jan");
    EXPECT_EQ(r["env_scm"], "jan");
    EXPECT_EQ(r["terminal"], "CON:");
}

TEST_F(UserSetup, DefaultFilesAreReadOncePerProcess) {
    // The logger's set-up read the default files; what the program sets afterwards must survive
    // the user set-up, which reads only the user file on top.
    Report r = run([] {
        say("timer_before", al_res_timer);
        // These two values are set after the default files were read and before the user set-up.
        // Reading the defaults a second time would put back 7 and 64.
        al_set_resource("timer", "42", 1);
        al_set_resource("log_size", "99", 1);
        say("result", initUserEnvironment(6));
        say("timer", al_res_timer);
        say("log_size", al_res_log_size);
        say("company", al_res_company);
    });
    // The value is already 7 before the user set-up runs, which shows that the logger's start has
    // read the program's default file.
    EXPECT_EQ(r["timer_before"], "7");
    EXPECT_EQ(r["result"], "0");
    EXPECT_EQ(r["timer"], "42");
    EXPECT_EQ(r["log_size"], "99");
    EXPECT_EQ(r["company"], "Jan's company");  // the user file is still read
}

TEST_F(UserSetup, ActiveLanguagesNeedUnicodeMode) {
    // One base language and two active ones make three in use. The + language does not count.
    khu.write("lib/data_langs", "nld:b\neng:a\nfra:a\ndeu:+\n");
    zdbtest::ChildResult raw;
    Report r = run(
        [] {
            say("result", initUserEnvironment(6));
            say("active", data_language_active_count());
        },
        &raw);
    EXPECT_EQ(r["result"], "1");
    // The set-up fails, yet the language table stays loaded and can still be asked for its count.
    EXPECT_EQ(r["active"], "3");
    EXPECT_TRUE(logged(raw, "Using multiple data languages requires Unicode mode")) << raw.err;
    r = run([] {
        // The query has to be installed before the set-up, which is where the number of languages
        // is checked against the mode. This is a new child, so nothing remains of the failed
        // attempt.
        al_user_set_unicode_mode_query([] { return 1; });
        say("result", initUserEnvironment(6));
    });
    EXPECT_EQ(r["result"], "0");
}

TEST_F(UserSetup, ResultCodes) {
    int h = 0;
    {
        // The hour is taken in UTC to match the GMT0 zone in the user files; local time would make
        // the windows depend on the machine.
        time_t now = std::time(nullptr);
        struct tm tm {};
        gmtime_r(&now, &tm);
        h = tm.tm_hour;
    }
    // Builds the two resource lines in HHMM form. Hours past midnight wrap: from 25 gives 25 % 24
    // * 100 = 100, which is one o'clock.
    auto window = [](int from, int to) {
        return "starttime: " + std::to_string(from % 24 * 100) +
               "\nendtime: " + std::to_string(to % 24 * 100) + "\n";
    };
    // The working window is read in the user's own zone. In UTC a window two hours ahead never
    // holds the current time; one around twelve hours ahead holds it in a zone twelve hours east,
    // also when the hour turns while the test runs.
    const std::string away = "timezone: GMT0\n" + window(h + 2, h + 3);
    // With h = 10 the window is 2100 to 0. Twelve hours east it is then 22:xx, which lies inside,
    // while 10:xx in UTC lies outside. The zone is written AAA-12 because POSIX counts hours west
    // of Greenwich as positive.
    const std::string far_east = window(h + 11, h + 14);
    // The expected results are 0 for success, 1 for a bad company number or data language, 2 for a
    // terminal that is not listed, 3 for a time outside the window and 4 for a user who may not
    // use this user file. With flags 4 the unixuser list is checked and an absent list refuses;
    // with flags 6 a file without the list passes.
    struct Case {
        const char *what;
        std::string user_file;
        std::map<std::string, std::string> env;
        int flags;
        int result;
    } cases[] = {
        {"plain", "usertype: U\n", {}, 6, 0},
        {"no terminal", "usertype: U\ntermauth: tty1 tty2\n", {}, 6, 2},
        {"terminal listed", "usertype: U\ntermauth: tty1 CON:\n", {}, 6, 0},
        {"outside the window", "usertype: U\n" + away, {}, 6, 3},
        {"system user any time", "usertype: S\n" + away, {}, 6, 0},
        {"window in the user's zone", "usertype: U\ntimezone: AAA-12\n" + far_east, {}, 6, 0},
        {"same window in UTC", "usertype: U\ntimezone: GMT0\n" + far_east, {}, 6, 3},
        {"company number", "usertype: S\n", {{"KHU_COMPNR", "7"}}, 6, 0},
        {"negative company", "usertype: S\n", {{"KHU_COMPNR", "-1"}}, 6, 1},
        {"long company", "usertype: S\n", {{"KHU_COMPNR", "1234"}}, 6, 1},
        {"unknown data language", "datalang: xyz\n", {}, 6, 1},
        {"data language by variable", "datalang: xyz\n", {{"KHU_DATA_LANG", "NLD"}}, 6, 0},
        {"unixuser listed", "unixuser: ops,JAN\n", {}, 4, 0},
        {"unixuser not listed", "unixuser: ops;admin\n", {}, 4, 4},
        {"unixuser empty", "", {}, 4, 4},
    };
    for (const Case &c : cases) {
        // Replaces the whole user file, so nothing of the fixture's version, such as its datalang
        // or unixuser line, carries over into a case.
        khu.write("lib/user/u/ujan", c.user_file);
        Report r = run([&] {
            // The variables are set in the child only, so they are gone before the next case.
            for (const auto &[k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
            say("result", initUserEnvironment(c.flags));
            say("compnr", al_res_compnr);
            say("current", data_language_code(get_data_language()));
        });
        EXPECT_EQ(r["result"], std::to_string(c.result)) << c.what;
        // The other cases do not look at the company number, as several of them stop with an
        // error.
        if (std::string(c.what) == "company number") {
            EXPECT_EQ(r["compnr"], "7");
        }
        // The file still says xyz, so nld here proves that KHU_DATA_LANG takes precedence over the
        // datalang resource.
        if (std::string(c.what) == "data language by variable") {
            EXPECT_EQ(r["current"], "nld");
        }
    }
}

TEST_F(UserSetup, MissingUserFile) {
    // The user is who the program finds at its start.
    setenv("KHU_USER", "nobody", 1);
    zdbtest::ChildResult raw;
    Report r = run([] { say("result", initUserEnvironment(6)); }, &raw);
    EXPECT_EQ(r["result"], "4");
    EXPECT_TRUE(logged(raw, "User file for user 'nobody' does not exist. Last searched location"))
        << raw.err;
    // The older location lib/user/u<name> is used when lib/user/u/ is missing.
    khu.write("lib/user/upiet", "usertype: S\n");
    // This changes the test process itself, and the next child inherits it. SetUp puts "jan" back
    // for the following test.
    setenv("KHU_USER", "piet", 1);
    r = run([] { say("result", initUserEnvironment(6)); });
    EXPECT_EQ(r["result"], "0");
}

TEST_F(UserSetup, UnixUserDifferingInCaseIsLowerCased) {
    khu.write("lib/user/u/ujan", "unixuser: Admin, ops\n");
    Report r = run([] {
        // Replaces the "jan" that run has set. ADMIN matches the list entry "Admin" without regard
        // to case.
        al_set_os_user_name("ADMIN");
        say("result", initUserEnvironment(4));
        say("os", al_os_user_name());
    });
    EXPECT_EQ(r["result"], "0");
    // The name is put in lower case as a whole; it does not take over the spelling "Admin" from
    // the file.
    EXPECT_EQ(r["os"], "admin");
}

TEST_F(UserSetup, FileCreationMask) {
    // The masks are octal. Without BMASK the result is 006, and 022 becomes 026 because the same
    // bits are added to it.
    struct Case {
        const char *bmask;
        const char *absolute;
        int expect;
    } cases[] = {
        {"022", nullptr, 026},
        {nullptr, nullptr, 006},
        {"077", "1", 077},
    };
    for (const Case &c : cases) {
        Report r = run([&] {
            // Starts from an empty mask, so that bits inherited from the shell cannot appear in
            // the result.
            umask(0);
            if (c.bmask) setenv("BMASK", c.bmask, 1);
            if (c.absolute) setenv("USE_BMASK_AS_ABSOLUTE", c.absolute, 1);
            initUserEnvironment(6);
            // The mask can only be read by setting a new one: umask returns the previous value,
            // which is the one the set-up left behind.
            mode_t m = umask(0);
            say("mask", static_cast<long>(m));
        });
        // Both sides are decimal text: the octal 026 is compared as "22".
        EXPECT_EQ(r["mask"], std::to_string(c.expect)) << (c.bmask ? c.bmask : "none");
    }
}

TEST_F(UserSetup, ApplicationUserSources) {
    // The file name is the letter c followed by the operating system user, here "osuser". Its
    // vornuser line maps that user to "piet".
    khu.write("lib/user/c/cosuser", "vornuser: piet\n");
    // This file exists but names no vornuser, so the search for a name has to go on to the next
    // source.
    khu.write("lib/user/c/cnovorn", "timer: 3\n");
    // A name may have eight characters: abcdefgh is accepted and abcdefghi refused. The value of
    // USER keeps its capital, while names from IPC_BOOT_USER and the operating system are
    // lower-cased, including the Latin-1 letter 0xC9, which becomes 0xE9. A null user means that
    // only the refusal is checked.
    struct Case {
        const char *what;
        std::map<std::string, std::string> env;
        const char *os_user;
        int ok;
        const char *user;
    } cases[] = {
        {"KHU_USER of 8", {{"KHU_USER", "abcdefgh"}}, "x", 1, "abcdefgh"},
        {"KHU_USER of 9", {{"KHU_USER", "abcdefghi"}}, "x", 0, nullptr},
        {"USER", {{"USER", "Marie"}}, "x", 1, "Marie"},
        {"user file of the OS user", {}, "osuser", 1, "piet"},
        {"file without vornuser", {{"IPC_BOOT_USER", "BOOTER"}}, "novorn", 1, "booter"},
        {"OS user lower-cased", {}, "\xC9LISE", 1, "\xE9lise"},
        {"OS user too long", {}, "averylongname", 0, nullptr},
    };
    for (const Case &c : cases) {
        Report r = run([&] {
            // SetUp has set KHU_USER to "jan", which would otherwise hide the sources under test.
            // Cases that need the variable set it again on the next line.
            unsetenv("KHU_USER");
            for (const auto &[k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
            al_set_os_user_name(c.os_user);
            say("ok", initVornUserName(1));
            say("user", al_vorn_user_name());
        });
        EXPECT_EQ(r["ok"], std::to_string(c.ok)) << c.what;
        if (c.user != nullptr) {
            EXPECT_EQ(r["user"], c.user) << c.what;
        }
    }
}

// Times are HHMM numbers. A start later than the end means a window across midnight: 2200 to 600
// holds 2330 and 500 but not 1200. The start itself belongs to the window, and 0 to 2400 covers
// the whole day.
TEST(UserWindow, TimeWindows) {
    struct Case {
        int start, end, now, allowed;
    } cases[] = {
        {2200, 600, 2330, 1}, {2200, 600, 500, 1},  {2200, 600, 1200, 0},
        {800, 1700, 800, 1},  {800, 1700, 1701, 0}, {0, 2400, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(al_user_time_allowed(c.start, c.end, c.now), c.allowed)
            << c.start << "-" << c.end << " at " << c.now;
}

// These errors abort the process instead of returning a code, so the child has to end by a signal
// and the reason has to be found in its messages.
TEST_F(UserSetup, BadDataLanguageFilesEndTheProcess) {
    // Line numbers in the messages start at 1, so the bad "engl" line is number 2. The duplicate
    // is found in spite of its capitals, and the message shows it in lower case.
    struct Case {
        const char *file;
        const char *message;
    } cases[] = {
        {"und:b\n", "Data Language 'und' not allowed"},
        {"nld:b\neng:b\n", "Multiple base data languages defined in data_langs"},
        {"nld:b\nengl:a\n", "Invalid line in data_langs (format=lll:s) line# 2:[engl:a]"},
        {"eng:a\n", "no base data language defined"},
        {"nld:b\nNLD:a\n", "duplicate data language [nld]"},
    };
    for (const Case &c : cases) {
        khu.write("lib/data_langs", c.file);
        zdbtest::ChildResult raw;
        // Passing raw keeps run from demanding a normal exit. The report is ignored, because the
        // body prints nothing.
        run([] { al_load_data_languages(); }, &raw);
        EXPECT_FALSE(raw.exited) << c.file;
        EXPECT_EQ(raw.signal, SIGABRT) << c.file;
        EXPECT_TRUE(logged(raw, c.message)) << c.file << raw.err;
    }
    // An unknown status is logged and the line skipped; no file means no table.
    khu.write("lib/data_langs", "nld:b\neng:x\n");
    Report r = run([] {
        al_load_data_languages();
        say("active", data_language_active_count());
    });
    EXPECT_EQ(r["active"], "1");
    // Without the file the count is -1 and not 0, and the other calls have to cope with the absent
    // table: the current and next language are -1 and a code lookup gives a placeholder text.
    std::remove(khu.at("lib/data_langs").c_str());
    r = run([] {
        al_load_data_languages();
        say("active", data_language_active_count());
        say("current", get_data_language());
        const char *code = nullptr;
        int pos = 0;
        say("next", next_data_language(&pos, &code, nullptr));
        say("bad", data_language_code(5));
    });
    EXPECT_EQ(r["active"], "-1");
    EXPECT_EQ(r["current"], "-1");
    EXPECT_EQ(r["next"], "-1");
    EXPECT_EQ(r["bad"], "<erroneous language index>");
}

TEST_F(UserSetup, BadDataLanguageFileSaysWhyOnStandardErrorWhenTheLogHasNoDestination) {
    // The stop stays; its reason reaches standard error when the log would show it nowhere:
    // before the logger is set up, or when its log file cannot be opened.
    khu.write("lib/data_langs", "nld:b\nengl:a\n");
    const std::string reason = "Invalid line in data_langs (format=lll:s) line# 2:[engl:a]";
    struct Case {
        const char *what;
        int set_up;  // 0 none, 1 a log file, 2 a log file in a folder that does not exist
        // The start of the line expected on standard error, which is the program name, or UNKNOWN
        // while none is set. Null means that standard error must stay empty and the log file must
        // hold the reason.
        const char *err;
    };
    const Case cases[] = {
        {"logger not set up", 0, "UNKNOWN: "},
        {"log file not opened", 2, "report: "},
        {"log file", 1, nullptr},
    };
    const std::string root = khu.path();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Does not go through run, which always sets up the logger with standard error as a
        // destination and would so hide the difference between the cases.
        zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            set_khu(root.c_str());
            // The log folder is pointed at a path that was never created, so opening the log file
            // fails. This has to come before the logger is set up.
            if (c.set_up == 2) setenv("KHU_LOG", (root + "/missing").c_str(), 1);
            if (c.set_up != 0) log_set_progname("report", LOG_TO_FILE, 0, 1);
            al_load_data_languages();
        });
        EXPECT_FALSE(r.exited);
        EXPECT_EQ(r.signal, SIGABRT);
        const std::string log = khu.read("log/report.log");
        if (c.err != nullptr) {
            // The comparison is exact: the reason appears once, with nothing before or after it.
            EXPECT_EQ(r.err, c.err + reason + "\n");
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_NE(log.find(reason), std::string::npos) << log;
        }
        // Each case starts without a log file, so a reason left by an earlier case cannot satisfy
        // the check. Removing a file that does not exist only returns an error, which is ignored.
        std::remove(khu.at("log/report.log").c_str());
    }
}

TEST_F(UserSetup, FormatEntries) {
    // EURO begins with EUR, so a lookup that compared only the start of the key would mix them up.
    // The indented line and the unknown tag X must not disturb the good lines around them.
    khu.write("lib/datecurr",
              "A|000|EUR|D1\n"
              "  indented line\n"
              "X|bad tag\n"
              "C|EUR|2|,\n"
              "C|EURO|9\n"
              "C|EMPTY||x\n");
    zdbtest::ChildResult raw;
    Report r = run(
        [] {
            al_load_datecurr();
            say("eur0", format(1, 0, "EUR"));
            say("eur1", format(1, 1, "EUR"));
            say("euro", format(1, 0, "EURO"));
            say("eur_again", format(1, 0, "EUR"));  // the remembered match first
            say("beyond", format(1, 5, "EUR"));
            // An empty field is reported as not found but still takes up its position, so the x
            // behind it is entry 1 and not entry 0.
            say("empty_field", format(1, 0, "EMPTY"));
            say("after_empty", format(1, 1, "EMPTY"));
            // This file has no D lines, so slot 2 holds nothing and the lookup fails without a
            // crash.
            say("no_slot", format(2, 0, "D1"));
            say("company", format(0, 1, "000"));
            // One byte has room for the terminator only. The value "9" needs two, so the call
            // returns 1.
            char small[1];
            say("small", get_format_entry(1, 0, "EURO", small, sizeof small));
        },
        &raw);
    EXPECT_EQ(r["eur0"], "2");
    EXPECT_EQ(r["eur1"], ",");
    EXPECT_EQ(r["euro"], "9");
    EXPECT_EQ(r["eur_again"], "2");
    EXPECT_EQ(r["beyond"], "<none>");
    EXPECT_EQ(r["empty_field"], "<none>");
    EXPECT_EQ(r["after_empty"], "x");
    EXPECT_EQ(r["no_slot"], "<none>");
    EXPECT_EQ(r["company"], "D1");
    EXPECT_EQ(r["small"], "1");
    EXPECT_TRUE(logged(raw, "Invalid tag in datecurr (X)")) << raw.err;
    EXPECT_TRUE(logged(raw, "default currency code not filled")) << raw.err;
    EXPECT_TRUE(logged(raw, "get_format_entry pattern 'EUR' index 1 entry 5 not found")) << raw.err;
}

TEST_F(UserSetup, ResourceConversions) {
    Report r = run([] {
        // The user set-up is not run in this test, so the table with these resources is registered
        // by hand before any of them is set.
        al_register_resource_table(al_general_resources());
        // The comma operator sets the resource first and then yields the converted variable, so
        // the report shows the effect and not the return code. A blank list allows the terminal,
        // and otherwise "CON:" has to be among the names.
        say("termauth_empty", (al_set_resource("termauth", "   ", 1), al_res_termauth));
        say("termauth_other", (al_set_resource("termauth", "tty1 tty2", 1), al_res_termauth));
        say("termauth_con", (al_set_resource("termauth", "tty1 CON:  ", 1), al_res_termauth));
        al_res_usertype = 'U';
        // The text is cut into groups of three digits: 000, 012 and 999. Company 12 is therefore
        // allowed and 13 is not. "0011" has four digits, cannot be cut evenly and gives -1.
        say("compauth", al_set_resource("compauth", "000012999", 1));
        say("right12", al_user_right(12));
        say("right13", al_user_right(13));
        say("right999", al_user_right(999));
        say("bad_compauth", al_set_resource("compauth", "0011", 1));
        // A system user has the right to every company asked for here, whatever the list says, so
        // 13 now passes. The checks above need type U for that reason.
        al_res_usertype = 'S';
        say("right13_system", al_user_right(13));
        say("n_vrc", al_set_resource("n_vrc_path", "2", 1));
        // The size of the path list is fixed by the first value; the later 9 leaves it at 2.
        say("n_vrc_again", (al_set_resource("n_vrc_path", "9", 1), al_res_n_vrc_path));
        say("p1", al_set_resource("vrc_path", "/v/one", 1));
        // Adding the same path again succeeds but takes no second place, which leaves room for
        // /v/two.
        say("p1_again", al_set_resource("vrc_path", "/v/one", 1));
        say("p2", al_set_resource("vrc_path", "/v/two", 1));
        say("p3", al_set_resource("vrc_path", "/v/three", 1));
        int n = 0;
        const char *const *paths = al_vrc_paths(&n);
        say("paths", n);
        say("path1", paths[1]);
    });
    EXPECT_EQ(r["termauth_empty"], "1");
    EXPECT_EQ(r["termauth_other"], "0");
    EXPECT_EQ(r["termauth_con"], "1");
    EXPECT_EQ(r["compauth"], "0");
    EXPECT_EQ(r["right12"], "1");
    EXPECT_EQ(r["right13"], "0");
    EXPECT_EQ(r["right999"], "1");
    EXPECT_EQ(r["bad_compauth"], "-1");
    EXPECT_EQ(r["right13_system"], "1");
    EXPECT_EQ(r["n_vrc"], "0");
    EXPECT_EQ(r["n_vrc_again"], "2");
    EXPECT_EQ(r["p1"], "0");
    EXPECT_EQ(r["p1_again"], "0");
    EXPECT_EQ(r["p2"], "0");
    EXPECT_EQ(r["p3"], "-1");  // the list of 2 is full
    EXPECT_EQ(r["paths"], "2");
    EXPECT_EQ(r["path1"], "/v/two");
}

TEST(UserEnv, PutenvKeepsItsCopy) {
    char text[] = "ZDB_USER_TEST_VAR=one";
    EXPECT_EQ(vorn_putenv(text), 0);
    // Index 18 is the "o" after the equals sign, since the name has 17 characters. If the
    // environment pointed into this array, as it does with the standard putenv, getenv would now
    // return "Xne".
    text[18] = 'X';  // the environment holds its own copy
    EXPECT_STREQ(std::getenv("ZDB_USER_TEST_VAR"), "one");
    EXPECT_EQ(vorn_putenv("NO_EQUALS_SIGN"), -1);
    EXPECT_EQ(vorn_putenv(nullptr), -1);
    // Capital letters move up by 0x20: 0xC0 to 0xE0, 0xDE to 0xFE. The multiplication sign 0xD7
    // lies between them but is no letter, and 0xDF is already small, so both stay. The literal is
    // split because a hex escape would otherwise swallow the following A.
    char name[] =
        "\xC0\xC9\xD7\xDE\xDF"
        "AZ";
    EXPECT_STREQ(al_latin1_lower(name),
                 "\xE0\xE9\xD7\xFE\xDF"
                 "az");
}

}  // namespace

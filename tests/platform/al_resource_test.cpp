// Resource records: registration, resource files and their precedence, the environment, update
// commands and word splitting, on real files in a temporary installation root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/al_log.h"
#include "platform/al_init.h"
#include "platform/al_mem.h"
#include "platform/al_resource.h"
#include "platform/al_resource_general.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "zdb_khu.h"

namespace {

// Most of these variables are the storage behind the records of g_table, so a test can compare the
// value a resource call stored here with the text al_get_resource gives back for the same name.
// The Resources cases change them in their child process, which is why no case restores them
// afterwards.
char t_char;
int16_t t_short;
int32_t t_mask;
int32_t t_plain_mask;
float t_float;
double t_double;
char t_array[8];
char *t_text;
char *t_raw;
unsigned char t_byte;
int32_t t_envnum;
char *t_exported;
// Written by convert_upper: how often it ran and the last text it was handed.
int t_converted_calls;
char t_converted[32];
int t_changes;
// The result count_changes hands back; a test sets it to -1 to act out a callback that fails.
int t_change_result;

// Stores the text it gets between angle brackets instead of converting it, so a test can see what
// the library passed on after its own word mapping: "yes" arrives as "<1>". The text "bad" is
// counted and stored too, but reported as a failure.
int convert_upper(al_resource *, const char *text) {
    ++t_converted_calls;
    std::snprintf(t_converted, sizeof t_converted, "<%s>", text);
    return std::strcmp(text, "bad") == 0 ? -1 : 0;
}

int count_changes() {
    ++t_changes;
    return t_change_result;
}

// One record per type or flag under test. The fifth value is the default text, which registration
// puts into the variable. t_mask and t_plain_mask start with equal flags and values, and differ
// later when UpdateCommands gives t_mask a callback. The "(reserved)" row is the one place
// al_add_resource can fill, and the row with the empty name ends the table.
al_resource g_table[] = {
    {"t_char", &t_char, AL_RES_CHAR, 0, "c", nullptr, nullptr, nullptr},
    {"t_short", &t_short, AL_RES_SHORT, 0, "12", nullptr, nullptr, nullptr},
    {"t_mask", &t_mask, AL_RES_INT | AL_RES_OCTAL, 0, "7", nullptr, nullptr, nullptr},
    {"t_plain_mask", &t_plain_mask, AL_RES_INT | AL_RES_OCTAL, 0, "7", nullptr, nullptr, nullptr},
    {"t_float", &t_float, AL_RES_FLOAT, 0, "1.5", nullptr, nullptr, nullptr},
    {"t_double", &t_double, AL_RES_DOUBLE, 0, nullptr, nullptr, nullptr, nullptr},
    {"t_array", t_array, AL_RES_ARRAY, 8, "abc", nullptr, nullptr, nullptr},
    {"t_text", &t_text, AL_RES_TEXT, 0, "text", nullptr, nullptr, nullptr},
    {"t_raw", &t_raw, AL_RES_TEXT | AL_RES_RAW, 0, nullptr, nullptr, nullptr, nullptr},
    {"t_byte", &t_byte, AL_RES_BYTE, 0, "5", nullptr, nullptr, nullptr},
    {"t_envnum", &t_envnum, AL_RES_INT | AL_RES_ENV, 0, "1", nullptr, "RES_TEST_ENVNUM", nullptr},
    {"t_exported", &t_exported, AL_RES_TEXT | AL_RES_EXPORT_CHANGED, 0, "dflt", nullptr,
     "RES_TEST_EXPORTED", nullptr},
    {"t_conv", nullptr, AL_RES_CONV, 0, nullptr, convert_upper, nullptr, nullptr},
    {"(reserved)", nullptr, AL_RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Registered tables, set values and the program name are process-wide and stay for the life of the
// process, so every case runs in a child that starts from a process that has done none of it.
class Resources : public zdbtest::KhuTest {
  protected:
    // The program the child announces; null announces none (the name stays unknown).
    virtual const char *program() const { return "report"; }
    // Runs `body` in a child after the start-up: the root, the program and the two tables. The
    // child's failed expectations fail the case here.
    zdbtest::ChildResult in_child(const std::function<void()> &body) {
        // Expectations that fail in the child do not reach the test framework of the parent, so
        // the child turns them into its exit code and the parent checks that.
        zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            set_khu(khu.path().c_str());
            if (program() != nullptr) al_init(program());
            // The cases make claims about these variables, so values inherited from the caller's
            // environment have to go before the tables are registered. RES_TEST_EXPORTED, for one,
            // must still be absent after registration.
            unsetenv("RES_TEST_ENVNUM");
            unsetenv("ENABLE_ALL_LOGS");
            unsetenv("LOG_SIZE");
            unsetenv("RES_TEST_EXPORTED");
            al_register_resource_table(g_table);
            // With this table two places are taken, a number SixthTableIsRefused counts on.
            al_register_resource_table(al_general_resources());
            body();
            // _Exit neither flushes stdio buffers nor runs destructors and exit handlers, so
            // without this flush the messages of failed expectations could be lost.
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        });
        // A child that ends other than by a normal exit fails here as well, and its captured
        // output is shown with the failure.
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
        return r;
    }
    // Whether a child's message reached its standard error or a log file of the root.
    bool logged(const zdbtest::ChildResult &r, const std::string &text) {
        if (r.err.find(text) != std::string::npos) return true;
        // Looks at the direct entries of the log directory. The iterator throws if that directory
        // does not exist.
        for (const auto &e : std::filesystem::directory_iterator(khu.at("log")))
            if (zdbtest::read_file(e.path()).find(text) != std::string::npos) return true;
        return false;
    }
    // The null second argument means that the registered tables are searched; LoadWithOneTable
    // passes a table of its own instead. The result is the number of lines applied, or -1.
    int load(const std::string &relative) { return al_load_resources(relative.c_str(), nullptr); }
    std::string get(const char *name) {
        char buf[256];
        return al_get_resource(buf, sizeof buf, name) == 1 ? buf : "<none>";
    }
};

TEST_F(Resources, DefaultsAreSetAtRegistration) {
    in_child([&] {
        EXPECT_EQ(get("t_char"), "c");
        EXPECT_EQ(get("t_float"), "1.500000");
        EXPECT_EQ(get("timezone"), "Europe/Amsterdam");
        EXPECT_EQ(get("system_shell"), "/bin/sh");
        EXPECT_EQ(get("no_such_resource"), "<none>");
        char small[4];
        // "Europe/Amsterdam" needs 17 bytes with its terminator. The call leaves an empty string
        // in the 4-byte buffer rather than a cut-off value.
        EXPECT_EQ(al_get_resource(small, sizeof small, "timezone"), -1);  // does not fit
        EXPECT_STREQ(small, "");
        EXPECT_EQ(al_register_resource_table(g_table), 0);  // a second registration does nothing
    });
}

// The child runs as "report". Lines qualified with another program are passed over, and the letter
// case of the qualifier does not matter: "Report" applies here, as "OTHER" does for the program
// "Other" in the next case.
TEST_F(Resources, ClassQualifiedLinesApplyToTheirProgram) {
    in_child([&] {
        khu.write("lib/defaults/all",
                  "# comment\n"
                  "! another comment\n"
                  "\n"
                  "other.log_size: 2048\n"
                  "Report.log_size: 1024\n"
                  "*max_main: 9\n"
                  ".history: 3\n"
                  "OTHER*timer: 77\n"
                  "  t_array:  xy z  \r\n");
        // The four are Report.log_size, *max_main, .history and t_array. Comments, the blank line
        // and the two lines for the other program do not count.
        EXPECT_EQ(load("lib/defaults/all"), 4);
        EXPECT_EQ(al_res_log_size, 1024);
        EXPECT_EQ(al_res_max_main, 9);
        EXPECT_EQ(al_res_history, 3);
        EXPECT_EQ(al_res_timer, 0);
        EXPECT_STREQ(t_array, "xy z");  // trailing blanks go, inner ones stay
    });
}

// A process that announces no program yet: the program name can still be chosen.
class ResourcesBeforeStartUp : public Resources {
  protected:
    // With null, in_child skips al_init, so the body itself decides which name the process gets.
    const char *program() const override { return nullptr; }
};

// The mirror image of the case above: for "Other" the first and third lines apply and the Report
// line does not. If qualifiers were ignored, the second line would win and log_size would end as
// 1024 instead of 2048.
TEST_F(ResourcesBeforeStartUp, SameFileReadByAnotherProgram) {
    khu.write("lib/defaults/all", "other.log_size: 2048\nReport.log_size: 1024\nOTHER*timer: 77\n");
    in_child([&] {
        al_init("Other.exe");  // program "Other", class "other"
        EXPECT_EQ(load("lib/defaults/all"), 2);
        EXPECT_EQ(al_res_log_size, 2048);
        EXPECT_EQ(al_res_timer, 77);
    });
}

// A file changes just the names it contains. log_size therefore keeps 100 from the first file,
// timer ends as 2 from the second and history as 3 from the third.
TEST_F(Resources, LaterFilesWin) {
    in_child([&] {
        khu.write("lib/defaults/all", "log_size: 100\ntimer: 1\nhistory: 1\n");
        khu.write("lib/defaults/report", "timer: 2\nhistory: 2\n");
        khu.write("lib/user/ujan", "history: 3\n");
        EXPECT_EQ(load("lib/defaults/all"), 3);
        EXPECT_EQ(load("lib/defaults/report"), 2);
        // The leading "@" goes with a full path, while the other loads name their file relative to
        // the installation root.
        EXPECT_EQ(al_load_resources(("@" + khu.at("lib/user/ujan")).c_str(), nullptr), 1);
        EXPECT_EQ(al_res_log_size, 100);
        EXPECT_EQ(al_res_timer, 2);
        EXPECT_EQ(al_res_history, 3);
        // A file that cannot be found gives -1, which a caller can tell from 0, a file without a
        // line that applies.
        EXPECT_EQ(load("lib/defaults/missing"), -1);
    });
}

TEST_F(Resources, BadLinesAreSkipped) {
    in_child([&] {
        // A value that no line of the file holds, so both the empty "log_size:" and the misspelt
        // "log_size :5" would show if they changed it.
        al_res_log_size = 512;
        khu.write("lib/defaults/all",
                  "log_size:\n"
                  "no colon here\n"
                  "log_size :5\n"        // the name keeps its blank: unknown
                  "t_array: 12345678\n"  // 8 characters do not fit 8 bytes
                      + std::string(1100, 'x') + ": long\n" + "timer: 4\n");
        std::strcpy(t_array, "keep");
        // Only the timer line counts. It follows the line with the 1100-character name, so it also
        // shows that reading picks up again correctly after an overlong line.
        EXPECT_EQ(load("lib/defaults/all"), 1);
        EXPECT_EQ(al_res_log_size, 512);
        EXPECT_STREQ(t_array, "keep");
        EXPECT_EQ(al_res_timer, 4);
    });
}

TEST_F(ResourcesBeforeStartUp, ProgramNameIsRequired) {
    khu.write("lib/defaults/all", "timer: 4\n");
    zdbtest::ChildResult r = in_child([&] {
        // Gives the process an empty name but working log destinations, so the error message can
        // still be found by the check after the child has ended.
        log_set_progname("", LOG_TO_FILE | LOG_TO_STDERR, 0, 1);  // a program without a name
        EXPECT_EQ(load("lib/defaults/all"), -1);
        EXPECT_EQ(al_res_timer, 0);
    });
    EXPECT_TRUE(logged(r, "Program error: progname unknown")) << r.err;
}

// "yes" and "TRUE" become 1 and "no" becomes 0 where the type is a number or a character; text
// resources keep the word as written.
TEST_F(Resources, WordsMapOnlyForNumberAndCharacterTypes) {
    in_child([&] {
        khu.write("lib/defaults/all",
                  "domaincheck: yes\n"
                  "locale: yes\n"
                  "t_char: no\n"
                  "t_byte: TRUE\n"
                  "t_text: false\n");
        EXPECT_EQ(load("lib/defaults/all"), 5);
        EXPECT_EQ(al_res_domaincheck, 1);
        EXPECT_STREQ(al_res_locale, "yes");
        // A character resource receives the digit '0', not the value zero, whereas the byte below
        // holds the number 1.
        EXPECT_EQ(t_char, '0');
        EXPECT_EQ(t_byte, 1);
        EXPECT_STREQ(t_text, "false");
    });
}

TEST_F(Resources, TypesAndEscapes) {
    in_child([&] {
        // The rows run in order on the same variables, so a refused row expects the value of the
        // row before it: "256" leaves 255 in t_byte. In the t_array row with escapes, \0x41 is
        // hexadecimal and gives A, \66 is decimal and gives B, and ^a gives the control character
        // 1. t_mask reads "17" as octal, 8 + 7, and is shown in decimal as 15.
        struct Case {
            const char *name;
            const char *text;
            int result;
            const char *expect;  // al_get_resource afterwards
        } cases[] = {
            {"t_short", "-300", 0, "-300"},
            {"t_double", "2.25", 0, "2.250000"},
            {"t_byte", "255", 0, "255"},
            {"t_byte", "256", -1, "255"},  // does not fit one byte: refused
            {"t_array", "1234567", 0, "1234567"},
            {"t_array", "12345678", -1, "1234567"},
            {"t_text", "a\\tb\\\\c\\s", 0, "a\tb\\c "},
            {"t_raw", "a\\tb", 0, "a\\tb"},
            {"t_text", "ab\\", 0, "ab"},  // a backslash at the very end is dropped
            {"t_array", "\\0x41\\66^a", 0, "AB\x01"},
            {"t_char", "\\n", 0, "\n"},
            {"t_mask", "17", 0, "15"},  // octal
            {"unknown_name", "1", -1, "<none>"},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(al_set_resource(c.name, c.text, 1), c.result) << c.name << " " << c.text;
            EXPECT_EQ(get(c.name), c.expect) << c.name << " " << c.text;
        }
    });
}

TEST_F(Resources, TextValuesAreFreeableCopiesInTheDefaultGroup) {
    khu.write("lib/defaults/all", "t_text: from file\nmy_own_setting: inserted\n");
    in_child([&] {
        // The owner of a text resource may free its value: each value is a block of its own.
        auto expect_own_block = [](const char *value, const char *text) {
            // Start at -1, which neither check below accepts, so the test notices if the call
            // leaves them unset.
            int32_t size = -1, group = -1;
            EXPECT_EQ(al_check_pointer(value, &size, &group), AL_PTR_LIVE) << text;
            EXPECT_EQ(group, 0) << text;
            // The allocator may hand out a larger block than asked for, so the size is checked as
            // a lower bound: text plus terminator.
            EXPECT_GE(size, static_cast<int32_t>(std::strlen(text) + 1)) << text;
            EXPECT_STREQ(value, text);
        };
        expect_own_block(t_text, "text");  // the default, set at registration
        // Setting a new value does not free the old one. Whoever still holds the old pointer may
        // go on using it and has to free it, as happens further down.
        char *from_default = t_text;
        EXPECT_EQ(al_load_resources_insert("lib/defaults/all"), 2);
        expect_own_block(t_text, "from file");
        expect_own_block(from_default, "text");  // the old copy is left alone
        al_resource *inserted = al_find_resource("my_own_setting", 0);
        ASSERT_NE(inserted, nullptr);
        // An inserted resource has no variable in the program; its record points to a char * slot
        // that holds the text.
        expect_own_block(*static_cast<char **>(inserted->variable), "inserted");
        EXPECT_EQ(al_set_resource("t_raw", "", 1), 0);
        expect_own_block(t_raw, "");

        al_free(from_default);
        al_free(t_text);
        al_free(t_raw);
        al_free(*static_cast<char **>(inserted->variable));
        // The variable still holds the address of the freed block; the pointer is looked up here,
        // not read through.
        EXPECT_EQ(al_check_pointer(t_text, nullptr, nullptr), AL_PTR_FREE);
        // Setting a value after its owner freed the old one must work, so the library may not free
        // or read the old block at that point.
        EXPECT_EQ(al_set_resource("t_text", "again", 1), 0);
        expect_own_block(t_text, "again");
    });
}

TEST_F(Resources, EnvironmentOverridesOnlyFlaggedRecords) {
    in_child([&] {
        // Set after registration, so the effect seen below comes from the moment a value is loaded
        // or set.
        setenv("ENABLE_ALL_LOGS", "1", 1);
        setenv("LOG_SIZE", "9999", 1);
        setenv("RES_TEST_ENVNUM", "42", 1);
        khu.write("lib/defaults/all", "enable_all_logs: 0\nlog_size: 1024\nt_envnum: 5\n");
        // All three lines count as applied, even the two whose value gives way to the environment.
        // Only log_size, whose record is not open to the environment, takes the value from the
        // file.
        EXPECT_EQ(load("lib/defaults/all"), 3);
        EXPECT_EQ(al_res_enable_all_logs, 1);
        EXPECT_EQ(al_res_log_size, 1024);
        EXPECT_EQ(t_envnum, 42);
        setenv("RES_TEST_ENVNUM", "", 1);  // an empty variable does not override
        EXPECT_EQ(al_set_resource("t_envnum", "6", 1), 0);
        EXPECT_EQ(t_envnum, 6);

        // With 1 as second argument the search goes by environment name, with 0 by resource name.
        // This record has an environment name of its own, unlike high_ascii_tolerance, whose
        // environment name is its resource name in capitals.
        const al_resource *r = al_find_resource("RES_TEST_ENVNUM", 1);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->name, "t_envnum");
        EXPECT_EQ(al_find_resource("HIGH_ASCII_TOLERANCE", 1),
                  al_find_resource("high_ascii_tolerance", 0));
        // A record that does not take part in the environment cannot be found by an environment
        // name, although a resource log_size exists.
        EXPECT_EQ(al_find_resource("LOG_SIZE", 1), nullptr);
        char env[AL_RES_ENV_NAME_MAX + 1];
        // The result says whether the record has an environment name at all: 1 here, 0 for
        // log_size below.
        EXPECT_EQ(al_resource_env_name(al_find_resource("high_ascii_tolerance", 0), env), 1);
        EXPECT_STREQ(env, "HIGH_ASCII_TOLERANCE");
        EXPECT_EQ(al_resource_env_name(al_find_resource("log_size", 0), env), 0);
    });
}

TEST_F(Resources, ValueGoesToEnvironmentOnceChanged) {
    in_child([&] {
        // Registration set the default, which is not exported.
        EXPECT_EQ(std::getenv("RES_TEST_EXPORTED"), nullptr);
        EXPECT_EQ(al_set_resource("t_exported", "new value", 1), 0);
        // A failed ASSERT leaves just the body; in_child still goes on to flush and exit with the
        // failure code.
        ASSERT_NE(std::getenv("RES_TEST_EXPORTED"), nullptr);
        EXPECT_STREQ(std::getenv("RES_TEST_EXPORTED"), "new value");
    });
}

TEST_F(Resources, UpdateCommands) {
    in_child([&] {
        // The mask is at its default (octal 7): "+040" gives 040, not 047.
        ASSERT_EQ(al_set_resource_callback("t_mask", count_changes, nullptr), 0);
        ASSERT_EQ(t_mask, 07);
        EXPECT_EQ(al_update_resources("t_mask+040", nullptr), 0);
        EXPECT_EQ(t_mask, 040);
        // Commands in one string run from left to right: 040 with 3 added is 043, and taking away
        // 040 leaves 03.
        EXPECT_EQ(al_update_resources("t_mask+3 t_mask-040", nullptr), 0);
        EXPECT_EQ(t_mask, 03);
        EXPECT_EQ(al_update_resources("t_mask=0777", nullptr), 0);
        EXPECT_EQ(t_mask, 0777);
        // The callback ran once per command, not per call: one, two and one.
        EXPECT_EQ(t_changes, 4);

        // Without the run-time mark the same command is refused.
        t_plain_mask = 07;
        // t_plain_mask has the same type and flags as t_mask but was given no callback, and that
        // alone makes the difference here.
        EXPECT_EQ(al_update_resources("t_plain_mask+040", nullptr), -1);
        EXPECT_EQ(t_plain_mask, 07);

        struct Case {
            const char *commands;
            int result;
        } cases[] = {
            {"1st_dow=3", -1},                        // digits cannot start a name: not correct
            {"t_mask=", -1},                          // empty value
            {"t_mask", -1},                           // no operator
            {"=5", -1},                               // no name
            {"nothere=1", -1},                        // unknown resource
            {"t_mask=\"1\" nothere=2 t_mask+4", -1},  // the others still run
        };
        for (const Case &c : cases)
            EXPECT_EQ(al_update_resources(c.commands, nullptr), c.result) << c.commands;
        // Left by the last row: the quoted "1" sets the mask to 1, the unknown name fails, and +4
        // then gives 5. One bad command makes the whole call return -1 without undoing or stopping
        // the rest.
        EXPECT_EQ(t_mask, 05);

        // Quoted values keep their blanks; other types are set as from a file.
        ASSERT_EQ(al_set_resource_callback("t_text", count_changes, nullptr), 0);
        EXPECT_EQ(al_update_resources("t_text='two words'", nullptr), 0);
        EXPECT_STREQ(t_text, "two words");
        t_change_result = -1;  // a failing callback fails the command
        EXPECT_EQ(al_update_resources("t_text=\"x\"", nullptr), -1);
        EXPECT_EQ(al_set_resource_callback("nothere", count_changes, nullptr), -1);
    });
}

TEST_F(Resources, ConversionFunctions) {
    in_child([&] {
        t_converted_calls = 0;
        EXPECT_EQ(al_set_resource("t_conv", "yes", 1), 0);
        EXPECT_STREQ(t_converted, "<1>");  // a typeless conversion record maps the words
        EXPECT_EQ(al_set_resource("t_conv", "bad", 1), -1);
        // A failing conversion is called once and not tried again.
        EXPECT_EQ(t_converted_calls, 2);
        EXPECT_EQ(al_set_resource("exec_perms", "211", 1), 0);
        EXPECT_EQ(al_res_exec_perms, 2 | 4 | 8);
        EXPECT_EQ(al_set_resource("exec_perms", "01", 1), 0);
        // The new text replaces the earlier value completely; no bits of the former 14 remain.
        EXPECT_EQ(al_res_exec_perms, 4);
    });
}

TEST_F(Resources, UndefinedResourcesWhileInserting) {
    in_child([&] {
        khu.write("lib/defaults/all", "my_own_setting: hello\ntimer: 8\n");
        EXPECT_EQ(load("lib/defaults/all"), 1);  // unknown names are ignored
        EXPECT_EQ(al_find_resource("my_own_setting", 0), nullptr);
        // Now the unknown name gets a record of its own and counts, so the same file gives 2
        // instead of 1.
        EXPECT_EQ(al_load_resources_insert("lib/defaults/all"), 2);
        EXPECT_EQ(get("my_own_setting"), "hello");
        // Creating unknown names is limited to the duration of al_load_resources_insert and does
        // not carry over to later calls.
        EXPECT_EQ(al_set_resource("brand_new", "x", 1), -1);  // insertion is off again
        // Many undefined resources: they keep their places as the table grows.
        std::string many;
        for (int i = 0; i < 100; ++i)
            many += "undef_" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
        khu.write("lib/defaults/many", many);
        // Compared by address after a hundred more insertions: code may keep a pointer to an
        // inserted record while the table grows.
        const al_resource *first = al_find_resource("my_own_setting", 0);
        EXPECT_EQ(al_load_resources_insert("lib/defaults/many"), 100);
        EXPECT_EQ(al_find_resource("my_own_setting", 0), first);
        EXPECT_EQ(get("undef_99"), "v99");
    });
}

TEST_F(Resources, LoadWithOneTable) {
    in_child([&] {
        static char only_value[16];
        static al_resource only[] = {
            {"vornuser", only_value, AL_RES_ARRAY | AL_RES_RAW, 16, nullptr, nullptr, nullptr,
             nullptr},
            {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
        };
        khu.write("lib/user/c/cjan", "vornuser: jan\ntimer: 99\n");
        al_res_timer = 1;
        // The file also has a timer line, but the table passed in does not know that name, so one
        // line counts and the global timer keeps its 1.
        EXPECT_EQ(al_load_resources("lib/user/c/cjan", only), 1);
        EXPECT_STREQ(only_value, "jan");
        EXPECT_EQ(al_res_timer, 1);  // the registered tables were set aside
        khu.write("lib/defaults/all", "timer: 5\n");
        EXPECT_EQ(load("lib/defaults/all"), 1);  // and are back
        EXPECT_EQ(al_res_timer, 5);
    });
}

TEST_F(Resources, AddResourceFillsReservedEntry) {
    in_child([&] {
        static int32_t added;
        al_resource extra = {"t_added", &added, AL_RES_INT, 0, "31", nullptr, nullptr, nullptr};
        // Same name as a record in the table but with another type and variable; it is the name
        // that makes it a duplicate.
        al_resource dup = {"t_char", &added, AL_RES_INT, 0, "1", nullptr, nullptr, nullptr};
        EXPECT_EQ(al_add_resource(&dup, g_table), 0);  // exists: ignored
        EXPECT_EQ(al_add_resource(&extra, g_table), 0);
        // The default text "31" is applied on adding, just as registration does for a whole table.
        EXPECT_EQ(added, 31);
        EXPECT_EQ(al_set_resource("t_added", "12", 1), 0);
        EXPECT_EQ(added, 12);
        al_resource another = {"t_another", &added,  AL_RES_INT, 0,
                               nullptr,     nullptr, nullptr,    nullptr};
        // t_added took the single reserved row, and a table does not grow to make room.
        EXPECT_EQ(al_add_resource(&another, g_table), -1);  // no reserved entry left
    });
}

TEST_F(Resources, SixthTableIsRefused) {
    zdbtest::ChildResult r = in_child([&] {
        log_set_progname("report", LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
        // Registered tables stay in use until the process ends, so the records, their variables
        // and their names need static storage rather than the stack.
        static al_resource tables[4][2] = {};
        static int32_t vars[4];
        static char names[4][8];
        // Two tables are registered already: three more fit, the sixth does not.
        for (int i = 0; i < 4; ++i) {
            std::snprintf(names[i], sizeof names[i], "six_%d", i);
            tables[i][0] = {names[i], &vars[i], AL_RES_INT, 0, "3", nullptr, nullptr, nullptr};
            tables[i][1] = {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr};
            EXPECT_EQ(al_register_resource_table(tables[i]), i < 3 ? 0 : -1) << i;
        }
        EXPECT_EQ(vars[2], 3);
        // A refused table leaves no trace: its name is not found and its default of 3 is not
        // stored.
        EXPECT_EQ(al_find_resource("six_3", 0), nullptr);
        EXPECT_EQ(vars[3], 0);
    });
    EXPECT_TRUE(logged(r, "limit of 5")) << r.err;
}

// The letters record_load was called with, in order, failed loads included.
std::string g_loaded;
int record_load(char letter) {
    g_loaded += letter;
    return letter == 'x' ? -1 : 0;  // no text file for language x
}

TEST_F(Resources, TextLanguageLoadsOncePerChangeOfLetter) {
    in_child([&] {
        EXPECT_EQ(al_text_language('2'), 0);  // nothing to load without a loader
        EXPECT_EQ(al_text_set_language_loader(record_load), nullptr);
        struct Step {
            char letter;
            int result;
        } steps[] = {{'2', 0}, {'3', 0}, {'3', 0}, {'x', -1}, {'x', 0}, {'2', 0}, {'2', 0}};
        // The steps trace as follows: 2 is current, so no load; 3 loads, then repeats without
        // loading; x loads and fails, yet becomes current, so its second call gives 0 without a
        // new try; 2 loads again as the letter has changed.
        for (const Step &st : steps) EXPECT_EQ(al_text_language(st.letter), st.result) << st.letter;
        EXPECT_EQ(g_loaded, "3x2");  // '2' was current already when the loader came
        // Setting a loader gives back the one it replaces, so a caller can put it back later.
        EXPECT_EQ(al_text_set_language_loader(nullptr), record_load);
    });
}

TEST_F(Resources, FileStatusWrappers) {
    khu.write("data/file", "12345");
    in_child([&] {
        const std::string file = khu.at("data/file");
        struct stat st;
        EXPECT_EQ(al_stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 5);
        struct utimbuf times = {1000000000, 1200000000};
        EXPECT_EQ(al_utime(file.c_str(), &times), 0);
        EXPECT_EQ(al_stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_atime, 1000000000);
        EXPECT_EQ(st.st_mtime, 1200000000);
        const time_t before = std::time(nullptr);
        EXPECT_EQ(al_utime(file.c_str(), nullptr), 0);  // now
        EXPECT_EQ(al_stat(file.c_str(), &st), 0);
        // Both times are in whole seconds and may fall in the same one, hence not a strict
        // comparison.
        EXPECT_GE(st.st_mtime, before);

        struct Bad {
            const char *path;
            bool with_buffer;
            int error;
        } bad[] = {{nullptr, true, EINVAL}, {"x", false, EINVAL}, {"/no/such/file", true, ENOENT}};
        for (const Bad &b : bad) {
            // A successful call need not clear errno, so a value left by an earlier row could
            // otherwise pass for this one.
            errno = 0;
            EXPECT_EQ(al_stat(b.path, b.with_buffer ? &st : nullptr), -1);
            EXPECT_EQ(errno, b.error);
            // The row without a buffer concerns al_stat alone. For al_utime a null second argument
            // is valid and means the current time.
            if (!b.with_buffer) continue;
            errno = 0;
            EXPECT_EQ(al_utime(b.path, &times), -1);
            EXPECT_EQ(errno, b.error);
        }
    });
}

TEST_F(Resources, FreeIfNotNullAndTheCompressorsFile) {
    in_child([&] {
        al_free_not_null(nullptr);
        void *block = al_alloc(24, AL_DEFAULT | AL_FREEABLE, 0, nullptr);
        al_free_not_null(block);
        // Accepts any state but live, since a freed block need not be reported in one particular
        // way.
        EXPECT_NE(al_check_pointer(block, nullptr, nullptr), AL_PTR_LIVE);

        EXPECT_EQ(al_compress_current_file(), nullptr);
        char name[] = "lib/big.dat";
        al_compress_set_current_file(name);
        name[0] = 'X';  // the compressor's own copy is kept
        ASSERT_NE(al_compress_current_file(), nullptr);
        EXPECT_STREQ(al_compress_current_file(), "lib/big.dat");
        al_compress_set_current_file("other.dat");
        EXPECT_STREQ(al_compress_current_file(), "other.dat");
        al_compress_set_current_file(nullptr);
        EXPECT_EQ(al_compress_current_file(), nullptr);
    });
}

// Runs in the test process itself, without a root, program name or registered tables. The rows
// vary separators, blanks to trim, flags and vector size; the fields are joined with "|" so that
// empty ones stay visible.
TEST(ResourceText, SplitFields) {
    struct Case {
        const char *text;
        const char *separators;
        const char *blanks;
        int flags;
        int vector_size;
        int count;  // -1: fails
        const char *joined;
    } cases[] = {
        {"a, b ,c", ",", " ", 0, 8, 3, "a|b|c"},
        {"a,,c", ",", " ", 0, 8, 3, "a||c"},
        {"a,,c", ",", " ", AL_SPLIT_SKIP_EMPTY, 8, 2, "a|c"},
        {"x 'y z' w", " ", " ", AL_SPLIT_QUOTES, 8, 3, "x|y z|w"},
        {"x 'y z' w", " ", " ", 0, 8, 4, "x|'y|z'|w"},
        {"a:b:c", ":", "", 0, 3, -1, ""},  // three words need four places
        {"a:b:c", ":", "", 0, 4, 3, "a|b|c"},
        {"", ",", " ", 0, 4, 0, ""},
    };
    for (const Case &c : cases) {
        char text[64], copy[64];
        std::strcpy(text, c.text);
        char *vec[8];
        // No valid count, so a call that fails to store one is noticed.
        int count = -7;
        char **r = split_fields(text, copy, vec, c.vector_size, sizeof copy, c.separators, c.blanks,
                                c.flags, &count);
        if (c.count < 0) {
            EXPECT_EQ(r, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(r, nullptr) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
        std::string joined;
        // Runs up to the null pointer that ends the vector instead of using the count, so the
        // terminator is tested too; for the empty text it must be in the first place.
        for (int i = 0; vec[i] != nullptr; ++i) joined += (i ? "|" : "") + std::string(vec[i]);
        EXPECT_EQ(joined, c.joined) << c.text;
        EXPECT_STREQ(text, c.text);  // worked on the copy
    }
    char small[4];
    char *vec[4];
    char text[] = "abcdef";
    // The copy needs 7 bytes for "abcdef" and has 4, so the call fails rather than cutting the
    // text. The count pointer may be null.
    EXPECT_EQ(split_fields(text, small, vec, 4, sizeof small, " ", " ", 0, nullptr), nullptr);

    char words[] = "  one\ttwo   three ";
    int n = 0;
    // Runs of blanks and tabs separate words, and those at either end give no empty words. Three
    // words and the closing null pointer exactly fill the four places.
    ASSERT_NE(split_words(vec, words, 0, 4, &n), nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_STREQ(vec[2], "three");

    char **v = split_fields_alloc("p;q;r", 0, ";", "", 0);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v[2], "r");
    EXPECT_EQ(v[3], nullptr);
    al_free(v);

    // Empty fields take vector places too: a text of separators has one field per character.
    char **empties = split_fields_alloc(";;;;", 0, ";", "", 0);
    ASSERT_NE(empties, nullptr);
    int fields = 0;
    while (empties[fields] != nullptr) EXPECT_STREQ(empties[fields++], "");
    // The last separator does not open a fifth, empty field, whereas "p;q;r" above has a third
    // field because text follows its last separator. With the closing null pointer this vector
    // needs five places.
    EXPECT_EQ(fields, 4);
    al_free(empties);
}

TEST(ResourceText, BoundedCopyAndTimestamp) {
    char buf[8];
    // Filled with a visible character, so the string can end after "abc" only if the copy writes
    // its own terminator.
    std::memset(buf, 'x', sizeof buf);
    // The limit of 3 counts characters without the terminator, so the destination needs one byte
    // more. The result points behind the terminator: 3 characters and the null byte give buf + 4.
    char *after = bounded_strcpy(buf, "abcdef", 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(after, buf + 4);
    // Twelve characters and the terminator.
    char ts[13];
    al_timestamp_text(ts);
    EXPECT_EQ(std::strlen(ts), 12u);
}

}  // namespace

// Message texts: the platform texts and their language files, the generic text-file reader,
// message codes, the variables of event messages and the settings of the event configuration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_msgtext.h"
#include "platform/al_resource.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "zdb_errno.h"
#include "zdb_khu.h"
#include "zdb_log.h"
#include "zdb_version.h"

using namespace zdbtest;

namespace {

// Each case starts from the built-in texts, without an event context, with its own root.
class MsgText : public ::testing::Test {
  protected:
    // AL_TEXT_LANG is removed first because hashtext prefers it to the letter it is given, so a
    // value inherited from the shell would change which language file a case reads. Clearing the
    // log before the hook goes in leaves captured_log() with just the messages of this case.
    void SetUp() override {
        unsetenv("AL_TEXT_LANG");
        set_khu(khu.path().c_str());
        al_text_reset();
        al_event_context_reset();
        captured_log().clear();
        log_set_log_hook(capture_log_message);
    }
    // The log hook, the texts and the event context outlive the fixture object, so they are put
    // back here; otherwise the next case in the same process would start with this one's state.
    void TearDown() override {
        log_set_log_hook(nullptr);
        unsetenv("AL_TEXT_LANG");
        al_text_reset();
        al_event_context_reset();
    }
    // Works for a known key after a load. An unknown key makes al_text_find return null, which is
    // dereferenced here, and before the first load text is null, from which no std::string may be
    // built.
    static std::string text_of(const char *key) { return al_text_find(key)->text; }
    // expand_message_var is given no size, so the buffer must have AL_MSGVAR_MAX bytes. Returning
    // std::string copies the result before the local buffer goes away.
    static std::string var(const char *spec) {
        char out[AL_MSGVAR_MAX];
        return expand_message_var(spec, out);
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the path given to
    // set_khu stays valid for the whole case.
    KhuRoot khu;
};

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST_F(MsgText, BuiltInTextsAreUnescapedOnce) {
    // The entry can already be found at this point, but its text stays null until al_text_init
    // fills it from the default.
    EXPECT_EQ(al_text_find("AL_CANTOPEN")->text, nullptr);  // before the first load
    al_text_init();
    const al_text *table = al_text_table();
    const char *keys[] = {"AL_CANTOPEN",  "AL_UNEXEOL",   "AL_BADSETNO",   "AL_DISCARD",
                          "AL_IDENTICAL", "AL_OVERLAP",   "AL_UNEXPEOF",   "AL_EMPTYSTR",
                          "AL_UNKENT",    "AL_RESNOTFND", "AL_BADRESTYPE", "AL_VRCN",
                          "AL_MAXVRC",    "AL_MAXRES"};
    // Comparing by index also fixes the order of the table: 14 entries, then a null key at index
    // 14 that ends it.
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) EXPECT_STREQ(table[i].key, keys[i]);
    EXPECT_EQ(table[14].key, nullptr);
    EXPECT_EQ(text_of("AL_CANTOPEN"), "Can't open %s: error %d\n");
    EXPECT_EQ(text_of("AL_DISCARD"), "%s sequences: \"%s\" discarded\n");
    // A default that unescaping leaves alone is used as it is.
    const al_text *identical = al_text_find("AL_IDENTICAL");
    // Both sides are char pointers, so this compares addresses. A copy with the same characters
    // would fail.
    EXPECT_EQ(identical->text, identical->default_text);
    EXPECT_EQ(al_text_find("AL_NOSUCH"), nullptr);
    EXPECT_EQ(al_text_find(nullptr), nullptr);
}

TEST_F(MsgText, HashtextReadsTheLanguageOfAlTextLang) {
    // This file is a decoy: hashtext is called with '2' below, but AL_TEXT_LANG is 3, so "language
    // two" must not show up.
    khu.write("lib/textinf/altext02", "AL_CANTOPEN \"language two\"\n");
    khu.write("lib/textinf/altext03",
              "# comment line\n"
              "\n"
              "AL_CANTOPEN   \"Kann %s nicht oeffnen: Fehler %d\\n\"\n"
              "AL_NOSUCHKEY  \"ignored\"\n"
              "AL_OVERLAP\n"
              "AL_EMPTYSTR   \"no closing quote\n"
              "AL_UNKENT     \"a \\\"quoted\\\" word\" trailing text\n"
              "AL_MAXRES     \"" +
                  std::string(600, 'x') +
                  "\"\n"
                  "AL_VRCN       \"after the long line\"\n");
    setenv("AL_TEXT_LANG", "3", 1);
    al_text_init();
    // The file has no line for AL_RESNOTFND. Its pointer is kept so that the check after the load
    // can show that the entry still uses the same memory, not merely an equal text.
    const al_text *same = al_text_find("AL_RESNOTFND");
    const char *before = same->text;
    // Faulty lines do not make the load fail: the result is 0 although three lines are reported.
    EXPECT_EQ(hashtext('2'), 0);
    EXPECT_EQ(text_of("AL_CANTOPEN"), "Kann %s nicht oeffnen: Fehler %d\n");
    // An escaped quote does not close the text, and whatever follows the closing quote is ignored.
    EXPECT_EQ(text_of("AL_UNKENT"), "a \"quoted\" word");
    EXPECT_EQ(text_of("AL_VRCN"), "after the long line");
    EXPECT_EQ(same->text, before);
    // Faulty lines are reported and skipped; the rest of the file is read.
    EXPECT_EQ(text_of("AL_OVERLAP"), "Overlapping key: '%s'");
    EXPECT_EQ(text_of("AL_EMPTYSTR"), "Empty string at line %d in file %s");
    EXPECT_EQ(text_of("AL_MAXRES"), "Can't add more resources. Limit is %d arrays\n");
    const std::string file = khu.at("lib/textinf/altext03");
    EXPECT_TRUE(contains(captured_log(), "Unexpected char at 5 of " + file)) << captured_log();
    EXPECT_TRUE(contains(captured_log(), "Unexpected eof at 6 of " + file)) << captured_log();
    EXPECT_TRUE(contains(captured_log(), "Unexpected eof at 8 of " + file)) << captured_log();
}

TEST_F(MsgText, HashtextWithoutFileChangesNothing) {
    al_text_init();
    // A missing language file gives -1 but is not logged, so a caller that wants a message has to
    // act on the result.
    EXPECT_EQ(hashtext('7'), -1);
    EXPECT_EQ(text_of("AL_CANTOPEN"), "Can't open %s: error %d\n");
    EXPECT_EQ(captured_log(), "");
    // An empty AL_TEXT_LANG does not replace the letter.
    khu.write("lib/textinf/altext07", "AL_OVERLAP \"seven\"\n");
    setenv("AL_TEXT_LANG", "", 1);
    EXPECT_EQ(hashtext('7'), 0);
    EXPECT_EQ(text_of("AL_OVERLAP"), "seven");
}

TEST_F(MsgText, LanguageLoaderSwitchesOncePerLetter) {
    khu.write("lib/textinf/altext05", "AL_OVERLAP \"five\"\n");
    khu.write("lib/textinf/altext06", "AL_OVERLAP \"six\"\n");
    // The install call must come before al_text_language here, since the switch to another file
    // goes through the language loader that is taken out again at the end.
    al_msgtext_install();
    EXPECT_EQ(al_text_language('5'), 0);
    EXPECT_EQ(text_of("AL_OVERLAP"), "five");
    EXPECT_EQ(al_text_language('6'), 0);
    EXPECT_EQ(text_of("AL_OVERLAP"), "six");
    // After a failed switch the texts of the last good letter remain; they do not fall back to the
    // built-in ones.
    EXPECT_EQ(al_text_language('8'), -1);  // no such file: the texts stay
    EXPECT_EQ(text_of("AL_OVERLAP"), "six");
    // The loader is process-wide too, and TearDown does not name it, so it is removed here. The
    // call with '\0' then runs without a loader.
    al_text_set_language_loader(nullptr);
    al_text_language('\0');
}

// The file name is the given name, a 0 and the letter: "EV_ABC" with '2' reads EV_ABC02. A
// non-zero result of the callback stops the reading and becomes the result of al_textfile_read.
TEST_F(MsgText, TextFileReaderHandsOutEntriesUntilStopped) {
    khu.write("lib/textinf/EV_ABC02",
              "ABC0001 \"first\"\n"
              "ABC0002 no quote\n"
              "ABC0003 \"tab\\there\"\n"
              "ABC0004 \"fourth\"\n");
    std::vector<std::string> seen;
    // The lambda captures nothing so that it can be passed as a plain function pointer; the vector
    // travels through user. The stop value 7 differs from both 0 (read to the end) and -1
    // (refused).
    auto collect = [](const char *key, const char *text, void *user) {
        auto *v = static_cast<std::vector<std::string> *>(user);
        v->push_back(std::string(key) + "=" + text);
        return std::strcmp(key, "ABC0003") == 0 ? 7 : 0;
    };
    EXPECT_EQ(al_textfile_read(&seen, collect, "EV_ABC", '2'), 7);
    // ABC0002 is missing because its line is faulty, and ABC0004 because the callback stopped at
    // ABC0003. The text arrives unescaped, with a real tab.
    EXPECT_EQ(seen, (std::vector<std::string>{"ABC0001=first", "ABC0003=tab\there"}));
    EXPECT_TRUE(contains(captured_log(), "Unexpected char at 2 of " +
                                             khu.at("lib/textinf/EV_ABC02") + ", \" expected."))
        << captured_log();
    seen.clear();
    auto all = [](const char *, const char *, void *user) {
        ++*static_cast<int *>(user);
        return 0;
    };
    int count = 0;
    EXPECT_EQ(al_textfile_read(&count, all, "EV_ABC", '2'), 0);
    // The file has four lines, and the one without a quote is not handed out.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(al_textfile_read(&count, nullptr, "EV_ABC", '2'), -1);
    EXPECT_EQ(al_textfile_read(&count, all, "EV_ABC", '3'), -1);
    EXPECT_EQ(al_textfile_read(&count, all, nullptr, '2'), -1);
}

TEST_F(MsgText, DumpsShowEscapedTextsCut) {
    khu.write("lib/textinf/EV_ABC02",
              "ABC0001 \"line\\n\"\nABC0002 \"" + std::string(150, 'y') + "\"\n");
    const std::string root = khu.path();
    // The dumps print their result, so they run in a child process whose output comes back in
    // r.out.
    ChildResult r = run_in_child([&] {
        set_khu(root.c_str());
        al_text_dump(nullptr);
        al_textfile_dump("EV_ABC", '2');
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0);
    // The loaded text holds a real line feed, which the dump turns back into \n. The key is padded
    // so that the quote follows after 16 characters.
    EXPECT_TRUE(contains(r.out, "AL_CANTOPEN     \"Can't open %s: error %d\\n\"\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Contents of textfile EV_ABC02\n\nABC0001         \"line\\n\"\n"))
        << r.out;
    // The text of 150 characters is cut to 110, and the closing quote is still written.
    EXPECT_TRUE(contains(r.out, "ABC0002         \"" + std::string(110, 'y') + "\"\n")) << r.out;
}

// The last four decimal digits are the number and the rest is the category, written as three
// letters of 5 bits each, counted from '@'. For 12345678 the category is 1234 = 1*1024 + 6*32 +
// 18, which gives A, F, R and the code AFR5678. The largest number has category 429496, of which
// the low 15 bits, 3512, give CMX.
TEST_F(MsgText, MessageCodesAndCategories) {
    struct Case {
        uint32_t number;
        const char *code;
    } const codes[] = {
        {12345678, "AFR5678"}, {0, "@@@0000"},        {9999, "@@@9999"},
        {10000, "@@A0000"},    {10240000, "A@@0000"}, {4294967295u, "CMX7295"},
    };
    for (const Case &c : codes) {
        char out[AL_MESSAGE_CODE_SIZE];
        EXPECT_STREQ(message_code(c.number, out), c.code) << c.number;
        char letters[AL_MESSAGE_CATEGORY_SIZE];
        EXPECT_EQ(
            std::string(message_category_letters(static_cast<int>(c.number / 10000), letters)),
            std::string(c.code, 3))
            << c.number;
    }
}

// Without set_event_context each variable must still expand to something defined: a fallback, an
// empty text or a live value such as pid. A name that is no known variable is looked up in the
// environment and is empty when it is not set there either.
TEST_F(MsgText, VariablesWithoutContext) {
    const std::map<std::string, std::string> expected = {
        {"filter", "${filter: invalid scope}"},
        {"file", "${file: invalid scope}"},
        {"oldfile:%s", "${oldfile: invalid scope}"},
        {"win", ""},
        {"winnt", ""},
        {"msg", ""},
        {"data", ""},
        {"portset", get_quillon_version(8)},
        {"portno", get_quillon_version(0)},
        {"portdate", "unknown"},
        {"machineid", "Intel"},
        {"osrel", "Win32"},
        {"dbmsrel", "unknown"},
        {"source", "<Unknown>"},
        {"keyword", "<Unknown>"},
        {"line", "0"},
        {"level", "DEBUG"},
        {"event", "@@@0000"},
        {"evnum", "0000"},
        {"uid", "0"},
        {"egid", "0"},
        {"errno", "0"},
        {"errnostr", "Errno 0"},
        {"session", ""},
        {"stacktrace", ""},
        {"pid", std::to_string(getpid())},
        {"NO_SUCH_VARIABLE_AT_ALL", ""},
    };
    for (const auto &[spec, value] : expected) EXPECT_EQ(var(spec.c_str()), value) << spec;
    setenv("MSGTEXT_TEST_VAR", "from the environment", 1);
    EXPECT_EQ(var("MSGTEXT_TEST_VAR"), "from the environment");
    unsetenv("MSGTEXT_TEST_VAR");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(var("cwd"), cwd);
}

TEST_F(MsgText, VariablesOfTheEventContext) {
    // errno is set just before the call and cleared right after it, so the expected ENOENT can
    // come only from the value that set_event_context saved.
    errno = ENOENT;
    set_event_context("al_test", 42, 3, 12345678, "checkpoint", -1);
    errno = 0;
    // Unlike errno, zdb_errno is read when the variable is expanded: setting it to 110 further
    // down changes zdberrstr without a new context. It is therefore zeroed here for the table and
    // restored later.
    const int saved_zdb = zdb_errno;
    zdb_errno = 0;
    const std::map<std::string, std::string> expected = {
        {"source", "al_test"},
        {"line", "42"},
        {"keyword", "checkpoint"},
        {"level", "ERROR"},
        {"level:%c", "E"},
        {"level:%3d", "  3"},
        {"level:%-8s|", "ERROR   |"},
        {"level:%s%s%n", "ERROR"},  // a format that would read past its argument is not used
        {"event", "AFR5678"},
        {"category", "AFR"},
        {"evnum", "5678"},
        {"errno", std::to_string(ENOENT)},
        {"errnostr", "Errno " + std::to_string(ENOENT) + " (No such file or directory)"},
        {"zdberror", "0"},
        {"zdberrstr", "zdb_errno 0"},
    };
    for (const auto &[spec, value] : expected) EXPECT_EQ(var(spec.c_str()), value) << spec;
    // The clock moves on between expansion and check, so only the shape of date and time is
    // compared.
    EXPECT_TRUE(std::regex_match(var("date"), std::regex(R"(\d{2}-\d{2}-\d{2})"))) << var("date");
    EXPECT_TRUE(std::regex_match(var("time"), std::regex(R"(\d{2}:\d{2}:\d{2})"))) << var("time");
    EXPECT_TRUE(std::regex_match(var("date:%Y"), std::regex(R"(\d{4})"))) << var("date:%Y");
    zdb_errno = 110;
    EXPECT_EQ(var("zdberrstr"), std::string("zdb_errno 110 (") + zdb_error_text(110) + ")");
    zdb_errno = saved_zdb;
    // The keyword is shown only when its flag says so.
    set_event_context("al_test", 1, 9, 0, "checkpoint", 0);
    EXPECT_EQ(var("keyword"), "<Unknown>");
    EXPECT_EQ(var("level"), "<Unknown>");
}

TEST_F(MsgText, SessionHookStackTraceFileAndCutValues) {
    // The part after the colon reaches the hook as format. The hook tests for null before strcmp
    // because plain "session" carries no format.
    set_session_hook([](const char *format) {
        return format != nullptr && std::strcmp(format, "short") == 0 ? "S1" : "session one";
    });
    EXPECT_EQ(var("session"), "session one");
    EXPECT_EQ(var("session:short"), "S1");
    khu.write("trace.txt", "frame 1\nframe 2\n");
    set_event_stacktrace_file(khu.at("trace.txt").c_str());
    EXPECT_EQ(var("stacktrace"), "frame 1\nframe 2\n");
    // A value longer than the output is cut, never written past it.
    setenv("MSGTEXT_TEST_LONG", std::string(AL_MSGVAR_MAX * 2, 'z').c_str(), 1);
    EXPECT_EQ(var("MSGTEXT_TEST_LONG"), std::string(AL_MSGVAR_MAX - 1, 'z'));
    char small[8];
    // The result is the number of characters written without the closing zero: 8 bytes hold 7. The
    // fallback text of filter is cut in the same way.
    EXPECT_EQ(expand_message_var_n("MSGTEXT_TEST_LONG", small, sizeof small), 7);
    EXPECT_STREQ(small, "zzzzzzz");
    EXPECT_EQ(expand_message_var_n("filter", small, sizeof small), 7);
    EXPECT_STREQ(small, "${filte");
    unsetenv("MSGTEXT_TEST_LONG");
}

TEST_F(MsgText, EventConfigurationSettings) {
    khu.write("lib/evconf.ini",
              "; comment\n"
              "[Defaults]\n"
              "  Level =  \" warn \"  \n"
              "record1=first record\n"
              "[OUTPUT]\n"
              "filter01 = F1\n"
              "level = not in defaults\n");
    char out[64];
    // Key and section match regardless of case. Blanks around the value are dropped but those
    // inside the quotes stay, so " warn " counts 6 characters.
    EXPECT_EQ(evconf_read_setting("level", "defaults", out, sizeof out), 6);
    EXPECT_STREQ(out, " warn ");
    EXPECT_GT(evconf_read_setting("FILTER01", "output", out, sizeof out), 0);
    EXPECT_STREQ(out, "F1");
    // out still holds "F1" here; a missing key must empty it, or the caller would take the old
    // value for the setting.
    EXPECT_EQ(evconf_read_setting("record2", "defaults", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(evconf_read_setting("level", "nosection", out, sizeof out), 0);
    char tiny[6];
    // The value "first record" is cut to the 5 characters that fit beside the closing zero, and
    // the result counts what was written.
    EXPECT_EQ(evconf_read_setting("record1", "defaults", tiny, sizeof tiny), 5);
    EXPECT_STREQ(tiny, "first");
    char name[1024];
    EXPECT_EQ(std::string(evconf_file_name(name, sizeof name)), khu.at("lib/evconf.ini"));
}

}  // namespace

// Events: records and parameters, formatting with message texts, positions and variables, the
// report to the event log (built in, or through the event-message library), the logger's
// event-log mode, and the event filters of the event configuration file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/build_tree.h"
#include "platform/al_eventlog_sink.h"
#include "platform/al_evlog.h"
#include "platform/al_log.h"
#include "platform/al_resource.h"
#include "platform/al_shlib.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "zdb_khu.h"

using namespace zdbtest;

namespace {

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Sets (or with "" clears) the resource that chooses the event file.
void choose_event_file(const std::string &path) {
    // Insertion is switched on only around the set, and the value it had before is put back, so
    // the helper leaves that setting as it found it for the code under test.
    const int was = al_resource_set_insertion(1);
    al_set_resource("event_log_file", path.c_str(), 0);
    al_resource_set_insertion(was);
}

// The number of an event code such as "ABD0005".
uint32_t code_number(const char *code) {
    const uint32_t category =
        ((static_cast<uint32_t>(code[0] - 64) * 32 + static_cast<uint32_t>(code[1] - 64)) * 32 +
         static_cast<uint32_t>(code[2] - 64));
    return category * 10000 + static_cast<uint32_t>(std::atoi(code + 3));
}

// The records of an event file: header line and text (the tabs removed, its lines joined with
// '\n').
struct EventRecord {
    std::string header;
    std::string text;
    bool has_text = false;
};

// Splits the file into lines: one that starts with a tab continues the record before it, while
// another line, even an empty one, opens a new record. A stray blank line therefore raises the
// record count and fails the size checks in the tests. A tab line with no record before it becomes
// a header.
std::vector<EventRecord> read_events(const std::string &file) {
    std::vector<EventRecord> records;
    size_t start = 0;
    while (start < file.size()) {
        size_t end = file.find('\n', start);
        // The last line may lack its line end; it then runs to the end of the file.
        if (end == std::string::npos) end = file.size();
        const std::string line = file.substr(start, end - start);
        if (!line.empty() && line[0] == '\t' && !records.empty()) {
            EventRecord &r = records.back();
            // The flag is tested rather than whether the text is empty, so that an empty first
            // line still counts: the lines "\t" and "\tx" give "\nx", not "x".
            if (r.has_text) r.text += '\n';
            r.text += line.substr(1);
            r.has_text = true;
        } else {
            records.push_back({line, "", false});
        }
        start = end + 1;
    }
    return records;
}

// Every case owns a root, starts from empty tables and leaves no event file chosen.
class EvLog : public ::testing::Test {
  protected:
    void SetUp() override {
        // A value inherited from the shell that runs the tests must not reach them.
        unsetenv("AL_TEXT_LANG");
        set_khu(khu.path().c_str());
        // The directory is only named here. It holds no event-message library until a test puts
        // one there, so reports take the built-in way by default.
        setenv("KHU_SHLIB", khu.at("shlib").c_str(), 1);
        // The search is reset after the variable has changed, here and in TearDown, so that
        // nothing found under the earlier value is carried over.
        sli_reset_search();
        al_ev_reset();
        choose_event_file("");
    }
    void TearDown() override {
        // Also gives back the events and parameters that a test left in the pools, such as the
        // last EvNew of the overflow test.
        al_ev_reset();
        choose_event_file("");
        unsetenv("KHU_SHLIB");
        sli_reset_search();
    }
    // Formatting uses the event up: the event, its parameters and nested events go back to their
    // pools, which the tests confirm by counts of 0 afterwards. An event passed here must not be
    // filled or reported later.
    static std::string format(ev_event *event) { return EvFormat(event); }
    KhuRoot khu;
};

// Event code 0 stands for an event without a message text, so the result consists of the
// parameters alone. The nullptr ends the parameter list of EvCreate.
TEST_F(EvLog, ParametersWithoutMessageAreJoinedByBlanks) {
    EXPECT_EQ(format(EvCreate(0, EvString("one"), EvString("%s", "two"), EvString("three %d", 3),
                              nullptr)),
              "one two three 3");
    EXPECT_EQ(al_ev_events_in_use(), 0);
    EXPECT_EQ(al_ev_params_in_use(), 0);
    // The blank goes between two parameters only where the text so far does not already end in a
    // line end.
    EXPECT_EQ(format(EvCreate(0, EvString("ends a line\n"), EvString("next"), nullptr)),
              "ends a line\nnext");
    EXPECT_EQ(format(EvNew(0)), "");
}

TEST_F(EvLog, ParameterTypesAndTheirDefaultFormats) {
    const char data[3] = {1, 2, 3};
    // All the parameters are taken from the pool while this list is built, before the first one is
    // formatted. The suffixes and casts give each value the C type that its parameter type names.
    // Unknown types such as 42 still yield a parameter; the complaint appears only as its
    // formatted text.
    const std::vector<std::pair<ev_param *, std::string>> cases = {
        {EvParam(EV_PT_POINTER, reinterpret_cast<void *>(0x1234)), "0000000000001234"},
        {EvParam(EV_PT_DOUBLE, 1.5), "1.500000"},
        {EvParam(EV_PT_LONG, -5L), "-5"},
        {EvParam(EV_PT_ULONG, 5UL), "5"},
        {EvParam(EV_PT_INT, -7), "-7"},
        {EvParam(EV_PT_UNSIGNED, 7u), "7"},
        {EvParam(EV_PT_STRING, "text"), "text"},
        {EvParam(EV_PT_STRING, static_cast<const char *>(nullptr)), "(NULLSTR)"},
        {EvParam(EV_PT_DATA, data, 3), "Data not implemented"},
        {EvParam(EV_PT_DATA, static_cast<const void *>(nullptr), 0), "(NULLDATA)"},
        {EvParam(EV_PT_FREE), "Unsupported paramType EV_PT_FREE"},
        {EvParam(42), "Unknown param type 42"},
        {EvParam(-3), "Unknown param type -3"},
    };
    for (const auto &[param, text] : cases) {
        ASSERT_NE(param, nullptr) << text;
        ev_event *event = EvNew(0);
        // From here the event owns the parameter, and formatting the event releases both. That is
        // why the count after the loop must be 0.
        EvAdd(event, param);
        EXPECT_EQ(format(event), text);
    }
    EXPECT_EQ(al_ev_params_in_use(), 0);
}

TEST_F(EvLog, NestedEventsAreFormattedInPlace) {
    ev_event *inner = EvCreate(0, EvString("in1"), EvString("in2"), nullptr);
    // An event used as a parameter is passed on as itself under another pointer type. It takes
    // nothing from the parameter pool, so making it here and again for the outer event leaves
    // nothing to release.
    EXPECT_EQ(EvParam(EV_PT_EVENT, inner), reinterpret_cast<ev_param *>(inner));
    ev_event *outer =
        EvCreate(0, EvString("before"), EvParam(EV_PT_EVENT, inner), EvString("after"), nullptr);
    // Only the outer event is formatted, yet both counts drop to 0: the inner event is released
    // along with the one that holds it.
    EXPECT_EQ(format(outer), "before in1 in2 after");
    EXPECT_EQ(al_ev_events_in_use(), 0);
    EXPECT_EQ(al_ev_params_in_use(), 0);
    // An event cannot hold itself.
    ev_event *self = EvNew(0);
    EvAdd(self, self);
    EXPECT_EQ(self->count, 0);
    EvFree(self);
}

TEST_F(EvLog, MessageTextsPutParametersByPosition) {
    // In a text, $1 to $n place a parameter, with an optional printf format in brackets; (-) marks
    // it as used but prints nothing. $0 is the event code, $$ a dollar sign, and ${NAME} an
    // environment variable.
    khu.write("lib/textinf/EV_AFR02",
              "AFR5678 \"Value $2(%05d) of $1, missing $3, dollar $$, code $0, var ${EVLOG_VAR}, "
              "hidden $4(-)\"\n"
              "AFR5679 \"line\\n\"\n"
              "AFR5680 \"only $1 $2(-)\"\n"
              "AFR5681 \"bad $1(%s%s%n) end $1(%x) $1(%c)$1(%s) $0(%.2s)\"\n"
              "AFR5682 \"wide $1(%99999d)\"\n");
    // Must be set before formatting, which is when the variable is looked up.
    setenv("EVLOG_VAR", "v", 1);
    // The 42 passes through %05d and becomes 00042. $3 has no parameter and stays visible as
    // "$3?", whereas the equally missing $4 leaves no trace because of its (-). Both parameters
    // are used by the text, so none is appended.
    EXPECT_EQ(
        format(EvCreate(code_number("AFR5678"), EvString("x"), EvParam(EV_PT_INT, 42), nullptr)),
        "Value 00042 of x, missing $3?, dollar $, code AFR5678, var v, hidden ");
    unsetenv("EVLOG_VAR");
    // The text never mentions its parameter, so "p" is appended. No blank comes before it, because
    // the text ends in a line end.
    EXPECT_EQ(format(EvCreate(code_number("AFR5679"), EvString("p"), nullptr)), "line\np");
    // "$2(-)" uses the second without printing it; the unused third follows after its own blank,
    // also where the text ends in one.
    EXPECT_EQ(format(EvCreate(code_number("AFR5680"), EvString("a"), EvString("b"), EvString("c"),
                              nullptr)),
              "only a  c");
    // A format that does not fit the value falls back to the default; none reads past its value.
    EXPECT_EQ(format(EvCreate(code_number("AFR5681"), EvParam(EV_PT_INT, 65), nullptr)),
              "bad 65 end 41 A65 AF");
    // A code without a text still yields a usable line: the code, a fixed notice, and then the
    // parameters as if the text had used none.
    EXPECT_EQ(format(EvCreate(code_number("AFR5999"), EvString("x"), nullptr)),
              "AFR5999: Message not found. x");
    const std::string wide =
        format(EvCreate(code_number("AFR5682"), EvParam(EV_PT_INT, 1), nullptr));
    // The padding alone would be 99999 characters, so the result fills the buffer up to its NUL.
    // The next check sees "wide " and the first blank of that padding.
    EXPECT_EQ(wide.size(), static_cast<size_t>(EV_TEXT_BUFFER_SIZE - 1));
    EXPECT_EQ(wide.substr(0, 6), "wide  ");
}

TEST_F(EvLog, SeventeenthEventIsTheOverflowRecord) {
    std::vector<ev_event *> events;
    // Takes every event in the pool, so that the next EvNew finds none free.
    for (int i = 0; i < EV_MAX_EVENTS; ++i) events.push_back(EvNew(0));
    ev_event *extra = EvNew(0);
    // EvNew does not answer null when the pool is empty. It hands out one shared record of its own
    // type, so callers can go on adding and formatting without a check.
    EXPECT_EQ(extra->head.type, EV_PT_NOEVENT);
    EvAdd(extra, EvString("dropped"));
    EXPECT_EQ(al_ev_params_in_use(), 0);  // what the overflow record cannot take is released
    ev_event *holder = EvNew(0);          // still the overflow record
    EXPECT_EQ(holder, extra);
    EXPECT_EQ(format(extra), "No free event (16 used)");
    // The overflow record outlives its formatting above and can also be nested in a real event,
    // where it contributes the same text.
    EvAdd(events[0], EvParam(EV_PT_NOEVENT, extra));
    EXPECT_EQ(format(events[0]), "No free event (16 used)");
    // Error texts.
    EXPECT_EQ(format(nullptr), "NULL event");
    // The line before formatted events[0] and so released it. A released record is recognised by
    // its state and gives an error text instead of its old content.
    EXPECT_EQ(format(events[0]), "Event already free");
    // An event on the stack, outside the pool, with a type that no branch knows: the number must
    // come back in the text.
    ev_event invalid{};
    invalid.head.type = 5;
    EXPECT_EQ(format(&invalid), "Invalid event type 5");
    // events[0] is released for the second time here. The count must still end at exactly 0, so a
    // repeated release may not be counted twice.
    for (ev_event *e : events) EvFree(e);
    EXPECT_EQ(al_ev_events_in_use(), 0);
    // With the pool empty again, EvNew must return to real events and not stay with the overflow
    // record.
    EXPECT_EQ(EvNew(0)->head.type, EV_PT_EVENT);
}

TEST_F(EvLog, ParameterPoolAndItemLimit) {
    ev_event *event = EvNew(0);
    // Four more than an event can hold; EvAdd takes ownership of those too, and releases them at
    // once.
    for (int i = 0; i < EV_MAX_ITEMS + 4; ++i) EvAdd(event, EvString("p%d", i));
    EXPECT_EQ(event->count, EV_MAX_ITEMS);
    EXPECT_EQ(al_ev_params_in_use(), EV_MAX_ITEMS);  // the four beyond were released
    EvFree(event);
    EXPECT_EQ(al_ev_params_in_use(), 0);
    std::vector<ev_param *> params;
    // Fills the whole parameter pool. This relies on the pool being empty, which the check just
    // above has established.
    for (int i = 0; i < EV_MAX_PARAMS; ++i) params.push_back(EvParam(EV_PT_INT, i));
    for (ev_param *p : params) ASSERT_NE(p, nullptr);
    // A full parameter pool answers null, unlike EvNew, which falls back on a shared record.
    EXPECT_EQ(EvParam(EV_PT_INT, 1), nullptr);
    EXPECT_EQ(EvString("full"), nullptr);
    ev_event *holder = EvNew(0);
    for (ev_param *p : params) EvAdd(holder, p);  // 16 kept, the rest released
    EXPECT_EQ(al_ev_params_in_use(), EV_MAX_ITEMS);
    EvFree(holder);
    EXPECT_EQ(al_ev_params_in_use(), 0);
}

TEST_F(EvLog, LongTextsAreCutToTheBuffer) {
    const std::string big(50000, 'q');
    ev_param *p = EvString("%s", big.c_str());
    ASSERT_NE(p, nullptr);
    // The cut happens as soon as the parameter is made, and one byte is kept for the NUL.
    EXPECT_EQ(std::strlen(p->value.text), static_cast<size_t>(EV_TEXT_BUFFER_SIZE - 1));
    // Each of the two strings already fills a buffer by itself, so joining them has to be cut a
    // second time.
    ev_event *event = EvCreate(0, p, EvString("%s", big.c_str()), nullptr);
    EXPECT_EQ(format(event).size(), static_cast<size_t>(EV_TEXT_BUFFER_SIZE - 1));
    char out[8];
    // The count leaves out the NUL: a count of 5 writes up to 6 bytes, which fit in the 8 of the
    // buffer. A negative count still writes an empty string.
    EXPECT_STREQ(EvText(EvCreate(0, EvString("abcdefghij"), nullptr), 5, out), "abcde");
    EXPECT_STREQ(EvText(EvCreate(0, EvString("abc"), nullptr), 5, out), "abc");
    EXPECT_STREQ(EvText(EvCreate(0, EvString("abc"), nullptr), -1, out), "");
}

TEST_F(EvLog, BuiltInReportReachesTheEventFileWithSourceAndType) {
    const std::string file = khu.at("events.txt");
    choose_event_file(file);
    // Severities 0 and 1 become a notice and 2 a warning. Values beyond that, and negative ones,
    // are reported as errors rather than dropped.
    const struct {
        int severity;
        const char *type;
    } cases[] = {{-1, "error"},  {0, "notice"}, {1, "notice"},
                 {2, "warning"}, {3, "error"},  {7, "error"}};
    for (const auto &c : cases) {
        // A report is built in two steps: the current event is set first, then EvReport adds its
        // own parameter to it, writes the record and clears the current event. "severity 2\n" and
        // "tail" thus become one record with the text "severity 2\ntail".
        al_ev_set_current(EvCreate(0, EvString("severity %d\n", c.severity), nullptr));
        EXPECT_EQ(EvReport(EvString("tail"), c.severity), 1);
    }
    EXPECT_EQ(al_ev_current(), nullptr);
    EXPECT_EQ(al_ev_params_in_use(), 0);
    // Read once after all the reports, so the count also shows that each report adds to the file
    // and does not replace it.
    const std::vector<EventRecord> records = read_events(read_file(file));
    ASSERT_EQ(records.size(), sizeof cases / sizeof cases[0]) << read_file(file);
    for (size_t i = 0; i < records.size(); ++i) {
        // Event 1000 with category 50 marks the built-in way; a report through the library carries
        // event 1001. Including " pid=" makes sure that the type matches as a whole word.
        EXPECT_TRUE(contains(records[i].header, " source=Vorn event=1000 category=50 type=" +
                                                    std::string(cases[i].type) + " pid="))
            << records[i].header;
        EXPECT_EQ(records[i].text, "severity " + std::to_string(cases[i].severity) + "\ntail");
    }
    // Without a current event the report names that.
    EXPECT_EQ(EvReport(nullptr, 3), 1);
    EXPECT_EQ(read_events(read_file(file)).back().text, "NULL event");
}

TEST_F(EvLog, ReportGoesThroughTheMessageLibraryWhenFound) {
    // The directory must exist before the copy. The built library is placed under the file name
    // that the report searches for in KHU_SHLIB.
    std::filesystem::create_directories(khu.at("shlib"));
    std::filesystem::copy_file(zdbtest::product("event_messages"), khu.at("shlib/libRuvuvuz.so"));
    const std::string file = khu.at("events.txt");
    choose_event_file(file);
    al_ev_set_current(EvCreate(0, EvString("through the library"), nullptr));
    EXPECT_EQ(EvReport(nullptr, 2), 1);
    const std::vector<EventRecord> records = read_events(read_file(file));
    ASSERT_EQ(records.size(), 1u) << read_file(file);
    // Event 1001 proves that the report took the library; the built-in way would have written
    // 1000. This program gets category 1, while the driver in the logger test below gets 2.
    EXPECT_TRUE(contains(records[0].header, " source=Vorn event=1001 category=1 type=warning "))
        << records[0].header;
    EXPECT_EQ(records[0].text, "through the library");
}

TEST_F(EvLog, EventFileThatCannotBeWrittenFailsTheReport) {
    // The parent directories do not exist, so the file cannot be opened. The answer must be 0 both
    // through EvReport and from the direct write below.
    choose_event_file(khu.at("no/such/dir/events.txt"));
    al_ev_set_current(EvCreate(0, EvString("lost"), nullptr));
    EXPECT_EQ(EvReport(nullptr, 3), 0);
    EXPECT_EQ(al_event_log_write("Vorn", 1, 2, AL_EVENT_ERROR, "x"), 0);
    choose_event_file("");
    EXPECT_EQ(al_event_log_write("Vorn", 1, 2, AL_EVENT_ERROR, "x"), 1);  // syslog only
}

TEST(EvLogLogger, EventLogModeTurnsBlocksIntoEvents) {
    KhuRoot khu;
    // A plain file name in the defaults ends up in the log directory of the root, which is why the
    // test reads log/events.log.
    khu.write("lib/defaults/all", "event_log_file: events.log\n");
    std::filesystem::create_directories(khu.at("shlib"));
    std::filesystem::copy_file(zdbtest::product("event_messages"), khu.at("shlib/libRuvuvuz.so"));
    const std::string root = khu.path();
    // The logger is set up in a child because program name, environment and root belong to the
    // whole process and would stay set for later tests. The child only produces output; the checks
    // run in the parent.
    ChildResult r = run_in_child([&] {
        setenv("USE_LOGFILE", "0", 1);
        setenv("KHU_USER", "tester", 1);
        setenv("KHU_SHLIB", (root + "/shlib").c_str(), 1);
        set_khu(root.c_str());
        log_set_progname("zdb_driver3", LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
        // Exit code 3 tells a mode that was never switched on apart from a failure later in the
        // child.
        if (!al_log_event_mode()) std::_Exit(3);
        // The event text includes the current errno, so it is cleared to make the expected "Errno
        // : 0" line certain.
        errno = 0;
        Log_mesg("src_mod", 12, "kw", LOG_WARNING, "disk %s full", "C");
        // A message put together from several calls must become a single event when it is ended,
        // with its inner line end kept.
        log_message_start("blockkw", LOG_INFO, "src2", 34);
        log_message_text("line one\n");
        log_message_text("line two");
        log_message_end();
        Log_mesg("src3", 56, "kw3", 0, "failed");
        // This one has only the standard error flag, so it must appear there and not as a fourth
        // event.
        Log_mesg("src4", 78, "kw4", LOG_TO_STDERR, "not for the event log");
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.exit_code << r.err;
    // In event-log mode no log file is created, although LOG_TO_FILE was asked for.
    EXPECT_FALSE(khu.exists("log/zdb_driver3.log"));
    const std::vector<EventRecord> records = read_events(khu.read("log/events.log"));
    ASSERT_EQ(records.size(), 3u) << khu.read("log/events.log");
    // The library gives the driver its own category.
    EXPECT_TRUE(contains(records[0].header, "source=Vorn event=1001 category=2 type=warning"))
        << records[0].header;
    // The type follows the flags: LOG_WARNING gave a warning above, LOG_INFO gives a notice, and a
    // message without flags counts as an error.
    EXPECT_TRUE(contains(records[1].header, "type=notice")) << records[1].header;
    EXPECT_TRUE(contains(records[2].header, "type=error")) << records[2].header;
    const std::string &first = records[0].text;
    EXPECT_TRUE(contains(first, "Env        : Khu (" + root + ")\n")) << first;
    EXPECT_TRUE(contains(first, "Program    : zdb_driver3 file src_mod # 12\n")) << first;
    EXPECT_TRUE(contains(first, "Keyword    : kw\n")) << first;
    EXPECT_TRUE(contains(first, "Username   : tester type:")) << first;
    EXPECT_TRUE(contains(first, "Process    : ")) << first;
    EXPECT_TRUE(contains(first, "Errno      : 0\n")) << first;
    EXPECT_TRUE(contains(first, "Message    :  disk C full")) << first;
    EXPECT_FALSE(contains(first, "Log_mesg:")) << first;
    EXPECT_TRUE(contains(records[1].text, "Message    :  line one\nline two")) << records[1].text;
    EXPECT_TRUE(contains(records[2].text, "Keyword    : kw3\n")) << records[2].text;
    EXPECT_TRUE(contains(r.err, "not for the event log"));
}

TEST(EvLogLogger, WithoutEventFileNothingIsWrittenBesideSyslog) {
    KhuRoot khu;
    const std::string root = khu.path();
    ChildResult r = run_in_child([&] {
        setenv("USE_LOGFILE", "0", 1);
        setenv("KHU_USER", "tester", 1);
        set_khu(root.c_str());
        log_set_progname("evprog", LOG_TO_FILE, 0, 1);
        Log_mesg("src", 1, "kw", 0, "only to syslog");
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    // An empty directory rules out both a log file and an event file under some default name.
    EXPECT_TRUE(std::filesystem::is_empty(khu.at("log")));
}

TEST(EvLogLevels, LevelTexts) {
    // Names match from their first letter on, whatever the case, and digits count by value, with 9
    // held to the highest level, 4. Text that is empty, unknown or longer than a name ("ERRORS")
    // gives the default passed in, here 1.
    const struct {
        const char *text;
        int level;
    } cases[] = {{"w", 2}, {"Warn", 2},  {"2", 2},     {"WARNING", 2}, {"d", 0},
                 {"i", 1}, {"e", 3},     {"F", 4},     {"9", 4},       {"0x", 0},
                 {"", 1},  {"bogus", 1}, {"ERRORS", 1}};
    for (const auto &c : cases) EXPECT_EQ(al_ev_level_of(c.text, 1), c.level) << c.text;
    EXPECT_EQ(al_ev_level_of(nullptr, 3), 3);
}

// The filters of the event configuration, read and checked in a child (they print on standard
// output and are built once per process).
class EvFilters : public ::testing::Test {
  protected:
    // The configuration is written before the child starts. The bodies print what they find, and
    // the parent compares the captured output. Filters are matched against program "evtest", the
    // name given here without its trailing digits, and user "tester".
    ChildResult run(const std::string &config, const std::function<void()> &body) {
        khu.write("lib/evconf.ini", config);
        const std::string root = khu.path();
        return run_in_child([&] {
            setenv("KHU_USER", "tester", 1);
            set_khu(root.c_str());
            log_set_progname("evtest12", 0, 0, 1);
            body();
        });
    }
    KhuRoot khu;
};

// Each entry aims at one rule. filter03 repeats F1, and number 06 is absent to show that reading
// goes on past a gap. OTHER and BADUSER fail on program and user. The event list of F2 mixes one
// good range and one good category with a faulty entry for each kind of complaint.
const char kConfig[] =
    "[defaults]\n"
    "level=ERROR\n"
    "record1=default record\n"
    "[OUTPUT]\n"
    "filter01=F1\n"
    "filter02=F2\n"
    "filter03=F1\n"
    "filter04=NULLF\n"
    "filter05=OTHER\n"
    "filter07=BADUSER\n"
    "[F1]\n"
    "prog=evtest,other\n"
    "level=w\n"
    "event=!ABC\n"
    "dest=log screen log bogus null\n"
    "record1=r1\n"
    "[F2]\n"
    "user=!nobody\n"
    "level=2\n"
    "event=ABD0001-ABD0009;ABD0009-ABD0001;ABD0001-ABE0002;ABD0001-XX;AB1;ABCDEFG;ZZZ\n"
    "dest=file\n"
    "[NULLF]\n"
    "level=E\n"
    "event=ABF0005\n"
    "dest=null\n"
    "[OTHER]\n"
    "prog=someoneelse\n"
    "[BADUSER]\n"
    "user=nobody\n";

TEST_F(EvFilters, ReadingPrintsWhatEachFilterHolds) {
    ChildResult r = run(kConfig, [] {
        EvCnfInitDefaults();
        EvCnfInitFilters();
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    // Filters are read in the order of their numbers, and a bad entry costs only itself: F2 keeps
    // ABD0001-ABD0009 and ZZZ although five entries between them are refused. "ABD0009-ABD0001" is
    // refused because 1 lies below 9.
    EXPECT_EQ(r.out,
              "EvCnfInitFilters: Now scanning filter [F1]:\n"
              "Found level w:\n"
              "level w translated to WARNING\n"
              "exclude category 'ABC'\n"
              "[F1]: Duplicate destination 'log' (skipped)\n"
              "[F1]: Invalid destination 'bogus' (skipped)\n"
              "[F1]: Destination 'null' ignored\n"
              "EvCnfInitFilters: Now scanning filter [F2]:\n"
              "Found level 2:\n"
              "level 2 translated to WARNING\n"
              "include event(s) 'ABD0001-ABD0009'\n"
              "[F2]: 2nd number (1) must be higher than 1th (9)\n"
              "[F2]: 2nd category is ABE, must also be ABD\n"
              "Invalid (to-)event id 'XX' skipped.\n"
              "[F2]: Invalid category 'AB1' skipped.\n"
              "[F2]: Invalid event id 'ABCDEFG' skipped.\n"
              "include category 'ZZZ'\n"
              "[OUTPUT]-section contains duplicate filter 'F1'\n"
              "EvCnfInitFilters: Now scanning filter [NULLF]:\n"
              "Found level E:\n"
              "level E translated to ERROR\n"
              "include event(s) 'ABF0005'\n"
              "[OTHER] is not applicable for 'evtest'\n"
              "[BADUSER] is not applicable for 'tester'\n");
}

TEST_F(EvFilters, CheckSelectsFiltersByLevelAndEvent) {
    ChildResult r = run(kConfig, [] {
        EvCnfInitDefaults();
        EvCnfInitFilters();
        // Separates what reading the configuration prints from the output of the checks; the
        // comparison below starts after this mark.
        std::printf("--\n");
        std::printf("=%d\n", EvCnfCheck(2, code_number("ABD0005")));
        // Takes no filter argument: it sends to whatever the latest EvCnfCheck selected, so the
        // two calls must stay in this order.
        EvCnfSend("the text\n");
        std::printf("=%d\n", EvCnfCheck(2, code_number("ABC0001")));
        EvCnfSend("to the default");
        std::printf("=%d\n", EvCnfCheck(3, code_number("ABF0005")));
        std::printf("=%d\n", EvCnfCheck(1, code_number("ABD0005")));
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    // ABD0005 at WARNING passes F1, which excludes only ABC, and F2, whose range covers it.
    // ABC0001 passes neither and goes to [DEFAULT]. ABF0005 at ERROR passes F1, but NULLF sends it
    // to null, which brings the answer to 0 despite F1. At INFO no filter applies.
    EXPECT_EQ(r.out.substr(r.out.find("--\n") + 3),
              "Current event ABD0005, level WARNING:\n"
              "EvCnfCheck: [F1] included\n"
              "EvCnfCheck: [F2] included\n"
              "EvCnfCheck: found 2 filter(s)\n"
              "=2\n"
              "EvCnfCheck: Send message to filter [F1]:\n"
              "destination <log>:\n"
              "destination <screen>:\n"
              "the text\n"
              "EvCnfCheck: Send message to filter [F2]:\n"
              "destination <file>:\n"
              "the text\n"
              "Current event ABC0001, level WARNING:\n"
              "EvCnfCheck: [DEFAULT] included\n"
              "EvCnfCheck: found 1 filter(s)\n"
              "=1\n"
              "EvCnfCheck: Send message to filter [DEFAULT]:\n"
              "destination <default>:\n"
              "to the default\n"
              "Current event ABF0005, level ERROR:\n"
              "EvCnfCheck: [F1] included\n"
              "EvCnfCheck: [NULLF] to NULL!!!\n"
              "=0\n"
              "Current event ABD0005, level INFO:\n"
              "EvCnfCheck: found 0 filter(s)\n"
              "=0\n");
}

TEST_F(EvFilters, RangeTakesNineEventsAndExceptionListExcludesCategory) {
    ChildResult r =
        run("[OUTPUT]\nfilter01=RANGE\nfilter02=NOTABC\n"
            "[RANGE]\nlevel=0\nevent=ABD0001-ABD0009\n"
            "[NOTABC]\nlevel=0\nevent=! ABC\n",
            [] {
                // Eleven codes, with one on each side of the range, so that both of its ends are
                // tested. No initialising call comes first: EvCnfCheck has to prepare the filters
                // itself.
                for (int n = 0; n <= 10; ++n) {
                    // Exactly three letters, four digits and the NUL.
                    char code[8];
                    std::snprintf(code, sizeof code, "ABD%04d", n);
                    EvCnfCheck(0, code_number(code));
                }
                // Tests the borders of the excluded category: ABB9999 and ABD0000 are the numbers
                // directly before ABC0000 and after ABC9999. The three ABC codes must be refused,
                // the other two accepted.
                for (const char *code : {"ABC0000", "ABC5000", "ABC9999", "ABB9999", "ABD0000"})
                    EvCnfCheck(0, code_number(code));
            });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    size_t range = 0, not_abc = 0;
    // Counts the matches in the output; moving on by one character is enough to get past the match
    // just found.
    for (size_t at = 0; (at = r.out.find("[RANGE] included", at)) != std::string::npos; ++at)
        ++range;
    for (size_t at = 0; (at = r.out.find("[NOTABC] included", at)) != std::string::npos; ++at)
        ++not_abc;
    EXPECT_EQ(range, 9u) << r.out;
    EXPECT_EQ(not_abc, 11u + 2u) << r.out;  // every ABD event, ABB9999 and ABD0000 again
}

}  // namespace

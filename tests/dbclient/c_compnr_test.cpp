// The company-number mapping of lib/compnr<release>.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "dbclient/c_compnr.h"
#include "platform/al_hostname.h"
#include "platform/al_env.h"
#include "platform/al_log.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "zdb_errno.h"
#include "zdb_khu.h"

using namespace zdbtest;

namespace {

// Fixture for tests that write a mapping file below the test's own root directory. The loaded map
// and the log hook belong to the process and not to the fixture object, so both are reset before
// and after each test.
class CompnrMap : public KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        // A map left in the process would otherwise answer for the file this test is about to
        // write.
        compnr_map_forget();
        captured_log().clear();
        log_set_log_hook(capture_log_message);
    }
    void TearDown() override {
        // The hook is taken out so that messages logged after the test no longer reach the capture
        // buffer.
        log_set_log_hook(nullptr);
        compnr_map_forget();
    }
    bool logged(const std::string &text) const {
        return captured_log().find(text) != std::string::npos;
    }
    // The result of find_compnr_map goes straight into map_compnr. That works for unmapped tables
    // too, because these get a map without pairs, through which a number stays as it is.
    int phys(const char *table, int logical) { return map_compnr(logical, find_compnr_map(table)); }
};

// Reads the SEND_COMPNR payload back.
struct Payload {
    // The text that opens the payload: root directory, "@", host name and then the time of the
    // map, or "no-time" when there is no file.
    std::string environment;
    // One physical company with the logical companies mapped to it. This is the reverse of the
    // direction in which tables are looked up.
    struct Node {
        int physical;
        std::vector<int> logicals;
    };
    std::vector<std::pair<std::string, std::vector<Node>>> entries;
};

// Layout of the payload: the environment text, a 4-byte entry count, then per entry its name and a
// 4-byte node count, and per node a 2-byte physical number, a 2-byte count and that many 2-byte
// logical numbers. Texts end with a zero byte. The position "at" is shared by both lambdas, so the
// order of the calls is the format.
Payload read_payload(const std::string &bytes) {
    Payload p;
    size_t at = 0;
    auto text = [&] {
        size_t end = bytes.find('\0', at);
        std::string t = bytes.substr(at, end - at);
        at = end + 1;
        return t;
    };
    auto number = [&](int width) {
        int v = 0;
        // Numbers come with the high byte first: the bytes 00 05 give 0 << 8 | 5 = 5. The cast to
        // unsigned char keeps bytes above 127 from spreading their sign, and at() throws if the
        // payload ends too early.
        for (int i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(bytes.at(at++));
        // Two-byte values are signed, so ff ff reads as -1 and not as 65535.
        return width == 2 ? static_cast<int16_t>(v) : v;
    };
    p.environment = text();
    const int entries = number(4);
    for (int e = 0; e < entries; ++e) {
        std::string name = text();
        std::vector<Payload::Node> nodes(static_cast<size_t>(number(4)));
        for (Payload::Node &n : nodes) {
            n.physical = number(2);
            n.logicals.resize(static_cast<size_t>(number(2)));
            for (int &l : n.logicals) l = number(2);
        }
        p.entries.emplace_back(name, nodes);
    }
    // Bytes left over would mean that the sender wrote more than this layout describes.
    EXPECT_EQ(at, bytes.size());
    return p;
}

std::string payload_bytes() {
    al_stream *s = smem_open_growable(256, "w", 0);
    EXPECT_EQ(send_compnr_map(s), 0);
    void *start = nullptr;
    int length = 0;
    smem_buffer(s, &start, &length);
    // The bytes are copied by length, since the payload contains zero bytes. The copy is made
    // before sclose, while the stream still holds the buffer.
    std::string bytes(static_cast<char *>(start), static_cast<size_t>(length));
    sclose(s);
    return bytes;
}

std::string host_name() {
    char host[128];
    EXPECT_EQ(ipc_hostname(host, sizeof host), 0);
    return host;
}

}  // namespace

TEST_F(CompnrMap, TablesModulesAndPackagesMapAtTheirNameLengths) {
    // A line is name, physical company and a comma-separated list of logical companies. Lines with
    // the same name add to one entry, and comment and empty lines are passed over.
    khu.write(std::string("lib/compnr") + release_string(),
              "# company mapping\n"
              "\n"
              "tccom:005:1,2\n"
              "tccom001:007:3\n"
              "tc:009:4\n"
              "tc:009:1\n"       // the module's own line wins for its tables
              "tccom0:008:6\n"   // a 6-character name is never looked up
              "tccom:005:2\n");  // the same pair again is accepted silently
    ASSERT_EQ(load_compnr_map(), 0) << captured_log();
    EXPECT_FALSE(logged("Inconsistent")) << captured_log();

    // Entries apply by names of 8, 5 and 2 characters, the longest first. For tccom002, company 1
    // is found under "tccom" (5) before "tc" (9) counts, while 4 is known to "tc" alone and gives
    // 9. Company 6 stays 6 for tccom001 because "tccom0" has 6 characters.
    struct Case {
        const char *table;
        int logical, physical;
    } cases[] = {
        {"tccom002", 1, 5}, {"tccom002", 2, 5}, {"tccom002", 4, 9}, {"tccom002", 3, 3},
        {"tccom001", 3, 7}, {"tccom001", 1, 5}, {"tccom001", 4, 9}, {"tccom001", 6, 6},
        {"tcxyz001", 4, 9}, {"tcxyz001", 1, 9}, {"tcxyz001", 2, 2}, {"tdsls001", 1, 1},
        {"tccom045", 6, 6}, {"tccom", 1, 5},    {"tc", 4, 9},       {"t", 4, 4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(phys(c.table, c.logical), c.physical) << c.table << " " << c.logical;

    // This table has no line of its own, so the map found is that of "tccom", completed with what
    // it takes over from "tc".
    const compnr_map *module = find_compnr_map("tccom002");
    EXPECT_EQ(module->magic, COMPNR_MAP_MAGIC);
    int16_t logicals[COMPNR_MAX_COMPANIES];
    ASSERT_EQ(logicals_of_physical(module, logicals, 5), 2);
    EXPECT_EQ(logicals[0], 1);
    EXPECT_EQ(logicals[1], 2);
    // The one logical company is 4, taken over from "tc". Company 1 also stands under 009 there,
    // but "tccom" already sends it to 5, so it is not counted twice.
    EXPECT_EQ(logicals_of_physical(module, logicals, 9), 1);
    EXPECT_EQ(logicals_of_physical(module, logicals, 3), 0);
    // Company 5 is a target and is not mapped elsewhere, so it stands for itself. Company 1 leads
    // to 5 and does not.
    EXPECT_EQ(is_physical_self(module, 5), 1);
    EXPECT_EQ(is_physical_self(module, 1), 0);
    EXPECT_EQ(find_compnr_map("zzabc001")->pairs, nullptr);

    dd_reference ref{};
    ref.flags = DD_REF_COMPANY;
    // The reference differs when its company maps to another physical company than the one given.
    // For tccom001, 1 leads to 5 and agrees with 5, while 3 leads to 7 and differs. Without
    // DD_REF_COMPANY the company is not considered.
    EXPECT_EQ(compnr_reference_differs(&ref, 1, "tccom001", 5), 0);
    EXPECT_EQ(compnr_reference_differs(&ref, 3, "tccom001", 5), 1);
    ref.flags = 0;
    EXPECT_EQ(compnr_reference_differs(&ref, 3, "tccom001", 5), 0);

    // The payload carries the physical-to-logical lists of every entry, in file order.
    Payload p = read_payload(payload_bytes());
    // The root path becomes part of a regular expression, so its dots and plus signs are escaped
    // first. Date and time are matched by their digits alone.
    EXPECT_TRUE(std::regex_match(
        p.environment, std::regex(std::regex_replace(khu.path(), std::regex(R"([.+])"), R"(\$&)") +
                                  "@" + host_name() + R"( \d{6} \d\d:\d\d:\d\d)")))
        << p.environment;
    EXPECT_STREQ(compnr_environment_text(), p.environment.c_str());
    // Eight lines, two of them no mapping, leave six pairs of name and physical company under four
    // different names.
    ASSERT_EQ(p.entries.size(), 4u);
    EXPECT_EQ(p.entries[0].first, "tccom");
    ASSERT_EQ(p.entries[0].second.size(), 2u);  // newest node first: 9 (derived), then 5
    EXPECT_EQ(p.entries[0].second[0].physical, 9);
    EXPECT_EQ(p.entries[0].second[0].logicals, std::vector<int>{4});
    EXPECT_EQ(p.entries[0].second[1].physical, 5);
    EXPECT_EQ(p.entries[0].second[1].logicals, (std::vector<int>{1, 2}));
    EXPECT_EQ(p.entries[1].first, "tccom001");
    EXPECT_EQ(p.entries[2].first, "tc");
    EXPECT_EQ(p.entries[3].first, "tccom0");
}

TEST_F(CompnrMap, WithoutAFileEveryCompanyIsItself) {
    // A missing file is no error: the load succeeds with an empty list, and the payload is still
    // well formed with a count of 0.
    ASSERT_EQ(load_compnr_map(), 0);
    EXPECT_EQ(compnr_entries(), nullptr);
    EXPECT_EQ(phys("tccom001", 3), 3);
    Payload p = read_payload(payload_bytes());
    EXPECT_EQ(p.environment, khu.path() + "@" + host_name() + " no-time");
    EXPECT_TRUE(p.entries.empty());
}

TEST_F(CompnrMap, MalformedAndOverlongLinesAreLoggedAndSkipped) {
    khu.write(std::string("lib/compnr") + release_string(),
              "tccom:005:1\n"
              "tdsls 006 2\n"
              "tdsls:abc:2\n"
              "tdsls:006:2,x\n"
              "tdsls:006:1000\n"
              "tdsls:" +
                  std::string(300, '7') +
                  ":2\n"
                  "tiitm:004:3\n");
    ASSERT_EQ(load_compnr_map(), 0);
    EXPECT_TRUE(logged("Line 2 of $KHU/lib/compnr6.2 is not")) << captured_log();
    EXPECT_TRUE(logged("Line 3 of $KHU/lib/compnr6.2 is not")) << captured_log();
    EXPECT_TRUE(logged("Invalid company number 'x' at line 4")) << captured_log();
    EXPECT_TRUE(logged("Invalid company number '1000' at line 5")) << captured_log();
    EXPECT_TRUE(logged("Line 6 of $KHU/lib/compnr6.2 is longer than 254 characters"))
        << captured_log();
    EXPECT_EQ(phys("tccom001", 1), 5);
    EXPECT_EQ(phys("tdsls001", 2), 2);
    // This mapping follows the overlong line, so the rest of that line was passed over and not
    // taken for a line of its own.
    EXPECT_EQ(phys("tiitm001", 3), 4);
}

// An inconsistent file goes to the log file as one block and is ignored as a whole.
TEST_F(CompnrMap, InconsistentMapIsLoggedAndIgnored) {
    // A company may not be both logical and physical under one name, nor lead to two physical
    // companies. After tccom:005:3, the number 3 cannot go to 6 as well, 5 cannot become logical,
    // and 3 cannot become physical.
    struct Case {
        const char *file;
        const char *line;
        int physical, logical;
        const char *text;
    } cases[] = {
        {"tccom:005:3\ntccom:006:3\n", "tccom:006:3", 6, 3,
         "logical company number already mapped to another physical company"},
        {"tccom:005:3\ntccom:007:5\n", "tccom:007:5", 7, 5,
         "logical company number already used as a physical company"},
        {"tccom:005:3\ntccom:003:8\n", "tccom:003:8", 3, 8,
         "physical company number already used as a logical company"},
    };
    for (const Case &c : cases) {
        // The valid tdsls line in front lets the child prove that the good part of the file is
        // dropped along with the bad.
        khu.write(std::string("lib/compnr") + release_string(),
                  std::string("tdsls:002:1\n") + c.file);
        // The child sets its own program name, which names the log file, and its own zdb_errno.
        // None of this reaches the test process.
        ChildResult r = run_in_child([&] {
            log_set_progname("compnrtest", LOG_TO_FILE, 1, 1);
            compnr_map_forget();
            zdb_errno = 0;
            int rc = load_compnr_map();
            bool ignored =
                compnr_entries() == nullptr && phys("tccom001", 3) == 3 && phys("tdsls001", 1) == 1;
            // The load still returns 0 for an inconsistent file; the trouble shows in zdb_errno
            // 401 and in the log. Exit code 3 tells the test that one of the three conditions
            // failed.
            std::exit(rc == 0 && zdb_errno == 401 && ignored ? 0 : 3);
        });
        EXPECT_EQ(r.exit_code, 0) << c.line;
        const std::string log = khu.read("log/compnrtest.log");
        EXPECT_NE(log.find("Inconsistent company mapping"), std::string::npos) << log;
        EXPECT_NE(log.find("Company mapping $KHU/lib/compnr6.2 will be ignored."),
                  std::string::npos)
            << log;
        char expected[256];
        std::snprintf(expected, sizeof expected, "%s (phys = %03d, log = %03d):", c.line,
                      c.physical, c.logical);
        EXPECT_NE(log.find(expected), std::string::npos) << log;
        EXPECT_NE(log.find(std::string(c.text) + ".\n"), std::string::npos) << log;
        EXPECT_NE(log.find("zdb_errno 401"), std::string::npos) << log;
        // Without removing the log, the next case could find its general messages in the text left
        // by this one.
        std::remove(khu.at("log/compnrtest.log").c_str());
    }
}

TEST_F(CompnrMap, DiagnosisListsPairsAndPhysicalLists) {
    khu.write(std::string("lib/compnr") + release_string(), "tccom:005:1,2\n");
    // Nothing loads the map beforehand, and SetUp has forgotten any older one, so the listing also
    // shows that print_compnr_data gets the map by itself. The child makes its output available as
    // text.
    ChildResult r = run_in_child([] { print_compnr_data(); });
    EXPECT_NE(r.out.find("==== company numbers: internal data ===="), std::string::npos);
    EXPECT_NE(r.out.find("** PROCESS USES LOCAL DATA  **"), std::string::npos);
    EXPECT_NE(
        r.out.find("\n\t-- spec: 'tccom'\n\t   Logic to Physic:\n\t\t001 --> 005\n\t\t002 --> "
                   "005\n\t   Physic to Logic:\n\t\t005 <-- 001 002"),
        std::string::npos)
        << r.out;
}

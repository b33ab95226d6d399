// Role files below a temporary installation root: the path, the header line, the entries and the
// line reader with its growable buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource.h"
#include "platform/al_roles.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "zdb_khu.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

// Owned copies of the strings in an al_role_entry, so a collected list stays valid after the group
// the entries were read into is destroyed, and a whole file can be compared at once.
struct Entry {
    std::string table_column;
    std::string rights;
    std::string condition;  // "<null>" when there is none
    bool operator==(const Entry &) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup and prints entries that differ as
// text instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{" << e.table_column << " | " << e.rights << " | " << e.condition << "}";
}

class Roles : public KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        captured_log().clear();
        log_set_log_hook(capture_log_message);
        // The open file is kept between calls, and a second open returns 0 while one is open, so a
        // leftover would spoil the next test.
        roles_db_close();
    }
    void TearDown() override {
        // A failed ASSERT leaves its test with the file still open; it is closed here in that
        // case.
        roles_db_close();
        log_set_log_hook(nullptr);
    }

    void write_role(const std::string &role, const std::string &content) {
        // The folder is the first character of the name, as in the paths of roles_db_path, so role
        // must not be empty.
        khu.write(std::string("lib/roles/db/") + role[0] + "/" + role, content);
    }

    // Every entry of the open file until the reader stops; the last result goes to *end.
    std::vector<Entry> read_all(int *end) {
        std::vector<Entry> entries;
        const int32_t group = al_group_create(0, 0);
        al_role_entry e;
        // 1 starts at the first entry of the file, 2 reads on from the last position.
        for (int which = 1;; which = 2) {
            const int rc = roles_db_read_entry(group, which, &e);
            if (rc != 1) {
                *end = rc;
                // e is reused in each round, so a pointer left over from the entry before would
                // show here.
                EXPECT_EQ(e.table_column, nullptr);
                // When reading on, 0 means a corrupt line, which gets a placeholder so that its
                // position is compared too. A 0 on the first call, or -1, ends the loop.
                if (rc == 0 && which == 2) {
                    // A corrupt line is passed over by reading on.
                    entries.push_back({"<corrupt>", "", ""});
                    continue;
                }
                break;
            }
            // No condition and an empty one stay distinct: "t2:c2:w" gives "<null>", "t4:c4:rw:"
            // gives "".
            entries.push_back({e.table_column, e.rights, e.condition ? e.condition : "<null>"});
        }
        al_group_destroy(group);
        return entries;
    }
};

TEST(RolesPath, FileNameAndRefusedNames) {
    char out[ROLES_DB_PATH_MAX];
    EXPECT_STREQ(roles_db_path("sales", out), "lib/roles/db/s/sales");
    EXPECT_STREQ(out, "lib/roles/db/s/sales");
    EXPECT_STREQ(roles_db_path("x", out), "lib/roles/db/x/x");
    for (const char *bad :
         {"", "../sales", "a/b", "a\\b", ".hidden", "a..b", "..", "/etc/passwd"}) {
        // The old text proves that a refused name also empties the buffer, besides returning null.
        std::strcpy(out, "stale");
        EXPECT_EQ(roles_db_path(bad, out), nullptr) << bad;
        EXPECT_STREQ(out, "") << bad;
    }
    EXPECT_EQ(roles_db_path(nullptr, out), nullptr);
    EXPECT_EQ(roles_db_path(std::string(600, 'r').c_str(), out), nullptr);
}

TEST_F(Roles, OneFileAtATime) {
    write_role("sales", "sales:head\n");
    write_role("admin", "admin:head\n");
    EXPECT_EQ(roles_db_open("missing"), 0);
    EXPECT_EQ(roles_db_open("sales"), 1);
    // sales is still open, so admin is refused although its file exists; after the close the same
    // call succeeds.
    EXPECT_EQ(roles_db_open("admin"), 0);
    EXPECT_EQ(roles_db_close(), 1);
    EXPECT_EQ(roles_db_close(), 0);
    EXPECT_EQ(roles_db_open("admin"), 1);
    // A name that would leave the role folder is refused like a missing file, even when a file
    // of that name exists below the root.
    khu.write("lib/roles/db/s/.secret", "x:y\n");
    khu.write("lib/roles/db/s/s/x", "x:y\n");
    // An open admin would make every open return 0, whatever the name. Only with it closed do the
    // next three results say something about the names.
    EXPECT_EQ(roles_db_close(), 1);
    EXPECT_EQ(roles_db_open(".secret"), 0);
    EXPECT_EQ(roles_db_open("s/x"), 0);
    EXPECT_EQ(roles_db_open("../s/s"), 0);
}

TEST_F(Roles, HeaderLine) {
    write_role("sales", "sales:Sales people: all companies\nt1:c1:r\n");
    write_role("bare", "bare\n");
    write_role("other", "salesman:x\n");
    write_role("empty", "");
    // The role must equal the whole text before the first colon, case included, so "sale" and
    // "Sales" both miss "sales". The rest keeps its later colons, and a header without a colon
    // matches but has no rest.
    struct Case {
        const char *file;
        const char *role;
        int rc;
        const char *rest;  // null: none
    } cases[] = {
        {"sales", "sales", 1, "Sales people: all companies"},
        {"sales", "sale", 0, nullptr},
        {"sales", "Sales", 0, nullptr},
        {"bare", "bare", 1, nullptr},
        {"other", "sales", 0, nullptr},
        {"other", "salesman", 1, "x"},
        {"empty", "empty", 0, nullptr},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(roles_db_open(c.file), 1) << c.file;
        // An invalid start value shows that the call sets the pointer to null even when the role
        // does not match.
        char *rest = reinterpret_cast<char *>(1);
        // Twice: the file is rewound every time.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(roles_db_read_head(&rest, c.role), c.rc) << c.file << " " << c.role;
            if (c.rest == nullptr) {
                EXPECT_EQ(rest, nullptr) << c.file << " " << c.role;
            } else {
                ASSERT_NE(rest, nullptr);
                EXPECT_STREQ(rest, c.rest);
                // The rest is allocated for the caller, who has to free it.
                al_free(rest);
            }
        }
        roles_db_close();
    }
    EXPECT_EQ(roles_db_read_head(nullptr, "sales"), 0);  // no file open
}

TEST_F(Roles, EntriesCommentsLineEndsAndCorruptLines) {
    // One \r before the \n belongs to the line end and any other is content: "r\r\r\n" yields
    // "r\r", and "a\rb" is kept. The third colon starts the condition, which may hold more of
    // them, as in "cond:x". "t1:r" has too few colons and is corrupt.
    write_role("sales",
               "sales:header\r\n"
               "# a comment: with colons\n"
               "t1:c1:r:cond:x\r\n"
               "t2:c2:w\n"
               "t3:c3:\n"
               "t4:c4:rw:\n"
               "t1:r\n"
               "t5:c5:r:a\rb\n"
               "t6:c6:r\r\r\n"
               "t7:c7:d:last line without an end");
    ASSERT_EQ(roles_db_open("sales"), 1);
    int end = 0;
    const std::vector<Entry> want = {
        {"t1:c1", "r", "cond:x"},   {"t2:c2", "w", "<null>"},
        {"t3:c3", "", "<null>"},    {"t4:c4", "rw", ""},
        {"<corrupt>", "", ""},      {"t5:c5", "r", "a\rb"},
        {"t6:c6", "r\r", "<null>"}, {"t7:c7", "d", "last line without an end"},
    };
    EXPECT_EQ(read_all(&end), want);
    EXPECT_EQ(end, -1);
    // The number counts entry lines, without the header and the comment: t1 to t4 are 1 to 4, so
    // the corrupt line, seventh in the file, is reported as 5.
    EXPECT_NE(captured_log().find("Error while reading role at line 5\nt1:r"), std::string::npos)
        << captured_log();

    // Starting again gives the first entry again; the end stays the end.
    al_role_entry e;
    ASSERT_EQ(roles_db_read_entry(0, 1, &e), 1);
    EXPECT_STREQ(e.table_column, "t1:c1");
    // Read with group 0, the strings are not released by an al_group_destroy, so each is freed
    // singly.
    al_free(e.table_column);
    al_free(e.rights);
    al_free(e.condition);
    // Values other than 1 and 2 are refused with 0, even though a file is open.
    EXPECT_EQ(roles_db_read_entry(0, 3, &e), 0);
    EXPECT_EQ(roles_db_read_entry(0, 0, &e), 0);
}

TEST_F(Roles, EndsAndMissingHeader) {
    write_role("only", "only:head");  // a header without a line end and nothing else
    write_role("empty", "");
    al_role_entry e;
    ASSERT_EQ(roles_db_open("only"), 1);
    // The header is skipped and the end follows at once, which is -1 and stays -1 on reading on.
    EXPECT_EQ(roles_db_read_entry(0, 1, &e), -1);
    EXPECT_EQ(roles_db_read_entry(0, 2, &e), -1);
    roles_db_close();
    ASSERT_EQ(roles_db_open("empty"), 1);
    EXPECT_EQ(roles_db_read_entry(0, 1, &e), 0);  // no header line to skip
    roles_db_close();
    EXPECT_EQ(roles_db_read_entry(0, 1, &e), 0);  // nothing open
    // With nothing open the line reader answers -1, where the entry reader answers 0.
    EXPECT_EQ(read_text_line(), -1);
}

TEST_F(Roles, LongLinesGrowTheBuffer) {
    const std::string condition(20000, 'c');
    write_role("long", "long:h\nt:c:r:" + condition + "\n");
    ASSERT_EQ(roles_db_open("long"), 1);
    al_role_entry e;
    ASSERT_EQ(roles_db_read_entry(0, 1, &e), 1);
    EXPECT_EQ(std::string(e.condition), condition);
    // The reader's line is still whole, colons included, after the entry was cut from it.
    EXPECT_EQ(std::string(roles_db_line()), "t:c:r:" + condition);
    al_free(e.table_column);
    al_free(e.rights);
    al_free(e.condition);
}

TEST_F(Roles, TraceOfEveryLineRead) {
    write_role("traced", "traced:h\n#note\nt:c:r\n");
    // The child's standard error can be searched for the trace, and the changed al_debug_level
    // ends with the child.
    const ChildResult r = run_in_child([] {
        al_debug_level = static_cast<int>(ROLES_DB_TRACE_BIT);
        al_role_entry e;
        if (roles_db_open("traced") != 1 || roles_db_read_entry(0, 1, &e) != 1) std::_Exit(1);
        // _Exit does not flush stdio buffers, so trace text still held there would be lost without
        // this.
        std::fflush(nullptr);
        std::_Exit(0);
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_NE(r.err.find("LINE: read role entry line no          :     1             : '#note'"),
              std::string::npos)
        << r.err;
    // Also 1: the comment before it was traced with the number of the entry still to come.
    EXPECT_NE(r.err.find(":     1             : 't:c:r'"), std::string::npos) << r.err;
}

TEST(ByteBuffer, GrowthAndContent) {
    // The next capacity is capacity * 1.3^(1 + 100 / (capacity + 10)), cut to a whole number.
    // Small buffers grow many times over, large ones by about 30 percent: 90 * 1.69 = 152.1 gives
    // 152.
    struct Step {
        int capacity;
        int next;
    } steps[] = {
        {1, 14},       // 1.3^(1 + 100/11) = 14.1
        {10, 48},      // 1.3^6 = 4.83
        {90, 152},     // 1.3^2 = 1.69
        {4096, 5358},  // 1.3^(1 + 100/4106) = 1.3083
        {1000000, 1300034},
    };
    for (const auto &s : steps) EXPECT_EQ(byte_buffer_next_capacity(s.capacity), s.next);
    // 1.3 times this is 2600000000, beyond the largest 32-bit int, 2147483647, so -1 is returned
    // instead of an overflowed size.
    EXPECT_EQ(byte_buffer_next_capacity(2000000000), -1);

    const int32_t group = al_group_create(0, 0);
    byte_buffer *b = byte_buffer_create(group, 1);
    ASSERT_NE(b, nullptr);
    std::string want;
    for (int i = 0; i < 10000; ++i) {
        // Starting from a capacity of 1, the appends force many growths, and the comparison below
        // shows that the earlier bytes survive each one.
        ASSERT_EQ(byte_buffer_append(b, static_cast<char>('a' + i % 26)), 0);
        want += static_cast<char>('a' + i % 26);
    }
    EXPECT_EQ(byte_buffer_length(b), 10000);
    EXPECT_EQ(std::string(byte_buffer_data(b), 10000), want);
    EXPECT_GE(b->capacity, 10000);
    byte_buffer_clear(b);
    EXPECT_EQ(byte_buffer_length(b), 0);
    byte_buffer_free(b);
    EXPECT_EQ(byte_buffer_create(group, -1), nullptr);
    // The free must give back the content as well as the buffer itself, and the refused create
    // must leave nothing behind in the group.
    EXPECT_EQ(al_group_has_used(group), 0);
    al_group_destroy(group);
}

}  // namespace

// Our driver when its database cannot grow: on a full file system and past the process's
// file-size limit a write is answered "Database full" (523), the driver goes on serving, and every
// row committed before is still there.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "servers/driver/driver_codes.h"
#include "support/driver_database.h"
#include "support/khu_root.h"
#include "support/raw_driver.h"

using namespace zdbtest;

namespace {

// A table of a short key and a wide text, so that a few rows fill a small file system.
const std::vector<Column> kNotes = {{"code", 6, 0, 6, 1}, {"body", 2000, 6, 6, 1}};
const std::vector<Key> kNotesKeys = {{1, 0, {0}}};
constexpr uint32_t kInsert = 1;
constexpr int kRowsPerCommit = 8;

std::string note(int number) {
    std::string r = std::to_string(100000 + number).substr(0, 6);
    r += std::string(2000, static_cast<char>('a' + number % 26));
    return r;
}

class DriverSpace : public DriverStore {
  protected:
    // Writes batches of rows numbered from `first`, each committed, until a write or a commit
    // fails (or `max_batches` went through); the reply code of the failure (DRV_REPLY_OK when none
    // failed) and the number of rows committed before it.
    struct Filled {
        int32_t code = DRV_REPLY_OK;
        int committed = 0;
    };
    Filled fill(RawDriver &d, uint32_t s, int max_batches, int first = 0) {
        Filled f;
        for (int batch = 0; batch < max_batches; ++batch) {
            std::vector<Entry> entries;
            for (int i = 0; i < kRowsPerCommit; ++i)
                entries.push_back({kInsert, 0, note(first + f.committed + i)});
            const UpdateReply r = d.update(s, "tcnot001", 1, kNotes, entries);
            f.code = r.code == DRV_REPLY_UPDATE_FAILED ? r.detail : r.code;
            if (f.code == DRV_REPLY_OK) f.code = d.database(s, DRV_DB_COMMIT);
            if (f.code != DRV_REPLY_OK) {
                d.database(s, DRV_DB_ABORT);
                return f;
            }
            f.committed += kRowsPerCommit;
        }
        return f;
    }
    uint32_t session_with_table(RawDriver &d) {
        int32_t rc = -1;
        const uint32_t s = d.attach_session("filler", &rc);
        EXPECT_EQ(d.define(dd_info(s, "tcnot001", 1, kNotes, kNotesKeys)), DRV_REPLY_OK);
        EXPECT_EQ(d.table(s, "tcnot001", 1, kCreateTable), DRV_REPLY_OK);
        EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
        return s;
    }
    std::string rows_in(const std::string &path) {
        Database db(path);
        return db.query("SELECT count(*) FROM tcnot001_001");
    }
};

TEST_F(DriverSpace, FullFileSystemIsAnsweredDatabaseFullAndKeepsWhatWasCommitted) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string dir = khu.at("smalldisk");
    make_dirs(dir);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=384k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{dir};
    khu.write("lib/defaults/informix1", "driver_data_dir: " + dir + "\n");
    RawDriver d;
    ASSERT_TRUE(d.started());
    const uint32_t s = session_with_table(d);
    const Filled f = fill(d, s, 1000);
    EXPECT_EQ(f.code, DRV_REPLY_FULL);
    EXPECT_GT(f.committed, 0);
    // With room again, the same driver goes on, and every committed row is there.
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0)
        << std::strerror(errno);
    EXPECT_EQ(rows_in(dir + "/informix1.sqlite"), std::to_string(f.committed));
    const Filled more = fill(d, s, 1, f.committed);
    EXPECT_EQ(more.code, DRV_REPLY_OK);
}

TEST_F(DriverSpace, WritePastTheFileSizeLimitIsAnsweredDatabaseFullAndTheDriverLives) {
    // The driver program inherits the limit the test sets around its start.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 256 * 1024;
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < small.rlim_cur)
        GTEST_SKIP() << "the hard file-size limit is below the test's limit";
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RawDriver d;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_TRUE(d.started());
    const uint32_t s = session_with_table(d);
    const Filled f = fill(d, s, 1000);
    EXPECT_EQ(f.code, DRV_REPLY_FULL);
    EXPECT_GT(f.committed, 0);
    // The driver still answers, and the committed rows are all there.
    EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(rows_in(database()), std::to_string(f.committed));
}

// A commit that fails for want of space rolls its transaction back, and what it changed is no
// part of the next transaction's notification.
TEST_F(DriverSpace, AFailedCommitLeavesNothingToTheNextNotification) {
    khu.write("lib/defaults/informix1", "driver_notify_commits: 1\n");
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 256 * 1024;
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < small.rlim_cur)
        GTEST_SKIP() << "the hard file-size limit is below the test's limit";
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RawDriver d;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_TRUE(d.started());
    const uint32_t s = session_with_table(d);
    // The commit's notification: "name company rows" of each changed table ("-" for none).
    auto commit = [&](std::string *changed) {
        d.send(Bytes().u8(DRV_EXE_DB_CNTR).u32(s).u32(DRV_DB_COMMIT).u32(0).u32(0).u32(0).bytes());
        const int32_t rc = d.code();
        changed->clear();
        if (d.code() == -1) {
            *changed = "-";
            return rc;
        }
        d.u32();  // the commit's count and time
        d.u32();
        for (;;) {
            std::string name;
            for (std::string c = d.read(1); c != std::string(1, '\0') && c.size() == 1;
                 c = d.read(1))
                name += c;
            if (name.empty()) break;
            const std::string numbers = d.read(4);  // company and place
            const uint32_t rows = d.u32();
            if (!changed->empty()) *changed += ';';
            *changed += name + " " +
                        std::to_string((static_cast<uint8_t>(numbers[0]) << 8) |
                                       static_cast<uint8_t>(numbers[1])) +
                        " " + std::to_string(rows);
        }
        return rc;
    };
    // Far more than the limit, held until the commit.
    int written = 0;
    for (int batch = 0; batch < 25; ++batch) {
        std::vector<Entry> entries;
        for (int i = 0; i < kRowsPerCommit; ++i) entries.push_back({kInsert, 0, note(written++)});
        ASSERT_EQ(d.update(s, "tcnot001", 1, kNotes, entries).code, DRV_REPLY_OK) << batch;
    }
    std::string changed;
    EXPECT_NE(commit(&changed), DRV_REPLY_OK);
    EXPECT_EQ(changed, "-");
    EXPECT_EQ(rows_in(database()), "0");
    ASSERT_EQ(d.update(s, "tcnot001", 1, kNotes, {{kInsert, 0, note(1000)}}).code, DRV_REPLY_OK);
    EXPECT_EQ(commit(&changed), DRV_REPLY_OK);
    EXPECT_EQ(changed, "tcnot001 1 1");
    EXPECT_EQ(rows_in(database()), "1");
}

}  // namespace

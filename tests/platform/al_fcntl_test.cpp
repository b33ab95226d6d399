// Record locks on files, seen from another process through the kernel's own lock queries; the
// directory tree scan.
#include "platform/al_fcntl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/hal_fs.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

constexpr int kProbeEnd = 300;          // bytes probed one by one
constexpr off_t kFar = off_t{1} << 40;  // a byte far beyond the probed ones

// The remaining fields of the record stay zero because it is value-initialised. The length follows
// the usual record-lock rules: 0 reaches to the end of the file, a negative one covers the bytes
// before the start.
al_flock request(int type, int start, int length, int whence = SEEK_SET) {
    al_flock r{};
    r.l_type = static_cast<int16_t>(type);
    r.l_whence = static_cast<int16_t>(whence);
    r.l_start = start;
    r.l_len = length;
    return r;
}

// Uses the command that does not wait, so a busy range comes back as -1 with errno set instead of
// hanging the test. The test that needs to wait calls WinSetlk directly.
int lock(int fd, int type, int start, int length, int whence = SEEK_SET) {
    const al_flock r = request(type, start, length, whence);
    return WinFcntl(fd, AL_F_SETLK, &r);
}

// The locks another process finds on the file, asking the kernel with `query` (F_OFD_GETLK or
// F_GETLK) for each of the first kProbeEnd bytes and for one far beyond: each distinct lock once,
// in order, as "W0-49" (exclusive), "R50-149" (shared) or "W200-end" (to the end of the file).
std::string lock_map(const std::string &path, int query = F_OFD_GETLK) {
    // The child opens the path itself. Locks tied to an open file description never conflict with
    // queries made through that same description, so an inherited descriptor would report its own
    // locks as free.
    ChildResult r = run_in_child([&] {
        const int fd = open(path.c_str(), O_RDWR);
        if (fd < 0) _exit(2);
        std::string map;
        // Starting as F_UNLCK makes the first lock found differ from `last`, since unlocked
        // answers return before the comparison.
        struct flock last {};
        last.l_type = F_UNLCK;
        auto probe = [&](off_t at) {
            struct flock fl {};
            // An exclusive request conflicts with shared and exclusive locks alike, so the query
            // reports both kinds. The zeroed struct also matters: F_OFD_GETLK demands l_pid 0.
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = at;
            fl.l_len = 1;
            if (fcntl(fd, query, &fl) != 0) _exit(3);
            if (fl.l_type == F_UNLCK) return;
            // The kernel answers with the whole conflicting lock, not just the probed byte. For a
            // lock on 0-49 the fifty probes return the same type, start and length, and only the
            // first adds text.
            if (fl.l_type == last.l_type && fl.l_start == last.l_start && fl.l_len == last.l_len)
                return;
            last = fl;
            if (!map.empty()) map += ' ';
            map += fl.l_type == F_WRLCK ? 'W' : 'R';
            map += std::to_string(fl.l_start) + '-';
            // The printed end is inclusive: start 50 and length 100 give "50-149".
            map += fl.l_len == 0 ? std::string("end") : std::to_string(fl.l_start + fl.l_len - 1);
        };
        for (off_t at = 0; at < kProbeEnd; ++at) probe(at);
        // Finds an open-ended lock that starts after byte 299. One already seen by the loop comes
        // back identical and adds nothing.
        probe(kFar);
        std::printf("%s", map.c_str());
    });
    // Exit code 2 means the child could not open the file, 3 that a query failed. Without this
    // check either would pass for an empty or short map.
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code << r.err;
    return r.out;
}

// Another process that holds one lock on the file until it is destroyed.
class LockHolder {
  public:
    // Two pipes tie the processes together: the child reports 'y' or 'n' through `ready`, then
    // stays alive until `release_` is closed. The constructor returns only after that report, so
    // holding() is final from then on.
    LockHolder(const std::string &path, short type, off_t start, off_t length) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child has to drop its copy of the write end, or its own read below would never
            // see end of file.
            close(release_[1]);
            const int fd = open(path.c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = type;
            fl.l_whence = SEEK_SET;
            fl.l_start = start;
            fl.l_len = length;
            // F_OFD_SETLK does not wait, so a busy range is reported as 'n' at once. The lock
            // lasts as long as the descriptor, which stays open until the child exits.
            const char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char c;
            // Nothing is ever written to this pipe; the read ends with 0 when the parent closes
            // its end. Only an interruption by a signal repeats it.
            while (read(release_[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        // With the parent's copy closed, a child that dies before writing gives end of file here,
        // and so 'n', instead of a hang.
        close(ready[1]);
        close(release_[0]);
        char ok = 'n';
        if (read(ready[0], &ok, 1) != 1) ok = 'n';
        close(ready[0]);
        holding_ = ok == 'y';
    }
    ~LockHolder() {
        // Closing the pipe lets the child go, and waiting for its exit ensures the lock is gone
        // when the destructor returns.
        close(release_[1]);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    bool holding() const { return holding_; }

  private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool holding_ = false;
};

class RecordLocks : public KhuTest {
  protected:
    void SetUp() override {
        path_ = khu.at("tmp/locked");
        // The size of 64 bytes is what the cases relative to SEEK_END count from.
        write_file(path_, std::string(64, 'x'));
        fd_ = open(path_.c_str(), O_RDWR);
        ASSERT_GE(fd_, 0);
        captured_log().clear();
        log_set_log_hook(capture_log_message);
    }
    void TearDown() override {
        log_set_log_hook(nullptr);
        // Goes through WinClose so that what is remembered for this descriptor number is dropped
        // with it. A test that has closed the descriptor itself sets fd_ to -1 first.
        if (fd_ >= 0) WinClose(fd_);
    }
    std::string path_;
    int fd_ = -1;
};

TEST_F(RecordLocks, OverlappingSharedRequestSplitsAnExclusiveRange) {
    ASSERT_EQ(lock(fd_, AL_F_WRLCK, 0, 100), 0);
    // Bytes 50-149 are requested, of which 50-99 are already held exclusively through the same
    // descriptor. One's own lock is converted, not treated as a conflict.
    ASSERT_EQ(lock(fd_, AL_F_RDLCK, 50, 100), 0);
    // Exclusive 0-49, shared 50-99 and 100-149 (the kernel reports the two shared pieces as one).
    EXPECT_EQ(lock_map(path_), "W0-49 R50-149");
    // A program using the traditional record-lock query sees the same.
    EXPECT_EQ(lock_map(path_, F_GETLK), "W0-49 R50-149");
}

TEST_F(RecordLocks, PartialUnlockLeavesThePiecesOnEitherSide) {
    ASSERT_EQ(lock(fd_, AL_F_WRLCK, 0, 100), 0);
    ASSERT_EQ(lock(fd_, AL_F_UNLCK, 20, 10), 0);
    EXPECT_EQ(lock_map(path_), "W0-19 W30-99");
    // An exclusive request over a shared piece of one's own replaces it.
    ASSERT_EQ(lock(fd_, AL_F_RDLCK, 40, 10), 0);
    // Bytes 35-54 take in the shared piece 40-49 and touch exclusive bytes on both sides, so 30-99
    // becomes a single lock again.
    ASSERT_EQ(lock(fd_, AL_F_WRLCK, 35, 20), 0);
    EXPECT_EQ(lock_map(path_), "W0-19 W30-99");
}

TEST_F(RecordLocks, RefusedRequestFailsAtOnceAndLeavesOwnLocksUnchanged) {
    ASSERT_EQ(lock(fd_, AL_F_WRLCK, 0, 100), 0);
    {
        LockHolder other(path_, F_WRLCK, 120, 10);
        ASSERT_TRUE(other.holding());
        struct Case {
            int type, start, length;
        } refused[] = {
            {AL_F_RDLCK, 50, 100},   // would split the own range and reach the other's
            {AL_F_WRLCK, 90, 35},    // would extend the own range into the other's
            {AL_F_WRLCK, 125, 0},    // to the end of the file
            {AL_F_RDLCK, 129, -20},  // a negative length ending inside the other's range
        };
        // The other process holds 120-129. The requests cover 50-149, 90-124, 125 onwards and
        // 109-128, so each one meets that range. Clearing errno first keeps an earlier EACCES from
        // passing for a new one.
        for (const Case &c : refused) {
            errno = 0;
            EXPECT_EQ(lock(fd_, c.type, c.start, c.length), -1) << c.start;
            EXPECT_EQ(errno, EACCES) << c.start;
        }
        // Unlocking never conflicts, even where the other process holds its range.
        EXPECT_EQ(lock(fd_, AL_F_UNLCK, 110, 30), 0);
    }
    // The other process has ended with the block above, so only the descriptor's own lock is left
    // to see. A refused first case that had been half applied would show 50-99 as shared.
    EXPECT_EQ(lock_map(path_), "W0-99");
    EXPECT_EQ(captured_log(), "");  // a busy range is an answer, not an error
}

TEST_F(RecordLocks, LengthZeroAndNegativeLengthsAndRelativeStarts) {
    struct Case {
        int type, start, length, whence;
        const char *map;
    } cases[] = {
        {AL_F_WRLCK, 200, 0, SEEK_SET, "W200-end"},
        {AL_F_RDLCK, 100, -10, SEEK_SET, "R90-99"},
        {AL_F_WRLCK, 10, -10, SEEK_SET, "W0-9"},
        {AL_F_WRLCK, 10, 5, SEEK_CUR, "W50-54"},  // the position is 40
        {AL_F_WRLCK, -4, 4, SEEK_END, "W60-63"},  // the file has 64 bytes
        {AL_F_RDLCK, 0, -8, SEEK_END, "R56-63"},
    };
    for (const Case &c : cases) {
        // A fresh descriptor for each case, closed through WinClose at the end, keeps one case's
        // lock out of the next case's map.
        const int fd = open(path_.c_str(), O_RDWR);
        // A position other than 0 tells SEEK_CUR from SEEK_SET: start 10 has to become byte 50.
        ASSERT_EQ(lseek(fd, 40, SEEK_SET), 40);
        EXPECT_EQ(lock(fd, c.type, c.start, c.length, c.whence), 0) << c.map;
        EXPECT_EQ(lock_map(path_), c.map);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 40) << "the position is kept";
        EXPECT_EQ(WinClose(fd), 0);
    }
}

TEST_F(RecordLocks, RangeFromStartToTheEndCoversEverythingBeyond) {
    ASSERT_EQ(lock(fd_, AL_F_RDLCK, 100, 0), 0);
    // Both requests lie inside the range already held to the end of the file. They must succeed
    // without cutting it short or splitting it.
    EXPECT_EQ(lock(fd_, AL_F_RDLCK, 150, 10), 0);
    EXPECT_EQ(lock(fd_, AL_F_RDLCK, 1 << 30, 0), 0);
    EXPECT_EQ(lock_map(path_), "R100-end");
    // An exclusive piece inside it splits it into three.
    ASSERT_EQ(lock(fd_, AL_F_WRLCK, 150, 10), 0);
    EXPECT_EQ(lock_map(path_), "R100-149 W150-159 R160-end");
}

TEST_F(RecordLocks, CloseReleasesEveryRangeEvenWithADuplicateOpen) {
    ASSERT_EQ(lock(fd_, AL_F_WRLCK, 0, 10), 0);
    ASSERT_EQ(lock(fd_, AL_F_RDLCK, 200, 0), 0);
    const int duplicate = dup(fd_);  // shares the open file and would keep its locks alive
    ASSERT_GE(duplicate, 0);
    EXPECT_EQ(WinClose(fd_), 0);
    // Keeps TearDown from closing a number that no longer belongs to the fixture.
    fd_ = -1;
    EXPECT_EQ(lock_map(path_), "");
    // Start 0 with length 0 asks for the whole file, so it is granted only if neither of the two
    // ranges is left.
    LockHolder other(path_, F_WRLCK, 0, 0);
    EXPECT_TRUE(other.holding());
    close(duplicate);
}

TEST_F(RecordLocks, ChildClosingAnInheritedDescriptorLeavesTheParentsLocks) {
    ASSERT_EQ(lock(fd_, AL_F_WRLCK, 0, 10), 0);
    // Fork shares the open file description, so an unlock made in the child would also take the
    // parent's locks away. WinClose must therefore close there without unlocking.
    ChildResult r = run_in_child([&] { _exit(WinClose(fd_) == 0 ? 0 : 1); });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(lock_map(path_), "W0-9");
}

TEST_F(RecordLocks, WaitingRequestIsGrantedWhenTheOtherProcessReleases) {
    ASSERT_EQ(lock(fd_, AL_F_WRLCK, 0, 10), 0);
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(started[0]);
        // Opened anew, because a request through the inherited fd_ would count as the parent's own
        // and not conflict.
        const int fd = open(path_.c_str(), O_RDWR);
        const al_flock want = request(AL_F_RDLCK, 5, 1);
        // The refusal proves that the range is busy before the parent is told to go on. Exit codes
        // 4, 5 and 6 tell which step failed.
        if (WinSetlk(&want, fd, AL_F_SETLK) != -1 || errno != EACCES) _exit(4);
        if (write(started[1], "w", 1) != 1) _exit(5);
        _exit(WinSetlk(&want, fd, AL_F_SETLKW) == 0 ? 0 : 6);
    }
    // If the child exits early, the read below then returns 0 instead of blocking for good.
    close(started[1]);
    char c = 0;
    EXPECT_EQ(read(started[0], &c, 1), 1) << "the child saw the range busy";
    close(started[0]);
    // The child may or may not be waiting already at this moment; its second request has to be
    // granted in both cases.
    EXPECT_EQ(lock(fd_, AL_F_UNLCK, 0, 10), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RecordLocks, DescriptorReusedForAnotherFileIsRefusedUntilClosedThroughWinClose) {
    ASSERT_EQ(lock(fd_, AL_F_WRLCK, 0, 10), 0);
    const std::string other = khu.at("tmp/other");
    write_file(other, "y");
    const int fd = open(other.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // dup2 closes the former file behind the library's back, so the range remembered for this
    // number belongs to a file that is no longer open there.
    ASSERT_EQ(dup2(fd, fd_), fd_);  // the descriptor now names another file
    close(fd);
    errno = 0;
    EXPECT_EQ(lock(fd_, AL_F_WRLCK, 0, 10), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_NE(captured_log().find("WinSetlk( ): File Handle has changed"), std::string::npos)
        << captured_log();
    // Closing through WinClose clears the stale record. The open that follows takes the lowest
    // free number, normally the same one, and locking must work on it again.
    EXPECT_EQ(WinClose(fd_), 0);
    fd_ = open(other.c_str(), O_RDWR);
    EXPECT_EQ(lock(fd_, AL_F_WRLCK, 0, 10), 0);
    EXPECT_EQ(lock_map(other), "W0-9");
}

TEST_F(RecordLocks, BadRequestsAreRefused) {
    // This request is valid in itself, so where it is used unchanged the refusal comes from the
    // command.
    const al_flock good = request(AL_F_WRLCK, 0, 10);
    al_flock bad_whence = good;
    bad_whence.l_whence = 3;
    errno = 0;
    EXPECT_EQ(WinFcntl(fd_, AL_F_SETLKW, &good), -1);
    EXPECT_EQ(errno, EINVAL) << "only the command without waiting goes through WinFcntl";
    errno = 0;
    EXPECT_EQ(WinFcntl(fd_, 5, &good), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(WinFcntl(fd_, AL_F_SETLK, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(lock(fd_, 3, 0, 10), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(captured_log().find("Unsupported action 3"), std::string::npos) << captured_log();
    errno = 0;
    EXPECT_EQ(WinSetlk(&good, fd_, 8), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(WinSetlk(&bad_whence, fd_, AL_F_SETLK), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // A length of -10 from start 5 would cover bytes -5 to 4.
    EXPECT_EQ(lock(fd_, AL_F_WRLCK, 5, -10), -1) << "a range before byte 0";
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(lock(-1, AL_F_WRLCK, 0, 10), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(lock(1000000, AL_F_WRLCK, 0, 10), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(lock_map(path_), "") << "nothing was locked by the refused requests";
}

// The directory tree scan: depth 0 means 256 levels; directories and files only.
TEST(DirectoryTreeScan, DepthZeroMeansTheDeepestScan) {
    KhuRoot khu;
    const std::string top = khu.at("c");
    khu.write("c/f", "x");
    ASSERT_EQ(mkfifo(khu.at("c/pipe").c_str(), 0600), 0);
    std::string deep = top;
    // Makes 257 nested directories, one more than the deepest scan reports, so that the cut-off
    // shows.
    for (int level = 1; level <= AL_SCAN_TREE_DEPTH_MAX + 1; ++level) {
        deep += "/d";
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << level;
    }
    auto collect = [](int slot) {
        std::vector<std::string> out;
        while (const hal_dirent *e = HAL_readdir(slot, 0)) out.push_back(e->name);
        // Giving the slot back here is what lets the final check expect the first slot number
        // again.
        HAL_closedir(slot);
        return out;
    };

    const int slot = WinScanTree(0, top.c_str());
    ASSERT_GE(slot, 0);
    const std::vector<std::string> all = collect(slot);
    ASSERT_EQ(all.size(), static_cast<size_t>(AL_SCAN_TREE_DEPTH_MAX) + 1);  // 256 levels and f
    // `deep` names level 257; dropping its last "/d" gives level 256, which stands at index 255.
    // The file f comes after the whole subtree of d, and the pipe does not appear.
    EXPECT_EQ(all[AL_SCAN_TREE_DEPTH_MAX - 1], deep.substr(0, deep.size() - 2));
    EXPECT_EQ(all.back(), top + "/f");

    // Depth 2 lists d and d/d but not d/d/d.
    EXPECT_EQ(collect(WinScanTree(2, top.c_str())),
              (std::vector<std::string>{top + "/d", top + "/d/d", top + "/f"}));
    errno = 0;
    EXPECT_EQ(WinScanTree(AL_SCAN_TREE_DEPTH_MAX + 1, top.c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(WinScanTree(-1, top.c_str()), HAL_BAD_DEPTH);
    EXPECT_EQ(WinScanTree(1, khu.at("missing").c_str()), HAL_NO_DIR);
    EXPECT_EQ(HAL_opendir(nullptr, top.c_str(), 0), slot);  // every slot was given back
    HAL_closedir(slot);
}

}  // namespace

// The shared-memory region with the real service program and real second processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_resource_general.h"
#include "platform/al_shm.h"
#include "platform/al_shm_objects.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "support/shm_service.h"
#include "zdb_khu.h"
#include "zdb_log.h"

namespace {

// A second process that runs shared-memory calls on request, one command line at a time.
class Peer {
  public:
    // Starts the second process: one pipe carries commands to the child, the other brings answers
    // back. The child stays in serve until its input ends and does not return into the test.
    Peer() {
        int to[2], from[2];
        if (pipe(to) != 0 || pipe(from) != 0) throw std::runtime_error("pipe");
        // Text still buffered at the fork would exist in both processes and could be printed
        // twice.
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // The child must drop its copy of the write end, or it would keep its own input open
            // and not see the end of file that tells it to quit.
            close(to[1]);
            close(from[0]);
            // A process forked while attached would share the parent's links: start afresh.
            if (shm_header() != nullptr) shm_unmap(shm_header());
            serve(to[0], from[1]);
            // _exit skips the destructors and exit handlers the child inherited, so the copy of
            // the test program does no cleanup that belongs to the parent.
            _exit(0);
        }
        // With the child's ends closed here, the answer pipe reports end of file once the peer
        // dies, which is what lets ask return after "die" or "tear".
        close(to[0]);
        close(from[1]);
        in_ = to[1];
        out_ = from[0];
    }
    ~Peer() {
        if (pid_ > 0) {
            // Closing the command pipe comes before the wait: end of file ends the loop in serve.
            // The other way round, both processes would wait for each other. After reap pid_ is -1
            // and this branch is skipped.
            close(in_);
            int status;
            waitpid(pid_, &status, 0);
        }
        close(out_);
    }
    pid_t pid() const { return pid_; }

    // Sends one command and returns the answer line.
    std::string ask(const std::string &command) {
        const std::string line = command + "\n";
        // A command that could not be written whole gives the same empty answer as a peer that has
        // died.
        if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
        // Reading up to the newline makes ask synchronous: the command has finished in the peer
        // when it returns, so a test can rely on the order of steps in both processes. A peer
        // killed by the command leaves the answer empty.
        std::string answer;
        char c;
        while (read(out_, &c, 1) == 1 && c != '\n') answer += c;
        return answer;
    }
    // An empty answer or a word such as "bad" converts to 0, so the tests compare addresses with 0
    // to notice a failure.
    unsigned long number(const std::string &command) {
        return std::strtoul(ask(command).c_str(), nullptr, 0);
    }
    // Waits for the peer to end; its status.
    int reap() {
        // Only for a peer that a command has already killed. The command pipe is still open, so a
        // peer still serving would make this wait forever. Setting pid_ to -1 keeps the destructor
        // from waiting a second time.
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

  private:
    // Answers each command line with exactly one line, which ask depends on. The loop ends when
    // the parent closes the pipe or an answer cannot be written.
    static void serve(int in, int out) {
        FILE *f = fdopen(in, "r");
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            char cmd[32] = "";
            unsigned long a = 0, b = 0;
            // The width 31 leaves room for the terminator in cmd. Arguments missing from the line
            // keep their 0.
            std::sscanf(line, "%31s %li %li", cmd, &a, &b);
            // Commands without a result of their own, such as "setslot" and "lock", answer this 0.
            std::string reply = "0";
            char buf[64];
            if (std::strcmp(cmd, "link") == 0) {
                reply = std::to_string(link_shm());
            } else if (std::strcmp(cmd, "unlink") == 0) {
                reply = std::to_string(unlink_shm());
            } else if (std::strcmp(cmd, "brk") == 0) {
                std::snprintf(buf, sizeof buf, "%lu",
                              static_cast<unsigned long>(shm_address_of(shm_brk(a))));
                reply = buf;
            } else if (std::strcmp(cmd, "slot") == 0) {
                reply = std::to_string(shm_anchors()[a]);
            } else if (std::strcmp(cmd, "setslot") == 0) {
                shm_anchors()[a] = static_cast<uint32_t>(b);
            } else if (std::strcmp(cmd, "peek") == 0) {  // sum of b bytes at a
                // The bytes are unsigned, so a sum of 0 proves that each one is zero. A range
                // shm_pointer rejects is answered with "bad", which cannot be mistaken for a sum.
                unsigned long sum = 0;
                auto *p = static_cast<unsigned char *>(shm_pointer(static_cast<uint32_t>(a), b));
                for (unsigned long i = 0; p != nullptr && i < b; ++i) sum += p[i];
                reply = p != nullptr ? std::to_string(sum) : "bad";
            } else if (std::strcmp(cmd, "poke") == 0) {  // b bytes of 0x5A at a
                auto *p = static_cast<unsigned char *>(shm_pointer(static_cast<uint32_t>(a), b));
                if (p != nullptr) std::memset(p, 0x5A, b);
            } else if (std::strcmp(cmd, "base") == 0) {
                std::snprintf(
                    buf, sizeof buf, "%lu",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(shm_header())));
                reply = buf;
            } else if (std::strcmp(cmd, "lock") == 0) {
                // No command releases the lock again, so the peer keeps it between commands and
                // still holds it when "die" follows.
                shm_lock();
            } else if (std::strcmp(cmd, "clock") == 0) {
                // The first argument is the time, the second the switch: "clock 1000000000 0"
                // stores a time that is off, and a 1 at the end turns it on.
                reply = std::to_string(shm_clock_set(static_cast<int64_t>(a), static_cast<int>(b)));
            } else if (std::strcmp(cmd, "tear") == 0) {
                // Ends as a process killed inside shm_brk between its two stores would.
                shm_lock();
                // Only the first piece's next_free moves, by the given number of bytes, and the
                // lock stays held, so the next process finds both an orphaned lock and a half-made
                // change.
                shm_header()->pieces[0].next_free += static_cast<uint32_t>(a);
                // SIGKILL cannot be caught, so no handler or destructor can release the lock or
                // finish the change.
                raise(SIGKILL);
            } else if (std::strcmp(cmd, "die") == 0) {
                raise(SIGKILL);
            }
            reply += "\n";
            if (write(out, reply.data(), reply.size()) < 0) break;
        }
    }
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

// A dump output function that appends to a std::string.
int append_to_string(void *arg, const char *format, ...) {
    // Pieces longer than 255 characters are appended cut off, while the return value is the full
    // length, as with printf.
    char buf[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    *static_cast<std::string *>(arg) += buf;
    return n;
}

// Points the library at the fixture's own root, from which the object names are derived, and
// captures the log. Services and peers are locals of the test bodies, so their destructors have
// run before TearDown.
class ShmTest : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        // logged searches all text since the last clear, so messages of an earlier test would
        // otherwise count as this one's.
        zdbtest::captured_log().clear();
        log_set_log_hook(zdbtest::capture_log_message);
    }
    // Links nest, and a failed ASSERT can leave several behind, so they are undone one by one
    // before the objects themselves are removed.
    void TearDown() override {
        while (shm_link_count() > 0) unlink_shm();
        log_set_log_hook(nullptr);
        al_shm_remove_objects();
    }
    bool logged(const std::string &part) {
        return zdbtest::captured_log().find(part) != std::string::npos;
    }
};

TEST(ShmNames, KeyIsFletcherOfTheLowerCasedName) {
    // "ab": s1 97, s2 97; s1 195, s2 292; 195 + 256 * (292 % 255).
    EXPECT_EQ(al_shm_key("ab"), 195 + 256 * 37);
    // The key is taken from the lower-cased name, so spelling a path in another case leads to the
    // same key.
    EXPECT_EQ(al_shm_key("AB"), al_shm_key("ab"));
    // s1 wraps at 255: 200 + 100 = 300 -> 45.
    EXPECT_EQ(al_shm_key("\xC8\x64"), [] {
        // Read as a signed character, 0xC8 is -56. So s1 goes from -56 to 44 and s2 from -56 to
        // -12; the remainder keeps its sign, and the key is 44 - 3072 = -3028.
        int s1 = static_cast<signed char>('\xC8');  // negative: a signed character
        int s2 = s1;
        s1 += 100;
        s2 += s1;
        return s1 + 256 * (s2 % 255);
    }());
}

TEST_F(ShmTest, NamesFollowTheConfigurationFileAndCompatMode) {
    al_shm_object_names plain, compat;
    ASSERT_EQ(al_shm_object_names_get(&plain), 0);
    EXPECT_EQ(std::string(plain.config), khu.path() + "/lib/shm_config");
    EXPECT_EQ(plain.key, al_shm_key(plain.config));
    EXPECT_EQ(std::string(plain.region), "Global\\" + std::to_string(plain.key));
    std::string lowered;
    // config is a fixed-size array and the loop runs over all of it, hence the stop at the
    // terminator. The cast to unsigned char is needed because tolower is undefined for other
    // negative values than EOF.
    for (char c : plain.config) {
        if (c == '\0') break;
        lowered += c == '/' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(std::string(plain.mutex), "Global\\" + lowered + ".0");
    EXPECT_EQ(std::string(plain.semaphore[1]), "Global\\" + lowered + ".2");

    // The mode is a process-wide variable, so the old value is put back for the tests that follow.
    const int32_t saved = al_res_shm_compat_mode;
    al_res_shm_compat_mode = 1;
    ASSERT_EQ(al_shm_object_names_get(&compat), 0);
    al_res_shm_compat_mode = saved;
    EXPECT_EQ(std::string(compat.config), khu.path() + "/lib/shm_param");
    EXPECT_NE(compat.key, plain.key);
    EXPECT_STRNE(compat.mutex, plain.mutex);
    EXPECT_STRNE(compat.posix_region, plain.posix_region);
}

TEST_F(ShmTest, WithoutServiceLinkFailsAndSaysSo) {
    // -1 means there is no region to attach to. A region that exists but cannot be attached gives
    // 1, as the occupied address test shows.
    EXPECT_EQ(link_shm(), -1);
    EXPECT_TRUE(logged("Check whether Shared Memory Manager is running"));
    EXPECT_EQ(shm_link_count(), 0);
    EXPECT_EQ(unlink_shm(), 1);
    EXPECT_TRUE(logged("unlink_shm: Shared memory not attached"));
    shm_info_record info;
    EXPECT_EQ(shm_info(&info), -1);
    // The record reads as empty after a failure, so a caller that overlooks the -1 sees a size of
    // 0.
    EXPECT_EQ(info.total_size, 0u);
}

TEST_F(ShmTest, TwoProcessesShareAnchorsAndZeroedBlocks) {
    zdbtest::ShmService service;
    Peer peer;
    ASSERT_EQ(link_shm(), 0);
    ASSERT_EQ(peer.ask("link"), "0");
    // Both map the region at the address its header names.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(shm_header()), shm_header()->attach_address);
    // Equal base addresses are what make the slots work: they hold plain 32-bit addresses, which
    // mean the same place in both processes only if both map the region alike.
    EXPECT_EQ(peer.number("base"), shm_header()->attach_address);

    auto *mine = static_cast<unsigned char *>(shm_brk(100));
    ASSERT_NE(mine, nullptr);
    shm_anchors()[3] = shm_address_of(mine);
    EXPECT_EQ(peer.number("slot 3"), shm_address_of(mine));
    // A request is rounded up to a multiple of 8, so 100 bytes become 104, and the padding has to
    // be zero too.
    EXPECT_EQ(peer.ask("peek " + std::to_string(shm_address_of(mine)) + " 104"), "0");

    // A block the peer allocates and fills is seen here at the same address.
    const unsigned long theirs = peer.number("brk 16");
    ASSERT_NE(theirs, 0u);
    EXPECT_GE(theirs, shm_address_of(mine) + 104);
    peer.ask("poke " + std::to_string(theirs) + " 16");
    peer.ask("setslot 5 " + std::to_string(theirs));
    EXPECT_EQ(shm_anchors()[5], theirs);
    auto *seen = static_cast<unsigned char *>(shm_pointer(static_cast<uint32_t>(theirs), 16));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen[0], 0x5A);
    EXPECT_EQ(seen[15], 0x5A);
    EXPECT_EQ(peer.ask("unlink"), "0");
}

TEST_F(ShmTest, BlockArithmeticAndTheSizeLimit) {
    zdbtest::ShmService service({"-size", "65536"});
    ASSERT_EQ(link_shm(), 0);
    shm_info_record before, after;
    ASSERT_EQ(shm_info(&before), 0);
    EXPECT_EQ(before.total_size, 65536u);
    EXPECT_EQ(before.free_bytes, 65536u - AL_SHM_HEADER_SIZE);

    ASSERT_NE(shm_brk(1), nullptr);
    shm_info(&after);
    // One byte is rounded up to 8.
    EXPECT_EQ(before.free_bytes - after.free_bytes, 8u);

    errno = 0;
    // 65537 rounds to 65544, more than the whole region. Such a request could not succeed even in
    // an empty region and gives EDOM; one that merely exceeds what is free gives ENOMEM.
    EXPECT_EQ(shm_brk(65537), nullptr);
    EXPECT_EQ(errno, EDOM);
    EXPECT_TRUE(logged("Requested size > buffersize: 65544 > 65536"));
    // Sizes where rounding or narrowing could wrap: SIZE_MAX - 6 plus 7 is 0 in 64 bits, and
    // UINT32_MAX rounds up to 2^32, which is 0 in 32 bits. Each must be refused rather than
    // treated as a tiny request.
    for (size_t huge : {SIZE_MAX, SIZE_MAX - 6, size_t{UINT32_MAX}, size_t{UINT32_MAX} + 1}) {
        errno = 0;
        EXPECT_EQ(shm_brk(huge), nullptr) << huge;
        EXPECT_EQ(errno, EDOM) << huge;
    }
    shm_info(&before);
    // Refused requests must not take space: the free bytes are as they were after the one-byte
    // block.
    EXPECT_EQ(before.free_bytes, after.free_bytes);

    // Full: no block, a message, and the process goes on; the callback decides quietly.
    zdbtest::captured_log().clear();
    errno = 0;
    // The smallest request that no longer fits. It is still below the region's size, so the answer
    // is ENOMEM and not EDOM.
    EXPECT_EQ(shm_brk(after.free_bytes + 8), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_TRUE(logged("most possible no more shared memory space"));
    // A callback that returns 1 suppresses the message; the request fails all the same. It is
    // removed below because it would stay set for this process.
    shm_set_full_callback([] { return 1; });
    zdbtest::captured_log().clear();
    EXPECT_EQ(shm_brk(after.free_bytes + 8), nullptr);
    EXPECT_FALSE(logged("no more shared memory space"));
    shm_set_full_callback(nullptr);
    // What is left can still be had, to the last byte.
    EXPECT_NE(shm_brk(after.free_bytes), nullptr);
    shm_info(&before);
    EXPECT_EQ(before.free_bytes, 0u);
}

TEST_F(ShmTest, SmallRequestedSizeBecomesTheMinimum) {
    zdbtest::ShmService service({"-size", "100"});
    ASSERT_EQ(link_shm(), 0);
    shm_info_record info;
    ASSERT_EQ(shm_info(&info), 0);
    // 100 bytes could not even hold the header. The region is raised to 288 bytes, of which the
    // header takes 144 and the other 144 are free.
    EXPECT_EQ(info.total_size, 288u);
    EXPECT_EQ(info.free_bytes, 144u);
}

TEST_F(ShmTest, ServiceIsToldOnlyOfTheFirstAttachAndTheLastDetach) {
    zdbtest::ShmService service;
    const std::string me = std::to_string(getpid());
    ASSERT_EQ(link_shm(), 0);
    ASSERT_EQ(link_shm(), 0);
    EXPECT_EQ(shm_link_count(), 2);
    // The links are counted inside the process: 1 says that one remains, 0 that the region was
    // really detached.
    EXPECT_EQ(unlink_shm(), 1);  // still attached
    EXPECT_NE(shm_header(), nullptr);
    EXPECT_EQ(unlink_shm(), 0);
    EXPECT_EQ(shm_header(), nullptr);
    // Waiting for the detach first makes the count below final, since each attach message of this
    // process was sent before it.
    EXPECT_EQ(service.wait_for_line("command 2 "), "command 2 " + me);
    int attaches = 0;
    for (const std::string &l : service.lines()) attaches += l == "command 1 " + me;
    EXPECT_EQ(attaches, 1);
}

TEST_F(ShmTest, AttachCountFollowsTheProcesses) {
    zdbtest::ShmService service;
    // b is forked later and inherits the write end of a's command pipe, so a sees end of file only
    // once b is gone. Destruction in reverse order takes care of that; destroying a first would
    // hang.
    Peer a, b;
    ASSERT_EQ(a.ask("link"), "0");
    ASSERT_EQ(b.ask("link"), "0");
    ASSERT_EQ(link_shm(), 0);
    // The count is read only after the service has reported this attach, since its report may come
    // later than the return of link_shm.
    service.wait_for_line("command 1 " + std::to_string(getpid()));
    shm_info_record info;
    shm_info(&info);
    EXPECT_EQ(info.attach_count, 3u);
    ASSERT_EQ(a.ask("unlink"), "0");
    service.wait_for_line("command 2 " + std::to_string(a.pid()));
    shm_info(&info);
    EXPECT_EQ(info.attach_count, 2u);
}

TEST_F(ShmTest, AddressThatCannotBeMappedIsRefusedWithTheAddress) {
    zdbtest::ShmService service({"-address", "0x50000000"});
    // Occupies the region's address in this process. MAP_FIXED_NOREPLACE fails instead of
    // replacing an existing mapping; kernels that don't know the flag take the address as a hint,
    // hence the check of the result.
    void *occupied = mmap(reinterpret_cast<void *>(0x50000000), 4096, PROT_READ,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(occupied, reinterpret_cast<void *>(0x50000000));
    // Mapping elsewhere is no way out, because the addresses stored in the region would be wrong
    // there.
    EXPECT_EQ(link_shm(), 1);
    EXPECT_EQ(shm_header(), nullptr);
    EXPECT_TRUE(logged("0x0000000050000000"));
    EXPECT_TRUE(logged("Change shared memory attach address in the management snap-in"));
    EXPECT_TRUE(logged("link_shm: Cannot link to shared memory"));
    munmap(occupied, 4096);
    // The failed attempt must leave nothing behind that hinders a later one.
    EXPECT_EQ(link_shm(), 0);
}

TEST_F(ShmTest, ProcessKilledHoldingTheLockLeavesTheRegionUsable) {
    zdbtest::ShmService service;
    Peer peer;
    ASSERT_EQ(peer.ask("link"), "0");
    ASSERT_EQ(peer.ask("lock"), "0");
    peer.ask("die");
    const int status = peer.reap();
    // Makes sure the peer died from the signal, with the lock still held, and did not end
    // normally.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(link_shm(), 0);
    // The survivor must get the lock instead of waiting for an owner that no longer exists.
    shm_lock();
    EXPECT_TRUE(logged("taken over"));
    shm_unlock();
    EXPECT_NE(shm_brk(64), nullptr);
    // And the next process too.
    Peer next;
    ASSERT_EQ(next.ask("link"), "0");
    EXPECT_NE(next.number("brk 8"), 0u);
}

TEST_F(ShmTest, AllocationHalfDoneByAKilledProcessIsRepaired) {
    zdbtest::ShmService service;
    ASSERT_EQ(link_shm(), 0);
    shm_info_record before, after;
    ASSERT_EQ(shm_info(&before), 0);
    {
        Peer peer;
        ASSERT_EQ(peer.ask("link"), "0");
        peer.ask("tear 64");
        ASSERT_TRUE(WIFSIGNALED(peer.reap()));
    }
    // The first allocation after the death finds the half-done change and completes it before
    // taking its own block.
    void *block = shm_brk(8);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(logged("left half-changed"));
    ASSERT_EQ(shm_info(&after), 0);
    EXPECT_EQ(before.free_bytes - after.free_bytes, 64u + 8u) << "the dead process's block is lost";
    // Total size less free bytes is the used part, so the sum is the first free address before the
    // tear. In a new region with a 144-byte header the dead block starts at offset 144 and this
    // one at 208.
    EXPECT_EQ(shm_address_of(block),
              before.attach_address + before.total_size - before.free_bytes + 64);
    // Every other process allocates as before.
    Peer next;
    ASSERT_EQ(next.ask("link"), "0");
    EXPECT_EQ(next.number("brk 8"), shm_address_of(block) + 8);
}

TEST_F(ShmTest, ObjectsAreForTheInstallationsOwnerAndGroup) {
    zdbtest::ShmService service;
    al_shm_object_names n;
    ASSERT_EQ(al_shm_object_names_get(&n), 0);
    // The POSIX names start with a slash. Linux shows a semaphore as "sem." followed by the name
    // without it, which is why one character is skipped.
    const std::string files[] = {
        std::string("/dev/shm") + n.posix_region,
        std::string("/dev/shm") + n.posix_mutex,
        std::string("/dev/shm/sem.") + (n.posix_semaphore[0] + 1),
        std::string("/dev/shm/sem.") + (n.posix_semaphore[1] + 1),
    };
    for (const std::string &f : files) {
        struct stat st;
        ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
        // Read and write for owner and group, nothing for others. The mask removes the file type
        // bits from st_mode.
        EXPECT_EQ(st.st_mode & 0777, 0660u) << f;
    }
}

// Asks the running service to clear the region; its answer.
std::string clear_through_service(zdbtest::ShmService &service, const std::string &root) {
    // Exit code 0 only says that the request reached the running service. Whether the region was
    // cleared is in the line the service prints, "clear done" or "clear refused".
    const int rc =
        zdbtest::run_program({zdbtest::shm_service_program(), "-clear"}, {{"KHU", root}}).exit_code;
    if (rc != 0) return "tool failed";
    return service.wait_for_line("clear ");
}

TEST_F(ShmTest, ForkedChildThatLinksHoldsUpAClear) {
    zdbtest::ShmService service;
    ASSERT_EQ(link_shm(), 0);
    // Slot 7 is the marker: it stays nonzero until a clear resets the anchors.
    shm_anchors()[7] = shm_address_of(shm_brk(32));
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // Without this the child would hold the write end itself and its read below would not end
        // when the parent closes hold.
        close(hold[1]);
        EXPECT_EQ(shm_link_count(), 0) << "the parent's links are not the child's";
        // The count must be exactly 1 after linking. Had the parent's link been inherited, it
        // would be 2 and the answer 'n'; a failed EXPECT in the child would not reach the parent.
        const char answer = link_shm() == 0 && shm_link_count() == 1 ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1) _exit(2);
        char c;
        while (read(hold[0], &c, 1) > 0) {
        }
        _exit(unlink_shm() == 0 ? 0 : 3);
    }
    close(ready[1]);
    close(hold[0]);
    char answer = 0;
    // Blocks until the child has linked, so the parent's detach cannot leave a moment with nobody
    // attached.
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    // From here only the child is attached, so the refusal can only be due to it.
    ASSERT_EQ(unlink_shm(), 0);
    EXPECT_EQ(clear_through_service(service, khu.path()), "clear refused");
    // End of file on hold lets the child detach and exit. It is waited for before the second
    // clear, which must then succeed.
    close(hold[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(ready[0]);
    EXPECT_EQ(clear_through_service(service, khu.path()), "clear done");
    ASSERT_EQ(link_shm(), 0);
    EXPECT_EQ(shm_anchors()[7], 0u);
}

TEST_F(ShmTest, AttachTheServiceNeverHeardOfHoldsUpAClearOfItsSuccessor) {
    zdbtest::ShmService first;
    // SIGKILL gives the service no chance to remove its objects, so the region stays for the peer
    // to attach to.
    kill(first.pid(), SIGKILL);
    first.stop();
    // The service is gone: the attach cannot be told, and stands.
    Peer peer;
    ASSERT_EQ(peer.ask("link"), "0");
    const unsigned long block = peer.number("brk 16");
    ASSERT_NE(block, 0u);
    peer.ask("setslot 7 " + std::to_string(block));
    zdbtest::ShmService second;
    // The second service took over the existing region and was not told of the peer, yet it must
    // not wipe memory the peer still uses.
    EXPECT_EQ(clear_through_service(second, khu.path()), "clear refused");
    EXPECT_EQ(peer.number("slot 7"), block);
    ASSERT_EQ(link_shm(), 0);
    second.wait_for_line("command 1 " + std::to_string(getpid()));
    shm_info_record info;
    ASSERT_EQ(shm_info(&info), 0);
    EXPECT_EQ(info.attach_count, 2u) << "the successor counts the attach it adopted";
}

TEST_F(ShmTest, DetachesAfterAServiceRestartLetAClearThrough) {
    zdbtest::ShmService first;
    {
        Peer peer;
        ASSERT_EQ(peer.ask("link"), "0");
        first.wait_for_line("command 1 " + std::to_string(peer.pid()));
        kill(first.pid(), SIGKILL);
        first.stop();
        zdbtest::ShmService second;
        // The attach was reported to the first service, the detach goes to the second, which must
        // take it off the count it adopted.
        ASSERT_EQ(peer.ask("unlink"), "0");
        second.wait_for_line("command 2 " + std::to_string(peer.pid()));
        ASSERT_EQ(link_shm(), 0);
        second.wait_for_line("command 1 " + std::to_string(getpid()));
        shm_info_record info;
        ASSERT_EQ(shm_info(&info), 0);
        ASSERT_EQ(unlink_shm(), 0);
        second.wait_for_line("command 2 " + std::to_string(getpid()));
        EXPECT_EQ(info.attach_count, 1u) << "this process only";
        EXPECT_EQ(clear_through_service(second, khu.path()), "clear done");
    }
}

TEST_F(ShmTest, OneRegionPerProcess) {
    zdbtest::ShmService service;
    ASSERT_EQ(link_shm(), 0);
    {
        zdbtest::KhuRoot other;
        set_khu(other.path().c_str());
        // The other root yields other object names, but a process holds one region at a time, so
        // the link is refused and the existing one stays counted as before.
        EXPECT_EQ(link_shm(), 1);
        EXPECT_TRUE(logged("cannot attach that of " + other.path() + "/lib/shm_config"));
        EXPECT_EQ(shm_link_count(), 1);
    }
    set_khu(khu.path().c_str());
    EXPECT_EQ(link_shm(), 0);
    EXPECT_EQ(shm_link_count(), 2);
}

TEST_F(ShmTest, SecondServiceForTheSameInstallationRefuses) {
    zdbtest::ShmService service;
    const zdbtest::ChildResult r =
        zdbtest::run_program({zdbtest::shm_service_program()}, {{"KHU", khu.path()}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("already runs"), std::string::npos) << r.err;
    ASSERT_EQ(link_shm(), 0);  // the first one still serves
}

TEST_F(ShmTest, ClearIsRefusedWhileOthersAreAttached) {
    zdbtest::ShmService service;
    ASSERT_EQ(link_shm(), 0);
    shm_anchors()[7] = shm_address_of(shm_brk(32));
    // Returns the exit code alone, which is 0 for a refused clear as well as for a done one.
    const auto clear = [&] {
        return zdbtest::run_program({zdbtest::shm_service_program(), "-clear"},
                                    {{"KHU", khu.path()}})
            .exit_code;
    };
    ASSERT_EQ(clear(), 0);
    EXPECT_EQ(service.wait_for_line("clear "), "clear refused");
    EXPECT_NE(shm_anchors()[7], 0u);

    ASSERT_EQ(unlink_shm(), 0);
    ASSERT_EQ(clear(), 0);
    EXPECT_EQ(service.wait_for_line("clear "), "clear done");
    ASSERT_EQ(link_shm(), 0);
    EXPECT_EQ(shm_anchors()[7], 0u);
    shm_info_record info;
    shm_info(&info);
    // The clear gives back the 32-byte block too: the free space is that of a new region.
    EXPECT_EQ(info.free_bytes, AL_SHM_DEFAULT_SIZE - AL_SHM_HEADER_SIZE);
}

TEST_F(ShmTest, ClearDropsProcessesThatEndedWithoutDetaching) {
    zdbtest::ShmService service;
    {
        Peer gone;
        ASSERT_EQ(gone.ask("link"), "0");
        gone.ask("die");
        // Until it is waited for, a killed process remains a zombie whose pid still exists, so it
        // is reaped before the clear.
        gone.reap();
    }
    ASSERT_EQ(
        zdbtest::run_program({zdbtest::shm_service_program(), "-clear"}, {{"KHU", khu.path()}})
            .exit_code,
        0);
    EXPECT_EQ(service.wait_for_line("clear "), "clear done");
}

TEST_F(ShmTest, DumpPrintsTheSlotsWithTheirLabels) {
    zdbtest::ShmService service;
    ASSERT_EQ(link_shm(), 0);
    shm_anchors()[6] = 0x1234;
    std::string out;
    ASSERT_EQ(shm_dump(append_to_string, &out), 0);
    // No directory yet: the older labels.
    EXPECT_NE(out.find("Isam                \t0x00001234\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Zisam"), std::string::npos);

    // The directory has to be set up in this order: old process state dropped, allocator
    // installed, then the globals created in the region. From then on slot 6 is printed as Compnrs
    // instead of Isam.
    ShmResetProcessState();
    ShmInstallAlloc(shm_brk);
    ASSERT_EQ(ShmInitGlobals(), 0);
    out.clear();
    shm_dump(append_to_string, &out);
    // This state belongs to the process and would outlive the region of this test.
    ShmResetProcessState();
    EXPECT_NE(out.find("version 0x08040102 (caller is using dynamic shm nodes )"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Compnrs             \t0x00001234\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Shm Timer"), std::string::npos);
}

TEST_F(ShmTest, SharedClockOverridesTheTimeOnceSwitchedOn) {
    zdbtest::ShmService service;
    Peer peer;
    ASSERT_EQ(peer.ask("link"), "0");
    ASSERT_EQ(link_shm(), 0);
    // Whether al_time answers the system's time: read between two readings of that clock, so
    // that no delay of a loaded machine can make it look wrong.
    const auto answers_system_time = [] {
        const int64_t before = al_current_seconds();
        const int64_t t = al_time();
        return before <= t && t <= al_current_seconds();
    };
    EXPECT_TRUE(answers_system_time());
    ASSERT_EQ(peer.ask("clock 1000000000 0"), "0");
    EXPECT_TRUE(answers_system_time());  // a record that is off changes nothing
    ASSERT_EQ(peer.ask("clock 1000000000 1"), "0");
    // The peer wrote the record and this process reads it, so the clock is shared. The value lies
    // in 2001 and cannot be confused with the system's time.
    EXPECT_EQ(al_time(), 1000000000);
    ASSERT_EQ(unlink_shm(), 0);
    // Once detached, the process can no longer reach the record and goes back to the system clock.
    EXPECT_TRUE(answers_system_time());
}

TEST_F(ShmTest, RedirectionRefusesOurOwnTableAndNull) {
    EXPECT_EQ(AlShmSetCombo(nullptr), -1);
    // Redirecting to the library's own functions would send a call back to itself.
    EXPECT_EQ(AlShmSetCombo(al_shm_combo_table()), -1);
    const al_shm_combo_ops *own = al_shm_combo_table();
    EXPECT_EQ(own->attach, &link_shm);
    EXPECT_EQ(own->allocate, &shm_brk);
    EXPECT_EQ(own->set_full_callback, &shm_set_full_callback);
}

}  // namespace

namespace {

TEST_F(ShmTest, QuietLinkLogsNothingAndLeavesLoggingOn) {
    EXPECT_EQ(link_shm_quiet(), -1);
    EXPECT_EQ(zdbtest::captured_log(), "");
    EXPECT_EQ(al_log_is_enabled(), 1);
    log_disable();
    EXPECT_EQ(link_shm_quiet(), -1);
    // The quiet link restores the state it found rather than simply switching logging on.
    EXPECT_EQ(al_log_is_enabled(), 0);  // switched off before: stays off
    log_enable();
}

TEST_F(ShmTest, ClearAtResetsAnExistingRegionFromOutside) {
    // The result tells whether there was a region to reset: 0 here, 1 further down.
    EXPECT_EQ(shm_clear_at(0, 0), 0);  // no region
    zdbtest::ShmService service;
    ASSERT_EQ(link_shm(), 0);
    shm_anchors()[2] = shm_address_of(shm_brk(4096));
    shm_info_record full;
    shm_info(&full);
    ASSERT_EQ(unlink_shm(), 0);
    EXPECT_EQ(shm_clear_at(0, 0), 1);
    ASSERT_EQ(link_shm(), 0);
    shm_info_record after;
    shm_info(&after);
    EXPECT_EQ(shm_anchors()[2], 0u);
    // 4096 is a multiple of 8, so no rounding is involved and exactly that much comes back.
    EXPECT_EQ(after.free_bytes, full.free_bytes + 4096);
    EXPECT_EQ(after.attach_address, AL_SHM_DEFAULT_ADDRESS);
}

TEST_F(ShmTest, DestroyRemovesTheRegionForNewcomers) {
    zdbtest::ShmService service;
    EXPECT_EQ(shm_destroy(), 1);
    EXPECT_EQ(shm_header(), nullptr);
    EXPECT_EQ(shm_link_count(), 0);
    // The service is still running, but a newcomer finds no region and gets -1, as without a
    // service.
    EXPECT_EQ(link_shm(), -1);
}

// A host table that records what it was asked.
std::string g_host_calls;
// Stands in for the region: shm_anchors reads from whatever header_address returns, so a value put
// here shows up there.
al_shm_header g_host_header;
void *host_header() {
    return &g_host_header;
}
// The entries give recognisable results, such as a link count of 9, so that an answer can be
// traced to this table. They have no captures because only such lambdas convert to function
// pointers.
al_shm_combo_ops host_table() {
    al_shm_combo_ops t;
    t.create = [](int32_t, int32_t, uint32_t, int32_t) { return 1; };
    t.attach = [] {
        g_host_calls += "attach ";
        return 0;
    };
    t.attach_quiet = [] { return 0; };
    t.detach = [] {
        g_host_calls += "detach ";
        return 0;
    };
    t.link_count = [] { return 9; };
    // The return type must be spelled out: deduced, it would be al_shm_header *, and the lambda
    // would not convert to the table's function pointer.
    t.allocate = [](size_t size) -> void * {
        g_host_calls += "allocate " + std::to_string(size) + " ";
        return &g_host_header;
    };
    t.lock = [] { g_host_calls += "lock "; };
    t.unlock = [] { g_host_calls += "unlock "; };
    t.clear = [] { return 0; };
    t.dump = [](shm_dump_fn, void *) { return 0; };
    t.destroy = [] { return 0; };
    t.header_address = host_header;
    t.info = [](shm_info_record *) { return 0; };
    t.set_full_callback = [](shm_full_fn) {};
    t.change_notification = [](int, int32_t) {};
    return t;
}

TEST_F(ShmTest, RedirectedModuleCallsTheHostTable) {
    // A redirection is accepted once per process, so it is made in a child process where it cannot
    // affect other tests. An early return prints nothing, and the comparison at the end then
    // fails.
    const zdbtest::ChildResult r = zdbtest::run_in_child([] {
        al_shm_combo_ops host = host_table();
        al_shm_combo_ops half = host;
        // A single function of the library among the host's is enough for refusal; a lock taken by
        // one side and released by the other would not match.
        half.unlock = shm_unlock;  // one of this library's own
        if (AlShmSetCombo(&half) != -1) return;
        if (AlShmSetCombo(&host) != 0) return;
        if (AlShmSetCombo(&host) != -1) return;  // once
        g_host_header.anchors[4] = 77;
        link_shm();
        shm_brk(5);
        shm_lock();
        shm_unlock();
        unlink_shm();
        std::printf("%s%u %d\n", g_host_calls.c_str(), shm_anchors()[4], shm_link_count());
    });
    // The size arrives as 5, not rounded to 8, so rounding is left to the host. The slot still
    // reads 77 after the detach because the header is the host's own variable.
    EXPECT_EQ(r.out, "attach allocate 5 lock unlock detach 77 9\n");
}

}  // namespace

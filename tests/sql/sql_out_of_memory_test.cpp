// Running out of memory around the logger: the engine's new-handler logs and throws, and an
// allocation that fails while the logger is writing costs at most that part of the message. This
// program replaces operator new with one that fails on demand and then calls the new-handler, as
// the run-time library's does (so it also works under the sanitizers, whose allocator calls no
// new-handler).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "db/lib/sql/Common/SQLOutOfMemory.h"
#include "platform/al_log.h"
#include "support/replaced_new.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "zdb_errno.h"
#include "zdb_khu.h"

namespace {

bool g_fail_new = false;  // while set, every operator new of the process fails

}  // namespace

// The replacements take their memory from malloc and give it back with free, which the compiler
// cannot see through once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t size) {
    for (;;) {
        if (!g_fail_new) {
            if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

namespace {

using zdbtest::ChildResult;
using zdbtest::KhuRoot;

// Allocates with every allocation failing: the new-handler runs and throws std::bad_alloc.
void allocate_without_memory() {
    struct Disarm {
        ~Disarm() { g_fail_new = false; }
    } disarm;
    g_fail_new = true;
    std::string text(100, 'x');
}

// In a child: the logger of program "oomtest" writing to its log file and standard error, after
// one message that lets it take whatever it sets up on first use.
void set_up(const KhuRoot &khu) {
    setenv("KHU_USER", "tester", 1);
    set_khu(khu.path().c_str());
    log_set_progname("oomtest", LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
    Log_mesg("oom", 1, "k", 0, "before");
}

// Whether another open file description can take the write lock of the whole file.
bool lock_is_free(const std::string &path) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool free = fcntl(fd, F_OFD_SETLK, &fl) == 0;
    close(fd);
    return free;
}

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(SqlOutOfMemory, HandlerLogsEvenWhileEveryAllocationFails) {
    KhuRoot khu;
    ChildResult r = zdbtest::run_in_child([&] {
        set_up(khu);
        zdb_errno = 0;
        bool caught = false;
        try {
            allocate_without_memory();
        } catch (const std::bad_alloc &) {
            caught = true;
        }
        std::printf("caught=%d zdb_errno=%d\n", caught ? 1 : 0, zdb_errno);
        std::fflush(stdout);
        Log_mesg("oom", 3, "k", 0, "after");
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, "caught=1 zdb_errno=501\n");
    EXPECT_EQ(r.err, "oomtest: before\noomtest: Out of memory!\noomtest: after\n");
    const std::string log = khu.read("log/oomtest.log");
    EXPECT_NE(log.find("keyword: Memory\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Log_mesg: Out of memory!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Log_mesg: after\n"), std::string::npos) << log;
    EXPECT_EQ(count(log, "******* S T A R T of Error message"), 3u);
    EXPECT_EQ(count(log, "******* E N D of Error message"), 3u);
}

// Callbacks that the logger runs while it writes a message, each running out of memory.
void extra_details_without_memory(char *buffer, int size) {
    allocate_without_memory();
    std::snprintf(buffer, static_cast<size_t>(size), "details");
}
void hook_without_memory(const char *) {
    allocate_without_memory();
}
void notify_without_memory() {
    allocate_without_memory();
}

TEST(SqlOutOfMemory, AnAllocationFailingInsideTheLoggerLosesOnlyItsOwnPart) {
    struct Case {
        const char *name;
        void (*arm)();    // installs the failing callback
        bool block;       // the message is a block of its own (start, text, end)
        const char *err;  // what standard error shows of the message
    } cases[] = {
        {"extra details, block open and locked",
         [] { al_log_set_extra_details(extra_details_without_memory); }, false,
         "oomtest: during\n"},
        {"extra details of a block", [] { al_log_set_extra_details(extra_details_without_memory); },
         true, ""},
        {"log hook", [] { log_set_log_hook(hook_without_memory); }, false, "oomtest: during\n"},
        {"notification", [] { al_log_set_notify(notify_without_memory, nullptr); }, false,
         "oomtest: during\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KhuRoot khu;
        ChildResult r = zdbtest::run_in_child([&] {
            set_up(khu);
            c.arm();
            zdb_errno = 0;
            bool escaped = false;
            try {
                if (c.block) {
                    log_message_start("k", 0, "oom", 2);
                    log_message_text("Log_mesg: during\n");
                    log_message_end();
                } else {
                    Log_mesg("oom", 2, "k", 0, "during");
                }
            } catch (const std::bad_alloc &) {
                escaped = true;
            }
            al_log_set_extra_details(nullptr);
            log_set_log_hook(nullptr);
            al_log_set_notify(nullptr, nullptr);
            // The handler ran, nothing escaped, and the log file is not left locked.
            std::printf("escaped=%d zdb_errno=%d lock_free=%d\n", escaped ? 1 : 0, zdb_errno,
                        lock_is_free(al_log_file_name()) ? 1 : 0);
            std::fflush(stdout);
            Log_mesg("oom", 3, "k", 0, "after");
        });
        ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
        EXPECT_EQ(r.out, "escaped=0 zdb_errno=501 lock_free=1\n");
        EXPECT_EQ(r.err, std::string("oomtest: before\n") + c.err + "oomtest: after\n");
        const std::string log = khu.read("log/oomtest.log");
        EXPECT_EQ(count(log, "******* S T A R T of Error message"), 3u) << log;
        EXPECT_EQ(count(log, "******* E N D of Error message"), 3u) << log;
        for (const char *text : {"before", "during", "after"})
            EXPECT_EQ(count(log, std::string("Log_mesg: ") + text + "\n"), 1u) << text << "\n"
                                                                               << log;
        // The handler did not log from inside the logger.
        EXPECT_EQ(log.find("Out of memory!"), std::string::npos) << log;
    }
}

}  // namespace

// Crash handling and process exit: the exit-handler table, the crash report of a fault (exception
// text, stack trace, dump file) and the exit status, core_dumped, a fault during the report, the
// invalid-parameter handler and the exception codes of signals. Crashes run in child processes.
#include <gtest/gtest.h>
#include <errno.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/al_crash.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "support/build_tree.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "zdb_khu.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

template <int N>
void print_handler(int argument) {
    std::printf("handler %d (%d)\n", N, argument);
    std::fflush(stdout);
}

// Dereferences a pointer that points nowhere. The sanitizer's own check is left out so that the
// fault itself happens.
__attribute__((noinline, no_sanitize("address"))) void touch_bad_pointer() {
    volatile uintptr_t nowhere = 0x10;
    *reinterpret_cast<volatile int *>(nowhere) = 1;
}

// Recurses until the stack runs out.
__attribute__((noinline, no_sanitize("address"))) int recurse(int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    if (depth == -1) return 0;  // never: the stack runs out long before
    return recurse(depth + 1) + pad[0];
}

// Starts the logger of a crash child in the root.
void set_up_child(const std::string &root, const char *program) {
    unsetenv("CORE");
    unsetenv("MINIDUMP_TYPE");
    unsetenv("USE_LOGFILE");
    setenv("KHU_USER", "tester", 1);
    set_khu(root.c_str());
    log_set_progname(program, LOG_TO_FILE, 0, 1);
}

// The process id written in the log block's "Pid %d" line, or -1.
int logged_pid(const std::string &log) {
    std::smatch m;
    if (!std::regex_search(log, m, std::regex(R"(Pid (\d+) Pset)"))) return -1;
    return std::stoi(m[1].str());
}

// The frame lines of a stack trace in a log.
std::vector<std::string> frame_lines(const std::string &log) {
    std::vector<std::string> frames;
    const std::regex frame(
        R"(0x[0-9A-F]{16}\t\[[^:\]]+:\d+:0x[0-9A-F]{8}\]\t{1,2}(\S+\+0x[0-9A-F]+|unknown symbol in \S+))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), frame);
         it != std::sregex_iterator(); ++it)
        frames.push_back(it->str());
    return frames;
}

TEST(ExitHandlers, EightSlotsInOrderAndANinthIsRefused) {
    ChildResult r = run_in_child([] {
        al_exit_handler_fn handlers[] = {print_handler<1>, print_handler<2>, print_handler<3>,
                                         print_handler<4>, print_handler<5>, print_handler<6>,
                                         print_handler<7>, print_handler<8>};
        for (al_exit_handler_fn h : handlers) std::printf("add %d\n", al_atexit(h));
        std::printf("ninth %d\n", al_atexit(print_handler<9>));
        std::printf("null %d\n", al_atexit(nullptr));
        RunExitHandlers();
        std::printf("remove %d\n", al_atexit_remove(print_handler<3>));
        std::printf("again %d\n", al_atexit_remove(print_handler<3>));
        std::printf("unknown %d\n", al_atexit_remove(print_handler<9>));
        std::printf("reuse %d\n", al_atexit(print_handler<9>));  // takes the freed third slot
        RunExitHandlers();
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    std::string expected;
    for (int i = 0; i < 8; ++i) expected += "add 0\n";
    expected += "ninth 1\nnull 1\n";
    for (int i = 1; i <= 8; ++i) expected += "handler " + std::to_string(i) + " (0)\n";
    expected += "remove 0\nagain 1\nunknown 1\nreuse 0\n";
    for (int i : {1, 2, 9, 4, 5, 6, 7, 8}) expected += "handler " + std::to_string(i) + " (0)\n";
    EXPECT_EQ(r.out, expected);
}

TEST(CrashReport, BadPointerLeavesReportDumpAndExitCode) {
    KhuRoot khu;
    const std::string root = khu.path();
    ChildResult r = run_in_child([&] {
        set_up_child(root, "crasher");
        al_atexit(print_handler<1>);
        touch_bad_pointer();
        std::printf("survived\n");
    });
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "handler 1 (0)\n");
    const std::string log = khu.read("log/crasher.log");
    EXPECT_TRUE(contains(log, "keyword: Stack trace\n")) << log;
    EXPECT_TRUE(contains(log, "Exception C0000005 (Access violation)\n")) << log;
    const int pid = logged_pid(log);
    ASSERT_GT(pid, 0) << log;
    const std::string dump = "tmp/crasher." + std::to_string(pid) + ".dmp";
    EXPECT_TRUE(contains(log, "\t Minidump saved at " + khu.at(dump) + "\n")) << log;
    const std::vector<std::string> frames = frame_lines(log);
    ASSERT_FALSE(frames.empty()) << log;
    EXPECT_LE(frames.size(), static_cast<size_t>(AL_STACK_FRAMES_MAX));
    // The walk starts at the faulting instruction, in the test program itself.
    const std::string program = program_invocation_short_name;
    EXPECT_TRUE(contains(frames[0], "[" + program + ":")) << frames[0];
    EXPECT_TRUE(contains(frames[0], "touch_bad_pointer")) << frames[0];
    const std::string bytes = khu.read(dump);
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 4), "VDMP");
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(u32(4), 1u);                        // version
    EXPECT_EQ(u32(8), AL_MINIDUMP_DEFAULT_TYPE);  // MINIDUMP_TYPE unset
    EXPECT_EQ(u32(12), AL_EXC_ACCESS_VIOLATION);  // exception code
    EXPECT_EQ(u32(16), static_cast<uint32_t>(SIGSEGV));
    EXPECT_EQ(u32(32), static_cast<uint32_t>(pid));
    EXPECT_TRUE(contains(bytes, program));  // the loaded objects are listed
}

TEST(CrashReport, DumpTypeFromEnvironmentAndStackTraceToStdout) {
    KhuRoot khu;
    const std::string root = khu.path();
    ChildResult r = run_in_child([&] {
        set_up_child(root, "crasher");
        // The handler was installed by the start-up; installing it again reads the type anew.
        al_restore_crash_handler();
        setenv("MINIDUMP_TYPE", "0x0", 1);
        setenv("Drevel_Trigger_StackTrace_To_Stdout", "1", 1);
        al_install_crash_handler();
        touch_bad_pointer();
    });
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(contains(r.out, "************* Stack Trace **************\n0x")) << r.out;
    EXPECT_TRUE(contains(r.out, "********** End of Stack Trace **********\n\n")) << r.out;
    const std::string log = khu.read("log/crasher.log");
    const std::string dump = khu.read("tmp/crasher." + std::to_string(logged_pid(log)) + ".dmp");
    ASSERT_GE(dump.size(), 12u);
    EXPECT_EQ(dump.substr(8, 4), std::string(4, '\0'));  // type 0
}

TEST(CrashReport, StackOverflowIsReported) {
    KhuRoot khu;
    const std::string root = khu.path();
    ChildResult r = run_in_child([&] {
        set_up_child(root, "crasher");
        std::printf("%d", recurse(0));
    });
    EXPECT_EQ(r.exit_code, 255);
    const std::string log = khu.read("log/crasher.log");
    EXPECT_TRUE(contains(log, "Exception C00000FD (Stack overflow)\n")) << log;
    const std::vector<std::string> frames = frame_lines(log);
    EXPECT_EQ(frames.size(), static_cast<size_t>(AL_STACK_FRAMES_MAX));
}

TEST(CrashReport, LoggingSwitchedOffStillGetsTheReport) {
    KhuRoot khu;
    const std::string root = khu.path();
    ChildResult r = run_in_child([&] {
        set_up_child(root, "crasher");
        log_disable();
        touch_bad_pointer();
    });
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(contains(khu.read("log/crasher.log"), "Exception C0000005 (Access violation)"));
}

TEST(CrashReport, CrashInsideTheLoggerGoesToStandardError) {
    KhuRoot khu;
    const std::string root = khu.path();
    ChildResult r = run_in_child([&] {
        set_up_child(root, "crasher");
        log_set_log_hook([](const char *) { touch_bad_pointer(); });
        Log_mesg("test", 1, "kw", LOG_HOOK, "into the hook");
    });
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(contains(r.err, "Stack trace:\nException C0000005 (Access violation)\n")) << r.err;
    EXPECT_FALSE(frame_lines(r.err).empty()) << r.err;
}

TEST(CrashReport, FaultWhileTheFaultIsHandledEndsTheProcessWithItsExitCode) {
    KhuRoot khu;
    const std::string root = khu.path();
    ChildResult r = run_in_child([&] {
        set_up_child(root, "crasher");
        al_atexit([](int) { touch_bad_pointer(); });
        touch_bad_pointer();
    });
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 255);
}

// Writes into a freed block so that an allocation of its size faults inside the allocator, where
// the allocator's lock is held once the process has a second thread. The allocator keeps freed
// blocks of one size first in a per-thread cache of 7 and then in a shared list, whose links it
// follows when it takes a block from there. Seven freed blocks of the size fill the cache,
// whatever it held before; the eighth goes to the head of the list, and its link (kept xor-ed
// with its own address shifted right by 12) is made to point at an address that cannot be read.
// Seven allocations empty the cache again, so the next one
// takes the eighth block from the list and follows its link. Only blocks of exactly the size
// serve: one that the allocator cut larger (a free block too small to split) would be kept with
// blocks of its own size, and the allocation would not fault. The write after free is the point.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
__attribute__((noinline)) void corrupt_heap_and_allocate() {
    constexpr size_t kSize = 40;  // a 48-byte block of 40 usable bytes
    void *blocks[8];
    int found = 0;
    for (int tries = 0; found < 8 && tries < 100000; ++tries) {
        void *b = std::malloc(kSize);
        if (malloc_usable_size(b) == kSize) blocks[found++] = b;  // others stay allocated
    }
    if (found < 8) {
        std::printf("no blocks of %zu bytes\n", kSize);
        return;
    }
    const uintptr_t last = reinterpret_cast<uintptr_t>(blocks[7]);
    for (int i = 0; i < 7; ++i) std::free(blocks[i]);  // the per-thread cache is full
    std::free(blocks[7]);                              // this one heads the shared list
    *reinterpret_cast<volatile uintptr_t *>(last) = (last >> 12) ^ uintptr_t { 0x10 };
    for (int i = 0; i < 7; ++i) blocks[i] = std::malloc(kSize);  // the cache is empty again
    void *faulting = std::malloc(kSize);
    std::printf("survived %p\n", faulting);
}
#pragma GCC diagnostic pop

TEST(CrashReport, FaultInsideTheAllocatorIsReportedWithoutAllocating) {
    if (zdbtest::sanitized()) GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks apart";
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "with a second thread" : "single-threaded");
        KhuRoot khu;
        const std::string root = khu.path();
        ChildResult r = run_in_child([&] {
            set_up_child(root, "crasher");
            // An exit handler that allocates nothing itself.
            al_atexit([](int) { (void)!write(STDOUT_FILENO, "handler\n", 8); });
            if (threaded) std::thread([] { pause(); }).detach();
            corrupt_heap_and_allocate();
        });
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.out, "handler\n");
        const std::string log = khu.read("log/crasher.log");
        EXPECT_TRUE(contains(log, "Exception C0000005 (Access violation)\n")) << log << r.err;
        EXPECT_TRUE(contains(log, "******* E N D of Error message *******")) << log;
        EXPECT_TRUE(contains(log, "\t Minidump saved at ")) << log;
        EXPECT_FALSE(frame_lines(log).empty()) << log;
    }
}

TEST(CrashReport, DumpFileIsNewAndPrivateAndFollowsNoLink) {
    KhuRoot khu;
    const std::string root = khu.path();
    khu.write("secret", "keep me");
    // The child's process id is not known in advance: a link for every id the child may get is
    // too many, so the child plants the link for its own id before it crashes.
    ChildResult r = run_in_child([&] {
        set_up_child(root, "crasher");
        const std::string dump =
            root + "/tmp/crasher." + std::to_string(static_cast<int>(getpid())) + ".dmp";
        if (symlink((root + "/secret").c_str(), dump.c_str()) != 0) std::_Exit(7);
        touch_bad_pointer();
    });
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(khu.read("secret"), "keep me");
    const std::string log = khu.read("log/crasher.log");
    const std::string dump = khu.at("tmp/crasher." + std::to_string(logged_pid(log)) + ".dmp");
    EXPECT_TRUE(contains(log, "\t Minidump saved at " + dump + "\n")) << log;
    struct stat st;
    ASSERT_EQ(lstat(dump.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CrashReport, CoreDumpedRunsHandlersOnceAndReports) {
    KhuRoot khu;
    const std::string root = khu.path();
    ChildResult r = run_in_child([&] {
        set_up_child(root, "crasher");
        al_atexit(print_handler<1>);
        al_catch_signal(SIGUSR1);
        raise(SIGUSR1);
    });
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "handler 1 (0)\n");
    const std::string log = khu.read("log/crasher.log");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_TRUE(contains(log, "keyword: CORE DUMPED\n")) << log;
    EXPECT_TRUE(
        contains(log, "core_dumped() signal " + std::to_string(SIGUSR1) + " cwd: '" + cwd + "'"))
        << log;
    char code[16];
    std::snprintf(code, sizeof code, "%08X", AL_EXC_SIGNAL_BASE | SIGUSR1);
    EXPECT_TRUE(contains(log, std::string("Exception ") + code + " (User defined signal 1)"))
        << log;
    EXPECT_FALSE(frame_lines(log).empty()) << log;
}

TEST(CrashReport, ExceptionCodesAndTexts) {
    const struct {
        int signal;
        int code;
        uint32_t exception;
        const char *text;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, AL_EXC_ACCESS_VIOLATION, "Access violation"},
        {SIGBUS, BUS_ADRALN, AL_EXC_DATATYPE_MISALIGNMENT, "Datatype misalignment"},
        {SIGBUS, BUS_ADRERR, AL_EXC_IN_PAGE_ERROR, "In page error"},
        {SIGFPE, FPE_INTDIV, AL_EXC_INT_DIVIDE_BY_ZERO, "Integer divide by zero"},
        {SIGFPE, FPE_INTOVF, AL_EXC_INT_OVERFLOW, "Integer overflow"},
        {SIGFPE, FPE_FLTDIV, AL_EXC_FLT_DIVIDE_BY_ZERO, "Float divide by zero"},
        {SIGFPE, FPE_FLTOVF, AL_EXC_FLT_OVERFLOW, "Float overflow"},
        {SIGFPE, FPE_FLTUND, AL_EXC_FLT_UNDERFLOW, "Float underflow"},
        {SIGFPE, FPE_FLTRES, AL_EXC_FLT_INEXACT_RESULT, "Float inexact result"},
        {SIGFPE, FPE_FLTINV, AL_EXC_FLT_INVALID_OPERATION, "Float invalid operation"},
        {SIGFPE, FPE_FLTSUB, AL_EXC_ARRAY_BOUNDS_EXCEEDED, "Array bounds exceeded"},
        {SIGILL, ILL_ILLOPC, AL_EXC_ILLEGAL_INSTRUCTION, "Illegal instruction"},
        {SIGILL, ILL_PRVOPC, AL_EXC_PRIV_INSTRUCTION, "Privileged instruction"},
        {SIGTRAP, TRAP_BRKPT, AL_EXC_BREAKPOINT, "Breakpoint"},
        {SIGTRAP, TRAP_TRACE, AL_EXC_SINGLE_STEP, "Single step"},
        {SIGTERM, SI_USER, AL_EXC_SIGNAL_BASE | SIGTERM, "Terminated"},
    };
    for (const auto &c : cases) {
        const uint32_t exception = al_exception_code(c.signal, c.code, nullptr, 0);
        EXPECT_EQ(exception, c.exception) << c.text;
        EXPECT_STREQ(al_exception_text(exception), c.text);
    }
    // A fault next to the stack pointer is a stack overflow.
    const uintptr_t sp = 0x7fff0000;
    EXPECT_EQ(al_exception_code(SIGSEGV, SEGV_MAPERR, reinterpret_cast<void *>(sp - 8), sp),
              AL_EXC_STACK_OVERFLOW);
    EXPECT_EQ(al_exception_code(SIGSEGV, SEGV_MAPERR, reinterpret_cast<void *>(sp + 1000), sp),
              AL_EXC_STACK_OVERFLOW);
    EXPECT_EQ(al_exception_code(SIGSEGV, SEGV_MAPERR, reinterpret_cast<void *>(0x10), sp),
              AL_EXC_ACCESS_VIOLATION);
    EXPECT_STREQ(al_exception_text(AL_EXC_STACK_OVERFLOW), "Stack overflow");
    EXPECT_STREQ(al_exception_text(AL_EXC_GUARD_PAGE), "Guard page");
    EXPECT_STREQ(al_exception_text(AL_EXC_INVALID_HANDLE), "Invalid handle");
    EXPECT_STREQ(al_exception_text(0x12345678), "Unknown error");
}

TEST(CrashReport, MinidumpTypeText) {
    ChildResult r = run_in_child([] {
        std::printf("%x", al_get_minidump_type());
        al_set_minidump_type("0x1f");
        std::printf(" %x", al_get_minidump_type());
        al_set_minidump_type("12");  // not of the form 0x...
        al_set_minidump_type(nullptr);
        std::printf(" %x", al_get_minidump_type());
    });
    EXPECT_EQ(r.out, "3 1f 1f");
}

TEST(InvalidParameter, ModeZeroLogsWithStackTraceModeOneIsQuiet) {
    KhuRoot khu;
    const std::string root = khu.path();
    ChildResult r = run_in_child([&] {
        set_up_child(root, "invparm");
        std::printf("%d", al_quiet_invalid_parameter(1));
        al_invalid_parameter("quiet one", "f", "x.c", 1);
        std::printf(" %d", al_quiet_invalid_parameter(0));
        log_disable();  // the report turns logging on for its duration
        al_invalid_parameter("fd >= 0", nullptr, "stream\x01.c", 42);
        std::printf(" %d", al_log_state());
        log_enable();
        std::printf(" %d", al_quiet_invalid_parameter(0));
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, "0 1 1 0");
    const std::string log = khu.read("log/invparm.log");
    EXPECT_FALSE(contains(log, "quiet one"));
    EXPECT_TRUE(contains(log, "keyword: Invalid Parameter\n")) << log;
    EXPECT_TRUE(contains(log, "InvalidParameter detected:\n")) << log;
    EXPECT_TRUE(contains(log, "Expression:\tfd >= 0\n")) << log;
    EXPECT_TRUE(contains(log, "Function:\tnot specified\n")) << log;
    EXPECT_TRUE(contains(log, "File:\t\tstream..c\n")) << log;
    EXPECT_TRUE(contains(log, "Line:\t\t42\n")) << log;
    EXPECT_TRUE(contains(log, "Stack Trace:\n")) << log;
    EXPECT_FALSE(frame_lines(log).empty()) << log;
    EXPECT_EQ(al_is_windows95_family(), 0);
}

}  // namespace

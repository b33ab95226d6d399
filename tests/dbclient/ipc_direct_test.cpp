// In-process drivers: the in-memory channel with its deferred source, the start checks of a
// driver library, and our driver library serving logon, sessions and requests without a driver
// process. Programs that load our driver run in child processes of their own (the loaded library,
// the combined-driver flag and logon hold for the life of a process).
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rowstore/qp_rds.h"
#include "dbclient/c_attach.h"
#include "dbclient/c_state.h"
#include "dbclient/c_tabledef.h"
#include "dbclient/ipc_conn.h"
#include "dbclient/ipc_direct.h"
#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_stream.h"
#include "platform/al_user.h"
#include "servers/driver/driver_codes.h"
#include "support/build_tree.h"
#include "support/child_process.h"
#include "support/driver_installation.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "support/program_steps.h"
#include "zdb_api.h"
#include "zdb_version.h"

using namespace zdbtest;

namespace {

const std::string kDriverProgram = zdbtest::binary_dir() + "/servers/driver/zdb_driver";
const std::string kDriverLibrary = zdbtest::product("driver_library");
const std::string kFixtures = zdbtest::product("combo_fixtures");

dir_channel_state channel() {
    dir_channel_state s;
    dir_channel_describe(&s);
    return s;
}

// Byte i of a test pattern that does not repeat every block.
unsigned char pattern(int64_t i) {
    return static_cast<unsigned char>((i * 131 + (i >> 12)) & 0xff);
}
std::string pattern_bytes(int64_t from, int64_t count) {
    std::string out(static_cast<size_t>(count), '\0');
    for (int64_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = pattern(from + i);
    return out;
}

// A deferred source over a text: records what it was asked for and fails from `fail_at` on
// (-1 at the offset itself, or a short count when a piece reaches past it).
struct Deferred {
    std::string bytes;
    int64_t fail_at;
    bool error;  // fail with -1 rather than come up short
    std::vector<std::pair<int64_t, int32_t>> asked;

    explicit Deferred(std::string text, int64_t fail = -1, bool fail_with_error = false)
        : bytes(std::move(text)), fail_at(fail), error(fail_with_error) {}

    static int32_t read(void *handle, int64_t offset, void *buffer, int32_t count) {
        auto *d = static_cast<Deferred *>(handle);
        d->asked.emplace_back(offset, count);
        int64_t n = count;
        if (d->fail_at >= 0 && offset + n > d->fail_at) {
            if (d->error) return -1;
            n = d->fail_at - offset;
        }
        std::memcpy(buffer, d->bytes.data() + offset, static_cast<size_t>(n));
        return static_cast<int32_t>(n);
    }
    // Registers the text as the deferred source, as the row store does.
    void defer() { *rds_pending() = {read, this, 0, static_cast<int64_t>(bytes.size())}; }
};

std::string read_all(long size) {
    std::string out(static_cast<size_t>(size), '\0');
    const long n = dir_fd_read(0, out.data(), size);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// The channel's tests log into an installation root of their own, through the log hook.
class DirChannel : public KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        captured_log().clear();
        log_set_log_hook(capture_log_message);
        dir_channel_empty();
    }
    void TearDown() override {
        log_set_log_hook(nullptr);
        dir_channel_empty();
    }
};

}  // namespace

TEST_F(DirChannel, TenThousandBytesFillTwoBlocksAndPartOfAThirdAndReadBackWhole) {
    const std::string bytes = pattern_bytes(0, 10000);
    ASSERT_EQ(dir_fd_write(bytes.data(), 10000), 10000);
    dir_channel_state s = channel();
    EXPECT_EQ(s.available, 10000);
    EXPECT_EQ(s.write_block, 2u);
    EXPECT_EQ(s.write_position, 1808u);
    EXPECT_GE(s.blocks, 3u);
    EXPECT_EQ(s.read_block, 0u);

    EXPECT_TRUE(read_all(10000) == bytes);
    s = channel();
    EXPECT_EQ(s.available, 0);
    EXPECT_EQ(s.read_block, 0u);
    EXPECT_EQ(s.read_position, 0u);
    EXPECT_EQ(s.write_block, 0u);
    EXPECT_EQ(s.write_position, 0u);

    // Nothing waiting: end of input; a longer read gets only what is there.
    EXPECT_EQ(read_all(10), "");
    ASSERT_EQ(dir_fd_write("abc", 3), 3);
    EXPECT_EQ(read_all(4096), "abc");
}

TEST_F(DirChannel, ReadTakesTheChannelBytesBeforeTheDeferredOnes) {
    Deferred d{pattern_bytes(100, 5000)};
    ASSERT_EQ(dir_fd_write(pattern_bytes(0, 100).data(), 100), 100);
    d.defer();
    EXPECT_TRUE(read_all(1000) == pattern_bytes(0, 1000));
    EXPECT_EQ(rds_pending()->offset, 900);
    EXPECT_EQ(rds_pending()->remaining, 4100);
    EXPECT_EQ(channel().available, 0);

    // The rest, with bytes written after the deferred ones came in.
    EXPECT_TRUE(read_all(100000) == pattern_bytes(1000, 4100));
    EXPECT_EQ(rds_pending()->remaining, 0);
    EXPECT_EQ(rds_pending()->offset, 0);
    EXPECT_EQ(rds_pending()->reader, nullptr);
    EXPECT_EQ(read_all(10), "");
}

TEST_F(DirChannel, StreamWriteMovesTheDeferredBytesFirstInPiecesOf1024) {
    Deferred d{pattern_bytes(0, 2500)};
    d.defer();
    ASSERT_EQ(dir_stream_write(0, "tail", 4), 4);
    const std::vector<std::pair<int64_t, int32_t>> pieces = {{0, 1024}, {1024, 1024}, {2048, 452}};
    EXPECT_EQ(d.asked, pieces);
    EXPECT_EQ(rds_pending()->remaining, 0);
    EXPECT_EQ(channel().available, 2504);
    EXPECT_TRUE(read_all(3000) == pattern_bytes(0, 2500) + "tail");
}

TEST_F(DirChannel, FiveMebibytesUnreadComeBackIntact) {
    constexpr int64_t kTotal = 5 << 20;
    const std::string bytes = pattern_bytes(0, kTotal);
    for (int64_t at = 0; at < kTotal;) {
        const long n = static_cast<long>(std::min<int64_t>(7919, kTotal - at));
        ASSERT_EQ(dir_fd_write(bytes.data() + at, n), n);
        at += n;
    }
    const dir_channel_state s = channel();
    EXPECT_EQ(s.available, kTotal);
    EXPECT_GE(s.blocks, static_cast<size_t>(kTotal / DIR_BLOCK_SIZE));  // past 1024 blocks
    std::string back;
    for (std::string piece; !(piece = read_all(5000)).empty();) back += piece;
    EXPECT_EQ(back.size(), bytes.size());
    EXPECT_TRUE(back == bytes);
    EXPECT_EQ(channel().write_block, 0u);
}

TEST_F(DirChannel, DeferredSourceThatFailsEndsTheReadWithWhatWasCopiedAndFailsTheChannel) {
    struct Case {
        const char *what;
        bool error;
        long expected;  // the read's result: 10 channel bytes and the 40 deferred ones copied
    } cases[] = {{"short count", false, 50}, {"error", true, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dir_channel_empty();
        Deferred d{pattern_bytes(10, 100), 40, c.error};
        ASSERT_EQ(dir_fd_write(pattern_bytes(0, 10).data(), 10), 10);
        d.defer();
        EXPECT_TRUE(read_all(1000) == pattern_bytes(0, c.expected));
        const dir_channel_state s = channel();
        EXPECT_EQ(s.failed, 1);
        EXPECT_EQ(s.deferred, 0);
        EXPECT_NE(captured_log().find("cannot be read at offset 40"), std::string::npos);
        char byte;
        EXPECT_EQ(dir_fd_read(0, &byte, 1), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(dir_stream_write(0, "x", 1), -1);
    }
    // A write that cannot move the deferred bytes fails the same way.
    dir_channel_empty();
    Deferred d{pattern_bytes(0, 3000), 1500, false};
    d.defer();
    EXPECT_EQ(dir_stream_write(0, "x", 1), -1);
    EXPECT_EQ(channel().failed, 1);
    dir_channel_empty();
    EXPECT_EQ(channel().failed, 0);
    EXPECT_EQ(dir_stream_write(0, "x", 1), 1);
}

TEST_F(DirChannel, EmptyAndBadArguments) {
    EXPECT_EQ(dir_fd_write("x", 0), 0);
    EXPECT_EQ(dir_fd_read(0, nullptr, 0), 0);
    EXPECT_EQ(dir_stream_write(0, nullptr, 0), 0);
    EXPECT_EQ(dir_fd_write("x", -1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dir_fd_write(nullptr, 3), -1);
    char byte;
    EXPECT_EQ(dir_fd_read(0, &byte, -5), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(channel().available, 0);
    EXPECT_EQ(dir_close(0), 0);
}

// Address-space limits are no use beside the sanitizers' shadow memory.
TEST_F(DirChannel, BlockThatCannotBeHadFailsTheWriteAndKeepsWhatWasWritten) {
    if (zdbtest::sanitized())
        GTEST_SKIP() << "the sanitizers' shadow memory needs the address space";
    const ChildResult r = run_in_child([] {
        constexpr long kChunk = 1 << 20;
        const std::string chunk = pattern_bytes(0, kChunk);
        std::string back(kChunk, '\0');
        log_disable();  // the logger needs memory of its own
        long pages = 0;
        FILE *statm = std::fopen("/proc/self/statm", "r");
        REQUIRE(statm != nullptr && std::fscanf(statm, "%ld", &pages) == 1);
        std::fclose(statm);
        struct rlimit saved;
        REQUIRE(getrlimit(RLIMIT_AS, &saved) == 0);
        struct rlimit low = saved;
        low.rlim_cur =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64 << 20);
        REQUIRE(setrlimit(RLIMIT_AS, &low) == 0);
        int64_t written = 0;
        long rc = 0;
        for (int i = 0; i < 4096 && rc >= 0; ++i) {
            rc = dir_fd_write(chunk.data(), kChunk);
            if (rc == kChunk) written += kChunk;
        }
        REQUIRE(rc == -1 && errno == ENOMEM);
        REQUIRE(setrlimit(RLIMIT_AS, &saved) == 0);
        log_enable();
        dir_channel_state s;
        dir_channel_describe(&s);
        REQUIRE(written > 0 && s.available == written);
        for (int64_t at = 0; at < written; at += kChunk) {
            REQUIRE(dir_fd_read(0, back.data(), kChunk) == kChunk);
            REQUIRE(back == chunk);
        }
        REQUIRE(dir_fd_read(0, back.data(), 1) == 0);
    });
    expect_ok(r);
}

namespace {

struct Reply {
    int32_t code = -2;
    std::string answer;
};

// One EXE_SYSTEM exchange through a connection's streams; an in-process driver answers when its
// step is called.
Reply exe_system(al_stream **s, uint32_t code, const std::string &message) {
    sputc(DRV_EXE_SYSTEM, s[1]);
    sput_long(static_cast<int32_t>(code), s[1]);
    sput_short(static_cast<int>(message.size()), s[1]);
    swrite(s[1], message.data(), static_cast<long>(message.size()));
    sflush(s[1]);
    if (ipc_connection *c = ipc_stream_connection(s[1]); c != nullptr && c->driver_step != nullptr)
        c->driver_step();
    Reply r;
    const int len = sget_short(s[0]);
    if (len < 0) return r;
    r.answer.assign(static_cast<size_t>(len), '\0');
    if (len > 0 && sread(s[0], len, r.answer.data()) != len) return r;
    r.code = sget_long(s[0]);
    return r;
}

// Whether a library is loaded in this process (by its file). Leaves the load count as it was.
bool loaded(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

// Open descriptors of this process on files whose path holds `part`.
int open_files_with(const std::string &part) {
    int count = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).find(part) != std::string::npos)
            ++count;
    }
    closedir(d);
    return count;
}

// The installation of the programs that load our driver library: its file in the installation's
// library folder, the driver program beside it, a user, the development tools 7.6 and a table
// definition that puts module tccom on informix1.
class CombinedDriver : public KhuTest {
  protected:
    void SetUp() override {
        make_dirs(khu.at("shlib"));
        make_dirs(khu.at("bin"));
        std::filesystem::create_symlink(kDriverLibrary, khu.at("shlib/libzdb_driver.so"));
        std::filesystem::create_symlink(kDriverProgram, khu.at("bin/zdb_driver"));
        khu.write("lib/user/u/uuser1", "usertype: S\npacc: tools\n");
        khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
        khu.write("lib/fd6.2.tools", "odtrel:${KHU}/none:${KHU}/dt/7.6\n");
        khu.write("dt/7.6/odtrel/orelease", "");
        khu.write("lib/tabledef6.2", "tccom:*:informix1\n");
        khu.write("lib/defaults/all", "driver_request_log: " + khu.at("log/requests") + "\n");
    }

    // Runs a program of a user of the installation in a child process.
    ChildResult program(const std::function<void()> &body) {
        const std::string tmp = khu.at("tmp");
        const std::string root = khu.path();
        return run_in_child(
            [&] {
                set_khu(root.c_str());
                // The library folder by name: the test program may have known other roots.
                setenv("KHU_SHLIB", (root + "/shlib").c_str(), 1);
                unsetenv("KHU_LIB_PATH");
                setenv("KHU_USER", "user1", 1);
                setenv("KHU_TMP", tmp.c_str(), 1);
                body();
            },
            60);
    }
    // The same for programs that use the connection layer without logging on.
    ChildResult connection_program(const std::function<void()> &body) {
        const std::string root = khu.path();
        return program([&] {
            al_init("ipc_direct_test");
            set_khu_tmp((root + "/tmp").c_str());
            initVornUserName(0);
            ipc_info_forget();
            body();
        });
    }

    // The request log: per line the pid and the request with its reply code.
    std::vector<std::pair<std::string, std::string>> requests() const {
        std::vector<std::pair<std::string, std::string>> out;
        std::istringstream in(khu.read("log/requests"));
        for (std::string line; std::getline(in, line);) {
            const size_t blank = line.find(' ');
            const size_t code_end = line.find(' ', line.find(' ', blank + 1) + 1);
            out.emplace_back(line.substr(0, blank), line.substr(blank + 1, code_end - blank - 1));
        }
        return out;
    }
};

// Attaches a session to the driver of a table's servers; the server, or null with zdb_errno.
c_server *attach(int session_id, const char *table) {
    td_server_list list{};
    REQUIRE(table_server_list(&list, table, 1) == 0);
    c_server_session *ss = nullptr;
    c_server *server = nullptr;
    if (get_session_server(session_id, list.element[0], &ss, &server) != 0) return nullptr;
    return server;
}

}  // namespace

TEST_F(CombinedDriver, ProgramLogsOnAndStartsASessionWithoutADriverProcess) {
    khu.write("lib/ipc_info", "informix1 D zdb_driver\n");
    const std::string library = khu.at("shlib/libzdb_driver.so");
    const ChildResult r = program([library] {
        REQUIRE(zdb_init_api(LOG_TO_FILE, "direct_test", 0, nullptr) == 0);
        REQUIRE(zdb_logon("user1") == 0);
        const int id = zdb_start_session("first");
        REQUIRE(id == 1);
        c_server *server = attach(id, "tccom001");
        REQUIRE(server != nullptr);
        REQUIRE((server->connection_flags & IPC_PROTOCOL_BITS) == IPC_INPROC);
        REQUIRE(server->driver_pid == static_cast<uint32_t>(getpid()));
        REQUIRE(server->sql_protocol == 10 && server->session_count == 1);
        REQUIRE(ipc_dir_driver_loaded() == 1 && loaded(library));
        REQUIRE(open_files_with("informix1.sqlite") > 0);
        // No driver process was started.
        errno = 0;
        REQUIRE(waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD);
        REQUIRE(zdb_logoff() == 0);
        // Detaching closed both streams: the library is unloaded with its database files.
        REQUIRE(ipc_dir_driver_loaded() == 0 && !loaded(library));
        REQUIRE(open_files_with("informix1.sqlite") == 0);
        std::printf("pid %d\n", static_cast<int>(getpid()));
    });
    expect_ok(r);
    std::vector<std::string> talk;
    for (const auto &[pid, request] : requests()) {
        EXPECT_EQ("pid " + pid + "\n", r.out);
        talk.push_back(request);
    }
    EXPECT_EQ(talk, (std::vector<std::string>{"EXE_SYSTEM 0", "EXE_SYSTEM 0", "ATT_SERVER 519",
                                              "PERMISSION 519", "SEND_COMPNR 0", "ATT_SESSION 0",
                                              "DET_SESSION 0", "DET_SERVER 0"}));
    EXPECT_TRUE(khu.exists("db/informix1.sqlite"));
}

TEST_F(CombinedDriver, SecondDLineIsSkippedWhileLoadedAndClosingBothStreamsUnloads) {
    khu.write("lib/ipc_info",
              "db1 D zdb_driver\n"
              "db1 p ${KHU}/bin/zdb_driver\n");
    const std::string library = khu.at("shlib/libzdb_driver.so");
    const ChildResult r = connection_program([library] {
        const std::string pid = std::to_string(getpid());
        al_stream *in[2] = {nullptr, nullptr};
        uint32_t flags = 0;
        REQUIRE(ipc_start_driver("db1", &flags, 0, nullptr, in) == 0);
        REQUIRE((flags & IPC_PROTOCOL_BITS) == IPC_INPROC && ipc_dir_driver_loaded() == 1);
        REQUIRE(exe_system(in, DRV_SYS_INFO, "").answer == pid);
        // A request and a reply of many blocks each.
        const std::string big = pattern_bytes(0, 60000);
        const Reply echo = exe_system(in, DRV_SYS_ECHO, big);
        REQUIRE(echo.code == 0 && echo.answer == big);

        // The same name again: the "D" line is skipped for the driver program.
        al_stream *out[2] = {nullptr, nullptr};
        REQUIRE(ipc_start_driver("db1", &flags, 0, nullptr, out) == 0);
        REQUIRE((flags & IPC_PROTOCOL_BITS) == IPC_PIPE);
        const Reply info = exe_system(out, DRV_SYS_INFO, "");
        REQUIRE(info.code == 0 && info.answer.substr(0, info.answer.find('\n')) != pid);

        const dir_channel_state before = channel();
        REQUIRE(sclose(in[0]) == 0 && ipc_dir_driver_loaded() == 1 && loaded(library));
        REQUIRE(sclose(in[1]) == 0 && ipc_dir_driver_loaded() == 0 && !loaded(library));

        // The next start loads it again and reuses the channel's blocks.
        REQUIRE(ipc_start_driver("db1", &flags, 0, nullptr, in) == 0);
        REQUIRE((flags & IPC_PROTOCOL_BITS) == IPC_INPROC && loaded(library));
        REQUIRE(exe_system(in, DRV_SYS_ECHO, big).answer == big);
        const dir_channel_state after = channel();
        REQUIRE(after.blocks == before.blocks && after.first_block == before.first_block);
        for (al_stream *s : {in[0], in[1], out[0], out[1]}) REQUIRE(sclose(s) == 0);
        REQUIRE(ipc_dir_driver_loaded() == 0 && ipc_client_connections() == nullptr);
    });
    expect_ok(r);
}

TEST_F(CombinedDriver, StepAnswersEveryWaitingRequestAndStopsAtOneItCannotFollow) {
    khu.write("lib/ipc_info", "db1 D zdb_driver\n");
    const ChildResult r = connection_program([] {
        al_stream *s[2] = {nullptr, nullptr};
        REQUIRE(ipc_start_driver("db1", nullptr, 0, nullptr, s) == 0);
        ipc_connection *c = ipc_stream_connection(s[1]);
        REQUIRE(c != nullptr && c->driver_step != nullptr);
        // An empty channel is "nothing now": the driver goes on answering afterwards.
        c->driver_step();
        REQUIRE(exe_system(s, DRV_SYS_ECHO, "one").answer == "one");
        // Two requests, one step: both replies are waiting.
        for (const char *text : {"two", "three"}) {
            sputc(DRV_EXE_SYSTEM, s[1]);
            sput_long(DRV_SYS_ECHO, s[1]);
            sput_short(static_cast<int>(std::strlen(text)), s[1]);
            swrite(s[1], text, static_cast<long>(std::strlen(text)));
        }
        sflush(s[1]);
        c->driver_step();
        for (const char *text : {"two", "three"}) {
            char answer[8] = {};
            const int len = sget_short(s[0]);
            REQUIRE(len == static_cast<int>(std::strlen(text)) && sread(s[0], len, answer) == len);
            REQUIRE(std::strcmp(answer, text) == 0 && sget_long(s[0]) == 0);
        }
        // A request type the driver does not know: it stops, and the client meets the end of
        // its input instead of the rest of the request.
        sputc(99, s[1]);
        sput_long(0x12345678, s[1]);
        sflush(s[1]);
        log_set_log_hook(capture_log_message);
        c->driver_step();
        REQUIRE(captured_log().find("Request type 99 cannot be read in step (request type 99 not "
                                    "known)") != std::string::npos);
        REQUIRE(sget_long(s[0]) == -1 && seof(s[0]));
        dir_channel_state state;
        dir_channel_describe(&state);
        REQUIRE(state.available == 0);
        REQUIRE(sclose(s[0]) == 0 && sclose(s[1]) == 0);
    });
    expect_ok(r);
}

// ---- start checks ----

namespace {

class DriverLibraryChecks : public KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        ipc_info_forget();
        captured_log().clear();
        log_set_log_hook(capture_log_message);
        setenv("KHU_USER", "user1", 1);
        initVornUserName(0);
    }
    void TearDown() override {
        log_set_log_hook(nullptr);
        ipc_info_forget();
    }
};

// The calls a fixture library has counted, read through a handle of its own.
int fixture_calls(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h == nullptr) return -1;
    const int calls = *static_cast<int *>(dlsym(h, "combo_fixture_calls"));
    dlclose(h);
    return calls;
}

}  // namespace

TEST_F(DriverLibraryChecks, LibrariesThatFailACheckAreRefusedAndStayLoadedUntouched) {
    const std::string release = get_quillon_version(8);
    const std::string build = get_quillon_version(0);
    const std::string date = get_quillon_version(14);
    khu.write("shlib/libnot_a_library.so", "just text\n");
    struct Case {
        const char *variant;  // fixture library, or null for a file that does not load
        std::string program;
        std::string message;
    } cases[] = {
        {nullptr, "nothere", "cannot open shared library 'nothere'"},
        {nullptr, khu.at("shlib/libnot_a_library.so"),
         "cannot open shared library '" + khu.at("shlib/libnot_a_library.so") + "'"},
        {"without_init", "", "cannot find function symbol 'driver_init' in '"},
        {"without_shm", "", "cannot find function symbol 'AlShmSetCombo' in '"},
        {"without_version", "", "cannot find required function symbol in '"},
        {"other_release", "",
         "has wrong version (0.0x.00:" + build + ":" + date + "), compared to expected version (" +
             release + ":" + build + ":" + date + ") of '" + al_get_progname() + "'.\n"},
    };
    for (Case &c : cases) {
        if (c.variant != nullptr) {
            c.program = kFixtures + "/libcombo_" + c.variant + ".so";
            c.message =
                c.variant == std::string("other_release")
                    ? "Combo-driver '" + c.program + "' " + c.message
                    : "Error " + std::to_string(ENOENT) + ": " + c.message + c.program + "'";
        }
        SCOPED_TRACE(c.program);
        khu.write("lib/ipc_info", "db1 D " + c.program + "\n");
        ipc_info_forget();
        captured_log().clear();
        uint32_t flags = 0;
        al_stream *streams[2] = {nullptr, nullptr};
        EXPECT_EQ(ipc_start_driver("db1", &flags, 0, nullptr, streams), -1);
        EXPECT_EQ(flags & IPC_PROTOCOL_BITS, static_cast<uint32_t>(IPC_INPROC));
        EXPECT_NE(captured_log().find(c.message), std::string::npos) << captured_log();
        EXPECT_EQ(streams[0], nullptr);
        EXPECT_EQ(ipc_dir_driver_loaded(), 0);
        if (c.variant != nullptr) {
            // Kept loaded, and nothing of it was called.
            EXPECT_EQ(fixture_calls(c.program), 0);
        }
    }
}

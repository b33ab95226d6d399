// Files on file servers: remote streams, one server per host and user, the file operations by
// name, copies between hosts, and replies that do not fit what was asked for.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbclient/ipc_conn.h"
#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_stream.h"
#include "platform/al_stream_remote.h"
#include "platform/al_user.h"
#include "support/file_servers.h"
#include "support/khu_root.h"
#include "zdb_khu.h"
#include "zdb_remote.h"

using namespace zdbtest;

namespace {

const std::string kPassword(32, 'p');  // a password field of the logon form

std::string last_path() {
    char buf[AL_STREAM_PATH_MAX];
    return get_last_sopen_path(sizeof buf, buf);
}

std::string slurp(al_stream *s) {
    std::string out;
    char piece[1000];
    for (long n; (n = sread(s, sizeof piece, piece)) > 0;) out.append(piece, n);
    return out;
}

// Big-endian bytes, written out here so that the test does not share the library's encoders.
std::string be16(unsigned v) {
    return {static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}
std::string be32(uint32_t v) {
    return be16(v >> 16) + be16(v & 0xffff);
}
std::string text(const std::string &t) {
    return t + std::string(1, '\0');
}

int server_count() {
    int n = 0;
    for (al_file_server *fs = fs_server_list(); fs != nullptr; fs = fs->next) ++n;
    return n;
}

bool listed(const al_file_server *wanted) {
    for (al_file_server *fs = fs_server_list(); fs != nullptr; fs = fs->next)
        if (fs == wanted) return true;
    return false;
}

class RemoteFiles : public KhuTest {
  protected:
    void SetUp() override {
        al_init("al_stream_remote_test");
        set_khu(khu.path().c_str());
        setenv("KHU_USER", "user1", 1);
        unsetenv("FS_SERVER");
        setenv("VORN_SCM_GRP", "grp1", 1);
        initVornUserName(0);
        servers = std::make_unique<LocalFileServers>(khu);
    }
    void TearDown() override {
        servers.reset();
        unsetenv("FS_SERVER");
    }
    // "host!<root>/relative"
    std::string remote(const std::string &relative, const std::string &host = "localhost") const {
        return host + "!" + khu.at(relative);
    }

    std::unique_ptr<LocalFileServers> servers;
};

}  // namespace

TEST_F(RemoteFiles, WriteReadBackAndOneServerPerHostAndUser) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += std::to_string(i * 7) + (i % 9 ? " " : "\n");
    al_stream *w = sopen(remote("x").c_str(), "wb", -1);
    ASSERT_NE(w, nullptr) << khu.read("log/al_stream_remote_test.log");
    EXPECT_EQ(last_path(), remote("x"));  // the server's full path of the file
    EXPECT_EQ(w->flags & AL_S_REMOTE, AL_S_REMOTE);
    EXPECT_EQ(w->buffer_size, FS_STREAM_BUFSIZ);
    EXPECT_EQ(stream_is_binary(w), 1);
    EXPECT_EQ(swrite(w, text.data(), 5000), 5000);
    EXPECT_EQ(sputs(w, text.c_str() + 5000), static_cast<int>(text.size() - 5000));
    EXPECT_EQ(sclose(w), 0);
    EXPECT_EQ(khu.read("x"), text);

    al_stream *r = sopen_default(remote("x").c_str(), "rt");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(stream_is_binary(r), 0);
    EXPECT_EQ(slurp(r), text);
    EXPECT_TRUE(seof(r));
    ASSERT_EQ(sseek(r, 6000, 0), 0);
    char piece[10];
    EXPECT_EQ(sread(r, sizeof piece, piece), 10);
    EXPECT_EQ(std::string(piece, 10), text.substr(6000, 10));
    EXPECT_EQ(stell(r), 6010);

    // A second file on the same host and user shares the server.
    khu.write("y", "why");
    al_stream *y = sopen_default(remote("y").c_str(), "r");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->remote, r->remote);
    EXPECT_EQ(slurp(y), "why");
    ASSERT_EQ(servers->starts().size(), 1u);
    EXPECT_EQ(servers->starts()[0].name, "localhost!fs" + std::string(release_string()));
    EXPECT_EQ(servers->starts()[0].args, (std::vector<std::string>{"-set", "VORN_SCM_GRP=grp1"}));

    // Another user on the same host gets a server of its own.
    const std::string logon = ":user2:" + kPassword + ":" + khu.path() + "@";
    al_stream *u = sopen_default((logon + remote("y")).c_str(), "r");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(slurp(u), "why");
    EXPECT_NE(u->remote, r->remote);
    EXPECT_STREQ(u->remote->user, "user2");
    EXPECT_STREQ(u->remote->host, "localhost");
    ASSERT_EQ(servers->starts().size(), 2u);
    EXPECT_EQ(servers->starts()[1].name, logon + "localhost!fs" + release_string());
    const pid_t first = LocalFileServers::pid_of(r->remote);
    const pid_t second = LocalFileServers::pid_of(u->remote);
    EXPECT_GT(first, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(server_count(), 2);
    EXPECT_EQ(sclose(u), 0);
    EXPECT_EQ(sclose(r), 0);

    // Ending the servers: both programs end, a stream still open fails with EBADF and closing it
    // frees what is left; the next access starts a new server.
    close_stream_servers();
    EXPECT_EQ(fs_server_list(), nullptr);
    EXPECT_TRUE(LocalFileServers::wait_ended(first));
    EXPECT_TRUE(LocalFileServers::wait_ended(second));
    errno = 0;
    EXPECT_EQ(sread(y, sizeof piece, piece), 0);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(serror(y));
    EXPECT_EQ(sclose(y), -1);
    EXPECT_EQ(errno, EBADF);
    close_stream_servers();  // none left: nothing happens

    struct stat st;
    ASSERT_EQ(stream_stat_with_explode(remote("y").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    ASSERT_EQ(servers->starts().size(), 3u);
    ASSERT_NE(fs_server_list(), nullptr);
    EXPECT_NE(LocalFileServers::pid_of(fs_server_list()), first);
}

TEST_F(RemoteFiles, ShortReadIsFollowedByEndOfFile) {
    khu.write("ten", "0123456789");
    al_stream *s = sopen_default(remote("ten").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    // The callback: the shorter length, then 0 bytes at the end.
    char buf[100];
    EXPECT_EQ(s->read(s->descriptor, buf, sizeof buf), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(s->read(s->descriptor, buf, sizeof buf), 0);
    // The stream: a short block and end of file, without an error.
    ASSERT_EQ(sseek(s, 0, 0), 0);
    EXPECT_EQ(sread(s, sizeof buf, buf), 10);
    EXPECT_TRUE(seof(s));
    EXPECT_FALSE(serror(s));
    ASSERT_EQ(sseek(s, 0, 2), 0);
    EXPECT_EQ(stell(s), 10);
    EXPECT_EQ(sclose(s), 0);

    // Appending writes at the end wherever the stream stood.
    al_stream *a = sopen_default(remote("ten").c_str(), "a+");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(sseek(a, 2, 0), 0);
    EXPECT_EQ(sputs(a, "AB"), 2);
    EXPECT_EQ(stell(a), 12);
    EXPECT_EQ(sclose(a), 0);
    EXPECT_EQ(khu.read("ten"), "0123456789AB");
}

TEST_F(RemoteFiles, StatFieldsArriveInOrder) {
    khu.write("st", std::string(12345, 's'));
    chmod(khu.at("st").c_str(), 0640);
    ASSERT_EQ(link(khu.at("st").c_str(), khu.at("st2").c_str()), 0);
    const struct timespec times[2] = {{1111111111, 0}, {1222222222, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, khu.at("st").c_str(), times, 0), 0);
    struct stat local;
    ASSERT_EQ(stat(khu.at("st").c_str(), &local), 0);

    struct stat by_name, by_stream;
    ASSERT_EQ(stream_stat_with_explode(remote("st").c_str(), &by_name), 0);
    al_stream *s = sopen_default(remote("st").c_str(), "r");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(stream_fstat(s, &by_stream), 0);
    EXPECT_EQ(sclose(s), 0);
    for (const struct stat *st : {&by_name, &by_stream}) {
        EXPECT_EQ(st->st_mode, local.st_mode);
        EXPECT_EQ(st->st_ino, static_cast<uint32_t>(local.st_ino));
        EXPECT_EQ(st->st_dev, static_cast<uint32_t>(local.st_dev));
        EXPECT_EQ(st->st_nlink, 2u);
        EXPECT_EQ(st->st_uid, local.st_uid);
        EXPECT_EQ(st->st_gid, local.st_gid);
        EXPECT_EQ(st->st_size, 12345);
        EXPECT_EQ(st->st_atime, 1111111111);
        EXPECT_EQ(st->st_mtime, 1222222222);
        EXPECT_EQ(st->st_ctime, local.st_ctime);
    }
    // The server's error number becomes errno.
    errno = 0;
    EXPECT_EQ(stream_stat_with_explode(remote("missing").c_str(), &by_name), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(RemoteFiles, FileOperationsByName) {
    EXPECT_EQ(stream_mkdirs(remote("d/e/f").c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_directory(khu.at("d/e/f")));
    EXPECT_EQ(stream_mkdirs(remote("d/e/f").c_str()), 1);
    khu.write("d/a", "aaa");
    khu.write("d/b", "bbbb");
    EXPECT_EQ(stream_access(remote("d/a").c_str()), 0);
    EXPECT_EQ(stream_access(remote("d/none").c_str()), -1);
    EXPECT_EQ(stream_chmod(remote("d/a").c_str(), 0100604), 0);
    struct stat st;
    ASSERT_EQ(stat(khu.at("d/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(stream_chown(remote("d/a").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(stream_chown(remote("d/a").c_str(), "no such user here", nullptr), -1);

    // Copy and move on one server are done by the server.
    EXPECT_EQ(stream_copy(remote("d/a").c_str(), remote("d/c").c_str()), 0);
    EXPECT_EQ(khu.read("d/c"), "aaa");
    EXPECT_EQ(stream_rename(remote("d/c").c_str(), remote("d/e/moved").c_str()), 0);
    EXPECT_FALSE(khu.exists("d/c"));
    EXPECT_EQ(khu.read("d/e/moved"), "aaa");
    errno = 0;
    EXPECT_EQ(stream_copy(remote("d/none").c_str(), remote("d/z").c_str()), -3);
    EXPECT_EQ(errno, ENOENT);

    // Scans: names in order with their types and sizes; a type mask at the open and per read.
    al_stream_dir *dir = stream_opendir(remote("d").c_str(), 0);
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> seen;
    int type = 0;
    int64_t size = 0, mtime = 0;
    while (const char *name = stream_readdir(dir, 0, &type, &size, &mtime))
        seen.push_back(std::string(name) + ":" + std::to_string(type) + ":" +
                       (type == AL_DIRENT_FILE ? std::to_string(size) : "-"));
    EXPECT_EQ(seen, (std::vector<std::string>{"a:1:3", "b:1:4", "e:2:-"}));
    ASSERT_EQ(stream_rewinddir(dir), 0);
    const char *first_dir = stream_readdir(dir, AL_DIRENT_DIR, nullptr, nullptr, nullptr);
    ASSERT_NE(first_dir, nullptr);
    EXPECT_STREQ(first_dir, "e");
    EXPECT_EQ(stream_closedir(dir), 0);
    dir = stream_opendir(remote("d").c_str(), AL_DIRENT_DIR);
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(stream_readdir(dir, 0, nullptr, nullptr, nullptr), "e");
    EXPECT_EQ(stream_readdir(dir, 0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(stream_closedir(dir), 0);

    // The server answers the drive details of its host: the same as a local caller gets.
    int drive = 0, local_drive = 0;
    char volume[256] = "x", local_volume[256] = "y";
    uint32_t serial = 0, local_serial = 1;
    ASSERT_EQ(stream_drive_info(remote("d").c_str(), &drive, volume, sizeof volume, &serial), 0);
    ASSERT_EQ(stream_drive_info(khu.at("d").c_str(), &local_drive, local_volume,
                                sizeof local_volume, &local_serial),
              0);
    EXPECT_EQ(drive, local_drive);
    EXPECT_STREQ(volume, local_volume);
    EXPECT_EQ(serial, local_serial);

    EXPECT_EQ(stream_remove(remote("d/b").c_str()), 0);
    EXPECT_FALSE(khu.exists("d/b"));
    EXPECT_EQ(stream_rmdir(remote("d/e/f").c_str()), 1);
    EXPECT_EQ(stream_rmdir(remote("d/e/f").c_str()), -1);
    EXPECT_EQ(server_count(), 1);
}

TEST_F(RemoteFiles, RecordLocksAreHeldByTheServer) {
    khu.write("locked", std::string(100, 'l'));
    al_stream *a = sopen_default(remote("locked").c_str(), "r+");
    al_stream *b = sopen_default(remote("locked").c_str(), "r+");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(stream_lock(a, 2, 10, 20), 0);
    EXPECT_EQ(stream_test_lock(b, 2, 0, 5), 0);
    errno = 0;
    EXPECT_EQ(stream_test_lock(b, 1, 25, 1), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(stream_lock(b, 4, 0, 0), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(stream_unlock(a, 2, 10, 20), 0);
    EXPECT_EQ(stream_test_lock(b, 4, 0, 0), 0);
    EXPECT_EQ(stream_lock(b, 1, -1, 5), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(stream_lock(b, 1, int64_t{1} << 40, 5), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(sclose(a), 0);
    EXPECT_EQ(sclose(b), 0);
}

TEST_F(RemoteFiles, CopiesBetweenHostsGoThroughThisProcess) {
    khu.write("src", std::string(10000, 'c'));
    EXPECT_EQ(stream_copy(remote("src", "hosta").c_str(), remote("dst", "hostb").c_str()), 0);
    EXPECT_EQ(khu.read("dst"), std::string(10000, 'c'));
    EXPECT_EQ(server_count(), 2);
    EXPECT_EQ(stream_rename(remote("dst", "hostb").c_str(), remote("moved", "hosta").c_str()), 0);
    EXPECT_FALSE(khu.exists("dst"));
    EXPECT_EQ(khu.read("moved"), std::string(10000, 'c'));

    // A source that cannot be read (a directory) fails the copy, and the target it left on the
    // other host is removed there.
    make_dirs(khu.at("dir"));
    EXPECT_EQ(stream_copy(remote("dir", "hosta").c_str(), remote("target", "hostb").c_str()), 253);
    EXPECT_FALSE(khu.exists("target"));
    // The same from a remote source to a local target.
    EXPECT_EQ(stream_copy(remote("dir", "hosta").c_str(), khu.at("local").c_str()), 253);
    EXPECT_FALSE(khu.exists("local"));
}

TEST_F(RemoteFiles, UnreachableHostsAndMalformedNames) {
    servers->set_down("down");
    struct stat st;
    errno = 0;
    EXPECT_EQ(sopen_default(remote("x", "down").c_str(), "w"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(stream_stat_with_explode(remote("x", "down").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(stream_opendir(remote("x", "down").c_str(), 0), nullptr);
    EXPECT_EQ(fs_server_list(), nullptr);

    // Alternatives: the first host that answers serves the name.
    khu.write("alt", "alt");
    const std::string both = remote("alt", "down") + ";" + remote("alt");
    al_file_server *fs = host_explode_node(both.c_str());
    ASSERT_NE(fs, nullptr);
    EXPECT_STREQ(fs->host, "localhost");
    EXPECT_EQ(last_path(), remote("alt"));
    al_stream *s = sopen_default(both.c_str(), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(slurp(s), "alt");
    EXPECT_EQ(sclose(s), 0);
    EXPECT_EQ(stream_stat_with_explode(both.c_str(), &st), 0);

    // Host names are kept whole: hosts that share a long prefix have servers of their own.
    const std::string prefix(40, 'h');
    al_file_server *one = host_node((prefix + "1!/x").c_str());
    al_file_server *two = host_node((prefix + "2!/x").c_str());
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one, two);
    EXPECT_EQ(std::string(two->host), prefix + "2");
    EXPECT_EQ(host_node(("{nolog}" + prefix + "1!/y").c_str()), one);

    struct Case {
        std::string name;
        int error;
    };
    const Case cases[] = {
        {std::string(256, 'h') + "!/x", ENAMETOOLONG},
        {":" + std::string(257, 'u') + ":" + kPassword + ":/k@h!/x", ENAMETOOLONG},
        {":u:short:/k@h!/x", EINVAL},
        {":u:" + kPassword + "/k@h!/x", EINVAL},
        {":u" + kPassword + "@h!/x", EINVAL},
        {"!/x", EINVAL},
        {"{opt}!/x", EINVAL},
        {"no-host-part", EINVAL},
    };
    const size_t starts = servers->starts().size();
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(host_node(c.name.c_str()), nullptr) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }
    EXPECT_EQ(servers->starts().size(), starts);  // nothing was started for them
}

TEST_F(RemoteFiles, ProgramNameFromTheEnvironment) {
    setenv("FS_SERVER", "other", 1);
    unsetenv("VORN_SCM_GRP");
    khu.write("o", "o");
    struct stat st;
    ASSERT_EQ(stream_stat_with_explode(remote("o", "h").c_str(), &st), 0);
    ASSERT_EQ(servers->starts().size(), 1u);
    EXPECT_EQ(servers->starts()[0].name, "h!other" + std::string(release_string()));
    EXPECT_TRUE(servers->starts()[0].args.empty());
}

// A server that answers more than it was asked for is refused without damage. When the rest of
// its reply cannot be found any more it is given up, and the next access starts a new one; a text
// that is too long is read past, and the server goes on serving.
TEST_F(RemoteFiles, OverlongRepliesAreRefused) {
    khu.write("data", std::string(50, 'd'));
    make_dirs(khu.at("dir/sub"));
    struct Case {
        const char *fault;
        bool given_up;
    };
    for (const Case &c : {Case{"long-read", true}, Case{"long-write-count", true},
                          Case{"long-path", false}, Case{"long-name", false}}) {
        SCOPED_TRACE(c.fault);
        const std::string host = std::string("bad-") + c.fault;
        servers->set_fault(host, c.fault);
        al_file_server *fs = host_node((host + "!/").c_str());
        ASSERT_NE(fs, nullptr);
        errno = 0;
        if (std::strcmp(c.fault, "long-read") == 0) {
            al_stream *s = sopen_default(remote("data", host).c_str(), "r");
            ASSERT_NE(s, nullptr);
            char buf[16];
            std::memset(buf, '#', sizeof buf);
            EXPECT_EQ(sread(s, 10, buf), 0);
            EXPECT_EQ(errno, EPROTO);
            EXPECT_TRUE(serror(s));
            EXPECT_EQ(std::string(buf, sizeof buf), std::string(16, '#'));
            EXPECT_EQ(sclose(s), -1);  // its server is gone
        } else if (std::strcmp(c.fault, "long-write-count") == 0) {
            al_stream *s = sopen_default(remote("written", host).c_str(), "w");
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(swrite(s, "0123456789", 10), 10);
            EXPECT_EQ(sflush(s), -1);
            EXPECT_EQ(errno, EPROTO);
            sclose(s);
        } else if (std::strcmp(c.fault, "long-path") == 0) {
            EXPECT_EQ(sopen_default(remote("data", host).c_str(), "r"), nullptr);
            EXPECT_EQ(errno, EPROTO);
        } else {
            al_stream_dir *dir = stream_opendir(remote("dir", host).c_str(), 0);
            ASSERT_NE(dir, nullptr);
            EXPECT_EQ(stream_readdir(dir, 0, nullptr, nullptr, nullptr), nullptr);
            EXPECT_EQ(errno, EPROTO);
            EXPECT_EQ(stream_closedir(dir), 0);
        }
        EXPECT_EQ(listed(fs), !c.given_up);
        const size_t starts = servers->starts().size();
        struct stat st;
        EXPECT_EQ(stream_stat_with_explode(remote("data", host).c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 50);
        EXPECT_EQ(servers->starts().size(), starts + (c.given_up ? 1 : 0));
    }
}

// The bytes on the wire, built and checked by hand: a stat record in its order, an open with the
// full path before the status, a short read, a scan entry and the end of a scan.
TEST_F(RemoteFiles, WireBytes) {
    khu.write("w/ten", "0123456789");
    chmod(khu.at("w/ten").c_str(), 0604);
    const struct timespec times[2] = {{0x01020304, 0}, {0x05060708, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, khu.at("w/ten").c_str(), times, 0), 0);
    struct stat st;
    ASSERT_EQ(stat(khu.at("w/ten").c_str(), &st), 0);

    al_stream *s[2] = {nullptr, nullptr};
    const std::string program = std::string("fs") + release_string();
    ASSERT_EQ(ipc_start_driver(program.c_str(), nullptr, 0, nullptr, s), 0);
    auto exchange = [&](const std::string &request, size_t reply_size) {
        EXPECT_EQ(swrite(s[1], request.data(), static_cast<long>(request.size())),
                  static_cast<long>(request.size()));
        EXPECT_EQ(sflush(s[1]), 0);
        std::string reply(reply_size, '\0');
        EXPECT_EQ(sread(s[0], static_cast<long>(reply_size), reply.data()),
                  static_cast<long>(reply_size));
        return reply;
    };
    const std::string path = khu.at("w/ten");
    EXPECT_EQ(exchange(be16(107) + text(path), 2 + 40),
              be16(0) + be16(st.st_mode) + be32(static_cast<uint32_t>(st.st_ino)) +
                  be32(static_cast<uint32_t>(st.st_dev)) + be32(0) + be16(1) + be32(st.st_uid) +
                  be32(st.st_gid) + be32(10) + be32(0x01020304) + be32(0x05060708) +
                  be32(static_cast<uint32_t>(st.st_ctime)));
    EXPECT_EQ(exchange(be16(107) + text(khu.at("w/none")), 2), be16(ENOENT));

    // Open "r" (code 0x404): the full path, the status, the descriptor.
    const std::string opened =
        exchange(be16(100) + text("${KHU}/w/ten") + be16(0x404), path.size() + 1 + 4);
    EXPECT_EQ(opened.substr(0, path.size() + 3), text(path) + be16(0));
    const std::string descriptor = opened.substr(path.size() + 3);
    EXPECT_EQ(exchange(be16(102) + descriptor + be32(100), 2 + 4 + 10),
              be16(0) + be32(10) + "0123456789");
    EXPECT_EQ(exchange(be16(102) + descriptor + be32(100), 6), be16(0) + be32(0));
    EXPECT_EQ(exchange(be16(104) + descriptor + be32(3) + be16(0), 6), be16(0) + be32(3));
    EXPECT_EQ(exchange(be16(128) + descriptor, 4), be16(0) + be16(1));
    EXPECT_EQ(exchange(be16(101) + descriptor, 2), be16(0));
    EXPECT_EQ(exchange(be16(101) + descriptor, 2), be16(EBADF));

    // A scan of the directory: one entry, then the empty name.
    const std::string handle = exchange(be16(120) + text(khu.at("w")), 4).substr(2);
    EXPECT_EQ(exchange(be16(122) + handle + be16(5), 4 + 10),
              text("ten") + be16(1) + be32(10) + be32(0x05060708));
    EXPECT_EQ(exchange(be16(122) + handle + be16(5), 11), std::string(11, '\0'));
    EXPECT_EQ(exchange(be16(124) + handle, 2), be16(0));

    // The end: no answer, the program ends.
    const pid_t pid = ipc_stream_connection(s[0])->driver_pid;
    EXPECT_EQ(swrite(s[1], be16(127).data(), 2), 2);
    EXPECT_EQ(sflush(s[1]), 0);
    EXPECT_TRUE(LocalFileServers::wait_ended(pid));
    EXPECT_EQ(sclose(s[1]), 0);
    EXPECT_EQ(sclose(s[0]), 0);
}

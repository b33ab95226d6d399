// Streams over local files: opening by name with alternatives and variables, the last resolved
// path, files under the installation root, file operations by name, scans and record locks.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/al_log.h"
#include "zdb_khu.h"
#include "platform/al_stream.h"
#include "platform/hal_fs.h"
#include "support/child_process.h"
#include "support/khu_root.h"

using zdbtest::KhuTest;

namespace {

// The result is copied into a std::string before the local buffer goes out of scope, so a test can
// keep it across later opens, which replace the remembered path.
std::string last_path() {
    char buf[AL_STREAM_PATH_MAX];
    return get_last_sopen_path(sizeof buf, buf);
}

// Reads from the stream's current position until sread returns zero or less, so a read error ends
// the text just as the end of the file does. The stream stays open and the caller closes it.
std::string slurp(al_stream *s) {
    std::string out;
    char piece[100];
    for (long n; (n = sread(s, sizeof piece, piece)) > 0;) out.append(piece, n);
    return out;
}

// Names expand ${KHU} through the cached installation root, so each test makes its own root the
// process's root.
class StreamFile : public KhuTest {
  protected:
    void SetUp() override { set_khu(khu.path().c_str()); }
};

}  // namespace

TEST_F(StreamFile, WriteThenReadBackThroughBuffers) {
    std::string text;
    // Each multiple of 7 is followed by a newline and each other number by a space. The 3000
    // numbers make 13890 characters, far more than the 512 passed to sopen below.
    for (int i = 0; i < 3000; ++i) text += std::to_string(i) + (i % 7 ? " " : "\n");
    al_stream *w = sopen(khu.at("data").c_str(), "wb", 512);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(last_path(), khu.at("data"));
    EXPECT_EQ(stream_is_binary(w), 1);
    EXPECT_GE(sfileno(w), 0);
    // Three ways of writing share one stream: bytes 0 to 999 go through swrite, 1000 to 1999 one
    // at a time through sputc, and the remaining 11890 through sputs. The comparison after the
    // close shows that none overtakes another.
    EXPECT_EQ(swrite(w, text.data(), 1000), 1000);
    for (char c : text.substr(1000, 1000)) sputc(c, w);
    EXPECT_EQ(sputs(w, text.substr(2000).c_str()), static_cast<int>(text.size() - 2000));
    EXPECT_EQ(sclose(w), 0);
    EXPECT_EQ(khu.read("data"), text);

    al_stream *r = sopen_default(khu.at("data").c_str(), "rt");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(stream_is_binary(r), 0);
    // A line holds at most seven numbers of four digits with their separators, 35 characters, so
    // no line is split by this buffer.
    char line[64];
    std::string lines;
    while (sgets(sizeof line, r, line, 1) != nullptr) lines += std::string(line) + "\n";
    // sgets drops the newline and the loop puts one back after every line. The last number, 2999,
    // leaves remainder 3 when divided by 7, so the text ends in a space and the rebuilt copy has
    // one newline more than the file.
    EXPECT_EQ(lines, text.back() == '\n' ? text : text + "\n");
    struct stat st;
    EXPECT_EQ(stream_fstat(r, &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(text.size()));
    EXPECT_EQ(sclose(r), 0);

    // Appending: "a" keeps what is there, positions follow the file's end.
    al_stream *a = sopen_default(khu.at("data").c_str(), "ab+");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(sputs(a, "tail"), 4);
    EXPECT_EQ(sflush(a), 0);
    EXPECT_EQ(stell(a), static_cast<int64_t>(text.size() + 4));
    // Four bytes back from the end is where "tail" starts, so the read must return exactly the
    // bytes just appended.
    EXPECT_EQ(sseek(a, -4, SEEK_END), 0);
    EXPECT_EQ(slurp(a), "tail");
    EXPECT_EQ(sclose(a), 0);

    // "x" refuses an existing file; a refused mode opens nothing and creates nothing.
    errno = 0;
    EXPECT_EQ(sopen_default(khu.at("data").c_str(), "x"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(sopen_default(khu.at("new").c_str(), "rw"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(khu.exists("new"));
}

TEST_F(StreamFile, AppendModesReportWhereUnwrittenBytesLand) {
    // stell on a stream with buffered output is where those bytes will be written; in an append
    // mode that is past the end of the file, whatever the stream read before.
    struct Case {
        const char *mode;
        long read_first;  // bytes read before writing
    } cases[] = {{"ab", 0}, {"ab+", 0}, {"ab+", 3}, {"at+", 10}, {"a", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " after reading " << c.read_first);
        khu.write("data", "0123456789");
        al_stream *s = sopen_default(khu.at("data").c_str(), c.mode);
        ASSERT_NE(s, nullptr);
        char got[16];
        if (c.read_first > 0) {
            // Reading first moves the stream away from the file's end, which is the situation
            // where a position computed from the read offset would come out wrong: 3 + 2 = 5
            // instead of 12.
            ASSERT_EQ(sread(s, c.read_first, got), c.read_first);
            EXPECT_EQ(stell(s), c.read_first);
        }
        EXPECT_EQ(sputs(s, "ab"), 2);
        // The file holds 10 bytes, so two buffered ones end at 12 and the next two at 14. The
        // flush then moves the bytes to the file without changing the reported position.
        EXPECT_EQ(stell(s), 12);
        EXPECT_EQ(sputs(s, "cd"), 2);
        EXPECT_EQ(stell(s), 14);
        EXPECT_EQ(sflush(s), 0);
        EXPECT_EQ(stell(s), 14);
        EXPECT_EQ(sclose(s), 0);
        EXPECT_EQ(khu.read("data"), "0123456789abcd");
    }
    // Outside append modes buffered bytes are written where the stream stands.
    khu.write("data", "0123456789");
    al_stream *s = sopen_default(khu.at("data").c_str(), "rb+");
    ASSERT_NE(s, nullptr);
    char got[4];
    ASSERT_EQ(sread(s, 3, got), 3);
    EXPECT_EQ(sputs(s, "ab"), 2);
    // Three bytes read plus two buffered give 5. On close they replace the "34" at offsets 3 and
    // 4, and the rest of the file stays.
    EXPECT_EQ(stell(s), 5);
    EXPECT_EQ(sclose(s), 0);
    EXPECT_EQ(khu.read("data"), "012ab56789");
}

TEST_F(StreamFile, AlternativesAreTriedInOrder) {
    khu.write("lib/second", "two");
    khu.write("lib/third", "three");
    struct Case {
        const char *name;
        const char *content;  // null: nothing opens
        // Null here means that the last path is not checked for that case.
        const char *last;     // relative to the root
    };
    // In turn: a missing file is passed over, an alternative with an unset variable is skipped,
    // leading options in braces are not part of the path, empty alternatives are ignored, a list
    // that fails throughout leaves its last path remembered, and a variable without its closing
    // brace opens nothing.
    const Case cases[] = {
        {"${KHU}/lib/first;${KHU}/lib/second;${KHU}/lib/third", "two", "lib/second"},
        {"${UNSET_STREAM_VAR}/x;${KHU}/lib/third", "three", "lib/third"},
        {"{nolog}{cnum=3}${KHU}/lib/third", "three", "lib/third"},
        {";;${KHU}/lib/second;", "two", "lib/second"},
        {"${KHU}/lib/none;${KHU}/lib/nothing", nullptr, "lib/nothing"},
        {"${KHU/lib/second", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        al_stream *s = sopen_default(c.name, "r");
        if (c.content == nullptr) {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(errno, ENOENT);
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(slurp(s), c.content);
            EXPECT_EQ(sclose(s), 0);
        }
        if (c.last != nullptr) {
            EXPECT_EQ(last_path(), khu.at(c.last));
        }
    }

    // Names longer than a resolved path may be are refused, never cut.
    std::string deep = "${KHU}/" + std::string(300, 'd');
    errno = 0;
    EXPECT_EQ(sopen_default(deep.c_str(), "w"), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);

    // Stat tries every alternative; the explosion of a name gives its first.
    struct stat st;
    EXPECT_EQ(stream_stat_with_explode("${KHU}/lib/first;${KHU}/lib/third", &st), 0);
    // Five bytes is the length of "three", so the result comes from the second alternative, the
    // first being absent.
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(last_path(), khu.at("lib/third"));
    EXPECT_EQ(stream_stat_with_explode("${KHU}/lib/first", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    // No file has to exist for this: lib/x is missing and is still returned. The option prefix is
    // dropped, backslashes become slashes, and the result is also remembered as the last path.
    const char *p = get_explode_fname("{nolog}${KHU}\\lib\\x;${KHU}/lib/y");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), khu.at("lib/x"));
    EXPECT_EQ(last_path(), khu.at("lib/x"));
    EXPECT_EQ(get_explode_fname("${UNSET_STREAM_VAR}"), nullptr);
    char small[6];
    // The failed explosion just above left lib/x in place. Six bytes hold five characters and the
    // terminator, so here, unlike in an open, a long path is cut to fit.
    EXPECT_STREQ(get_last_sopen_path(sizeof small, small), khu.at("lib/x").substr(0, 5).c_str());
}

TEST_F(StreamFile, AccessDeniedOnWriteStopsTheSearch) {
    // Root is never refused by file permissions; drop to an unprivileged user in a child.
    ASSERT_EQ(chmod(khu.path().c_str(), 0755), 0);
    khu.write("w/locked", "keep");
    // The directory itself is writable, so "other" could be created. Its absence after the first
    // open therefore shows that the search stopped, not that the second alternative was refused as
    // well.
    ASSERT_EQ(chmod(khu.at("w").c_str(), 0777), 0);
    ASSERT_EQ(chmod(khu.at("w/locked").c_str(), 0444), 0);
    std::string base = khu.at("w");
    zdbtest::ChildResult r = zdbtest::run_in_child([&] {
        // The group is changed first because after setuid the process no longer has the right to
        // change it. Exit codes from 100 up mean that the conditions for the test could not be set
        // up.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(100);
        if (access((base + "/locked").c_str(), W_OK) == 0) std::_Exit(101);
        if (access(base.c_str(), W_OK | X_OK) != 0) std::_Exit(102);
        // Test assertions made in the child would not reach the parent, so each failed check sets
        // its own bit and the sum becomes the exit code. For example, 10 is 2 + 8: wrong errno and
        // wrong last path.
        int bad = 0;
        std::string list = base + "/locked;" + base + "/other";
        errno = 0;
        if (sopen_default(list.c_str(), "w") != nullptr) bad |= 1;
        if (errno != EACCES) bad |= 2;
        if (access((base + "/other").c_str(), F_OK) == 0) bad |= 4;
        if (last_path() != base + "/locked") bad |= 8;
        // Without 'w' in the mode the next alternative is taken.
        al_stream *s = sopen_default(list.c_str(), "a");
        if (s == nullptr || sclose(s) != 0) bad |= 16;
        if (last_path() != base + "/other") bad |= 32;
        std::_Exit(bad);
    });
    // The bits above add up to 63 at most, so a code of 100 or more can only come from the setup
    // checks.
    if (r.exited && r.exit_code >= 100)
        GTEST_SKIP() << "cannot produce EACCES here: " << r.exit_code;
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(khu.read("w/locked"), "keep");
}

TEST_F(StreamFile, FullDeviceReportsTheLoss) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    al_stream *s = sopen_default("/dev/full", "w");
    ASSERT_NE(s, nullptr);
    // /dev/full can be opened for writing, but every write to it fails with ENOSPC. Four bytes fit
    // in the buffer, so sputs succeeds and the close is the first call to meet the error and must
    // return it.
    EXPECT_EQ(sputs(s, "lost"), 4);  // buffered
    EXPECT_EQ(sclose(s), -1);

    s = sopen_default("/dev/full", "w");
    ASSERT_NE(s, nullptr);
    std::string big(10000, 'b');
    errno = 0;
    // This is too much to be held back in the buffer, so the write reaches the device within the
    // call and the call itself returns the failure.
    EXPECT_EQ(swrite(s, big.data(), static_cast<long>(big.size())), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(serror(s));
    EXPECT_EQ(sprintf_stream(s, "%s", big.c_str()), -1);
    EXPECT_EQ(sclose(s), 0);  // every loss was reported by the call that had it
}

TEST_F(StreamFile, FailedOpensAreLoggedUnlessNolog) {
    // A message may go to standard error or to a log file under the root.
    auto logged = [&](const zdbtest::ChildResult &r, const std::string &text) {
        std::string all = r.err;
        for (const auto &e : std::filesystem::directory_iterator(khu.at("log"))) {
            all += zdbtest::read_file(e.path().string());
            std::filesystem::remove(e.path());
        }
        return all.find(text) != std::string::npos;
    };
    khu.write("plain", "x");
    // "plain" is a regular file used here as a directory.
    std::string under_file = khu.at("plain/log.txt");  // ENOTDIR: a real failure, not a miss
    for (bool nolog : {false, true}) {
        std::string name = (nolog ? "{nolog}" : "") + under_file;
        // Setting the program name changes logging for the whole process, so it is done in a
        // child. Exit code 0 means that the open failed and errno was ENOTDIR.
        zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            log_set_progname("stream_test", LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
            errno = 0;
            std::_Exit(sopen_default(name.c_str(), "at+") == nullptr && errno == ENOTDIR ? 0 : 1);
        });
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(logged(r, "Error during sopen"), !nolog) << r.err;
    }
    // A missing file is no error worth a message.
    zdbtest::ChildResult r = zdbtest::run_in_child([&] {
        log_set_progname("stream_test", LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
        std::_Exit(sopen_default(khu.at("missing").c_str(), "r") == nullptr ? 0 : 1);
    });
    EXPECT_EQ(r.exit_code, 0);
    // The bare word is searched for, not the full message as above, so any log line that mentions
    // sopen fails the check.
    EXPECT_FALSE(logged(r, "sopen"));

    // The logger's way of opening its file appends and reads back.
    std::string log = "{nolog}" + khu.at("log/prog.log");
    // The stream is closed and opened anew for each line: the first open creates the file and the
    // second must add to it, not empty it.
    for (const char *line : {"one\n", "two\n"}) {
        al_stream *s = sopen_default(log.c_str(), "at+");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(sputs(s, line), 4);
        EXPECT_EQ(sclose(s), 0);
    }
    EXPECT_EQ(khu.read("log/prog.log"), "one\ntwo\n");
}

TEST_F(StreamFile, RemoteNamesFailCleanly) {
    setenv("KHU_REM", "otherhost", 1);
    struct stat st;
    // Three ways to name a host: plainly, with logon details in front of the "@", and through a
    // variable. None can be reached here, and every operation must return its failure value.
    for (const char *name : {"host!/etc/x", ":u:0123456789abcdef0123456789abcdef:/k@h!/x",
                             "${KHU_REM}!${KHU}/lib/x"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(sopen_default(name, "r"), nullptr);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(stream_stat_with_explode(name, &st), -1);
        EXPECT_EQ(stream_access(name), -1);
        EXPECT_EQ(stream_mkdirs(name), -1);
        EXPECT_EQ(stream_opendir(name, 0), nullptr);
    }
    EXPECT_EQ(last_path(), "otherhost!${KHU}/lib/x");  // the host's own root is its business
    errno = 0;
    // A name starting with a colon carries logon details that have to end in "@". Without it the
    // name is malformed, which gives EINVAL instead of the ENOENT of an unreachable host.
    EXPECT_EQ(sopen_default(":user:pw:khu-no-at!x", "r"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // Two remote names give -3, distinct from the -1 for a local source that does not exist.
    EXPECT_EQ(stream_copy("a!/x", "a!/y"), -3);
    // The environment outlives the test, so the variable is removed to keep later tests in this
    // process from seeing a remote host.
    unsetenv("KHU_REM");
}

TEST_F(StreamFile, FilesUnderTheInstallationRoot) {
    char list[1024];
    struct Case {
        const char *name;
        int flags;
        const char *list;
    };
    // Flag 1 leaves out the alternative on the remote host. The prefixes go onto each part of a
    // name that is itself a list, so "a;b" with flag 0 yields four entries, with both places for a
    // coming before those for b.
    const Case cases[] = {
        {"lib/datecurr", 0, "${KHU}/lib/datecurr;${KHU_REM}!${KHU}/lib/datecurr"},
        {"lib/datecurr", 1, "${KHU}/lib/datecurr"},
        {"a;b", 0, "${KHU}/a;${KHU_REM}!${KHU}/a;${KHU}/b;${KHU_REM}!${KHU}/b"},
        {"a;b", 1, "${KHU}/a;${KHU}/b"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(sopen_khu_list(list, sizeof list, c.flags, c.name), 0);
        EXPECT_STREQ(list, c.list);
    }
    std::string long_name(600, 'n');
    errno = 0;
    // With flag 0 the name appears twice: 7 + 510 for the local entry, 1 for the semicolon and 18
    // + 510 for the remote one make 1046 characters, more than the 1024 of the list. One entry
    // alone would fit.
    EXPECT_EQ(sopen_khu_list(list, sizeof list, 0, long_name.substr(0, 510).c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_EQ(sopen_khu_text("%s", long_name.c_str()), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);

    errno = 0;
    EXPECT_EQ(sopen_khu_text("lib/%s", "datecurr"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    khu.write("lib/datecurr", "2026\n");
    al_stream *s = sopen_khu_text("lib/%s", "datecurr");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_is_binary(s), 0);
    EXPECT_EQ(slurp(s), "2026\n");
    EXPECT_EQ(sclose(s), 0);
    EXPECT_EQ(last_path(), khu.at("lib/datecurr"));

    al_stream *w = sopen_khu("w", 1, "tmp/%s.%d", "out", 7);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(sclose(w), 0);
    EXPECT_TRUE(khu.exists("tmp/out.7"));
}

TEST_F(StreamFile, OperationsByName) {
    std::string dir = khu.at("a/b/c");
    // The result is 1 when directories were made and 0 when they were already there, as the second
    // call shows. Missing parents are made on the way.
    EXPECT_EQ(stream_mkdirs("${KHU}/a/b/c"), 1);
    EXPECT_EQ(stream_mkdirs(dir.c_str()), 0);
    EXPECT_EQ(last_path(), dir);
    EXPECT_EQ(stream_mkdirs(""), -1);
    EXPECT_EQ(errno, EINVAL);
    khu.write("f", "x");
    EXPECT_EQ(stream_mkdirs("${KHU}/f/sub"), -1);
    EXPECT_EQ(errno, ENOTDIR);

    // The two halves differ, so a copy that repeated or swapped blocks across the middle would not
    // compare equal.
    const std::string content = std::string(5000, 's') + std::string(5000, 't');
    khu.write("a/src", content);
    EXPECT_EQ(stream_access("${KHU}/a/src"), 0);
    EXPECT_EQ(stream_access("${KHU}/a/none"), -1);
    EXPECT_EQ(stream_copy("${KHU}/a/src", "${KHU}/a/b/copy"), 0);
    EXPECT_TRUE(khu.read("a/b/copy") == content);
    errno = 0;
    // The target is the same file spelled differently, so comparing the names would not detect it.
    // Opening it for writing would empty the source. The call returns 0 but sets errno to EPERM,
    // so the return value alone does not tell a caller that nothing was copied.
    EXPECT_EQ(stream_copy("${KHU}/a/src", "${KHU}/a/../a/src"), 0);  // onto itself: nothing done
    EXPECT_EQ(errno, EPERM);
    EXPECT_TRUE(khu.read("a/src") == content);
    EXPECT_EQ(stream_copy("${KHU}/a/none", "${KHU}/a/b/x"), -1);
    EXPECT_FALSE(khu.exists("a/b/x"));
    // Reading a directory fails during the copy: the half-made target is removed.
    EXPECT_EQ(stream_copy("${KHU}/a/b", "${KHU}/a/bad"), 253);
    EXPECT_FALSE(khu.exists("a/bad"));

    EXPECT_EQ(stream_rename("${KHU}/a/src", "${KHU}/a/b/moved"), 0);
    EXPECT_FALSE(khu.exists("a/src"));
    EXPECT_TRUE(khu.exists("a/b/moved"));
    EXPECT_EQ(stream_rename("${KHU}/a/src", "${KHU}/a/b/again"), -1);

    // The mode carries the regular-file type bit, as a mode taken from stat does. The check below
    // looks at the permission bits alone.
    EXPECT_EQ(stream_chmod("${KHU}/a/b/moved", 0100640), 0);
    struct stat st;
    ASSERT_EQ(stat(khu.at("a/b/moved").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(stream_chown("${KHU}/a/b/moved", "nobody", ""), 0);

    // Drive details are the file-system layer's for the exploded name.
    int type = 0, hal_type = -1;
    // Each pair starts with different values, so a call that succeeded without filling its results
    // could not pass the comparisons.
    char volume[16] = "junk", hal_volume[16] = "";
    uint32_t serial = 0, hal_serial = 1;
    EXPECT_EQ(stream_drive_info("${KHU}", &type, volume, sizeof volume, &serial), 0);
    ASSERT_EQ(
        HAL_drive_info(khu.path().c_str(), &hal_type, hal_volume, sizeof hal_volume, &hal_serial),
        0);
    EXPECT_EQ(type, hal_type);
    EXPECT_STREQ(volume, hal_volume);
    EXPECT_EQ(serial, hal_serial);
    EXPECT_EQ(stream_drive_info("${KHU}/none", &type, volume, sizeof volume, &serial), -1);
    EXPECT_EQ(errno, ENOENT);

    // Success is 1 here, while stream_remove returns 0.
    EXPECT_EQ(stream_rmdir("${KHU}/a/b/c"), 1);
    EXPECT_EQ(stream_rmdir("${KHU}/a/b"), -1);  // not empty
    EXPECT_EQ(stream_remove("${KHU}/a/b/copy"), 0);
    EXPECT_EQ(stream_remove("${KHU}/a/b/copy"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(StreamFile, DirectoryScans) {
    khu.write("scan/b.txt", "bb");
    khu.write("scan/a.txt", "a");
    khu.write("scan/sub/inner", "");
    // A pipe is neither a file nor a directory, so it shows up only under mask 0 or
    // AL_DIRENT_OTHER.
    ASSERT_EQ(mkfifo(khu.at("scan/pipe").c_str(), 0600), 0);

    struct Case {
        int mask;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {0, {"a.txt", "b.txt", "pipe", "sub"}},
        {AL_DIRENT_FILE, {"a.txt", "b.txt"}},
        {AL_DIRENT_DIR, {"sub"}},
        {AL_DIRENT_FILE | AL_DIRENT_OTHER, {"a.txt", "b.txt", "pipe"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        al_stream_dir *d = stream_opendir("${KHU}/scan", c.mask);
        ASSERT_NE(d, nullptr);
        // The second pass follows a rewind and must give the same names in the same order. They
        // are expected sorted, although b.txt was created before a.txt.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::string> got;
            // A mask of 0 in the read adds no filter of its own; the mask given at the open still
            // applies.
            while (const char *n = stream_readdir(d, 0, nullptr, nullptr, nullptr))
                got.push_back(n);
            EXPECT_EQ(got, c.names);
            EXPECT_EQ(stream_rewinddir(d), 0);
        }
        EXPECT_EQ(stream_closedir(d), 0);
    }

    al_stream_dir *d = stream_opendir("${KHU}/scan", 0);
    ASSERT_NE(d, nullptr);
    int type = 0;
    int64_t size = -1, mtime = 0;
    // The scan was opened for everything, so here the mask of each read does the choosing.
    const char *n = stream_readdir(d, AL_DIRENT_FILE, &type, &size, &mtime);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n, "a.txt");
    EXPECT_EQ(type, AL_DIRENT_FILE);
    EXPECT_EQ(size, 1);
    EXPECT_GT(mtime, 0);
    // Entries that do not match are passed over for good: this read goes past b.txt and pipe to
    // reach sub, and the next one finds nothing left.
    EXPECT_STREQ(stream_readdir(d, AL_DIRENT_DIR, &type, &size, &mtime), "sub");
    EXPECT_EQ(type, AL_DIRENT_DIR);
    EXPECT_EQ(stream_readdir(d, AL_DIRENT_DIR, nullptr, nullptr, nullptr), nullptr);
    // The end of a scan and a refused mask both return null; errno tells them apart.
    EXPECT_EQ(stream_readdir(d, 7, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(stream_closedir(d), 0);

    EXPECT_EQ(stream_opendir("${KHU}/scan", 7), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(stream_opendir("${KHU}/none", 0), nullptr);
    EXPECT_EQ(errno, ENOENT);

    // Every open scan holds one of the file-system layer's scan slots, an empty one too.
    std::vector<al_stream_dir *> open;
    // The directory holds only the file "inner", so a scan for directories has no entries, yet
    // each open must still take a slot. The loop runs until an open fails.
    while (al_stream_dir *more = stream_opendir("${KHU}/scan/sub", AL_DIRENT_DIR))
        open.push_back(more);
    EXPECT_EQ(errno, EMFILE);
    // The full number of slots being available also shows that the scans above gave theirs back on
    // closing and that the failed opens kept none.
    ASSERT_EQ(open.size(), static_cast<size_t>(HAL_SCAN_SLOTS));
    EXPECT_EQ(stream_rewinddir(open.back()), 0);
    for (al_stream_dir *o : open) EXPECT_EQ(stream_closedir(o), 0);
}

TEST_F(StreamFile, RecordLocks) {
    khu.write("locked", std::string(100, 'l'));
    al_stream *a = sopen_default(khu.at("locked").c_str(), "r+");
    al_stream *b = sopen_default(khu.at("locked").c_str(), "r+");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(stream_lock(a, 2, 10, 20), 0);
    errno = 0;
    // Stream a holds bytes 10 to 29 and this asks for 25 to 34, so 25 to 29 collide. Both streams
    // belong to one process, so a lock must belong to the open stream; classic POSIX fcntl locks
    // would not conflict here.
    EXPECT_EQ(stream_lock(b, 1, 25, 10), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(stream_lock(b, 2, 30, 10), 0);  // beyond a's range
    EXPECT_EQ(stream_unlock(a, 2, 10, 20), 0);
    EXPECT_EQ(stream_lock(b, 1, 25, 5), 0);
    EXPECT_EQ(stream_lock(a, 4, 0, 0), -1);  // whole file: b holds parts of it
    // Type 3 with zeros releases everything b holds, bytes 25 to 29 and 30 to 39, in one call. The
    // whole-file lock that was just refused to a then succeeds.
    EXPECT_EQ(stream_unlock(b, 3, 0, 0), 0);
    EXPECT_EQ(stream_lock(a, 4, 0, 0), 0);
    // Types run from 1 to 4. The two calls after this refuse a negative offset and, for type 1, a
    // length of zero, which type 4 accepts.
    for (int bad_type : {0, 5}) EXPECT_EQ(stream_lock(a, bad_type, 0, 1), -1);
    EXPECT_EQ(stream_lock(a, 1, -1, 1), -1);
    EXPECT_EQ(stream_lock(a, 1, 0, 0), -1);
    errno = 0;
    EXPECT_EQ(stream_test_lock(a, 1, 0, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sclose(a), 0);
    EXPECT_EQ(sclose(b), 0);
}

TEST_F(StreamFile, WrappedDescriptors) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int flags = 0;
    // The flags are filled from the descriptor itself, so the write end of the pipe reports
    // write-only access.
    al_stream *w = sopen_fd_flags("pipe-out", fds[1], &flags);
    al_stream *r = sopen_fd("pipe-in", fds[0]);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(flags & O_ACCMODE, O_WRONLY);
    // All four bytes differ, so a mix-up of their order between writing and reading would change
    // the value.
    EXPECT_EQ(sput_long(0x0A0B0C0D, w), 0);
    EXPECT_EQ(sput_string("over the pipe", w), 0);
    // Writer and reader share one thread, so without the flush the read below would wait forever
    // on an empty pipe.
    EXPECT_EQ(sflush(w), 0);
    EXPECT_EQ(sget_long(r), 0x0A0B0C0D);
    char text[32];
    EXPECT_EQ(sget_string(text, sizeof text, r), 0);
    EXPECT_STREQ(text, "over the pipe");
    EXPECT_EQ(sseek(r, 0, SEEK_SET), -1);  // a pipe has no position
    // The write end has to close before the next read. While it is open an empty pipe makes a
    // reader wait instead of reporting the end.
    EXPECT_EQ(sclose(w), 0);
    EXPECT_EQ(sgetc(r), -1);
    EXPECT_TRUE(seof(r));
    EXPECT_EQ(sclose(r), 0);
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);  // closed with the stream

    // The descriptor starts with close-on-exec set, so the first change below has something to
    // clear.
    int fd = open(khu.at("inherit").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fd_to_os_handle(fd), fd);
    EXPECT_EQ(fd_make_inheritable(fd), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fd_make_not_inheritable(fd), 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    // The number was closed just above and must not be reused by another open in between, or the
    // wrap would find a valid descriptor.
    EXPECT_EQ(sopen_fd("closed", fd), nullptr);
    EXPECT_EQ(errno, EBADF);

    // Files opened by name are not inherited by child processes.
    al_stream *s = sopen_default(khu.at("inherit").c_str(), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_NE(fcntl(sfileno(s), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(sclose(s), 0);
}

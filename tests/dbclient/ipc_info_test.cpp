// The driver registry file, the name forms of a logical server and the remote-user file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "dbclient/ipc_conn.h"
#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_scramble.h"
#include "platform/al_user.h"
#include "support/khu_root.h"
#include "support/log_capture.h"

using namespace zdbtest;

namespace {

// Looks up drivers and remote users from files written into a test root, and compares the filled
// entry and the captured log with what each line should give. A test writes a file through `khu`,
// calls a lookup or `ipc_start_driver`, then reads the entry's fields and searches the log with
// `logged`. The lookups keep what they read for the whole process, so the fixture forgets both
// files before and after a test. The last two tests need no files: they check the 32-character
// password form that remote-user lines and colon names carry.
class IpcInfo : public KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        // The registry is read once per process, so without this a test would be answered from the
        // lines of an earlier one.
        ipc_info_forget();
        remote_user_forget();
        captured_log().clear();
        log_set_log_hook(capture_log_message);
        // One test sets this variable and TearDown leaves it alone, so it is removed here before
        // it can change how a later test's programs expand.
        unsetenv("KHU_BIN");
        // The name decides which file is opened, `ruser1`, and is the user that an entry gets when
        // its line names none. It has to be in the environment before the next call.
        setenv("KHU_USER", "user1", 1);
        initVornUserName(0);
    }
    void TearDown() override {
        // Unhooked first, so nothing that the forget calls may log ends up in the capture.
        log_set_log_hook(nullptr);
        ipc_info_forget();
        remote_user_forget();
    }
    // Searches everything captured since the last clear. A test that must tie a message to one
    // particular call clears the log before that call.
    bool logged(const std::string &text) const {
        return captured_log().find(text) != std::string::npos;
    }
};

// A fixed seed makes the form the same on every run, so file contents and lengths are predictable.
// The check is EXPECT because ASSERT cannot be used in a function that returns a value.
std::string scrambled(const char *text, int seed) {
    char out[AL_SCRAMBLE_LENGTH + 1];
    EXPECT_EQ(al_scramble_with_seed(text, seed, out), 0);
    return out;
}

}  // namespace

TEST_F(IpcInfo, RegistryLinesGiveProgramAndProtocol) {
    setenv("KHU_BIN", "/opt/bin", 1);
    // The second-to-last word is the protocol letter and the last one the program, whatever stands
    // between them and the name. The db1 line ends in CR LF and the db2 line mixes leading blanks
    // with tabs; neither may leak into a field.
    khu.write("lib/ipc_info",
              "# drivers of this host\n"
              "\n"
              "   \t\n"
              "db1 s ${KHU}/bin/drv6\r\n"
              "  db2\tx y z   M\t${KHU_BIN}/drv7${KHU}\n"
              "db3 a b c d e f\n"
              "db3 d /lib/libdrv.so\n"
              "db4 x ${KHU_BIN}/none\n");
    ipc_entry e;
    ASSERT_EQ(ipc_info_lookup("db1", &e), 0) << captured_log();
    EXPECT_EQ(e.flags, uint32_t{IPC_REGISTRY | IPC_SOCKET});
    EXPECT_EQ(std::string(e.program), khu.path() + "/bin/drv6");
    EXPECT_STREQ(e.server, "db1");
    EXPECT_STREQ(e.host, "");

    // Six words: `M`, the fifth, gives the pipe protocol, and x, y and z are passed over. Both
    // variables are expanded, also in the middle of the word: `/opt/bin`, then `/drv7`, then the
    // root.
    ASSERT_EQ(ipc_info_lookup("db2", &e), 0) << captured_log();
    EXPECT_EQ(e.flags, uint32_t{IPC_REGISTRY | IPC_PIPE});
    EXPECT_EQ(std::string(e.program), "/opt/bin/drv7" + khu.path());

    // Seven words are not a line at all; the next line for the name decides.
    ASSERT_EQ(ipc_info_lookup("db3", &e), 0) << captured_log();
    EXPECT_EQ(e.flags, uint32_t{IPC_REGISTRY | IPC_INPROC});
    EXPECT_STREQ(e.program, "/lib/libdrv.so");

    captured_log().clear();
    // The line is found and has the right number of words, but its protocol letter is unknown, so
    // the lookup fails with a message other than the one for an unlisted name.
    EXPECT_EQ(ipc_info_lookup("db4", &e), -1);
    EXPECT_TRUE(logged("Unknown protocol 'x'.")) << captured_log();

    captured_log().clear();
    EXPECT_EQ(ipc_info_lookup("DB1", &e), -1);  // names compare exactly
    EXPECT_TRUE(logged("Server 'DB1' not listed in ipc_info file.")) << captured_log();
}

TEST_F(IpcInfo, BadLinesAreSkippedWithTheirReason) {
    const std::string long_program = "/" + std::string(140, 'p');
    // Four lines for the same name fail for different reasons, and the fifth is good. The third
    // program is 6 + 120 = 126 characters as written, within the limit of 127, and gets too long
    // only when `${KHU}` is replaced by the root path.
    khu.write("lib/ipc_info",
              "db1 a s /first\n"  // four words
              "db1 p " +
                  long_program +
                  "\n"  // program too long for the entry
                  "db1 p ${KHU}" +
                  std::string(120, 'q') +
                  "\n"  // too long once expanded
                  "db1 " +
                  std::string(600, 'w') +
                  "\n"  // line too long
                  "db1 p /third\n");
    ipc_entry e;
    ASSERT_EQ(ipc_info_lookup("db1", &e), 0) << captured_log();
    EXPECT_STREQ(e.program, "/third");
    EXPECT_TRUE(logged("File " + khu.path() +
                       "/lib/ipc_info, line 1, tag \"db1\" - Unexpected number of entries (4)."))
        << captured_log();
    EXPECT_TRUE(logged("line 2, tag \"db1\" - Program longer than 127 characters ignored."));
    EXPECT_TRUE(logged("line 3, tag \"db1\" - Program longer than 127 characters ignored."));
    EXPECT_TRUE(logged("line 4 - Line longer than 511 characters ignored."));

    // A server name that cannot be an entry's name fails without reading past it.
    EXPECT_EQ(ipc_info_lookup(std::string(200, 'n').c_str(), &e), -1);
}

TEST_F(IpcInfo, FileIsReadOncePerProcess) {
    ipc_entry e;
    // Error 2 is ENOENT. The failure must not be remembered, since the same lookup has to succeed
    // once the file has been written.
    EXPECT_EQ(ipc_info_lookup("db1", &e), -1);
    EXPECT_TRUE(logged("Error 2: cannot open ipc_info")) << captured_log();

    khu.write("lib/ipc_info", "db1 p /one\n");
    ASSERT_EQ(ipc_info_lookup("db1", &e), 0);
    // After a successful read the file's contents stay in memory, so this rewrite has no effect
    // and `/one` is still the answer.
    khu.write("lib/ipc_info", "db1 p /two\n");
    ASSERT_EQ(ipc_info_lookup("db1", &e), 0);
    EXPECT_STREQ(e.program, "/one");
}

TEST_F(IpcInfo, UnreadableFileIsNotKeptAsAnEmptyOne) {
    // Opened but not readable (a directory): a failure, and nothing of it stays cached.
    ASSERT_EQ(mkdir(khu.at("lib/ipc_info").c_str(), 0755), 0);
    ipc_entry e;
    EXPECT_EQ(ipc_info_lookup("db1", &e), -1);
    EXPECT_TRUE(logged("cannot open ipc_info")) << captured_log();
    // "not listed" would mean that the failed read had been taken for a file without lines.
    EXPECT_FALSE(logged("not listed")) << captured_log();

    ASSERT_EQ(rmdir(khu.at("lib/ipc_info").c_str()), 0);
    khu.write("lib/ipc_info", "db1 p /one\n");
    ASSERT_EQ(ipc_info_lookup("db1", &e), 0) << captured_log();
    EXPECT_STREQ(e.program, "/one");

    // The same for the remote-user file.
    make_dirs(khu.at("lib/user/ruser1"));
    // An empty remote-user file has a message of its own, so the checks below hold only where the
    // directory reports a size above zero.
    struct stat st;
    ASSERT_EQ(stat(khu.at("lib/user/ruser1").c_str(), &st), 0);
    if (st.st_size > 0) {  // a file system that gives directories no size says "nothing in"
        captured_log().clear();
        ipc_remote_user r;
        EXPECT_EQ(remote_user_lookup(&r, "h"), -1);
        EXPECT_TRUE(logged("cannot open '" + khu.at("lib/user/ruser1") + "'")) << captured_log();
        EXPECT_FALSE(logged("not listed")) << captured_log();
    }
}

TEST_F(IpcInfo, RemoteNameForms) {
    // No registry file: the remote forms never read it.
    const std::string pw = scrambled("s3 cr>t\\", 7);
    ASSERT_EQ(pw.size(), 32u);
    ipc_entry e;
    ASSERT_EQ(ipc_info_lookup("host7!db1", &e), 0) << captured_log();
    // Compared as a plain number, so a changed value of a flag constant shows here. The short form
    // and the colon form must give the same flags.
    EXPECT_EQ(e.flags, 0x220u);
    EXPECT_STREQ(e.host, "host7");
    EXPECT_STREQ(e.server, "db1");
    EXPECT_STREQ(e.program, "");
    EXPECT_STREQ(e.user, "");

    // The order is user, scrambled password, slash, remote root, at sign, host, exclamation mark,
    // server. The slash after the password only separates: the root comes back as `D:\inst`, and
    // its own colon splits nothing.
    const std::string colon = ":user2:" + pw + "/D:\\inst@host7!db9";
    ASSERT_EQ(ipc_info_lookup(colon.c_str(), &e), 0) << captured_log();
    EXPECT_EQ(e.flags, 0x220u);
    EXPECT_STREQ(e.user, "user2");
    EXPECT_STREQ(e.password, "s3 cr>t\\");
    EXPECT_STREQ(e.remote_root, "D:\\inst");
    EXPECT_STREQ(e.host, "host7");
    EXPECT_STREQ(e.server, "db9");
    EXPECT_STREQ(e.program, "");

    const std::string bad[] = {
        "!db1",                               // no host
        "host7!",                             // no server
        ":user2!db1",                         // no second colon
        ":user2:" + pw.substr(0, 20) + "!x",  // password field cut short
        ":user2:" + pw + "/root!db1",         // no at sign
        ":user2:" + pw + "/root@host7",       // no exclamation mark after the host
        std::string(130, 'h') + "!db1",       // host longer than its field
        "host7!" + std::string(130, 's'),     // server longer than its field
        ":" + std::string(300, 'u') + ":" + pw + "/r@h!s",
    };
    for (const std::string &name : bad) {
        captured_log().clear();
        EXPECT_EQ(ipc_info_lookup(name.c_str(), &e), -1) << name;
        // When the first bad name is tried, the entry still holds `host7` from the good colon
        // name, so an empty host shows that a failed lookup clears it.
        EXPECT_STREQ(e.host, "") << name;
    }
}

TEST_F(IpcInfo, StartFailsForMissingOrUnstartableProgramAndUnservedProtocols) {
    // An empty file exists but is neither a program nor a library. It serves db1 and db3, while
    // db2 names a path where there is nothing, so the three starts fail at different points.
    khu.write("bin/drv6", "");
    khu.write("lib/ipc_info",
              "db1 s ${KHU}/bin/drv6\n"
              "db2 p ${KHU}/bin/missing\n"
              "db3 D ${KHU}/bin/drv6\n");
    uint32_t flags = 0;
    al_stream *streams[2] = {nullptr, nullptr};
    EXPECT_EQ(ipc_start_driver("db1", &flags, 0, nullptr, streams), -1);
    // The flags are handed back even though the start failed.
    EXPECT_EQ(flags, 0x121u);
    EXPECT_TRUE(logged("CreateProcess for '" + khu.path() + "/bin/drv6' failed (error "))
        << captured_log();

    captured_log().clear();
    EXPECT_EQ(ipc_start_driver("db2", &flags, 0, nullptr, streams), -1);
    EXPECT_TRUE(logged("db2 path '" + khu.path() + "/bin/missing' not executable"))
        << captured_log();

    captured_log().clear();
    EXPECT_EQ(ipc_start_driver("db3", &flags, 0, nullptr, streams), -1);
    EXPECT_TRUE(logged("cannot open shared library '" + khu.path() + "/bin/drv6'"))
        << captured_log();

    captured_log().clear();
    EXPECT_EQ(ipc_start_driver("nothere", &flags, 0, nullptr, streams), -1);
    EXPECT_TRUE(logged("cannot get the hostname of the server")) << captured_log();
    // A failed start must leave the caller's stream pointers null.
    EXPECT_EQ(streams[0], nullptr);
}

TEST_F(IpcInfo, RemoteUserLines) {
    const std::string pw = scrambled("pa ss", 12);
    // The number of words decides what they mean: with three the last is the password, with four a
    // domain user comes before it, and with six a user, the password and two options follow the
    // root. Two words are enough only for sspi. The file sits in `lib/user/r` here, while other
    // tests use `lib/user` directly.
    khu.write("lib/user/r/ruser1",
              "# hosts of user1\n"
              "host1 VORN:2000!/opt/khu\n"  // two words, not SSPI
              "HOST1 sspi!/khu1\n"          // the line that fits
              "host2 /khu2 short\n"         // password not 32
              "host2 unilog!/khu2 " +
                  pw +
                  "\n"
                  "host3 x!/khu3 np\n"
                  "host4 /khu4 DOM\\u9 " +
                  pw +
                  "\n"
                  "host5 /khu5 dom " +
                  pw +
                  "\n"
                  "host6 \"/k h u6\" user2 " +
                  pw +
                  " no yes\n"
                  "host7 /khu7 user1 " +
                  pw +
                  " yes yes\n"
                  "host8 /" +
                  std::string(300, 'r') + " " + pw +
                  "\n"
                  "host8 /khu8 " +
                  pw +
                  "\n"
                  "  \t \r\n"  // blank: skipped, but counted
                  "host9 " +
                  std::string(800, 'x') +
                  "\n"
                  "host9 /khu9 a b c d e\n");
    ipc_remote_user r;

    ASSERT_EQ(remote_user_lookup(&r, "host1"), 0) << captured_log();
    EXPECT_STREQ(r.host_tag, "HOST1");
    EXPECT_EQ(r.login_method, 2);
    EXPECT_STREQ(r.remote_root, "/khu1");
    EXPECT_STREQ(r.password, "");
    EXPECT_STREQ(r.user, "user1");
    EXPECT_TRUE(logged("line 2, tag \"host1\" - Unexpected number of entries (2)."))
        << captured_log();

    ASSERT_EQ(remote_user_lookup(&r, "host2"), 0);
    EXPECT_EQ(r.login_method, 3);
    EXPECT_STREQ(r.password, "pa ss");
    EXPECT_TRUE(logged("line 4: Unexpected protocol 'short'.")) << captured_log();

    // An unknown prefix `x` and the word `np` in place of a password still give an entry, with
    // method 2, port 512 and an empty password.
    captured_log().clear();
    ASSERT_EQ(remote_user_lookup(&r, "host3"), 0);
    EXPECT_EQ(r.login_method, 2);
    EXPECT_STREQ(r.port, "512");
    EXPECT_STREQ(r.password, "");
    EXPECT_TRUE(logged("The used protocol is Unified Logon. This protocol is obsolete"))
        << captured_log();

    ASSERT_EQ(remote_user_lookup(&r, "host4"), 0);
    EXPECT_STREQ(r.domain_user, "DOM\\u9");
    EXPECT_STREQ(r.password, "pa ss");
    ASSERT_EQ(remote_user_lookup(&r, "host5"), 0);
    EXPECT_STREQ(r.domain_user, "dom\\user1");

    // The quotes make a root with blanks count as one word, so the line has six, and `no yes`
    // becomes 0 and 1.
    ASSERT_EQ(remote_user_lookup(&r, "host6"), 0);
    EXPECT_STREQ(r.remote_root, "/k h u6");
    EXPECT_STREQ(r.user, "user2");
    EXPECT_EQ(r.option1, 0);
    EXPECT_EQ(r.option2, 1);
    ASSERT_EQ(remote_user_lookup(&r, "host7"), 0);  // the local user itself: options stay 0
    EXPECT_EQ(r.option1, 0);
    EXPECT_EQ(r.option2, 0);

    captured_log().clear();
    ASSERT_EQ(remote_user_lookup(&r, "host8"), 0);  // an over-long root spoils only its line
    EXPECT_STREQ(r.remote_root, "/khu8");
    EXPECT_TRUE(logged("Entry too long; line ignored.")) << captured_log();

    // Both lines for host9 are bad, one too long and one with seven words, so the lookup ends with
    // the closing message. Line number 14 proves that comment and blank lines are counted.
    captured_log().clear();
    EXPECT_EQ(remote_user_lookup(&r, "host9"), -1);
    EXPECT_TRUE(logged("Unexpected number of entries (7).")) << captured_log();
    EXPECT_TRUE(logged("line 14 - Line longer than 767 characters ignored.")) << captured_log();
    EXPECT_TRUE(logged("Host 'host9' not listed (or error in format line) in " +
                       khu.at("lib/user/r/ruser1") + " file."))
        << captured_log();
}

TEST_F(IpcInfo, RemoteUserFileIsFoundCachedAndReread) {
    ipc_remote_user r;
    EXPECT_EQ(remote_user_lookup(&r, "h"), -1);
    EXPECT_TRUE(logged("Error 2: cannot stat '" + khu.at("lib/user/ruser1") + "'."))
        << captured_log();

    khu.write("lib/user/ruser1", "");
    captured_log().clear();
    EXPECT_EQ(remote_user_lookup(&r, "h"), -1);
    EXPECT_TRUE(logged("Error: nothing in '" + khu.at("lib/user/ruser1") + "'.")) << captured_log();

    // The result for the empty file must not be kept: the next lookup has to see this line.
    khu.write("lib/user/ruser1", "h sspi!/one\n");
    ASSERT_EQ(remote_user_lookup(&r, "h"), 0);
    EXPECT_STREQ(r.remote_root, "/one");
    // A longer file with a new time is read again.
    khu.write("lib/user/ruser1", "# grown\n# grown more\nh sspi!/two-and-longer\n");
    // Leaves the access time alone and sets the modification time to 12345 seconds after the
    // epoch. Two quick writes could otherwise carry the same time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, khu.at("lib/user/ruser1").c_str(), times, 0), 0);
    ASSERT_EQ(remote_user_lookup(&r, "h"), 0);
    EXPECT_STREQ(r.remote_root, "/two-and-longer");
}

TEST(AlScramble, RoundTripsAndEscapes) {
    // The last text has 31 characters, the most that fit, because the first of the 32 holds the
    // seed. The others bring in padding characters, escape characters and a byte above 127.
    const char *texts[] = {"",           "a",      "s3cret",
                           "with blank", "tail\\", "\\\\",
                           "caf\xe9",    "x>y<z}", "0123456789012345678901234567890"};
    for (const char *t : texts) {
        for (int seed : {0, 45, 90}) {
            char out[33], back[33];
            ASSERT_EQ(al_scramble_with_seed(t, seed, out), 0) << t;
            ASSERT_EQ(std::strlen(out), 32u);
            EXPECT_EQ(out[0], seed + 33);
            // The range excludes the blank, so a scrambled password remains one word in a
            // remote-user line.
            for (int i = 0; i < 32; ++i) EXPECT_TRUE(out[i] >= 33 && out[i] <= 126) << t;
            ASSERT_EQ(vorn_decrypt(out, back), 0);
            EXPECT_STREQ(back, t);
        }
    }
    char out[33];
    EXPECT_EQ(vorn_encrypt("01234567890123456789012345678901", out), -1);  // 32 characters
    EXPECT_EQ(vorn_encrypt("012345678901234567890123456 x", out), -1);     // blank takes five
    // 25 digits, five characters for the blank and one for `x` make exactly 31. The line above
    // needs 27 + 5 + 1 = 33.
    EXPECT_EQ(vorn_encrypt("0123456789012345678901234 x", out), 0);
    // `out[0]` is read only after a successful call; a failure yields -1, which makes the
    // comparison fail.
    EXPECT_EQ(vorn_scramble_seed() + 33, vorn_encrypt("a", out) == 0 ? out[0] : -1);

    // The same seed gives the same form; another seed another first character.
    char a[33], b[33], c[33];
    al_scramble_with_seed("same", 5, a);
    al_scramble_with_seed("same", 5, b);
    al_scramble_with_seed("same", 6, c);
    EXPECT_STREQ(a, b);
    EXPECT_NE(a[0], c[0]);
}

TEST(AlScramble, UnscrambleIsBounded) {
    // The escape of 65 is the letter A; a pair without a number and brace stays as it is.
    char plain[40] = "><65}B><x}";
    // The plain form has 10 characters, so 21 backslashes fill it up to 31.
    std::string padded = std::string(plain) + std::string(31 - std::strlen(plain), '\\');
    // Scramble the raw plain form by hand with the generator the scrambler uses.
    char form[33];
    form[0] = 33 + 3;
    // The generator's state is shared, so it is seeded right before the loop, which draws one
    // number per character in order.
    al_srandom(3);
    for (int i = 0; i < 31; ++i) {
        const int c = static_cast<unsigned char>(padded[static_cast<size_t>(i)]);
        // The shift lies between 0 and 92. A sum above 126 wraps by 94: a backslash, 92, shifted
        // by 40 gives 132 and becomes 38, which keeps the result within 33 to 126.
        const int k = 92 - al_random() % 93;
        form[i + 1] = static_cast<char>(c + k <= 126 ? c + k : c + k - 94);
    }
    form[32] = '\0';
    char out[33];
    // Six is the length after the escape has become one letter and the padding has been dropped.
    ASSERT_EQ(al_unscramble(form, out, sizeof out), 6);
    EXPECT_STREQ(out, "AB><x}");

    // Output that does not fit is refused, not cut or overrun.
    char small[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(al_unscramble(form, small, 3), -1);
    EXPECT_EQ(small[0], '\0');
    // The call was told of three bytes, so the fourth is a guard that must keep its mark.
    EXPECT_EQ(small[3], '#');
    const std::string long_field(200, 'z');
    char field_out[33];
    EXPECT_EQ(al_unscramble(long_field.c_str(), field_out, sizeof field_out), -1);
    EXPECT_EQ(al_unscramble("", field_out, sizeof field_out), 0);
}

// Message windows between real processes, and the window-station state around them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/al_env.h"
#include "platform/al_resource.h"
#include "platform/al_winsta.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

// Codes the peer understands.
constexpr uint32_t kStop = 0;      // answer 0 and leave the loop
constexpr uint32_t kSum = 1;       // answer the sum of the data bytes
constexpr uint32_t kCallBack = 2;  // send kSum with the data back to the sender, answer its + 1
constexpr uint32_t kVanish = 3;    // end the process without answering
constexpr uint32_t kSender = 4;    // answer the sender's process id

// Set by peer_callback while al_msgwin_dispatch runs it and read by the loop in the Peer
// constructor. Both happen in the forked child, so the test process's copy stays untouched.
bool g_stop = false;

// Bytes are read as unsigned, so 250 adds 250 and not -6: {1, 2, 3, 250} gives 256.
int sum_bytes(const void *data, uint32_t length) {
    int sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += static_cast<const unsigned char *>(data)[i];
    return sum;
}

// Runs in the peer process. Its return value travels back as the result of the sender's
// SendMessageToPid, which is how the tests see what arrived.
int peer_callback(int sender, uint32_t code, void *data, uint32_t length) {
    switch (code) {
        case kStop:
            g_stop = true;
            return 0;
        case kSum:
            // A null pointer gives -7 when the length is zero and -8 when it is not, so a test can
            // tell an empty message from one that lost its data.
            return data == nullptr ? (length == 0 ? -7 : -8) : sum_bytes(data, length);
        case kCallBack:
            // This send is nested: the first sender is still blocked waiting for the answer to
            // kCallBack, so it must have a window and serve it meanwhile. A failed send (-1) would
            // come out as 0.
            return SendMessageToPid(sender, kSum, length, data) + 1;
        case kVanish:
            _exit(0);
        case kSender:
            return sender;
        default:
            return -100;
    }
}

// A peer process with a message window, served from its own loop until it is told to stop.
class Peer {
  public:
    // The constructor returns in the parent alone; the child leaves each branch through _exit, so
    // it cannot run on into the test body or the test framework.
    explicit Peer(bool with_window = true) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The fork copies the parent's state, which may include a window of the test process,
            // so it is reset before the peer makes its own.
            al_winsta_reset();
            const bool made = !with_window || CreateMessageWindow(peer_callback) != nullptr;
            const char flag = made ? '1' : '0';
            // The flag is written after the window has been made. The parent blocks reading it, so
            // once ready() is true a message can be sent without racing the peer's start.
            if (write(ready[1], &flag, 1) != 1) _exit(2);
            if (!with_window) {
                // A windowless peer has no message that could stop it; it sits here until the
                // destructor kills it.
                pause();
                _exit(0);
            }
            g_stop = false;
            while (!g_stop && al_msgwin_dispatch(-1) >= 0) {
            }
            _exit(0);
        }
        // The parent must give up its write end, or the read below would hang if the child died
        // before writing. With it closed the read meets end of file and the peer counts as not
        // ready.
        close(ready[1]);
        char flag = '0';
        ready_ = read(ready[0], &flag, 1) == 1 && flag == '1';
        close(ready[0]);
    }
    ~Peer() {
        // After wait() or a failed fork pid_ is -1, and kill(-1, SIGKILL) would hit every process
        // the user may signal.
        if (pid_ <= 0) return;
        // WNOHANG returns 0 while the peer still runs, and then it is killed and reaped. A peer
        // that has already ended is reaped by this call itself.
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const { return pid_; }
    bool ready() const { return pid_ > 0 && ready_; }
    // Waits for the peer to end; its exit status.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        // The id has been reaped and the system may reuse it, so it is dropped to keep the
        // destructor from signalling a stranger.
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The added 1000 shows which process answered: the same bytes summed by a peer come back without
// it.
int own_callback(int, uint32_t code, void *data, uint32_t length) {
    return code == kSum ? 1000 + sum_bytes(data, length) : -1;
}

class MsgWinTest : public KhuTest {
  protected:
    void SetUp() override {
        set_khu_tmp(khu.at("tmp").c_str());
        al_register_resource_table(al_general_resources());
        al_winsta_reset();
        al_set_resource("no_ipc_msg_window", "0", 1);
        captured_log().clear();
        log_set_log_hook(capture_log_message);
    }
    void TearDown() override {
        // The hook goes first, so nothing the clean-up logs ends up in the captured text.
        log_set_log_hook(nullptr);
        al_set_resource("no_ipc_msg_window", "0", 1);
        al_winsta_reset();
    }
    static bool logged(const std::string &text) {
        return captured_log().find(text) != std::string::npos;
    }
};

TEST_F(MsgWinTest, SendReturnsThePeersCallbackResult) {
    Peer peer;
    ASSERT_TRUE(peer.ready());
    const unsigned char bytes[] = {1, 2, 3, 250};
    EXPECT_EQ(SendMessageToPid(peer.pid(), kSum, sizeof bytes, bytes), 256);
    EXPECT_EQ(SendMessageToPid(peer.pid(), kSum, 0, nullptr), -7);  // no data: a null pointer
    EXPECT_EQ(SendMessageToPid(peer.pid(), kSender, 0, nullptr), static_cast<int>(getpid()));
    // The largest message crosses whole.
    std::vector<unsigned char> big(AL_MSGWIN_MAX_DATA, 1);
    // With all bytes set to 1 the sum equals the length, so a single lost byte would show.
    EXPECT_EQ(SendMessageToPid(peer.pid(), kSum, AL_MSGWIN_MAX_DATA, big.data()),
              AL_MSGWIN_MAX_DATA);
    // The stop has to come before wait(), which blocks until the peer ends.
    EXPECT_EQ(SendMessageToPid(peer.pid(), kStop, 0, nullptr), 0);
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_EQ(captured_log(), "");
}

// While waiting for its answer a sender serves its own window, so a peer may call back.
TEST_F(MsgWinTest, PeerMayCallTheSenderBackWhileItWaits) {
    ASSERT_NE(CreateMessageWindow(own_callback), nullptr);
    Peer peer;
    ASSERT_TRUE(peer.ready());
    const unsigned char bytes[] = {5, 6};
    // The bytes add up to 11, own_callback here answers 1011 and the peer adds 1, giving 1012. If
    // the waiting sender did not serve its window, both processes would wait for one another.
    EXPECT_EQ(SendMessageToPid(peer.pid(), kCallBack, sizeof bytes, bytes), 1000 + 11 + 1);
    // A message to one's own window is handled at once.
    EXPECT_EQ(SendMessageToPid(static_cast<int>(getpid()), kSum, sizeof bytes, bytes), 1011);
    EXPECT_EQ(SendMessageToPid(peer.pid(), kStop, 0, nullptr), 0);
    EXPECT_EQ(peer.wait(), 0);
}

TEST_F(MsgWinTest, ProcessWithoutWindowIsNotFoundAndTheStationIsRestored) {
    Peer windowless(false);
    ASSERT_TRUE(windowless.ready());
    char station[AL_WINSTA_NAME_SIZE], desktop[AL_WINSTA_NAME_SIZE];
    // A running process without a window, the test process itself, which has made none, and two
    // numbers that are no process id.
    for (int pid : {windowless.pid(), static_cast<int>(getpid()), 0, -5}) {
        captured_log().clear();
        EXPECT_EQ(SendMessageToPid(pid, kSum, 0, nullptr), -1) << pid;
        EXPECT_TRUE(logged("FindWindow() for process " + std::to_string(pid) + " failed\n"))
            << captured_log();
        ASSERT_EQ(GetWinStationNames(station, desktop), 1);
        EXPECT_STREQ(station, "WinSta0");
        EXPECT_STREQ(desktop, "Default");
    }
}

TEST_F(MsgWinTest, PeerEndingBeforeItAnswersGivesMinusOne) {
    Peer peer;
    ASSERT_TRUE(peer.ready());
    EXPECT_EQ(SendMessageToPid(peer.pid(), kVanish, 0, nullptr), -1);
    // -1 is also the result when no window is found, so the log text is what tells the two cases
    // apart.
    EXPECT_TRUE(logged("closed its window before answering")) << captured_log();
}

TEST_F(MsgWinTest, DataTooLongOrMissingIsRefused) {
    Peer peer;
    ASSERT_TRUE(peer.ready());
    std::vector<unsigned char> big(AL_MSGWIN_MAX_DATA + 1, 1);
    EXPECT_EQ(SendMessageToPid(peer.pid(), kSum, AL_MSGWIN_MAX_DATA + 1, big.data()), -1);
    // The peer would answer -8 to a null pointer with a length, so -1 shows the message was not
    // delivered to its callback.
    EXPECT_EQ(SendMessageToPid(peer.pid(), kSum, 4, nullptr), -1);
    EXPECT_TRUE(logged("refused")) << captured_log();
    EXPECT_EQ(SendMessageToPid(peer.pid(), kStop, 0, nullptr), 0);
    EXPECT_EQ(peer.wait(), 0);
}

TEST_F(MsgWinTest, ResourceSwitchesMessageWindowsOff) {
    Peer peer;
    ASSERT_TRUE(peer.ready());
    // The switch is set in a child, so the parent's resource stays "0" and it can still send the
    // stop at the end.
    ChildResult r = run_in_child([&] {
        al_set_resource("no_ipc_msg_window", "1", 1);
        log_set_log_hook(nullptr);
        captured_log().clear();
        log_set_log_hook(capture_log_message);
        const int sent = SendMessageToPid(peer.pid(), kSum, 0, nullptr);
        const int made = CreateMessageWindow(own_callback) != nullptr ? 1 : 0;
        std::printf("%d %d|%s", sent, made, captured_log().c_str());
    });
    EXPECT_EQ(r.out.substr(0, 5), "-1 0|");
    EXPECT_NE(r.out.find("SendMessageToPid disabled by resource 'no_ipc_msg_window:1'\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(SendMessageToPid(peer.pid(), kStop, 0, nullptr), 0);
}

TEST_F(MsgWinTest, WindowIsMadeOncePerProcessAndNotInherited) {
    al_msgwin *window = CreateMessageWindow(own_callback);
    ASSERT_NE(window, nullptr);
    // The second call hands back the existing window even though it passes a null callback.
    EXPECT_EQ(CreateMessageWindow(nullptr), window);
    EXPECT_GE(al_msgwin_fd(), 0);
    // 0 means a window with nothing waiting; without a window the same call gives -1, as checked
    // at the end.
    EXPECT_EQ(al_msgwin_dispatch(0), 0);
    // A forked child does not own its parent's window and makes one of its own.
    ChildResult r = run_in_child([] {
        std::printf("%d ", al_msgwin_fd());
        std::printf("%d", CreateMessageWindow(own_callback) != nullptr ? 1 : 0);
    });
    EXPECT_EQ(r.out, "-1 1");
    al_msgwin_destroy();
    EXPECT_EQ(al_msgwin_fd(), -1);
    EXPECT_EQ(al_msgwin_dispatch(0), -1);
}

TEST_F(MsgWinTest, WindowsLiveInAPrivateFolderOfTheInstallation) {
    const std::string folder = khu.at("tmp/msgwin");
    const std::string socket_file = folder + "/VornWnd" + std::to_string(getpid());
    // A folder others may enter is closed to them first.
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // mkdir's mode is narrowed by the umask, so chmod is needed to really open the folder to
    // others.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_NE(CreateMessageWindow(own_callback), nullptr) << captured_log();
    struct stat st;
    // lstat does not follow links, so a symbolic link in place of the folder or the socket would
    // fail these checks.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(socket_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    al_msgwin_destroy();
    EXPECT_NE(lstat(socket_file.c_str(), &st), 0) << "removed with the window";
    // A socket file left by an ended process of the same id is replaced.
    const int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_file.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
    // Closing a bound socket leaves its file behind, and a new bind to that path fails while the
    // file exists. The window can be made only if the leftover is removed first.
    close(stale);
    EXPECT_NE(CreateMessageWindow(own_callback), nullptr) << captured_log();
}

TEST_F(MsgWinTest, TheSenderIsWhoTheKernelSaysNotWhatTheMessageSays) {
    Peer peer;
    ASSERT_TRUE(peer.ready());
    // A message of the window format that claims to come from process 1.
    struct {
        uint32_t magic = 0x564d5731;
        int32_t sender = 1;
        uint32_t code = kSender;
        uint32_t length = 0;
        uint64_t sequence = 77;
    } forged;
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un self{};
    self.sun_family = AF_UNIX;  // an address of the kernel's choosing for the answer
    // Passing just the size of the family makes Linux bind the socket to an abstract address. An
    // unbound datagram socket would give the peer nowhere to send its answer.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&self), sizeof(sa_family_t)), 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::snprintf(to.sun_path, sizeof to.sun_path, "%s/VornWnd%d",
                  khu.at("tmp/msgwin").c_str(), peer.pid());
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
    ASSERT_EQ(send(fd, &forged, sizeof forged, 0), static_cast<ssize_t>(sizeof forged));
    struct {
        uint32_t magic;
        int32_t result;
        uint64_t sequence;
    } reply{};
    pollfd p{fd, POLLIN, 0};
    // The 30-second limit turns a missing answer into a failure instead of a hang.
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    ASSERT_EQ(recv(fd, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
    close(fd);
    EXPECT_EQ(reply.sequence, 77u);
    // kSender answers the sender handed to the callback: the test process's real id, not the 1
    // written in the message.
    EXPECT_EQ(reply.result, static_cast<int32_t>(getpid()));
    EXPECT_EQ(SendMessageToPid(peer.pid(), kStop, 0, nullptr), 0);
}

TEST_F(MsgWinTest, StationSwitchesReportThePreviousState) {
    char station[AL_WINSTA_NAME_SIZE], desktop[AL_WINSTA_NAME_SIZE];
    EXPECT_EQ(CreateVornWinStation(), 1);
    EXPECT_EQ(SwitchWinStation(0), 0);
    EXPECT_EQ(SwitchWinStation(4), 0);
    // The previous state is still the interactive one, so the two refused switches above, which
    // returned 0, changed nothing.
    EXPECT_EQ(SwitchWinStation(AL_WINSTA_PRIVATE), AL_WINSTA_INTERACTIVE);
    ASSERT_EQ(GetWinStationNames(station, desktop), 1);
    EXPECT_STREQ(station, "VornWinstation");
    EXPECT_STREQ(desktop, "VornDesktop");
    EXPECT_EQ(SwitchWinStation(AL_WINSTA_PRIVATE), AL_WINSTA_PRIVATE);
    EXPECT_EQ(SwitchWinStation(AL_WINSTA_INTERACTIVE), AL_WINSTA_PRIVATE);
    ASSERT_EQ(GetWinStationNames(station, desktop), 1);
    EXPECT_STREQ(station, "WinSta0");
    EXPECT_STREQ(desktop, "Default");
    EXPECT_EQ(GetWinStationNames(nullptr, desktop), 0);
}

}  // namespace

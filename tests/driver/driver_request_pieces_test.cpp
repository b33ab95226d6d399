// Requests of every kind with announced lengths reaching our driver in pieces: the driver's server
// runs in this process over a real socket pair; each request is split at every byte, the second
// piece sent once the server has read the first, and each is answered as the request sent whole.
// A request whose rest does not come within the body wait ends the connection, logged, rather
// than being read out of step with the next.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "servers/driver/driver_codes.h"
#include "servers/driver/driver_core.h"
#include "servers/driver/driver_requests.h"
#include "servers/driver/driver_settings.h"
#include "servers/driver/driver_wire.h"
#include "support/raw_driver.h"
#include "support/socket_pair.h"

using namespace zdbtest;

namespace {

// Exactly n bytes from `fd` (fewer at its end).
std::string read_n(int fd, size_t n) {
    std::string out(n, '\0');
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, out.data() + done, n - done);
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    out.resize(done);
    return out;
}

// The driver's server over a socket pair in a thread of its own, serving until the test's side
// ends.
class ServedPair {
  public:
    explicit ServedPair(int body_wait_ms = 60000) : wire_(pair_.reader()) {
        settings_.body_wait = body_wait_ms;
        server_ = std::make_unique<driver::Server>(wire_, settings_, 0, nullptr);
        thread_ = std::thread([this] {
            end_ = driver::serve_requests(wire_, *server_);
            // As the driver program closes its connection when it stops serving.
            ::shutdown(pair_.reader(), SHUT_RDWR);
        });
    }
    ~ServedPair() {
        if (thread_.joinable()) finish();
    }
    int client() const { return pair_.fd[1]; }
    // Ends the test's side and waits for the server: why it stopped.
    driver::ServeEnd finish() {
        ::shutdown(client(), SHUT_WR);
        thread_.join();
        return end_;
    }
    const driver::Wire &wire() const { return wire_; }

  private:
    SocketPair pair_;
    driver::Wire wire_;
    driver::Settings settings_;
    std::unique_ptr<driver::Server> server_;
    std::thread thread_;
    driver::ServeEnd end_ = driver::ServeEnd::kLost;
};

TEST(DriverRequestPieces, EveryRequestKindSplitAtEveryByteIsAnsweredAsSentWhole) {
    uint32_t rows = 0;
    const std::string store = row_store(kArticle, {{1, 0, std::string(22, 'x')}}, &rows);
    const struct {
        const char *name;
        std::string request;
    } cases[] = {
        {"EXE_SYSTEM", Bytes().u8(DRV_EXE_SYSTEM).u32(DRV_SYS_ECHO).u16(5).raw("piece").bytes()},
        {"EXE_SESSION", Bytes().u8(DRV_EXE_SESSION).u32(9).u32(2).u16(4).raw("name").bytes()},
        // The language level packet (token 3, token 7, bs4 1), framed by its length.
        {"SQL_MESSAGE",
         Bytes()
             .u8(DRV_SQL_MESSAGE)
             .u32(16)
             .raw(std::string("\x03\x0b\0\0\0\x07\x03\0\x07\x07\0\x03\x01\0\0\0", 16))
             .bytes()},
        {"EXE_UPDATE", Bytes()
                           .u8(DRV_EXE_UPDATE)
                           .u32(9)
                           .u16(1)
                           .raw("tcart001")
                           .u16(1)
                           .u32(static_cast<uint32_t>(store.size()))
                           .u32(rows)
                           .raw(store)
                           .bytes()},
        {"DD_INFO_TABLE", dd_info(9, "tcart001", 1, kArticle, kArticleKeys)},
        {"EXE_ROW_CNTR", Bytes()
                             .u8(DRV_EXE_ROW_CNTR)
                             .u32(9)
                             .str("tcart001")
                             .u16(1)
                             .u32(0)
                             .u16(6)
                             .raw("A1    ")
                             .bytes()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServedPair served;
        // The reply to the request sent whole: the server writes it in one piece.
        ASSERT_TRUE(write_all(served.client(), c.request));
        pollfd ready{served.client(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, -1), 1);
        char buffer[65536];
        const ssize_t got = ::recv(served.client(), buffer, sizeof buffer, MSG_DONTWAIT);
        ASSERT_GT(got, 0);
        const std::string whole(buffer, static_cast<size_t>(got));
        for (size_t at = 1; at < c.request.size(); ++at) {
            ASSERT_TRUE(write_all(served.client(), c.request.substr(0, at)));
            wait_read(served.client());
            ASSERT_TRUE(write_all(served.client(), c.request.substr(at)));
            ASSERT_EQ(read_n(served.client(), whole.size()), whole) << "split at " << at;
        }
        EXPECT_EQ(served.finish(), driver::ServeEnd::kInputEnd);
    }
}

TEST(DriverRequestPieces, ARequestWhoseRestDoesNotComeWithinTheBodyWaitEndsTheConnection) {
    ServedPair served(200);
    const std::string request =
        Bytes().u8(DRV_EXE_SYSTEM).u32(DRV_SYS_ECHO).u16(5).raw("piece").bytes();
    ASSERT_TRUE(write_all(served.client(), request.substr(0, 7)));
    // The server gives up on its own after the body wait; the test's side is still open.
    char byte = 0;
    EXPECT_EQ(::read(served.client(), &byte, 1), 0);
    EXPECT_EQ(served.finish(), driver::ServeEnd::kOutOfStep);
    EXPECT_EQ(served.wire().refused(), "the request did not arrive whole within 200 ms");
}

}  // namespace

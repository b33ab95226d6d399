// A request whose handler fails with an exception before it has read the request whole: when the
// request announced its lengths, the driver reads past exactly the bytes it still owes, however
// long the client pauses while writing them, and the next request is read in step. The driver's
// server runs in this process over a real socket pair; the program replaces the allocation
// functions so that the request's first allocation fails.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "servers/driver/driver_codes.h"
#include "servers/driver/driver_core.h"
#include "servers/driver/driver_requests.h"
#include "servers/driver/driver_settings.h"
#include "servers/driver/driver_wire.h"
#include "support/counting_new.h"
#include "support/raw_driver.h"
#include "support/socket_pair.h"

using namespace zdbtest;

namespace {

// Everything `fd` gives until its end.
std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

std::string echo_request() {
    return Bytes().u8(DRV_EXE_SYSTEM).u32(DRV_SYS_ECHO).u16(4).raw("ping").bytes();
}

// A row store of `n` bytes that is no request of any kind when read as one: bytes 0xEE.
std::string filler(size_t n) {
    return std::string(n, '\xEE');
}

TEST(DriverFailedRequestRest, TheBytesARequestStillOwesAreReadPastAcrossAPause) {
    const struct {
        const char *name;
        std::string request;
        size_t first;        // bytes sent before the pause
        std::string answer;  // the failed request's answer
    } cases[] = {
        {"EXE_SYSTEM",
         Bytes().u8(DRV_EXE_SYSTEM).u32(DRV_SYS_ECHO).u16(300).raw(filler(300)).bytes(), 40,
         Bytes().u16(0).u32(DRV_REPLY_MEMORY).bytes()},
        {"EXE_SESSION", Bytes().u8(DRV_EXE_SESSION).u32(1).u32(2).u16(300).raw(filler(300)).bytes(),
         40, Bytes().u16(0).u32(DRV_REPLY_MEMORY).bytes()},
        // Two table entries: the pause falls inside the first one's row store, and the second
        // entry's header and store follow it.
        {"EXE_UPDATE",
         Bytes()
             .u8(DRV_EXE_UPDATE)
             .u32(1)
             .u16(2)
             .raw("tart001 ")
             .u16(1)
             .u32(200)
             .u32(3)
             .raw(filler(200))
             .raw("tart002 ")
             .u16(1)
             .u32(100)
             .u32(2)
             .raw(filler(100))
             .bytes(),
         60, Bytes().u32(DRV_REPLY_MEMORY).bytes()},
        {"SQL_MESSAGE", Bytes().u8(DRV_SQL_MESSAGE).u32(300).raw(filler(300)).bytes(), 40,
         Bytes().u32(0).bytes()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        driver::Wire wire(pair.reader());
        driver::Settings settings;
        settings.body_wait = 60000;
        driver::Server server(wire, settings, 0, nullptr);
        ASSERT_TRUE(write_all(pair.fd[1], c.request.substr(0, c.first)));
        // The client pauses well beyond the quiet that ends the rest of a request without
        // announced lengths, then writes the rest and an echo, and ends its side.
        const int client = pair.fd[1];
        const std::string rest = c.request.substr(c.first) + echo_request();
        std::thread writer([client, rest] {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            write_all(client, rest);
            ::shutdown(client, SHUT_WR);
        });
        g_countdown = 0;
        const driver::ServeEnd end = driver::serve_requests(wire, server);
        g_countdown = -1;
        writer.join();
        ASSERT_TRUE(wire.flush());
        ::shutdown(pair.reader(), SHUT_WR);
        EXPECT_EQ(end, driver::ServeEnd::kInputEnd);
        const std::string replies = read_all(client);
        const std::string echo = Bytes().u16(4).raw("ping").u32(DRV_REPLY_OK).bytes();
        EXPECT_EQ(replies, c.answer + echo);
    }
}

}  // namespace

#include "servers/driver/driver_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace driver {

namespace {

// Waits for input on `fd` until `deadline` (a time passed: only looks), again after a signal: 1
// when there is input (or a hang-up or an error, which the read reports), 0 when the time ran
// out, -1 when the wait itself failed.
int wait_input(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int rc =
            ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX)));
        if (rc < 0 && errno == EINTR) continue;
        return rc < 0 ? -1 : (rc == 0 ? 0 : 1);
    }
}

}  // namespace

bool Wire::fill() {
    if (channel_.read != nullptr) {
        eof_ = true;  // everything of this step was taken by take_waiting
        return false;
    }
    if (has_deadline_ && wait_input(fd_, deadline_) == 0) {
        timed_out_ = true;
        eof_ = false;
        return false;
    }
    if (!fill_from(fd_, in_, sizeof in_)) return false;
    filled_ += in_len_;
    return true;
}

bool Wire::resync(int quiet_ms, int quiet_after_mark_ms, unsigned char mark, size_t max_bytes,
                  std::chrono::steady_clock::time_point deadline) {
    if (channel_.read != nullptr || fd_ < 0) {
        drop_ready();
        return true;
    }
    size_t dropped = in_len_ - in_pos_;
    bool at_mark = in_pos_ < in_len_ && in_data_[in_len_ - 1] == mark;
    in_pos_ = in_len_;
    for (;;) {
        const int quiet = at_mark ? quiet_after_mark_ms : quiet_ms;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, quiet));
        const int rc =
            wait_input(fd_, std::chrono::steady_clock::now() + std::chrono::milliseconds(wait));
        if (rc < 0) return false;
        if (rc == 0) return wait == quiet;  // quiet for the whole period, not cut short
        const ssize_t n = ::read(fd_, in_, sizeof in_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the client went away: nothing to follow
        dropped += static_cast<size_t>(n);
        at_mark = in_[n - 1] == mark;
        if (dropped > max_bytes) return false;
    }
}

bool Wire::take_waiting() {
    constexpr size_t kPiece = 16 * 1024;   // room asked of the channel at least per read
    constexpr size_t kKeep = 1024 * 1024;  // input kept allocated between steps
    if (channel_.read == nullptr) return false;
    // The bytes not read yet move to the front; channel_in_'s size is its room, in_len_ the bytes
    // in it.
    size_t used = 0;
    if (in_data_ == channel_in_.data() && in_pos_ < in_len_) {
        used = in_len_ - in_pos_;
        std::memmove(channel_in_.data(), channel_in_.data() + in_pos_, used);
    }
    if (used == 0 && channel_in_.size() > kKeep) {
        channel_in_.clear();
        channel_in_.shrink_to_fit();
    }
    const size_t before = used;
    long n = 0;
    for (;;) {
        if (channel_in_.size() - used < kPiece)
            channel_in_.resize(std::max(channel_in_.size() * 2, used + kPiece));
        errno = 0;
        n = channel_.read(channel_.descriptor, channel_in_.data() + used,
                          static_cast<long>(channel_in_.size() - used));
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    in_data_ = channel_in_.data();
    in_pos_ = 0;
    in_len_ = used;
    filled_ += used - before;
    return n == 0;
}

void Wire::drop_ready() {
    in_pos_ = in_len_;
    if (channel_.read != nullptr || fd_ < 0) return;
    for (;;) {
        if (wait_input(fd_, std::chrono::steady_clock::now()) != 1) return;
        const ssize_t n = ::read(fd_, in_, sizeof in_);
        if (n <= 0) return;
    }
}

bool Wire::skip(size_t n) {
    unsigned char scratch[512];
    while (n > 0) {
        const size_t take = n < sizeof scratch ? n : sizeof scratch;
        if (!read(scratch, take)) return false;
        n -= take;
    }
    return true;
}

bool Wire::get_bytes(size_t n, std::string *out) {
    constexpr size_t kPiece = 1024 * 1024;  // grown by at most this much ahead of the bytes
    out->clear();
    while (out->size() < n) {
        const size_t have = out->size();
        const size_t take = std::min(n - have, kPiece);
        out->resize(have + take);
        if (!read(out->data() + have, take)) {
            out->resize(have);
            return false;
        }
    }
    return true;
}

bool Wire::get_str(std::string *out, size_t max) {
    out->clear();
    for (;;) {
        if (in_pos_ == in_len_ && !fill()) return false;
        // The text's bytes up to its NUL, or all of the input there is.
        const unsigned char *start = in_data_ + in_pos_;
        const auto *nul =
            static_cast<const unsigned char *>(std::memchr(start, 0, in_len_ - in_pos_));
        const size_t take = nul != nullptr ? static_cast<size_t>(nul - start) : in_len_ - in_pos_;
        if (take > max - out->size()) return refuse("text longer than " + std::to_string(max));
        out->append(reinterpret_cast<const char *>(start), take);
        in_pos_ += take;
        if (nul != nullptr) {
            ++in_pos_;
            return true;
        }
    }
}

bool Wire::refuse(const std::string &why) {
    if (refused_.empty()) refused_ = why;
    return false;
}

bool Wire::flush() {
    const size_t length = out_len_;
    if (channel_.write != nullptr) {
        if (length > 0 && channel_.write(channel_.descriptor, out_.get(),
                                         static_cast<long>(length)) != static_cast<long>(length))
            return false;
        out_len_ = 0;
    } else if (!send_to(fd_)) {
        return false;
    }
    sent_ += length;
    return true;
}

bool Wire::take_back(uint64_t mark) {
    if (mark < sent_ || mark > written()) return false;
    out_len_ = static_cast<size_t>(mark - sent_);
    return true;
}

}  // namespace driver

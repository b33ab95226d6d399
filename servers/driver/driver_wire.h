// The driver's side of the wire: a buffered reader and writer over the connection's socket (or,
// for a driver inside the client's process, over the channel operations it was handed), with
// big-endian integers. Every read says whether the bytes were there; nothing is read past what the
// request announced. A request whose layout cannot be followed (a text or count beyond what the
// driver accepts) is refused: the reader remembers why, and the driver closes the connection
// rather than guess where the next request begins.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "servers/common/peer_wire.h"

namespace driver {

// The byte transport of a driver inside the client's process: the channel's read and write
// operations and the descriptor to hand them. read gives 0 when nothing is waiting. Requests and
// replies pass through the same channel, so the driver takes the requests waiting at the start of
// a step (take_waiting) and reads nothing more from the channel until the next step: the replies
// it writes meanwhile are the client's.
struct WireChannel {
    long (*read)(intptr_t descriptor, void *buffer, long size) = nullptr;
    long (*write)(intptr_t descriptor, const void *data, long size) = nullptr;
    intptr_t descriptor = 0;
};

class Wire : public peer::BufferedWire {
  public:
    // A reply of up to kReplyBuffer bytes (a block of result rows, say) is sent in one write, so
    // that the client wakes once for it.
    static constexpr size_t kReplyBuffer = 256 * 1024;

    explicit Wire(int fd) : BufferedWire(kReplyBuffer), fd_(fd) {}
    // Over a channel: "end of input" (eof()) then means that nothing more was waiting at the
    // start of the step.
    explicit Wire(const WireChannel &channel)
        : BufferedWire(kReplyBuffer), fd_(-1), channel_(channel) {}

    // Over a channel: appends everything now waiting in it to the input not yet read. False when
    // the channel has failed (what was taken stays readable).
    bool take_waiting();

    // Reads and drops n bytes.
    bool skip(size_t n);
    // Reads n bytes into *out (replacing its contents); *out grows as the bytes arrive, so that a
    // length announced costs memory only once its bytes are there. False when the input ends
    // first (*out then holds what arrived).
    bool get_bytes(size_t n, std::string *out);
    // A NUL-terminated text of at most `max` characters; false at end of input, or refused when
    // longer.
    bool get_str(std::string *out, size_t max);
    // The input that has arrived and is not read yet (without waiting for more), and the taking
    // of n of those bytes (n at most their count) as read.
    const unsigned char *buffered(size_t *n) const {
        *n = in_len_ - in_pos_;
        return in_data_ + in_pos_;
    }
    void consume(size_t n) { in_pos_ += n; }
    // Drops the input that has arrived, also what the socket holds ready now, without waiting:
    // the rest of a request that cannot be read in step.
    void drop_ready();
    // Drops the rest of a request that cannot be followed, for the next request to be read in
    // step: the client sends a request whole and then waits for its reply, so everything that
    // arrives until the input stays quiet for `quiet_ms` belongs to it (`quiet_after_mark_ms` when
    // the last byte dropped is `mark`, the byte a whole request ends with). Bounded: at most
    // `max_bytes` are dropped, and nothing is waited for past `deadline`. False when the input did
    // not fall quiet within those bounds or failed (the connection cannot be followed any more).
    // Over a channel, the same as drop_ready().
    bool resync(int quiet_ms, int quiet_after_mark_ms, unsigned char mark, size_t max_bytes,
                std::chrono::steady_clock::time_point deadline);
    // The input bytes of the connection taken as read so far (those dropped by drop_ready and
    // resync aside): a position for counting the bytes a request still owes.
    uint64_t consumed() const { return filled_ - (in_len_ - in_pos_); }
    // Whether the input comes through a channel (else a socket or pipe).
    bool over_channel() const { return channel_.read != nullptr || fd_ < 0; }
    // A deadline for the reads that follow, until clear_deadline(): a read that would wait past
    // it fails, with timed_out() true (and eof() false).
    void set_deadline(std::chrono::steady_clock::time_point deadline) {
        deadline_ = deadline;
        has_deadline_ = true;
        timed_out_ = false;
    }
    void clear_deadline() { has_deadline_ = false; }
    bool timed_out() const { return timed_out_; }
    // Marks the request as one whose layout cannot be followed; returns false.
    bool refuse(const std::string &why);
    // Why the request was refused ("" when it was not).
    const std::string &refused() const { return refused_; }

    bool put_str(const std::string &text) { return put(text.c_str(), text.size() + 1); }
    bool flush() override;
    // The reply bytes written so far, sent or buffered: a mark for take_back.
    uint64_t written() const { return sent_ + out_len_; }
    // Drops the reply bytes written after `mark` (written() then is `mark` again). False when some
    // of them have been sent already: then nothing is dropped.
    bool take_back(uint64_t mark);

  private:
    bool fill() override;

    int fd_;
    WireChannel channel_;
    std::string refused_;
    uint64_t sent_ = 0;    // reply bytes sent by flush()
    uint64_t filled_ = 0;  // input bytes taken into the buffer by fill() and take_waiting()
    bool has_deadline_ = false, timed_out_ = false;
    std::chrono::steady_clock::time_point deadline_;
    unsigned char in_[64 * 1024];
    std::vector<unsigned char> channel_in_;  // the input of a step over a channel
};

}  // namespace driver

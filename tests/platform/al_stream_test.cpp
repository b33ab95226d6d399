// Buffered streams: the mode table, the buffer logic over callbacks of our own, lines, big-endian
// data, strings, formatted output and memory streams.
#include "platform/al_stream.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/fuzz_runs.h"
#include "support/khu_root.h"

namespace {

// A device behind a stream: bytes in a vector, with counters of every callback and knobs to make
// a read fail or writes partial or stall.
struct Device {
    std::string data;
    int64_t at = 0;
    int reads = 0, writes = 0, seeks = 0, closes = 0;
    int failing_read = 0;      // the read call (counted from 1) that fails once with EIO
    long max_read = 1 << 30;   // bytes given per read call
    long max_write = 1 << 30;  // bytes taken per write call
    long stall_after = -1;     // total bytes after which writes make no progress
    bool fail_writes = false;
    long written = 0;
};

Device *dev(intptr_t d) {
    return reinterpret_cast<Device *>(d);
}

long dev_read(intptr_t d, void *buf, long size) {
    Device *v = dev(d);
    if (++v->reads == v->failing_read) {
        errno = EIO;
        return -1;
    }
    long n = static_cast<long>(v->data.size()) - v->at;
    if (n > size) n = size;
    if (n > v->max_read) n = v->max_read;
    if (n < 0) n = 0;
    std::memcpy(buf, v->data.data() + v->at, static_cast<size_t>(n));
    v->at += n;
    return n;
}

long dev_write(intptr_t d, const void *bytes, long size) {
    Device *v = dev(d);
    v->writes++;
    if (v->fail_writes) {
        errno = EIO;
        return -1;
    }
    long n = size < v->max_write ? size : v->max_write;
    if (v->stall_after >= 0 && v->written + n > v->stall_after) n = v->stall_after - v->written;
    if (n <= 0) return 0;
    if (static_cast<size_t>(v->at) + n > v->data.size()) v->data.resize(v->at + n);
    v->data.replace(static_cast<size_t>(v->at), static_cast<size_t>(n),
                    static_cast<const char *>(bytes), static_cast<size_t>(n));
    v->at += n;
    v->written += n;
    return n;
}

int64_t dev_seek(intptr_t d, int64_t off, int whence) {
    Device *v = dev(d);
    v->seeks++;
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? v->at : v->data.size();
    if (base + off < 0) {
        errno = EINVAL;
        return -1;
    }
    v->at = base + off;
    return v->at;
}

int dev_close(intptr_t d) {
    dev(d)->closes++;
    return 0;
}

al_stream *over(Device &d, const char *mode, int bufsize, int extra = 0) {
    return stream_create(bufsize, reinterpret_cast<intptr_t>(&d), mode, extra, dev_read, dev_write,
                         dev_seek, dev_close, nullptr);
}

std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
    return s;
}

// Reads everything left in a stream byte by byte.
std::string drain(al_stream *s) {
    std::string out;
    for (int c; (c = sgetc(s)) >= 0;) out += static_cast<char>(c);
    return out;
}

}  // namespace

TEST(StreamModes, TableHoldsTheTwentyFourModesAndRefusesOthers) {
    struct Row {
        const char *mode;
        int code;
        int flags;
    };
    const Row rows[] = {
        {"r", 0x404, 0x001},   {"rb", 0x404, 0x001},  {"w", 0x701, 0x002},   {"wb", 0x701, 0x002},
        {"x", 0x711, 0x002},   {"xb", 0x711, 0x002},  {"a", 0x509, 0x002},   {"ab", 0x509, 0x002},
        {"r+", 0x402, 0x003},  {"rb+", 0x402, 0x003}, {"w+", 0x702, 0x003},  {"wb+", 0x702, 0x003},
        {"x+", 0x712, 0x003},  {"xb+", 0x712, 0x003}, {"a+", 0x50a, 0x003},  {"ab+", 0x50a, 0x003},
        {"rt", 0x804, 0x101},  {"wt", 0xb01, 0x102},  {"xt", 0xb11, 0x102},  {"at", 0x909, 0x102},
        {"rt+", 0x802, 0x103}, {"wt+", 0xb02, 0x103}, {"xt+", 0xb12, 0x103}, {"at+", 0x90a, 0x103},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].mode);
        EXPECT_STREQ(al_stream_mode_table[i].mode, rows[i].mode);
        const al_stream_mode *m = stream_mode_lookup(rows[i].mode);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->open_code, rows[i].code);
        EXPECT_EQ(m->stream_flags, rows[i].flags);
    }
    EXPECT_EQ(al_stream_mode_table[24].mode[0], '\0');

    EXPECT_EQ(stream_open_flags(0x701), O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(stream_open_flags(0x712), O_RDWR | O_CREAT | O_TRUNC | O_EXCL);
    EXPECT_EQ(stream_open_flags(0x90a), O_RDWR | O_CREAT | O_APPEND);
    EXPECT_EQ(stream_open_flags(0x804), O_RDONLY);

    for (const char *bad : {"rw", "", "R", "r+b", "wx"}) {
        SCOPED_TRACE(bad);
        Device d;
        errno = 0;
        int code = -7;
        EXPECT_EQ(stream_create(-1, reinterpret_cast<intptr_t>(&d), bad, 0, dev_read, dev_write,
                                dev_seek, dev_close, &code),
                  nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(code, -7);
    }
}

TEST(StreamBuffer, SeekingBackInsideTheReadBufferMakesNoRead) {
    Device d;
    d.data = digits(100);
    al_stream *s = over(d, "r", 16);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 10; ++i) sgetc(s);
    EXPECT_EQ(d.reads, 1);

    ASSERT_EQ(sseek(s, 3, SEEK_SET), 0);
    EXPECT_EQ(stell(s), 3);
    EXPECT_EQ(sgetc(s), '3');
    ASSERT_EQ(sseek(s, -2, SEEK_CUR), 0);
    EXPECT_EQ(sgetc(s), '2');
    ASSERT_EQ(sseek(s, 15, SEEK_SET), 0);  // last byte of the buffer
    EXPECT_EQ(sgetc(s), '5');
    EXPECT_EQ(d.reads, 1);
    EXPECT_EQ(d.seeks, 0);

    // Outside the buffer the seek callback runs and the next byte is read afresh.
    ASSERT_EQ(sseek(s, 50, SEEK_SET), 0);
    EXPECT_EQ(d.seeks, 1);
    EXPECT_EQ(sgetc(s), '0');
    EXPECT_EQ(d.reads, 2);
    EXPECT_EQ(stell(s), 51);

    // After end of file the end is in the buffer: seeking to it and back reads nothing.
    EXPECT_EQ(drain(s).size(), 49u);
    EXPECT_TRUE(seof(s));
    int reads = d.reads;
    ASSERT_EQ(sseek(s, 0, SEEK_END), 0);
    EXPECT_EQ(stell(s), 100);
    ASSERT_EQ(sseek(s, -2, SEEK_CUR), 0);
    EXPECT_FALSE(seof(s));
    EXPECT_EQ(drain(s), "89");
    EXPECT_EQ(d.reads, reads + 1);  // only the read that meets the end again
    EXPECT_EQ(sclose(s), 0);
    EXPECT_EQ(d.closes, 1);
}

TEST(StreamBuffer, SeekBackAfterATransferCutShortReadsTheFile) {
    // A read larger than the buffer goes past it straight to the device. When the device ends or
    // fails during that transfer, the buffer no longer holds the bytes before the position: a
    // seek back into that span must give the file's bytes, not the buffer's.
    struct Case {
        const char *what;
        bool memory;       // a memory stream (unbuffered) instead of a device with a 5-byte buffer
        int size;          // bytes in the file
        long max_read;     // device: bytes per read call
        int failing_read;  // device: the read call that fails once
        long transferred;  // what sread(16) at 34 gives
        int64_t offset;
        int whence;
        int64_t expected;  // where the next byte comes from
    };
    const Case cases[] = {
        {"end of file, back by 2", false, 40, 1 << 30, 0, 6, -2, SEEK_CUR, 38},
        {"end of file, back to 36", false, 40, 1 << 30, 0, 6, 36, SEEK_SET, 36},
        {"read error, back by 2", false, 60, 4, 3, 7, -2, SEEK_CUR, 39},
        {"read error, back to 38", false, 60, 4, 3, 7, 38, SEEK_SET, 38},
        {"memory stream, back by 1", true, 40, 0, 0, 6, -1, SEEK_CUR, 39},
        {"memory stream, back to 39", true, 40, 0, 0, 6, 39, SEEK_SET, 39},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device d;
        d.data = digits(c.size);
        d.max_read = c.max_read;
        d.failing_read = c.failing_read;
        al_stream *s = c.memory ? smem_open(d.data.data(), c.size, "r") : over(d, "r", 5);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(sseek(s, 33, SEEK_SET), 0);
        EXPECT_EQ(sgetc(s), d.data[33]);
        char got[16];
        EXPECT_EQ(sread(s, sizeof got, got), c.transferred);
        EXPECT_EQ(std::string(got, static_cast<size_t>(c.transferred)),
                  d.data.substr(34, static_cast<size_t>(c.transferred)));
        ASSERT_EQ(sseek(s, c.offset, c.whence), 0);
        EXPECT_EQ(stell(s), c.expected);
        EXPECT_EQ(sgetc(s), d.data[static_cast<size_t>(c.expected)]);
        EXPECT_EQ(stell(s), c.expected + 1);
        EXPECT_EQ(sclose(s), 0);
    }
}

TEST(StreamBuffer, BlockTransfersAcrossBufferBoundaries) {
    // Reading: the buffer is emptied, whole buffers go straight to the caller, the rest is
    // buffered; the bytes come out in order whatever the mix of calls.
    Device d;
    d.data = digits(1000);
    al_stream *s = over(d, "r", 64);
    std::string got(1000, '\0');
    EXPECT_EQ(sgetc(s), '0');
    EXPECT_EQ(sread(s, 10, &got[1]), 10);
    EXPECT_EQ(sread(s, 300, &got[11]), 300);
    EXPECT_EQ(sungetc(got[310], s), got[310]);
    EXPECT_EQ(sread(s, 900, &got[310]), 690);
    got[0] = '0';
    EXPECT_EQ(got, d.data);
    EXPECT_TRUE(seof(s));
    EXPECT_EQ(sclose(s), 0);

    // Writing: partial writes of the callback are carried on until every byte is out.
    Device w;
    w.max_write = 7;
    al_stream *o = over(w, "w", 64);
    std::string text = digits(1000);
    EXPECT_EQ(sputc('#', o), '#');
    EXPECT_EQ(swrite(o, text.data(), 500), 500);
    EXPECT_EQ(swrite(o, text.data() + 500, 500), 500);
    EXPECT_EQ(stell(o), 1001);
    EXPECT_EQ(sclose(o), 0);
    EXPECT_EQ(w.data, "#" + text);
}

TEST(StreamBuffer, SwitchingDirectionKeepsTheLogicalPosition) {
    Device d;
    d.data = digits(40);
    al_stream *s = over(d, "r+", 16);
    EXPECT_EQ(sgetc(s), '0');
    EXPECT_EQ(sgetc(s), '1');
    EXPECT_EQ(sputs(s, "AB"), 2);  // lands at 2, not at the end of the read-ahead
    EXPECT_EQ(stell(s), 4);
    EXPECT_EQ(sgetc(s), '4');  // the write is flushed before reading on
    EXPECT_EQ(sclose(s), 0);
    EXPECT_EQ(d.data.substr(0, 6), "01AB45");
    EXPECT_EQ(d.data.size(), 40u);
}

TEST(StreamBuffer, WrongDirectionAndConnectionStreamsFail) {
    Device d;
    d.data = "abc";
    al_stream *w = over(d, "w", 16);
    errno = 0;
    EXPECT_EQ(sgetc(w), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(serror(w));
    EXPECT_EQ(sclose(w), 0);

    al_stream *r = over(d, "r", 16);
    errno = 0;
    EXPECT_EQ(sputc('x', r), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(sflush(r), -1);
    EXPECT_EQ(sclose(r), 0);

    al_stream *c = over(d, "r", 16, AL_S_CONN);
    errno = 0;
    EXPECT_EQ(sseek(c, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(stell(c), -1);
    EXPECT_EQ(stream_is_binary(c), 0);
    EXPECT_EQ(sfileno(c), -1);
    stream_set_os_fd(c, 5);
    EXPECT_EQ(sfileno(c), 5);
    EXPECT_EQ(sclose(c), 0);
}

TEST(StreamFlush, WriterThatMakesNoProgressIsAnError) {
    // The callback takes 10 bytes and then nothing more: the flush must not spin or claim success.
    Device d;
    d.stall_after = 10;
    al_stream *s = over(d, "w", 16);
    EXPECT_EQ(swrite(s, "0123456789abcdef", 12), 12);  // still buffered
    errno = 0;
    EXPECT_EQ(sflush(s), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(serror(s));
    EXPECT_EQ(d.data, "0123456789");

    // Data still unwritten at close makes the close fail.
    EXPECT_EQ(swrite(s, "xyz", 3), 3);
    EXPECT_EQ(sclose(s), -1);
    EXPECT_EQ(d.closes, 1);

    // A write larger than the buffer goes straight to the callback and fails at once.
    Device big;
    big.stall_after = 100;
    al_stream *b = over(big, "w", 16);
    std::string text = digits(200);
    EXPECT_EQ(swrite(b, text.data(), 200), -1);
    EXPECT_EQ(sclose(b), 0);  // nothing left in the buffer
}

TEST(StreamFlush, FailingWriterAndCloseResults) {
    Device d;
    d.fail_writes = true;
    al_stream *s = over(d, "w", 16);
    EXPECT_EQ(sputs(s, "hello"), 5);
    EXPECT_EQ(sflush(s), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sclose(s), 0);  // the failure was reported by the flush; nothing was pending

    // Line and byte flushing.
    Device l;
    al_stream *line = over(l, "w", 64, AL_S_FLUSHLF);
    sputc('a', line);
    sputc('b', line);
    EXPECT_EQ(l.writes, 0);
    sputc('\n', line);
    EXPECT_EQ(l.writes, 1);
    EXPECT_EQ(sputs(line, "cd\nef"), 5);
    EXPECT_EQ(l.data, "ab\ncd\nef");
    EXPECT_EQ(sclose(line), 0);

    Device b;
    al_stream *bytes = over(b, "w", 64, AL_S_FLUSHBYTE);
    sputc('a', bytes);
    sputc('b', bytes);
    EXPECT_EQ(b.writes, 2);
    EXPECT_EQ(sclose(bytes), 0);

    // A stream that is not open is refused without being touched.
    Device x;
    al_stream *once = over(x, "r", 16);
    EXPECT_EQ(sclose(once), 0);
    errno = 0;
    EXPECT_EQ(sclose(once), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(x.closes, 1);
}

TEST(StreamBuffer, OnlyIdleBuffersAreTakenOver) {
    Device a, b, c;
    a.data = digits(32);
    b.data = digits(32);
    c.data = digits(32);
    al_stream *sa = over(a, "r", 16);
    al_stream *sb = over(b, "r", 16);
    al_stream *sc = over(c, "r+", 16);

    // a holds unread bytes: b gets a buffer of its own.
    EXPECT_EQ(sgetc(sa), '0');
    unsigned char *abuf = sa->buffer;
    EXPECT_EQ(sgetc(sb), '0');
    EXPECT_NE(sb->buffer, abuf);

    // a has read its whole buffer: its buffer is idle and c takes it over.
    for (int i = 1; i < 16; ++i) sgetc(sa);
    EXPECT_EQ(sa->read_count, 0);
    EXPECT_EQ(sputc('X', sc), 'X');
    EXPECT_EQ(sc->buffer, abuf);
    EXPECT_EQ(sa->buffer, nullptr);

    // a reads on with a new buffer and loses nothing; c's unwritten byte keeps its buffer.
    EXPECT_EQ(drain(sa), digits(32).substr(16));
    EXPECT_NE(sa->buffer, abuf);
    EXPECT_EQ(sc->buffer, abuf);

    EXPECT_EQ(sclose(sa), 0);
    EXPECT_EQ(sclose(sb), 0);
    EXPECT_EQ(sclose(sc), 0);
    EXPECT_EQ(c.data.substr(0, 2), "X1");
}

TEST(StreamLines, CarriageReturnHandling) {
    struct Case {
        std::string input;
        int cr_flag;
        int size;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"ab\r\ncd", 1, 80, {"ab", "cd"}},
        {"ab\r\ncd", 0, 80, {"ab\r", "cd"}},
        {"a\rb\n\nc\r", 1, 80, {"a\rb", "", "c\r"}},
        {"a\r\r\nb", 1, 80, {"a\r", "b"}},
        {"abcdef\nxy", 0, 4, {"abc", "def", "", "xy"}},
        {"", 1, 80, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input) + " flag " + std::to_string(c.cr_flag));
        for (int bufsize : {0, 2, 4096}) {
            // Over a device with small buffers the CR/LF pair may straddle a refill.
            Device d;
            d.data = c.input;
            al_stream *s = over(d, "r", bufsize);
            std::vector<std::string> got;
            char line[80];
            while (sgets(c.size, s, line, c.cr_flag) != nullptr) got.push_back(line);
            EXPECT_EQ(got, c.lines) << "buffer " << bufsize;
            EXPECT_EQ(sclose(s), 0);
        }
    }
}

TEST(StreamData, BigEndianIntegersAndStrings) {
    unsigned char mem[64] = {};
    al_stream *w = smem_open(mem, sizeof mem, "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(sput_long(0x01020304, w), 0);
    EXPECT_EQ(sput_short(0xFFFE, w), 0);
    EXPECT_EQ(sput_long(-2, w), 0);
    EXPECT_EQ(sput_string("hello", w), 0);
    EXPECT_EQ(sput_string("", w), 0);
    EXPECT_EQ(sput_string("far too long", w), 0);
    EXPECT_EQ(sput_string("ok", w), 0);
    EXPECT_EQ(sput_short(0x7F, w), 0);
    void *start;
    int len;
    ASSERT_EQ(smem_buffer(w, &start, &len), 0);
    EXPECT_EQ(start, mem);
    ASSERT_EQ(len, 4 + 2 + 4 + 6 + 1 + 13 + 3 + 2);
    const unsigned char head[] = {1, 2, 3, 4, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(std::memcmp(mem, head, sizeof head), 0);
    EXPECT_EQ(sclose(w), 0);

    al_stream *r = smem_open(mem, len, "r");
    EXPECT_EQ(sget_long(r), 0x01020304);
    EXPECT_EQ(sget_short(r), 65534);
    EXPECT_EQ(sget_long(r), -2);
    EXPECT_FALSE(seof(r));
    char text[8];
    EXPECT_EQ(sget_string(text, sizeof text, r), 0);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(sget_string(text, sizeof text, r), 0);
    EXPECT_STREQ(text, "");
    // Too long for the buffer: an error, the text cut, the stream still in step.
    errno = 0;
    EXPECT_EQ(sget_string_n(text, sizeof text, r), -2);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(text, "far too");
    EXPECT_EQ(sget_string(text, sizeof text, r), 0);
    EXPECT_STREQ(text, "ok");
    // An incomplete value at the end is -1 with end of file, not a value made of -1 bytes.
    EXPECT_EQ(sget_short(r), 0x7F);
    EXPECT_EQ(sget_long(r), -1);
    EXPECT_TRUE(seof(r));
    EXPECT_EQ(sget_string(text, sizeof text, r), -1);
    EXPECT_EQ(sclose(r), 0);

    const unsigned char partial[] = {0x12, 0x34, 0x56};
    al_stream *p = smem_open(const_cast<unsigned char *>(partial), 3, "r");
    EXPECT_EQ(sget_long(p), -1);
    EXPECT_TRUE(seof(p));
    EXPECT_EQ(sclose(p), 0);
}

TEST(StreamFormat, LongTextsAreWrittenWhole) {
    al_stream *s = smem_open_growable(0, "w", 0);
    ASSERT_NE(s, nullptr);
    std::string big(10000, 'q');
    EXPECT_EQ(sprintf_stream(s, "<%s|%d>", big.c_str(), 42), 10005);
    EXPECT_EQ(sprintf_stream(s, "%s", ""), 0);
    void *start;
    int len;
    ASSERT_EQ(smem_buffer(s, &start, &len), 0);
    EXPECT_EQ(std::string(static_cast<char *>(start), len), "<" + big + "|42>");
    EXPECT_EQ(sclose(s), 0);
}

TEST(StreamMemory, FullFixedBufferReportsTheLoss) {
    char mem[8];
    al_stream *s = smem_open(mem, sizeof mem, "w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(swrite(s, "abcde", 5), 5);
    errno = 0;
    EXPECT_EQ(swrite(s, "fghij", 5), -1);  // three fit, two are lost: not a success
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(serror(s));
    EXPECT_EQ(sputc('z', s), -1);
    EXPECT_EQ(sprintf_stream(s, "%d", 1), -1);
    int len;
    ASSERT_EQ(smem_buffer(s, nullptr, &len), 0);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(std::string(mem, 8), "abcdefgh");
    EXPECT_EQ(smem_is_growable(s), 0);
    EXPECT_EQ(sclose(s), 0);

    // Reading a write-only memory stream is refused.
    char buf[4];
    al_stream *w = smem_open(buf, sizeof buf, "w");
    EXPECT_EQ(sgetc(w), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(sclose(w), 0);
}

TEST(StreamMemory, AppendModesWriteAtTheEndWhereverThePositionIs) {
    al_stream *s = smem_open_growable(4, "a+", 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sputs(s, "hello"), 5);
    ASSERT_EQ(sseek(s, 0, SEEK_SET), 0);
    char two[2];
    EXPECT_EQ(sread(s, 2, two), 2);
    EXPECT_EQ(std::string(two, 2), "he");
    EXPECT_EQ(swrite(s, "XY", 2), 2);
    EXPECT_EQ(stell(s), 7);
    ASSERT_EQ(sseek(s, 1, SEEK_SET), 0);
    EXPECT_EQ(sputs(s, "!"), 1);
    void *start;
    int len;
    ASSERT_EQ(smem_buffer(s, &start, &len), 0);
    EXPECT_EQ(std::string(static_cast<char *>(start), static_cast<size_t>(len)), "helloXY!");
    EXPECT_EQ(sclose(s), 0);
}

TEST(StreamMemory, GrowableBufferGrowsAndSeeks) {
    for (int step : {0, 100}) {
        SCOPED_TRACE(step);
        al_stream *s = smem_open_growable(16, "w+", step);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(smem_is_growable(s), 1);
        EXPECT_EQ(stream_is_binary(s), 1);
        EXPECT_EQ(sfileno(s), -1);
        std::string text = digits(9000);
        for (char c : text.substr(0, 4500)) ASSERT_EQ(sputc(c, s), static_cast<unsigned char>(c));
        EXPECT_EQ(swrite(s, text.data() + 4500, 4500), 4500);
        EXPECT_EQ(stell(s), 9000);

        // A seek past the end leaves a gap of zeros once written.
        ASSERT_EQ(sseek(s, 9004, SEEK_SET), 0);
        EXPECT_EQ(sputs(s, "end"), 3);
        ASSERT_EQ(sseek(s, 8998, SEEK_SET), 0);
        char tail[9];
        EXPECT_EQ(sread(s, 20, tail), 9);
        EXPECT_EQ(std::string(tail, 9), std::string("89\0\0\0\0end", 9));
        void *start;
        int len;
        ASSERT_EQ(smem_buffer(s, &start, &len), 0);
        EXPECT_EQ(len, 9007);
        EXPECT_EQ(std::string(static_cast<char *>(start), 9000), text);
        EXPECT_EQ(smem_set_step(s, 8), 0);
        EXPECT_EQ(sclose(s), 0);
    }
    EXPECT_EQ(smem_open_growable(-1, "w", 0), nullptr);
    EXPECT_EQ(smem_open(nullptr, 4, "r"), nullptr);
    EXPECT_EQ(smem_open_growable(0, "rw", 0), nullptr);
}

// ---- Random operations checked against a model of the content

namespace {

// What a stream should show: its content and where it stands.
struct Model {
    std::string data;
    int64_t pos = 0;
    bool writable = false;
    bool append = false;    // writes go to the end, wherever the stream stands
    int64_t capacity = -1;  // a fixed memory buffer: no position beyond it
};

// Bytes of every value, 0 and 0xFF included.
std::string random_bytes(std::mt19937 &rng, size_t n) {
    std::string out(n, '\0');
    for (char &c : out) c = static_cast<char>(rng() & 0xff);
    return out;
}

// Runs `count` random operations on `s` (buffer size `buffer`, 0 for none) and on the model,
// comparing every result and the position after each. False, after a failure that lists the
// operations so far, at the first difference.
bool exercise(al_stream *s, Model &m, int buffer, std::mt19937 &rng, int count) {
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    const int64_t bs = buffer > 0 ? buffer : 1;
    std::vector<std::string> log;  // the operations so far
    auto differs = [&](const std::string &what) {
        std::string last;  // the last 40 of them
        for (size_t k = log.size() > 40 ? log.size() - 40 : 0; k < log.size(); ++k)
            last += log[k] + "\n";
        ADD_FAILURE() << what << "\nafter " << log.size() << " operations, the last:\n" << last;
        return false;
    };
    for (int i = 0; i < count; ++i) {
        const int64_t size = static_cast<int64_t>(m.data.size());
        const int64_t choice = pick(0, m.writable ? 99 : 79);
        if (choice < 25) {
            const int want =
                m.pos < size ? static_cast<unsigned char>(m.data[static_cast<size_t>(m.pos)]) : -1;
            const int got = sgetc(s);
            log.push_back("sgetc at " + std::to_string(m.pos));
            if (got != want)
                return differs("sgetc gave " + std::to_string(got) + ", not " +
                               std::to_string(want));
            if (want >= 0) ++m.pos;
        } else if (choice < 50) {
            // Reads within the buffer and reads past it, which go straight to the file.
            const int64_t n = pick(0, 1) == 0 ? pick(0, bs + 1) : pick(bs, 3 * bs + 20);
            std::string got(static_cast<size_t>(n), '\0');
            const long r = sread(s, static_cast<long>(n), got.data());
            const std::string want =
                m.pos < size ? m.data.substr(static_cast<size_t>(m.pos), static_cast<size_t>(n))
                             : "";
            log.push_back("sread " + std::to_string(n) + " at " + std::to_string(m.pos));
            if (r != static_cast<long>(want.size()) || got.compare(0, want.size(), want) != 0)
                return differs("sread gave " + std::to_string(r) + " bytes, not the " +
                               std::to_string(want.size()) + " of the model");
            m.pos += static_cast<int64_t>(want.size());
        } else if (choice < 80) {
            // Absolute, relative and from the end; a target before the start (or beyond a fixed
            // buffer) is refused and moves nothing.
            const int whence = static_cast<int>((choice - 50) / 10);
            const int64_t target = pick(-2, size + 3);
            const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.pos : size;
            const bool ok = target >= 0 && (m.capacity < 0 || target <= m.capacity);
            const int rc = sseek(s, target - base, whence);
            log.push_back("sseek " + std::to_string(target - base) + " whence " +
                          std::to_string(whence) + " from " + std::to_string(m.pos));
            if (rc != (ok ? 0 : -1))
                return differs("sseek gave " + std::to_string(rc) + " for target " +
                               std::to_string(target));
            if (ok) m.pos = target;
        } else {
            int64_t n = choice < 95 ? pick(1, 2 * bs + 10) : 1;
            const int64_t at = m.append ? size : m.pos;
            if (m.capacity >= 0) n = std::min(n, m.capacity - at);
            const std::string bytes = random_bytes(rng, static_cast<size_t>(n));
            log.push_back((choice < 95 ? "swrite " : "sputc ") + std::to_string(n) + " at " +
                          std::to_string(at));
            if (choice < 95 || n == 0) {
                const long w = swrite(s, bytes.data(), static_cast<long>(n));
                if (w != n) return differs("swrite gave " + std::to_string(w));
            } else {
                const int c = sputc(static_cast<unsigned char>(bytes[0]), s);
                if (c != static_cast<unsigned char>(bytes[0]))
                    return differs("sputc gave " + std::to_string(c));
            }
            if (at > size) m.data.resize(static_cast<size_t>(at), '\0');  // a gap reads as zeros
            m.data.replace(static_cast<size_t>(at),
                           std::min(bytes.size(), m.data.size() - static_cast<size_t>(at)), bytes);
            m.pos = at + n;
        }
        const int64_t told = stell(s);
        if (told != m.pos)
            return differs("stell gave " + std::to_string(told) + ", not " + std::to_string(m.pos));
    }
    return true;
}

}  // namespace

TEST(StreamModel, RandomOperationsMatchAModelOfTheContent) {
    // File streams of several buffer sizes and memory streams, read-only, read-write and
    // appending, each through many random sequences of reads, byte reads, seeks and writes; the
    // content is compared at the end as well. STREAM_MODEL_SEED picks another sequence,
    // STREAM_MODEL_RUNS the number of sequences per stream kind.
    const auto seed = static_cast<uint32_t>(zdbtest::env_number("STREAM_MODEL_SEED", 20261215));
    const long runs = zdbtest::fuzz_runs("STREAM_MODEL_RUNS", 25, 5);
    std::printf("stream model seed %u, %ld runs\n", seed, runs);
    struct Kind {
        const char *memory;  // null for a file, "fixed" or "growable"
        const char *mode;
        int buffer;
    };
    std::vector<Kind> kinds;
    for (const char *mode : {"rb", "rb+", "ab+"})
        for (int buffer : {0, 1, 7, 64, -1}) kinds.push_back({nullptr, mode, buffer});
    for (const char *mode : {"r", "r+"}) kinds.push_back({"fixed", mode, 0});
    for (const char *mode : {"w+", "a+"}) kinds.push_back({"growable", mode, 0});

    zdbtest::KhuRoot khu;
    const std::string path = khu.at("model");
    for (size_t k = 0; k < kinds.size(); ++k) {
        const Kind &kind = kinds[k];
        const int buffer = kind.buffer == -1 ? AL_STREAM_BUFSIZ : kind.buffer;
        for (long run = 0; run < runs; ++run) {
            SCOPED_TRACE(testing::Message() << (kind.memory != nullptr ? kind.memory : "file")
                                            << " stream, mode " << kind.mode << ", buffer "
                                            << buffer << ", seed " << seed << ", run " << run);
            std::mt19937 rng(seed ^ static_cast<uint32_t>(k * 7919 + run * 104729));
            Model m;
            m.writable = std::strchr(kind.mode, '+') != nullptr;
            m.append = kind.mode[0] == 'a';
            std::vector<char> fixed;
            al_stream *s = nullptr;
            if (kind.memory == nullptr) {
                m.data = random_bytes(rng, static_cast<size_t>(rng() % 300));
                khu.write("model", m.data);
                s = sopen(path.c_str(), kind.mode, kind.buffer);
            } else if (std::strcmp(kind.memory, "fixed") == 0) {
                m.data = random_bytes(rng, 1 + rng() % 120);
                m.capacity = static_cast<int64_t>(m.data.size());
                fixed.assign(m.data.begin(), m.data.end());
                s = smem_open(fixed.data(), static_cast<int>(fixed.size()), kind.mode);
            } else {
                s = smem_open_growable(16, kind.mode, 0);
            }
            ASSERT_NE(s, nullptr);
            const bool same = exercise(s, m, buffer, rng, 300);
            if (kind.memory != nullptr && std::strcmp(kind.memory, "growable") == 0) {
                void *start = nullptr;
                int len = 0;
                ASSERT_EQ(smem_buffer(s, &start, &len), 0);
                EXPECT_EQ(std::string(static_cast<char *>(start), static_cast<size_t>(len)),
                          m.data);
            }
            ASSERT_EQ(sclose(s), 0);
            if (kind.memory == nullptr) {
                EXPECT_EQ(khu.read("model"), m.data);
            }
            if (!fixed.empty()) {
                EXPECT_EQ(std::string(fixed.begin(), fixed.end()), m.data);
            }
            if (!same) return;  // the first difference is enough to follow
        }
    }
}

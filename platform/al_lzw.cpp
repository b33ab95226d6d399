// The LZW codec of the .Z format on open streams.
//
// Codes are packed least significant bit first in groups of eight codes of one width (a group is
// `width` bytes). Whenever the width changes - the table outgrows it, or a clear code starts the
// table over - the writer pads the current group up to its end and the reader skips that
// padding, so both count groups from the point where the width last changed.
//
// The reader and the writer agree on when the width grows: the writer widens after a code when
// its next free entry no longer fits the width, the reader before a code when its own next free
// entry (one behind the writer's) does not.
#include <cstdio>
#include <cstring>

#include "platform/al_bytes.h"
#include "platform/al_compress.h"
#include "platform/al_mem.h"
#include "platform/al_resource_general.h"

namespace {

constexpr int kClearCode = 256;
constexpr int kFirstFree = 257;  // the first free entry in block mode
constexpr int kCodesPerGroup = 8;
constexpr int kMaxCodes = 1 << AL_COMPRESS_MAX_BITS;
constexpr int64_t kRatioCheckGap = 10000;
constexpr int32_t kEmptyKey = -1;
constexpr int kDefaultIoSize = 256 * 1024;
constexpr int kDumpBufferSize = 256 * 1024;
constexpr int kCodesPerDumpLine = 16;

// Largest code width from the options word: 9 to 16.
int width_of(int options) {
    const int bits = options & AL_COMPRESS_BITS_MASK;
    if (bits < AL_COMPRESS_MIN_BITS) return AL_COMPRESS_MIN_BITS;
    if (bits > AL_COMPRESS_MAX_BITS) return AL_COMPRESS_MAX_BITS;
    return bits;
}

// Size of the pieces read from the input and written to the output.
int io_size() {
    return al_res_compress_iobuf_size >= 4096 && al_res_compress_iobuf_size <= (64 << 20)
               ? al_res_compress_iobuf_size
               : kDefaultIoSize;
}

// The largest code of the first width. Widening stops at the largest width, whose codes reach
// the whole table; with a largest width of 9 the first widening already passes it and stops at
// 10 bits, once the table is full. The readers of this format widen so, and so must we.
constexpr int kStartMaxCode = (1 << AL_COMPRESS_MIN_BITS) - 1;

// The largest code of `width` after a widening, in a table of `limit` entries.
int max_code_for(int width, int largest_width, int limit) {
    return width == largest_width ? limit : (1 << width) - 1;
}

// Working memory: a memory group of its own, dropped as a whole.
class WorkGroup {
  public:
    explicit WorkGroup(uint32_t chunk) : id_(al_group_create(chunk, 0)) {}
    WorkGroup(const WorkGroup &) = delete;
    WorkGroup &operator=(const WorkGroup &) = delete;
    ~WorkGroup() {
        if (id_ != 0) al_group_destroy(id_);
    }
    // A block of `size` bytes, or null.
    template <typename T>
    T *take(int64_t count) {
        if (id_ == 0 || count <= 0 || count * static_cast<int64_t>(sizeof(T)) > INT32_MAX)
            return nullptr;
        return static_cast<T *>(
            al_alloc(static_cast<int32_t>(count * sizeof(T)), AL_BY_ID, id_, nullptr));
    }

  private:
    int32_t id_;
};

// The debug dump of codes on the standard error stream, 16 to a line.
class CodeDump {
  public:
    explicit CodeDump(char *buffer) : buffer_(buffer) {}
    CodeDump(const CodeDump &) = delete;
    CodeDump &operator=(const CodeDump &) = delete;
    ~CodeDump() { flush(); }
    void code(int code) {
        if (buffer_ == nullptr) return;
        if (used_ > kDumpBufferSize - 16) flush();
        const bool end_line = ++column_ == kCodesPerDumpLine;
        used_ += std::snprintf(buffer_ + used_, 16, "%5d%c", code, end_line ? '\n' : ' ');
        if (end_line) column_ = 0;
    }
    void width(int bits) {
        if (buffer_ == nullptr) return;
        if (used_ > kDumpBufferSize - 32) flush();
        used_ += std::snprintf(buffer_ + used_, 32, "\n[width %d]\n", bits);
        column_ = 0;
    }

  private:
    void flush() {
        if (buffer_ == nullptr || used_ == 0) return;
        std::fwrite(buffer_, 1, static_cast<size_t>(used_), stderr);
        used_ = 0;
    }
    char *buffer_;
    int used_ = 0;
    int column_ = 0;
};

// Bytes out through a buffer, and codes packed least significant bit first.
class CodeWriter {
  public:
    CodeWriter(al_stream *out, unsigned char *buffer, int capacity)
        : out_(out), buffer_(buffer), capacity_(capacity) {}

    bool failed() const { return failed_; }
    // Bytes written so far, whole bytes of pending bits included.
    int64_t count() const { return written_ + used_ + bits_ / 8; }

    void put_byte(unsigned char b) {
        buffer_[used_++] = b;
        if (used_ >= capacity_) flush();
    }
    // Appends `width` bits (at most 32) of `code`.
    inline void put(uint32_t code, int width) {
        acc_ |= static_cast<uint64_t>(code) << bits_;
        bits_ += width;
        if (bits_ >= 32) {
            const uint32_t word = static_cast<uint32_t>(acc_);
            al_put_le32(buffer_ + used_, word);
            used_ += 4;
            acc_ >>= 32;
            bits_ -= 32;
            if (used_ >= capacity_) flush();
        }
    }
    // Writes the pending bits as whole bytes (the last one padded with zero bits), then the
    // buffer. false when the stream refused bytes.
    bool finish() {
        while (bits_ > 0) {
            put_byte(static_cast<unsigned char>(acc_));
            acc_ >>= 8;
            bits_ -= 8;
        }
        bits_ = 0;
        acc_ = 0;
        flush();
        return !failed_;
    }

  private:
    void flush() {
        if (used_ > 0 && !failed_ && swrite(out_, buffer_, used_) != used_) failed_ = true;
        written_ += used_;
        used_ = 0;
    }
    al_stream *out_;
    unsigned char *buffer_;  // capacity + 8 bytes: put() may pass the capacity by 3
    int capacity_;
    int used_ = 0;
    int64_t written_ = 0;
    uint64_t acc_ = 0;
    int bits_ = 0;
    bool failed_ = false;
};

// Bytes in through a buffer, and codes unpacked least significant bit first.
class CodeReader {
  public:
    CodeReader(al_stream *in, unsigned char *buffer, int capacity)
        : in_(in), buffer_(buffer), capacity_(capacity) {}

    bool failed() const { return failed_; }
    int64_t count() const { return read_; }
    int bits() const { return bits_; }

    // Makes at least `need` bits (at most 57) available; false when the input ends first.
    inline bool ensure(int need) {
        if (end_ - next_ >= 8) {
            uint64_t word;
            std::memcpy(&word, next_, 8);
            word = le64(word);
            acc_ |= word << bits_;
            const int bytes = (63 - bits_) >> 3;
            next_ += bytes;
            bits_ += bytes * 8;
            acc_ &= (uint64_t{1} << bits_) - 1;
            return true;
        }
        while (bits_ <= 56) {
            if (next_ == end_ && !fill()) break;
            acc_ |= static_cast<uint64_t>(*next_++) << bits_;
            bits_ += 8;
        }
        return bits_ >= need;
    }
    inline uint32_t take(int width) {
        const uint32_t code = static_cast<uint32_t>(acc_) & ((1u << width) - 1);
        acc_ >>= width;
        bits_ -= width;
        return code;
    }
    // Passes over `n` bits; false when the input ends first.
    bool skip(int64_t n) {
        if (n <= bits_) {
            acc_ >>= n;
            bits_ -= static_cast<int>(n);
            return true;
        }
        n -= bits_;
        acc_ = 0;
        bits_ = 0;
        int64_t bytes = n / 8;  // whole bytes: groups end on byte boundaries
        while (bytes > 0) {
            if (next_ == end_ && !fill()) return false;
            const int64_t here = end_ - next_ < bytes ? end_ - next_ : bytes;
            next_ += here;
            bytes -= here;
        }
        return true;
    }

  private:
    static uint64_t le64(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return __builtin_bswap64(v);
#else
        return v;
#endif
    }
    bool fill() {
        if (eof_) return false;
        const long n = sread(in_, capacity_, buffer_);
        if (n <= 0) {
            eof_ = true;
            if (n < 0 || serror(in_)) failed_ = true;
            return false;
        }
        if (n < capacity_ && serror(in_)) failed_ = true;
        next_ = buffer_;
        end_ = buffer_ + n;
        read_ += n;
        return true;
    }
    al_stream *in_;
    unsigned char *buffer_;
    int capacity_;
    const unsigned char *next_ = nullptr;
    const unsigned char *end_ = nullptr;
    int64_t read_ = 0;
    uint64_t acc_ = 0;
    int bits_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

// The compressor's table: open addressing over `size` slots of (key, code), key =
// byte << 16 | prefix code. Room is always kept for the largest size.
class CodeTable {
  public:
    bool init(WorkGroup &group, int size) {
        keys_ = group.take<int32_t>(AL_COMPRESS_HASH_MAX);
        codes_ = group.take<uint16_t>(AL_COMPRESS_HASH_MAX);
        if (keys_ == nullptr || codes_ == nullptr) return false;
        size_ = size;
        clear();
        return true;
    }
    void clear() {
        std::memset(keys_, 0xff, static_cast<size_t>(size_) * sizeof(int32_t));
        entries_ = 0;
    }
    int size() const { return size_; }
    // The slot of `key`: where it is, or the empty slot where it belongs.
    inline uint32_t find(int32_t key) const {
        uint32_t i = home(key);
        if (keys_[i] == key || keys_[i] == kEmptyKey) return i;
        const uint32_t step = i == 0 ? 1 : static_cast<uint32_t>(size_) - i;
        do {
            i = i >= step ? i - step : i + static_cast<uint32_t>(size_) - step;
        } while (keys_[i] != key && keys_[i] != kEmptyKey);
        return i;
    }
    inline bool holds(uint32_t slot, int32_t key) const { return keys_[slot] == key; }
    inline int code_at(uint32_t slot) const { return codes_[slot]; }
    inline void put(uint32_t slot, int32_t key, int code) {
        keys_[slot] = key;
        codes_[slot] = static_cast<uint16_t>(code);
        ++entries_;
    }
    // Whether the table is about to fill up (an input that grew after it was sized).
    bool crowded() const { return size_ < AL_COMPRESS_HASH_MAX && entries_ >= size_ - 64; }
    // Moves every entry into a table of the largest size; false when there is no memory.
    bool grow(WorkGroup &group) {
        auto *old_keys = group.take<int32_t>(size_);
        auto *old_codes = group.take<uint16_t>(size_);
        if (old_keys == nullptr || old_codes == nullptr) return false;
        const int old_size = size_;
        std::memcpy(old_keys, keys_, static_cast<size_t>(old_size) * sizeof(int32_t));
        std::memcpy(old_codes, codes_, static_cast<size_t>(old_size) * sizeof(uint16_t));
        size_ = AL_COMPRESS_HASH_MAX;
        clear();
        for (int i = 0; i < old_size; ++i)
            if (old_keys[i] != kEmptyKey) put(find(old_keys[i]), old_keys[i], old_codes[i]);
        return true;
    }

  private:
    // The first slot tried for a key: the key spread over the table's size.
    inline uint32_t home(int32_t key) const {
        const uint32_t h = static_cast<uint32_t>(key) * 0x9E3779B1u;
        return static_cast<uint32_t>((static_cast<uint64_t>(h) * static_cast<uint32_t>(size_)) >>
                                     32);
    }
    int32_t *keys_ = nullptr;
    uint16_t *codes_ = nullptr;
    int size_ = 0;
    int entries_ = 0;
};

struct Compressor {
    CodeWriter &writer;
    CodeTable &table;
    WorkGroup &group;
    CodeDump &dump;
    const bool block;
    const int largest;  // largest width
    const int limit;    // 1 << largest: the table never holds this code
    int next_free;      // the next entry to assign
    int width = AL_COMPRESS_MIN_BITS;
    int max_code = kStartMaxCode;
    int in_group = 0;  // codes written in the current group
    int64_t checkpoint = kRatioCheckGap;
    int64_t ratio = 0;

    // Pads the current group with zero codes to its end.
    void pad_group() {
        const int pad = (kCodesPerGroup - in_group % kCodesPerGroup) % kCodesPerGroup;
        for (int i = 0; i < pad; ++i) writer.put(0, width);
        in_group = 0;
    }
    // Writes one code, then widens when the next entry would not fit.
    template <bool kDump>
    inline void output(int code) {
        if constexpr (kDump) dump.code(code);
        writer.put(static_cast<uint32_t>(code), width);
        ++in_group;
        if (next_free > max_code) {
            pad_group();
            ++width;
            max_code = max_code_for(width, largest, limit);
            if constexpr (kDump) dump.width(width);
        }
    }
    // The table is full: every 10,000 input bytes, compare the ratio with the last one and
    // start the table over when it fell.
    template <bool kDump>
    void check_ratio(int64_t in_count) {
        checkpoint = in_count + kRatioCheckGap;
        const int64_t out_count = writer.count() + 3;
        const int64_t current = out_count > 0 ? (in_count << 8) / out_count : INT64_MAX;
        if (current > ratio) {
            ratio = current;
            return;
        }
        ratio = 0;
        table.clear();
        next_free = kFirstFree;
        if constexpr (kDump) dump.code(kClearCode);
        writer.put(kClearCode, width);
        ++in_group;
        pad_group();
        width = AL_COMPRESS_MIN_BITS;
        max_code = kStartMaxCode;
        if constexpr (kDump) dump.width(width);
    }

    // Compresses the whole input; the result of the reads: false on a read error.
    template <bool kDump>
    bool run(al_stream *in, unsigned char *buffer, int capacity, int64_t *in_count) {
        int ent = -1;
        int64_t base = 0;  // input bytes before the current buffer
        for (;;) {
            const long n = sread(in, capacity, buffer);
            if (n < 0 || (n < capacity && serror(in))) return false;
            if (n == 0) break;
            const unsigned char *p = buffer;
            const unsigned char *const end = buffer + n;
            if (ent < 0) ent = *p++;
            for (; p < end; ++p) {
                const int c = *p;
                const int32_t key = static_cast<int32_t>(c << 16 | ent);
                const uint32_t slot = table.find(key);
                if (table.holds(slot, key)) {
                    ent = table.code_at(slot);
                    continue;
                }
                output<kDump>(ent);
                ent = c;
                if (next_free < limit) {
                    table.put(slot, key, next_free++);
                    if (table.crowded() && !table.grow(group)) return false;  // no memory
                } else if (block) {
                    const int64_t count = base + (p - buffer) + 1;
                    if (count >= checkpoint) check_ratio<kDump>(count);
                }
            }
            base += n;
        }
        if (ent >= 0) {
            if constexpr (kDump) dump.code(ent);
            writer.put(static_cast<uint32_t>(ent), width);
        }
        *in_count = base;
        return true;
    }
};

// The expander. Its output buffer keeps the last kHistory bytes written: the string of an entry
// first appeared right where the entry was made - the string of the code before it, followed by
// the first byte of the code that made it - so while that place is still in the buffer the string
// is copied from there; an older one is spelled out backwards along its chain of prefixes.
class Expander {
  public:
    static constexpr int kHistory = 256 * 1024;
    // Room the output buffer needs: the history, a piece of output, the longest string and the
    // slack of copies that run ahead by up to 16 bytes.
    static int window_size(int capacity) { return kHistory + capacity + kMaxCodes + 64; }

    Expander(CodeReader &reader, CodeDump &dump, al_stream *out, unsigned char *buffer,
             int capacity, uint16_t *prefix, unsigned char *suffix, uint16_t *length,
             int64_t *where)
        : reader_(reader),
          dump_(dump),
          out_(out),
          buffer_(buffer),
          capacity_(capacity),
          prefix_(prefix),
          suffix_(suffix),
          length_(length),
          where_(where) {}

    int64_t written() const { return flushed_; }

    template <bool kDump>
    int run(int options) {
        const int largest = width_of(options);
        const bool block = (options & AL_COMPRESS_BLOCK) != 0;
        const int limit = 1 << largest;
        for (int c = 0; c < 256; ++c) {
            suffix_[c] = static_cast<unsigned char>(c);
            length_[c] = 1;
        }
        int width = AL_COMPRESS_MIN_BITS;
        int max_code = kStartMaxCode;
        int next_free = block ? kFirstFree : kClearCode;
        int in_group = 0;
        int old_code = -1;
        int64_t old_at = 0;  // where the previous code's string starts
        int used = 0;        // bytes in the buffer
        const int flush_at = kHistory + capacity_;

        for (;;) {
            if (next_free > max_code) {
                if (!skip_group_rest(&in_group, width)) break;
                ++width;
                max_code = max_code_for(width, largest, limit);
                if constexpr (kDump) dump_.width(width);
            }
            if (reader_.bits() < width && !reader_.ensure(width)) break;
            const int code = static_cast<int>(reader_.take(width));
            ++in_group;
            if constexpr (kDump) dump_.code(code);
            if (old_code < 0) {
                if (code >= 256) return finish(used, AL_COMPRESS_ERR_CORRUPT);
                old_at = base_ + used;
                buffer_[used++] = static_cast<unsigned char>(code);
                old_code = code;
                continue;
            }
            if (code == kClearCode && block) {
                if (!skip_group_rest(&in_group, width)) break;
                width = AL_COMPRESS_MIN_BITS;
                max_code = kStartMaxCode;
                next_free = kClearCode;  // the code after the clear fills this unused entry
                if constexpr (kDump) dump_.width(width);
                continue;
            }
            if (code > next_free) return finish(used, AL_COMPRESS_ERR_CORRUPT);

            const int64_t at = base_ + used;
            unsigned char *to = buffer_ + used;
            int n;
            if (code < 256) {
                *to = static_cast<unsigned char>(code);
                n = 1;
            } else if (code == next_free) {
                // The entry not made yet: the previous string and its own first byte, which
                // ends where this one starts - copied byte by byte, it reads what it wrote.
                n = length_[old_code] + 1;
                if (old_at >= base_) {
                    const unsigned char *from = buffer_ + (old_at - base_);
                    for (int k = 0; k < n; ++k) to[k] = from[k];
                } else {
                    spell(old_code, to);
                    to[n - 1] = to[0];
                }
            } else {
                n = length_[code];
                const int64_t from_at = where_[code];
                if (from_at >= base_)
                    copy_back(to, buffer_ + (from_at - base_), n);
                else
                    spell(code, to);
            }
            if (next_free < limit) {
                prefix_[next_free] = static_cast<uint16_t>(old_code);
                suffix_[next_free] = *to;
                length_[next_free] = static_cast<uint16_t>(length_[old_code] + 1);
                where_[next_free] = old_at;
                ++next_free;
            }
            old_code = code;
            old_at = at;
            used += n;
            if (used >= flush_at) {
                used = flush(used);
                if (rc_ != 0) return rc_;
            }
        }
        return finish(used, 0);
    }

  private:
    // Copies n bytes from earlier output; the source ends at or before the destination. Pieces of
    // 16 bytes while the distance allows, so a copy may write up to 15 bytes past n.
    static inline void copy_back(unsigned char *to, const unsigned char *from, int n) {
        if (to - from >= 16) {
            for (int k = 0; k < n; k += 16) std::memcpy(to + k, from + k, 16);
        } else {
            for (int k = 0; k < n; ++k) to[k] = from[k];
        }
    }
    // Writes the string of `code` at `to`, backwards along its prefixes. The walk is bounded by
    // the string's length whatever the table holds.
    inline void spell(int code, unsigned char *to) const {
        int c = code;
        for (int k = length_[code] - 1; k > 0; --k) {
            to[k] = suffix_[c];
            c = prefix_[c];
        }
        to[0] = static_cast<unsigned char>(c);
    }
    bool skip_group_rest(int *in_group, int width) {
        const int pad = (kCodesPerGroup - *in_group % kCodesPerGroup) % kCodesPerGroup;
        *in_group = 0;
        return reader_.skip(static_cast<int64_t>(pad) * width);
    }
    // Writes what is not written yet and keeps the last kHistory bytes; the new fill.
    int flush(int used) {
        const int start = static_cast<int>(flushed_ - base_);
        if (used > start && rc_ == 0 && swrite(out_, buffer_ + start, used - start) != used - start)
            rc_ = AL_COMPRESS_ERR_WRITE;
        flushed_ = base_ + used;
        if (used <= kHistory) return used;
        std::memmove(buffer_, buffer_ + used - kHistory, kHistory);
        base_ += used - kHistory;
        return kHistory;
    }
    int finish(int used, int rc) {
        flush(used);
        return rc != 0 ? rc : rc_;
    }

    CodeReader &reader_;
    CodeDump &dump_;
    al_stream *out_;
    unsigned char *buffer_;
    const int capacity_;
    uint16_t *prefix_;
    unsigned char *suffix_;
    uint16_t *length_;
    int64_t *where_;    // where each entry's string appeared in the output
    int64_t base_ = 0;  // output position of buffer_[0]
    int64_t flushed_ = 0;
    int rc_ = 0;
};

}  // namespace

extern "C" {

int al_compress_hash_size(int64_t size) {
    if (size < 0) return AL_COMPRESS_HASH_MAX;
    if (size <= 4095) return 5003;
    if (size <= 8191) return 9001;
    if (size <= 16383) return 18013;
    if (size <= 32767) return 35023;
    if (size < 47000) return 50021;
    return AL_COMPRESS_HASH_MAX;
}

int al_lzw_compress(al_stream *in, al_stream *out, int options, int64_t size_hint,
                    al_lzw_counts *counts) {
    if (counts != nullptr) *counts = al_lzw_counts{0, 0};
    if (in == nullptr || out == nullptr) return AL_COMPRESS_ERR_OPEN;
    const int capacity = io_size();
    const bool dumping = (options & AL_COMPRESS_DEBUG) != 0;
    WorkGroup group(static_cast<uint32_t>(2 * capacity + 8 +
                                          AL_COMPRESS_HASH_MAX * (sizeof(int32_t) + 2) +
                                          (dumping ? kDumpBufferSize : 0) + 4096));
    auto *in_buffer = group.take<unsigned char>(capacity);
    auto *out_buffer = group.take<unsigned char>(capacity + 8);
    char *dump_buffer = dumping ? group.take<char>(kDumpBufferSize) : nullptr;
    CodeTable table;
    if (in_buffer == nullptr || out_buffer == nullptr || (dumping && dump_buffer == nullptr) ||
        !table.init(group, al_compress_hash_size(size_hint)))
        return AL_COMPRESS_ERR_OPEN;

    const int largest = width_of(options);
    const bool block = (options & AL_COMPRESS_BLOCK) != 0;
    CodeWriter writer(out, out_buffer, capacity);
    writer.put_byte(AL_COMPRESS_MAGIC_1);
    writer.put_byte(AL_COMPRESS_MAGIC_2);
    writer.put_byte(static_cast<unsigned char>(largest | (block ? AL_COMPRESS_HEADER_BLOCK : 0)));

    CodeDump dump(dump_buffer);
    Compressor compressor{writer, table,   group,        dump,
                          block,  largest, 1 << largest, block ? kFirstFree : kClearCode};
    int64_t in_count = 0;
    const bool read_ok = dumping ? compressor.run<true>(in, in_buffer, capacity, &in_count)
                                 : compressor.run<false>(in, in_buffer, capacity, &in_count);
    const bool write_ok = writer.finish();
    if (counts != nullptr) *counts = al_lzw_counts{in_count, writer.count()};
    if (!read_ok) return AL_COMPRESS_ERR_OPEN;
    return write_ok ? 0 : AL_COMPRESS_ERR_WRITE;
}

int al_lzw_expand(al_stream *in, al_stream *out, int options, al_lzw_counts *counts) {
    if (counts != nullptr) *counts = al_lzw_counts{0, 0};
    if (in == nullptr || out == nullptr) return AL_COMPRESS_ERR_OPEN;
    if ((options & AL_COMPRESS_BITS_MASK) > AL_COMPRESS_MAX_BITS) return AL_COMPRESS_ERR_BITS;
    const int capacity = io_size();
    const bool dumping = (options & AL_COMPRESS_DEBUG) != 0;
    const int window = Expander::window_size(capacity);
    WorkGroup group(static_cast<uint32_t>(capacity + window + kMaxCodes * 13 +
                                          (dumping ? kDumpBufferSize : 0) + 4096));
    auto *in_buffer = group.take<unsigned char>(capacity);
    auto *out_buffer = group.take<unsigned char>(window);
    auto *prefix = group.take<uint16_t>(kMaxCodes);
    auto *suffix = group.take<unsigned char>(kMaxCodes);
    auto *length = group.take<uint16_t>(kMaxCodes);
    auto *where = group.take<int64_t>(kMaxCodes);
    char *dump_buffer = dumping ? group.take<char>(kDumpBufferSize) : nullptr;
    if (in_buffer == nullptr || out_buffer == nullptr || prefix == nullptr || suffix == nullptr ||
        length == nullptr || where == nullptr || (dumping && dump_buffer == nullptr))
        return AL_COMPRESS_ERR_OPEN;
    // Copies may read a little past the bytes they need; those must have defined values too.
    std::memset(out_buffer, 0, static_cast<size_t>(window));
    std::memset(prefix, 0, kMaxCodes * sizeof(uint16_t));
    CodeDump dump(dump_buffer);
    CodeReader reader(in, in_buffer, capacity);
    Expander expander{reader, dump, out, out_buffer, capacity, prefix, suffix, length, where};
    const int rc = dumping ? expander.run<true>(options) : expander.run<false>(options);
    if (counts != nullptr) *counts = al_lzw_counts{reader.count(), expander.written()};
    if (rc != 0) return rc;
    if (reader.failed()) return AL_COMPRESS_ERR_OPEN;
    return 0;
}

}  // extern "C"

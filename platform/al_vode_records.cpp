// The records of the vode trace: the producers of class 0, the byte-order converter of every
// known record layout, and the timing of single operations.
#include <errno.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include "platform/al_init.h"
#include "platform/al_user.h"
#include "platform/al_vode.h"
#include "platform/al_vode_internal.h"

namespace {

// Records are built in host byte order; the writer converts them.
void put16(unsigned char *p, uint16_t v) {
    // Copies bytes rather than storing through a cast pointer, because a record field may lie at
    // an address that is not aligned for its type; the other three helpers do the same.
    std::memcpy(p, &v, 2);
}
void put32(unsigned char *p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
uint16_t get16(const unsigned char *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The wall clock as the two 32-bit fields of a record (seconds wrap only in 2106).
void put_now(unsigned char *record, int offset) {
    al_clock_time now{0, 0};
    al_clock_gettime(&now);
    put32(record + offset, static_cast<uint32_t>(now.seconds));
    put32(record + offset + 4, static_cast<uint32_t>(now.nanoseconds));
}

// --- Byte order ----------------------------------------------------------------------------

// The fields to convert of one range of record types of one class. Offset lists end with 0.
struct FieldRule {
    // One rule covers first_type to last_type inclusive. Offsets count from the start of the
    // record, or from byte 8 when an extended header precedes it, and must fit in a byte.
    int vclass;
    int first_type, last_type;
    uint8_t fields16[3];
    // The longest list in the table has 15 offsets, which leaves one entry for the closing 0. A
    // longer list needs a larger array.
    uint8_t fields32[16];
};

// The type at offset 0 is converted by swap_record and so is not listed. The ranges of one class
// must not overlap, since the first match ends the search. The address in a class 0, type 2 record
// is left out because it is already in network order.
const FieldRule kFieldRules[] = {
    {0, 0, 0, {2, 4}, {8, 12}},
    {0, 1, 1, {}, {4, 8}},
    {0, 2, 2, {}, {8}},
    {1, 0, 1, {16, 18}, {4, 8, 12}},
    {1, 2, 2, {}, {4, 8, 12}},
    {1, 5, 7, {}, {4, 8, 12}},
    {1, 3, 4, {}, {12, 20, 24}},
    {2, 0, 0, {20}, {4, 8, 12, 16, 24}},
    {2, 1, 1, {16}, {4, 8, 12, 20}},
    {3, 0, 1, {16}, {4, 8, 12}},
    {3, 2, 2, {}, {4}},
    {3, 3, 4, {}, {4, 8, 12, 20, 24}},
    {3, 5, 6, {}, {4, 8, 12}},
    {4, 0, 0, {12, 14}, {4, 8}},
    {4, 1, 5, {}, {4, 8, 12}},
    {4, 9, 9, {}, {4, 8, 12}},
    {4, 101, 105, {}, {4, 8, 12}},
    {4, 8, 8, {}, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60}},
    {4, 108, 108, {}, {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60}},
    {4, 10, 10, {}, {4, 8}},
    {4, 208, 208, {}, {4, 8}},
    {4, 100, 100, {16}, {4, 8, 12}},
};

void swap16_at(unsigned char *record, int length, int offset) {
    // A record may be shorter than its rule's layout; a field that would pass the end is skipped
    // whole. With length 18, a 16-bit field at 16 is swapped and one at 18 is not.
    if (offset + 2 > length) return;
    std::swap(record[offset], record[offset + 1]);
}

void swap32_at(unsigned char *record, int length, int offset) {
    if (offset + 4 > length) return;
    std::swap(record[offset], record[offset + 3]);
    std::swap(record[offset + 1], record[offset + 2]);
}

// Converts one record (after any extended header); the type is read in host order.
void swap_record(int vclass, unsigned char *record, int length, int in_network,
                 bool allow_extended) {
    if (length < 2) return;
    // The type has to be read while it is in host order, so the swap comes before the read for
    // incoming records and after it for outgoing ones. In the wrong order type 1 would read as 256
    // and match no rule.
    if (in_network) swap16_at(record, length, 0);
    const int type = get16(record);
    if (!in_network) swap16_at(record, length, 0);
    // The elapsed time at byte 4 belongs to the extended header; the real record starts at byte 8
    // and is converted by its own type. Passing false stops the recursion after one level, so a
    // second 0x7FFF inside is treated as an ordinary type without a rule.
    if (type == VODE_REC_EXTENDED && allow_extended) {
        swap32_at(record, length, 4);
        if (length > VODE_EXTENDED_SIZE)
            swap_record(vclass, record + VODE_EXTENDED_SIZE, length - VODE_EXTENDED_SIZE,
                        in_network, false);
        return;
    }
    for (const FieldRule &rule : kFieldRules) {
        if (rule.vclass != vclass || type < rule.first_type || type > rule.last_type) continue;
        for (uint8_t offset : rule.fields16) {
            if (offset == 0) break;
            swap16_at(record, length, offset);
        }
        for (uint8_t offset : rule.fields32) {
            if (offset == 0) break;
            swap32_at(record, length, offset);
        }
        // Stops at the first match, because swapping a field a second time would restore its old
        // order.
        return;
    }
}

void swap_converter(int vclass, unsigned char *record, int length, int in_network) {
    swap_record(vclass, record, length, in_network, true);
}

// Used on big-endian hosts, where host and network order are the same.
void keep_converter(int, unsigned char *, int, int) {}

// Declared ahead because g_converter needs it as its initial value, while its body assigns
// g_converter.
void select_converter(int vclass, unsigned char *record, int length, int in_network);

// Starts as a selector that tests the host's byte order on its first call.
void (*g_converter)(int, unsigned char *, int, int) = select_converter;

void select_converter(int vclass, unsigned char *record, int length, int in_network) {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    // A little-endian host stores the 1 in the first byte. The choice replaces the selector, so
    // later calls go straight to the chosen converter; the call below still handles the record
    // that triggered the test.
    g_converter = first == 1 ? swap_converter : keep_converter;
    g_converter(vclass, record, length, in_network);
}

// Types (ranges) whose payload begins at byte 4, per class; class 0 type 0 is apart.
struct PayloadRule {
    int vclass, first_type, last_type;
};
const PayloadRule kPayloadAt4[] = {
    {0, 1, 1}, {0, 4, 4}, {1, 0, 7}, {2, 0, 1},     {3, 0, 1},
    {3, 3, 6}, {4, 1, 5}, {4, 9, 9}, {4, 101, 105},
};

// --- Operation timing ----------------------------------------------------------------------

// Slots are small numbers chosen by the recording modules; this bounds the table.
constexpr int kMaxTimerSlots = 4096;

// An empty record marks the slot as free; vode_timer_start fills it and vode_timer_stop empties it
// once a threshold applies.
struct TimerSlot {
    al_clock_time start{0, 0};
    std::vector<unsigned char> record;  // VODE_EXTENDED_SIZE bytes of room, then the record
};

std::vector<TimerSlot> g_timers;

}  // namespace

extern "C" {

// --- Record producers ----------------------------------------------------------------------

int vode_process_record(void) {
    const char *user = al_vorn_user_name();
    const char *program = al_get_progname();
    const size_t user_length = std::strlen(user);
    const size_t program_length = std::strlen(program);
    // 16 fixed bytes plus a NUL for each name. With user "bob" and program "app" the length is 24,
    // the field at 4 holds 4, and the program name starts at 16 + 4 = 20.
    const size_t length = 18 + user_length + program_length;
    if (length > VODE_MAX_DATA) {
        errno = EINVAL;
        return -1;
    }
    std::vector<unsigned char> record(length, 0);
    put16(record.data(), VODE_REC_PROCESS);
    put16(record.data() + 4, static_cast<uint16_t>(user_length + 1));
    put_now(record.data(), 8);
    std::memcpy(record.data() + 16, user, user_length + 1);
    std::memcpy(record.data() + 17 + user_length, program, program_length + 1);
    const int size = static_cast<int>(length);
    return vode_tracing_on() ? vode_write_record(VODE_PROC, record.data(), size)
                             : vode_queue_record(record.data(), size);
}

int vode_end_record(void) {
    unsigned char record[12] = {};
    put16(record, VODE_REC_END);
    put_now(record, 4);
    return vode_write_record(VODE_PROC, record, sizeof record);
}

int vode_name_record(const char *host, int32_t value) {
    const bool no_name = host == nullptr || *host == '\0';
    if (value < 1 && no_name) return 0;
    unsigned char record[12] = {};
    put16(record, VODE_REC_NAME);
    const uint32_t address = get_host_address(host);  // network byte order as it stands
    std::memcpy(record + 4, &address, 4);
    put32(record + 8, static_cast<uint32_t>(value));
    return vode_queue_record(record, sizeof record);
}

int vode_text_record(void) {
    // The first call only measures the text; the extra byte makes room for the terminator that the
    // second call writes.
    std::string text(static_cast<size_t>(vode_normalised_text(nullptr, 0)) + 1, '\0');
    vode_normalised_text(text.data(), static_cast<int>(text.size()));
    std::vector<unsigned char> record(4 + text.size(), 0);  // text.size() counts the NUL
    put16(record.data(), VODE_REC_TEXT);
    std::memcpy(record.data() + 4, text.data(), text.size());
    if (record.size() > VODE_MAX_DATA) {
        errno = EINVAL;
        return -1;
    }
    return vode_write_record(VODE_PROC, record.data(), static_cast<int>(record.size()));
}

int vode_location_record(const char *text) {
    if (text == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const size_t text_length = std::strlen(text);
    int rc = -1;
    // The fixed part takes 16 bytes and the NUL one, so the longest text that fits is 65533 - 17 =
    // 65516 bytes.
    if (text_length + 17 <= VODE_MAX_DATA) {
        std::vector<unsigned char> record(17 + text_length, 0);
        put16(record.data(), VODE_REC_LOCATION);
        put_now(record.data(), 4);
        std::memcpy(record.data() + 16, text, text_length + 1);
        rc = vode_write_record(VODE_PROC, record.data(), static_cast<int>(record.size()));
    } else {
        errno = EINVAL;
    }
    // Runs whatever the result of the write, so the hook also gets texts that were too long or
    // could not be written.
    vode_run_text_hook(text);
    return rc;
}

// --- Byte order ----------------------------------------------------------------------------

void vode_convert_record(int vclass, unsigned char *record, int length, int in_network) {
    if (record == nullptr || length < 2) return;
    g_converter(vclass, record, length, in_network);
}

int vode_payload_offset(int vclass, const unsigned char *record, int length) {
    if (record == nullptr || length < 2) return -1;
    int base = 0;
    if (get16(record) == VODE_REC_EXTENDED) {
        base = VODE_EXTENDED_SIZE;
        // The inner type needs two more bytes, so an extended record shorter than 10 bytes has no
        // payload.
        if (length < base + 2) return -1;
    }
    const int type = get16(record + base);
    int offset = -1;
    if (vclass == 0 && type == VODE_REC_PROCESS) {
        offset = 8;
    } else {
        for (const PayloadRule &rule : kPayloadAt4)
            if (rule.vclass == vclass && type >= rule.first_type && type <= rule.last_type)
                offset = 4;
    }
    // An offset equal to the length passes, which means an empty payload. For an extended class 3
    // record with inner type 3 the result is 8 + 4 = 12, provided the length is at least 12.
    if (offset < 0 || base + offset > length) return -1;
    return base + offset;
}

// --- Operation timing ----------------------------------------------------------------------

int vode_timer_start(int slot, const al_clock_time *start, const void *record, int length) {
    if (slot < 0 || slot >= kMaxTimerSlots || record == nullptr || length < 1 ||
        length > VODE_MAX_DATA - VODE_EXTENDED_SIZE) {
        errno = EINVAL;
        return -1;
    }
    try {
        // Grows only when the slot lies beyond the table, with five spare entries: slot 0 creates
        // slots 0 to 5. Growth may move the entries, so the reference is taken afterwards.
        if (static_cast<size_t>(slot) >= g_timers.size())
            g_timers.resize(static_cast<size_t>(slot) + 6);
        TimerSlot &t = g_timers[static_cast<size_t>(slot)];
        const auto *bytes = static_cast<const unsigned char *>(record);
        // Leaves eight bytes in front for the extended header, which vode_timer_stop fills in
        // place. The length limit above subtracts the same eight bytes so that the finished record
        // still fits VODE_MAX_DATA.
        t.record.assign(VODE_EXTENDED_SIZE, 0);
        t.record.insert(t.record.end(), bytes, bytes + length);
        if (start != nullptr)
            t.start = *start;
        else if (al_clock_gettime(&t.start) != 0)
            t.start = al_clock_time{0, 0};
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

int vode_timer_stop(int slot) {
    if (slot < 0 || static_cast<size_t>(slot) >= g_timers.size()) return 0;
    TimerSlot &t = g_timers[static_cast<size_t>(slot)];
    if (t.record.empty()) return 0;
    const int32_t threshold = vode_threshold(VODE_TRANS);
    if (threshold < 0) return 0;
    al_clock_time now{0, 0};
    al_clock_gettime(&now);
    // The nanosecond difference may be negative and then reduces the seconds part: from 10 s
    // 900000000 ns to 11 s 100000000 ns gives 1000000 - 800000 = 200000 microseconds.
    int64_t elapsed = (now.seconds - t.start.seconds) * 1000000 +
                      (static_cast<int64_t>(now.nanoseconds) - t.start.nanoseconds) / 1000;
    if (elapsed < 0) elapsed = 0;  // the clock was set back
    // Keeps the value within the 32-bit field, about 35 minutes at most. Thresholds are 32-bit
    // too, so a capped time still reaches any of them.
    if (elapsed > INT32_MAX) elapsed = INT32_MAX;
    int rc = 0;
    // Threshold 0 writes every timed operation, since elapsed is never negative here.
    if (elapsed >= threshold) {
        put16(t.record.data(), VODE_REC_EXTENDED);
        put16(t.record.data() + 2, 0);
        put32(t.record.data() + 4, static_cast<uint32_t>(elapsed));
        rc = vode_write_record(VODE_TRANS, t.record.data(), static_cast<int>(t.record.size()));
    }
    // The record is dropped even when it was too fast or the write failed, so a second stop
    // without a new start does nothing. clear alone would keep the memory allocated, hence the
    // request to shrink.
    t.record.clear();
    t.record.shrink_to_fit();
    return rc;
}

}  // extern "C"

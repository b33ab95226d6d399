#include "dbclient/c_timing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbclient/c_statement_timing.h"
#include "platform/al_chkpnt.h"
#include "platform/al_vode.h"

namespace {

constexpr int kSlots = 11;      // slot = operation code modulo 100, 0 to 10
constexpr int kNoteSlot = 10;   // the slot whose pending record buffers the value notes
constexpr int kNoteSize = 12;   // one value-note record
constexpr int kStartSize = 16;  // operation start record, also the body of a timed one
constexpr int kStatisticsSize = 64;
constexpr uint32_t kLevelStatistics = 1;
constexpr uint32_t kLevelOperations = 2;
constexpr uint32_t kLevelText = 8;

// Count, total, first and maximum of one kind of operation, in microseconds.
struct Group {
    int32_t count = 0;
    int32_t total = 0;
    int32_t first = 0;
    int32_t maximum = 0;

    void add(int32_t d) {
        ++count;
        if (count == 1) first = d;
        maximum = std::max(maximum, d);
        const int64_t sum = static_cast<int64_t>(total) + d;
        total = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
    }
};

// What is kept of one statement between its first operation and the end of its close.
struct StatementRecord {
    std::array<al_clock_time, kSlots> start{};
    std::array<al_clock_time, kSlots> end{};
    std::array<bool, kSlots> started{};  // a start time was taken by the current operation
    bool location_written = false;
    int32_t session_id = -1;
    bool has_location = false;
    std::string statement_text;  // a copy: the statement may be gone before its close
    std::string location_text;
    std::array<std::vector<unsigned char>, kSlots> pending;  // prepared records; notes in 10
    int32_t prepare_time = 0;
    Group execute, fetch, brk;
    int32_t close_time = 0;
};

// The begin and end routines, chosen once per process.
enum class Mode { Unchosen, Nothing, StartRecords, TimedRecords };

std::unordered_map<int, StatementRecord> g_statements;
bool g_has_current = false;
int g_current = 0;
Mode g_mode = Mode::Unchosen;

uint32_t sql_level() {
    return vode_level(VODE_SQL);
}

int32_t sql_threshold() {
    return vode_threshold(VODE_SQL);
}

Mode chosen_mode() {
    if (g_mode == Mode::Unchosen) {
        if ((sql_level() & kLevelOperations) == 0)
            g_mode = Mode::Nothing;
        else
            g_mode = sql_threshold() < 0 ? Mode::StartRecords : Mode::TimedRecords;
    }
    return g_mode;
}

// Whether durations are measured under the settings of this moment: for the statistics (bit 1)
// or for the timed-operation records. Nothing else reads a duration, so with every "sql" bit
// clear no time is taken.
bool measuring() {
    if ((sql_level() & kLevelStatistics) != 0) return true;
    return sql_threshold() >= 0 && chosen_mode() == Mode::TimedRecords;
}

// The slot of an operation code, or -1 when it has none.
int slot_of(int operation) {
    if (operation < 0) return -1;
    const int slot = operation % 100;
    return slot < kSlots ? slot : -1;
}

// The last record looked up, kept so that the begin and end of one operation (and the
// operations of a fetch loop) find it without a search. Records are nodes of the map, so the
// pointer stays valid until the record is erased.
int g_cached_id = 0;
StatementRecord *g_cached = nullptr;

// The statement's record, made at the head when it has none; null when there is no memory.
StatementRecord *look_up(int statement_id) {
    if (g_cached != nullptr && g_cached_id == statement_id) return g_cached;
    try {
        StatementRecord *r = &g_statements[statement_id];
        g_cached_id = statement_id;
        g_cached = r;
        return r;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// The statement's record, or null when it has none. With no record at all (no timing active,
// the common case) it answers without a search.
StatementRecord *find(int statement_id) {
    if (g_cached != nullptr && g_cached_id == statement_id) return g_cached;
    if (g_statements.empty()) return nullptr;
    const auto found = g_statements.find(statement_id);
    if (found == g_statements.end()) return nullptr;
    g_cached_id = statement_id;
    g_cached = &found->second;
    return g_cached;
}

// Forgets the statement's record.
void forget(int statement_id) {
    if (g_cached_id == statement_id) g_cached = nullptr;
    g_statements.erase(statement_id);
}

al_clock_time now() {
    al_clock_time t{0, 0};
    if (al_clock_gettime(&t) != 0) t = al_clock_time{0, 0};
    return t;
}

// end - start in microseconds, kept within 0 and INT32_MAX (a clock set back counts 0).
int32_t duration_us(const al_clock_time &start, const al_clock_time &end) {
    const int64_t d = (static_cast<int64_t>(end.nanoseconds) - start.nanoseconds) / 1000 +
                      (end.seconds - start.seconds) * 1000000;
    if (d < 0) return 0;
    return d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
}

void put16(unsigned char *p, uint16_t v) {
    std::memcpy(p, &v, 2);
}

void put32(unsigned char *p, int32_t v) {
    std::memcpy(p, &v, 4);
}

// Records are built in host order; the trace writer converts them. Its result is ignored.
void write(const unsigned char *data, size_t length) {
    vode_write_record(VODE_SQL, data, static_cast<int>(length));
}

// The 16-byte operation start record (also the body of a timed-operation record).
void put_start(unsigned char *p, int operation, const al_clock_time &time, int statement_id) {
    put16(p, static_cast<uint16_t>(operation));
    put16(p + 2, 0);
    put32(p + 4, static_cast<int32_t>(time.seconds));
    put32(p + 8, time.nanoseconds);
    put32(p + 12, statement_id);
}

// Writes the statement's location record unless there is nothing to tie it to, then the notes
// that waited for it, the last one first. Texts are cut to what a trace record can hold.
void write_location(StatementRecord &r, int statement_id) {
    if (!r.has_location && r.session_id < 0) return;
    try {
        const size_t room = VODE_MAX_DATA - 16 - 2;  // header fields and the two NULs
        const std::string location = r.location_text.substr(0, room);
        std::string text;
        if ((sql_level() & kLevelText) != 0)
            text = r.statement_text.substr(0, room - location.size());
        std::vector<unsigned char> record(16 + location.size() + 1 + text.size() + 1, 0);
        put16(record.data(), STMT_TIMING_REC_LOCATION);
        put32(record.data() + 4, statement_id);
        put32(record.data() + 8, r.session_id);
        put16(record.data() + 14, static_cast<uint16_t>(location.size() + 1));
        std::memcpy(record.data() + 16, location.c_str(), location.size() + 1);
        std::memcpy(record.data() + 16 + location.size() + 1, text.c_str(), text.size() + 1);
        write(record.data(), record.size());
    } catch (const std::bad_alloc &) {
        return;
    }
    r.location_written = true;
    std::vector<unsigned char> &notes = r.pending[kNoteSlot];
    for (size_t at = notes.size(); at >= kNoteSize; at -= kNoteSize)
        write(notes.data() + at - kNoteSize, kNoteSize);
    std::vector<unsigned char>().swap(notes);
}

void begin_routine(StatementRecord &r, int statement_id, int operation, int slot) {
    switch (chosen_mode()) {
        case Mode::StartRecords: {
            unsigned char record[kStartSize];
            put_start(record, operation, now(), statement_id);
            write(record, sizeof record);
            break;
        }
        case Mode::TimedRecords:
            if (slot < 0 || slot == kNoteSlot) break;
            try {
                r.pending[slot].assign(kStartSize, 0);
                put_start(r.pending[slot].data(), operation, r.start[slot], statement_id);
            } catch (const std::bad_alloc &) {
                r.pending[slot].clear();
            }
            break;
        default:
            break;
    }
}

void end_routine(StatementRecord &r, int statement_id, int operation, int slot, bool measured,
                 int32_t d) {
    switch (chosen_mode()) {
        case Mode::StartRecords:
            if (operation == STMT_TIMING_PREPARE && !r.location_written)
                write_location(r, statement_id);
            break;
        case Mode::TimedRecords: {
            if (slot < 0 || slot == kNoteSlot || r.pending[slot].size() != kStartSize) break;
            std::vector<unsigned char> prepared;
            prepared.swap(r.pending[slot]);
            // An operation whose start or end was not taken (the settings changed in between) has
            // no duration to report.
            if (!measured || d < sql_threshold()) break;
            if (operation != STMT_TIMING_CLOSE && !r.location_written)
                write_location(r, statement_id);
            unsigned char record[8 + kStartSize];
            put16(record, VODE_REC_EXTENDED);
            put16(record + 2, 0);
            put32(record + 4, d);
            std::memcpy(record + 8, prepared.data(), kStartSize);
            write(record, sizeof record);
            break;
        }
        default:
            break;
    }
}

// The statistics record of a closing statement, when it is due.
void write_statistics(StatementRecord &r, int statement_id) {
    const int32_t m =
        std::max({r.prepare_time, r.execute.maximum, r.fetch.maximum, r.brk.maximum, r.close_time});
    const int32_t threshold = sql_threshold();
    if (m == 0 || (threshold > 0 && m < threshold)) return;
    if (!r.location_written) write_location(r, statement_id);
    unsigned char record[8 + kStatisticsSize] = {};
    unsigned char *s = record + 8;
    put16(s, STMT_TIMING_REC_STATISTICS);
    const int32_t fields[15] = {
        statement_id,      r.prepare_time, r.execute.count, r.execute.total, r.execute.first,
        r.execute.maximum, r.fetch.count,  r.fetch.total,   r.fetch.first,   r.fetch.maximum,
        r.brk.count,       r.brk.total,    r.brk.first,     r.brk.maximum,   r.close_time};
    for (int i = 0; i < 15; ++i) put32(s + 4 + 4 * i, fields[i]);
    if (threshold > 0) {
        put16(record, VODE_REC_EXTENDED);
        put32(record + 4, m);
        write(record, sizeof record);
    } else {
        write(s, kStatisticsSize);
    }
}

// Whether an operation has nothing to do: every "sql" bit clear and no record kept from a time
// when one was set. Answered without a search, and the callers then return at once (their work
// lies in functions of their own), so that an untimed fetch loop pays a few instructions a row.
bool idle() {
    return g_statements.empty() && sql_level() == 0;
}

// The work of stmt_timing_begin and stmt_timing_end when they are not idle.
[[gnu::noinline]] void begin_operation(int statement_id, int operation) {
    // With every "sql" bit clear nothing of the statement is ever written: no record is made for
    // it (one made while a bit was set goes on).
    StatementRecord *r = sql_level() != 0 ? look_up(statement_id) : find(statement_id);
    if (r == nullptr) {
        chosen_mode();  // the first operation chooses the mode, recorded or not
        g_has_current = false;
        return;
    }
    g_has_current = true;
    g_current = statement_id;
    const int slot = slot_of(operation);
    if (slot >= 0) {
        r->started[slot] = measuring();
        if (r->started[slot]) r->start[slot] = now();
    }
    begin_routine(*r, statement_id, operation, slot);
}

[[gnu::noinline]] void end_operation(int operation, int statement_id) {
    StatementRecord *r = sql_level() != 0 ? look_up(statement_id) : find(statement_id);
    if (r != nullptr) {
        const int slot = slot_of(operation);
        bool measured = false;
        int32_t d = 0;
        if (slot >= 0 && measuring()) {
            r->end[slot] = now();
            measured = r->started[slot];
            if (measured) d = duration_us(r->start[slot], r->end[slot]);
        }
        if (slot >= 0) r->started[slot] = false;
        const bool statistics = (sql_level() & kLevelStatistics) != 0;
        if (statistics) {
            switch (operation) {
                case STMT_TIMING_PREPARE:
                    r->prepare_time = d;
                    break;
                case STMT_TIMING_EXEC:
                case STMT_TIMING_RETRY:
                    r->execute.add(d);
                    break;
                case STMT_TIMING_FETCH:
                    r->fetch.add(d);
                    break;
                case STMT_TIMING_BREAK:
                    r->brk.add(d);
                    break;
                case STMT_TIMING_CLOSE:
                    r->close_time = d;
                    break;
                default:
                    break;
            }
        }
        end_routine(*r, statement_id, operation, slot, measured, d);
        if (operation == STMT_TIMING_CLOSE) {
            if (statistics) write_statistics(*r, statement_id);
            forget(statement_id);
        }
    }
    g_has_current = false;
}

}  // namespace

void stmt_timing_begin(int statement_id, int operation) {
    if (idle()) {
        if (g_mode == Mode::Unchosen) chosen_mode();  // the first operation chooses the mode
        g_has_current = false;
        return;
    }
    begin_operation(statement_id, operation);
}

void stmt_timing_end(int operation, int statement_id) {
    if (idle()) {
        g_has_current = false;
        return;
    }
    end_operation(operation, statement_id);
}

void stmt_timing_set_location(int statement_id, int session_id, const char *statement_text) {
    StatementRecord *r = look_up(statement_id);
    if (r == nullptr) return;
    try {
        const char *location = vode_location_text();
        r->location_text = location != nullptr ? location : "";
        r->statement_text = statement_text != nullptr ? statement_text : "";
    } catch (const std::bad_alloc &) {
        return;
    }
    r->has_location = true;
    r->session_id = session_id;
    if (g_mode == Mode::StartRecords && !r->location_written) write_location(*r, statement_id);
}

void stmt_timing_note_value(int32_t value) {
    if (!g_has_current) return;
    StatementRecord *found = find(g_current);
    if (found == nullptr) return;
    StatementRecord &r = *found;
    unsigned char note[kNoteSize];
    put16(note, STMT_TIMING_NOTE);
    put16(note + 2, 0);
    put32(note + 4, g_current);
    put32(note + 8, value);
    if (r.location_written) {
        write(note, sizeof note);
        return;
    }
    try {
        r.pending[kNoteSlot].insert(r.pending[kNoteSlot].end(), note, note + kNoteSize);
    } catch (const std::bad_alloc &) {
    }
}

void stmt_timing_install(void) {
    // The location is only given while some bit of the "sql" level is set.
    SQLSetStatementTiming(stmt_timing_begin, stmt_timing_end,
                          [](int statement_id, int session_id, const char *text) {
                              if (sql_level() != 0)
                                  stmt_timing_set_location(statement_id, session_id, text);
                          });
    // A statement destroyed without its close operation takes its record with it; nothing is
    // written for it.
    SQLSetStatementTimingForget([](int statement_id) {
        if (g_has_current && g_current == statement_id) g_has_current = false;
        forget(statement_id);
    });
}

void stmt_timing_reset(void) {
    g_cached = nullptr;
    g_statements.clear();
    g_has_current = false;
    g_mode = Mode::Unchosen;
}

int stmt_timing_statement_count(void) {
    return static_cast<int>(g_statements.size());
}

// A seeded differential test of the record-level reads against our driver. A program applies a
// random sequence of inserts (sent at once and batched), updates (key changes included), deletes,
// commits and aborts to tcfuz001 in two companies and keeps its own model of the rows. After each
// step it compares random reads with the model: reads by key (equal, greater, greater-or-equal,
// less, less-or-equal), first and last, walks forward and backward that cross the set size,
// current reads, and reads from a position whose row was deleted since, on both keys, in plain,
// locked and delayed form, from two cursors of the writing session (which sees its own work) and
// from a cursor of a second session (which sees only committed rows).
//
// Key 1 is a combined column of a text (trailing blanks, case differences, empty values, bytes
// above 0x7F) and a long (negatives, zero, the extremes); key 2 is a long that allows duplicates,
// its rows of one value ordered by key 1. Texts order as the library's collating compare orders
// them, texts that it calls equal by their blank-padded bytes; they are equal only when those
// bytes are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dbclient/c_commands.h"
#include "support/build_tree.h"
#include "support/dd_fixture.h"
#include "support/driver_installation.h"
#include "support/program_steps.h"
#include "text/tss_collate.h"
#include "zdb_api.h"
#include "zdb_dd.h"

using namespace zdbtest;

namespace {

constexpr int kFirst = 1, kLast = 3, kNext = 5, kPrev = 7, kGt = 9, kGe = 11, kEq = 13, kCurr = 15,
              kLt = 17, kLe = 19;
constexpr int kEqLocked = 14, kDelete = 21, kInsert = 22, kUpdate = 23, kBatchedInsert = 62;
constexpr int kDelayedDelete = 41, kDelayedUpdate = 42;
constexpr int kDuplicate = 100, kNotFound = 111, kEndOfFile = 110, kNoCurrent = 112;
constexpr int kNameSize = 10;

// The plain read, its locked form and its delayed form.
enum class Mode { plain, locked, delayed };
int command_in(int plain, Mode mode) {
    if (mode == Mode::plain) return plain;
    if (mode == Mode::locked) return plain + 1;
    return 31 + (plain - 1) / 2;  // 1 -> 31, 3 -> 32, ... 19 -> 40
}
const char *read_name(int plain) {
    switch (plain) {
        case kFirst:
            return "first";
        case kLast:
            return "last";
        case kNext:
            return "next";
        case kPrev:
            return "prev";
        case kGt:
            return "gt";
        case kGe:
            return "ge";
        case kEq:
            return "eq";
        case kCurr:
            return "curr";
        case kLt:
            return "lt";
        case kLe:
            return "le";
        default:
            return "?";
    }
}

DdTableDump fuzz_table_dump() {
    DdTableDump t("tcfuz001");
    t.column("name", "tcname")
        .column("num", "tclong")
        .combined("nkey", {"name", "num"})
        .column("val", "tclong")
        .column("ver", "tclong")
        .key(1, {"nkey"})
        .key(2, {"val"}, true);
    return t;
}

// The text parts of key 1: blank-padded to the column's 10 bytes when stored.
const char *const kNames[] = {"",      "a",    "A",    "ab",
                              "Ab",    "aB",   "AB",   "a b",
                              " a",    "b",    "B",    "zzzzzzzzzz",
                              "\xe9t", "\xc9", "\xff", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"};
const int32_t kNums[] = {INT32_MIN, -70000, -2, -1, 0, 0, 1, 2, 70000, INT32_MAX};
const int32_t kVals[] = {-2, -1, 0, 0, 1, 2, INT32_MIN, INT32_MAX};

std::string padded(const char *text) {
    std::string s(text);
    s.resize(kNameSize, ' ');
    return s;
}

struct Row {
    std::string name;  // 10 bytes, blank-padded
    int32_t num = 0, val = 0, ver = 0;

    bool operator==(const Row &o) const {
        return name == o.name && num == o.num && val == o.val && ver == o.ver;
    }
    std::string text() const {
        std::string shown;
        for (unsigned char c : name) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : hex;
        }
        return "'" + shown + "'/" + std::to_string(num) + " val " + std::to_string(val) + " ver " +
               std::to_string(ver);
    }
};

// The order of texts: the library's collating compare of blank-padded texts, then their bytes.
int text_order(const std::string &a, const std::string &b) {
    const int c = TssMbsNNCmp(reinterpret_cast<const tssmbs *>(a.data()), kNameSize,
                              reinterpret_cast<const tssmbs *>(b.data()), kNameSize);
    if (c != 0) return c < 0 ? -1 : 1;
    const int bytes = std::memcmp(a.data(), b.data(), kNameSize);
    return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
}
int number_order(int32_t a, int32_t b) {
    return a < b ? -1 : a > b ? 1 : 0;
}
int key1_order(const Row &a, const Row &b) {
    const int t = text_order(a.name, b.name);
    return t != 0 ? t : number_order(a.num, b.num);
}
// The values of key k alone.
int key_order(const Row &a, const Row &b, int key) {
    return key == 1 ? key1_order(a, b) : number_order(a.val, b.val);
}
// The order of rows read on key k: key 2's duplicates by key 1.
bool before(const Row &a, const Row &b, int key) {
    const int k = key_order(a, b, key);
    return k != 0 ? k < 0 : key1_order(a, b) < 0;
}

// The rows of one company in no order.
using Rows = std::vector<Row>;

std::vector<Row> ordered(const Rows &rows, int key) {
    std::vector<Row> out = rows;
    std::sort(out.begin(), out.end(),
              [key](const Row &a, const Row &b) { return before(a, b, key); });
    return out;
}
const Row *find_key1(const Rows &rows, const Row &key) {
    for (const Row &r : rows)
        if (key1_order(r, key) == 0) return &r;
    return nullptr;
}

// A cursor's state in one company: its key, and the row whose key values it keeps as its position
// (pos) and whether it has a current row (cur).
// `held` is how the current row was read last (locked, delayed) while the cursor may still write
// it through that read.
struct Place {
    int key = 1;
    bool pos = false, cur = false;
    Row at;
    Mode held = Mode::plain;
};

// tcfuz001 opened over a raw row buffer.
class FuzzCursor {
  public:
    FuzzCursor(const char *label, int session, bool writer)
        : label_(label), session_(session), writer_(writer) {
        table_ = ddtable("tcfuz001");
        REQUIRE(table_ != nullptr);
        row_.assign(table_->default_row, table_->default_row + table_->internal_length);
        row_.resize(static_cast<size_t>(table_->internal_length) + 2, 0);
        REQUIRE(zdb_open(&cursor_, "tcfuz001", 1, row_.data(), 0, session) == 0);
    }
    const char *label() const { return label_; }
    int session() const { return session_; }
    bool writer() const { return writer_; }
    Place &place(int company) { return places_[company]; }

    void put(const Row &r) {
        std::memcpy(at("name"), r.name.data(), kNameSize);
        put_long("num", r.num);
        put_long("val", r.val);
        put_long("ver", r.ver);
    }
    Row get() const {
        Row r;
        r.name.assign(reinterpret_cast<const char *>(at("name")), kNameSize);
        r.num = get_long("num");
        r.val = get_long("val");
        r.ver = get_long("ver");
        return r;
    }
    // A row command: 0, or zdb_errno.
    int exec(int command, int company) {
        return zdb_exec_row(cursor_, command, 0, company) == 0 ? 0 : zdb_errno;
    }
    int table_command(int command, int argument, int company) {
        int32_t a = argument;
        return zdb_exec_table(cursor_, command, &a, company) == 0 ? 0 : zdb_errno;
    }

  private:
    unsigned char *at(const char *column) {
        return row_.data() + ddcolumn((std::string("tcfuz001.") + column).c_str())->offset;
    }
    const unsigned char *at(const char *column) const {
        return row_.data() + ddcolumn((std::string("tcfuz001.") + column).c_str())->offset;
    }
    void put_long(const char *column, int32_t v) {
        unsigned char *p = at(column);
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (24 - 8 * i));
    }
    int32_t get_long(const char *column) const {
        const unsigned char *p = at(column);
        return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) |
                                    (static_cast<uint32_t>(p[1]) << 16) |
                                    (static_cast<uint32_t>(p[2]) << 8) | p[3]);
    }

    const char *label_;
    int session_;
    bool writer_;
    dd_table *table_ = nullptr;
    c_cursor *cursor_ = nullptr;
    std::vector<unsigned char> row_;
    std::map<int, Place> places_;
};

// What a read should give: a row, or the code it fails with.
struct Outcome {
    int code = 0;
    Row row;
};

class Differential {
  public:
    Differential(uint32_t seed, int steps) : rng_(seed), steps_(steps) {}

    // Runs the steps; prints one line: the number of steps, or the first difference with the
    // steps that led to it.
    void run() {
        init_and_logon("scanfuzz");
        writer_session_ = zdb_start_session("w");
        reader_session_ = zdb_start_session("r");
        REQUIRE(writer_session_ > 0 && reader_session_ > 0);
        cursors_.reserve(3);  // the cursors keep the addresses of their row buffers
        cursors_.emplace_back("w1", writer_session_, true);
        cursors_.emplace_back("w2", writer_session_, true);
        cursors_.emplace_back("r", reader_session_, false);
        for (int company : {1, 2})
            REQUIRE(cursors_[0].table_command(C_TBL_CREATE_TABLE, 0, company) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, writer_session_) == 0);
        for (step_ = 1; step_ <= steps_ && !failed_; ++step_) {
            write_step();
            for (int n = 1 + static_cast<int>(pick(3)); n > 0 && !failed_; --n) check_step();
        }
        if (!failed_) std::printf("%d steps without a difference\n", steps_);
        zdb_logoff();
    }

  private:
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    bool chance(int percent) { return pick(100) < static_cast<uint32_t>(percent); }
    template <typename T, size_t N>
    T any_of(const T (&values)[N]) {
        return values[pick(N)];
    }

    void note(const std::string &line) {
        history_.push_back("step " + std::to_string(step_) + ": " + line);
        if (history_.size() > 40) history_.pop_front();
    }
    void differ(const std::string &what) {
        if (failed_) return;
        failed_ = true;
        std::printf("step %d: %s\n", step_, what.c_str());
        for (const std::string &line : history_) std::printf("  %s\n", line.c_str());
    }

    Rows &seen_by(const FuzzCursor &c, int company) {
        return c.writer() ? pending_[company] : committed_[company];
    }

    Row random_key() {
        Row r;
        r.name = padded(any_of(kNames));
        r.num = any_of(kNums);
        return r;
    }
    // A key that no row of the writer's view holds, when one is found.
    std::optional<Row> fresh_key(int company) {
        for (int tries = 0; tries < 20; ++tries) {
            Row r = random_key();
            if (find_key1(pending_[company], r) == nullptr) return r;
        }
        return std::nullopt;
    }

    // ---- writes ----

    void write_step() {
        FuzzCursor &c = cursors_[pick(2)];
        const int company = 1 + static_cast<int>(pick(2));
        const uint32_t kind = pick(100);
        if (kind < 30)
            insert(c, company);
        else if (kind < 34)
            insert_duplicate(c, company);
        else if (kind < 50)
            update(c, company, false);
        else if (kind < 62)
            update(c, company, true);
        else if (kind < 76)
            remove(c, company);
        else if (kind < 84)
            delete_under_a_cursor(company);
        else if (kind < 93)
            commit();
        else if (kind < 96)
            abort();
        // else: a step of reads only
    }

    void insert(FuzzCursor &c, int company) {
        const std::optional<Row> key = fresh_key(company);
        if (!key) return;
        Row r = *key;
        r.val = any_of(kVals);
        r.ver = ++version_;
        const bool batched = chance(40);
        note(std::string(c.label()) + (batched ? " batched insert " : " insert ") + r.text() +
             " in " + std::to_string(company));
        c.put(r);
        const int rc = c.exec(batched ? kBatchedInsert : kInsert, company);
        if (rc != 0) return differ("insert of " + r.text() + " failed with " + std::to_string(rc));
        pending_[company].push_back(r);
        if (batched) {
            batched_ = true;
            // Every successful row command but the plain insert ends the lock of the current row,
            // the batched insert included (its delayed lock stays).
            Place &p = c.place(company);
            if (p.held == Mode::locked) p.held = Mode::plain;
        }
    }

    // An insert of a key that the writer's view holds is refused; nothing changes.
    void insert_duplicate(FuzzCursor &c, int company) {
        const Rows &rows = pending_[company];
        if (rows.empty() || batched_) return;
        Row r = rows[pick(static_cast<uint32_t>(rows.size()))];
        r.val = any_of(kVals);
        r.ver = ++version_;
        note(std::string(c.label()) + " insert of a duplicate " + r.text() + " in " +
             std::to_string(company));
        c.put(r);
        const int rc = c.exec(kInsert, company);
        if (rc != kDuplicate)
            differ("insert of the duplicate " + r.text() + " gave " + std::to_string(rc));
    }

    // Positions cursor c on a row of the writer's view by a locked read by key 1 and returns the
    // row, or nothing.
    std::optional<Row> lock_row(FuzzCursor &c, int company, const Row &target) {
        Place &p = c.place(company);
        if (p.key != 1) order(c, company, 1);
        c.put(target);
        const int rc = c.exec(kEqLocked, company);
        const Row got = c.get();
        note(std::string(c.label()) + " locked eq of " + target.text() + " in " +
             std::to_string(company));
        if (rc != 0 || !(got == target)) {
            differ(std::string(c.label()) + " locked eq of " + target.text() + " gave " +
                   (rc != 0 ? "error " + std::to_string(rc) : got.text()));
            return std::nullopt;
        }
        p.pos = p.cur = true;
        p.at = got;
        p.held = Mode::locked;
        return got;
    }

    // The row that cursor c holds in a company (read locked or delayed, and unchanged since),
    // or, when it holds none or `fresh` asks for another, a random row taken by a locked read by
    // key 1. Nothing when the company has no rows or the locked read differs.
    std::optional<Row> held_row(FuzzCursor &c, int company, bool fresh) {
        const Place &p = c.place(company);
        const Rows &rows = pending_[company];
        if (!fresh && p.cur && p.held != Mode::plain) {
            const Row *r = find_key1(rows, p.at);
            if (r != nullptr && *r == p.at) return p.at;
        }
        if (rows.empty()) return std::nullopt;
        return lock_row(c, company, rows[pick(static_cast<uint32_t>(rows.size()))]);
    }

    void update(FuzzCursor &c, int company, bool key_change) {
        const std::optional<Row> old = held_row(c, company, chance(50));
        if (!old) return;
        Row r = *old;
        if (key_change) {
            const std::optional<Row> key = fresh_key(company);
            if (!key) return;
            r.name = key->name;
            r.num = key->num;
        }
        if (chance(50)) r.val = any_of(kVals);
        r.ver = ++version_;
        Place &p = c.place(company);
        const bool delayed = p.held == Mode::delayed;
        note(std::string(c.label()) + (delayed ? " delayed" : "") + " update " + old->text() +
             " to " + r.text() + " in " + std::to_string(company));
        c.put(r);
        const int rc = c.exec(delayed ? kDelayedUpdate : kUpdate, company);
        if (rc != 0) return differ("update to " + r.text() + " failed with " + std::to_string(rc));
        for (Row &x : pending_[company])
            if (key1_order(x, *old) == 0) x = r;
        p.pos = p.cur = true;
        p.at = r;
    }

    void remove(FuzzCursor &c, int company) {
        const std::optional<Row> old = held_row(c, company, chance(50));
        if (!old) return;
        Place &p = c.place(company);
        const bool delayed = p.held == Mode::delayed;
        note(std::string(c.label()) + (delayed ? " delayed" : "") + " delete " + old->text() +
             " in " + std::to_string(company));
        const int rc = c.exec(delayed ? kDelayedDelete : kDelete, company);
        if (rc != 0)
            return differ("delete of " + old->text() + " failed with " + std::to_string(rc));
        Rows &rows = pending_[company];
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const Row &x) { return key1_order(x, *old) == 0; }),
                   rows.end());
        p.cur = false;
        p.held = Mode::plain;
    }

    // The row a cursor stands on is deleted through a cursor of the writing session (committed
    // when the cursor belongs to the reader); the cursor then reads on from where it was.
    void delete_under_a_cursor(int company) {
        FuzzCursor &c = cursors_[pick(3)];
        Place &p = c.place(company);
        if (!p.pos) return;
        const Row *row = find_key1(pending_[company], p.at);
        if (row == nullptr) return;
        const Row gone = *row;
        FuzzCursor &w = cursors_[pick(2)];
        note(std::string(w.label()) + " delete " + gone.text() + " under " + c.label() + " in " +
             std::to_string(company));
        const Place kept = p;
        if (!lock_row(w, company, gone)) return;
        const int rc = w.exec(kDelete, company);
        if (rc != 0)
            return differ("delete of " + gone.text() + " failed with " + std::to_string(rc));
        Rows &rows = pending_[company];
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const Row &x) { return key1_order(x, gone) == 0; }),
                   rows.end());
        w.place(company).cur = false;
        w.place(company).held = Mode::plain;
        if (&w != &c) p = kept;  // the locked read moved only w
        if (!c.writer()) commit();
        const int plain = chance(40) ? kCurr : chance(50) ? kNext : kPrev;
        read(c, company, plain, random_mode(c), nullptr);
    }

    // The end of the writer's transaction ends the locks of its cursors.
    void end_locks() {
        for (FuzzCursor &c : cursors_)
            if (c.writer())
                for (int company : {1, 2}) c.place(company).held = Mode::plain;
    }

    void commit() {
        note("commit");
        const int rc = zdb_exec_db(C_DB_COMMIT, writer_session_) == 0 ? 0 : zdb_errno;
        if (rc != 0) return differ("commit failed with " + std::to_string(rc));
        committed_ = pending_;
        batched_ = false;
        end_locks();
    }
    void abort() {
        note("abort");
        const int rc = zdb_exec_db(C_DB_ABORT, writer_session_) == 0 ? 0 : zdb_errno;
        if (rc != 0) return differ("abort failed with " + std::to_string(rc));
        pending_ = committed_;
        batched_ = false;
        end_locks();
    }

    // ---- reads ----

    void order(FuzzCursor &c, int company, int key) {
        note(std::string(c.label()) + " order " + std::to_string(key) + " in " +
             std::to_string(company));
        const int rc = c.table_command(C_TBL_CHANGE_ORDER, key, company);
        if (rc != 0) return differ("change_order failed with " + std::to_string(rc));
        Place &p = c.place(company);
        p.key = key;
        p.pos = p.cur = false;
    }

    Mode random_mode(const FuzzCursor &c) {
        const uint32_t m = pick(10);
        // A locked read of the reader would wait for the writer's transaction.
        if (m < 6) return Mode::plain;
        if (m < 8 && c.writer()) return Mode::locked;
        return Mode::delayed;
    }

    // What read `plain` of cursor c in a company should give, from probe values in `probe`.
    Outcome expect(FuzzCursor &c, int company, int plain, const Row *probe) {
        const Place &p = c.place(company);
        const std::vector<Row> rows = ordered(seen_by(c, company), p.key);
        const auto found = [](const Row *r, int otherwise) {
            Outcome o;
            if (r != nullptr)
                o.row = *r;
            else
                o.code = otherwise;
            return o;
        };
        const Row *hit = nullptr;
        switch (plain) {
            case kFirst:
                return found(rows.empty() ? nullptr : &rows.front(), kEndOfFile);
            case kLast:
                return found(rows.empty() ? nullptr : &rows.back(), kEndOfFile);
            case kNext:
            case kPrev:
                if (!p.pos) return found(nullptr, kNoCurrent);
                if (plain == kNext) {
                    for (const Row &r : rows)
                        if (before(p.at, r, p.key)) return found(&r, kEndOfFile);
                } else {
                    for (const Row &r : rows)
                        if (before(r, p.at, p.key)) hit = &r;
                }
                return found(hit, kEndOfFile);
            case kCurr:
                if (!p.cur) return found(nullptr, kNoCurrent);
                for (const Row &r : rows)
                    if (key1_order(r, p.at) == 0 && (p.key == 1 || r.val == p.at.val))
                        return found(&r, kNoCurrent);
                return found(nullptr, kNoCurrent);
            case kEq:
            case kGe:
            case kGt:
                for (const Row &r : rows) {
                    const int k = key_order(r, *probe, p.key);
                    if (plain == kEq ? k == 0 : plain == kGe ? k >= 0 : k > 0)
                        return found(&r, kNotFound);
                }
                return found(nullptr, kNotFound);
            case kLe:
            case kLt:
                for (const Row &r : rows) {
                    const int k = key_order(r, *probe, p.key);
                    if (plain == kLe ? k <= 0 : k < 0) hit = &r;
                }
                return found(hit, kNotFound);
            default:
                return found(nullptr, -1);
        }
    }

    // Runs read `plain` in a mode and compares it with the model; keeps the cursor's place.
    // Returns whether the read found a row.
    bool read(FuzzCursor &c, int company, int plain, Mode mode, const Row *probe) {
        const Outcome want = expect(c, company, plain, probe);
        if (probe != nullptr) c.put(*probe);
        const int command = command_in(plain, mode);
        const int rc = c.exec(command, company);
        const Row got = c.get();
        Place &p = c.place(company);
        std::string what = std::string(c.label()) + " key " + std::to_string(p.key) + " " +
                           read_name(plain) +
                           (mode == Mode::plain    ? ""
                            : mode == Mode::locked ? "(locked)"
                                                   : "(delayed)") +
                           (probe != nullptr ? " of " + probe->text() : "") +
                           (p.pos ? " from " + p.at.text() : "") + " in " + std::to_string(company);
        const std::string got_text = rc != 0 ? "error " + std::to_string(rc) : got.text();
        note(what + ": " + got_text);
        if (rc != want.code || (rc == 0 && !(got == want.row)))
            differ(what + " gave " + got_text + ", want " +
                   (want.code != 0 ? "error " + std::to_string(want.code) : want.row.text()));
        if (rc == 0) {
            p.pos = p.cur = true;
            p.at = got;
            p.held = mode;
        } else {
            p.pos = p.cur = false;
            p.held = Mode::plain;
        }
        return rc == 0;
    }

    Row random_probe(int company, int key) {
        const Rows &rows =
            committed_[company].empty() || chance(50) ? pending_[company] : committed_[company];
        Row probe;
        if (!rows.empty() && chance(60))
            probe = rows[pick(static_cast<uint32_t>(rows.size()))];
        else
            probe = random_key(), probe.val = any_of(kVals);
        if (key == 2) {
            // Only the value of key 2 is a probe of its reads; the others carry noise.
            const Row noise = random_key();
            probe.name = noise.name, probe.num = noise.num;
        }
        probe.ver = -1;
        return probe;
    }

    void check_step() {
        FuzzCursor &c = cursors_[pick(4) == 0 ? 0 : pick(3)];
        const int company = 1 + static_cast<int>(pick(2));
        if (chance(25)) order(c, company, 1 + static_cast<int>(pick(2)));
        const int key = c.place(company).key;
        const uint32_t kind = pick(100);
        if (kind < 30) {
            static const int kByKey[] = {kEq, kGt, kGe, kLt, kLe};
            const Row probe = random_probe(company, key);
            read(c, company, any_of(kByKey), random_mode(c), &probe);
        } else if (kind < 40) {
            read(c, company, chance(50) ? kFirst : kLast, random_mode(c), nullptr);
        } else if (kind < 90) {
            walk(c, company);
        } else {
            read(c, company, kCurr, random_mode(c), nullptr);
        }
    }

    // From where the cursor stands (or from a start read) a few steps each way, sometimes
    // turning.
    void walk(FuzzCursor &c, int company) {
        if (!c.place(company).pos || chance(30)) {
            const int start = chance(50) ? kFirst : kLast;
            if (!read(c, company, start, random_mode(c), nullptr)) return;
        }
        bool forward = chance(50);
        const int steps = 1 + static_cast<int>(pick(9));
        for (int i = 0; i < steps && !failed_; ++i) {
            if (chance(15)) forward = !forward;
            if (!read(c, company, forward ? kNext : kPrev, random_mode(c), nullptr)) return;
        }
    }

    std::mt19937 rng_;
    int steps_;
    int step_ = 0;
    bool failed_ = false;
    int writer_session_ = 0, reader_session_ = 0;
    std::vector<FuzzCursor> cursors_;
    std::map<int, Rows> pending_, committed_;  // by company
    bool batched_ = false;                     // batched inserts not yet sent
    int32_t version_ = 0;
    std::deque<std::string> history_;
};

struct FuzzRun {
    uint32_t seed;
    int set_size;  // rows one execution asks for
    int steps;
};
void PrintTo(const FuzzRun &run, std::ostream *out) {
    *out << "seed " << run.seed << ", set size " << run.set_size << ", " << run.steps << " steps";
}

// An installation whose one driver holds the fuzzed table.
class ScanDifferentialCase : public DriverInstallationTest {
  protected:
    void SetUp() override {
        DriverInstallationTest::SetUp();
        DdFixture(khu).write(fuzz_table_dump());
        tabledef("tccom:*:informix1\ntcfuz:*:informix1\n");
    }
};

class ScanDifferential : public ScanDifferentialCase,
                         public ::testing::WithParamInterface<FuzzRun> {};

TEST_P(ScanDifferential, ReadsAgreeWithTheModel) {
    const FuzzRun run = GetParam();
    const ChildResult r = program([&] {
        setenv("SSTS_SET_ROWS", std::to_string(run.set_size).c_str(), 1);
        Differential(run.seed, run.steps).run();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, std::to_string(run.steps) + " steps without a difference\n") << r.err;
}

// The sanitizer build runs fewer steps of each seed.
static int steps() {
    return zdbtest::sanitized() ? 500 : 1500;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScanDifferential,
                         ::testing::Values(FuzzRun{1, 2, steps()}, FuzzRun{2, 1, steps()},
                                           FuzzRun{3, 3, steps()}, FuzzRun{4, 5, steps()},
                                           FuzzRun{5, 8, steps()}),
                         [](const ::testing::TestParamInfo<FuzzRun> &info) {
                             return "Seed" + std::to_string(info.param.seed) + "Set" +
                                    std::to_string(info.param.set_size);
                         });

// A set that one fetch delivered whole (set size and fetch block alike 5 rows), only in part (8
// rows), or whose rest is more than a block (200000 rows) hides nothing from the session: a new
// execution of the same session, in another company, sees what another session committed since.
TEST_F(ScanDifferentialCase, AnOpenSetHidesNoLaterCommit) {
    int first = -1;
    for (const int set_size : {5, 8, 200000}) {
        first += 2;  // two companies of each run
        const ChildResult r = program([set_size, first] {
            setenv("SSTS_SET_ROWS", std::to_string(set_size).c_str(), 1);
            init_and_logon("scanfuzz");
            const int w = zdb_start_session("w"), rs = zdb_start_session("r");
            FuzzCursor cw("w", w, true), cr("r", rs, false);
            for (int company : {first, first + 1})
                REQUIRE(cw.table_command(C_TBL_CREATE_TABLE, 0, company) == 0);
            for (int i = 0; i < 10; ++i) {
                cw.put({padded("a"), i, 0, i});
                REQUIRE(cw.exec(kInsert, first) == 0);
            }
            REQUIRE(zdb_exec_db(C_DB_COMMIT, w) == 0);
            REQUIRE(cr.exec(kFirst, first) == 0);
            cw.put({padded("b"), 7, 1, 99});
            REQUIRE(cw.exec(kInsert, first + 1) == 0);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, w) == 0);
            const int rc = cr.exec(kFirst, first + 1);
            std::printf("%s\n", rc != 0 ? ("error " + std::to_string(rc)).c_str()
                                        : cr.get().text().c_str());
            // The rows of the first set still come, and the next set after them.
            int count = 1;
            while (cr.exec(kNext, first) == 0) ++count;
            std::printf("%d rows\n", count);
            zdb_logoff();
        });
        expect_ok(r);
        EXPECT_EQ(r.out, "'b         '/7 val 1 ver 99\n10 rows\n") << "set " << set_size << r.err;
    }
}

// Two cursors of one session hold the delayed lock of one row; a delayed walk of the second one
// moves on to another row, and the first one's update changes the row it read, not the other.
TEST_F(ScanDifferentialCase, AWalkOfOneCursorLeavesTheHeldRowOfAnother) {
    const ChildResult r = program([] {
        init_and_logon("scanfuzz");
        const int w = zdb_start_session("w");
        FuzzCursor a("a", w, true), b("b", w, true);
        REQUIRE(a.table_command(C_TBL_CREATE_TABLE, 0, 1) == 0);
        const Row x{padded("a"), 1, 10, 1}, y{padded("b"), 1, 20, 2};
        for (const Row &row : {x, y}) {
            a.put(row);
            REQUIRE(a.exec(kInsert, 1) == 0);
        }
        REQUIRE(zdb_exec_db(C_DB_COMMIT, w) == 0);
        a.put(x);
        REQUIRE(a.exec(kEqLocked, 1) == 0);
        b.put(x);
        REQUIRE(b.exec(command_in(kEq, Mode::delayed), 1) == 0);
        REQUIRE(b.exec(command_in(kNext, Mode::delayed), 1) == 0 && b.get() == y);
        Row moved = x;
        moved.name = padded("c");
        moved.ver = 3;
        a.put(moved);
        const int rc = a.exec(kUpdate, 1);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, w) == 0);
        std::printf("update %d\n", rc);
        for (int command = kFirst; a.exec(command, 1) == 0; command = kNext)
            std::printf("%s\n", a.get().text().c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "update 0\n'b         '/1 val 20 ver 2\n'c         '/1 val 10 ver 3\n")
        << r.err;
}

}  // namespace

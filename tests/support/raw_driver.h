// Our driver spoken to in raw request bytes built by hand (not with the library's encoders): a
// driver started from lib/ipc_info with its two streams, the request bytes of the requests the
// driver tests send, and the row store of an update batch in its transfer form.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbclient/ipc_conn.h"
#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_stream.h"
#include "platform/al_user.h"
#include "servers/driver/driver_codes.h"
#include "support/build_tree.h"
#include "support/khu_root.h"
#include "zdb_khu.h"

namespace zdbtest {

inline const std::string kDriver = zdbtest::binary_dir() + "/servers/driver/zdb_driver";

// Request bytes: big-endian integers, texts with their NUL.
class Bytes {
  public:
    Bytes &u8(unsigned v) {
        s_ += static_cast<char>(v & 0xff);
        return *this;
    }
    Bytes &u16(unsigned v) { return u8(v >> 8).u8(v); }
    Bytes &u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Bytes &str(const std::string &t) {
        s_ += t;
        s_ += '\0';
        return *this;
    }
    Bytes &raw(const std::string &t) {
        s_ += t;
        return *this;
    }
    const std::string &bytes() const { return s_; }

  private:
    std::string s_;
};

struct Column {
    std::string name;
    unsigned size, offset, type, depth;
};

// DD_INFO_TABLE of a table without combined columns, groups or references. Keys: {number,
// duplicates, parts}.
struct Key {
    unsigned number, duplicates;
    std::vector<unsigned> parts;
};
inline std::string dd_info(uint32_t session, const std::string &name, unsigned company,
                           const std::vector<Column> &columns, const std::vector<Key> &keys) {
    Bytes b;
    std::string name9 = name;
    name9.resize(9, '\0');
    b.u8(DRV_DD_INFO_TABLE).u32(session).raw(name9);
    b.u16(columns.size()).u16(0).u16(keys.size()).u16(0).u16(company).u16(0).u16(0).u16(0);
    for (const Column &c : columns)
        b.str(c.name).u16(c.size).u16(c.offset).u8(c.type).u16(0).u8(c.depth).u8(0).u8(0);
    for (const Key &k : keys) {
        b.u8(k.number).u8(k.duplicates).u8(1).u16(k.parts.size());
        for (unsigned p : k.parts) b.u16(p);
    }
    return b.bytes();
}

inline const std::vector<Column> kArticle = {
    {"code", 6, 0, 6, 1}, {"price", 8, 6, 5, 1}, {"stock", 4, 14, 3, 1}, {"sizes", 4, 18, 2, 2}};
inline const std::vector<Key> kArticleKeys = {{1, 0, {0}}, {2, 1, {2, 0}}};

// One entry of an update batch: its kind, row flags and record (the row's bytes at the offsets of
// the table's dictionary).
struct Entry {
    uint32_t kind, flags;
    std::string record;
};

// The row store of a batch's entries for a table of `columns`, in its transfer form: each row its
// number, then every column as an entry (column number, flags 0x01 value and 0x10 last, the value;
// variable texts and raw bytes with their 16-bit length), the sequence number, kind and row flags
// first. Returns the row count in *rows.
inline std::string row_store(const std::vector<Column> &columns, const std::vector<Entry> &entries,
                             uint32_t *rows) {
    Bytes b;
    uint32_t number = 0;
    for (const Entry &e : entries) {
        b.u32(++number);
        const unsigned total = 3 + static_cast<unsigned>(columns.size());
        b.u16(1).u8(0x01).u32(number).u16(2).u8(0x01).u32(e.kind).u16(3).u8(0x01).u32(e.flags);
        for (unsigned i = 0; i < columns.size(); ++i) {
            const Column &c = columns[i];
            const unsigned column = 4 + i;
            b.u16(column).u8(column == total ? 0x11 : 0x01);
            const bool variable =
                c.depth <= 1 && ((c.type == 6 && c.size >= 9) || (c.type == 15 && c.size > 8));
            if (variable) b.u16(c.size);
            std::string value = e.record.substr(c.offset, c.size);
            value.resize(c.size, '\0');
            b.raw(value);
        }
    }
    *rows = number;
    return b.bytes();
}

// What an EXE_UPDATE reply carried: the reply code and, for DRV_REPLY_UPDATE_FAILED, the detail
// code and text; for DRV_REPLY_NO_DD the missing list's count.
struct UpdateReply {
    int32_t code = -99999;
    int32_t detail = 0;
    std::string text;
    uint32_t missing = 0;
    std::string list;  // the missing list's entries: name8 and company, 10 bytes each
};

// A driver started from lib/ipc_info, with its two streams.
class RawDriver {
  public:
    RawDriver() {
        uint32_t flags = 0;
        started_ = ipc_start_driver("informix1", &flags, 0, nullptr, s_) == 0;
    }
    ~RawDriver() {
        if (s_[1] != nullptr) sclose(s_[1]);
        if (s_[0] != nullptr) sclose(s_[0]);
    }
    bool started() const { return started_; }

    void send(const std::string &bytes) {
        swrite(s_[1], bytes.data(), static_cast<long>(bytes.size()));
        flush();
    }
    // Sends what was written on the output stream; a driver inside this process (protocol "D")
    // answers at its step.
    void flush() {
        sflush(s_[1]);
        ipc_connection *c = ipc_stream_connection(s_[1]);
        if (c != nullptr && c->driver_step != nullptr) c->driver_step();
    }
    // The output stream (for requests written with the library's stream functions).
    al_stream *output() { return s_[1]; }
    std::string read(size_t n) {
        std::string out(n, '\0');
        if (n > 0 && sread(s_[0], static_cast<long>(n), out.data()) != static_cast<long>(n))
            return "<short>";
        return out;
    }
    int32_t code() {
        const std::string b = read(4);
        if (b.size() != 4) return -99999;
        return static_cast<int32_t>((uint32_t{static_cast<uint8_t>(b[0])} << 24) |
                                    (uint32_t{static_cast<uint8_t>(b[1])} << 16) |
                                    (uint32_t{static_cast<uint8_t>(b[2])} << 8) |
                                    static_cast<uint8_t>(b[3]));
    }
    uint32_t u32() { return static_cast<uint32_t>(code()); }

    // ATT_SERVER with a company-map stamp; its reply code (the driver's pid into *pid).
    int32_t attach_server(const std::string &stamp, uint32_t *pid = nullptr) {
        send(Bytes()
                 .u8(DRV_ATT_SERVER)
                 .u32(1)
                 .u16(2)
                 .u16(2)
                 .u32(10)
                 .str("user1")
                 .str("7.6")
                 .str(stamp)
                 .str("/khu@host x informix1 ")
                 .u32(0)
                 .bytes());
        u32();  // max sessions
        const uint32_t driver = u32();
        if (pid != nullptr) *pid = driver;
        read(9);  // level, protocol, idle limit
        return code();
    }
    // ATT_SESSION; the session id (0 when refused) and the reply code.
    uint32_t attach_session(const std::string &name, int32_t *reply) {
        send(Bytes().u8(DRV_ATT_SESSION).str(name).bytes());
        const uint32_t id = u32();
        *reply = code();
        return id;
    }
    int32_t define(const std::string &request) {
        send(request);
        return code();
    }
    // EXE_TBL_CNTR: the reply code, the answer into *answer.
    int32_t table(uint32_t session, const std::string &name, unsigned company, uint32_t word,
                  uint32_t argument = 0, uint32_t *answer = nullptr) {
        send(Bytes()
                 .u8(DRV_EXE_TBL_CNTR)
                 .u32(session)
                 .str(name)
                 .u16(company)
                 .u32(word)
                 .u32(argument)
                 .u32(1)
                 .bytes());
        const uint32_t a = u32();
        if (answer != nullptr) *answer = a;
        const int32_t rc = code();
        if (rc == DRV_REPLY_NO_DD) read(10 * u32());
        return rc;
    }
    // EXE_DB_CNTR: the reply code.
    int32_t database(uint32_t session, uint32_t word) {
        send(Bytes().u8(DRV_EXE_DB_CNTR).u32(session).u32(word).u32(0).u32(0).u32(0).bytes());
        const int32_t rc = code();
        if ((word & 0xff) == DRV_DB_COMMIT) u32();  // the notification: -1
        return rc;
    }
    // EXE_ROW_CNTR with an empty key: the reply code and, for 513, the missing list.
    int32_t read_row(uint32_t session, const std::string &table, unsigned company,
                     std::string *missing) {
        send(Bytes()
                 .u8(DRV_EXE_ROW_CNTR)
                 .u32(session)
                 .str(table)
                 .u16(company)
                 .u32(0)
                 .u16(0)
                 .bytes());
        const std::string length = read(2);
        EXPECT_EQ(length, std::string(2, '\0'));
        const int32_t rc = code();
        if (rc == DRV_REPLY_NO_DD) {
            const uint32_t n = u32();
            *missing = read(10 * n);
        }
        return rc;
    }

    // EXE_ROW_CNTR of an unlocked read by `key` (the key image): the reply code, the record
    // into *row.
    int32_t read_key(uint32_t session, const std::string &table, unsigned company,
                     const std::string &key, std::string *row) {
        send(Bytes()
                 .u8(DRV_EXE_ROW_CNTR)
                 .u32(session)
                 .str(table)
                 .u16(company)
                 .u32(0)
                 .u16(key.size())
                 .raw(key)
                 .bytes());
        const std::string length = read(2);
        *row = read((static_cast<uint8_t>(length[0]) << 8) | static_cast<uint8_t>(length[1]));
        return code();
    }
    // SEND_COMPNR of a map whose one entry `name` keeps the `logicals` in `physical` (no entry
    // when `name` is empty): the reply code.
    int32_t send_map(const std::string &stamp, const std::string &name, unsigned physical,
                     const std::vector<unsigned> &logicals) {
        Bytes b;
        b.u8(DRV_SEND_COMPNR).str(stamp);
        if (name.empty()) {
            b.u32(0);
        } else {
            b.u32(1).str(name).u32(1).u16(physical).u16(logicals.size());
            for (unsigned l : logicals) b.u16(l);
        }
        send(b.bytes());
        return code();
    }

    // EXE_UPDATE of one table's entries (a table count of 0 when `entries` is empty).
    UpdateReply update(uint32_t session, const std::string &table, unsigned company,
                       const std::vector<Column> &columns, const std::vector<Entry> &entries) {
        Bytes b;
        b.u8(DRV_EXE_UPDATE).u32(session);
        if (entries.empty()) {
            b.u16(0);
        } else {
            uint32_t rows = 0;
            const std::string store = row_store(columns, entries, &rows);
            std::string name8 = table;
            name8.resize(8, ' ');
            b.u16(1).raw(name8).u16(company).u32(static_cast<uint32_t>(store.size()));
            b.u32(rows).raw(store);
        }
        send(b.bytes());
        return update_reply();
    }
    // Reads the reply of an EXE_UPDATE.
    UpdateReply update_reply() {
        UpdateReply r;
        r.code = code();
        if (r.code == DRV_REPLY_NO_DD) {
            r.missing = u32();
            r.list = read(10 * r.missing);
        } else if (r.code == DRV_REPLY_UPDATE_FAILED) {
            r.detail = code();
            read(10);
            r.text = read(u32());
        }
        return r;
    }

  private:
    al_stream *s_[2] = {nullptr, nullptr};
    bool started_ = false;
};

class DriverStore : public KhuTest {
  protected:
    void SetUp() override {
        al_init("driver_store_test");
        set_khu(khu.path().c_str());
        set_khu_tmp((khu.path() + "/tmp").c_str());
        setenv("KHU_USER", "user1", 1);
        initVornUserName(0);
        ipc_info_forget();
        make_dirs(khu.at("bin"));
        std::filesystem::create_symlink(kDriver, khu.at("bin/zdb_driver"));
        khu.write("lib/ipc_info", "informix1 p ${KHU}/bin/zdb_driver\n");
    }
    void TearDown() override { ipc_info_forget(); }
    std::string database() const { return khu.at("db/informix1.sqlite"); }
    std::string catalog_file() const { return khu.at("db/informix1.catalog"); }
};

// Command words of EXE_TBL_CNTR: the code with its flag word.
constexpr uint32_t kCreateIndex = 0xc001, kDropIndex = 0xc002, kCreateTable = 0xc004,
                   kClearTable = 0x6005, kDropTable = 0xc006, kLockTable = 0x6007,
                   kLockNoWait = 0x4007, kNrRows = 8;

}  // namespace zdbtest

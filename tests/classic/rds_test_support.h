// Shared pieces of the row data store tests: a fixture that collects the classic engine's error
// reports and resets its process-wide state, row layouts with an independent encoder of their
// decoded form, and readers of a store's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/model/qc_query.h"
#include "rowstore/qp_rds.h"
#include "rowstore/qp_trace.h"
#include "platform/al_env.h"
#include "platform/al_mem.h"
#include "support/dd_fixture.h"
#include "zdb_numbers.h"

namespace rdstest {

using Bytes = std::vector<unsigned char>;

inline std::vector<std::string> &reported() {
    static std::vector<std::string> texts;
    return texts;
}

inline int record_error(int32_t, const char *text) {
    reported().emplace_back(text);
    return 0;
}

// Whether some reported error contains `text`.
inline bool was_reported(const std::string &text) {
    for (const std::string &r : reported())
        if (r.find(text) != std::string::npos) return true;
    return false;
}

// The temporary directory of the test program's installation root.
inline std::string tmp_dir() {
    return std::string(get_khu_ex(KHU_SLASH_FORM)) + "/tmp";
}

// Every test runs in the sample dictionary's root (it lives for the whole program), with the
// temporary directory of that root, no current query, no trace flags, and the error reports
// collected.
class RdsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        zdbtest::make_dirs(tmp_dir());
        al_env_cache_take(&saved_env_);
        set_khu_tmp(tmp_dir().c_str());
        Qpc_top = nullptr;
        qp_trace_flags = 0;
        reported().clear();
        previous_ = qc_set_error_function(record_error);
    }
    void TearDown() override {
        qc_set_error_function(previous_);
        Qpc_top = nullptr;
        qp_trace_flags = 0;
        al_env_cache_put_back(&saved_env_);
    }

  private:
    qc_error_fn previous_ = nullptr;
    al_env_cache saved_env_{};  // the temporary directory as the test found it
};

// A query record with a memory group of its own, made current while it lives.
class CurrentQuery {
  public:
    CurrentQuery() {
        query_.compile_group = al_group_create(1024, 0);
        query_.runtime_group = query_.compile_group;
        query_.qid = 1001;
        query_.validity = QPC_VALID;
        Qpc_top = &query_;
    }
    ~CurrentQuery() {
        rds_free_list(&query_.stores);
        Qpc_top = nullptr;
        al_group_destroy(query_.compile_group);
    }
    QpcQuery *operator->() { return &query_; }
    QpcQuery &query() { return query_; }

  private:
    QpcQuery query_{};
};

inline QpRdsColumn column(int32_t type, uint16_t size, uint16_t offset, uint16_t depth = 1) {
    QpRdsColumn c{};
    c.type = type;
    c.size = size;
    c.offset = offset;
    c.depth = depth;
    return c;
}

// Big-endian and IEEE bytes written here independently of the store.
inline void be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
inline void be16(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline int32_t get_be32(const unsigned char *p) {
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | p[3]);
}
inline Bytes dbl_bytes(double v) {
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);  // IEEE 754, least significant byte first on this machine
    return b;
}
inline void append(Bytes &to, const Bytes &more) {
    to.insert(to.end(), more.begin(), more.end());
}
inline void append(Bytes &to, const std::string &text) {
    to.insert(to.end(), text.begin(), text.end());
}

// The layout most tests use: id lng, name vstr(12), flag chr, amount dbl.
constexpr int32_t kRowSize = 25;
inline std::vector<QpRdsColumn> person_columns() {
    return {column(RDS_LNG, 4, 0), column(RDS_VSTR, 12, 4), column(RDS_CHR, 1, 16),
            column(RDS_DBL, 8, 17)};
}
inline Bytes person(int32_t id, const std::string &name, uint8_t flag, double amount) {
    Bytes r(kRowSize, ' ');
    be32(r.data(), static_cast<uint32_t>(id));
    std::memcpy(r.data() + 4, name.data(), name.size());
    r[16] = flag;
    const Bytes a = dbl_bytes(amount);
    std::memcpy(r.data() + 17, a.data(), 8);
    return r;
}
inline QpRds *person_store(int32_t flags, int32_t group = 0) {
    const std::vector<QpRdsColumn> cols = person_columns();
    return rds_create(flags, group, kRowSize, kRowSize, static_cast<int16_t>(cols.size()),
                      cols.data());
}

// The store's whole byte space.
inline Bytes bytes_of(QpRds *s) {
    Bytes out(s->tot);
    for (uint32_t at = 0; at < s->tot;) {
        const int32_t n = rds_read_bytes(
            s, at, out.data() + at, static_cast<int32_t>(std::min<uint32_t>(s->tot - at, 65536)));
        if (n <= 0) {
            ADD_FAILURE() << "read failed at " << at;
            return out;
        }
        at += static_cast<uint32_t>(n);
    }
    return out;
}

// Every row from the start.
inline std::vector<Bytes> all_rows(QpRds *s) {
    std::vector<Bytes> rows;
    rds_rewind(s);
    Bytes row(static_cast<size_t>(s->row_size));
    int r;
    while ((r = rds_fetch_next(s, row.data())) == 0) rows.push_back(row);
    EXPECT_EQ(r, 1);
    return rows;
}

}  // namespace rdstest

// Classic UPDATE and DELETE in this process: the restrictions a parse checks on the sample
// dictionary's keys and references, and the stored forms and ranges of SET values.
#include "classic_test_support.h"
#include "classic/plan/qc_modify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "classic/syntax/qc_parse.h"
#include "classic/qc_stmt.h"
#include "rowstore/qp_trace.h"
#include "db/lib/sql/Legacy/SQLClassicHandle.h"
#include "dbclient/c_reference.h"
#include "dbclient/c_update_buffer.h"
#include "platform/al_resource_general.h"
#include "support/dd_fixture.h"
#include "zdb_numbers.h"
#include "zdb_sql.h"

namespace {

using classictest::record;
using classictest::report_texts;
using classictest::reports;

class ModifyParse : public ::testing::Test {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        qp_trace_flags = 0;
        reports().clear();
        previous_error_ = sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(record));
        previous_work_ = update_reference_work();
        install_reference_work();
    }
    void TearDown() override {
        for (SQLClassicHandle *h : open_) sql_close(h);
        sql_init_func(SQL_FUNC_ERROR, previous_error_);
        set_update_reference_work(previous_work_);
    }
    // "ok", or the reports of a failed parse joined by " / ".
    std::string parse(const char *text) {
        reports().clear();
        SQLClassicHandle *h = sql_parse(text, 0, SQL_PARSE_CLASSIC);
        if (h != nullptr) {
            open_.push_back(h);
            return "ok";
        }
        std::string out;
        for (const std::string &e : report_texts())
            if (e.rfind("Found ", 0) != 0) out += (out.empty() ? "" : " / ") + e;
        return out;
    }

  private:
    std::vector<SQLClassicHandle *> open_;
    sql_func previous_error_ = nullptr;
    const c_reference_work *previous_work_ = nullptr;
};

TEST_F(ModifyParse, RestrictionsOfKeysAndReferences) {
    const std::string referenced = "Deletes on referenced tables are not supported yet.";
    const std::string references = "Deletes of foreign keys are not supported yet.";
    const std::string key = "Updates on primary key are not allowed.";
    const std::string foreign = "Updates on foreign keys are not supported yet.";
    const struct {
        const char *text;
        std::string want;
    } cases[] = {
        // Customers are referenced by orders and notes; orders by notes; parts by part uses.
        {"DELETE FROM tccom001 WHERE code = 'A1'", referenced},
        {"DELETE FROM tccom002", referenced},
        {"DELETE FROM tccom010", referenced},
        // Notes reference orders and customers; nothing references them.
        {"DELETE FROM tccom003 WHERE note = 'x'", references},
        // Part uses neither reference nor are referenced.
        {"DELETE FROM tccom011 WHERE code = 'A1'", "ok"},
        {"UPDATE tccom001 SET code = 'A9' WHERE code = 'A1'", key},
        // An element of a combined key part.
        {"UPDATE tccom002 SET line = 5", key},
        {"UPDATE tccom003 SET line = 2", key},
        {"UPDATE tccom002 SET cust = 'B2'", foreign},
        {"UPDATE tccom003 SET note = 'n', cust = 'B2'", foreign},
        {"UPDATE tccom002 SET memo = 'm'", "ok"},
        {"UPDATE tccom001 SET name = 'x', amount = 2.5 WHERE code = 'A1'", "ok"},
    };
    for (const auto &c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
}

TEST_F(ModifyParse, WithoutReferenceWorkOnlyKeysAreRestricted) {
    set_update_reference_work(nullptr);
    EXPECT_EQ(parse("UPDATE tccom002 SET cust = 'B2'"), "ok");
    EXPECT_EQ(parse("UPDATE tccom002 SET line = 5"), "Updates on primary key are not allowed.");
    EXPECT_EQ(parse("DELETE FROM tccom003"), "Deletes of foreign keys are not supported yet.");
}

// Values into a work buffer: constants and host variables in their stored forms, the ranges and
// the combinations that store nothing.
class ModifyValues : public ::testing::Test {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        qp_trace_flags = 0;
        reports().clear();
        previous_error_ = sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(record));
        query_ = qc_new_query(0);
        ASSERT_NE(query_, nullptr);
        Qpc_top = query_;
    }
    void TearDown() override {
        qc_free_query(query_);
        Qpc_top = nullptr;
        sql_init_func(SQL_FUNC_ERROR, previous_error_);
    }
    static QpOperand number(long v) {
        QpOperand o{};
        o.kind = QP_LONG;
        o.value.lng = v;
        return o;
    }
    QpOperand real(double v) {
        doubles_.push_back(QpDouble{0xFF, 0xFF, {}, v});
        QpOperand o{};
        o.kind = QP_DOUBLE;
        o.value.dbl = &doubles_.back();
        return o;
    }
    static QpOperand text(const char *v) {
        QpOperand o{};
        o.kind = QP_STRING;
        o.value.str = const_cast<char *>(v);
        return o;
    }
    // The result, the column's bytes in the buffer (hex) and the query's error.
    std::string store(const QpOperand &value, const char *column) {
        const dd_column *c = ddcolumn(column);
        if (c == nullptr) return "no column";
        unsigned char buffer[512];
        std::memset(buffer, 0xEE, sizeof buffer);
        query_->error_number = 0;
        if (query_->error_text != nullptr) query_->error_text[0] = '\0';
        const int rc = qc_store_update_value(&value, c, buffer);
        std::string out = std::to_string(rc) + " ";
        static const char hex[] = "0123456789abcdef";
        for (int i = 0; i < c->size && rc == 1; ++i) {
            out += hex[buffer[c->offset + i] >> 4];
            out += hex[buffer[c->offset + i] & 0xF];
        }
        if (query_->error_number != 0)
            out += std::to_string(query_->error_number) + " " + query_->error_text;
        return out;
    }

    QpcQuery *query_ = nullptr;

  private:
    std::deque<QpDouble> doubles_;  // stable addresses
    sql_func previous_error_ = nullptr;
};

TEST_F(ModifyValues, StoredFormsAndRanges) {
    unsigned char d[8];
    double_in(2.5, d);
    auto bytes = [](const unsigned char *p, int n) {
        static const char hex[] = "0123456789abcdef";
        std::string s;
        for (int i = 0; i < n; ++i) (s += hex[p[i] >> 4]) += hex[p[i] & 0xF];
        return s;
    };
    const struct {
        QpOperand value;
        const char *column;
        std::string want;
    } cases[] = {
        // 2 bytes (tcint), big-endian, with its range; a double is truncated after the check.
        {number(300), "tccom011.num", "1 012c"},
        {number(-32768), "tccom011.num", "1 8000"},
        {number(32768), "tccom011.num", "-1 205 Value too large for column tccom011.num"},
        {number(-32769), "tccom011.num", "-1 205 Value too small for column tccom011.num"},
        {real(40000.5), "tccom011.num", "-1 205 Value too large for column tccom011.num"},
        {real(-7.9), "tccom011.num", "1 fff9"},
        // 4 bytes (tclong, tcdate) with the 32-bit range.
        {number(70000), "tccom002.order", "1 00011170"},
        {real(3e9), "tccom002.order", "-1 205 Value too large for column tccom002.order"},
        // A byte (the enumeration) from 0 to 127.
        {number(127), "tccom001.status", "1 7f"},
        {number(128), "tccom001.status", "-1 205 Value too large for column tccom001.status"},
        {number(-1), "tccom001.status", "-1 205 Value too small for column tccom001.status"},
        // Float and double in their stored (little-endian) forms; a long goes in as a number.
        {real(2.5), "tccom010.qty", "1 0002"},
        {real(2.5), "tccom001.amount", "1 " + bytes(d, 8)},
        {number(1), "tccom001.amount", "1 000000000000f03f"},
        // Texts padded with blanks; longer than the column is too large.
        {text("ab"), "tccom010.part", "1 6162202020"},
        {text("abcde"), "tccom010.part", "1 6162636465"},
        {text("abcdef"), "tccom010.part", "-1 205 Value too large for column tccom010.part"},
        // Numbers into texts and texts into numbers store nothing.
        {number(5), "tccom010.part", "0 "},
        {text("5"), "tccom011.num", "0 "},
    };
    for (const auto &c : cases) EXPECT_EQ(store(c.value, c.column), c.want) << c.column;
}

}  // namespace

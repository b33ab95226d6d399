// The driver's LIKE functions run on an SQLite database of the test's own: three-valued answers
// with NULL operands, the library's codes and texts for bad escapes and patterns, and a constant
// pattern compiled once per execution of a statement rather than once per row.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "servers/driver/driver_sql_functions.h"
#include "servers/driver/driver_sql_like.h"

namespace {

class DriverSqlLike : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_TRUE(driver::register_sql_functions(db_));
        ASSERT_EQ(sqlite3_exec(db_,
                               "CREATE TABLE t (n INTEGER, s TEXT);"
                               "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k "
                               "WHERE i < 100) INSERT INTO t SELECT i, 'a' || i FROM k;"
                               "INSERT INTO t VALUES (0, NULL)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(db_); }

    // The first column of the first row as text ("NULL"), or "error <message>".
    std::string One(const std::string &sql) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return std::string("prepare ") + sqlite3_errmsg(db_);
        std::string out;
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const unsigned char *t = sqlite3_column_text(st, 0);
            out = t == nullptr ? "NULL" : reinterpret_cast<const char *>(t);
        } else if (rc != SQLITE_DONE) {
            out = std::string("error ") + sqlite3_errmsg(db_);
        }
        sqlite3_finalize(st);
        return out;
    }

    sqlite3 *db_ = nullptr;
};

TEST_F(DriverSqlLike, AnswersAndFailuresAsTheLibraryGivesThem) {
    const std::string kOverflow =
        "error 22000:215 " +
        ("Regular expression error nr 50 (Buffer overflow) in '" + std::string(9000, 'a') + "'")
            .substr(0, 2047);
    const struct {
        const char *expression;
        const char *answer;
    } cases[] = {
        {"zdb_like('abc', 'a%')", "1"},
        {"zdb_like('ab ', 'ab')", "0"},
        {"zdb_like('a%', 'a\\%')", "1"},
        {"zdb_like('a_b', 'a!_b', '!')", "1"},
        {"zdb_like(CAST(x'9b414243' AS TEXT), '_')", "1"},
        {"zdb_regexp('abc', 'b')", "0"},
        {"zdb_regexp('abc', 'a.*')", "1"},
        // NULL operands: the value first (nothing else looked at), then the escape, the pattern.
        {"zdb_like(NULL, 'a', '!!')", "NULL"},
        {"zdb_like('a', 'a', NULL)", "NULL"},
        {"zdb_like('a', NULL)", "NULL"},
        {"NOT zdb_like(NULL, 'a%')", "NULL"},
        {"zdb_like('a', NULL, '!!')", "error 22019:319 SQL: Invalid escape character"},
        {"zdb_like('a', 'a', '')", "error 22019:319 SQL: Invalid escape character"},
        {"zdb_like('a', 'a\\')", "error 22025:325 SQL: Invalid escape sequence"},
        {"zdb_like('a', 'a!x', '!')", "error 22025:325 SQL: Invalid escape sequence"},
        // A pattern that does not compile: a data exception with the compiler's message (cut as
        // the compiler cuts its messages, at 2,047 bytes).
        {"zdb_regexp('a', '(')",
         "error 22000:215 Regular expression error nr 42 (non-matching ')') in '^($'"},
        {"zdb_like('a', printf('%.9000c', 'a'))", kOverflow.c_str()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(One(std::string("SELECT ") + c.expression), c.answer) << c.expression;
    // NOT over a NULL value keeps no row.
    EXPECT_EQ(One("SELECT count(*) FROM t WHERE NOT zdb_like(s, 'x%')"), "100");
}

// Anchoring of regular expressions, the table the library's LIKE runs (sql_rssc_like_test).
TEST_F(DriverSqlLike, RegularExpressionsAreAnchoredOnceAtEachEnd) {
    const struct {
        std::string value;
        std::string pattern;
        const char *answer;
    } cases[] = {
        {"a", "^a", "1"},
        {"a", "a$", "1"},
        {"a", "^a$", "1"},
        {"ab", "^a", "0"},
        {"ba", "a$", "0"},
        {"", "$", "1"},
        {"$", "$$", "1"},
        {"^a", "\\^a", "1"},
        {"a$", "a\\$", "1"},
        {"a", "a\\$", "0"},
        {"a\\", "a\\\\$", "1"},
        {"a\\", "a\\\\", "1"},
        {"a", "a\\",
         "error 22000:215 Regular expression error nr 61 (Invalid escape sequence) in 'a\\'"},
        {"a\\", "a\\\\\\",
         "error 22000:215 Regular expression error nr 61 (Invalid escape sequence) in "
         "'a\\\\\\'"},
        {"a", "a\nb", "error 22000:215 Regular expression error nr 36 (Newline error) in 'a\nb'"},
        {"a", "a\n", "error 22000:215 Regular expression error nr 36 (Newline error) in 'a\n'"},
    };
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT zdb_regexp(?1, ?2)", -1, &st, nullptr), SQLITE_OK);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value + " / " + c.pattern);
        sqlite3_reset(st);
        sqlite3_bind_text(st, 1, c.value.data(), static_cast<int>(c.value.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, c.pattern.data(), static_cast<int>(c.pattern.size()),
                          SQLITE_TRANSIENT);
        const int rc = sqlite3_step(st);
        const std::string answer = rc == SQLITE_ROW ? std::to_string(sqlite3_column_int(st, 0))
                                                    : std::string("error ") + sqlite3_errmsg(db_);
        EXPECT_EQ(answer, c.answer);
    }
    sqlite3_finalize(st);
}

// What a translation checks once for a constant pattern is the failure a row's call gives, and
// nothing for a pattern that compiles; the check is not counted as a compilation for matching.
TEST_F(DriverSqlLike, TheCheckOfAConstantPatternFailsAsARowWould) {
    const struct {
        bool ansi;
        const char *pattern;
        const char *escape;  // null: none
        const char *failure;
    } cases[] = {
        {true, "a%", nullptr, ""},
        {true, "a!_", "!", ""},
        {true, "a\\", nullptr, "22025:325 SQL: Invalid escape sequence"},
        {true, "a!x", "!", "22025:325 SQL: Invalid escape sequence"},
        {true, "a", "!!", "22019:319 SQL: Invalid escape character"},
        {true, "a", "", "22019:319 SQL: Invalid escape character"},
        {false, "^a.*$", nullptr, ""},
        {false, "(", nullptr,
         "22000:215 Regular expression error nr 42 (non-matching ')') in '^($'"},
        {false, "a\\", nullptr,
         "22000:215 Regular expression error nr 61 (Invalid escape sequence) in 'a\\'"},
    };
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_,
                                 "SELECT CASE WHEN ?1 THEN zdb_like('a', ?2, ?3) ELSE "
                                 "zdb_regexp('a', ?2) END",
                                 -1, &st, nullptr),
              SQLITE_OK);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::string escape = c.escape != nullptr ? c.escape : "";
        const uint64_t before = driver::like_compilations();
        EXPECT_EQ(driver::like_pattern_failure(c.ansi, c.pattern, c.escape ? &escape : nullptr),
                  c.failure);
        EXPECT_EQ(driver::like_compilations(), before);
        sqlite3_reset(st);
        sqlite3_bind_int(st, 1, c.ansi);
        sqlite3_bind_text(st, 2, c.pattern, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, c.escape != nullptr ? c.escape : "\\", -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(st);
        EXPECT_EQ(rc == SQLITE_ROW ? std::string() : std::string(sqlite3_errmsg(db_)), c.failure);
    }
    sqlite3_finalize(st);
}

TEST_F(DriverSqlLike, AConstantPatternIsCompiledOncePerExecution) {
    uint64_t before = driver::like_compilations();
    EXPECT_EQ(One("SELECT count(*) FROM t WHERE zdb_like(s, 'a1%')"), "12");
    EXPECT_EQ(driver::like_compilations(), before + 1);

    // A bound pattern: once per execution, again after a new binding.
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db_, "SELECT count(*) FROM t WHERE zdb_regexp(s, ?1)", -1, &st, nullptr),
        SQLITE_OK);
    before = driver::like_compilations();
    for (const char *pattern : {"a9.", "a.*"}) {
        sqlite3_reset(st);
        sqlite3_bind_text(st, 1, pattern, -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), pattern[1] == '9' ? 10 : 100);
    }
    sqlite3_finalize(st);
    EXPECT_EQ(driver::like_compilations(), before + 2);

    // A pattern that changes from row to row: once per row.
    before = driver::like_compilations();
    EXPECT_EQ(One("SELECT count(*) FROM t WHERE zdb_like(s, s)"), "100");
    EXPECT_EQ(driver::like_compilations(), before + 100);
}

}  // namespace

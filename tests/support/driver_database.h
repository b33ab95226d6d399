// The driver's SQLite database, opened by a test beside the driver (the test links SQLite).
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace zdbtest {

// The order of texts the driver's key indexes are in (collation TSS): a shorter text is padded
// with blanks. Whoever writes the driver's tables beside it needs it.
inline int CompareDriverTexts(void *, int n1, const void *p1, int n2, const void *p2) {
    const auto *a = static_cast<const unsigned char *>(p1);
    const auto *b = static_cast<const unsigned char *>(p2);
    for (int i = 0; i < n1 || i < n2; ++i) {
        const unsigned ca = i < n1 ? a[i] : ' ', cb = i < n2 ? b[i] : ' ';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

// Gives a connection of the test's own the driver's order of texts; SQLITE_OK or an error code.
inline int AddDriverCollation(sqlite3 *db) {
    return sqlite3_create_collation(db, "TSS", SQLITE_UTF8, nullptr, CompareDriverTexts);
}

// The rows of `sql` on `db`, each as its columns' texts joined by '|' ("NULL" for a NULL). A
// statement that does not prepare gives the one row "<error message> sql".
inline std::vector<std::string> SqliteRowTexts(sqlite3 *db, const std::string &sql) {
    std::vector<std::string> out;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out.push_back(std::string("<error ") + sqlite3_errmsg(db) + "> " + sql);
        return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char *text = sqlite3_column_text(st, i);
            row += (i > 0 ? "|" : "") + (text == nullptr
                                             ? std::string("NULL")
                                             : std::string(reinterpret_cast<const char *>(text)));
        }
        out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
}

// The driver's database, opened beside the driver; waits for the driver's locks.
class Database {
  public:
    explicit Database(const std::string &path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            AddDriverCollation(db_) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
        if (db_ != nullptr) sqlite3_busy_timeout(db_, 30000);
    }
    ~Database() { sqlite3_close(db_); }
    bool open() const { return db_ != nullptr; }
    // The rows of a query, each as its columns joined by '|', rows joined by ';'.
    std::string query(const std::string &sql) {
        std::string out;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return std::string("<error ") + sqlite3_errmsg(db_) + ">";
        while (sqlite3_step(st) == SQLITE_ROW) {
            if (!out.empty()) out += ";";
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char *t = sqlite3_column_text(st, i);
                out += (i > 0 ? "|" : "") + std::string(t != nullptr ? (const char *)t : "");
            }
        }
        sqlite3_finalize(st);
        return out;
    }

  private:
    sqlite3 *db_ = nullptr;
};

}  // namespace zdbtest

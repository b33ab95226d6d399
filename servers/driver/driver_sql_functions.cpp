#include "servers/driver/driver_sql_functions.h"

#include <sqlite3.h>

#include <cstring>

namespace driver {

namespace {

const char kDivisionByZero[] = "22012:306 division by zero";

// Length of a text without its trailing blanks.
int unpadded(const void *p, int n) {
    const char *c = static_cast<const char *>(p);
    while (n > 0 && c[n - 1] == ' ') --n;
    return n;
}

int compare_tss(void *, int n1, const void *p1, int n2, const void *p2) {
    n1 = unpadded(p1, n1);
    n2 = unpadded(p2, n2);
    const int n = n1 < n2 ? n1 : n2;
    const int r = n > 0 ? std::memcmp(p1, p2, static_cast<size_t>(n)) : 0;
    if (r != 0) return r;
    return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
}

bool any_null(int argc, sqlite3_value **argv) {
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
    return false;
}

void divide(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) return sqlite3_result_null(ctx);
    const double right = sqlite3_value_double(argv[1]);
    if (right == 0.0) return sqlite3_result_error(ctx, kDivisionByZero, -1);
    sqlite3_result_double(ctx, sqlite3_value_double(argv[0]) / right);
}

void modulo(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) return sqlite3_result_null(ctx);
    const int64_t right = static_cast<int32_t>(sqlite3_value_int64(argv[1]));
    if (right == 0) return sqlite3_result_error(ctx, kDivisionByZero, -1);
    const int64_t left = static_cast<int32_t>(sqlite3_value_int64(argv[0]));
    sqlite3_result_int64(ctx, static_cast<int32_t>(left % right));
}

void concat_raw(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (any_null(argc, argv)) return sqlite3_result_null(ctx);
    const int n0 = sqlite3_value_bytes(argv[0]);
    const void *b0 = sqlite3_value_blob(argv[0]);
    std::string out(static_cast<const char *>(b0 != nullptr ? b0 : ""),
                    b0 != nullptr ? static_cast<size_t>(n0) : 0u);
    const int n1 = sqlite3_value_bytes(argv[1]);
    const void *b1 = sqlite3_value_blob(argv[1]);
    if (b1 != nullptr) out.append(static_cast<const char *>(b1), static_cast<size_t>(n1));
    sqlite3_result_blob64(ctx, out.data(), out.size(), SQLITE_TRANSIENT);
}

void pad_raw(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || argc != 2) return sqlite3_result_null(ctx);
    const int n = sqlite3_value_bytes(argv[0]);
    const void *b = sqlite3_value_blob(argv[0]);
    std::string out(b != nullptr ? static_cast<const char *>(b) : "",
                    b != nullptr ? static_cast<size_t>(n) : 0u);
    const int64_t width = sqlite3_value_int64(argv[1]);
    if (width > 0 && width <= 65535 && out.size() < static_cast<size_t>(width))
        out.resize(static_cast<size_t>(width), '\0');
    sqlite3_result_blob64(ctx, out.data(), out.size(), SQLITE_TRANSIENT);
}

}  // namespace

bool register_sql_functions(sqlite3 *db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    return sqlite3_create_collation(db, "TSS", SQLITE_UTF8, nullptr, compare_tss) == SQLITE_OK &&
           sqlite3_create_function(db, "zdb_div", 2, flags, nullptr, divide, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function(db, "zdb_mod", 2, flags, nullptr, modulo, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function(db, "zdb_cat", 2, flags, nullptr, concat_raw, nullptr,
                                   nullptr) == SQLITE_OK &&
           sqlite3_create_function(db, "zdb_pad", 2, flags, nullptr, pad_raw, nullptr, nullptr) ==
               SQLITE_OK;
}

bool sql_error_codes(const std::string &message, std::string *sqlstate, uint32_t *native,
                     std::string *text) {
    if (message.size() < 8 || message[5] != ':') return false;
    for (int i = 0; i < 5; ++i) {
        const char c = message[static_cast<size_t>(i)];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    }
    size_t at = 6;
    uint32_t code = 0;
    while (at < message.size() && message[at] >= '0' && message[at] <= '9' && code < 100000)
        code = code * 10 + static_cast<uint32_t>(message[at++] - '0');
    if (at == 6 || at >= message.size() || message[at] != ' ') return false;
    *sqlstate = message.substr(0, 5);
    *native = code;
    *text = message.substr(at + 1);
    return true;
}

}  // namespace driver

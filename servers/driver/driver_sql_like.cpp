#include "servers/driver/driver_sql_like.h"

#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/al_expr.h"
#include "platform/al_regex.h"
#include "servers/driver/driver_sql_expr.h"
#include "servers/driver/driver_sql_schema.h"

namespace driver {

namespace {

// A compiled program ends at most at byte kProgramMax of its buffer.
constexpr size_t kProgramBuffer = 16384;
constexpr size_t kProgramMax = kProgramBuffer - 1;

const char kEscapeCharacter[] = "22019:319 SQL: Invalid escape character";
const char kEscapeSequence[] = "22025:325 SQL: Invalid escape sequence";
const char kIllegalState[] = "QP999:215 Illegal state";

uint64_t g_compilations = 0;

// A program kept by SQLite beside a call whose pattern is constant, with the escape character it
// was compiled for (the escape may change while the pattern does not).
struct Compiled {
    char escape = 0;
    size_t length = 0;
    std::unique_ptr<unsigned char[]> program;
};

void delete_compiled(void *p) {
    delete static_cast<Compiled *>(p);
}

// A pattern that does not compile: the data exception "22000", 215, carrying the compiler's own
// message, "Regular expression error nr <n> (<text>) in '<pattern>'", in *error. Without a
// message the text of the error numbers the anchoring refuses is written as the compiler writes
// it (the in-process driver takes only the compiler itself from the library).
void compile_failure(int number, const char *pattern, const char *message, std::string *error) {
    *error = "22000:215 ";
    if (message != nullptr && *message != '\0') {
        *error += message;
        return;
    }
    const char *text = number == REGEX_ERR_NEWLINE  ? " (Newline error)"
                       : number == REGEX_ERR_ESCAPE ? " (Invalid escape sequence)"
                                                    : "";
    *error +=
        "Regular expression error nr " + std::to_string(number) + text + " in '" + pattern + "'";
}

// The message of the compilation under way, handed over by the compiler (expr_message).
std::string g_compiler_message;

void keep_compiler_message(const char *text) {
    g_compiler_message = text;
    while (!g_compiler_message.empty() &&
           (g_compiler_message.back() == '\n' || g_compiler_message.back() == '\r'))
        g_compiler_message.pop_back();
}

// The regular expression `pattern` anchored at both ends into *out: "^" before it unless it
// begins with one, "$" after it unless it ends with one that no backslash escapes. False with
// the compiler's error number in *number for a pattern holding a newline (36: the compiler would
// stop there, before the end anchor) or ending in a backslash that escapes nothing (61: it would
// escape the added "$"), refused as a pattern that does not compile is.
bool anchor(const char *pattern, std::string *out, int *number) {
    const std::string p(pattern);
    if (p.find('\n') != std::string::npos) {
        *number = REGEX_ERR_NEWLINE;
        return false;
    }
    const size_t n = p.size();
    // The backslashes that end the pattern, and those before its last character.
    size_t trailing = 0, before = 0;
    while (trailing < n && p[n - 1 - trailing] == '\\') ++trailing;
    while (before + 1 < n && p[n - 2 - before] == '\\') ++before;
    if (trailing % 2 != 0) {
        *number = REGEX_ERR_ESCAPE;
        return false;
    }
    const bool anchored_end = n > 0 && p[n - 1] == '$' && before % 2 == 0;
    *out = (p.empty() || p[0] != '^' ? "^" : "") + p + (anchored_end ? "" : "$");
    return true;
}

// Compiles `pattern` into buffer[0 .. kProgramMax); its length, or 0 with *error set (an invalid
// escape sequence: 22025; any other failure: the data exception of compile_failure). The
// compiler's message goes to *error, not to the standard error stream. `counted`: a compilation
// for matching, counted by like_compilations. A regular expression is anchored at both ends unless
// `searched` (then it matches anywhere in the value, as it is written).
size_t compile(bool ansi, const char *pattern, char escape, char *buffer, std::string *error,
               bool counted = true, bool searched = false) {
    if (counted) ++g_compilations;
    char *end = nullptr;
    g_compiler_message.clear();
    const expr_message_fn previous = expr_set_message_hook(&keep_compiler_message);
    if (ansi) {
        end = yy_expr_compile_low_level_ansi_like_pattern(buffer, buffer + kProgramMax, pattern,
                                                          escape);
    } else if (searched) {
        end = yy_expr_compile_low_level(pattern, buffer, buffer + kProgramMax);
    } else {
        std::string anchored;
        int number = 0;
        if (!anchor(pattern, &anchored, &number)) {
            expr_set_message_hook(previous);
            compile_failure(number, pattern, nullptr, error);
            return 0;
        }
        end = yy_expr_compile_low_level(anchored.c_str(), buffer, buffer + kProgramMax);
    }
    expr_set_message_hook(previous);
    if (end == nullptr) {
        if (expr_err == REGEX_ERR_ESCAPE)
            *error = kEscapeSequence;
        else
            compile_failure(expr_err, pattern, g_compiler_message.c_str(), error);
        return 0;
    }
    return static_cast<size_t>(end - buffer);
}

// zdb_like (Ansi), zdb_regexp and zdb_search (Searched): see the header.
template <bool Ansi, bool Searched = false>
void match(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    char escape = '\\';
    if (argc > 2) {
        if (sqlite3_value_type(argv[2]) == SQLITE_NULL) return sqlite3_result_null(ctx);
        const unsigned char *e = sqlite3_value_text(argv[2]);
        if (e == nullptr) return sqlite3_result_error_nomem(ctx);
        if (sqlite3_value_bytes(argv[2]) != 1)
            return sqlite3_result_error(ctx, kEscapeCharacter, -1);
        escape = static_cast<char>(e[0]);
    }
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const unsigned char *program = nullptr;
    char buffer[kProgramBuffer];
    auto *kept = static_cast<Compiled *>(sqlite3_get_auxdata(ctx, 1));
    if (kept != nullptr && kept->escape == escape) {
        program = kept->program.get();
    } else {
        const auto *pattern = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
        if (pattern == nullptr) return sqlite3_result_error_nomem(ctx);
        std::string error;
        const size_t length = compile(Ansi, pattern, escape, buffer, &error, true, Searched);
        if (!error.empty()) return sqlite3_result_error(ctx, error.c_str(), -1);
        program = reinterpret_cast<const unsigned char *>(buffer);
        // SQLite keeps the copy while the pattern stays constant and frees it otherwise (at once
        // for a pattern that changes from row to row).
        auto compiled = std::make_unique<Compiled>();
        compiled->escape = escape;
        compiled->length = length;
        compiled->program.reset(new unsigned char[length]);
        std::memcpy(compiled->program.get(), buffer, length);
        sqlite3_set_auxdata(ctx, 1, compiled.release(), delete_compiled);
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    if (text == nullptr) return sqlite3_result_error_nomem(ctx);
    const int found = regex_search(program, text, 0);
    if (found < 0) return sqlite3_result_error(ctx, kIllegalState, -1);
    sqlite3_result_int(ctx, found);
}

// Runs a function for SQLite, a failed allocation becoming SQLite's out-of-memory error.
template <bool Ansi, bool Searched = false>
void guarded(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    try {
        match<Ansi, Searched>(ctx, argc, argv);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(ctx);
    }
}

}  // namespace

bool register_like_functions(sqlite3 *db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    return sqlite3_create_function(db, "zdb_like", 2, flags, nullptr, guarded<true>, nullptr,
                                   nullptr) == SQLITE_OK &&
           sqlite3_create_function(db, "zdb_like", 3, flags, nullptr, guarded<true>, nullptr,
                                   nullptr) == SQLITE_OK &&
           sqlite3_create_function(db, "zdb_regexp", 2, flags, nullptr, guarded<false>, nullptr,
                                   nullptr) == SQLITE_OK &&
           sqlite3_create_function(db, "zdb_search", 2, flags, nullptr, guarded<false, true>,
                                   nullptr, nullptr) == SQLITE_OK;
}

uint64_t like_compilations() {
    return g_compilations;
}

std::string like_pattern_failure(bool ansi, const std::string &pattern, const std::string *escape) {
    char e = '\\';
    if (escape != nullptr) {
        if (escape->size() != 1) return kEscapeCharacter;
        e = (*escape)[0];
    }
    std::unique_ptr<char[]> buffer(new char[kProgramBuffer]);
    std::string error;
    compile(ansi, pattern.c_str(), e, buffer.get(), &error, false);
    return error;
}

// Tokens 426 and 422: texts only (the library's analysis allows nothing else); the value, the
// pattern and the escape are scalar texts.
TreeError ExprWriter::like(const SqlNode &x, std::string *out) {
    const bool ansi = x.token == kTokScLikeAnsi;
    std::string args;
    for (size_t i = 0; i < x.args.size(); ++i) {
        if (!x.args[i]) continue;  // no escape operand
        SqlValue v;
        const TreeError e = expr(*x.args[i], &v);
        if (e != TreeError::kNone) return e;
        if (v.type != kValString || v.depth != 1)
            return fail(TreeError::kMalformed, "operand " + std::to_string(i + 1) + " of token " +
                                                   std::to_string(x.token) + " is not a text");
        args += (i > 0 ? ", " : "") + v.sql[0];
    }
    // A constant pattern (and escape) fails every execution whatever the rows, as in the library.
    const auto constant = [](const std::unique_ptr<SqlNode> &n) {
        return n && n->token == kTokVeStringConst;
    };
    const bool with_escape = ansi && x.args.size() > 2 && x.args[2];
    if (failure_ != nullptr && failure_->empty() && x.args.size() > 1 && constant(x.args[1]) &&
        (!with_escape || constant(x.args[2])))
        *failure_ =
            like_pattern_failure(ansi, x.args[1]->bytes, with_escape ? &x.args[2]->bytes : nullptr);
    *out = std::string("(") + (ansi ? "zdb_like(" : "zdb_regexp(") + args + "))";
    return TreeError::kNone;
}

}  // namespace driver

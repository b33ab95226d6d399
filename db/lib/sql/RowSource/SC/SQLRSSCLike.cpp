// The LIKE predicate at run time: binding, the compilation of its pattern with the platform's
// pattern compilers, and the match of the whole value's text.
#include <cstdint>
#include <cstring>
#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SQLIsConstantVisitor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "platform/al_expr.h"
#include "platform/al_regex.h"

namespace {

// A compiled program ends at most at byte kProgramMax of the buffer.
constexpr size_t kProgramBuffer = 16384;
constexpr size_t kProgramMax = kProgramBuffer - 1;

uint64_t g_compilations = 0;

// SQLExZDBError of `native` with the system's text of the code ("SQL: Invalid escape character").
[[noreturn]] void Fail(int native) {
    throw SQLExZDBError(native, String());
}

// 1 when the expression is constant for a whole execution.
int IsConstant(SQLRSSCValueExpr *expression) {
    SQLIsConstantVisitor visitor;
    expression->Accept(&visitor);
    return visitor.GetResult();
}

// The escape character of an escape value that is not NULL: its one byte, else 22019.
char EscapeCharacter(const SQLValueStore &escape) {
    if (escape.GetLength() != 1) Fail(319);
    return escape.GetString()[0];
}

// A pattern that does not compile: a data exception ("22000", 215) carrying the compiler's own
// message, "Regular expression error nr <n> (<text>) in '<pattern>'".
[[noreturn]] void FailToCompile(const String &message) {
    throw SQLException("22000", 215, message);
}

// The compiler's text for error `number` of `pattern`, worded as the compiler words it.
String CompilerMessage(int number, const char *pattern) {
    const char *text = regex_error_text(number);
    return String("Regular expression error nr ") + SQLUtil::IntToText(number) + " (" +
           (text != nullptr ? text : "unknown error") + ") in '" + pattern + "'";
}

// The message of the compilation under way, handed over by the compiler (expr_message).
String g_compilerMessage;

void KeepCompilerMessage(const char *text) {
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    g_compilerMessage = String(text, static_cast<int>(n));
}

// The regular expression `pattern` anchored at both ends as a new[] text: "^" before it unless
// it begins with one, "$" after it unless it ends with one that no backslash escapes. A pattern
// holding a newline (the compiler would stop there, before the end anchor; its error 36) or
// ending in a backslash that escapes nothing (it would escape the added "$"; error 61) fails as
// a pattern that does not compile does (FailToCompile).
char *Anchored(const char *pattern) {
    const size_t n = std::strlen(pattern);
    if (std::memchr(pattern, '\n', n) != nullptr)
        FailToCompile(CompilerMessage(REGEX_ERR_NEWLINE, pattern));
    size_t backslashes = 0;  // the backslashes before the last character
    while (backslashes + 1 < n && pattern[n - 2 - backslashes] == '\\') ++backslashes;
    const bool endsWithAnchor = n > 0 && pattern[n - 1] == '$' && backslashes % 2 == 0;
    size_t trailing = 0;  // the backslashes that end the pattern
    while (trailing < n && pattern[n - 1 - trailing] == '\\') ++trailing;
    if (trailing % 2 != 0) FailToCompile(CompilerMessage(REGEX_ERR_ESCAPE, pattern));
    const size_t head = pattern[0] == '^' ? 0 : 1;
    const size_t tail = endsWithAnchor ? 0 : 1;
    char *anchored = new char[head + n + tail + 1];
    anchored[0] = '^';
    std::memcpy(anchored + head, pattern, n);
    if (tail) anchored[head + n] = '$';
    anchored[head + n + tail] = 0;
    return anchored;
}

// Compiles `pattern` (a NUL-terminated TSS text) into buffer[0 .. kProgramMax) and answers the
// program's length. ANSI mode (`ansi` non-zero) takes `escape` as the escape character; the
// regular-expression mode anchors the pattern at both ends (Anchored). Throws 325 ("22025") for an
// invalid escape sequence and a data exception with the compiler's message
// (FailToCompile) for any other failure (a program that does not fit included). The compiler's
// message goes to the exception, not to the standard error stream.
size_t Compile(int ansi, const char *pattern, char escape, char *buffer) {
    ++g_compilations;
    char *end = nullptr;
    g_compilerMessage = String();
    const expr_message_fn previous = expr_set_message_hook(&KeepCompilerMessage);
    try {
        if (ansi) {
            end = yy_expr_compile_low_level_ansi_like_pattern(buffer, buffer + kProgramMax, pattern,
                                                              escape);
        } else {
            std::unique_ptr<char[]> anchored(Anchored(pattern));
            end = yy_expr_compile_low_level(anchored.get(), buffer, buffer + kProgramMax);
        }
    } catch (...) {
        expr_set_message_hook(previous);
        throw;
    }
    expr_set_message_hook(previous);
    if (end == nullptr) {
        if (expr_err == REGEX_ERR_ESCAPE) Fail(325);
        FailToCompile(g_compilerMessage.Length() > 0 ? g_compilerMessage
                                                     : CompilerMessage(expr_err, pattern));
    }
    return static_cast<size_t>(end - buffer);
}

}  // namespace

uint64_t SQLRSSCLike::Compilations() {
    return g_compilations;
}

void SQLRSSCLike::Bind(SQLRSPrepareContext *context) {
    valueStore_ = value_->Bind(context);
    patternStore_ = pattern_->Bind(context);
    escapeStore_ = escape_ != nullptr ? escape_->Bind(context) : nullptr;
    delete[] program_;
    program_ = nullptr;
    if (!IsConstant(pattern_) || (escape_ != nullptr && !IsConstant(escape_))) return;
    pattern_->Evaluate();
    char escape = '\\';
    if (escape_ != nullptr) {
        escape_->Evaluate();
        // A NULL escape or pattern compiles nothing: every evaluation answers UNKNOWN.
        if (escapeStore_->IsNull()) return;
        escape = EscapeCharacter(*escapeStore_);
    }
    if (patternStore_->IsNull()) return;
    char buffer[kProgramBuffer];
    const size_t length = Compile(mode_, patternStore_->GetString(), escape, buffer);
    program_ = new unsigned char[length];
    std::memcpy(program_, buffer, length);
}

int SQLRSSCLike::Evaluate() {
    value_->Evaluate();
    if (valueStore_->IsNull()) return SQL_UNKNOWN;
    const unsigned char *program = program_;
    char buffer[kProgramBuffer];
    if (program == nullptr) {
        char escape = '\\';
        if (escape_ != nullptr) {
            escape_->Evaluate();
            if (escapeStore_->IsNull()) return SQL_UNKNOWN;
            escape = EscapeCharacter(*escapeStore_);
        }
        pattern_->Evaluate();
        if (patternStore_->IsNull()) return SQL_UNKNOWN;
        Compile(mode_, patternStore_->GetString(), escape, buffer);
        program = reinterpret_cast<const unsigned char *>(buffer);
    }
    const int found = regex_search(program, valueStore_->GetString(), 0);
    if (found < 0) Fail(215);
    return found ? SQL_TRUE : SQL_FALSE;
}

void SQLRSSCLike::Estimate(double *subqueryCost, double *evaluationCost) {
    double s = 0, e = 0;
    value_->Estimate(&s, &e);
    double ps = 0, pe = 0;
    pattern_->Estimate(&ps, &pe);
    double es = 0, ee = 0;
    if (escape_ != nullptr) escape_->Estimate(&es, &ee);
    *subqueryCost = s + ps + es;
    *evaluationCost = e + pe + ee + 250;
}

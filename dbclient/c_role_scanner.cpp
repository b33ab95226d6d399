// The role-condition scanner, written by hand as the longest-match automaton of its rules (see
// SQLRoleScanner.h). Each branch below looks at the first byte of a token and measures the rules
// that can start with it.
#include "dbclient/c_role_scanner.h"

#include <cstdint>
#include <cstring>

namespace {

inline bool IsLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

inline bool IsNamePart(unsigned char c) {
    return IsLetter(c) || IsDigit(c) || c == '_' || c == '$' || c == '.';
}

// True when the n bytes at p spell `word` (upper case) in any letter case.
bool IsWord(const char *p, uint32_t n, const char *word) {
    if (std::strlen(word) != n) return false;
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
        if (c != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

// The end of the digits starting at `at` (at itself when there are none).
uint32_t SkipDigits(const SQLRoleScanner *s, uint32_t at) {
    while (at < s->length && IsDigit(static_cast<unsigned char>(s->text[at]))) ++at;
    return at;
}

// The end of an optional exponent ("e" or "E", an optional sign and at least one digit) starting
// at `at`; `at` itself when none is there.
uint32_t SkipExponent(const SQLRoleScanner *s, uint32_t at) {
    if (at >= s->length || (s->text[at] != 'e' && s->text[at] != 'E')) return at;
    uint32_t p = at + 1;
    if (p < s->length && (s->text[p] == '+' || s->text[p] == '-')) ++p;
    const uint32_t end = SkipDigits(s, p);
    return end > p ? end : at;
}

// The end of the longest quoted string starting with the quote at `at`, or `at` when no closing
// quote comes before a line feed or the end of the text. Every quote met that is not the second
// of a doubled pair may close the string; a doubled quote also lets the string go on.
uint32_t StringEnd(const SQLRoleScanner *s, uint32_t at) {
    const char quote = s->text[at];
    uint32_t longest = at;
    uint32_t p = at + 1;
    while (p < s->length && s->text[p] != '\n') {
        if (s->text[p] == quote) {
            longest = p + 1;
            if (p + 1 < s->length && s->text[p + 1] == quote) {
                p += 2;
                continue;
            }
            break;
        }
        ++p;
    }
    return longest;
}

}  // namespace

int SQLRoleScannerStart(SQLRoleScanner *scanner, const char *text) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    scanner->text = text;
    scanner->length = 0;
    scanner->position = 0;
    scanner->line = 1;
    scanner->tokenStart = 0;
    scanner->tokenLength = 0;
    if (length > static_cast<size_t>(INT32_MAX)) return 0;
    scanner->length = static_cast<uint32_t>(length);
    return 1;
}

int SQLRoleScannerNext(SQLRoleScanner *s) {
    uint32_t p = s->position;
    while (p < s->length) {
        const char c = s->text[p];
        if (c == '\n')
            ++s->line;
        else if (c != ' ' && c != '\t')
            break;
        ++p;
    }
    s->tokenStart = p;
    if (p >= s->length) {
        s->position = s->length;
        s->tokenLength = 0;
        return 0;
    }
    const unsigned char c = static_cast<unsigned char>(s->text[p]);
    const unsigned char next = p + 1 < s->length ? static_cast<unsigned char>(s->text[p + 1]) : 0;
    uint32_t end = p + 1;
    int code = c;
    if (IsLetter(c) || c == '_') {
        while (end < s->length && IsNamePart(static_cast<unsigned char>(s->text[end]))) ++end;
        const char *word = s->text + p;
        const uint32_t n = end - p;
        code = IsWord(word, n, "AND")  ? SQL_ROLE_AND
               : IsWord(word, n, "OR") ? SQL_ROLE_OR
                                       : SQL_ROLE_IDENTIFIER;
    } else if (IsDigit(c)) {
        end = SkipDigits(s, p);
        code = SQL_ROLE_INTEGER;
        if (end < s->length && s->text[end] == '.') {
            end = SkipExponent(s, SkipDigits(s, end + 1));
            code = SQL_ROLE_REAL;
        }
    } else if (c == '.' && IsDigit(next)) {
        end = SkipExponent(s, SkipDigits(s, p + 1));
        code = SQL_ROLE_REAL;
    } else if (c == '\'' || c == '"') {
        const uint32_t close = StringEnd(s, p);
        if (close > p) {
            end = close;
            code = SQL_ROLE_STRING;
        }
    } else {
        switch (c) {
            case '&':
                code = SQL_ROLE_CONCAT;
                break;
            case '*':
                code = SQL_ROLE_MULTIPLY;
                break;
            case '\\':
                code = SQL_ROLE_MODULO;
                break;
            case '=':
                code = SQL_ROLE_EQUAL;
                break;
            case '(':
                code = SQL_ROLE_LEFT_PAREN;
                break;
            case ')':
                code = SQL_ROLE_RIGHT_PAREN;
                break;
            case '-':
                code = SQL_ROLE_MINUS;
                break;
            case '+':
                code = SQL_ROLE_PLUS;
                break;
            case '/':
                code = SQL_ROLE_DIVIDE;
                break;
            case '>':
                code = next == '=' ? SQL_ROLE_GREATER_OR_EQUAL : SQL_ROLE_GREATER;
                break;
            case '<':
                code = next == '='   ? SQL_ROLE_LESS_OR_EQUAL
                       : next == '>' ? SQL_ROLE_NOT_EQUAL
                                     : SQL_ROLE_LESS;
                break;
            case '!':
                if (next == '=') code = SQL_ROLE_NOT_EQUAL;
                break;
            default:
                break;
        }
        if (code == SQL_ROLE_GREATER_OR_EQUAL || code == SQL_ROLE_LESS_OR_EQUAL ||
            code == SQL_ROLE_NOT_EQUAL)
            end = p + 2;
    }
    s->tokenLength = end - p;
    s->position = end;
    return code;
}

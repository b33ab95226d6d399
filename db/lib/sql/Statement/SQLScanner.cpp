// The SQL statement scanner, written by hand as the longest-match automaton of its rules:
//
//  1 operators and punctuation      14 "..." (string, or quoted name in the ansi mode)
//  2 ||                             15 '...'
//  3 keywords (whole words)         16 X'hex' and X"hex"
//  4 AS before SET or PREPARED      17 C'...'
//  5 DATE.NUM, DATE.TO.NUM          18-20 integers (by digit count)
//  6 name._compnr, name.company_nr  21 decimals with optional exponent
//  7 _compnr, company_nr            22 '|' comment (ansi: not before a second '|')
//  8 "_compnr", "company_nr"        23 "--" comment (ansi only; otherwise two '-')
//  9 simple names                   24 blanks
// 10 dotted names                   25 newline
// 11 ?   12 :digits   13 :name      26 any other byte
//
// The longest match wins, ties go to the earlier rule, and the two rejecting rules (22 and 23)
// are written as the fall-backs they lead to. Every branch below looks at the first byte of a
// token and then measures each rule that can start with it.
#include "db/lib/sql/Statement/SQLScanner.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "db/lib/sql/Statement/SQLGrammar.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"

namespace {

typedef const unsigned char *Pos;

// Character classes.
enum : uint8_t {
    kNameStart = 0x01,  // A-Z a-z _
    kName = 0x02,       // A-Z a-z 0-9 _
    kDigit = 0x04,      // 0-9
    kHex = 0x08,        // 0-9 A-F a-f
    kBlank = 0x10       // space, tab, carriage return
};

constexpr struct CharClasses {
    uint8_t of[256];
    constexpr CharClasses() : of() {
        for (int c = 0; c < 256; ++c) {
            uint8_t bits = 0;
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            const bool digit = c >= '0' && c <= '9';
            if (letter || c == '_') bits |= kNameStart | kName;
            if (digit) bits |= kName | kDigit | kHex;
            if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= kHex;
            if (c == ' ' || c == '\t' || c == '\r') bits |= kBlank;
            of[c] = bits;
        }
    }
} kClasses;

inline bool Is(unsigned char c, uint8_t cls) {
    return (kClasses.of[c] & cls) != 0;
}

constexpr unsigned char Upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

// True when the n bytes at p equal the upper-case `word` without regard to ASCII case.
inline bool EqualsWord(Pos p, const char *word, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (Upper(p[i]) != static_cast<unsigned char>(word[i])) return false;
    return true;
}

// ---- Keywords ----------------------------------------------------------------------------------

struct Keyword {
    const char *word;  // upper case
    int code;
    bool ansiOnly;  // a keyword only in the ansi parse mode, an IDENTIFIER otherwise
};

// TRUE and FALSE are keywords of both modes that come out as integer literals.
constexpr int kTrueCode = -1;
constexpr int kFalseCode = -2;

constexpr Keyword kKeywords[] = {
    {"ALIKE", SQL_TOKEN_ALIKE, false},
    {"ALL", SQL_TOKEN_ALL, false},
    {"AND", SQL_TOKEN_AND, false},
    {"ARRAY", SQL_TOKEN_ARRAY, false},
    {"AS", SQL_TOKEN_AS, false},
    {"ASC", SQL_TOKEN_ASC, false},
    {"AVG", SQL_TOKEN_AVG, false},
    {"BETWEEN", SQL_TOKEN_BETWEEN, false},
    {"BOTH", SQL_TOKEN_BOTH, false},
    {"BUFFER", SQL_TOKEN_BUFFER, false},
    {"BY", SQL_TOKEN_BY, false},
    {"CASE", SQL_TOKEN_CASE, false},
    {"CAST", SQL_TOKEN_CAST, false},
    {"CHAR", SQL_TOKEN_CHAR, false},
    {"CHARACTER", SQL_TOKEN_CHAR, true},
    {"CLEAR", SQL_TOKEN_CLEAR, false},
    {"CLEARUNREF", SQL_TOKEN_CLEARUNREF, false},
    {"COALESCE", SQL_TOKEN_COALESCE, true},
    {"CONVERT_TZ", SQL_TOKEN_CONVERT_TZ, false},
    {"COUNT", SQL_TOKEN_COUNT, false},
    {"CROSS", SQL_TOKEN_CROSS, false},
    {"CURRENT_DATE", SQL_TOKEN_CURRENT_DATE, false},
    {"CURRENT_TIMESTAMP", SQL_TOKEN_CURRENT_TIMESTAMP, false},
    {"DATE", SQL_TOKEN_DATE, false},
    {"DAY", SQL_TOKEN_DAY, true},
    {"DELETE", SQL_TOKEN_DELETE, false},
    {"DESC", SQL_TOKEN_DESC, false},
    {"DISTINCT", SQL_TOKEN_DISTINCT, false},
    {"ELSE", SQL_TOKEN_ELSE, false},
    {"EMPTY", SQL_TOKEN_EMPTY, false},
    {"END", SQL_TOKEN_END, false},
    {"ENUM_DESCRIPTION", SQL_TOKEN_ENUM_DESCRIPTION, false},
    {"ESCAPE", SQL_TOKEN_ESCAPE, false},
    {"EXISTS", SQL_TOKEN_EXISTS, false},
    {"EXTRACT", SQL_TOKEN_EXTRACT, true},
    {"FETCHING", SQL_TOKEN_FETCHING, false},
    {"FIRST", SQL_TOKEN_FIRST, false},
    {"FOR", SQL_TOKEN_FOR, false},
    {"FROM", SQL_TOKEN_FROM, false},
    {"FULL", SQL_TOKEN_FULL, false},
    {"GROUP", SQL_TOKEN_GROUP, false},
    {"HAVING", SQL_TOKEN_HAVING, false},
    {"HINT", SQL_TOKEN_HINT, false},
    {"HINTS", SQL_TOKEN_HINTS, false},
    {"HOUR", SQL_TOKEN_HOUR, true},
    {"IN", SQL_TOKEN_IN, false},
    {"INDEX", SQL_TOKEN_INDEX, false},
    {"INNER", SQL_TOKEN_INNER, false},
    {"INRANGE", SQL_TOKEN_INRANGE, false},
    {"INTEGER", SQL_TOKEN_INTEGER, false},
    {"INT", SQL_TOKEN_INTEGER, true},
    {"INTERVAL", SQL_TOKEN_INTERVAL, true},
    {"IS", SQL_TOKEN_IS, false},
    {"JOIN", SQL_TOKEN_JOIN, false},
    {"LAST", SQL_TOKEN_LAST, false},
    {"LEADING", SQL_TOKEN_LEADING, false},
    {"LEFT", SQL_TOKEN_LEFT, false},
    {"LIKE", SQL_TOKEN_LIKE, false},
    {"LOWER", SQL_TOKEN_LOWER, true},
    {"MAX", SQL_TOKEN_MAX, false},
    {"MIN", SQL_TOKEN_MIN, false},
    {"ML_CHECK_IN_LANG", SQL_TOKEN_ML_CHECK_IN_LANG, false},
    {"ML_LANG_OF", SQL_TOKEN_ML_LANG_OF, false},
    {"ML_ONE_LANG", SQL_TOKEN_ML_ONE_LANG, false},
    {"MINUTE", SQL_TOKEN_MINUTE, true},
    {"MONTH", SQL_TOKEN_MONTH, true},
    {"NO", SQL_TOKEN_NO, false},
    {"NOT", SQL_TOKEN_NOT, false},
    {"NULL", SQL_TOKEN_NULL, false},
    {"ON", SQL_TOKEN_ON, false},
    {"OR", SQL_TOKEN_OR, false},
    {"ORDER", SQL_TOKEN_ORDER, false},
    {"ORDERED", SQL_TOKEN_ORDERED, false},
    {"OUTER", SQL_TOKEN_OUTER, false},
    {"PATH", SQL_TOKEN_PATH, false},
    {"PREPARED", SQL_TOKEN_PREPARED, false},
    {"RAW", SQL_TOKEN_RAW, false},
    {"REAL", SQL_TOKEN_REAL, false},
    {"REFERS", SQL_TOKEN_REFERS, false},
    {"REPEAT", SQL_TOKEN_REPEAT, false},
    {"RETRY", SQL_TOKEN_RETRY, false},
    {"RIGHT", SQL_TOKEN_RIGHT, false},
    {"REGEXP_LIKE", SQL_TOKEN_REGEXP_LIKE, false},
    {"ROW", SQL_TOKEN_ROW, false},
    {"ROWS", SQL_TOKEN_ROWS, false},
    {"SECOND", SQL_TOKEN_SECOND, true},
    {"SELECT", SQL_TOKEN_SELECT, false},
    {"SET", SQL_TOKEN_SET, false},
    {"SETUNREF", SQL_TOKEN_SETUNREF, false},
    {"SKIP", SQL_TOKEN_SKIP, false},
    {"SIZE", SQL_TOKEN_SIZE, false},
    {"STRING", SQL_TOKEN_STRING, false},
    {"SUBHINT", SQL_TOKEN_SUBHINT, false},
    {"SUM", SQL_TOKEN_SUM, false},
    {"SUBSTRING", SQL_TOKEN_SUBSTRING, true},
    {"TEXT_CONTENT", SQL_TOKEN_TEXT_CONTENT, false},
    {"THEN", SQL_TOKEN_THEN, false},
    {"TIMESTAMP", SQL_TOKEN_TIMESTAMP, false},
    {"TO", SQL_TOKEN_TO, false},
    {"TRAILING", SQL_TOKEN_TRAILING, false},
    {"TRIM", SQL_TOKEN_TRIM, false},
    {"UNION", SQL_TOKEN_UNION, false},
    {"UNREF", SQL_TOKEN_UNREF, false},
    {"UPDATE", SQL_TOKEN_UPDATE, false},
    {"UPPER", SQL_TOKEN_UPPER, true},
    {"USE", SQL_TOKEN_USE, false},
    {"VARCHAR", SQL_TOKEN_VARCHAR, false},
    {"VARCHARACTER", SQL_TOKEN_VARCHAR, true},
    {"WHEN", SQL_TOKEN_WHEN, false},
    {"WHERE", SQL_TOKEN_WHERE, false},
    {"WITH", SQL_TOKEN_WITH, false},
    {"YEAR", SQL_TOKEN_YEAR, true},
    {"TRUE", kTrueCode, false},
    {"FALSE", kFalseCode, false},
};

constexpr size_t kKeywordCount = sizeof(kKeywords) / sizeof(kKeywords[0]);
constexpr size_t kMaxKeywordLength = 17;  // CURRENT_TIMESTAMP
constexpr size_t kKeywordSlots = 512;     // a power of two, well above twice the keywords

constexpr size_t WordLength(const char *w) {
    size_t n = 0;
    while (w[n] != 0) ++n;
    return n;
}

// The hash of an upper-case word; the scanner feeds it the upper-cased bytes as it reads them.
constexpr uint32_t HashStep(uint32_t h, unsigned char c) {
    return (h ^ c) * 16777619u;
}
constexpr uint32_t kHashSeed = 2166136261u;

// Open addressing over the keyword table: a slot holds the keyword's index + 1, 0 when empty.
// Beside it, for each first letter the lengths that its keywords have (bit n for length n), which
// spares most names the lookup.
constexpr struct KeywordTable {
    uint8_t slot[kKeywordSlots];
    uint8_t length[kKeywordCount];
    uint32_t lengthsByFirst[26];
    constexpr KeywordTable() : slot(), length(), lengthsByFirst() {
        for (size_t k = 0; k < kKeywordCount; ++k) {
            const char *w = kKeywords[k].word;
            length[k] = static_cast<uint8_t>(WordLength(w));
            lengthsByFirst[w[0] - 'A'] |= 1u << length[k];
            uint32_t h = kHashSeed;
            for (size_t i = 0; w[i] != 0; ++i) h = HashStep(h, static_cast<unsigned char>(w[i]));
            size_t i = h & (kKeywordSlots - 1);
            while (slot[i] != 0) i = (i + 1) & (kKeywordSlots - 1);
            slot[i] = static_cast<uint8_t>(k + 1);
        }
    }
} kKeywordTable;

static_assert(kKeywordCount < 255, "keyword indexes are stored in bytes");

// memcmp for the few bytes of a keyword, without the call.
inline bool SameBytes(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The keyword spelled by the n bytes at p (any case), or null.
const Keyword *FindKeyword(Pos p, size_t n) {
    if (n < 2 || n > kMaxKeywordLength) return nullptr;
    const unsigned char first = Upper(*p);
    if (first < 'A' || first > 'Z' || (kKeywordTable.lengthsByFirst[first - 'A'] & (1u << n)) == 0)
        return nullptr;
    char upper[kMaxKeywordLength];
    uint32_t h = kHashSeed;
    for (size_t i = 0; i < n; ++i) {
        upper[i] = static_cast<char>(Upper(p[i]));
        h = HashStep(h, static_cast<unsigned char>(upper[i]));
    }
    for (size_t i = h & (kKeywordSlots - 1);; i = (i + 1) & (kKeywordSlots - 1)) {
        const uint8_t k = kKeywordTable.slot[i];
        if (k == 0) return nullptr;
        if (kKeywordTable.length[k - 1] == n && SameBytes(kKeywords[k - 1].word, upper, n))
            return &kKeywords[k - 1];
    }
}

// ---- Scanner state -----------------------------------------------------------------------------

// A block of the per-parse arena that holds the copies of token texts.
struct ArenaBlock {
    ArenaBlock *next;
    size_t size;  // bytes of data after the header
    size_t used;
    char *Data() { return reinterpret_cast<char *>(this + 1); }
};

constexpr size_t kArenaBlockSize = 8192;

struct ScannerState {
    // The token most recently scanned: where it starts in the installed text and its length.
    const char *tokenStart = "";
    int32_t tokenLength = 0;
    // Its copy when the token carries a text of its own (names, literals), else null.
    const char *tokenCopy = nullptr;
    // The token text of a token without a copy, made when asked for.
    char shortText[32] = {};
    // The arena: the block that small copies go into first, the others behind it.
    ArenaBlock *blocks = nullptr;
};

ScannerState g_scanner;

// A block with room for `need` bytes, made and linked in. std::bad_alloc when none can be had.
[[gnu::noinline]] ArenaBlock *ArenaGrow(size_t need) {
    ArenaBlock *head = g_scanner.blocks;
    const size_t size = need > kArenaBlockSize / 4 ? need : kArenaBlockSize;
    ArenaBlock *block = static_cast<ArenaBlock *>(::operator new(sizeof(ArenaBlock) + size));
    block->size = size;
    block->used = 0;
    if (head != nullptr && size != kArenaBlockSize) {
        // A large copy gets a block of its own behind the head, which keeps its free room.
        block->next = head->next;
        head->next = block;
    } else {
        block->next = head;
        g_scanner.blocks = block;
    }
    return block;
}

// A NUL-terminated copy of the n bytes at `from` in the arena, valid until the next reset.
// std::bad_alloc when no block can be had.
inline char *ArenaCopy(const char *from, size_t n) {
    const size_t need = n + 1;
    ArenaBlock *block = g_scanner.blocks;
    if (block == nullptr || block->size - block->used < need) block = ArenaGrow(need);
    char *copy = block->Data() + block->used;
    block->used += need;
    std::memcpy(copy, from, n);
    copy[n] = 0;
    return copy;
}

// Forgets every copy. One block of the standard size is kept, empty, for the next parse; the
// others are freed.
void ArenaRelease() {
    ArenaBlock *kept = nullptr;
    ArenaBlock *block = g_scanner.blocks;
    while (block != nullptr) {
        ArenaBlock *next = block->next;
        if (kept == nullptr && block->size == kArenaBlockSize) {
            kept = block;
            kept->used = 0;
            kept->next = nullptr;
        } else {
            ::operator delete(block);
        }
        block = next;
    }
    g_scanner.blocks = kept;
}

// ---- Rule measurements -------------------------------------------------------------------------
//
// Each returns the end of the longest match of its rule at p, or null when the rule does not
// match there. The installed text is NUL-terminated and has no NUL inside, so a NUL is its end and
// stops every run below.

// Quoted text (rules 14, 15 and the quoted part of 17): the quote at p, then bytes other than
// newline and the quote, a doubled quote standing for one, 0x9B taking the next three bytes
// whatever they are; then the closing quote. A 0x9B with fewer than three bytes left in the text
// cannot be completed. When the text cannot be closed further on, the longest match is the one
// that ends at the first quote of the last doubled pair.
Pos QuotedEnd(Pos p, Pos end) {
    const unsigned char quote = *p;
    Pos closed = nullptr;
    ++p;
    for (;;) {
        if (p >= end) break;
        const unsigned char c = *p;
        if (c == quote) {
            closed = p + 1;
            if (p[1] != quote) break;
            p += 2;
        } else if (c == '\n') {
            break;
        } else if (c == 0x9B) {
            if (end - p < 4) break;
            p += 4;
        } else {
            ++p;
        }
    }
    return closed;
}

// The exponent of rule 21 at p: E or e, an optional sign, one or more digits. Returns the end of
// the exponent, or p when there is none.
Pos ExponentEnd(Pos p) {
    if (*p != 'E' && *p != 'e') return p;
    Pos q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (!Is(*q, kDigit)) return p;
    while (Is(*q, kDigit)) ++q;
    return q;
}

// One separator of rule 4 at p: a blank, a newline, or a '|' comment with the newline that ends
// it. Returns the end of the separator, or null.
Pos SeparatorEnd(Pos p) {
    if (Is(*p, kBlank) || *p == '\n') return p + 1;
    if (*p == '|') {
        Pos q = p + 1;
        while (*q != 0 && *q != '\n') ++q;
        if (*q == '\n') return q + 1;
    }
    return nullptr;
}

// Rule 4 after the word AS (p is just past it): separators, SET or PREPARED, one more separator.
bool BeforeSet(Pos p) {
    Pos q = SeparatorEnd(p);
    if (q == nullptr) return false;
    while (Pos r = SeparatorEnd(q)) q = r;
    if (EqualsWord(q, "SET", 3))
        q += 3;
    else if (EqualsWord(q, "PREPARED", 8))
        q += 8;
    else
        return false;
    return SeparatorEnd(q) != nullptr;
}

// A name of rules 9 and 10 starting at p (a name start): the longer of the simple name and the
// dotted name, each with its optional closing '$'.
struct NameMatch {
    Pos end;      // the end of the name, '$' included
    Pos wordEnd;  // the end of the leading run of name characters
    bool dotted;  // the dotted name is the longer
};

inline NameMatch MatchName(Pos p) {
    Pos n = p + 1;
    while (Is(*n, kName)) ++n;
    Pos q = n;
    if (*q == '.') {
        while (Is(*q, kName) || *q == '.') ++q;
        while (q > n && q[-1] == '.') --q;  // a dotted name ends in a name character
    }
    return NameMatch{*q == '$' ? q + 1 : q, n, q > n};
}

// Which company-number column word the n bytes at p spell, in any case: 1 for `_compnr`, 2 for
// `company_nr`, 0 for anything else.
int CompnrWord(Pos p, size_t n) {
    if (n == 7 && EqualsWord(p, "_COMPNR", 7)) return 1;
    if (n == 10 && EqualsWord(p, "COMPANY_NR", 10)) return 2;
    return 0;
}

// ---- Token results -----------------------------------------------------------------------------

struct Scan {
    SQLTokenValue *value;
    Pos base;  // the installed text
    Pos start;
};

// Ends the call with a token of `code` from `start` to `end` whose value keeps what it held.
inline int Token(const Scan &s, Pos end, int code) {
    g_scanner.tokenStart = reinterpret_cast<const char *>(s.start);
    g_scanner.tokenLength = static_cast<int32_t>(end - s.start);
    g_scanner.tokenCopy = nullptr;
    sqlParser.readOffset = static_cast<int32_t>(end - s.base);
    return code;
}

// Ends the call with a token of `code` from `start` to `end` whose value is a copy of its text.
inline int TextToken(const Scan &s, Pos end, int code) {
    const char *copy = ArenaCopy(reinterpret_cast<const char *>(s.start), end - s.start);
    Token(s, end, code);
    g_scanner.tokenCopy = copy;
    s.value->text = copy;
    return code;
}

// Rules 3 to 10, 16 and 17 at a name start.
int ScanWord(const Scan &s, bool ansi) {
    Pos p = s.start;
    const NameMatch name = MatchName(p);
    const Pos end = name.end;
    const Pos word = name.wordEnd;
    const bool dollar = end[-1] == '$';

    if (name.dotted) {
        // Rules 5 and 6 tie with rule 10 at its full length and come first.
        const size_t n = end - p;
        if (!dollar) {
            if (n == 8 && EqualsWord(p, "DATE.NUM", 8)) return Token(s, end, SQL_TOKEN_DATE_NUM);
            if (n == 11 && EqualsWord(p, "DATE.TO.NUM", 11))
                return Token(s, end, SQL_TOKEN_DATE_TO_NUM);
            if (*p != '_') {
                const int compnr = CompnrWord(word + 1, end - word - 1);
                if (compnr != 0) {
                    // `_compnr` is special in the default mode, `company_nr` in the ansi mode.
                    const bool special = (compnr == 1) != ansi;
                    return TextToken(
                        s, end,
                        special ? SQL_TOKEN_QUALIFIED_COMPNR : SQL_TOKEN_QUALIFIED_IDENTIFIER);
                }
            }
        }
        return TextToken(s, end, SQL_TOKEN_QUALIFIED_IDENTIFIER);
    }

    if (!dollar) {
        const size_t n = word - p;
        if (n == 1) {
            const unsigned char first = Upper(*p);
            if (first == 'X' && (p[1] == '\'' || p[1] == '"')) {
                // Rule 16: one or more hex digits between two equal quotes.
                Pos q = p + 2;
                while (Is(*q, kHex)) ++q;
                if (q > p + 2 && *q == p[1]) return TextToken(s, q + 1, SQL_TOKEN_HEX_LITERAL);
            } else if (first == 'C' && p[1] == '\'') {
                if (Pos q = QuotedEnd(p + 1, s.base + sqlParser.textLength))
                    return TextToken(s, q, SQL_TOKEN_C_STRING_LITERAL);
            }
        } else if (n == 2 && EqualsWord(p, "AS", 2) && BeforeSet(word)) {
            // Only AS is consumed; what follows is scanned again as ordinary tokens.
            return Token(s, word, SQL_TOKEN_AS_BEFORE_SET);
        }
        if (const Keyword *kw = FindKeyword(p, n)) {
            if (kw->code == kTrueCode || kw->code == kFalseCode) {
                Token(s, word, SQL_TOKEN_INTEGER_LITERAL);
                s.value->text = kw->code == kTrueCode ? "1" : "0";
                return SQL_TOKEN_INTEGER_LITERAL;
            }
            if (!kw->ansiOnly || ansi) return Token(s, word, kw->code);
            return TextToken(s, word, SQL_TOKEN_IDENTIFIER);
        }
        if (const int compnr = CompnrWord(p, n)) {
            const bool special = (compnr == 1) != ansi;
            return TextToken(s, word, special ? SQL_TOKEN_COMPNR_COLUMN : SQL_TOKEN_IDENTIFIER);
        }
    }
    return TextToken(s, end, SQL_TOKEN_IDENTIFIER);
}

// Rules 18 to 21 at a digit.
int ScanNumber(const Scan &s) {
    Pos p = s.start;
    while (Is(*p, kDigit)) ++p;
    if (*p == '.') {
        ++p;
        while (Is(*p, kDigit)) ++p;
        return TextToken(s, ExponentEnd(p), SQL_TOKEN_NUMERIC_LITERAL);
    }
    const size_t n = p - s.start;
    // Ten digits are compared byte by byte with the largest 32-bit integer.
    const bool large = n > 10 || (n == 10 && std::memcmp(s.start, "2147483647", 10) > 0);
    return TextToken(s, p, large ? SQL_TOKEN_NUMERIC_LITERAL : SQL_TOKEN_INTEGER_LITERAL);
}

// Skips a comment: everything up to the newline (not included) or the end of the text.
inline Pos LineEnd(Pos p, Pos end) {
    const void *newline = std::memchr(p, '\n', end - p);
    return newline != nullptr ? static_cast<Pos>(newline) : end;
}

}  // namespace

int sql_yylex(SQLTokenValue *value) {
    if (sqlParser.text == nullptr) {
        g_scanner.tokenStart = "";
        g_scanner.tokenLength = 0;
        g_scanner.tokenCopy = nullptr;
        return 0;
    }
    const bool ansi = (sqlParser.flags & SQL_PARSE_ANSI) != 0;
    Scan s;
    s.value = value;
    s.base = reinterpret_cast<Pos>(sqlParser.text);
    Pos p = s.base + sqlParser.readOffset;
    const Pos end = s.base + sqlParser.textLength;

    for (;;) {
        s.start = p;
        const unsigned char c = *p;
        // Names and single blanks are the commonest; they go first.
        if (Is(c, kNameStart)) return ScanWord(s, ansi);
        if (c == ' ' && p[1] != ' ' && p[1] != '\t' && p[1] != '\r') {
            ++p;
            continue;
        }
        switch (c) {
            case 0:
                return Token(s, p, 0);
            case ' ':
            case '\t':
            case '\r':
                do ++p;
                while (Is(*p, kBlank));
                continue;
            case '\n':
                ++sqlParser.lineNumber;
                ++p;
                continue;
            case '|':
                // "||" is concatenation in the ansi mode; in the default mode only when nothing
                // follows it on its line (the comment would otherwise be longer).
                if (p[1] == '|' && (ansi || p[2] == '\n' || p[2] == 0))
                    return Token(s, p + 2, SQL_TOKEN_CONCAT);
                p = LineEnd(p, end);
                continue;
            case '-':
                if (ansi && p[1] == '-') {
                    p = LineEnd(p, end);
                    continue;
                }
                return Token(s, p + 1, SQL_TOKEN_MINUS);
            case '&':
                return Token(s, p + 1, SQL_TOKEN_AMPERSAND);
            case '*':
                return Token(s, p + 1, SQL_TOKEN_STAR);
            case '\\':
                return Token(s, p + 1, SQL_TOKEN_BACKSLASH);
            case ',':
                return Token(s, p + 1, SQL_TOKEN_COMMA);
            case '$':
                return Token(s, p + 1, SQL_TOKEN_DOLLAR);
            case '=':
                return Token(s, p + 1, SQL_TOKEN_EQ);
            case '{':
                return Token(s, p + 1, SQL_TOKEN_LBRACE);
            case '}':
                return Token(s, p + 1, SQL_TOKEN_RBRACE);
            case '[':
                return Token(s, p + 1, SQL_TOKEN_LBRACKET);
            case ']':
                return Token(s, p + 1, SQL_TOKEN_RBRACKET);
            case '(':
                return Token(s, p + 1, SQL_TOKEN_LPAREN);
            case ')':
                return Token(s, p + 1, SQL_TOKEN_RPAREN);
            case ';':
                return Token(s, p + 1, SQL_TOKEN_SEMICOLON);
            case '/':
                return Token(s, p + 1, SQL_TOKEN_SLASH);
            case '+':
                return Token(s, p + 1, SQL_TOKEN_PLUS);
            case '?':
                return Token(s, p + 1, SQL_TOKEN_PARAMETER_MARKER);
            case '>':
                if (p[1] == '=') return Token(s, p + 2, SQL_TOKEN_GE);
                return Token(s, p + 1, SQL_TOKEN_GT);
            case '<':
                if (p[1] == '=') return Token(s, p + 2, SQL_TOKEN_LE);
                if (p[1] == '>') return Token(s, p + 2, SQL_TOKEN_NE);
                return Token(s, p + 1, SQL_TOKEN_LT);
            case '!':
                if (p[1] == '=') return Token(s, p + 2, SQL_TOKEN_NE);
                return Token(s, p + 1, c);
            case '#':
                if (p[1] == '>')
                    return p[2] == '=' ? Token(s, p + 3, SQL_TOKEN_HASH_GE)
                                       : Token(s, p + 2, SQL_TOKEN_HASH_GT);
                if (p[1] == '<')
                    return p[2] == '=' ? Token(s, p + 3, SQL_TOKEN_HASH_LE)
                                       : Token(s, p + 2, SQL_TOKEN_HASH_LT);
                return Token(s, p + 1, c);
            case '.':
                if (Is(p[1], kDigit)) {
                    Pos q = p + 2;
                    while (Is(*q, kDigit)) ++q;
                    return TextToken(s, ExponentEnd(q), SQL_TOKEN_NUMERIC_LITERAL);
                }
                return Token(s, p + 1, SQL_TOKEN_DOT);
            case ':':
                if (Is(p[1], kDigit)) {
                    Pos q = p + 2;
                    while (Is(*q, kDigit)) ++q;
                    return TextToken(s, q, SQL_TOKEN_NAMED_PARAMETER);
                }
                if (Is(p[1], kNameStart))
                    return TextToken(s, MatchName(p + 1).end, SQL_TOKEN_NAMED_PARAMETER);
                return Token(s, p + 1, SQL_TOKEN_COLON);
            case '"': {
                Pos end = QuotedEnd(p, s.base + sqlParser.textLength);
                if (end == nullptr) return Token(s, p + 1, c);
                if (const int compnr = CompnrWord(p + 1, end - p - 2)) {
                    // Rule 8 ties with rule 14 and comes first.
                    if (ansi)
                        return TextToken(
                            s, end, compnr == 1 ? SQL_TOKEN_IDENTIFIER : SQL_TOKEN_QUOTED_COMPNR);
                    return TextToken(s, end, SQL_TOKEN_STRING_LITERAL);
                }
                return TextToken(s, end,
                                 ansi ? SQL_TOKEN_QUOTED_IDENTIFIER : SQL_TOKEN_STRING_LITERAL);
            }
            case '\'': {
                Pos close = QuotedEnd(p, end);
                if (close == nullptr) return Token(s, p + 1, c);
                return TextToken(s, close, SQL_TOKEN_STRING_LITERAL);
            }
            default:
                if (Is(c, kDigit)) return ScanNumber(s);
                // Rule 26: any other byte is a token of its own value.
                return Token(s, p + 1, c);
        }
    }
}

const char *SQLScannerTokenText() {
    if (g_scanner.tokenCopy != nullptr) return g_scanner.tokenCopy;
    // Tokens without a copy are keywords, operators and single bytes, all shorter than the
    // buffer.
    size_t n = static_cast<size_t>(g_scanner.tokenLength);
    if (n >= sizeof(g_scanner.shortText)) n = sizeof(g_scanner.shortText) - 1;
    std::memcpy(g_scanner.shortText, g_scanner.tokenStart, n);
    g_scanner.shortText[n] = 0;
    return g_scanner.shortText;
}

int32_t SQLScannerTokenLength() {
    return g_scanner.tokenLength;
}

void SQLScannerReset() {
    ArenaRelease();
    g_scanner.tokenStart = "";
    g_scanner.tokenLength = 0;
    g_scanner.tokenCopy = nullptr;
}

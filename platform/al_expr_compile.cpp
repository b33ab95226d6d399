// The expression compiler: tokenises a text into a self-contained block of token records and a
// save area, plus the keyword table, block comparison, freeing and the domain bounds that are
// read straight from a block.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/al_expr_internal.h"
#include "platform/al_mem.h"
#include "platform/al_numtext.h"
#include "platform/al_resource.h"
#include "platform/al_text_services.h"

namespace {

// A character of the text as the text layer reads it: below 256 a byte, else a four-byte
// character whose top byte is kWideLead.
using wide_char = uint32_t;
constexpr wide_char kWideLead = 0x9B000000u;

// Bit of debug_level that traces compiling and messages.
constexpr int kDebugExpr = 010;

struct Keyword {
    const char *name;
    int32_t code;
};

// Sorted by name for the binary search.
const Keyword kKeywords[] = {
    {"abs", kTokAbs},     {"acos", kTokAcos},   {"and", kTokAnd},   {"asc", kTokAsc},
    {"asin", kTokAsin},   {"atan", kTokAtan},   {"chr", kTokChr},   {"cos", kTokCos},
    {"cosh", kTokCosh},   {"date", kTokDate},   {"edit", kTokEdit}, {"exp", kTokExp},
    {"false", kTokFalse}, {"fmax", kTokFmax},   {"fmin", kTokFmin}, {"in", kTokIn},
    {"int", kTokIntFn},   {"len", kTokLen},     {"log", kTokLog},   {"log10", kTokLog10},
    {"max", kTokMax},     {"min", kTokMin},     {"not", kTokNot},   {"or", kTokOr},
    {"pi", kTokPi},       {"pos", kTokPos},     {"pow", kTokPow},   {"round", kTokRound},
    {"rpos", kTokRpos},   {"sin", kTokSin},     {"sinh", kTokSinh}, {"sqrt", kTokSqrt},
    {"str", kTokStrFn},   {"strip", kTokStrip}, {"tan", kTokTan},   {"tanh", kTokTanh},
    {"time", kTokTime},   {"true", kTokTrue},   {"utc", kTokUtc},   {"val", kTokVal},
};

bool is_digit(wide_char c) {
    return c >= '0' && c <= '9';
}

// Codes 215 and 247 are left out of the upper byte range, so expr_tokenize passes them to
// operator_token() instead of starting a name with them.
bool is_name_start(wide_char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           (c >= 192 && c <= 255 && c != 215 && c != 247) || (c & 0xFF000000u) == kWideLead;
}

// After its first character a name may also hold digits, $ and a point, so a.b$1 is one name, and
// x$$ is one name too, with no current-value token in it.
bool is_name_char(wide_char c) {
    return is_name_start(c) || is_digit(c) || c == '$' || c == '.';
}

// The tokeniser's state: the text as characters, the token buffer and the save buffer.
struct Tokenizer {
    const wide_char *wc = nullptr;
    int pos = 0;
    // Scratch records: for names, strings and regular expressions v holds an offset into save,
    // which expr_compile later turns into an address.
    ExprToken *tokens = nullptr;
    int max_tokens = 0;  // room, the terminating record included
    int count = 0;
    char *save = nullptr;
    int save_size = 0;
    // First free byte of save. string() and name() set it back to drop text that ends up in no
    // token.
    int save_used = 0;
    bool failed = false;  // an overflow was reported

    wide_char at(int i) const { return wc[i]; }  // the array ends with 0; callers never pass it

    // Appends one record and keeps the last slot free. A token takes at least one character of the
    // text, so with the L + 1 slots given by expr_compile the text a+b (L = 3) has 4 slots and
    // uses 3.
    bool add(int32_t code, ExprToken value = {}) {
        if (count >= max_tokens - 1) {
            expr_message("Overflow of expression compilation token buffer");
            expr_err = -1;
            failed = true;
            return false;
        }
        value.code = code;
        value.reserved = 0;
        tokens[count++] = value;
        return true;
    }

    // Room for n more save bytes; reports the overflow otherwise.
    bool save_room(int64_t n) {
        if (save_used + n <= save_size) return true;
        expr_message("Overflow of expression compilation save buffer");
        expr_err = -1;
        failed = true;
        return false;
    }

    // Appends the characters [from, to) of the text as TSS bytes to the save buffer, without
    // a NUL; false after an overflow.
    bool save_chars(int from, int to) {
        for (int i = from; i < to; ++i) {
            unsigned char bytes[4];
            const int n = al_get_text_services()->from_wide(wc[i], bytes);
            if (!save_room(n)) return false;
            std::memcpy(save + save_used, bytes, n);
            save_used += n;
        }
        return true;
    }

    void number();
    bool string();
    void name();
    void operator_token();
};

// Reads digits, then an optional fraction and, only after a fraction, an exponent. So 1.5e3 is one
// real, while 1e5 becomes the integer 1 followed by the name e5. A sign is not part of the
// literal; it arrives as its own token.
void Tokenizer::number() {
    const int start = pos;
    bool real = false;
    while (is_digit(at(pos))) ++pos;
    // The point is taken only when a digit follows: 12. gives the integer 12 and leaves the point
    // to operator_token(). For .5 the loop above takes nothing and the number starts here.
    if (at(pos) == '.' && is_digit(at(pos + 1))) {
        real = true;
        ++pos;
        while (is_digit(at(pos))) ++pos;
        const wide_char e = at(pos);
        if (e == 'e' || e == 'E') {
            // p looks ahead without moving pos, so an e without digits stays in the text: in
            // 1.5e+x the number ends at 1.5.
            int p = pos + 1;
            if (at(p) == '+' || at(p) == '-') ++p;
            if (is_digit(at(p))) {
                pos = p;
                while (is_digit(at(pos))) ++pos;
            }
        }
    }
    std::string text;
    text.reserve(pos - start);
    for (int i = start; i < pos; ++i) text += static_cast<char>(wc[i]);
    const double value = str_to_double(text.c_str());
    ExprToken t{};
    // A whole number above 2147483647 does not fit an integer token, so 2147483648 is stored as a
    // real.
    if (!real && value <= 2147483647.0) {
        t.v.integer = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
        add(kTokInt, t);
    } else {
        t.v.real = value;
        add(kTokReal, t);
    }
}

// A string literal; after "in" or a regular expression it is compiled as a regular
// expression. False when the text ends inside the literal (that ends the token sequence).
bool Tokenizer::string() {
    ++pos;  // the opening quote
    const int literal = save_used;
    for (;;) {
        const wide_char c = at(pos);
        if (c == 0) {
            // Gives back the bytes of the open literal; the tokens gathered before it stay.
            save_used = literal;
            return false;
        }
        if (c == '"') {
            // A lone quote closes the literal. Of a doubled quote the first is skipped and the
            // second stored, so "a""b" gives a"b.
            if (at(pos + 1) != '"') {
                ++pos;
                break;
            }
            ++pos;  // two quotes stand for one
        }
        if (!save_chars(pos, pos + 1)) return false;
        ++pos;
    }
    if (!save_room(1)) return false;
    save[save_used++] = 0;

    ExprToken t{};
    // The token before decides what a string means. In the text in "a" "b" both strings are
    // patterns, because the first leaves kTokRe behind.
    const int32_t previous = count > 0 ? tokens[count - 1].code : kTokEnd;
    if ((previous == kTokIn || previous == kTokRe) && expr_regex_compile_hook != nullptr &&
        save_size - save_used > 4) {
        // [pattern NUL][program length][program]
        char *program = save + save_used + 4;
        // The program goes straight into the free part of save, behind four bytes kept for its
        // length. For the pattern ab at offset 0, the text and its NUL take bytes 0 to 2, the
        // length takes 3 to 6, and the program starts at 7.
        char *end = expr_regex_compile_hook(save + literal, program, save + save_size);
        // The hook is replaceable, so the address it returns is checked against the buffer before
        // a length is derived from it.
        if (end != nullptr && end >= program && end <= save + save_size) {
            const uint32_t length = static_cast<uint32_t>(end - program);
            // These four bytes have no guaranteed alignment, hence memcpy; expr_program_length()
            // reads them back the same way.
            std::memcpy(save + save_used, &length, 4);
            t.v.offset = program - save;
            save_used = static_cast<int>(end - save);
            add(kTokRe, t);
            return true;
        }
    }
    // Also reached when the hook returns null: the string stays plain text, and a string after it
    // is no longer taken as a pattern, since the previous code is then kTokStr.
    t.v.offset = literal;
    add(kTokStr, t);
    return true;
}

// Collects the name, lower-cases it in the save buffer and looks it up there, so SIN, Sin and sin
// give the same token and variable names ignore case as well.
void Tokenizer::name() {
    const int start = pos;
    while (is_name_char(at(pos))) ++pos;
    const int at_save = save_used;
    if (!save_chars(start, pos) || !save_room(1)) return;
    save[save_used] = 0;
    al_get_text_services()->convert_case(reinterpret_cast<unsigned char *>(save + at_save),
                                         save_used - at_save, 0);
    const int32_t keyword = expr_keyword_lookup(save + at_save);
    ExprToken t{};
    if (keyword != 0) {
        // A keyword needs no text in the block, so its bytes are released.
        save_used = at_save;
        t.v.integer = keyword;
        add(keyword, t);
        return;
    }
    ++save_used;
    t.v.offset = at_save;
    add(kTokName, t);
}

// Tries the two-character operators first, because <= would otherwise come out as < and =. Either
// order of the characters is accepted: =< equals <=, => equals >=, and >< equals <>.
void Tokenizer::operator_token() {
    const wide_char c = at(pos);
    const wide_char d = at(pos + 1);
    struct Pair {
        char first, second;
        int32_t code;
    };
    static const Pair kPairs[] = {{':', '=', kTokAssign}, {'<', '=', kTokLe},    {'=', '<', kTokLe},
                                  {'>', '=', kTokGe},     {'=', '>', kTokGe},    {'<', '>', kTokNe},
                                  {'>', '<', kTokNe},     {'$', '$', kTokDollar}};
    for (const Pair &p : kPairs) {
        if (c == static_cast<wide_char>(p.first) && d == static_cast<wide_char>(p.second)) {
            pos += 2;
            add(p.code);
            return;
        }
    }
    int32_t code;
    switch (c) {
        case ',':
            code = kTokComma;
            break;
        case '(':
            code = kTokLParen;
            break;
        case ')':
            code = kTokRParen;
            break;
        case '[':
            code = kTokLBracket;
            break;
        case ']':
            code = kTokRBracket;
            break;
        case ';':
            code = kTokSemicolon;
            break;
        case ':':
            code = kTokColon;
            break;
        case '?':
            code = kTokQuestion;
            break;
        case '>':
            code = kTokGt;
            break;
        case '<':
            code = kTokLt;
            break;
        case '=':
            code = kTokEq;
            break;
        case '-':
            code = kTokMinus;
            break;
        case '+':
            code = kTokPlus;
            break;
        case '&':
            code = kTokAmp;
            break;
        case '\\':
            code = kTokBackslash;
            break;
        case '/':
            code = kTokSlash;
            break;
        case '*':
            code = kTokStar;
            break;
        case '^':
            code = kTokCaret;
            break;
        default:
            code = static_cast<int32_t>(c);
            break;  // rejected by the parser
    }
    ++pos;
    add(code);
}

// Turns the characters of tk.wc into tokens and save-area texts until the end of the text, an
// unterminated string or an overflow (tk.failed).
void expr_tokenize(Tokenizer &tk) {
    // Only blanks and tabs are skipped; a line break reaches operator_token() and becomes a token
    // with its own character code.
    while (!tk.failed) {
        const wide_char c = tk.at(tk.pos);
        if (c == 0) break;
        if (c == ' ' || c == '\t') {
            ++tk.pos;
        } else if (is_digit(c) || (c == '.' && is_digit(tk.at(tk.pos + 1)))) {
            tk.number();
        } else if (c == '"') {
            if (!tk.string()) break;
        } else if (is_name_start(c)) {
            tk.name();
        } else {
            tk.operator_token();
        }
    }
}

// Scratch memory of the compiler from the caller's group (freeable; the default group when the
// id is unknown).
void *scratch_alloc(int32_t group, int64_t size) {
    if (size <= 0 || size > INT32_MAX) return nullptr;
    al_mem_group *rec = al_group_record(group);
    if (rec != nullptr)
        return al_alloc(static_cast<int32_t>(size), AL_FREEABLE | AL_BY_REC, 0, rec);
    return al_alloc(static_cast<int32_t>(size), AL_FREEABLE | AL_DEFAULT, 0, nullptr);
}

void *default_block_alloc(int size) {
    return al_alloc(size, AL_FREEABLE | AL_DEFAULT, 0, nullptr);
}

// The constant handles are small numbers cast to pointers and must not be read as token records,
// so expr_free, expr_equal and narrow_to_ranges ask here before touching a block.
bool is_block(const void *handle) {
    return handle != nullptr && handle != EXPR_ALWAYS_FALSE && handle != EXPR_ALWAYS_TRUE;
}

// Reads an optionally signed number literal at *t; false when there is none (or a real one
// when only integers are allowed).
bool read_bound(const ExprToken *&t, bool integers_only, double *out) {
    // The sign is a token of its own, so -5 is read as kTokMinus and kTokInt. On failure t may
    // already stand behind the sign; the caller gives up then and does not use it again.
    double sign = 1.0;
    if (t->code == kTokMinus || t->code == kTokPlus) {
        if (t->code == kTokMinus) sign = -1.0;
        ++t;
    }
    if (t->code == kTokInt) {
        *out = sign * t->v.integer;
    } else if (t->code == kTokReal && !integers_only) {
        *out = sign * t->v.real;
    } else {
        return false;
    }
    ++t;
    return true;
}

// Narrows [*lower, *upper] to the ranges of a "$$ in [l, h] ..." block; leaves them otherwise.
void narrow_to_ranges(const void *block, bool integers_only, double *lower, double *upper) {
    if (!is_block(block)) return;
    const auto *t = static_cast<const ExprToken *>(block);
    // The tests stop at the first mismatch, so a short block is not read past its terminator.
    if (t[0].code != kTokDollar || t[1].code != kTokIn || t[2].code != kTokLBracket) return;
    t += 2;
    bool any = false;
    double lo = 0.0, hi = 0.0;
    while (t->code == kTokLBracket) {
        ++t;
        double l, h;
        if (!read_bound(t, integers_only, &l) || t->code != kTokComma) return;
        ++t;
        if (!read_bound(t, integers_only, &h) || t->code != kTokRBracket) return;
        ++t;
        // Cuts the range to the given bounds. With 0 to 100 given, [10, 20] stays as it is and
        // [50, 200] becomes 50 to 100; the result spans both, 10 to 100, with the gap included.
        const double from = l > *lower ? l : *lower;
        const double to = h < *upper ? h : *upper;
        // A range written with its ends reversed also lands here and adds nothing.
        if (from > to) continue;  // no overlap
        if (!any || from < lo) lo = from;
        if (!any || to > hi) hi = to;
        any = true;
    }
    // The bounds are written only once the whole block has proved to have the expected form, so
    // tokens after the last range leave them as they were.
    if (t->code != kTokEnd || !any) return;
    *lower = lo;
    *upper = hi;
}

}  // namespace

// Valid only for the text of a kTokRe token, which has its length in the four bytes before it.
uint32_t expr_program_length(const char *program) {
    uint32_t length;
    std::memcpy(&length, program - 4, 4);
    return length;
}

extern "C" {

// Binary search with strcmp, so kKeywords must stay in byte order and name must be in lower case.
// With 40 entries it starts at index 19, log10; the word in is found after further steps to date,
// fmin and int.
int expr_keyword_lookup(const char *name) {
    if (name == nullptr) return 0;
    int low = 0, high = static_cast<int>(sizeof kKeywords / sizeof kKeywords[0]) - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const int cmp = std::strcmp(name, kKeywords[mid].name);
        if (cmp == 0) return kKeywords[mid].code;
        if (cmp < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return 0;
}

// Gathers records and texts in scratch buffers, then copies them into one block of the exact size.
// A returned block alone does not prove success: after a pattern failed to compile there is still
// a block, so callers look at expr_err too.
void *expr_compile(int32_t group, const char *text, void *(*alloc)(int size)) {
    expr_err = 0;
    // Drops a pending binary length, so yy_set_binary_length() has to be called after compiling.
    yy_set_binary_length(0);
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    const bool trace = (al_debug_level & kDebugExpr) != 0;
    if (trace)
        std::fprintf(stderr, "YY: before compile: expr_len = %d expr = '%s'\n",
                     static_cast<int>(length + 2), text);
    if (length == 0) return EXPR_ALWAYS_FALSE;
    // Every buffer size must stay within 32 bits.
    if (length > static_cast<size_t>(INT32_MAX / 16 - 2)) {
        expr_message("Overflow of expression compilation token buffer");
        expr_err = -1;
        return nullptr;
    }
    const int L = static_cast<int>(length);

    Tokenizer tk;
    tk.max_tokens = L + 1;
    // Eight bytes per character, shared by the texts, their NULs and the compiled programs; a text
    // of 3 characters gets 40 bytes.
    tk.save_size = 8 * (L + 2);
    auto *wc = static_cast<wide_char *>(scratch_alloc(group, int64_t{4} * (L + 1)));
    tk.tokens = static_cast<ExprToken *>(scratch_alloc(group, int64_t{16} * tk.max_tokens));
    tk.save = static_cast<char *>(scratch_alloc(group, tk.save_size));
    void *result = nullptr;
    if (wc == nullptr || tk.tokens == nullptr || tk.save == nullptr) {
        expr_message("Cannot allocate %d bytes to compile an expression", 28 * (L + 1));
        expr_err = -1;
    } else {
        al_get_text_services()->to_wide(L, wc, reinterpret_cast<const unsigned char *>(text),
                                        L + 1);
        tk.wc = wc;
        expr_tokenize(tk);
        if (tk.failed) {
            result = nullptr;
        } else if (tk.count == 1 && tk.tokens[0].code == kTokInt &&
                   (tk.tokens[0].v.integer == 0 || tk.tokens[0].v.integer == 1)) {
            // Only a lone integer token qualifies: 1 and 01 give EXPR_ALWAYS_TRUE, while +1 and
            // true are compiled to a block.
            result = tk.tokens[0].v.integer == 1 ? EXPR_ALWAYS_TRUE : EXPR_ALWAYS_FALSE;
        } else {
            // One 16-byte record per token and one for the terminator, then the texts and two zero
            // bytes. $$ in [1, 5] has 7 tokens and no texts, so it takes 128 + 2 = 130 bytes.
            const int64_t token_bytes = int64_t{16} * (tk.count + 1);
            const int64_t size = token_bytes + tk.save_used + 2;
            char *block =
                size <= INT32_MAX
                    ? static_cast<char *>(
                          (alloc != nullptr ? alloc : default_block_alloc)(static_cast<int>(size)))
                    : nullptr;
            if (block == nullptr) {
                expr_message("Cannot allocate %lld bytes for a compiled expression",
                             static_cast<long long>(size));
                expr_err = -1;
            } else {
                auto *tokens = reinterpret_cast<ExprToken *>(block);
                char *save = block + token_bytes;
                std::memcpy(save, tk.save, tk.save_used);
                save[tk.save_used] = 0;
                save[tk.save_used + 1] = 0;
                // Offsets become addresses inside this block, which were unknown until it was
                // allocated. The block must therefore stay where it is: the pointers in a byte
                // copy would still lead into the first one.
                for (int i = 0; i < tk.count; ++i) {
                    tokens[i] = tk.tokens[i];
                    const int32_t code = tokens[i].code;
                    if (code == kTokStr || code == kTokName || code == kTokRe)
                        tokens[i].v.text = save + tk.tokens[i].v.offset;
                }
                tokens[tk.count] = ExprToken{};
                // string_extent() in the evaluator relies on this size and on the save area
                // starting directly behind the terminator.
                tokens[tk.count].v.integer = tk.save_used + 2;  // the size of the save area
                result = block;
            }
        }
        if (trace) std::fprintf(stderr, "YY: after  compile: nr of tokens %d\n", tk.count);
    }
    al_free(wc);
    al_free(tk.tokens);
    al_free(tk.save);
    return result;
}

void expr_free(void *handle) {
    if (!is_block(handle)) return;
    if (al_check_pointer(handle, nullptr, nullptr) == AL_PTR_LIVE) al_free(handle);
}

// Compares what the tokens hold, not their addresses, as two blocks have separate texts. A
// constant handle equals only itself, so the texts 1 and true differ although both evaluate to 1.
int expr_equal(const void *a, const void *b) {
    if (!is_block(a) || !is_block(b)) return a == b ? 0 : 1;
    const auto *x = static_cast<const ExprToken *>(a);
    const auto *y = static_cast<const ExprToken *>(b);
    for (;; ++x, ++y) {
        // Comparing the codes first keeps both walks in step: they reach kTokEnd together, so
        // neither runs past its terminator.
        if (x->code != y->code) return 1;
        switch (x->code) {
            case kTokEnd:
                return 0;
            case kTokInt:
                if (x->v.integer != y->v.integer) return 1;
                break;
            case kTokReal:
                if (x->v.real != y->v.real) return 1;
                break;
            case kTokStr:
            case kTokName:
                if (std::strcmp(x->v.text, y->v.text) != 0) return 1;
                break;
            case kTokRe: {
                const uint32_t n = expr_program_length(x->v.text);
                if (n != expr_program_length(y->v.text) ||
                    std::memcmp(x->v.text, y->v.text, n) != 0)
                    return 1;
                break;
            }
            default:
                break;
        }
    }
}

// Narrows to the block's ranges first, then applies the digit limit. Digits 3 and decimals 2 give
// 1000 - 0.01 = 999.99; digits 0 and decimals 2 give 0.99.
double expr_range_bounds_double(const void *block, int digits, int decimals, double lower,
                                double upper, int which) {
    narrow_to_ranges(block, false, &lower, &upper);
    if (digits < 0) digits = 0;
    if (decimals < 0) decimals = 0;
    if (digits > 0 || decimals > 0) {
        // digits nines, a point and decimals nines
        const double limit = std::pow(10.0, digits) - std::pow(10.0, -decimals);
        if (upper > limit) upper = limit;
        if (lower < -limit) lower = -limit;
    }
    return which != 0 ? lower : upper;
}

// Works in doubles, which hold 32-bit integers exactly, so the cast back loses nothing. With
// digits 3 the loop turns 9 into 99 and then 999. Ten nines would not fit an int, so from 10
// digits on no limit applies.
int expr_range_bounds_int(const void *block, int digits, int lower, int upper, int which) {
    double lo = lower, hi = upper;
    narrow_to_ranges(block, true, &lo, &hi);
    if (digits >= 1 && digits <= 9) {
        int limit = 9;
        for (int i = 1; i < digits; ++i) limit = limit * 10 + 9;
        if (hi > limit) hi = limit;
        if (lo < -limit) lo = -limit;
    }
    return static_cast<int>(which != 0 ? lo : hi);
}

}  // extern "C"

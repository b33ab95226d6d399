// The classic scanner.
#include "classic/syntax/qc_scan.h"

#include <cstring>

#include "classic/model/qc_error.h"
#include "classic/run/qp_oper.h"
#include "rowstore/qp_trace.h"
#include "platform/al_hash.h"
#include "platform/al_mem.h"

namespace {

// Turns statement text into token codes, one per call of qc_next_token, with the matching record
// left in qc_last_token. qc_scan_begin comes first: it sees that the keyword table exists and sets
// g_input, which then moves through the text. Words go to qc_lookup_word, which finds a shared
// keyword record or has qc_make_token build a new one; numbers and strings go through make, and
// operators use static records. A null g_input means no more input, which is how a memory failure
// or an unterminated string stops the scan. qc_scan_end empties the token group but keeps it and
// the table for the next statement.
struct Keyword {
    Keyword *link;
    const char *word;
    qc_token token;
};

// The keyword table's records; the token texts point at the words.
Keyword g_keywords[] = {
    {nullptr, "or", {263, nullptr}},
    {nullptr, "and", {264, nullptr}},
    {nullptr, "not", {265, nullptr}},
    {nullptr, "select", {273, nullptr}},
    {nullptr, "update", {274, nullptr}},
    {nullptr, "delete", {275, nullptr}},
    {nullptr, "from", {276, nullptr}},
    {nullptr, "where", {277, nullptr}},
    {nullptr, "group", {278, nullptr}},
    {nullptr, "by", {279, nullptr}},
    {nullptr, "having", {280, nullptr}},
    {nullptr, "order", {281, nullptr}},
    {nullptr, "asc", {282, nullptr}},
    {nullptr, "desc", {283, nullptr}},
    {nullptr, "between", {286, nullptr}},
    {nullptr, "inrange", {287, nullptr}},
    {nullptr, "alike", {288, nullptr}},
    {nullptr, "escape", {289, nullptr}},
    {nullptr, "like", {290, nullptr}},
    {nullptr, "in", {291, nullptr}},
    {nullptr, "exists", {292, nullptr}},
    {nullptr, "referred", {301, nullptr}},
    {nullptr, "refers", {302, nullptr}},
    {nullptr, "to", {303, nullptr}},
    {nullptr, "path", {304, nullptr}},
    {nullptr, "unref", {305, nullptr}},
    {nullptr, "skip", {306, nullptr}},
    {nullptr, "clear", {307, nullptr}},
    {nullptr, "setunref", {308, nullptr}},
    {nullptr, "clearunref", {309, nullptr}},
    {nullptr, "date.num", {310, nullptr}},
    {nullptr, "date.to.num", {311, nullptr}},
    {nullptr, "date", {312, nullptr}},
    {nullptr, "empty", {313, nullptr}},
    {nullptr, "timestamp", {320, nullptr}},
    {nullptr, "current_date", {321, nullptr}},
    {nullptr, "current_timestamp", {322, nullptr}},
    {nullptr, "count", {323, nullptr}},
    {nullptr, "max", {324, nullptr}},
    {nullptr, "min", {325, nullptr}},
    {nullptr, "avg", {326, nullptr}},
    {nullptr, "sum", {327, nullptr}},
    {nullptr, "for", {328, nullptr}},
    {nullptr, "using", {329, nullptr}},
    {nullptr, "as", {334, nullptr}},
    {nullptr, "prepared", {335, nullptr}},
    {nullptr, "set", {336, nullptr}},
    {nullptr, "with", {337, nullptr}},
    {nullptr, "rows", {338, nullptr}},
    {nullptr, "retry", {339, nullptr}},
    {nullptr, "repeat", {340, nullptr}},
    {nullptr, "last", {341, nullptr}},
    {nullptr, "row", {342, nullptr}},
    {nullptr, "hint", {344, nullptr}},
    {nullptr, "use", {345, nullptr}},
    {nullptr, "index", {346, nullptr}},
    {nullptr, "on", {347, nullptr}},
    {nullptr, "array", {348, nullptr}},
    {nullptr, "fetching", {349, nullptr}},
    {nullptr, "all", {350, nullptr}},
    {nullptr, "first", {351, nullptr}},
    {nullptr, "buffer", {352, nullptr}},
    {nullptr, "size", {353, nullptr}},
    {nullptr, "ordered", {354, nullptr}},
    {nullptr, "no", {355, nullptr}},
    {nullptr, "hints", {356, nullptr}},
};

// Operator and punctuation tokens.
char t_rbrace[] = "}", t_lbrace[] = "{", t_rpar[] = ")", t_lpar[] = "(", t_amp[] = "&",
     t_minus[] = "-", t_plus[] = "+", t_bslash[] = "\\", t_slash[] = "/", t_star[] = "*",
     t_eq[] = "=", t_ne[] = "<>", t_gt[] = ">", t_hgt[] = "#>",
     t_ge[] = ">=", t_hge[] = "#>=", t_lt[] = "<", t_hlt[] = "#<",
     t_le[] = "<=", t_hle[] = "#<=", t_lbrack[] = "[", t_rbrack[] = "]", t_comma[] = ",",
     t_semi[] = ";", t_eof[] = "END-OF-FILE";
// These records are shared by every occurrence of their operator, so a caller must not change
// them. Code 0 of k_end is QC_TOK_END.
qc_token k_rbrace{259, t_rbrace}, k_lbrace{260, t_lbrace}, k_rpar{261, t_rpar}, k_lpar{262, t_lpar},
    k_amp{266, t_amp}, k_minus{267, t_minus}, k_plus{268, t_plus}, k_bslash{269, t_bslash},
    k_slash{270, t_slash}, k_star{271, t_star}, k_eq{284, t_eq}, k_ne{285, t_ne}, k_gt{293, t_gt},
    k_hgt{294, t_hgt}, k_ge{295, t_ge}, k_hge{296, t_hge}, k_lt{297, t_lt}, k_hlt{298, t_hlt},
    k_le{299, t_le}, k_hle{300, t_hle}, k_lbrack{330, t_lbrack}, k_rbrack{331, t_rbrack},
    k_comma{332, t_comma}, k_semi{333, t_semi}, k_end{0, t_eof};

al_hash_table *g_keyword_table = nullptr;
const unsigned char *g_input = nullptr;
// 0 means that no group exists yet; failed creations are stored as 0 too, so the next call tries
// again.
int32_t g_token_group = 0;

constexpr unsigned char kWideStart = 0x9B;

bool is_letter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
// Bytes of 0x80 and above are letters of names: a 4-byte character (0x9B and three more) or a
// single byte of an 8-bit character set.
bool begins_word(unsigned char c) {
    // 0x9B is itself above 0x80, so a word may start with a 4-byte character. Digits and '$' may
    // continue a word but not begin one.
    return is_letter(c) || c == '_' || c >= 0x80;
}

// A token text being collected: at most QC_TOKEN_MAX bytes are kept, the rest only counted.
struct Text {
    char bytes[QC_TOKEN_MAX + 1];
    int32_t length = 0;
    // Stays set once a byte has been dropped, so callers can read the whole token first and refuse
    // it afterwards.
    bool too_long = false;
    void add(char c) {
        if (length < QC_TOKEN_MAX)
            bytes[length++] = c;
        else
            too_long = true;
    }
};

int set_last(qc_token *token) {
    qc_last_token = token;
    if (qp_trace_flags & 0x1) qp_trace(0, "%4d -- %s\n", token->code, token->text);
    return token->code;
}

// Makes a token of the collected text; the end token (input stopped) when memory runs out.
int make(int32_t code, const Text &text) {
    // The text is passed with its length, so it needs no terminator here.
    qc_token *t = qc_make_token(code, text.bytes, text.length);
    if (t == nullptr) {
        g_input = nullptr;
        return set_last(&k_end);
    }
    return set_last(t);
}

// Copies a 4-byte character that starts at *p (0x9B) into `text`, stopping at the end of the
// input. Returns false when the input ended inside it.
bool copy_wide(const unsigned char *&p, Text &text) {
    for (int i = 0; i < 4; ++i) {
        // Tested before each byte, so the pointer never moves past the terminator; the bytes
        // already copied stay in the text.
        if (*p == 0) return false;
        text.add(static_cast<char>(*p++));
    }
    return true;
}

}  // namespace

qc_token *qc_last_token = &k_end;

int qc_init_keywords(void) {
    // The table pointer doubles as the "already done" mark, which makes repeated calls cheap.
    if (g_keyword_table != nullptr) return 0;
    // Holds no keyword: only its address and those of its members are passed, to describe the
    // record layout.
    Keyword sample{};
    al_hash_table *table =
        hash_create(AL_HASH_KEY_PTR, &sample.link, &sample.word, &sample, 59, nullptr);
    if (table == nullptr) return -1;
    for (Keyword &k : g_keywords) {
        // The static initializers leave the text null; it is filled here so that a keyword token
        // can be traced and read like the others. It points at a string literal and must not be
        // written to.
        k.token.text = const_cast<char *>(k.word);
        hash_insert(table, &k);
    }
    // Set only after the inserts, so a failed creation leaves it null and a later call starts
    // afresh.
    g_keyword_table = table;
    qp_init_code_names();
    return 0;
}

int qc_scan_begin(const char *text) {
    if (qc_init_keywords() != 0) return -1;
    if (g_token_group == 0) {
        // The group is made once and reused by later scans, since qc_scan_end only clears it.
        g_token_group = al_group_create(10240, 0);
        if (g_token_group <= 0) {
            g_token_group = 0;
            return -1;
        }
    }
    g_input = reinterpret_cast<const unsigned char *>(text);
    qc_scan_line = 1;
    qc_last_token = &k_end;
    return 0;
}

void qc_scan_end(void) {
    qc_scan_line = 0;
    g_input = nullptr;
    // The last token may lie in the group that is cleared below; without this reset qc_last_token
    // would be left pointing at released memory.
    qc_last_token = &k_end;
    if (g_token_group != 0) al_group_clear(g_token_group);
}

qc_token *qc_make_token(int32_t code, const char *text, int32_t length) {
    // Repeats the creation done in qc_scan_begin, so a token can also be made before any scan has
    // begun.
    if (g_token_group == 0) {
        g_token_group = al_group_create(10240, 0);
        if (g_token_group <= 0) g_token_group = 0;
    }
    // Record and text share one allocation: the record, then `length` bytes, then one byte for the
    // terminator. A 3-byte text takes sizeof(qc_token) + 4 bytes.
    auto *t = static_cast<qc_token *>(
        g_token_group == 0 ? nullptr
                           : al_alloc(static_cast<int32_t>(sizeof(qc_token)) + length + 1,
                                      AL_BY_ID | AL_ZERO, g_token_group, nullptr));
    if (t == nullptr) {
        qc_error("Out of memory for token");
        return nullptr;
    }
    t->code = code;
    t->text = reinterpret_cast<char *>(t + 1);
    // Copies no terminator; the string relies on the extra byte being zero, which is why the
    // allocation asks for AL_ZERO.
    std::memcpy(t->text, text, static_cast<size_t>(length));
    return t;
}

qc_token *qc_lookup_word(const char *word, int last) {
    if (g_keyword_table != nullptr || qc_init_keywords() == 0) {
        // No keyword starts with ':', so a marked word such as ":select" misses the table and
        // becomes a host variable.
        auto *k = static_cast<Keyword *>(hash_lookup(g_keyword_table, word, 0));
        if (k != nullptr) return &k->token;
    }
    // The ':' test comes first, so ":t.*" is a host variable (314), while "t.*" gives 319 and
    // "t.c" gives 315.
    const int32_t code = word[0] == ':' ? QC_TOK_HOSTVAR
                         : last == '*'  ? QC_TOK_NAMESTAR
                                        : QC_TOK_IDENT;
    return qc_make_token(code, word, static_cast<int32_t>(std::strlen(word)));
}

int qc_next_token(void) {
    if (g_input == nullptr) return set_last(&k_end);
    // A reference, not a copy: each ++p moves g_input itself, so the next call resumes where this
    // one returned. After g_input is set to null, p must not be read again.
    const unsigned char *&p = g_input;
    // Set by a ':' directly before a word or number, and used up by the branch that scans it.
    bool host_mark = false;
    for (;;) {
        const unsigned char c = *p;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++p;
            continue;
        }
        if (c == '\n') {
            // A '^' right after the newline joins the two lines: both bytes are skipped and the
            // line counter stays as it is.
            if (p[1] == '^') {
                p += 2;
            } else {
                ++qc_scan_line;
                ++p;
            }
            continue;
        }
        if (c == 0) return set_last(&k_end);
        if (c == ':') {
            ++p;
            // Looks at the very next byte, so no blank may follow the colon: ":x" is a host
            // variable, but ": x" reports an error and then yields the plain identifier "x".
            if (begins_word(*p) || is_digit(*p)) {
                host_mark = true;
            } else {
                qc_error("Host variable expected after ':'");
            }
            continue;
        }
        if (begins_word(c)) {
            Text text;
            if (host_mark) text.add(':');
            int last = 0;
            bool cut = false;
            for (;;) {
                const unsigned char b = *p;
                // A 4-byte character is copied whole, so its later bytes are not tested as
                // letters, dots or the end of the word.
                if (b == kWideStart) {
                    if (!copy_wide(p, text)) cut = true;
                    last = 0;
                    // The input ended inside the character. The word collected so far is still
                    // looked up, and the next call meets the terminator and returns the end token.
                    if (cut) break;
                } else if (is_letter(b) || is_digit(b) || b == '_' || b == '$' || b >= 0x80) {
                    // Only A to Z are folded, to match the lower-case keyword table: "Select" is
                    // found as "select". Bytes from 0x80 up stay unchanged.
                    text.add(static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b));
                    last = b;
                    ++p;
                } else if (b == '.') {
                    // Dots belong to the word, which is how "date.num" can be found as one keyword
                    // and "t.col" arrives as one identifier.
                    text.add('.');
                    last = '.';
                    ++p;
                    // A '*' is taken only straight after a dot; elsewhere it ends the word and is
                    // scanned as an operator.
                    if (*p == '*') {
                        text.add('*');
                        last = '*';
                        ++p;
                    }
                } else {
                    break;
                }
            }
            host_mark = false;
            if (text.too_long) {
                qc_error("Token too long");
                // The loop above has already consumed the whole word, so scanning goes on with
                // what follows it.
                continue;
            }
            // qc_lookup_word needs a terminated string. The array has QC_TOKEN_MAX + 1 bytes, so
            // even a text of full length leaves room.
            text.bytes[text.length] = 0;
            qc_token *t = qc_lookup_word(text.bytes, last);
            if (t == nullptr) {
                g_input = nullptr;
                return set_last(&k_end);
            }
            return set_last(t);
        }
        if (is_digit(c) || c == '.') {
            Text text;
            const bool marked = host_mark;
            // Cleared before the error paths below, so a rejected number cannot pass its mark on
            // to the next token.
            host_mark = false;
            bool real = false;
            while (is_digit(*p)) text.add(static_cast<char>(*p++));
            if (*p == '.') {
                // A dot with no digit on either side is an identifier with the text ".". With a
                // digit on one side it is a real: both ".5" and "5." are accepted.
                if (text.length == 0 && !is_digit(p[1])) {
                    ++p;
                    text.add('.');
                    return make(QC_TOK_IDENT, text);
                }
                real = true;
                text.add(static_cast<char>(*p++));
                while (is_digit(*p)) text.add(static_cast<char>(*p++));
            }
            if (*p == 'e' || *p == 'E') {
                real = true;
                // Written in lower case whichever letter was used, so "1E5" gets the text "1e5".
                text.add('e');
                ++p;
                if (*p == '+' || *p == '-') text.add(static_cast<char>(*p++));
                if (!is_digit(*p)) {
                    qc_error("Digit(s) expected in exponent");
                    continue;
                }
                text.add(static_cast<char>(*p++));
                // At most two exponent digits are accepted: "1e12" is a real, while "1e123" is
                // reported.
                if (is_digit(*p)) text.add(static_cast<char>(*p++));
                if (is_digit(*p)) {
                    qc_error("Exponent too large");
                    continue;
                }
            }
            if (text.too_long) {
                qc_error("Token too long");
                continue;
            }
            // Tested before the mark, so only a plain run of digits can become a host variable:
            // ":12" gives code 314 with the text ":12".
            if (real) return make(QC_TOK_REAL, text);
            if (marked) {
                Text host;
                host.add(':');
                for (int32_t i = 0; i < text.length; ++i) host.add(text.bytes[i]);
                // The colon counts towards the limit: 1027 digits fit as an integer, but with ':'
                // they make 1028 bytes and are refused.
                if (host.too_long) {
                    qc_error("Token too long");
                    continue;
                }
                return make(QC_TOK_HOSTVAR, host);
            }
            return make(QC_TOK_INTEGER, text);
        }
        host_mark = false;
        if (c == '\'' || c == '"') {
            const unsigned char quote = c;
            ++p;
            Text text;
            bool ended = false;
            while (*p != 0) {
                // Copied as a unit because a later byte of the character may have the same value
                // as the quote and would otherwise end the string.
                if (*p == kWideStart) {
                    if (!copy_wide(p, text)) break;
                    continue;
                }
                if (*p == quote) {
                    // A doubled quote stands for one quote character: 'it''s' gives the text it's.
                    // The other kind of quote needs no doubling, as only the opening kind is
                    // compared.
                    if (p[1] == quote) {
                        text.add(static_cast<char>(quote));
                        p += 2;
                        continue;
                    }
                    ++p;
                    ended = true;
                    break;
                }
                text.add(static_cast<char>(*p++));
            }
            if (!ended) {
                qc_error("Expected %c at end of string", quote);
                // With the closing quote missing, the rest of the text has been consumed, so later
                // calls also return the end token until a new qc_scan_begin.
                g_input = nullptr;
                return set_last(&k_end);
            }
            if (text.too_long) {
                qc_error("Token too long");
                continue;
            }
            return make(QC_TOK_STRING, text);
        }
        // The byte is consumed before the switch, so *p below is the one after it, and cases that
        // go on with the loop still advance.
        ++p;
        switch (c) {
            case '<':
                // The longer operators are tried first. The comma expression moves the input past
                // the second byte before the record is returned.
                if (*p == '=') return ++p, set_last(&k_le);
                if (*p == '>') return ++p, set_last(&k_ne);
                return set_last(&k_lt);
            case '>':
                if (*p == '=') return ++p, set_last(&k_ge);
                return set_last(&k_gt);
            case '!':
                // "!=" shares the record of "<>", so its token text reads "<>" as well.
                if (*p == '=') return ++p, set_last(&k_ne);
                // The byte after "!" is scanned next; at the end of the text "!" itself is named.
                qc_error("Syntax error: '%c' not expected", *p != 0 ? *p : '!');
                continue;
            case '#':
                if (*p == '<' || *p == '>') {
                    // Remembered before p moves on, because the optional '=' is tested next: "#<="
                    // gives 300 and "#<" gives 298.
                    const bool less = *p == '<';
                    ++p;
                    if (*p == '=') return ++p, set_last(less ? &k_hle : &k_hge);
                    return set_last(less ? &k_hlt : &k_hgt);
                }
                continue;
            case '+':
                return set_last(&k_plus);
            case '-':
                return set_last(&k_minus);
            case '*':
                return set_last(&k_star);
            case '/':
                return set_last(&k_slash);
            case '\\':
                return set_last(&k_bslash);
            case '&':
                return set_last(&k_amp);
            case '=':
                return set_last(&k_eq);
            case '(':
                return set_last(&k_lpar);
            case ')':
                return set_last(&k_rpar);
            case '{':
                return set_last(&k_lbrace);
            case '}':
                return set_last(&k_rbrace);
            case '[':
                return set_last(&k_lbrack);
            case ']':
                return set_last(&k_rbrack);
            case ',':
                return set_last(&k_comma);
            case ';':
                return set_last(&k_semi);
            // Starts a comment that runs to the end of the line. The newline is left in place so
            // that the top of the loop counts it.
            case '|':
                while (*p != 0 && *p != '\n') ++p;
                continue;
            default: {
                // Any other byte becomes a one-character identifier, without a lexical error being
                // reported here.
                Text text;
                text.add(static_cast<char>(c));
                return make(QC_TOK_IDENT, text);
            }
        }
    }
}

// The vode settings: levels and thresholds per trace class, their operators, the settings
// language and the normalised settings text.
#include <errno.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/al_log.h"
#include "platform/al_vode.h"

namespace {

// Indexed by class number, so the order must agree with the VODE_ constants. The normalised text
// writes these names and kKeywords holds the same spellings, so that the text can be parsed again.
const char *const kClassNames[VODE_CLASSES] = {"proc", "sess", "retry", "trans", "sql"};

// Levels are bit masks. Thresholds are in microseconds and negative when off, so the initial 0 is
// a threshold of no time, not off. The parser, the named settings and the vode_op_ functions all
// change both arrays under g_operator.
uint32_t g_level[VODE_CLASSES] = {0, 0, 0, 0, 0};
int32_t g_threshold[VODE_CLASSES] = {0, 0, 0, 0, 0};
// Stays set between calls: after a parse it is the operator of the last item read, and a later
// vode_op_mask or vode_op_threshold works under it unless vode_set_operator is called first.
char g_operator = '=';

// One entry of a named setting.
struct NamedEntry {
    int kind;
    uint32_t level;
    double seconds;  // negative: off
};

// Under '+' this entry changes nothing: or-ing in level 0 keeps every bit, and a negative
// threshold is ignored.
const NamedEntry kOffSetting[] = {{VODE_ALL_CLASSES, 0, -1.0}};
// Classes without an entry (proc, retry) are cleared by apply_named under '=', but keep their
// values under '+' and '-'. The seconds here also answer "th default" through default_seconds.
const NamedEntry kDefaultSetting[] = {
    {VODE_SESS, 1, -1.0},
    {VODE_TRANS, 0, -1.0},
    {VODE_SQL, 9, 1.0},
};

// The threshold of a class in the named setting "default", in seconds (negative: off).
double default_seconds(int vclass) {
    for (const NamedEntry &e : kDefaultSetting)
        if (e.kind == vclass) return e.seconds;
    return -1.0;
}

void print_bad_operator() {
    std::printf("Current OPER = %c (%d)\n", g_operator, g_operator);
}

// Seconds as a threshold in microseconds: off for a negative value, at most INT32_MAX.
int32_t seconds_to_threshold(double seconds) {
    // Written as a negated comparison so that a NaN, which fails every comparison, also ends up as
    // off.
    if (!(seconds >= 0.0)) return VODE_THRESHOLD_OFF;
    const double us = std::round(seconds * 1e6);
    // The limit is tested before the cast, because converting a double outside the range of
    // int32_t is undefined. 1.5 s gives 1500000; 3000 s would be 3000000000 and is held at
    // 2147483647.
    if (us >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(us);
}

void apply_threshold(int vclass, double seconds) {
    // The marker is replaced before the conversion and separately for each class, so "all th
    // default" gives sql 1000000 and turns the other classes off.
    if (seconds == VODE_SECONDS_DEFAULT) seconds = default_seconds(vclass);
    const int32_t value = seconds_to_threshold(seconds);
    int32_t &t = g_threshold[vclass];
    switch (g_operator) {
        case '=':
            t = value;
            break;
        case '+':
            // Adding can only widen the trace: off adds nothing, and otherwise the lower threshold
            // wins. With 2000000 in force, 0.5 s lowers it to 500000, while 3 s leaves it alone.
            if (value < 0) break;
            if (t < 0 || value < t) t = value;
            break;
        case '-':
            // Removing narrows the trace: off switches the threshold off, and a larger value
            // replaces a smaller one, so 500000 becomes 2000000 for 2 s.
            if (value < 0)
                t = VODE_THRESHOLD_OFF;
            else if (value > t)
                t = value;
            break;
    }
}

// --- Scanner -------------------------------------------------------------------------------

enum class Tok { End, Keyword, Integer, Real, Identifier, Quoted, Word, Char, Bad };
enum class Kw { All, Class, Log, Off, Default, Threshold, Type, State };

struct KeywordText {
    const char *text;
    Kw kw;
    int vclass;
};

// Matching is case-sensitive and by prefix. The scanner keeps the longest match, so "threshold"
// beats "th" and "t" wherever they stand in the table. The last column is -1 except for class
// names.
const KeywordText kKeywords[] = {
    {"all", Kw::All, -1},
    {"proc", Kw::Class, VODE_PROC},
    {"sess", Kw::Class, VODE_SESS},
    {"retry", Kw::Class, VODE_RETRY},
    {"trans", Kw::Class, VODE_TRANS},
    {"sql", Kw::Class, VODE_SQL},
    {"log", Kw::Log, -1},
    {"logfile", Kw::Log, -1},
    {"off", Kw::Off, -1},
    {"default", Kw::Default, -1},
    {"th", Kw::Threshold, -1},
    {"threshold", Kw::Threshold, -1},
    {"t", Kw::Type, -1},
    {"type", Kw::Type, -1},
    {"s", Kw::State, -1},
    {"state", Kw::State, -1},
};

// Which value fields are meaningful depends on kind; the others keep their defaults. The integer
// is 64 bits wide so that both -1 and 4294967295 fit.
struct Token {
    Tok kind = Tok::End;
    Kw kw = Kw::All;
    int vclass = -1;
    long long integer = 0;
    double real = 0.0;
    std::string text;  // identifier, quoted text (without its marks) or word
    char ch = 0;
    size_t at = 0;  // position in the input
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads one token per call with no lookahead of its own, which is why expect_word can still change
// how the next token is read. It keeps a pointer to the text, not a copy, so the text must outlive
// the scanner.
class Scanner {
  public:
    Scanner(const char *text, char separator) : text_(text), sep_(separator) {}

    // After "log": the next token may be a word (everything up to white space).
    void expect_word() { word_next_ = true; }

    Token next() {
        // The separator is skipped only between tokens; inside a word or a quoted text it is an
        // ordinary character.
        while (text_[pos_] != '\0' &&
               (std::isspace(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == sep_))
            ++pos_;
        Token t;
        t.at = pos_;
        const char *p = text_ + pos_;
        const bool word = word_next_;
        // Cleared before any return, so a request for a word holds for exactly one token, even if
        // that is a quoted text or the end.
        word_next_ = false;
        if (*p == '\0') return t;
        if (*p == '"' || *p == '\'') return quoted(t, p);
        if (word) {
            size_t n = 0;
            while (p[n] != '\0' && !std::isspace(static_cast<unsigned char>(p[n]))) ++n;
            t.kind = Tok::Word;
            t.text.assign(p, n);
            pos_ += n;
            return t;
        }

        // The longest match wins; on equal length the earlier kind.
        size_t best = 1;
        t.kind = Tok::Char;
        t.ch = *p;
        size_t kw_len = 0;
        const KeywordText *kw = nullptr;
        for (const KeywordText &k : kKeywords) {
            const size_t n = std::strlen(k.text);
            if (n > kw_len && std::strncmp(p, k.text, n) == 0) {
                kw_len = n;
                kw = &k;
            }
        }
        const size_t int_len = integer_length(p);
        const size_t real_len = real_length(p);
        size_t ident_len = 0;
        if (std::isalpha(static_cast<unsigned char>(*p))) {
            ident_len = 1;
            while (std::isalnum(static_cast<unsigned char>(p[ident_len]))) ++ident_len;
        }
        // "sql" is a keyword, since the identifier match is equally long, but "sql9" is an
        // identifier of four characters. Likewise "1.5" is a real of three characters, not the
        // integer 1.
        const size_t longest = std::max({kw_len, int_len, real_len, ident_len, best});
        // longest is at least 1, so equality here means that a keyword matched and kw is not null.
        if (kw_len == longest) {
            t.kind = Tok::Keyword;
            t.kw = kw->kw;
            t.vclass = kw->vclass;
            best = kw_len;
        } else if (int_len == longest) {
            best = int_len;
            const std::string digits(p, int_len);
            char *end = nullptr;
            errno = 0;
            // Base 0 lets the prefix decide: "0x1F" is 31 and "010" is 8. For "09" the conversion
            // stops at the 9, so end does not reach the terminator and the token is Bad.
            const long long v = std::strtoll(digits.c_str(), &end, 0);
            // "09" is not an octal number; values beyond 32 bits are refused.
            if (errno != 0 || *end != '\0' || v < INT32_MIN || v > UINT32_MAX) {
                t.kind = Tok::Bad;
            } else {
                t.kind = Tok::Integer;
                t.integer = v;
            }
        } else if (real_len == longest) {
            best = real_len;
            t.kind = Tok::Real;
            t.real = std::strtod(std::string(p, real_len).c_str(), nullptr);
        } else if (ident_len == longest) {
            best = ident_len;
            t.kind = Tok::Identifier;
            t.text.assign(p, ident_len);
        }
        pos_ += best;
        return t;
    }

  private:
    // Returns 0 when no integer starts here. A sign alone does not count, so the '+' in "+sql" is
    // left to become the operator character.
    static size_t integer_length(const char *p) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
            std::isxdigit(static_cast<unsigned char>(p[2]))) {
            size_t n = 2;
            while (std::isxdigit(static_cast<unsigned char>(p[n]))) ++n;
            return n;
        }
        size_t n = (*p == '+' || *p == '-') ? 1 : 0;
        const size_t start = n;
        while (is_digit(p[n])) ++n;
        return n > start ? n : 0;
    }

    // Needs both a digit and a dot: "5." and ".5" are reals, while "5" gives 0 and is left to
    // integer_length.
    static size_t real_length(const char *p) {
        size_t n = (*p == '+' || *p == '-') ? 1 : 0;
        bool digits = false, dot = false;
        for (;; ++n) {
            if (is_digit(p[n]))
                digits = true;
            else if (p[n] == '.' && !dot)
                dot = true;
            else
                break;
        }
        return digits && dot ? n : 0;
    }

    Token &quoted(Token &t, const char *p) {
        const char mark = *p;
        size_t n = 1;
        std::string value;
        for (;; ++n) {
            // A missing closing mark uses up the rest of the input and gives a Bad token, whose at
            // still points to the opening mark.
            if (p[n] == '\0') {
                t.kind = Tok::Bad;
                pos_ += n;
                return t;
            }
            // Only a backslash before the opening kind of mark is an escape: 'it\'s' yields it's.
            // Any other backslash stays in the text.
            if (p[n] == '\\' && p[n + 1] == mark) {
                value += mark;
                ++n;
                continue;
            }
            if (p[n] == mark) break;
            value += p[n];
        }
        t.kind = Tok::Quoted;
        t.text = value;
        pos_ += n + 1;
        return t;
    }

    const char *text_;
    char sep_;
    size_t pos_ = 0;
    bool word_next_ = false;
};

// Only the first character of BLATSEP counts. The fallback, a space, adds nothing, as white space
// is skipped anyway.
char separator_character() {
    const char *sep = std::getenv("BLATSEP");
    return sep != nullptr && *sep != '\0' ? *sep : ' ';
}

// --- Parser --------------------------------------------------------------------------------

void apply_named(const NamedEntry *entries, size_t count) {
    if (g_operator == '=') {
        for (int c = 0; c < VODE_CLASSES; ++c) {
            g_level[c] = 0;
            g_threshold[c] = VODE_THRESHOLD_OFF;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        vode_op_mask(entries[i].kind, entries[i].level);
        vode_op_threshold(entries[i].kind, entries[i].seconds);
    }
}

// Positions are reported from 1. Nothing is rolled back: items applied before the error stay in
// force when the parse returns -1.
int syntax_error(const char *text, const Token &t) {
    Log_mesg("al_vode", __LINE__, "vode", LOG_WARNING,
             "Syntax error in vode settings at position %zu: '%s'", t.at + 1, text + t.at);
    return -1;
}

}  // namespace

extern "C" {

// An unknown class reads as level 0, as vode_threshold reads it as off, so callers need no range
// check.
uint32_t vode_level(int vclass) {
    return vclass >= 0 && vclass < VODE_CLASSES ? g_level[vclass] : 0;
}

int32_t vode_threshold(int vclass) {
    return vclass >= 0 && vclass < VODE_CLASSES ? g_threshold[vclass] : VODE_THRESHOLD_OFF;
}

const char *vode_class_name(int vclass) {
    return vclass >= 0 && vclass < VODE_CLASSES ? kClassNames[vclass] : nullptr;
}

char vode_operator(void) {
    return g_operator;
}

// Any character is accepted here. An unknown one shows up later, when an operation prints it and
// changes nothing.
void vode_set_operator(char op) {
    g_operator = op;
}

// Returns -1 only for a class out of range; an unknown operator is printed and still returns 0.
// From level 9, '+' with 4 gives 13 and '-' with 1 gives 8.
int vode_op_mask(int kind, uint32_t value) {
    if (kind != VODE_ALL_CLASSES && (kind < 0 || kind >= VODE_CLASSES)) return -1;
    if (g_operator != '=' && g_operator != '+' && g_operator != '-') {
        print_bad_operator();
        return 0;
    }
    const int first = kind == VODE_ALL_CLASSES ? 0 : kind;
    const int last = kind == VODE_ALL_CLASSES ? VODE_CLASSES - 1 : kind;
    for (int c = first; c <= last; ++c) {
        if (g_operator == '=')
            g_level[c] = value;
        else if (g_operator == '+')
            g_level[c] |= value;
        else
            g_level[c] &= ~value;
    }
    return 0;
}

int vode_op_threshold(int kind, double seconds) {
    if (kind != VODE_ALL_CLASSES && (kind < 0 || kind >= VODE_CLASSES)) return -1;
    if (g_operator != '=' && g_operator != '+' && g_operator != '-') {
        print_bad_operator();
        return 0;
    }
    const int first = kind == VODE_ALL_CLASSES ? 0 : kind;
    const int last = kind == VODE_ALL_CLASSES ? VODE_CLASSES - 1 : kind;
    for (int c = first; c <= last; ++c) apply_threshold(c, seconds);
    return 0;
}

// t is always the next token not yet handled, so each branch must read past what it used before
// going round. Every item takes effect as soon as it is read.
int vode_parse_settings(const char *text) {
    if (text == nullptr) text = "";
    Scanner scanner(text, separator_character());
    Token t = scanner.next();
    while (t.kind != Tok::End) {
        char op = '=';
        if (t.kind == Tok::Char && (t.ch == '=' || t.ch == '+' || t.ch == '-')) {
            op = t.ch;
            t = scanner.next();
        }
        // Set anew for each item, so an operator covers one target with all its assignments and no
        // more: in "+sql 4 th 2 sess 1" sql is added to, but sess is set.
        g_operator = op;

        if (t.kind == Tok::Keyword && t.kw == Kw::Off) {
            apply_named(kOffSetting, std::size(kOffSetting));
            t = scanner.next();
            continue;
        }
        if (t.kind == Tok::Keyword && t.kw == Kw::Default) {
            apply_named(kDefaultSetting, std::size(kDefaultSetting));
            t = scanner.next();
            continue;
        }
        if (t.kind == Tok::Identifier) {  // names nothing
            t = scanner.next();
            continue;
        }
        if (t.kind == Tok::Keyword && t.kw == Kw::Log) {
            // Must come before next(), or a path such as /tmp/a.log would be split into separate
            // tokens.
            scanner.expect_word();
            t = scanner.next();
            if (t.kind != Tok::Quoted && t.kind != Tok::Word) return syntax_error(text, t);
            vode_set_logfile(t.text.c_str());
            t = scanner.next();
            continue;
        }
        if (t.kind == Tok::Quoted) {
            vode_location_record(t.text.c_str());
            t = scanner.next();
            continue;
        }

        // A target and its assignments.
        int kind;
        if (t.kind == Tok::Keyword && t.kw == Kw::All) {
            kind = VODE_ALL_CLASSES;
        } else if (t.kind == Tok::Keyword && t.kw == Kw::Class) {
            kind = t.vclass;
        } else if (t.kind == Tok::Keyword && t.kw == Kw::Type) {
            t = scanner.next();
            if (t.kind != Tok::Integer || t.integer < 0 || t.integer >= VODE_CLASSES)
                return syntax_error(text, t);
            kind = static_cast<int>(t.integer);
        } else {
            return syntax_error(text, t);
        }
        t = scanner.next();
        int assignments = 0;
        // One target takes any number of assignments: "sql state 8 th 1.5" applies level 8, then a
        // threshold of 1500000. The first token that starts no assignment is left for the outer
        // loop.
        for (;; ++assignments) {
            if (t.kind == Tok::Keyword && t.kw == Kw::State) {
                t = scanner.next();
                if (t.kind != Tok::Integer) return syntax_error(text, t);
            }
            if (t.kind == Tok::Integer) {
                // The scanner admits only -2147483648 to 4294967295, so the cast keeps the bit
                // pattern: -1 selects all 32 bits.
                vode_op_mask(kind, static_cast<uint32_t>(t.integer));
            } else if (t.kind == Tok::Keyword && t.kw == Kw::Threshold) {
                t = scanner.next();
                if (t.kind == Tok::Integer) {
                    // A typed negative number means off, never the default marker.
                    vode_op_threshold(kind, t.integer < 0 ? -1.0 : static_cast<double>(t.integer));
                } else if (t.kind == Tok::Real) {
                    vode_op_threshold(kind, t.real < 0 ? -1.0 : t.real);
                } else if (t.kind == Tok::Keyword && t.kw == Kw::Off) {
                    vode_op_threshold(kind, -1.0);
                } else if (t.kind == Tok::Keyword && t.kw == Kw::Default) {
                    vode_op_threshold(kind, VODE_SECONDS_DEFAULT);
                } else {
                    return syntax_error(text, t);
                }
            } else {
                break;
            }
            t = scanner.next();
        }
        // A target with nothing assigned, such as "sql" alone, is an error, reported at the token
        // after it.
        if (assignments == 0) return syntax_error(text, t);
    }
    return 0;
}

// Returns the full length without the terminator, even if the buffer was too small, so a null
// buffer can be used to ask for the size. Level 9 and 1000000 for sql alone give "all 0 sql 011 th
// 1".
int vode_normalised_text(char *buffer, int size) {
    std::string text = "all 0";
    for (int c = 0; c < VODE_CLASSES; ++c) {
        // A class at level 0 is covered by the leading "all 0"; its threshold does not appear in
        // the text.
        if (g_level[c] == 0) continue;
        char part[64];
        // The octal form has a leading 0, which the scanner's base 0 conversion reads back as the
        // same number.
        std::snprintf(part, sizeof part, " %s %#o th ", kClassNames[c], g_level[c]);
        text += part;
        if (g_threshold[c] < 0) {
            text += "off";
            continue;
        }
        std::snprintf(part, sizeof part, "%f", g_threshold[c] / 1e6);
        std::string seconds = part;
        while (!seconds.empty() && seconds.back() == '0') seconds.pop_back();
        // The dot goes only after the zeros behind it, and it stops their removal: "100.000000"
        // becomes "100", not "1".
        if (!seconds.empty() && seconds.back() == '.') seconds.pop_back();
        text += seconds;
    }
    if (buffer != nullptr && size > 0) {
        const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(text.size());
}

}  // extern "C"

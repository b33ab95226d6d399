// Regular expressions and LIKE patterns: the two compilers, the error table and the
// backtracking matcher.
#include "platform/al_regex.h"

#include <cstring>
#include <vector>

#include "platform/al_bytes.h"
#include "platform/al_errno.h"
#include "platform/al_expr.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"

extern "C" {
const char *regex_match_start = nullptr;
const char *regex_match_end = nullptr;
}

namespace {

using uchar = unsigned char;

constexpr uchar kLead = 0x9B;  // opens a four-byte TSS character

// Bytes of the TSS character at p: 4 for a complete four-byte character, else 1 (a lead byte
// cut short by the NUL counts as one byte of its own).
inline int char_len(const uchar *p) {
    return (p[0] == kLead && p[1] != 0 && p[2] != 0 && p[3] != 0) ? 4 : 1;
}

// The character at p (len bytes) as one value: the byte, or the four bytes big-endian.
inline uint32_t char_value(const uchar *p, int len) {
    return len == 1 ? p[0] : al_get_be32(p);
}

struct ErrorText {
    int number;
    const char *text;
};

const ErrorText kErrorTexts[] = {
    {REGEX_ERR_RANGE_OVERFLOW, "Overflow in {n,m}"},
    {REGEX_ERR_RANGE_DIGIT, "Non-digit in {n,m}"},
    {REGEX_ERR_BACKREF, "\\<nr> not found"},
    {REGEX_ERR_NEWLINE, "Newline error"},
    {REGEX_ERR_EMPTY, "NUL (\\0) character"},
    {REGEX_ERR_PAREN, "non-matching ')'"},
    {REGEX_ERR_GROUPS, "number of '(' larger than 9"},
    {REGEX_ERR_RANGE_COMMA, "{n,m} too much comma's"},
    {REGEX_ERR_RANGE_ORDER, "{n,m} range error n > m"},
    {REGEX_ERR_BRACKET, "\\0 or \\n in bracket RE"},
    {REGEX_ERR_BUFFER, "Buffer overflow"},
    {REGEX_ERR_BRACKET_RANGE, "Range error in bracket (start>end)"},
    {REGEX_ERR_ESCAPE, "Invalid escape sequence"},
    {0, nullptr},
};

// Reports a compilation error (stored in expr_err) or warning (not stored).
void report(int number, bool warning, const char *pattern) {
    const char *text = regex_error_text(number);
    expr_message("Regular expression %s nr %d (%s) in '%s'\n", warning ? "warning" : "error",
                 number, text != nullptr ? text : "", pattern != nullptr ? pattern : "");
    if (!warning) expr_err = number;
}

// --- compiling ---

// One character of a pattern: its bytes and value.
struct PatternChar {
    uchar bytes[4];
    int len;
    uint32_t value;
};

inline PatternChar take_char(const uchar *p) {
    PatternChar c{};
    c.len = char_len(p);
    std::memcpy(c.bytes, p, static_cast<size_t>(c.len));
    c.value = char_value(p, c.len);
    return c;
}

// True at the end of a pattern: its NUL, or a four-byte character cut short by it.
inline bool at_pattern_end(const uchar *p) {
    return *p == 0 || (*p == kLead && char_len(p) == 1);
}

// Writes a program into out..end; every write checks the room (error 50).
class ProgramWriter {
  public:
    ProgramWriter(uchar *out, const uchar *end) : ep_(out), end_(end) {}

    bool put(uchar b) {
        if (ep_ >= end_) return false;
        *ep_++ = b;
        return true;
    }
    bool put_char(const PatternChar &c) {
        for (int i = 0; i < c.len; ++i)
            if (!put(c.bytes[i])) return false;
        return true;
    }
    bool put_be32(uint32_t v) {
        if (end_ - ep_ < 4) return false;
        al_put_be32(ep_, v);
        ep_ += 4;
        return true;
    }
    uchar *pos() const { return ep_; }

  private:
    uchar *ep_;
    const uchar *end_;
};

// What a bracket expression holds, found by a first pass over it.
struct BracketInfo {
    const uchar *end = nullptr;  // just after the closing ']'
    bool negated = false;
    bool wide = false;      // some member is a four-byte character: the list form is needed
    bool reversed = false;  // a range with its end below its start (older tools: two members)
    uint32_t ranges = 0;    // pairs of the list form
    uint32_t list_bytes = 0;
};

// Reads one member character of a bracket at q (a backslash escapes the next character, "\n"
// is a newline). False when the bracket reaches the end of the pattern or a newline.
bool bracket_char(const uchar *&q, PatternChar *out) {
    if (at_pattern_end(q) || *q == '\n') return false;
    if (*q == '\\') {
        ++q;
        if (at_pattern_end(q) || *q == '\n') return false;
        if (*q == 'n') {
            ++q;
            *out = PatternChar{{'\n'}, 1, '\n'};
            return true;
        }
    }
    *out = take_char(q);
    q += out->len;
    return true;
}

// Walks the members of the bracket whose text starts at `start` (just after "[" and an
// optional "^"), calling member(low, high) for each character or range. `strict` is the
// release-7.6 rule: a reversed range is error 60; otherwise its two ends are single members and
// info->reversed is set. Returns 0 or an error number; info->end is set on success.
template <class Member>
int walk_bracket(const uchar *start, int (*strict)(), BracketInfo *info, Member &&member) {
    const uchar *q = start;
    bool first = true;
    for (;;) {
        if (*q == ']' && !first) {
            info->end = q + 1;
            return 0;
        }
        first = false;
        PatternChar low{};
        if (!bracket_char(q, &low)) return REGEX_ERR_BRACKET;
        if (*q == '-' && q[1] != ']' && !at_pattern_end(q + 1) && q[1] != '\n') {
            ++q;
            PatternChar high{};
            if (!bracket_char(q, &high)) return REGEX_ERR_BRACKET;
            if (high.value < low.value) {
                if (strict()) return REGEX_ERR_BRACKET_RANGE;
                info->reversed = true;
                member(low, low);
                member(high, high);
            } else {
                member(low, high);
            }
        } else {
            member(low, low);
        }
    }
}

class RegexCompiler {
  public:
    RegexCompiler(const char *pattern, uchar *out, const uchar *end)
        : pattern_(pattern), p_(reinterpret_cast<const uchar *>(pattern)), w_(out, end) {}

    // Compiles the whole pattern; the end of the program, or null after reporting an error.
    uchar *run();

  private:
    enum class Last { kNone, kItem, kGroup };

    int item(uchar op) {
        last_ = Last::kItem;
        last_op_ = w_.pos();
        return w_.put(op) ? 0 : REGEX_ERR_BUFFER;
    }
    int literal(const uchar *at) {
        const PatternChar c = take_char(at);
        p_ = at + c.len;
        if (int e = item(REGEX_OP_CHAR)) return e;
        return w_.put_char(c) ? 0 : REGEX_ERR_BUFFER;
    }
    int interval();
    int bracket();
    int backslash();
    int step();

    const char *pattern_;
    const uchar *p_;
    ProgramWriter w_;
    Last last_ = Last::kNone;
    uchar *last_op_ = nullptr;  // operation byte of the last item
    int opened_ = 0;            // groups opened so far
    int open_stack_[REGEX_MAX_GROUPS] = {};
    int open_depth_ = 0;
    bool closed_[REGEX_MAX_GROUPS] = {};
    bool warned_ = false;
};

// Whether the development tools are of release 7.6 or later; asked once per compilation and
// only when a reversed range shows up.
int g_strict_cache = -1;
int strict_ranges() {
    if (g_strict_cache < 0) g_strict_cache = DT_at_least_7_6() ? 1 : 0;
    return g_strict_cache;
}

int RegexCompiler::interval() {
    const uchar *q = p_ + 1;  // after "{"
    auto number = [&q](int *out) -> int {
        if (*q < '0' || *q > '9') return REGEX_ERR_RANGE_DIGIT;
        int v = 0;
        while (*q >= '0' && *q <= '9') {
            v = v * 10 + (*q++ - '0');
            if (v > 255) return REGEX_ERR_RANGE_OVERFLOW;
        }
        *out = v;
        return 0;
    };
    int low = 0, high = 0;
    if (int e = number(&low)) return e;
    if (*q == ',') {
        ++q;
        if (*q >= '0' && *q <= '9') {
            if (int e = number(&high)) return e;
        } else {
            high = REGEX_NO_LIMIT;
        }
        if (*q == ',') return REGEX_ERR_RANGE_COMMA;
    } else {
        high = low;
    }
    if (*q != '}') return REGEX_ERR_RANGE_DIGIT;
    if (low > high) return REGEX_ERR_RANGE_ORDER;
    p_ = q + 1;
    if ((*last_op_ & REGEX_INTERVAL) == REGEX_INTERVAL) {
        // A second interval on the same item replaces the first one's counts.
        uchar *counts = w_.pos() - 2;
        counts[0] = static_cast<uchar>(low);
        counts[1] = static_cast<uchar>(high);
        return 0;
    }
    *last_op_ |= REGEX_INTERVAL;
    if (!w_.put(static_cast<uchar>(low)) || !w_.put(static_cast<uchar>(high)))
        return REGEX_ERR_BUFFER;
    return 0;
}

int RegexCompiler::bracket() {
    const uchar *start = p_ + 1;
    BracketInfo info;
    if (*start == '^') {
        info.negated = true;
        ++start;
    }
    // First pass: check the bracket and learn which form it needs.
    int e = walk_bracket(start, strict_ranges, &info,
                         [&info](const PatternChar &lo, const PatternChar &hi) {
                             if (lo.len == 4 || hi.len == 4) info.wide = true;
                             info.ranges++;
                             info.list_bytes += static_cast<uint32_t>(lo.len + hi.len);
                         });
    if (e != 0) return e;
    p_ = info.end;
    if (!info.wide) {
        uchar bits[32] = {};
        BracketInfo again;
        walk_bracket(start, strict_ranges, &again,
                     [&bits](const PatternChar &lo, const PatternChar &hi) {
                         for (uint32_t v = lo.value; v <= hi.value; ++v)
                             bits[v >> 3] |= static_cast<uchar>(1u << (v & 7));
                     });
        if (info.negated)
            for (uchar &b : bits) b = static_cast<uchar>(~b);  // bit 0: every 4-byte character
        if ((e = item(REGEX_OP_SET)) != 0) return e;
        for (uchar b : bits)
            if (!w_.put(b)) return REGEX_ERR_BUFFER;
        return 0;
    }
    if (info.reversed && !warned_) {
        warned_ = true;
        report(REGEX_ERR_BRACKET_RANGE, true, pattern_);
    }
    if ((e = item(info.negated ? REGEX_OP_NOT_LIST : REGEX_OP_LIST)) != 0) return e;
    if (!w_.put_be32(info.ranges) || !w_.put_be32(info.list_bytes)) return REGEX_ERR_BUFFER;
    bool room = true;
    BracketInfo again;
    walk_bracket(start, strict_ranges, &again,
                 [this, &room](const PatternChar &lo, const PatternChar &hi) {
                     room = room && w_.put_char(lo) && w_.put_char(hi);
                 });
    return room ? 0 : REGEX_ERR_BUFFER;
}

int RegexCompiler::backslash() {
    const uchar *next = p_ + 1;
    if (*next == '\n') return REGEX_ERR_NEWLINE;
    if (at_pattern_end(next)) return literal(p_);  // a lone backslash at the end is itself
    if (*next >= '1' && *next <= '9') {
        const int group = *next - '1';
        if (group >= opened_ || !closed_[group]) return REGEX_ERR_BACKREF;
        p_ = next + 1;
        if (int e = item(REGEX_OP_BACKREF)) return e;
        return w_.put(static_cast<uchar>(group)) ? 0 : REGEX_ERR_BUFFER;
    }
    if (*next == 'n') {
        p_ = next + 1;
        if (int e = item(REGEX_OP_CHAR)) return e;
        return w_.put('\n') ? 0 : REGEX_ERR_BUFFER;
    }
    return literal(next);
}

// Compiles the next element of the pattern at p_.
int RegexCompiler::step() {
    switch (*p_) {
        case '.':
            ++p_;
            return item(REGEX_OP_ANY);
        case '*':
            if (last_ != Last::kItem) return literal(p_);
            *last_op_ |= REGEX_STAR;  // no change for an item that already repeats
            ++p_;
            return 0;
        case '{':
            if (last_ != Last::kItem) return literal(p_);
            return interval();
        case '$':
            if (!at_pattern_end(p_ + 1) && p_[1] != '\n') return literal(p_);
            ++p_;
            last_ = Last::kNone;
            return w_.put(REGEX_OP_EOT) ? 0 : REGEX_ERR_BUFFER;
        case '[':
            return bracket();
        case '(':
            if (opened_ == REGEX_MAX_GROUPS) return REGEX_ERR_GROUPS;
            ++p_;
            last_ = Last::kGroup;
            open_stack_[open_depth_++] = opened_;
            if (!w_.put(REGEX_OP_GROUP) || !w_.put(static_cast<uchar>(opened_++)))
                return REGEX_ERR_BUFFER;
            return 0;
        case ')': {
            if (open_depth_ == 0) return REGEX_ERR_PAREN;
            const int group = open_stack_[--open_depth_];
            closed_[group] = true;
            ++p_;
            last_ = Last::kGroup;
            if (!w_.put(REGEX_OP_GROUP_END) || !w_.put(static_cast<uchar>(group)))
                return REGEX_ERR_BUFFER;
            return 0;
        }
        case '\\':
            return backslash();
        default:
            return literal(p_);
    }
}

uchar *RegexCompiler::run() {
    g_strict_cache = -1;
    int e = 0;
    if (at_pattern_end(p_) || *p_ == '\n') {
        e = REGEX_ERR_EMPTY;
    } else {
        if (*p_ == '^') {
            ++p_;
            if (!w_.put(REGEX_OP_ANCHOR)) e = REGEX_ERR_BUFFER;
        }
        while (e == 0 && !at_pattern_end(p_) && *p_ != '\n') e = step();
        if (e == 0 && open_depth_ > 0) e = REGEX_ERR_PAREN;
        if (e == 0 && !w_.put(REGEX_OP_END)) e = REGEX_ERR_BUFFER;
    }
    if (e != 0) {
        report(e, false, pattern_);
        return nullptr;
    }
    return w_.pos();
}

// --- matching ---
//
// A backtracking matcher (greedy repetitions, the longest first) whose cost is bounded by the
// text's length times the program's size: the result of matching the program from one of its
// operations at one text position depends on nothing else (groups only feed back-references), so
// a failure there is remembered for the rest of the search, across its start positions. For an
// unbounded repetition more is known: when every continuation after the repetitions from a
// position has failed, every position those repetitions reach fails as well (its repetitions
// reach no further), so a later repetition stops where it meets one. Programs with
// back-references are matched without that memory, within a step budget; a search that spends it
// is given up and reported as such, never as "no match".

constexpr uint64_t kBudgetBase = 10000000;  // steps a search with back-references may take
constexpr uint64_t kBudgetPerByte = 64;     // and more for each byte of the text
constexpr int kMaxDepth = 5000;             // nested repeated items being backtracked
constexpr size_t kMinStack = 32;
// The most bits the memory of a search may take (64 MiB).
constexpr uint64_t kMemoMaxBits = uint64_t{64} * 1024 * 1024 * 8;

const uchar *g_group_start[REGEX_MAX_GROUPS];
const uchar *g_group_end[REGEX_MAX_GROUPS];

// The backtracking stack: text positions of the repetitions still to be tried.
const uchar **g_stack = nullptr;
size_t g_stack_size = 0;  // capacity in positions
size_t g_stack_top = 0;

uint64_t g_steps = 0;
uint64_t g_budget = 0;
int g_depth = 0;
bool g_gave_up = false;
bool g_give_up_logged = false;

// What a search has learned: failures by (operation, text position).
struct Memo {
    bool on = false;
    const uchar *program = nullptr;
    const uchar *text = nullptr;
    size_t positions = 0;              // text length + 1
    std::vector<int32_t> op_index;     // by byte offset in the program; -1 inside an operation
    std::vector<uint64_t> failed;      // match() from the operation at the position fails
    std::vector<uint64_t> run_failed;  // every continuation of the repetitions from there fails
    std::vector<uint8_t> disjoint;     // by operation: its item and the single item after share
                                       // no character (see match_repeated)
    bool groups = false;               // the program has groups
    bool back_reference = false;       // the program has back-references
    size_t ops = 0;                    // operations of the program (and the byte after)
    std::vector<uchar> program_bytes;  // the program these belong to

    size_t bit(const uchar *ep, const uchar *lp) const {
        return static_cast<size_t>(op_index[static_cast<size_t>(ep - program)]) * positions +
               static_cast<size_t>(lp - text);
    }
    static bool test(const std::vector<uint64_t> &v, size_t b) {
        return (v[b >> 6] >> (b & 63)) & 1u;
    }
    static void set(std::vector<uint64_t> &v, size_t b) { v[b >> 6] |= uint64_t{1} << (b & 63); }
    // Sets bits first..last (inclusive).
    static void set_range(std::vector<uint64_t> &v, size_t first, size_t last) {
        const size_t fw = first >> 6, lw = last >> 6;
        const uint64_t head = ~uint64_t{0} << (first & 63);
        const uint64_t tail = ~uint64_t{0} >> (63 - (last & 63));
        if (fw == lw) {
            v[fw] |= head & tail;
            return;
        }
        v[fw] |= head;
        for (size_t w = fw + 1; w < lw; ++w) v[w] = ~uint64_t{0};
        v[lw] |= tail;
    }
    // The first clear bit from `b` on, or `limit` when there is none below it.
    static size_t next_clear(const std::vector<uint64_t> &v, size_t b, size_t limit) {
        while (b < limit) {
            const uint64_t word = ~v[b >> 6] >> (b & 63);
            if (word != 0) {
                const size_t at = b + static_cast<size_t>(__builtin_ctzll(word));
                return at < limit ? at : limit;
            }
            b = (b | 63) + 1;
        }
        return limit;
    }
};
Memo g_memo;

// Bytes of a repeatable item from its operation byte up to its interval counts (if any).
size_t item_size(const uchar *ep) {
    switch (*ep & ~3) {
        case REGEX_OP_CHAR:
            return ep[1] == kLead ? 5 : 2;
        case REGEX_OP_ANY:
            return 1;
        case REGEX_OP_SET:
            return 33;
        case REGEX_OP_LIST:
        case REGEX_OP_NOT_LIST:
            return 9 + al_get_be32(ep + 5);
        case REGEX_OP_BACKREF:
            return 2;
        default:
            return 0;
    }
}

// Bytes of the operation at ep, interval counts included; 0 for the end or an unknown byte.
size_t op_size(const uchar *ep) {
    switch (*ep) {
        case REGEX_OP_ANCHOR:
        case REGEX_OP_EOT:
            return 1;
        case REGEX_OP_GROUP:
        case REGEX_OP_GROUP_END:
            return 2;
        default:
            break;
    }
    const size_t size = item_size(ep);
    if (size == 0) return 0;
    return (*ep & REGEX_INTERVAL) == REGEX_INTERVAL ? size + 2 : size;
}

// The characters an item of one character matches, as a set over the byte values (bit 0: every
// four-byte character); false for the items this does not describe.
bool char_set(const uchar *ep, uchar out[32]) {
    switch (*ep) {
        case REGEX_OP_CHAR:
            if (ep[1] == kLead || ep[1] == 0) return false;
            std::memset(out, 0, 32);
            out[ep[1] >> 3] = static_cast<uchar>(1u << (ep[1] & 7));
            return true;
        case REGEX_OP_SET:
            std::memcpy(out, ep + 1, 32);
            return true;
        default:
            return false;
    }
}

// Whether the single item at next matches no character that the repeated item at ep matches.
bool disjoint(const uchar *ep, const uchar *next) {
    uchar a[32], b[32];
    if ((*next & REGEX_STAR) != 0 || !char_set(next, b)) return false;
    uchar item[33];
    item[0] = static_cast<uchar>(*ep & ~3);
    std::memcpy(item + 1, ep + 1, item[0] == REGEX_OP_SET ? 32 : 1);
    if (!char_set(item, a)) return false;
    for (int i = 0; i < 32; ++i)
        if ((a[i] & b[i]) != 0) return false;
    return true;
}

// Prepares the memory of a search of `program` over `text` (`len` bytes). Programs with
// back-references go without it (and within the step budget). False when the memory would be
// too large: the search cannot be made and is given up.
bool start_memo(const uchar *program, const uchar *text, size_t len) {
    g_memo.on = false;
    g_memo.program = program;
    g_memo.text = text;
    g_memo.positions = len + 1;
    // What is learned of the program itself is kept for the next search of the same program.
    // (Its length is found first, so that nothing past its end is read.)
    const std::vector<uchar> &known = g_memo.program_bytes;
    size_t length = 0;
    for (size_t size; program[length] != REGEX_OP_END && (size = op_size(program + length)) != 0;)
        length += size;
    ++length;
    if (known.size() != length || std::memcmp(program, known.data(), length) != 0) {
        g_memo.program_bytes.clear();
        g_memo.op_index.clear();
        g_memo.disjoint.clear();
        g_memo.groups = false;
        g_memo.back_reference = false;
        g_memo.ops = 0;
        const uchar *ep = program;
        for (;;) {
            if (*ep == REGEX_OP_END) {
                g_memo.op_index.push_back(static_cast<int32_t>(g_memo.ops++));
                break;
            }
            const size_t size = op_size(ep);
            if (size == 0) break;  // not a program of ours: matching fails at this byte
            if ((*ep & ~3) == REGEX_OP_BACKREF) g_memo.back_reference = true;
            if (*ep == REGEX_OP_GROUP) g_memo.groups = true;
            g_memo.disjoint.push_back((*ep & REGEX_STAR) != 0 && disjoint(ep, ep + size) ? 1 : 0);
            g_memo.op_index.push_back(static_cast<int32_t>(g_memo.ops++));
            for (size_t i = 1; i < size; ++i) g_memo.op_index.push_back(-1);
            ep += size;
        }
        // The byte that ended the walk; a whole program (up to its end) is kept for next time.
        g_memo.op_index.push_back(static_cast<int32_t>(g_memo.ops++));
        if (*ep == REGEX_OP_END) g_memo.program_bytes.assign(program, ep + 1);
    }
    if (g_memo.back_reference) return true;
    const uint64_t bits = static_cast<uint64_t>(g_memo.ops) * g_memo.positions;
    if (bits > kMemoMaxBits) return false;
    const size_t words = static_cast<size_t>((bits + 63) / 64);
    g_memo.failed.assign(words, 0);
    g_memo.run_failed.assign(words, 0);
    g_memo.on = true;
    return true;
}

// Makes room for at least `need` positions; false when the stack cannot grow.
bool reserve_stack(size_t need) {
    if (need <= g_stack_size) return true;
    size_t size = g_stack_size < kMinStack ? kMinStack : g_stack_size;
    while (size < need) size *= 2;
    if (size > static_cast<size_t>(INT32_MAX) / sizeof(const uchar *)) {
        size = static_cast<size_t>(INT32_MAX) / sizeof(const uchar *);
        if (size < need) return false;
    }
    void *grown = al_realloc(g_stack, static_cast<int32_t>(size * sizeof(const uchar *)));
    if (grown == nullptr) return false;
    g_stack = static_cast<const uchar **>(grown);
    g_stack_size = size;
    return true;
}

bool push(const uchar *pos) {
    if (g_stack_top == g_stack_size && !reserve_stack(g_stack_top + 1)) {
        g_gave_up = true;
        return false;
    }
    g_stack[g_stack_top++] = pos;
    return true;
}

// Counts one step; false (and the search given up) when the budget is spent. Searches with the
// memory have no budget: their work is bounded by itself.
inline bool count_step() {
    if (++g_steps <= g_budget) return true;
    g_gave_up = true;
    return false;
}

void start_budget(size_t text_len) {
    g_steps = 0;
    g_budget = g_memo.on ? UINT64_MAX : kBudgetBase + kBudgetPerByte * text_len;
    g_gave_up = false;
    g_stack_top = 0;
}

void log_give_up(size_t text_len) {
    if (g_give_up_logged) return;
    g_give_up_logged = true;
    Log_mesg("al_regex", __LINE__, "regex_search", LOG_WARNING,
             "Regular expression search given up after %llu steps on a text of %zu bytes",
             static_cast<unsigned long long>(g_steps), text_len);
}

// 1-byte or 4-byte character operand at ep equal to the text character at lp: the text after
// it, or null.
const uchar *match_char(const uchar *lp, const uchar *ep) {
    if (*ep != kLead) return (*lp == *ep && *ep != 0) ? lp + 1 : nullptr;
    for (int i = 0; i < 4; ++i)
        if (lp[i] != ep[i]) return nullptr;  // stops at the text's NUL
    return lp + 4;
}

// One occurrence of the item at ep matched at lp: the text after it, or null.
const uchar *match_one(const uchar *lp, const uchar *ep) {
    switch (*ep & ~3) {
        case REGEX_OP_CHAR:
            return match_char(lp, ep + 1);
        case REGEX_OP_ANY:
            return *lp != 0 ? lp + char_len(lp) : nullptr;
        case REGEX_OP_SET: {
            if (*lp == 0) return nullptr;
            const int len = char_len(lp);
            const unsigned bit = len == 4 ? 0 : *lp;
            return (ep[1 + (bit >> 3)] & (1u << (bit & 7))) != 0 ? lp + len : nullptr;
        }
        case REGEX_OP_LIST:
        case REGEX_OP_NOT_LIST: {
            if (*lp == 0) return nullptr;
            const int len = char_len(lp);
            const uint32_t c = char_value(lp, len);
            const uint32_t count = al_get_be32(ep + 1);
            const uchar *q = ep + 9;
            bool in = false;
            for (uint32_t i = 0; i < count && !in; ++i) {
                const int ll = *q == kLead ? 4 : 1;
                const uint32_t low = char_value(q, ll);
                q += ll;
                const int hl = *q == kLead ? 4 : 1;
                const uint32_t high = char_value(q, hl);
                q += hl;
                in = low <= c && c <= high;
            }
            const bool want = (*ep & ~3) == REGEX_OP_LIST;
            return in == want ? lp + len : nullptr;
        }
        case REGEX_OP_BACKREF: {
            const int group = ep[1];
            if (group >= REGEX_MAX_GROUPS) return nullptr;
            const uchar *s = g_group_start[group];
            const uchar *e = g_group_end[group];
            if (s == nullptr || e == nullptr || e < s) return nullptr;
            const size_t n = static_cast<size_t>(e - s);
            if (std::strncmp(reinterpret_cast<const char *>(lp), reinterpret_cast<const char *>(s),
                             n) != 0)
                return nullptr;
            return lp + n;
        }
        default:
            return nullptr;
    }
}

int match(const uchar *lp, const uchar *ep);

// Repeats the item at ep from lp for as long as it matches, stopping early (with *known set) at a
// position whose repetitions are known to fail; the position where they end. The common items
// of one-byte characters are matched in place.
const uchar *scan_run(const uchar *lp, const uchar *ep, bool *known) {
    const uint64_t *words = g_memo.run_failed.data();
    const size_t base = g_memo.bit(ep, g_memo.text);
    const uchar *text = g_memo.text;
    const auto run = [&](auto step) {
        for (;;) {
            const size_t b = base + static_cast<size_t>(lp - text);
            if ((words[b >> 6] >> (b & 63)) & 1u) {
                *known = true;
                return lp;
            }
            const uchar *q = step(lp);
            if (q == nullptr || q == lp) return lp;
            lp = q;
        }
    };
    switch (*ep & ~3) {
        case REGEX_OP_CHAR:
            if (ep[1] != kLead) {
                const uchar c = ep[1];
                return run([c](const uchar *p) { return *p == c ? p + 1 : nullptr; });
            }
            break;
        case REGEX_OP_SET:
            return run([ep](const uchar *p) -> const uchar * {
                if (*p == kLead || *p == 0) return match_one(p, ep);
                return (ep[1 + (*p >> 3)] & (1u << (*p & 7))) != 0 ? p + 1 : nullptr;
            });
        default:
            break;
    }
    return run([ep](const uchar *p) { return match_one(p, ep); });
}

// A repeated item at ep matched at lp, then the rest of the program: greedy, trying the
// longest repetition first.
int match_repeated(const uchar *lp, const uchar *ep) {
    const size_t size = item_size(ep);
    if (size == 0) return 0;
    int low = 0;
    int extra = -1;  // repetitions allowed beyond the minimum; -1 no bound
    const uchar *next = ep + size;
    if ((*ep & REGEX_INTERVAL) == REGEX_INTERVAL) {
        low = next[0];
        extra = next[1] == REGEX_NO_LIMIT ? -1 : (next[1] > low ? next[1] - low : 0);
        next += 2;
    }
    for (int i = 0; i < low; ++i) {
        if (!count_step()) return 0;
        lp = match_one(lp, ep);
        if (lp == nullptr) return 0;
    }
    // Positions known to fail are neither pushed nor passed (see above).
    const bool runs = g_memo.on && extra < 0;
    if (runs && g_memo.disjoint[static_cast<size_t>(
                    g_memo.op_index[static_cast<size_t>(ep - g_memo.program)])] != 0) {
        // A single item next that matches no character the repeated item matches: only where
        // the repetitions end can it match, so nothing needs to be kept for backtracking.
        {
            const uchar *from = lp;
            bool known = false;
            lp = scan_run(lp, ep, &known);
            if (!known && match_one(lp, next) != nullptr && match(lp, next)) return 1;
            if (g_gave_up) return 0;
            const size_t first_bit = g_memo.bit(ep, from), last_bit = g_memo.bit(ep, lp);
            if (known) {
                if (last_bit > first_bit)
                    Memo::set_range(g_memo.run_failed, first_bit, last_bit - 1);
            } else {
                Memo::set_range(g_memo.run_failed, first_bit, last_bit);
            }
            return 0;
        }
    }
    const size_t base = g_stack_top;
    for (int n = 0;; ++n) {
        if (runs && Memo::test(g_memo.run_failed, g_memo.bit(ep, lp))) break;
        if (!count_step() || !push(lp)) {
            g_stack_top = base;
            return 0;
        }
        if (extra >= 0 && n >= extra) break;
        const uchar *q = match_one(lp, ep);
        if (q == nullptr || q == lp) break;  // a repetition that consumed nothing ends them
        lp = q;
    }
    // A plain character next can only follow where the text holds its first byte.
    const int first = *next == REGEX_OP_CHAR ? next[1] : -1;
    while (g_stack_top > base) {
        const uchar *pos = g_stack[--g_stack_top];
        if (!count_step()) break;
        if (first < 0 || *pos == first) {
            if (match(pos, next)) {
                g_stack_top = base;
                return 1;
            }
            if (g_gave_up) break;
        }
        // Every position after this one has failed already.
        if (runs) Memo::set(g_memo.run_failed, g_memo.bit(ep, pos));
    }
    g_stack_top = base;
    return 0;
}

// match() without the memory.
int match_program(const uchar *lp, const uchar *ep) {
    for (;;) {
        switch (*ep) {
            case REGEX_OP_ANCHOR:
                ++ep;
                continue;
            case REGEX_OP_GROUP:
                if (ep[1] < REGEX_MAX_GROUPS) g_group_start[ep[1]] = lp;
                ep += 2;
                continue;
            case REGEX_OP_GROUP_END:
                if (ep[1] < REGEX_MAX_GROUPS) g_group_end[ep[1]] = lp;
                ep += 2;
                continue;
            case REGEX_OP_EOT:
                if (*lp != 0) return 0;
                ++ep;
                continue;
            case REGEX_OP_END:
                regex_match_end = reinterpret_cast<const char *>(lp);
                return 1;
            default:
                break;
        }
        if ((*ep & REGEX_STAR) != 0) {
            ++g_depth;
            const int r = match_repeated(lp, ep);
            --g_depth;
            return r;
        }
        const size_t size = item_size(ep);
        if (size == 0) return 0;  // not an operation of ours
        lp = match_one(lp, ep);
        if (lp == nullptr) return 0;
        ep += size;
    }
}

// 1 when the program from operation ep on matches at lp; failures are remembered.
int match(const uchar *lp, const uchar *ep) {
    if (!count_step() || g_depth >= kMaxDepth) {
        g_gave_up = true;
        return 0;
    }
    if (!g_memo.on) return match_program(lp, ep);
    const size_t bit = g_memo.bit(ep, lp);
    if (Memo::test(g_memo.failed, bit)) return 0;
    const int r = match_program(lp, ep);
    if (r == 0 && !g_gave_up) Memo::set(g_memo.failed, bit);
    return r;
}

// One attempt of the whole program at lp.
int attempt(const uchar *lp, const uchar *ep) {
    if (!g_memo.on || g_memo.groups)
        for (int i = 0; i < REGEX_MAX_GROUPS; ++i) g_group_start[i] = g_group_end[i] = nullptr;
    regex_match_start = reinterpret_cast<const char *>(lp);
    return match(lp, ep);
}

}  // namespace

extern "C" {

const char *regex_error_text(int number) {
    for (const ErrorText *e = kErrorTexts; e->number != 0; ++e)
        if (e->number == number) return e->text;
    return nullptr;
}

char *yy_expr_compile_low_level(const char *pattern, char *out, const char *out_end) {
    if (out == nullptr || out_end == nullptr || out_end <= out) {
        report(REGEX_ERR_BUFFER, false, pattern);
        return nullptr;
    }
    RegexCompiler compiler(pattern != nullptr ? pattern : "", reinterpret_cast<uchar *>(out),
                           reinterpret_cast<const uchar *>(out_end));
    return reinterpret_cast<char *>(compiler.run());
}

char *yy_expr_compile_low_level_ansi_like_pattern(char *out, const char *out_end,
                                                  const char *pattern, char escape) {
    if (pattern == nullptr) pattern = "";
    if (out == nullptr || out_end == nullptr || out_end <= out) {
        report(REGEX_ERR_BUFFER, false, pattern);
        return nullptr;
    }
    ProgramWriter w(reinterpret_cast<uchar *>(out), reinterpret_cast<const uchar *>(out_end));
    const uchar esc = static_cast<uchar>(escape);
    const uchar *p = reinterpret_cast<const uchar *>(pattern);
    bool room = w.put(REGEX_OP_ANCHOR);
    bool any_text = false;  // the last operation is "any text" (two in a row mean one)
    while (room && !at_pattern_end(p)) {
        const int len = char_len(p);
        if (len == 1 && esc != 0 && *p == esc) {
            const uchar next = p[1];
            if (next == 0 || (next != esc && next != '%' && next != '_')) {
                expr_err = REGEX_ERR_ESCAPE;
                return nullptr;
            }
            room = w.put(REGEX_OP_CHAR) && w.put(next);
            any_text = false;
            p += 2;
            continue;
        }
        if (len == 1 && *p == '%') {
            if (!any_text) room = w.put(REGEX_OP_ANY | REGEX_STAR);
            any_text = true;
        } else if (len == 1 && *p == '_') {
            room = w.put(REGEX_OP_ANY);
            any_text = false;
        } else {
            room = w.put(REGEX_OP_CHAR) && w.put_char(take_char(p));
            any_text = false;
        }
        p += len;
    }
    room = room && w.put(REGEX_OP_EOT) && w.put(REGEX_OP_END);
    if (!room) {
        report(REGEX_ERR_BUFFER, false, pattern);
        return nullptr;
    }
    return reinterpret_cast<char *>(w.pos());
}

int regex_search(const regex_program *program, const char *text, int32_t group) {
    (void)group;
    if (program == nullptr) return 0;
    const uchar *t = reinterpret_cast<const uchar *>(text != nullptr ? text : "");
    const size_t len = std::strlen(reinterpret_cast<const char *>(t));
    reserve_stack(len + 1);  // grows further on demand
    const bool memo_ready = start_memo(program, t, len);
    start_budget(len);
    g_depth = 0;
    int found = 0;
    const uchar *ep = program;
    if (!memo_ready) {
        g_gave_up = true;
    } else if (*ep == REGEX_OP_ANCHOR) {
        found = attempt(t, ep);
    } else if (*ep == REGEX_OP_CHAR) {
        for (const uchar *lp = t; *lp != 0 && !g_gave_up; lp += char_len(lp)) {
            if (match_char(lp, ep + 1) == nullptr) continue;
            if ((found = attempt(lp, ep)) != 0) break;
        }
    } else {
        // A program that begins with an unbounded repetition: a start that failed fails for
        // every position its repetitions reach, so the next start lies beyond them.
        const uchar *lead = ep;
        while (*lead == REGEX_OP_GROUP) lead += 2;
        const bool lead_runs =
            g_memo.on && (*lead & REGEX_STAR) != 0 &&
            ((*lead & REGEX_INTERVAL) != REGEX_INTERVAL ||
             (lead[item_size(lead)] == 0 && lead[item_size(lead) + 1] == REGEX_NO_LIMIT));
        for (const uchar *lp = t; !g_gave_up;) {
            if ((found = attempt(lp, ep)) != 0 || *lp == 0) break;
            const uchar *next_start = lp + char_len(lp);
            if (lead_runs) {
                const size_t from = g_memo.bit(lead, lp);
                const size_t limit = g_memo.bit(lead, t) + g_memo.positions;
                const size_t clear = Memo::next_clear(g_memo.run_failed, from, limit);
                if (clear > from) {
                    const uchar *last = t + (clear - 1 - g_memo.bit(lead, t));
                    if (*last == 0) break;
                    next_start = last + char_len(last);
                }
            }
            lp = next_start;
        }
    }
    g_stack_top = 0;
    g_memo.on = false;
    if (g_gave_up) {
        log_give_up(len);
        return -1;
    }
    return found;
}

int regex_match(const char *text_pos, const regex_program *program_pos) {
    if (text_pos == nullptr || program_pos == nullptr) return 0;
    if (g_depth != 0) return match(reinterpret_cast<const uchar *>(text_pos), program_pos);
    const auto *t = reinterpret_cast<const uchar *>(text_pos);
    const size_t len = std::strlen(text_pos);
    const bool memo_ready = start_memo(program_pos, t, len);
    start_budget(len);
    const int r = memo_ready ? match(t, program_pos) : 0;
    g_stack_top = 0;
    g_memo.on = false;
    if (!memo_ready || g_gave_up) {
        g_gave_up = true;
        log_give_up(len);
        return -1;
    }
    return r;
}

int regex_expr_search(const char *program, const char *text, const char **start, const char **end) {
    const int r = regex_search(reinterpret_cast<const regex_program *>(program), text, 0);
    if (r <= 0) return r;
    if (start != nullptr) *start = regex_match_start;
    if (end != nullptr) *end = regex_match_end;
    return 1;
}

}  // extern "C"

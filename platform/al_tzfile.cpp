// Reading zone rules: compiled zone files under the installation root and POSIX TZ rule strings.
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/al_bytes.h"
#include "platform/al_stream.h"
#include "platform/al_tz_state.h"
#include "zdb_khu.h"

namespace altz {
namespace {

constexpr size_t kPathMax = 1024;
// Room for both data blocks at their largest counts and the rule footer; a file is read only as far
// as this, so one whose data runs on past it is refused as too short.
constexpr size_t kFileMax = 64 * 1024;
constexpr int kHeaderSize = 44;
constexpr int kSecsPerHour = 3600;
constexpr int kMaxRuleHours = 167;

// Reads up to cap bytes of a file into buf through a binary stream; the byte count, or -1 when
// the file cannot be opened or read. A file that is not there is no error worth a log entry: the
// caller falls back to another reading of the name.
long read_zone_file_bytes(const char *path, unsigned char *buf, size_t cap) {
    const std::string name = std::string("{nolog}") + path;
    al_stream *s = sopen(name.c_str(), "rb", -1);
    if (s == nullptr) return -1;
    long got = sread(s, static_cast<long>(cap), buf);
    if (serror(s)) got = -1;
    sclose(s);
    return got;
}

// --- POSIX rule strings ---------------------------------------------------------------------

// A zone abbreviation: <...> of letters, digits, '+' and '-', or a run of letters. Returns the
// position after it (after '>' for the quoted form), or null.
const char *get_name(const char *p, const char **start, int *len) {
    if (*p == '<') {
        const char *s = ++p;
        while (*p != '\0' && *p != '>') {
            char c = *p;
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '-'))
                return nullptr;
            ++p;
        }
        if (*p != '>') return nullptr;
        *start = s;
        *len = static_cast<int>(p - s);
        return p + 1;
    }
    const char *s = p;
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) ++p;
    *start = s;
    *len = static_cast<int>(p - s);
    return p;
}

// A decimal number within [min, max].
const char *get_num(const char *p, int *num, int min, int max) {
    if (*p < '0' || *p > '9') return nullptr;
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p - '0');
        if (n > max) return nullptr;
        ++p;
    }
    if (n < min) return nullptr;
    *num = n;
    return p;
}

// hh[:mm[:ss]] as seconds, hours up to 167.
const char *get_secs(const char *p, int32_t *secs) {
    int n;
    p = get_num(p, &n, 0, kMaxRuleHours);
    if (p == nullptr) return nullptr;
    int32_t s = n * kSecsPerHour;
    if (*p == ':') {
        p = get_num(p + 1, &n, 0, 59);
        if (p == nullptr) return nullptr;
        s += n * 60;
        if (*p == ':') {
            p = get_num(p + 1, &n, 0, 60);
            if (p == nullptr) return nullptr;
            s += n;
        }
    }
    *secs = s;
    return p;
}

// [+|-]hh[:mm[:ss]]: seconds, negative for '-'.
const char *get_offset(const char *p, int32_t *offset) {
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    p = get_secs(p, offset);
    if (p != nullptr && neg) *offset = -*offset;
    return p;
}

// Jn, n or Mm.w.d, then an optional /time (default 02:00:00).
const char *get_rule(const char *p, DateRule *r) {
    if (*p == 'J') {
        r->kind = 'J';
        p = get_num(p + 1, &r->day, 1, 365);
    } else if (*p == 'M') {
        r->kind = 'M';
        p = get_num(p + 1, &r->mon, 1, 12);
        if (p == nullptr || *p++ != '.') return nullptr;
        p = get_num(p, &r->week, 1, 5);
        if (p == nullptr || *p++ != '.') return nullptr;
        p = get_num(p, &r->day, 0, 6);
    } else if (*p >= '0' && *p <= '9') {
        r->kind = 'D';
        p = get_num(p, &r->day, 0, 365);
    } else {
        return nullptr;
    }
    if (p == nullptr) return nullptr;
    r->time = 2 * kSecsPerHour;
    if (*p == '/') p = get_offset(p + 1, &r->time);
    return p;
}

void set_type(ZoneType *t, int32_t utoff, int isdst, int abbrind) {
    t->utoff = utoff;
    t->isdst = static_cast<uint8_t>(isdst);
    t->abbrind = static_cast<uint8_t>(abbrind);
    t->isstd = 0;
    t->isut = 0;
}

// Moves the transitions of a zone with daylight saving (the "posixrules" zone) to other standard
// and daylight offsets (seconds west), keeping each transition at the same wall-clock time.
void move_to_offsets(ZoneState *sp, int32_t stdoffset, int32_t dstoffset) {
    int32_t their_std = 0, their_dst = 0;
    for (int i = 0; i < sp->timecnt; ++i)
        if (!sp->ttis[sp->types[i]].isdst) {
            their_std = -sp->ttis[sp->types[i]].utoff;
            break;
        }
    for (int i = 0; i < sp->timecnt; ++i)
        if (sp->ttis[sp->types[i]].isdst) {
            their_dst = -sp->ttis[sp->types[i]].utoff;
            break;
        }
    bool isdst = false;  // whether daylight time is in force before transition i
    for (int i = 0; i < sp->timecnt; ++i) {
        const ZoneType &tt = sp->ttis[sp->types[i]];
        sp->types[i] = tt.isdst;
        if (!tt.isut) {
            if (isdst && !tt.isstd)
                sp->ats[i] += dstoffset - their_dst;
            else
                sp->ats[i] += stdoffset - their_std;
        }
        if (tt.isdst)
            their_dst = -tt.utoff;
        else
            their_std = -tt.utoff;
        isdst = tt.isdst != 0;
    }
}

}  // namespace

bool parse_tz_rule(const char *name, ZoneState *sp, bool lastditch) {
    sp->forget_answers();
    const char *stdname = name, *dstname = nullptr;
    int stdlen, dstlen = 0;
    int32_t stdoffset = 0, dstoffset = 0;
    const char *p;
    if (lastditch) {
        stdlen = static_cast<int>(std::strlen(name));
        if (stdlen > kMaxChars) return false;
        p = name + stdlen;
    } else {
        p = get_name(name, &stdname, &stdlen);
        if (p == nullptr || stdlen < 3 || *p == '\0') return false;
        p = get_offset(p, &stdoffset);
        if (p == nullptr) return false;
    }
    bool have_rule = false, use_posixrules = false;
    DateRule start{}, end{};
    if (*p != '\0') {
        p = get_name(p, &dstname, &dstlen);
        if (p == nullptr || dstlen < 3) return false;
        if (*p != '\0' && *p != ',' && *p != ';') {
            p = get_offset(p, &dstoffset);
            if (p == nullptr) return false;
        } else {
            dstoffset = stdoffset - kSecsPerHour;
        }
        if (*p == '\0') {
            use_posixrules = true;
        } else {
            if (*p != ',' && *p != ';') return false;
            p = get_rule(p + 1, &start);
            if (p == nullptr || *p != ',') return false;
            p = get_rule(p + 1, &end);
            if (p == nullptr || *p != '\0') return false;
            have_rule = true;
        }
    }
    // Both abbreviations with their NULs must fit the character table.
    int chars = stdlen + 1 + (dstname != nullptr ? dstlen + 1 : 0);
    if (chars > kMaxChars + 1) return false;

    if (use_posixrules) {
        // No dates given: the transitions of "posixrules" moved to these offsets.
        static ZoneState rules;
        if (!load_zone_file("posixrules", &rules)) return false;
        move_to_offsets(&rules, stdoffset, dstoffset);
        sp->timecnt = rules.timecnt;
        std::memcpy(sp->ats, rules.ats, sizeof(int64_t) * static_cast<size_t>(rules.timecnt));
        std::memcpy(sp->types, rules.types, static_cast<size_t>(rules.timecnt));
        sp->has_rule = rules.has_rule;
        sp->rule_from_year = rules.rule_from_year;
        sp->start = rules.start;
        sp->end = rules.end;
    } else {
        sp->timecnt = 0;
        sp->has_rule = have_rule;
        sp->rule_from_year = 1970;
        sp->start = start;
        sp->end = end;
    }
    sp->leapcnt = 0;
    sp->typecnt = dstname != nullptr ? 2 : 1;
    set_type(&sp->ttis[0], -stdoffset, 0, 0);
    if (dstname != nullptr) set_type(&sp->ttis[1], -dstoffset, 1, stdlen + 1);
    sp->std_type = 0;
    sp->dst_type = dstname != nullptr ? 1 : 0;
    if (!sp->has_rule) sp->dst_type = sp->std_type;
    std::memcpy(sp->chars, stdname, static_cast<size_t>(stdlen));
    sp->chars[stdlen] = '\0';
    if (dstname != nullptr) {
        std::memcpy(sp->chars + stdlen + 1, dstname, static_cast<size_t>(dstlen));
        sp->chars[stdlen + 1 + dstlen] = '\0';
    }
    sp->charcnt = chars;
    return true;
}

namespace {

// The index of a type with these properties, added when missing; -1 when the tables are full.
int find_or_add_type(ZoneState *sp, int32_t utoff, int isdst, const char *abbr) {
    for (int i = 0; i < sp->typecnt; ++i) {
        const ZoneType &t = sp->ttis[i];
        if (t.utoff == utoff && t.isdst == isdst && std::strcmp(sp->chars + t.abbrind, abbr) == 0)
            return i;
    }
    int at = -1;
    for (int i = 0; i < sp->charcnt; i += static_cast<int>(std::strlen(sp->chars + i)) + 1)
        if (std::strcmp(sp->chars + i, abbr) == 0) at = i;
    if (at < 0) {
        int len = static_cast<int>(std::strlen(abbr));
        if (sp->charcnt + len + 1 > kMaxChars + 1) return -1;
        at = sp->charcnt;
        std::memcpy(sp->chars + at, abbr, static_cast<size_t>(len) + 1);
        sp->charcnt += len + 1;
    }
    if (sp->typecnt >= kMaxTypes) return -1;
    set_type(&sp->ttis[sp->typecnt], utoff, isdst, at);
    return sp->typecnt++;
}

// The rule footer of a version 2 or later file, "\n" TZ-string "\n" at foot (the end of the 64-bit
// data), which carries the zone on past its last transition. A footer that is missing, damaged
// or without daylight saving changes nothing: the type of the last transition stays in force.
void attach_footer(ZoneState *sp, const unsigned char *buf, size_t n, size_t foot) {
    if (foot >= n || buf[foot] != '\n') return;
    const unsigned char *s = buf + foot + 1;
    const unsigned char *e = static_cast<const unsigned char *>(std::memchr(s, '\n', n - foot - 1));
    if (e == nullptr || e - s >= 256) return;
    char text[256];
    std::memcpy(text, s, static_cast<size_t>(e - s));
    text[e - s] = '\0';
    if (std::strchr(text, ',') == nullptr) return;  // no daylight-saving dates
    static ZoneState rule;
    if (!parse_tz_rule(text, &rule, false) || !rule.has_rule || rule.timecnt != 0) return;
    const ZoneType &st = rule.ttis[rule.std_type];
    const ZoneType &dt = rule.ttis[rule.dst_type];
    int std_type = find_or_add_type(sp, st.utoff, 0, rule.chars + st.abbrind);
    int dst_type = std_type < 0 ? -1 : find_or_add_type(sp, dt.utoff, 1, rule.chars + dt.abbrind);
    if (std_type < 0 || dst_type < 0) return;
    sp->has_rule = true;
    sp->rule_from_year = INT64_MIN;
    sp->start = rule.start;
    sp->end = rule.end;
    sp->std_type = std_type;
    sp->dst_type = dst_type;
}

// The six counts of a header, in file order.
struct Counts {
    uint32_t isut, isstd, leap, time, type, chars;
};

Counts header_counts(const unsigned char *h) {
    return {al_get_be32(h + 20), al_get_be32(h + 24), al_get_be32(h + 28),
            al_get_be32(h + 32), al_get_be32(h + 36), al_get_be32(h + 40)};
}

// The bytes of the data block that follows a header, with transition and leap-second times of
// `timesize` bytes (4 in the version-1 block, 8 in the 64-bit block). Exact in 64 bits for any
// counts.
uint64_t block_size(const Counts &c, int timesize) {
    const uint64_t ts = static_cast<uint64_t>(timesize);
    return uint64_t{c.time} * (ts + 1) + uint64_t{c.type} * 6 + c.chars +
           uint64_t{c.leap} * (ts + 4) + c.isstd + c.isut;
}

// Whether the counts are within the limits of a zone (at most max_times transitions) and the
// indicator counts are 0 or the type count.
bool counts_valid(const Counts &c, uint32_t max_times) {
    return c.leap <= kMaxLeaps && c.type >= 1 && c.type <= kMaxTypes && c.time <= max_times &&
           c.chars <= kMaxChars && (c.isstd == 0 || c.isstd == c.type) &&
           (c.isut == 0 || c.isut == c.type);
}

int64_t be_time(const unsigned char *p, int timesize) {
    if (timesize == 4) return static_cast<int32_t>(al_get_be32(p));
    return static_cast<int64_t>((uint64_t{al_get_be32(p)} << 32) | al_get_be32(p + 4));
}

// Reads the data block at p, whose counts c have been checked and whose block_size bytes are all
// there, into sp. False on a type index, daylight flag, abbreviation index or indicator out of
// range.
bool read_block(const unsigned char *p, const Counts &c, int timesize, ZoneState *sp) {
    sp->leapcnt = static_cast<int>(c.leap);
    sp->timecnt = static_cast<int>(c.time);
    sp->typecnt = static_cast<int>(c.type);
    sp->charcnt = static_cast<int>(c.chars);
    for (uint32_t i = 0; i < c.time; ++i, p += timesize) sp->ats[i] = be_time(p, timesize);
    for (uint32_t i = 0; i < c.time; ++i, ++p) {
        if (*p >= c.type) return false;
        sp->types[i] = *p;
    }
    for (uint32_t i = 0; i < c.type; ++i, p += 6) {
        if (p[4] > 1 || p[5] > c.chars) return false;
        set_type(&sp->ttis[i], static_cast<int32_t>(al_get_be32(p)), p[4], p[5]);
    }
    std::memcpy(sp->chars, p, c.chars);
    sp->chars[c.chars] = '\0';
    p += c.chars;
    for (uint32_t i = 0; i < c.leap; ++i, p += timesize + 4) {
        sp->lsis[i].trans = be_time(p, timesize);
        sp->lsis[i].corr = static_cast<int32_t>(al_get_be32(p + timesize));
    }
    for (uint32_t i = 0; i < c.isstd; ++i, ++p) {
        if (*p > 1) return false;
        sp->ttis[i].isstd = *p;
    }
    for (uint32_t i = 0; i < c.isut; ++i, ++p) {
        if (*p > 1) return false;
        sp->ttis[i].isut = *p;
    }
    sp->has_rule = false;
    sp->std_type = sp->dst_type = 0;
    return true;
}

}  // namespace

bool load_zone_file(const char *name, ZoneState *sp) {
    sp->forget_answers();
    if (name == nullptr) name = "localtime";
    if (*name == ':') ++name;
    if (*name == '\0') return false;
    std::string path;
    if (*name != '/') {
        const char *root = get_khu();
        if (root == nullptr || *root == '\0') return false;
        path = std::string(root) + "/lib/zoneinfo/" + name;
        if (path.size() > kPathMax) return false;
    } else {
        path = name;
    }
    if ((*name == '/' || std::strchr(name, '.') != nullptr) && access(path.c_str(), R_OK) != 0)
        return false;

    static unsigned char buf[kFileMax];
    long got = read_zone_file_bytes(path.c_str(), buf, sizeof buf);
    if (got < kHeaderSize) return false;
    const size_t n = static_cast<size_t>(got);
    const Counts v1 = header_counts(buf);
    const uint64_t v1_end = kHeaderSize + block_size(v1, 4);
    if (std::memcmp(buf, "TZif", 4) != 0 || buf[4] < '2') {
        // Version 1: the only data is the 32-bit block.
        if (!counts_valid(v1, kMaxTimesV1) || n < v1_end) return false;
        return read_block(buf + kHeaderSize, v1, 4, sp);
    }
    // Version 2 and later: the 32-bit block is passed over (it may be empty, as in the files
    // zic writes by default) and the 64-bit block after it, with its own header, is read; the
    // rule footer follows it.
    if (n < v1_end + kHeaderSize || std::memcmp(buf + v1_end, "TZif", 4) != 0) return false;
    const unsigned char *h = buf + v1_end;
    const Counts v2 = header_counts(h);
    if (!counts_valid(v2, kMaxTimes)) return false;
    const uint64_t v2_end = v1_end + kHeaderSize + block_size(v2, 8);
    if (n < v2_end) return false;
    if (!read_block(h + kHeaderSize, v2, 8, sp)) return false;
    attach_footer(sp, buf, n, static_cast<size_t>(v2_end));
    return true;
}

void load_gmt(ZoneState *sp) {
    sp->forget_answers();
    if (!load_zone_file("GMT", sp)) parse_tz_rule("GMT", sp, true);
}

}  // namespace altz

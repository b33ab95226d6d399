// The fast paths' lookup tables: built on first use from the converters' operations, kept for the
// life of the process.
#include "text/tss_convert_tables.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/al_bytes.h"
#include "text/tss_convert_targets.h"
#include "text/tss_convert_tss.h"

namespace tssconv {
bool g_fast_paths = true;
}  // namespace tssconv

namespace {

using tssconv::kNoUnicode;
using tssconv::unicode_of;

// The kinds of table in the store.
enum Kind { kNative, kForm, kFormCode, kUnicodeCode, kUnicodeForm };

// Every table built so far, by what it was built from. Entries are appended under the mutex and
// published by the count; readers scan the published entries without a lock.
constexpr int kCapacity = 512;
struct Entry {
    const void *a;
    const void *b;
    int kind;
    const void *table;
};
std::mutex g_build;
Entry g_entries[kCapacity];
std::atomic<int> g_count{0};
std::atomic<int> g_last[kUnicodeForm + 1];  // per kind, the entry found last (a hint)

// The table of kind `kind` built from (a, b): found (the entry found last for the kind first), or
// made by `build` and published; null when the store is full.
template <typename Build>
const void *find_or_build(const void *a, const void *b, int kind, Build &&build) {
    auto matches = [&](int i) {
        return g_entries[i].a == a && g_entries[i].b == b && g_entries[i].kind == kind;
    };
    auto scan = [&](int from, int n) -> const void * {
        for (int i = from; i < n; ++i) {
            if (matches(i)) {
                g_last[kind].store(i, std::memory_order_relaxed);
                return g_entries[i].table;
            }
        }
        return nullptr;
    };
    const int seen = g_count.load(std::memory_order_acquire);
    const int last = g_last[kind].load(std::memory_order_relaxed);
    if (last < seen && matches(last)) return g_entries[last].table;
    if (const void *t = scan(0, seen)) return t;
    std::lock_guard<std::mutex> lock(g_build);
    const int n = g_count.load(std::memory_order_relaxed);
    if (const void *t = scan(seen, n)) return t;
    if (n == kCapacity) return nullptr;
    const void *t = build();
    g_entries[n] = Entry{a, b, kind, t};
    g_count.store(n + 1, std::memory_order_release);
    return t;
}

// The Unicode entry of a character read through its converter: its value, 0 for a combining mark
// or a character without Unicode value.
uint32_t unicode_entry(const TssNativeChar &ch, bool pair) {
    const CDbcs_Converter *cv = ch.converter;
    if (pair ? cv->IsCombiningPair(&ch) : cv->IsCombiningSingle(&ch)) return 0;
    const uint32_t u = unicode_of(cv, pair ? cv->PairToIndex(&ch) : cv->SingleToIndex(&ch));
    return u == kNoUnicode ? 0 : u;
}

// The packed TSS form that the code-set route writes for a character (given as local index
// `index` of `source`, or as TSS index `tss_index` when `source` is null), 0 when it substitutes.
uint32_t form_entry(const CDbcs_Converter *current, const CDbcs_Converter *source, uint16_t index,
                    uint16_t tss_index) {
    tssmbs bytes[4] = {0, 0, 0, 0};
    tssconv::TssWriter w;
    w.init(bytes, 4, TSS_CONV_NO_TERMINATOR);
    bool substituted = false;
    tssconv::put_partner_tss(w, substituted, current, source, index, tss_index);
    if (substituted) return 0;
    if (w.produced == 4 && bytes[0] == TSS_LEAD) return al_get_be32(bytes);
    if (w.produced == 1 && bytes[0] != 0 && bytes[0] != TSS_LEAD) return bytes[0];
    return 0;
}

// A native code as a table entry: 0 for the codes that the ordinary route substitutes.
uint16_t code_entry(uint16_t code) {
    return code > TSS_CODE_BLANK ? code : 0;
}

const TssNativeTable *build_native(const CDbcs_Converter *cv) {
    auto *t = new TssNativeTable{};
    t->converter = cv;
    int rows = 0;
    for (int b = 0; b < 256; ++b) {
        if (b < 0x80) {
            t->kind[b] = TSS_BYTE_ASCII;
            continue;
        }
        const TssNativeChar ch = {static_cast<uint8_t>(b), 0, cv};
        if (cv->IsLeadByte(&ch)) {
            t->kind[b] = TSS_BYTE_LEAD;
            t->row[b] = static_cast<uint8_t>(rows++);
        } else if (cv->IsValidSingleByte(&ch)) {
            t->kind[b] = TSS_BYTE_SINGLE;
            t->single_unicode[b] = unicode_entry(ch, false);
            t->single_tss[b] = form_entry(cv, cv, cv->SingleToIndex(&ch), 0);
        } else {
            t->kind[b] = TSS_BYTE_BAD;
        }
    }
    t->has_leads = rows > 0;
    for (int b = 0; b < 256; ++b) {
        for (int utf_t = 0; utf_t < 2; ++utf_t) {
            tssmbs bytes[4] = {static_cast<tssmbs>(b), 0, 0, 0};
            uint8_t length = 0;
            if (b < 0x80) {
                length = 1;
            } else if (t->kind[b] == TSS_BYTE_SINGLE) {
                const uint32_t entry = utf_t ? t->single_unicode[b] : t->single_tss[b];
                if (entry != 0 && utf_t) {
                    tssconv::unicode_tss_group(entry, bytes);
                    length = 4;
                } else if (entry != 0 && tss_form_is_four(entry)) {
                    tssconv::packed_tss_group(entry, bytes);
                    length = 4;
                } else if (entry != 0) {
                    bytes[0] = static_cast<tssmbs>(entry);
                    length = 1;
                }
            }
            std::memcpy(&t->run_out[utf_t][b], bytes, 4);
            t->run_len[utf_t][b] = length;
        }
    }
    auto *pair_unicode = new uint32_t[static_cast<size_t>(rows) * 256 + 1]();
    auto *pair_tss = new uint32_t[static_cast<size_t>(rows) * 256 + 1]();
    for (int b = 0x80; b < 256; ++b) {
        if (t->kind[b] != TSS_BYTE_LEAD) continue;
        const size_t base = static_cast<size_t>(t->row[b]) * 256;
        for (int s = 1; s < 256; ++s) {
            const TssNativeChar ch = {static_cast<uint8_t>(b), static_cast<uint8_t>(s), cv};
            if (!cv->IsValidPair(&ch)) continue;
            pair_unicode[base + s] = unicode_entry(ch, true);
            pair_tss[base + s] = form_entry(cv, cv, cv->PairToIndex(&ch), 0);
        }
    }
    t->pair_unicode = pair_unicode;
    t->pair_tss = pair_tss;
    return t;
}

const TssFormTable *build_form(const CDbcs_Converter *x) {
    auto *t = new TssFormTable{};
    for (int b = 0x80; b < 256; ++b)
        t->single_unicode[b] = unicode_entry(TssNativeChar{static_cast<uint8_t>(b), 0, x}, false);
    auto *pairs = new uint32_t[65536]();
    for (int b2 = 1; b2 < 256; ++b2)
        for (int b3 = 1; b3 < 256; ++b3)
            pairs[b2 * 256 + b3] = unicode_entry(
                TssNativeChar{static_cast<uint8_t>(b2), static_cast<uint8_t>(b3), x}, true);
    t->pair_unicode = pairs;
    return t;
}

const TssFormCodeTable *build_form_code(const CDbcs_Converter *target, const CDbcs_Converter *x) {
    auto *t = new TssFormCodeTable{};
    for (int b = 0x80; b < 256; ++b) {
        const TssNativeChar ch = {static_cast<uint8_t>(b), 0, x};
        t->single_code[b] = code_entry(TssEncodeCharToNative(target, &ch));
    }
    auto *pairs = new uint16_t[65536]();
    for (int b2 = 1; b2 < 256; ++b2) {
        for (int b3 = 1; b3 < 256; ++b3) {
            const TssNativeChar ch = {static_cast<uint8_t>(b2), static_cast<uint8_t>(b3), x};
            pairs[b2 * 256 + b3] = code_entry(TssEncodeCharToNative(target, &ch));
        }
    }
    t->pair_code = pairs;
    return t;
}

const uint16_t *build_unicode_code(const CDbcs_Converter *target) {
    auto *t = new uint16_t[65536]();
    for (uint32_t u = 0x80; u < 65536; ++u)
        t[u] = code_entry(TssEncodeTssIndexToNative(target, TssUnicodeToIndex(u)));
    return t;
}

const uint32_t *build_unicode_form(const CDbcs_Converter *current) {
    auto *t = new uint32_t[65536]();
    for (uint32_t u = 0; u < 0x80; ++u) t[u] = tssconv::memory_word(u, 0, 0, 0);
    for (uint32_t u = 0x80; u < 65536; ++u) {
        const uint32_t form = form_entry(current, nullptr, 0, TssUnicodeToIndex(u));
        t[u] = tss_form_is_four(form) ? tssconv::packed_tss_word(form)
                                      : tssconv::memory_word(form, 0, 0, 0);
    }
    return t;
}

}  // namespace

const TssNativeTable *TssNativeTableOf(const CDbcs_Converter *cv) {
    return static_cast<const TssNativeTable *>(
        find_or_build(cv, nullptr, kNative, [cv] { return build_native(cv); }));
}

const TssFormTable *TssFormTableOf(const CDbcs_Converter *x) {
    return static_cast<const TssFormTable *>(
        find_or_build(x, nullptr, kForm, [x] { return build_form(x); }));
}

const TssFormCodeTable *TssFormCodeTableOf(const CDbcs_Converter *target,
                                           const CDbcs_Converter *x) {
    return static_cast<const TssFormCodeTable *>(
        find_or_build(target, x, kFormCode, [target, x] { return build_form_code(target, x); }));
}

const uint16_t *TssUnicodeCodeTableOf(const CDbcs_Converter *target) {
    return static_cast<const uint16_t *>(find_or_build(
        target, nullptr, kUnicodeCode, [target] { return build_unicode_code(target); }));
}

const uint32_t *TssUnicodeFormTableOf(const CDbcs_Converter *current) {
    return static_cast<const uint32_t *>(find_or_build(
        current, nullptr, kUnicodeForm, [current] { return build_unicode_form(current); }));
}

extern "C" {

int TssConvertSetFastPaths(int on) {
    const int previous = tssconv::g_fast_paths ? 1 : 0;
    tssconv::g_fast_paths = on != 0;
    return previous;
}

int TssConvertFastPaths(void) {
    return tssconv::g_fast_paths ? 1 : 0;
}

}  // extern "C"

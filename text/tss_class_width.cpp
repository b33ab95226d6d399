// Display width of TSS text in the current code set.
#include <cstdlib>
#include <vector>

#include "text/tss_case.h"
#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_icu.h"
#include "text/tss_index.h"
#include "text/tss_init.h"

namespace {

// Measures how many columns TSS text takes up and uses that to cut or copy text to a column
// budget. A value first passes a fixed rule for ASCII, control and CF bytes; anything else is
// translated to its native code in the current code set, whose converter supplies the width. The
// string and array functions add up these widths and keep an escape state across bytes, so that
// sequences count nothing. Only the plain width totals switch to ICU in UTF-T mode; the position,
// count and fitting functions use the code-set rule in either mode.
constexpr int kWideArray = 8192;  // values of the local arrays of the string wrappers

// Native code in the current set of local index `local` of converter `reader`.
uint16_t code_in_current(const CDbcs_Converter *reader, uint16_t local) {
    // A local index is valid only within its own table. When both converters share a table it is
    // used directly; otherwise it goes through the common index into the current table. A missing
    // index is caught first, and the caller then measures the substitution character.
    const CDbcs_Converter *current = tss_codeset_converter();
    if (local == TSS_NO_LOCAL) return TSS_CODE_NONE;
    if (reader->table == current->table) return current->IndexToCode(&local);
    uint16_t j = TssIndexToLocal(current->table, TssLocalToIndex(reader->table, local));
    return current->IndexToCode(&j);
}

bool is_escape_start(tsswc wc) {
    return wc == 27;
}

// Columns of one value outside escape sequences: printable ASCII and line drawing 1, control,
// CF and the lead byte 0, the rest as the code set shows it.
int value_width(tsswc wc) {
    if (wc >= 0x20 && wc <= 0x7E) return 1;
    if (wc >= 0x80 && wc <= 0x8A) return 1;
    if (wc < 0x20 || wc == 0x7F || (wc >= 0x8B && wc <= 0x9B)) return 0;
    return TSSwc_width(wc);
}

}  // namespace

extern "C" {

int TSSnative_width(uint16_t code) {
    const CDbcs_Converter *current = tss_codeset_converter();
    // A character the current set lacks is measured as its substitution character, or as one
    // column if the set defines none.
    if (code == TSS_CODE_NONE) {
        code = current->SubstitutionCharacter();
        if (code == TSS_CODE_NONE) return 1;
    }
    if (code <= 0xFF) return 1;
    TssNativeChar c = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF), current};
    return current->PairDisplayWidth(&c);
}

int TSSwc_width(tsswc wc) {
    const CDbcs_Converter *current = tss_codeset_converter();
    uint16_t code;
    if (wc < 256) {
        const CDbcs_Converter *reader = (*current->SingleByteTssPartner())->native;
        TssNativeChar c = {static_cast<uint8_t>(wc), 0, reader};
        code = code_in_current(reader, reader->SingleToIndex(&c));
    } else {
        const tssmbs bytes[4] = {TSS_LEAD, static_cast<tssmbs>(wc >> 16),
                                 static_cast<tssmbs>(wc >> 8), static_cast<tssmbs>(wc)};
        // The second byte selects the path: 0xC0 and up is one column, 0xBC to 0xBF holds a
        // Unicode value, and anything lower belongs to a charset whose converter reads the last
        // two bytes as a pair.
        if (bytes[1] >= 0xC0) return 1;
        if (bytes[1] >= 0xBC) {
            uint32_t u = 0;
            if (!TssTssCharToUnicode(bytes, &u)) return 1;
            uint16_t j = TssIndexToLocal(current->table, TssUnicodeToIndex(u));
            code = current->IndexToCode(&j);
        } else {
            const CDbcs_Converter *reader = TssSelectCharset(bytes)->native;
            TssNativeChar c = {bytes[2], bytes[3], reader};
            code = code_in_current(reader, reader->PairToIndex(&c));
        }
    }
    if (code == TSS_CODE_BLANK) return 1;
    return TSSnative_width(code);
}

int TSSwidth_of_value(tsswc wc) {
    return value_width(wc);
}

int TSSmbswidth_plain(const tssmbs *s, int n) {
    if (s == nullptr) return 0;
    int width = 0;
    TssEscState esc{0, 0};
    for (int i = 0; i < n && s[i] != 0;) {
        const tssmbs b = s[i];
        // The lead byte is kept away from the escape state, so a four-byte character is measured
        // whole even while a sequence is open.
        if (b != TSS_LEAD && TSSesc_state(&esc, b) != 0) {
            ++i;
            continue;
        }
        if (b != TSS_LEAD) {
            width += value_width(b);
            ++i;
            continue;
        }
        // A character cut off by n or by a NUL ends the count; its bytes add no width.
        if (i + 4 > n || s[i + 1] == 0 || s[i + 2] == 0 || s[i + 3] == 0) break;
        // A Unicode TSS character of a printable ASCII, control or CF value counts as that value.
        uint32_t u = 0;
        // For example, U+0041 counts 1, while U+0009 and U+F8E0 count 0.
        if (s[i + 1] >= 0xBC && s[i + 1] <= 0xBF && TssTssCharToUnicode(s + i, &u) &&
            (u < 0x80 || (u >= 0xF8E0 && u <= 0xF8EF)))
            width += u >= 0x20 && u <= 0x7E ? 1 : 0;
        else
            width += TSSwc_width(TSSmbs2wc(s + i));
        i += 4;
    }
    return width;
}

int TSSmbswidth_n(const tssmbs *s, int n) {
    if (s == nullptr || n <= 0) return 0;
    if (TSSget_mbstore_mode() == TSS_STORAGE_UTF_T) return ICUMbsWidth_n(s, n);
    return TSSmbswidth_plain(s, n);
}

int TSSwcs_width(const tsswc *wcs, int count) {
    if (wcs == nullptr || count <= 0) return 0;
    // The array ends at its 0: room for the values it holds, not for the count asked.
    int values = 0;
    while (values < count && wcs[values] != 0) ++values;
    // Four bytes for each value plus the NUL: three values reserve 13 bytes.
    std::vector<tssmbs> bytes(static_cast<size_t>(values) * 4 + 1);
    int n = 0;
    for (int i = 0; i < values; ++i) n += TSSwc2mbs(wcs[i], bytes.data() + n);
    bytes[static_cast<size_t>(n)] = 0;
    return TSSmbswidth_n(bytes.data(), n);
}

int TSSwcs_width_pos(const tsswc *wcs, int width, int *sum) {
    int total = 0;
    int result = -1;
    TssEscState esc{0, 0};
    for (int i = 0; wcs != nullptr && wcs[i] != 0; ++i) {
        const tsswc wc = wcs[i];
        // The state is consulted only at an ESC or inside an open sequence; values of 256 and
        // above never reach it.
        if (wc < 256 && (is_escape_start(wc) || esc.state != 0) &&
            TSSesc_state(&esc, static_cast<unsigned char>(wc)) != 0)
            continue;
        if (wc >= 0x8B && wc <= 0x9A) continue;
        const int w = value_width(wc);
        // With width 3 and two characters of two columns each, the second would make 4, so the
        // result is index 1 and the sum 2.
        if (total + w > width) {
            result = i;
            break;
        }
        total += w;
    }
    if (sum != nullptr) *sum = total;
    return result;
}

int TSSwcs_count_width(const tsswc *wcs, int width) {
    // The index of the first value that does not fit equals the number of values before it,
    // including zero-width ones.
    const int pos = TSSwcs_width_pos(wcs, width, nullptr);
    return pos >= 0 ? pos : TSSwcslen(wcs);
}

int TSSmbs_width_pos(const tssmbs *s, int width, int *sum) {
    std::vector<tsswc> wcs(kWideArray);
    // The position found later counts characters, not bytes of s.
    TSSmbs2wcs_n(TSS_NO_BOUND, wcs.data(), s, kWideArray);
    return TSSwcs_width_pos(wcs.data(), width, sum);
}

int TSSmbs_count_width(const tssmbs *s, int width) {
    std::vector<tsswc> wcs(kWideArray);
    TSSmbs2wcs_n(TSS_NO_BOUND, wcs.data(), s, kWideArray);
    return TSSwcs_count_width(wcs.data(), width);
}

int TSSmbs_fit_width(const tssmbs *source, tssmbs *target, TssFitWidth *lim) {
    if (lim == nullptr || target == nullptr || lim->max_bytes <= 0) return 0;
    const int room = lim->max_bytes - 1;  // keep one byte for the NUL
    int out = 0;
    int width = 0;
    int i = 0;
    bool filled = false;
    while (source != nullptr && source[i] != 0) {
        const tssmbs b = source[i];
        if (b == 27) {
            // The whole escape sequence, or nothing of it.
            TssEscState esc{0, 0};
            int len = 0;
            // The byte that returns the state to 0 still belongs to the sequence, so it is counted
            // before the loop ends.
            while (source[i + len] != 0 && TSSesc_state(&esc, source[i + len]) != 0) {
                ++len;
                if (esc.state == 0) break;
            }
            // An ESC that opens no sequence is handled as one byte, which keeps the outer loop
            // advancing.
            if (len == 0) len = 1;
            if (!lim->drop_escapes) {
                if (out + len > room) break;
                for (int k = 0; k < len; ++k) target[out++] = source[i + k];
            }
            i += len;
            continue;
        }
        if (b >= 0x8B && b <= 0x9A && lim->skip_cf) {
            ++i;
            continue;
        }
        int len = 1;
        tsswc wc = b;
        if (b == TSS_LEAD) {
            if (source[i + 1] == 0 || source[i + 2] == 0 || source[i + 3] == 0) break;
            len = 4;
            wc = TSSmbs2wc(source + i);
        }
        const int w = value_width(wc);
        // Zero-width characters still pass once the columns are full, since only a positive width
        // can exceed the limit.
        if (width + w > lim->max_width) {
            // The fill byte needs three free bytes in the target, and writing it turns off the
            // blank padding below.
            if (lim->fill_byte != 0 && lim->max_bytes - out >= 3) {
                target[out++] = static_cast<tssmbs>(lim->fill_byte);
                filled = true;
            }
            break;
        }
        if (out + len > room) break;
        for (int k = 0; k < len; ++k) target[out++] = source[i + k];
        width += w;
        i += len;
    }
    // Without a fill byte, a two-column character that meets one free column leaves that column to
    // a blank, provided a byte is free.
    if (!filled && lim->pad_blanks)
        while (width < lim->max_width && out < room) {
            target[out++] = ' ';
            ++width;
        }
    if (out < lim->max_bytes) target[out] = 0;
    lim->width_used = width;
    lim->end = target + out;
    return out;
}

}  // extern "C"

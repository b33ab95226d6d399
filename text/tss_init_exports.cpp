// The exported text conversions and the blanking of characters the current code set lacks.
#include <cstring>
#include <vector>

#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_error.h"
#include "text/tss_init.h"
#include "zdb_tss.h"

namespace {

constexpr int kTargetTooSmall = 41;  // "Target string (%d) not big enough (source %d)\n"
constexpr int kSubstituted = 29;     // "Can't convert EXT character 0x%x\n"
constexpr int kBadSwitch = 38;       // "Illegal switch value: %d\n"

TssConvertRequest make_request(int source_length, int target_size, int flags) {
    TssConvertRequest r{};
    r.source_length = source_length;
    r.char_limit = -1;
    r.target_size = static_cast<uint32_t>(target_size);
    r.flags = flags;
    return r;
}

// Turns a pipeline result into the result of an exported converter. `keep_partial` makes bad
// data and substitutions return the bytes written (only the native-to-TSS export offers it).
int map_result(const char *routine, int result, const TssConvertRequest &request, int source_length,
               int target_size, bool keep_partial) {
    if (result >= 0) return static_cast<int>(request.target_used);
    switch (result) {
        case TSS_CONV_BAD_DATA:
            return keep_partial ? static_cast<int>(request.target_used) : -1;
        case TSS_CONV_TOO_SMALL:
            tss_error(TSS_SEV_WARNING, routine, kTargetTooSmall, target_size, source_length);
            return -1;
        case TSS_CONV_SUBSTITUTED:
            tss_error(TSS_SEV_WARNING, routine, kSubstituted, 0);
            return keep_partial ? static_cast<int>(request.target_used) : -3;
        default:
            tss_error(TSS_SEV_ERROR, routine, kBadSwitch, result);
            return static_cast<int>(request.target_used);
    }
}

// The bytes a Native-to-TSS conversion wrote into a target of `target_size` bytes. The request
// counts every byte produced, also those past a full target: then the conversion runs again
// into a scratch buffer that holds them all, and the written part is the longest run of whole
// characters within the target (a four-byte character is written whole or not at all).
int native_to_tss_written(const unsigned char *source, int source_length, int target_size,
                          const TssConvertRequest &request) {
    const uint32_t produced = request.target_used;
    if (produced <= static_cast<uint32_t>(target_size)) return static_cast<int>(produced);
    std::vector<tssmbs> all(produced);
    TssConvertRequest again =
        make_request(source_length, static_cast<int>(produced), request.flags);
    TssConvertErrorFn saved = TssConvertSetErrorHook(nullptr);  // reported by the first run
    TssConvertNativeToTss(source, all.data(), &again);
    TssConvertSetErrorHook(saved);
    int written = 0;
    while (written < target_size) {
        const int length = all[static_cast<size_t>(written)] == TSS_LEAD ? 4 : 1;
        if (written + length > target_size) break;
        written += length;
    }
    return written;
}

bool bad_arguments(const void *target, const void *source, int target_size) {
    return target == nullptr || source == nullptr || target_size < 0;
}

}  // namespace

extern "C" {

int TSSextmbs_n2tssmbs_n(unsigned char *target, const unsigned char *source, int source_length,
                         int target_size, int keep_partial) {
    if (bad_arguments(target, source, target_size)) return -1;
    if (TSSlatin1_fast_path()) {
        // Latin-1 text is TSS text already: copy up to the NUL within both bounds.
        int limit = source_length < 0 || source_length > target_size ? target_size : source_length;
        int n = 0;
        while (n < limit && source[n] != '\0') {
            target[n] = source[n];
            ++n;
        }
        target[n] = '\0';
        return n;
    }
    TssConvertRequest request = make_request(source_length, target_size, TSS_CONV_STOP_AT_NUL);
    const int result = TssConvertNativeToTss(source, target, &request);
    if (result == TSS_CONV_BAD_DATA && keep_partial != 0)
        return native_to_tss_written(source, source_length, target_size, request);
    return map_result("TSSextmbs_n2tssmbs_n", result, request, source_length, target_size,
                      keep_partial != 0);
}

int TSStssmbs_n2extmbs_n(unsigned char *target, const unsigned char *source, int source_length,
                         int target_size) {
    if (bad_arguments(target, source, target_size)) return -1;
    TssConvertRequest request = make_request(source_length, target_size, TSS_CONV_STOP_AT_NUL);
    const int result = TssConvertTssToNative(source, target, &request);
    return map_result("TSStssmbs_n2extmbs_n", result, request, source_length, target_size, false);
}

int TSSunicode_n2tssmbs_n(unsigned char *target, const unsigned char *source, int target_size,
                          int source_length, int flags) {
    if (bad_arguments(target, source, target_size)) return -1;
    TssConvertRequest request =
        make_request(source_length, target_size, flags | TSS_CONV_STOP_AT_NUL);
    const int result = TssConvertUtf16BytesToTss(source, target, &request);
    return map_result("TSSunicode_n2tssmbs_n", result, request, source_length, target_size, false);
}

int TSStssmbs_n2unicode_n(unsigned char *target, const unsigned char *source, int target_size,
                          int source_length, int flags) {
    if (bad_arguments(target, source, target_size)) return -1;
    TssConvertRequest request =
        make_request(source_length, target_size, flags | TSS_CONV_STOP_AT_NUL);
    const int result = TssConvertTssToUtf16Bytes(source, target, &request);
    return map_result("TSStssmbs_n2unicode_n", result, request, source_length, target_size, false);
}

void TSSdontreadunicode(void) {}

int TSSblank_unconvertible(tssmbs *text, int length) {
    if (text == nullptr || length <= 0) return 0;
    int first = 0;
    int position = 0;  // characters seen, 1-based positions
    int i = 0;
    TssConvertErrorFn saved = TssConvertSetErrorHook(nullptr);  // data errors are expected here
    while (i < length && text[i] != '\0') {
        ++position;
        if (text[i] < 0x80) {
            ++i;
            continue;
        }
        unsigned char out[4];
        TssConvertRequest request = make_request(length - i, 4, TSS_CONV_NO_TERMINATOR);
        request.char_limit = 1;
        const int result = TssConvertTssToNative(text + i, out, &request);
        int used = request.source_used > 0 ? request.source_used : 1;
        if (result <= 0) {
            for (int k = 0; k < used && i + k < length && text[i + k] != '\0'; ++k)
                text[i + k] = ' ';
            if (first == 0) first = position;
        }
        i += used;
    }
    TssConvertSetErrorHook(saved);
    return first;
}

}  // extern "C"

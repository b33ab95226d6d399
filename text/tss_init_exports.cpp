// The exported text conversions and the blanking of characters the current code set lacks.
#include <cstring>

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

#include "db/lib/sql/ValueStore/SQLValueText.h"

#include "text/tss_case.h"
#include "text/tss_collate.h"
#include "text/tss_convert.h"

namespace {

const tssmbs *Tss(const char *text) {
    return reinterpret_cast<const tssmbs *>(text);
}

// Runs one conversion into `target` without a terminator; a NUL in the source ends it, since the
// store keeps its text NUL-terminated.
template <typename Source, typename Convert>
int ConvertToTss(const Source *source, int length, char *target, int targetSize, int flags,
                 Convert convert) {
    if (length < 0) length = 0;
    if (targetSize < 0) targetSize = 0;
    TssConvertRequest request{};
    request.source_length = length;
    request.char_limit = -1;
    request.target_size = static_cast<uint32_t>(targetSize);
    request.flags = flags | TSS_CONV_NO_TERMINATOR | TSS_CONV_STOP_AT_NUL;
    int result = convert(source, reinterpret_cast<tssmbs *>(target), &request);
    if (result < 0) return result;  // the text layer's codes are the SQLTextConversionError ones
    return static_cast<int>(request.target_used);
}

}  // namespace

int SQLTextEqual(const char *a, int lengthA, const char *b, int lengthB) {
    return TssBinaryNNCmp(Tss(a), Tss(b), lengthA < 0 ? 0 : lengthA, lengthB < 0 ? 0 : lengthB);
}

int SQLTextCollate(const char *a, int lengthA, const char *b, int lengthB) {
    return TssMbsNNCmp(Tss(a), lengthA < 0 ? 0 : lengthA, Tss(b), lengthB < 0 ? 0 : lengthB);
}

void SQLTextConvertCase(char *text, int length, int upper) {
    if (text == nullptr || length <= 0) return;
    TssStringConvertCase(reinterpret_cast<tssmbs *>(text), length, upper);
}

int SQLTextNativeToTss(const char *source, int length, char *target, int targetSize) {
    return ConvertToTss(reinterpret_cast<const unsigned char *>(source), length, target, targetSize,
                        0, TssConvertNativeToTss);
}

int SQLTextUtf16ToTss(const char *source, int length, char *target, int targetSize) {
    // Bytes in, low byte first: the byte-order bits stay 0.
    return ConvertToTss(reinterpret_cast<const unsigned char *>(source), length, target, targetSize,
                        0, TssConvertUtf16BytesToTss);
}

// The conversion engine's process-wide hooks, its storage-mode setting and its error reporter.
#include "text/tss_convert.h"
#include "text/tss_init.h"

#include <cstdio>

#include "text/tss_convert_impl.h"
#include "text/tss_error.h"

// Callers lay the request out as seven 32-bit fields.
static_assert(sizeof(TssConvertRequest) == 28, "TssConvertRequest is seven 32-bit fields");

namespace {

// Keeps the process-wide state of the conversion engine: the storage mode and the hook pointers,
// together with the default functions behind them. Conversions reach the error and UTF-T hooks
// through report and utf_t_answer, which also decide what an empty hook means. Everything here is
// a plain variable without locking, so set it up before conversions run on other threads.
int g_storage_mode = 0;  // not set yet: treated as code-set mode

// The text-layer warning that carries a conversion error ("*** Error in %s:\n").
constexpr int kConvertErrorMessage = 21;

// Any mode other than TSS_STORAGE_UTF_T, including the initial 0, answers no. An empty hook
// answers yes, so installing the defaults before setting a mode switches conversions to code-set
// forms.
int default_utf_t() {
    return g_storage_mode == TSS_STORAGE_UTF_T;
}
// Selector 2 stands for U+007F and 0 for U+FFFD, here and in the TSS pair below.
int default_native_del() {
    return static_cast<int>(TSSget_native_ultimate(2));
}
int default_native_fffd() {
    return static_cast<int>(TSSget_native_ultimate(0));
}
int default_tss_del() {
    return static_cast<int>(TssStringGetUltimValue(2));
}
int default_tss_fffd() {
    return static_cast<int>(TssStringGetUltimValue(0));
}

// Both parameters deduce Fn, so slot and value must have the same type. The read and the write are
// separate steps, not an atomic swap.
template <typename Fn>
Fn exchange(Fn &slot, Fn fn) {
    Fn previous = slot;
    slot = fn;
    return previous;
}

}  // namespace

extern "C" {

TssConvertErrorFn TssConvertErrorHook = nullptr;
TssConvertAnswerFn TssConvertUtfTHook = nullptr;
TssConvertAnswerFn TssConvertNativeDelHook = nullptr;
TssConvertAnswerFn TssConvertNativeFffdHook = nullptr;
TssConvertAnswerFn TssConvertTssDelHook = nullptr;
TssConvertAnswerFn TssConvertTssFffdHook = nullptr;

// Overwrites whatever is installed, so a program's own hooks must be set after this call.
void TssConvertInstallHooks(void) {
    TssConvertErrorHook = tss_convert_error_report;
    TssConvertUtfTHook = default_utf_t;
    TssConvertNativeDelHook = default_native_del;
    TssConvertNativeFffdHook = default_native_fffd;
    TssConvertTssDelHook = default_tss_del;
    TssConvertTssFffdHook = default_tss_fffd;
}

TssConvertErrorFn TssConvertSetErrorHook(TssConvertErrorFn fn) {
    return exchange(TssConvertErrorHook, fn);
}
// Null selects UTF-T mode, not the default; keep the returned pointer to restore the earlier hook.
TssConvertAnswerFn TssConvertSetUtfTHook(TssConvertAnswerFn fn) {
    return exchange(TssConvertUtfTHook, fn);
}
TssConvertAnswerFn TssConvertResetNativeDelHook(void) {
    return exchange(TssConvertNativeDelHook, &default_native_del);
}
TssConvertAnswerFn TssConvertResetNativeFffdHook(void) {
    return exchange(TssConvertNativeFffdHook, &default_native_fffd);
}
TssConvertAnswerFn TssConvertResetTssDelHook(void) {
    return exchange(TssConvertTssDelHook, &default_tss_del);
}
TssConvertAnswerFn TssConvertResetTssFffdHook(void) {
    return exchange(TssConvertTssFffdHook, &default_tss_fffd);
}

void tss_convert_error_report(const char *routine, const char *format, va_list args) {
    char text[512];
    int n = std::snprintf(text, sizeof text, "%s:\n", routine != nullptr ? routine : "");
    if (n < 0) n = 0;
    // snprintf returns the length it wanted, which a long routine name can push past the buffer.
    // With n = 600 the subtraction would wrap to a huge size, so the message is left out.
    if (static_cast<size_t>(n) < sizeof text)
        std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, args);
    tss_error(TSS_SEV_WARNING, nullptr, kConvertErrorMessage, text);
}

int TssConvertGetStorageMode(void) {
    return g_storage_mode;
}
// The mode is stored unchecked.
int TssConvertSetStorageMode(int mode) {
    return exchange(g_storage_mode, mode);
}

}  // extern "C"

namespace tssconv {

void report(const char *routine, const char *format, ...) {
    // Read once, so the pointer tested is the pointer called.
    TssConvertErrorFn hook = TssConvertErrorHook;
    if (hook == nullptr) return;
    va_list args;
    va_start(args, format);
    hook(routine, format, args);
    va_end(args);
}

bool utf_t_answer() {
    TssConvertAnswerFn hook = TssConvertUtfTHook;
    return hook == nullptr || hook() != 0;
}

}  // namespace tssconv

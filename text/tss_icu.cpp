// The ICU binding: loads the system's ICU through the shared-library loader on first use and
// binds the functions the text layer calls by their versioned names.
#include "text/tss_icu.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/al_log.h"
#include "platform/al_shlib.h"

namespace {

constexpr const char *kSource = "icu_wrapper";
constexpr const char *kKeyword = "initialize_icuwrappers";
// Majors probed when the plain library name does not load, newest first.
constexpr int kNewestMajor = 120;
constexpr int kOldestMajor = 40;

std::mutex g_bind_mutex;
std::atomic<bool> g_bound{false};
std::string g_common_name = "icuuc";
std::string g_i18n_name = "icui18n";
std::string g_suffix;

// Every stub has the signature of the function it stands for: it binds, then calls the bound
// function with the caller's arguments.
template <typename F>
struct Stub;
template <typename R, typename... A>
struct Stub<R (*)(A...)> {
    template <R (*TssIcuApi::*Field)(A...)>
    static R call(A... args) {
        if (!g_bound.load(std::memory_order_acquire)) initialize_icuwrappers();
        R (*fn)(A...) = tss_icu.*Field;
        if (fn == nullptr || fn == &call<Field>) std::exit(1);
        return fn(args...);
    }
};

#define TSS_ICU_STUB(field) &Stub<decltype(TssIcuApi::field)>::call<&TssIcuApi::field>

struct Binding {
    const char *name;
    bool i18n;                // in "icui18n", else in "icuuc"
    void (*store)(void *fn);  // stores the looked-up address (null included)
};

// Stores a looked-up address (null included) into one field of the table.
template <auto Field>
void store(void *fn) {
    tss_icu.*Field = reinterpret_cast<std::remove_reference_t<decltype(tss_icu.*Field)>>(fn);
}

#define TSS_ICU_BIND(field, in_i18n)                 \
    Binding {                                        \
#field, in_i18n, &store < &TssIcuApi::field> \
    }

const Binding kBindings[TSS_ICU_FUNCTION_COUNT] = {
    TSS_ICU_BIND(u_init, false),
    TSS_ICU_BIND(u_charType, false),
    TSS_ICU_BIND(u_charName, false),
    TSS_ICU_BIND(u_errorName, false),
    TSS_ICU_BIND(u_getIntPropertyValue, false),
    TSS_ICU_BIND(u_getCombiningClass, false),
    TSS_ICU_BIND(u_hasBinaryProperty, false),
    TSS_ICU_BIND(u_isdigit, false),
    TSS_ICU_BIND(u_isWhitespace, false),
    TSS_ICU_BIND(u_strToLower, false),
    TSS_ICU_BIND(u_strToUpper, false),
    TSS_ICU_BIND(u_strToUTF8, false),
    TSS_ICU_BIND(uiter_setString, false),
    TSS_ICU_BIND(uiter_previous32, false),
    TSS_ICU_BIND(uiter_current32, false),
    TSS_ICU_BIND(uiter_next32, false),
    TSS_ICU_BIND(unorm_normalize, false),
    TSS_ICU_BIND(unorm_quickCheckWithOptions, false),
    TSS_ICU_BIND(ucol_setStrength, true),
    TSS_ICU_BIND(ucol_open, true),
    TSS_ICU_BIND(ucol_strcoll, true),
    TSS_ICU_BIND(ucol_strcollIter, true),
    TSS_ICU_BIND(ucol_setAttribute, true),
};

// Logs a binding failure and ends the process (on standard error too when the log has no
// destination yet).
[[noreturn]] void binding_failed(const char *format, ...) ZDB_PRINTF(1, 2);
void binding_failed(const char *format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_fatal_mesg(kSource, __LINE__, kKeyword, 0, "%s", text);
    std::exit(1);
}

// The major version in a loaded library's real file name ("libicuuc.so.72.1" -> 72), else 0.
int loaded_major(void *handle) {
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return 0;
    char *real = realpath(map->l_name, nullptr);
    std::string path = real != nullptr ? real : map->l_name;
    std::free(real);
    size_t so = path.rfind(".so.");
    if (so == std::string::npos) return 0;
    return std::atoi(path.c_str() + so + 4);
}

std::string versioned_file(const std::string &name, int major) {
    return "lib" + name + ".so." + std::to_string(major);
}

// Loads a library by its plain name, else by "lib<name>.so.<major>" for the given major (when
// known) or for every major from the newest down. Quiet: the caller reports the failure.
void *load_library(const std::string &name, int major) {
    if (major > 0) {
        if (void *h = sli_load_quiet(nullptr, versioned_file(name, major).c_str())) return h;
        return sli_load_quiet(nullptr, name.c_str());
    }
    if (void *h = sli_load_quiet(nullptr, name.c_str())) return h;
    for (int m = kNewestMajor; m >= kOldestMajor; --m)
        if (void *h = sli_load_quiet(nullptr, versioned_file(name, m).c_str())) return h;
    return nullptr;
}

// The suffix under which the library exports u_init: "_<major>" for the file's own major first,
// then no suffix, then every other major.
std::string find_suffix(void *common, int major) {
    auto has = [&](const std::string &suffix) {
        return sli_get_symbol_quiet(common, ("u_init" + suffix).c_str()) != nullptr;
    };
    if (major > 0 && has("_" + std::to_string(major))) return "_" + std::to_string(major);
    if (has("")) return "";
    for (int m = kNewestMajor; m >= kOldestMajor; --m)
        if (m != major && has("_" + std::to_string(m))) return "_" + std::to_string(m);
    return major > 0 ? "_" + std::to_string(major) : "";
}

// The table before any binding: every function but u_init is its stub.
constexpr TssIcuApi kUnbound = {
    nullptr,
    TSS_ICU_STUB(u_charType),
    TSS_ICU_STUB(u_charName),
    TSS_ICU_STUB(u_errorName),
    TSS_ICU_STUB(u_getIntPropertyValue),
    TSS_ICU_STUB(u_getCombiningClass),
    TSS_ICU_STUB(u_hasBinaryProperty),
    TSS_ICU_STUB(u_isdigit),
    TSS_ICU_STUB(u_isWhitespace),
    TSS_ICU_STUB(u_strToLower),
    TSS_ICU_STUB(u_strToUpper),
    TSS_ICU_STUB(u_strToUTF8),
    TSS_ICU_STUB(uiter_setString),
    TSS_ICU_STUB(uiter_previous32),
    TSS_ICU_STUB(uiter_current32),
    TSS_ICU_STUB(uiter_next32),
    TSS_ICU_STUB(unorm_normalize),
    TSS_ICU_STUB(unorm_quickCheckWithOptions),
    TSS_ICU_STUB(ucol_setStrength),
    TSS_ICU_STUB(ucol_open),
    TSS_ICU_STUB(ucol_strcoll),
    TSS_ICU_STUB(ucol_strcollIter),
    TSS_ICU_STUB(ucol_setAttribute),
};

}  // namespace

extern "C" {

TssIcuApi tss_icu = kUnbound;

void initialize_icuwrappers(void) {
    if (g_bound.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(g_bind_mutex);
    if (g_bound.load(std::memory_order_relaxed)) return;

    void *common = load_library(g_common_name, 0);
    if (common == nullptr)
        binding_failed("Failed to open shared library %s", g_common_name.c_str());
    const int major = loaded_major(common);
    void *i18n = load_library(g_i18n_name, major);
    if (i18n == nullptr) binding_failed("Failed to open shared library %s", g_i18n_name.c_str());

    const std::string suffix = find_suffix(common, major);
    int found = 0;
    for (const Binding &b : kBindings) {
        const std::string symbol = b.name + suffix;
        void *fn = sli_get_symbol(b.i18n ? i18n : common, symbol.c_str());
        b.store(fn);
        if (fn != nullptr) ++found;
    }
    if (found < TSS_ICU_FUNCTION_COUNT) binding_failed("Failed resolve all needed ICU symbols");

    TssIcuErrorCode status = 0;
    tss_icu.u_init(&status);
    if (status > 0) binding_failed("Failed to initialize ICU");
    g_suffix = suffix;
    g_bound.store(true, std::memory_order_release);
}

int tss_icu_is_bound(void) {
    return g_bound.load(std::memory_order_acquire) ? 1 : 0;
}

const char *tss_icu_symbol_suffix(void) {
    return tss_icu_is_bound() ? g_suffix.c_str() : "";
}

void tss_icu_forget_binding(void) {
    std::lock_guard<std::mutex> lock(g_bind_mutex);
    tss_icu = kUnbound;
    g_suffix.clear();
    g_common_name = "icuuc";
    g_i18n_name = "icui18n";
    tss_icu_forget_collator();
    g_bound.store(false, std::memory_order_release);
}

void tss_icu_set_library_names(const char *common, const char *i18n) {
    std::lock_guard<std::mutex> lock(g_bind_mutex);
    if (g_bound.load(std::memory_order_relaxed)) return;
    if (common != nullptr) g_common_name = common;
    if (i18n != nullptr) g_i18n_name = i18n;
}

}  // extern "C"

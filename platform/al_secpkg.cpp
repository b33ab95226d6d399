// Security packages: finds a package in the installation's list, loads its library, and passes
// the operations on handles to the package's provider.
#include "platform/al_secpkg.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/al_env.h"
#include "platform/al_log.h"
#include "platform/al_shlib.h"

// Opens security packages on demand and routes credential and context operations to their
// providers. The installation's list is searched by name, the library it names is loaded, and the
// provider its entry point returns is kept in a process-wide table for later lookups. Acquiring
// credentials stores the package and the provider's object in the caller's handle; later steps go
// straight from that handle to the provider. The initiating and accepting sides share one routine
// for checks and results. Handles point into the table, so they must be released before
// secpkg_forget empties it.
struct secpkg_package {
    std::string name;
    void *library = nullptr;
    const secpkg_provider *provider = nullptr;
};

namespace {

const char *const kSource = "al_secpkg";
const char *const kKeyword = "secpkg";
constexpr size_t kLineMax = 1024;

// Held by pointer so that a package record keeps its address when the vector grows; handles store
// that address.
std::vector<std::unique_ptr<secpkg_package>> g_packages;

// One line of the list: the package, its library and the settings after them.
struct ListLine {
    std::string library;
    std::string settings;
};

// Looks `name` up in the installation's list. True with `out` filled when a line names it.
bool find_in_list(const char *name, ListLine *out) {
    const std::string path = std::string(get_khu_ex(KHU_SLASH_FORM)) + "/" + SECPKG_LIST_FILE;
    FILE *f = std::fopen(path.c_str(), "re");
    // A list that cannot be opened gives the same result as a name that no line holds.
    if (f == nullptr) return false;
    char line[kLineMax];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
        // fgets stores at most 1023 characters here, so a missing newline before the end of the
        // file means the line did not fit. A last line without a newline sets the end-of-file mark
        // and is still parsed.
        if (std::strchr(line, '\n') == nullptr && !std::feof(f)) {
            int c;  // an over-long line is skipped whole
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        // Cuts at the first '#' anywhere, so neither a library name nor a setting can contain one.
        // "demo X a=1 b # note" yields library "X" and settings "a=1 b".
        if (char *hash = std::strchr(line, '#')) *hash = '\0';
        const char *blanks = " \t\r\n";
        char *p = line + std::strspn(line, blanks);
        const size_t name_length = std::strcspn(p, blanks);
        // The whole first word must match, case included; blank and comment lines have a name
        // length of 0.
        if (name_length == 0 || std::string(p, name_length) != name) continue;
        p += name_length;
        p += std::strspn(p, blanks);
        const size_t library_length = std::strcspn(p, blanks);
        if (library_length == 0) {
            Log_mesg(kSource, __LINE__, kKeyword, 0, "%s: package '%s' names no library",
                     path.c_str(), name);
            // The search goes on, so a later line with the same name and a library can still
            // serve.
            continue;
        }
        out->library.assign(p, library_length);
        p += library_length;
        p += std::strspn(p, blanks);
        // Inner blanks of the settings stay as written; the loop below strips trailing ones, among
        // them the newline that fgets keeps.
        std::string settings = p;
        while (!settings.empty() && std::strchr(blanks, settings.back()) != nullptr)
            settings.pop_back();
        out->settings = settings;
        found = true;
    }
    std::fclose(f);
    return found;
}

// The opened package of `name`, opening it on first use; null when it does not exist.
secpkg_package *find_package(const char *name) {
    // The length limit is also what lets secpkg_query_package copy the name into its fixed array
    // without a check of its own.
    if (name == nullptr || *name == '\0' || std::strlen(name) > SECPKG_NAME_MAX) return nullptr;
    // An opened package is served from the table without reading the list again, so a changed line
    // takes effect only after secpkg_forget. Failed openings are not remembered and are tried anew
    // on the next call.
    for (const auto &p : g_packages)
        if (p->name == name) return p.get();
    ListLine line;
    if (!find_in_list(name, &line)) return nullptr;
    void *library = sli_load(nullptr, line.library.c_str());
    if (library == nullptr) return nullptr;
    const auto open =
        reinterpret_cast<secpkg_open_fn>(sli_get_function(library, SECPKG_OPEN_SYMBOL));
    // Starts empty so that the log line below has a terminated string even when the entry point
    // writes no reason.
    char error[256] = "";
    const secpkg_provider *provider =
        open != nullptr ? open(name, line.settings.c_str(), get_khu_ex(KHU_SLASH_FORM), error,
                               static_cast<int>(sizeof error))
                        : nullptr;
    // The version is tested before the function pointers, as the layout is known for that version
    // alone. The operations tested here are later called without a null check; close is optional
    // and is tested at each call.
    if (provider == nullptr || provider->version != SECPKG_PROVIDER_VERSION ||
        provider->acquire == nullptr || provider->initialize == nullptr ||
        provider->accept == nullptr || provider->complete == nullptr ||
        provider->delete_context == nullptr || provider->free_credentials == nullptr) {
        if (open != nullptr)
            Log_mesg(kSource, __LINE__, kKeyword, 0, "Package '%s' of '%s' cannot be opened: %s",
                     name, line.library.c_str(),
                     provider == nullptr ? error : "unknown provider version");
        if (provider != nullptr && provider->close != nullptr) provider->close(provider->state);
        sli_unload(library);
        return nullptr;
    }
    auto package = std::make_unique<secpkg_package>();
    package->name = name;
    package->library = library;
    package->provider = provider;
    g_packages.push_back(std::move(package));
    return g_packages.back().get();
}

// Tells a filled handle from an empty one; it cannot tell whether the package or object still
// exists.
bool valid(const secpkg_handle *h) {
    return h != nullptr && h->package != nullptr && h->object != nullptr;
}

void empty(secpkg_handle *h) {
    if (h == nullptr) return;
    h->package = nullptr;
    h->object = nullptr;
}

// The common part of both sides of a step.
template <typename Step>
secpkg_status context_step(secpkg_handle *credentials, secpkg_handle *context, uint32_t data_rep,
                           secpkg_handle *new_context, void *output, uint32_t *output_length,
                           uint32_t *attributes, Step step) {
    // The template serves both directions: it checks the handles, replaces optional pointers by
    // local ones, runs the step and stores the result.
    if (!valid(credentials) || new_context == nullptr) return SECPKG_E_INVALID_HANDLE;
    // A context can be continued only with credentials of the package that made it, because its
    // object is passed to the provider of the credentials.
    if (context != nullptr && (!valid(context) || context->package != credentials->package))
        return SECPKG_E_INVALID_HANDLE;
    if (data_rep != SECPKG_NATIVE_DREP) return SECPKG_E_UNSUPPORTED_FUNCTION;
    uint32_t ignored_length = 0;
    if (output_length == nullptr) output_length = &ignored_length;
    // Without an output buffer the capacity is reported as 0, whatever the caller's length says.
    if (output == nullptr) *output_length = 0;
    uint32_t ignored_attributes = 0;
    if (attributes == nullptr) attributes = &ignored_attributes;
    const secpkg_provider *provider = credentials->package->provider;
    // A null object asks the provider to make a new context and store it through the pointer. The
    // local copy keeps the caller's handle unchanged if the step fails.
    void *object = context != nullptr ? context->object : nullptr;
    const secpkg_status status =
        step(provider, credentials->object, &object, output, output_length, attributes);
    // Informational values such as 0x00090312 have the top bit clear and pass on as successes. On
    // failure the length becomes 0, so no token appears to be waiting, and new_context keeps its
    // content; when it is the same handle as context, that context can still be deleted.
    if (SECPKG_FAILED(status)) {
        *output_length = 0;
        return status;
    }
    new_context->package = credentials->package;
    new_context->object = object;
    return status;
}

}  // namespace

extern "C" {

secpkg_status secpkg_query_package(const char *package, secpkg_info **info) {
    if (info == nullptr) return SECPKG_E_INVALID_HANDLE;
    *info = nullptr;
    // Building strings and growing the table can throw; the exception is turned into a status here
    // so that it does not leave a C interface.
    try {
        const secpkg_package *p = find_package(package);
        if (p == nullptr) return SECPKG_E_PACKAGE_NOT_FOUND;
        auto *record = new (std::nothrow) secpkg_info{};
        if (record == nullptr) return SECPKG_E_INSUFFICIENT_MEMORY;
        // Copies the terminating NUL too: at most 63 + 1 bytes into an array of 64.
        std::memcpy(record->name, p->name.c_str(), p->name.size() + 1);
        record->max_token = p->provider->max_token;
        record->capabilities = p->provider->capabilities;
        *info = record;
        return SECPKG_OK;
    } catch (const std::bad_alloc &) {
        return SECPKG_E_INSUFFICIENT_MEMORY;
    }
}

void secpkg_free_info(secpkg_info *info) {
    // Matches the new in secpkg_query_package; a record must not be given to free().
    delete info;
}

secpkg_status secpkg_acquire_credentials(const char *package, int direction,
                                         secpkg_handle *credentials) {
    if (credentials == nullptr) return SECPKG_E_INVALID_HANDLE;
    // Emptied before the other checks, so the later failure returns leave an empty handle.
    empty(credentials);
    if (direction != SECPKG_CRED_INBOUND && direction != SECPKG_CRED_OUTBOUND)
        return SECPKG_E_UNSUPPORTED_FUNCTION;
    secpkg_package *p;
    try {
        p = find_package(package);
    } catch (const std::bad_alloc &) {
        return SECPKG_E_INSUFFICIENT_MEMORY;
    }
    if (p == nullptr) return SECPKG_E_PACKAGE_NOT_FOUND;
    void *object = nullptr;
    const secpkg_status status = p->provider->acquire(p->provider->state, direction, &object);
    if (SECPKG_FAILED(status)) return status;
    // A success without an object is refused, since valid() would take the resulting handle for an
    // empty one.
    if (object == nullptr) return SECPKG_E_INTERNAL_ERROR;
    credentials->package = p;
    credentials->object = object;
    return status;
}

secpkg_status secpkg_init_context(secpkg_handle *credentials, secpkg_handle *context,
                                  const char *target, uint32_t requirements, uint32_t data_rep,
                                  const void *input, uint32_t input_length,
                                  secpkg_handle *new_context, void *output, uint32_t *output_length,
                                  uint32_t *attributes) {
    // Keeps the provider from seeing a length without data, as in the first step.
    if (input == nullptr) input_length = 0;
    // The lambda may capture by reference because context_step runs it before returning. It adds
    // the arguments particular to this side and puts them in the provider's order.
    return context_step(credentials, context, data_rep, new_context, output, output_length,
                        attributes,
                        [&](const secpkg_provider *p, void *cred, void **object, void *out,
                            uint32_t *out_length, uint32_t *attr) {
                            return p->initialize(p->state, cred, object, target, requirements,
                                                 input, input_length, out, out_length, attr);
                        });
}

secpkg_status secpkg_accept_context(secpkg_handle *credentials, secpkg_handle *context,
                                    const void *input, uint32_t input_length, uint32_t requirements,
                                    uint32_t data_rep, secpkg_handle *new_context, void *output,
                                    uint32_t *output_length, uint32_t *attributes) {
    // The accepting side always answers a peer's token, so even its first step needs input.
    if (input == nullptr) return SECPKG_E_INVALID_TOKEN;
    return context_step(credentials, context, data_rep, new_context, output, output_length,
                        attributes,
                        [&](const secpkg_provider *p, void *cred, void **object, void *out,
                            uint32_t *out_length, uint32_t *attr) {
                            return p->accept(p->state, cred, object, input, input_length,
                                             requirements, out, out_length, attr);
                        });
}

secpkg_status secpkg_complete_token(secpkg_handle *context, void *token, uint32_t length) {
    if (!valid(context)) return SECPKG_E_INVALID_HANDLE;
    if (token == nullptr) return SECPKG_E_INVALID_TOKEN;
    const secpkg_provider *p = context->package->provider;
    // The context handle alone is enough here, as it carries the package; the provider's status is
    // returned unchanged.
    return p->complete(p->state, context->object, token, length);
}

secpkg_status secpkg_delete_context(secpkg_handle *context) {
    if (!valid(context)) return SECPKG_E_INVALID_HANDLE;
    const secpkg_provider *p = context->package->provider;
    p->delete_context(p->state, context->object);
    // Emptying makes a second delete return SECPKG_E_INVALID_HANDLE instead of passing a deleted
    // object to the provider.
    empty(context);
    return SECPKG_OK;
}

secpkg_status secpkg_free_credentials(secpkg_handle *credentials) {
    if (!valid(credentials)) return SECPKG_E_INVALID_HANDLE;
    const secpkg_provider *p = credentials->package->provider;
    p->free_credentials(p->state, credentials->object);
    // Empties this handle alone; copies of it made by the caller would still point to the freed
    // object.
    empty(credentials);
    return SECPKG_OK;
}

void secpkg_forget(void) {
    for (auto &p : g_packages) {
        // Close must run before the unload, because its code lies in the library.
        if (p->provider->close != nullptr) p->provider->close(p->provider->state);
        sli_unload(p->library);
    }
    g_packages.clear();
}

}  // extern "C"

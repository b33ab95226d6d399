// The services the dictionary takes from elsewhere.
#include "dbclient/qpd_services.h"

#include <cstring>

#include "dbclient/qpd_load.h"
#include "platform/al_expr.h"
#include "platform/al_fname.h"
#include "platform/al_shm.h"
#include "platform/al_shm_objects.h"
#include "text/tss_case.h"
#include "text/tss_collate.h"
#include "text/tss_init.h"

namespace {

// A compiled range lives as long as its domain: dictionary memory, which is the shared-memory
// region while the loader builds records for it. The block's texts are addressed absolutely,
// which holds there since the region is mapped at one address in every process.
void *range_block_memory(int size) {
    return size > 0 ? dd_alloc(static_cast<size_t>(size)) : nullptr;
}

}  // namespace

extern "C" {

int dd_resolve_dump_name(const char *logical, char *out, int size) {
    if (logical == nullptr || out == nullptr || size < 1) return -1;
    return _find_object(out, logical, size) == 1 ? 0 : -1;
}

int dd_shm_load_possible(void) {
    return ShmLoadPossible();
}

dd_shm_table_candidate *dd_shm_table_candidates(const char *path) {
    if (path == nullptr || shm_header() == nullptr) return nullptr;
    al_stream *s = nullptr;
    void *object = ShmOpenAndGetObjectByFN(&s, path);
    if (s != nullptr) sclose(s);
    auto *c = static_cast<dd_shm_table_candidate *>(object);
    if (c == nullptr || !shm_contains(c, sizeof *c) || c->magic != DD_SHM_TABLE_MAGIC ||
        c->layout != DD_SHM_LAYOUT)
        return nullptr;
    return c;
}

dd_domain_dump *dd_shm_domain_dump(const char *path, const char *object_name, al_stream *stream) {
    if (path == nullptr || object_name == nullptr || shm_header() == nullptr) return nullptr;
    struct stat st {};
    auto *o = static_cast<dd_shm_domain_object *>(ShmGetObject(&st, path, stream, object_name));
    if (o == nullptr || !shm_contains(o, sizeof *o) || o->magic != DD_SHM_DOMAIN_MAGIC ||
        o->layout != DD_SHM_LAYOUT || !shm_contains(o->dump, sizeof(dd_domain_dump)))
        return nullptr;
    return o->dump;
}

int dd_shm_type(void) {
    return ShmGetType();
}

int dd_text_compare(const unsigned char *a, const unsigned char *b, int length, int multibyte) {
    // An empty text (nothing but blanks) sorts before any other.
    auto empty = [length](const unsigned char *t) {
        for (int i = 0; i < length && t[i] != '\0'; ++i)
            if (t[i] != ' ') return false;
        return true;
    };
    const bool ea = empty(a), eb = empty(b);
    if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
    return multibyte ? TssMbsNNCmp(a, length, b, length) : TssStrNCmp(a, b, length, 1);
}

void dd_fold_case(char *text) {
    if (text == nullptr) return;
    TssStringConvertCase(reinterpret_cast<tssmbs *>(text), static_cast<int>(std::strlen(text)), 0);
}

int dd_mbstore_mode(void) {
    return TSSget_mbstore_mode();
}
int dd_mbstore_level(void) {
    return TSSget_mbstore_level();
}

void *dd_compile_range(const char *text, int *error) {
    void *range = expr_compile(0, text, range_block_memory);
    int failed = expr_err;
    if (failed == 0 && range == nullptr) failed = -1;
    if (error != nullptr) *error = failed;
    // A block that came with an error stays in dictionary memory unused; nothing there is freed.
    return failed != 0 ? nullptr : range;
}

}  // extern "C"

// The table of host callbacks and sql_init_func.
#include "db/lib/sql/Legacy/SQLHostCallbacks.h"

#include <cstdio>
#include <cstring>

#include "db/lib/sql/Legacy/SQLClassicEngine.h"

namespace {

sql_extvar DefaultCreate(const char *, unsigned char *, void **, int, int) {
    std::fputs("Function SQL_FUNC_CRT_EXTVAR not defined\n", stderr);
    return 0;
}
int DefaultError(int, const char *) {
    std::fputs("Function SQL_FUNC_ERROR not defined\n", stderr);
    return 0;
}
int DefaultGet(sql_extvar, void *, unsigned char *, int32_t *) {
    std::fputs("Function SQL_FUNC_GET_EXTVAR not defined\n", stderr);
    return 0;
}
int DefaultPut(sql_extvar, const void *, int, int, int32_t *) {
    std::fputs("Function SQL_FUNC_PUT_EXTVAR not defined\n", stderr);
    return 0;
}
int DefaultWhereUsed(const char *, int) {
    std::fputs("Function SQL_WHERE_USED not defined\n", stderr);
    return 0;
}

// The slots, as installed (null included).
struct Slots {
    sql_crt_extvar_func create = DefaultCreate;
    sql_error_func error = DefaultError;
    sql_get_extvar_func get = DefaultGet;
    sql_put_extvar_func put = DefaultPut;
    sql_where_used_func whereUsed = DefaultWhereUsed;
};
Slots g_slots;

template <typename F>
sql_func Swap(F &slot, sql_func func) {
    sql_func previous = reinterpret_cast<sql_func>(slot);
    slot = reinterpret_cast<F>(func);
    return previous;
}

}  // namespace

namespace SQLHost {

sql_extvar CreateExtVar(const char *name, unsigned char kind, void **record) {
    sql_crt_extvar_func f = g_slots.create != nullptr ? g_slots.create : DefaultCreate;
    return f(name, &kind, record, 0, 0);
}

int GetExtVar(sql_extvar var, void *value, unsigned char *hostType, int32_t *length) {
    sql_get_extvar_func f = g_slots.get != nullptr ? g_slots.get : DefaultGet;
    return f(var, value, hostType, length);
}

void PutExtVar(sql_extvar var, const void *image, int hostType, int length, int32_t *depthBlock) {
    sql_put_extvar_func f = g_slots.put != nullptr ? g_slots.put : DefaultPut;
    f(var, image, hostType, length, depthBlock);
}

void PutRecord(sql_extvar var, void *record, int mode) {
    sql_put_extvar_func f = g_slots.put != nullptr ? g_slots.put : DefaultPut;
    f(var, record, 0, mode, nullptr);
}

void ReportError(int number, const char *text) {
    sql_error_func f = g_slots.error != nullptr ? g_slots.error : DefaultError;
    f(number, text);
}

int WhereUsedForwarder(const char *name, int kind) {
    sql_where_used_func f = g_slots.whereUsed != nullptr ? g_slots.whereUsed : DefaultWhereUsed;
    if (kind == SQL_WHERE_USED_COLUMN && name != nullptr &&
        strnlen(name, kWhereUsedColumnMax + 1) > kWhereUsedColumnMax) {
        char cut[kWhereUsedColumnMax + 1];
        std::memcpy(cut, name, kWhereUsedColumnMax);
        cut[kWhereUsedColumnMax] = '\0';
        return f(cut, kind);
    }
    return f(name, kind);
}

sql_func InstallOwn(int code, sql_func func) {
    switch (code) {
        case SQL_FUNC_ERROR:
            return Swap(g_slots.error, func);
        case SQL_FUNC_CRT_EXTVAR:
            return Swap(g_slots.create, func);
        case SQL_FUNC_GET_EXTVAR:
            return Swap(g_slots.get, func);
        case SQL_FUNC_PUT_EXTVAR:
            return Swap(g_slots.put, func);
        case SQL_WHERE_USED:
            return Swap(g_slots.whereUsed, func);
        default:
            return nullptr;
    }
}

}  // namespace SQLHost

extern "C" sql_func sql_init_func(int code, sql_func func) {
    SQLClassicEngine().initFunc(func, code);
    return SQLHost::InstallOwn(code, func);
}

// Statement handles and the set of live handles.
#include "db/lib/sql/Legacy/SQLClassicHandle.h"

#include <cstdlib>
#include <new>
#include <unordered_set>

#include "db/lib/sql/Statement/SQLStatement.h"

namespace {

// Created on first use and never freed, so that handles closed by code that runs at process exit
// still find it.
std::unordered_set<const SQLClassicHandle *> &LiveHandles() {
    static auto *live = new std::unordered_set<const SQLClassicHandle *>();
    return *live;
}

// The handle found live last: every exported call validates its handle, and a fetch loop calls
// with one handle, so that this test spares the set's look-up per row. Cleared whenever that
// handle leaves the set.
const SQLClassicHandle *g_lastLive = nullptr;

}  // namespace

SQLClassicHandle *SQLNewHandle() {
    auto *handle = new SQLClassicHandle();
    handle->magic = SQLClassicHandle::kMagicAlive;
    try {
        LiveHandles().insert(handle);
    } catch (...) {
        delete handle;
        throw;
    }
    return handle;
}

int SQLIsLiveHandle(const SQLClassicHandle *handle) {
    if (handle == nullptr) return 0;
    if (handle == g_lastLive) return 1;
    const auto &live = LiveHandles();
    if (live.find(handle) == live.end() || handle->magic != SQLClassicHandle::kMagicAlive) return 0;
    g_lastLive = handle;
    return 1;
}

void SQLDestroyHandle(SQLClassicHandle *handle) {
    if (handle == nullptr) return;
    SQLRetireHandle(handle);
    delete handle->statement;
    for (int32_t i = 0; i < handle->selectStarCount; ++i)
        std::free(handle->selectStarRecords[i].tableName);
    delete[] handle->selectStarRecords;
    for (int32_t i = 0; i < handle->parameterCount; ++i) std::free(handle->parameters[i].name);
    delete[] handle->parameters;
    for (int32_t i = 0; i < handle->selectTargetCount; ++i)
        std::free(handle->selectTargets[i].name);
    delete[] handle->selectTargets;
    delete[] handle->hostColumns;
    std::free(handle->message);
    handle->magic = SQLClassicHandle::kMagicDestroyed;
    delete handle;
}

void SQLRetireHandle(SQLClassicHandle *handle) {
    if (handle == nullptr) return;
    if (handle == g_lastLive) g_lastLive = nullptr;
    LiveHandles().erase(handle);
}

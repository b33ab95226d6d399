// Statement handles and the set of live handles.
#include "db/lib/sql/Legacy/SQLClassicHandle.h"

#include <cstdlib>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/lib/sql/Statement/SQLStatement.h"

struct SQLHandleNames {
    // The first parameter and the first select target of each name (keys: the handle's names).
    std::unordered_map<std::string_view, int32_t> parameters;
    std::unordered_map<std::string_view, int32_t> targets;
    // For each select target, the next one of the same name, or -1.
    std::vector<int32_t> nextTarget;
};

namespace {

// The handle's names, indexed on the first call. std::bad_alloc, the handle unchanged.
const SQLHandleNames &Names(SQLClassicHandle *handle) {
    if (handle->names != nullptr) return *handle->names;
    auto *names = new SQLHandleNames();
    try {
        for (int32_t i = 0; i < handle->parameterCount; ++i)
            if (handle->parameters[i].name != nullptr)
                names->parameters.emplace(handle->parameters[i].name, i);
        names->nextTarget.assign(static_cast<size_t>(handle->selectTargetCount), -1);
        // Walked from the last so that each name's entry ends at its first target.
        for (int32_t i = handle->selectTargetCount - 1; i >= 0; --i) {
            const char *name = handle->selectTargets[i].name;
            if (name == nullptr) continue;
            auto added = names->targets.emplace(name, i);
            if (added.second) continue;
            names->nextTarget[static_cast<size_t>(i)] = added.first->second;
            added.first->second = i;
        }
    } catch (...) {
        delete names;
        throw;
    }
    handle->names = names;
    return *names;
}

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
    delete handle->names;
    std::free(handle->message);
    handle->magic = SQLClassicHandle::kMagicDestroyed;
    delete handle;
}

void SQLRetireHandle(SQLClassicHandle *handle) {
    if (handle == nullptr) return;
    if (handle == g_lastLive) g_lastLive = nullptr;
    LiveHandles().erase(handle);
}

int SQLFindParameter(SQLClassicHandle *handle, const char *name) {
    const auto &index = Names(handle).parameters;
    const auto found = index.find(name);
    return found != index.end() ? found->second : -1;
}

int SQLFindSelectTarget(SQLClassicHandle *handle, const char *name) {
    const auto &index = Names(handle).targets;
    const auto found = index.find(name);
    return found != index.end() ? found->second : -1;
}

int SQLNextSelectTarget(const SQLClassicHandle *handle, int target) {
    return handle->names->nextTarget[static_cast<size_t>(target)];
}

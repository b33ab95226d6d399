// Performance counters in the shared performance data block (see al_perf.h).
#include "platform/al_perf.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_init.h"
#include "platform/al_kobj.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_registry.h"

namespace {

constexpr const char *kSource = "al_perfapi";
constexpr const char *kKeyword = "zperfdll";

// Limits that a sound block stays far below; a block beyond them is refused as damaged.
constexpr size_t kMaxBlockSize = size_t{64} << 20;
constexpr uint32_t kMaxObjects = 256;
constexpr int32_t kMaxCounters = 1024;
constexpr int32_t kMaxInstances = 65536;
constexpr size_t kMaxLibraryPath = 260;

// Offsets of the fields the module uses, and the least length of each structure that holds them.
constexpr size_t kHdrLength = 0, kHdrVersion = 4, kHdrObjects = 8, kHdrMin = 12;
constexpr size_t kObjId = 4, kObjInUse = 12, kObjMaxInstances = 16, kObjCounters = 20,
                 kObjFirstFree = 24, kObjFirstUsed = 28, kObjMin = 32;
constexpr size_t kDefId = 4, kDefType = 24, kDefMin = 28;
constexpr size_t kInstName = 4, kInstNameSize = 32, kInstNext = 36, kInstIndex = 40,
                 kInstTaken = 44, kInstReleased = 48, kInstMin = 52;
constexpr size_t kDataValue = 4, kDataMin = 8;

// One object of the block, found when linking (objects never move).
struct ObjectInfo {
    size_t offset;  // the object definition
    int32_t id;
    int32_t counters;       // number of counter definitions
    int32_t max_instances;  // -1: no instances
    size_t definitions;     // the first counter definition
    size_t data;            // the counter block, or the first instance
};

struct State {
    unsigned char *base = nullptr;  // the mapped block; null while not linked
    size_t size = 0;
    int fd = -1;           // the block's descriptor, kept to take the instance lock
    uint32_t version = 0;  // 0 while not linked
    uint32_t object_length = 0, definition_length = 0, instance_length = 0, data_length = 0;
    std::vector<ObjectInfo> objects;
    bool link_failure_reported = false;
    std::string library_file;  // set by al_perf_set_library_file
    std::string loaded_file;   // the counter library loaded so far
    void *library = nullptr;
    int (*create)(void) = nullptr;
};

State g;

int32_t load(size_t offset) {
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t *>(g.base + offset))
        .load(std::memory_order_acquire);
}

void store(size_t offset, int32_t value) {
    std::atomic_ref<int32_t>(*reinterpret_cast<int32_t *>(g.base + offset))
        .store(value, std::memory_order_release);
}

// Whether the table of the library allows the counter in the object.
bool counter_in_table(int counter_id, int object_id) {
    if (object_id == AL_PERF_OBJ_PROCESS) return counter_id >= 0 && counter_id <= 10;
    if (object_id == AL_PERF_OBJ_SHM) return counter_id >= 11 && counter_id <= 14;
    return false;
}

// Reads the lengths of the block and finds its objects, checking every length and count against
// the bytes of the block. Fills g.objects and the learned lengths; false with `why` otherwise.
bool learn_layout(std::string &why) {
    auto word = [](size_t offset) {
        uint32_t v;
        std::memcpy(&v, g.base + offset, sizeof v);
        return v;
    };
    auto fits = [](uint64_t offset, uint64_t length) { return offset + length <= g.size; };
    // A length met for the first time becomes the length of its kind; later ones must match.
    auto learn = [&](uint32_t &known, uint32_t value, size_t least) {
        if (known == 0) {
            if (value < least || value % 4 != 0 || value > g.size) return false;
            known = value;
            return true;
        }
        return value == known;
    };
    g.objects.clear();
    g.object_length = g.definition_length = g.instance_length = g.data_length = 0;
    if (!fits(0, kHdrMin)) return why = "header cut short", false;
    const uint32_t header = word(kHdrLength), count = word(kHdrObjects);
    if (header < kHdrMin || header % 4 != 0 || !fits(0, header))
        return why = "bad header length", false;
    if (count > kMaxObjects) return why = "too many objects", false;
    uint64_t pos = header;
    for (uint32_t i = 0; i < count; ++i) {
        if (!fits(pos, 4) || !learn(g.object_length, word(pos), kObjMin) ||
            !fits(pos, g.object_length))
            return why = "bad object definition", false;
        ObjectInfo obj;
        obj.offset = pos;
        obj.id = static_cast<int32_t>(word(pos + kObjId));
        obj.counters = static_cast<int32_t>(word(pos + kObjCounters));
        obj.max_instances = static_cast<int32_t>(word(pos + kObjMaxInstances));
        if (obj.counters < 0 || obj.counters > kMaxCounters)
            return why = "bad number of counters", false;
        if (obj.max_instances < -1 || obj.max_instances > kMaxInstances)
            return why = "bad number of instances", false;
        const uint64_t n = static_cast<uint64_t>(obj.counters);
        uint64_t at = pos + g.object_length;
        if (n > 0 && (!fits(at, 4) || !learn(g.definition_length, word(at), kDefMin)))
            return why = "bad counter definition", false;
        obj.definitions = at;
        at += n * g.definition_length;
        if (!fits(at, 0)) return why = "counter definitions cut short", false;
        obj.data = at;
        if (obj.max_instances < 0) {
            if (n > 0 && (!fits(at, 4) || !learn(g.data_length, word(at), kDataMin)))
                return why = "bad counter block", false;
            at += n * g.data_length;
        } else if (obj.max_instances > 0) {
            if (!fits(at, 4) || !learn(g.instance_length, word(at), kInstMin))
                return why = "bad instance definition", false;
            const uint64_t first_block = at + g.instance_length;
            if (n > 0 &&
                (!fits(first_block, 4) || !learn(g.data_length, word(first_block), kDataMin)))
                return why = "bad counter block", false;
            at +=
                static_cast<uint64_t>(obj.max_instances) * (g.instance_length + n * g.data_length);
        }
        if (!fits(at, 0)) return why = "object cut short", false;
        g.objects.push_back(obj);
        pos = at;
    }
    g.version = word(kHdrVersion);
    return true;
}

void report(bool loud, const char *text) {
    if (loud) Log_mesg(kSource, __LINE__, kKeyword, 0, "%s", text);
}

// Loads the counter library and has it create the block. True when it says it did.
bool create_block(bool loud) {
    std::string path = g.library_file;
    if (path.empty()) {
        char dir[kMaxLibraryPath + 1], message[256];
        message[0] = '\0';
        if (!GetWindowsProductDirectory(dir, sizeof dir, message, sizeof message)) {
            if (loud)
                Log_mesg(kSource, __LINE__, kKeyword, 0,
                         "Could not retrieve generic vorn directory: %s", message);
            return false;
        }
        path = std::string(dir) + AL_PERF_LIBRARY_FILE;
    }
    if (g.library == nullptr || g.loaded_file != path) {
        // The library stays loaded for the life of the process: the block's creator may keep
        // serving it.
        void *handle =
            path.size() <= kMaxLibraryPath ? dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (handle == nullptr) return report(loud, "Could not load Vorn Performance DLL!"), false;
        g.library = handle;
        g.loaded_file = path;
        g.create = reinterpret_cast<int (*)(void)>(dlsym(handle, AL_PERF_CREATE_FUNCTION));
    }
    if (g.create == nullptr)
        return report(loud, "Could not refer to Vorn Performance Data creation function!"), false;
    if (g.create() == 0)
        return report(loud, "Could not create Vorn Performance Data structure!"), false;
    return true;
}

// Maps the block and learns its layout; with `may_create` it has the counter library create a
// missing block first. `loud` lets the steps log their failures.
bool link_block(bool may_create, bool loud) {
    if (g.base != nullptr) return true;
    char name[AL_KOBJ_NAME_MAX + 1];
    if (!al_kobj_posix_name(AL_PERF_BLOCK_NAME, name, sizeof name)) return false;
    const int fd = shm_open(name, O_RDWR, 0);
    if (fd < 0) {
        if (errno == ENOENT) return may_create && create_block(loud) && link_block(false, loud);
        report(loud, "unable to map Vorn Performance Data in process space");
        return false;
    }
    struct stat st;
    void *view = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<size_t>(st.st_size) <= kMaxBlockSize)
        view = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                    fd, 0);
    if (view == MAP_FAILED) {
        close(fd);
        report(loud, "unable to map Vorn Performance Data in process space");
        return false;
    }
    g.base = static_cast<unsigned char *>(view);
    g.size = static_cast<size_t>(st.st_size);
    std::string why;
    if (!learn_layout(why)) {
        if (loud)
            Log_mesg(kSource, __LINE__, kKeyword, 0, "Vorn Performance Data is damaged (%s)",
                     why.c_str());
        munmap(view, g.size);
        close(fd);
        g.base = nullptr;
        g.size = 0;
        g.objects.clear();
        return false;
    }
    g.fd = fd;
    return true;
}

const ObjectInfo *find_object(int object_id) {
    for (const ObjectInfo &obj : g.objects)
        if (obj.id == object_id) return &obj;
    return nullptr;
}

// The position of the counter among the object's definitions, or -1.
int find_counter(const ObjectInfo &obj, int counter_id) {
    for (int32_t i = 0; i < obj.counters; ++i)
        if (load(obj.definitions + static_cast<size_t>(i) * g.definition_length + kDefId) ==
            counter_id)
            return i;
    return -1;
}

size_t instance_offset(const ObjectInfo &obj, int32_t index) {
    const size_t stride = g.instance_length + static_cast<size_t>(obj.counters) * g.data_length;
    return obj.data + static_cast<size_t>(index) * stride;
}

bool valid_index(const ObjectInfo &obj, int32_t index) {
    return index >= 0 && index < obj.max_instances;
}

// Holds the lock that guards the instance chains of the block, shared by every process. It is
// a lock on a description of the block's file opened for this lock alone, so processes forked
// from one another exclude each other too, and a process that dies drops it.
class ChainLock {
  public:
    ChainLock() {
        const std::string self = "/proc/self/fd/" + std::to_string(g.fd);
        fd_ = open(self.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return;
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~ChainLock() {
        if (fd_ >= 0) close(fd_);
    }
    ChainLock(const ChainLock &) = delete;
    ChainLock &operator=(const ChainLock &) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Whether instance `index` carries `name`.
bool instance_named(size_t inst, const char *name) {
    char stored[kInstNameSize + 1];
    std::memcpy(stored, g.base + inst + kInstName, kInstNameSize);
    stored[kInstNameSize] = '\0';
    return std::strcmp(stored, name) == 0;
}

// The in-use instance called `name`, or -1. Walks at most the object's maximum of steps, so a
// damaged chain cannot loop. `last` (may be null) receives the chain's last index (-1: empty).
int32_t find_instance(const ObjectInfo &obj, const char *name, int32_t *last) {
    int32_t index = load(obj.offset + kObjFirstUsed);
    int32_t tail = -1;
    for (int32_t steps = 0; valid_index(obj, index) && steps < obj.max_instances; ++steps) {
        const size_t inst = instance_offset(obj, index);
        if (name != nullptr && instance_named(inst, name)) return index;
        tail = index;
        index = load(inst + kInstNext);
    }
    if (last != nullptr) *last = tail;
    return -1;
}

// Takes the first free instance for `name` and appends it to the in-use chain. Caller holds the
// chain lock. The index, or -1 after the warning "no more instances available".
int32_t add_instance(const ObjectInfo &obj, const char *name) {
    const int32_t in_use = load(obj.offset + kObjInUse);
    const int32_t index = load(obj.offset + kObjFirstFree);
    if (in_use >= obj.max_instances || !valid_index(obj, index)) {
        Log_mesg(kSource, __LINE__, kKeyword, LOG_WARNING, "no more instances available");
        return -1;
    }
    const size_t inst = instance_offset(obj, index);
    const int32_t next_free = load(inst + kInstNext);
    store(obj.offset + kObjFirstFree, valid_index(obj, next_free) ? next_free : -1);

    char stored[kInstNameSize];
    std::memset(stored, 0, sizeof stored);
    std::strncpy(stored, name, kInstNameSize - 1);
    std::memcpy(g.base + inst + kInstName, stored, kInstNameSize);
    store(inst + kInstNext, -1);
    store(inst + kInstIndex, index);
    store(inst + kInstTaken, 0);
    store(inst + kInstReleased, 0);
    const size_t block = inst + g.instance_length;
    for (int32_t i = 0; i < obj.counters; ++i)
        store(block + static_cast<size_t>(i) * g.data_length + kDataValue, 0);

    // Appended last, so a reader following the chain finds the instance complete.
    int32_t tail = -1;
    find_instance(obj, nullptr, &tail);
    if (tail < 0)
        store(obj.offset + kObjFirstUsed, index);
    else
        store(instance_offset(obj, tail) + kInstNext, index);
    store(obj.offset + kObjInUse, in_use + 1);
    return index;
}

// Unlinks instance `index` from the in-use chain and puts it at the head of the free chain.
// Caller holds the chain lock. An instance not found in the chain is left alone.
void free_instance(const ObjectInfo &obj, int32_t index) {
    const size_t inst = instance_offset(obj, index);
    const int32_t next = load(inst + kInstNext);
    int32_t at = load(obj.offset + kObjFirstUsed);
    if (at == index) {
        store(obj.offset + kObjFirstUsed, valid_index(obj, next) ? next : -1);
    } else {
        bool found = false;
        for (int32_t steps = 0; valid_index(obj, at) && steps < obj.max_instances; ++steps) {
            const int32_t after = load(instance_offset(obj, at) + kInstNext);
            if (after == index) {
                found = true;
                break;
            }
            at = after;
        }
        if (!found) return;
        store(instance_offset(obj, at) + kInstNext, valid_index(obj, next) ? next : -1);
    }
    store(inst + kInstNext, load(obj.offset + kObjFirstFree));
    store(obj.offset + kObjFirstFree, index);
    const int32_t in_use = load(obj.offset + kObjInUse);
    if (in_use > 0) store(obj.offset + kObjInUse, in_use - 1);
    store(inst + kInstTaken, 0);
    store(inst + kInstReleased, 0);
}

// The installation's instance name: its name cut to 31 characters.
std::string instance_name() {
    std::string name = GetInstallationName();
    if (name.size() > kInstNameSize - 1) name.resize(kInstNameSize - 1);
    return name;
}

void add_to_counter(int32_t *value, int32_t amount) {
    std::atomic_ref<int32_t>(*value).fetch_add(amount, std::memory_order_relaxed);
}

void store_counter(int32_t *value, int32_t amount) {
    std::atomic_ref<int32_t>(*value).store(amount, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

al_perf_counter *al_perf_open_existing(int counter_id, int object_id) {
    if (!link_block(false, false)) return nullptr;
    return al_perf_open(counter_id, object_id);
}

al_perf_counter *al_perf_open(int counter_id, int object_id) {
    if (!link_block(true, !g.link_failure_reported)) {
        if (!g.link_failure_reported)
            Log_mesg(kSource, __LINE__, kKeyword, 0,
                     "could not link to Vorn Performance Data structure");
        g.link_failure_reported = true;
        return nullptr;
    }
    if (!counter_in_table(counter_id, object_id)) {
        Log_mesg(kSource, __LINE__, kKeyword, 0, "Unable to initialize counter %d in object %d\n",
                 counter_id, object_id);
        return nullptr;
    }
    const ObjectInfo *obj = find_object(object_id);
    if (g.version == 1 && (obj == nullptr || obj->counters == 0)) {
        Log_mesg(kSource, __LINE__, kKeyword, LOG_WARNING,
                 "Counter type not supported, old version of the performance DLL");
        return nullptr;
    }
    const int position = obj != nullptr ? find_counter(*obj, counter_id) : -1;
    if (position < 0) {
        Log_mesg(kSource, __LINE__, kKeyword, 0, "Counter reference not initialized properly!");
        return nullptr;
    }
    auto *ref = static_cast<al_perf_counter *>(
        al_alloc(sizeof(al_perf_counter), AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
    if (ref == nullptr) return nullptr;
    size_t block = obj->data;
    int32_t index = -1;
    if (obj->max_instances >= 0) {
        const std::string name = instance_name();
        {
            // The reference is taken under the lock, so a release elsewhere cannot free the
            // instance between finding it and counting the reference.
            ChainLock lock;
            if (lock.held()) {
                index = find_instance(*obj, name.c_str(), nullptr);
                if (index < 0) index = add_instance(*obj, name.c_str());
                if (index >= 0) {
                    const size_t taken = instance_offset(*obj, index) + kInstTaken;
                    store(taken, load(taken) + 1);
                }
            }
        }
        if (index < 0) {
            Log_mesg(kSource, __LINE__, kKeyword, 0, "Out of instances for object %d", object_id);
            al_free(ref);
            return nullptr;
        }
        block = instance_offset(*obj, index) + g.instance_length;
    }
    const size_t definition =
        obj->definitions + static_cast<size_t>(position) * g.definition_length;
    ref->value = reinterpret_cast<int32_t *>(
        g.base + block + static_cast<size_t>(position) * g.data_length + kDataValue);
    ref->type = load(definition + kDefType);
    ref->object_id = object_id;
    ref->counter_id = counter_id;
    ref->instance = index;
    return ref;
}

void al_perf_set(al_perf_counter *counter, int32_t value) {
    if (counter == nullptr || counter->value == nullptr) return;
    switch (counter->type) {
        case AL_PERF_COUNT:
            add_to_counter(counter->value, value);
            break;
        case AL_PERF_TIMESTAMP:
            if (value == 1)
                store_counter(counter->value,
                              static_cast<int32_t>(static_cast<uint32_t>(al_time())));
            else if (value == 0)
                store_counter(counter->value, 0);
            break;
        case AL_PERF_RAW:
            store_counter(counter->value, value);
            break;
        default:
            Log_mesg(kSource, __LINE__, kKeyword, 0, "Unknown counter type %ld for counter %ld\n",
                     static_cast<long>(counter->type), static_cast<long>(counter->counter_id));
            break;
    }
}

void al_perf_release(al_perf_counter *counter) {
    if (counter == nullptr) return;
    const ObjectInfo *obj = g.base != nullptr ? find_object(counter->object_id) : nullptr;
    if (obj != nullptr && counter->instance >= 0 && valid_index(*obj, counter->instance)) {
        const std::string name = instance_name();
        ChainLock lock;
        const size_t inst = instance_offset(*obj, counter->instance);
        // Only an instance that is still this installation's, in the in-use chain, is touched.
        if (lock.held() && find_instance(*obj, name.c_str(), nullptr) == counter->instance) {
            const int32_t released = load(inst + kInstReleased) + 1;
            store(inst + kInstReleased, released);
            if (released >= load(inst + kInstTaken)) free_instance(*obj, counter->instance);
        }
    }
    al_free(counter);
}

void al_perf_close(al_perf_counter *counter) {
    if (counter == nullptr) return;
    if ((counter->type == AL_PERF_RAW || counter->type == AL_PERF_TIMESTAMP) &&
        counter->value != nullptr)
        store_counter(counter->value, 0);
    al_perf_release(counter);
}

int al_perf_counter_count(int object_id) {
    if (!link_block(true, false)) return 0;
    const ObjectInfo *obj = find_object(object_id);
    return obj != nullptr ? obj->counters : 0;
}

void al_perf_set_library_file(const char *path) {
    g.library_file = path != nullptr ? path : "";
}

void al_perf_reset(void) {
    // The view stays mapped: references opened before keep pointing at valid memory.
    if (g.fd >= 0) close(g.fd);
    g.fd = -1;
    g.base = nullptr;
    g.size = 0;
    g.version = 0;
    g.object_length = g.definition_length = g.instance_length = g.data_length = 0;
    g.objects.clear();
    g.link_failure_reported = false;
    g.library_file.clear();
}
}

// The performance-counter library of the system. It creates the performance data block
// "Global\VORN_PERFORMANCE_DATA", a self-describing shared-memory block in which the processes
// of the system publish their counters; the library finds its way through the block by the
// lengths written in it, so the lengths below are this library's choice.
//
// Block layout (32-bit native-order words; every structure begins with its own length):
//   header (16 bytes): length, version, number of objects, reserved
//   per object:
//     object definition (40): length, object id, total length of the object, instances in use,
//       maximum instances (-1: none), number of counters, first free instance (-1: none),
//       first instance in use (-1: none), detail level, reserved
//     counter definitions (40 each): length, counter id, detail level, default scale, value
//       size, offset of the value in a counter block, counter type, three reserved words
//     an object without instances: one counter block; else for each instance an instance
//       definition (56: length, name of 32 bytes, next index in its chain, own index,
//       references taken, references released, reserved) followed by its counter block
//   counter block: one counter data record (8: length, value) per counter
//
// The block is built whole under a temporary name and then published under its own name in one
// step, so no process ever maps a block that is half written. It stays until it is removed with
// RemoveVornPerformanceData (or the host restarts), as the counters outlive the processes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_kobj.h"

#define ZPERF_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char *kBlockName = "Global\\VORN_PERFORMANCE_DATA";
constexpr const char *kShmDirectory = "/dev/shm";  // where POSIX shared memory lives on Linux

constexpr uint32_t kVersion = 2;
constexpr uint32_t kHeaderLength = 16;
constexpr uint32_t kObjectLength = 40;
constexpr uint32_t kCounterDefLength = 40;
constexpr uint32_t kInstanceLength = 56;
constexpr uint32_t kCounterDataLength = 8;
constexpr uint32_t kInstanceNameSize = 32;
constexpr int32_t kDetailNovice = 100;

// Counter types.
constexpr int32_t kRaw = 1;
constexpr int32_t kCount = 2;
constexpr int32_t kTimeStamp = 4;

struct CounterSpec {
    int32_t id;
    int32_t type;
    const char *name;  // for the monitor's catalogue; not stored in the block
};

struct ObjectSpec {
    int32_t id;
    int32_t max_instances;  // -1: the object has no instances
    std::vector<CounterSpec> counters;
};

// The objects of the system. Object 0 describes the processes of the host, object 1 the
// shared-memory segment of each installation.
const std::vector<ObjectSpec> &objects() {
    static const std::vector<ObjectSpec> list = {
        {0,
         -1,
         {{0, kCount, "processes started"},
          {1, kCount, "processes running"},
          {2, kCount, "messages logged"},
          {3, kCount, "errors logged"},
          {4, kCount, "driver connections"},
          {5, kCount, "driver requests"},
          {6, kTimeStamp, "last process start"},
          {7, kTimeStamp, "last error"},
          {8, kCount, "process ended normally"},
          {9, kCount, "process ended by a fault"},
          {10, kRaw, "reserved"}}},
        {1,
         16,
         {{11, kRaw, "shared memory size"},
          {12, kRaw, "shared memory used"},
          {13, kRaw, "processes attached"},
          {14, kRaw, "shared memory service running"}}},
    };
    return list;
}

// Appends 32-bit words to the block image.
class Image {
  public:
    size_t size() const { return words_.size() * 4; }
    void put(int64_t word) { words_.push_back(static_cast<uint32_t>(word)); }
    void put_at(size_t byte_offset, int64_t word) {
        words_[byte_offset / 4] = static_cast<uint32_t>(word);
    }
    void put_zeros(size_t bytes) { words_.resize(words_.size() + bytes / 4, 0); }
    const void *data() const { return words_.data(); }

  private:
    std::vector<uint32_t> words_;
};

void put_counter_block(Image &img, size_t counters) {
    for (size_t i = 0; i < counters; ++i) {
        img.put(kCounterDataLength);
        img.put(0);
    }
}

Image build_image() {
    Image img;
    img.put(kHeaderLength);
    img.put(kVersion);
    img.put(static_cast<int64_t>(objects().size()));
    img.put(0);
    for (const ObjectSpec &obj : objects()) {
        const size_t start = img.size();
        const int32_t n = static_cast<int32_t>(obj.counters.size());
        img.put(kObjectLength);
        img.put(obj.id);
        img.put(0);  // total length, filled in below
        img.put(0);  // instances in use
        img.put(obj.max_instances);
        img.put(n);
        img.put(obj.max_instances > 0 ? 0 : -1);  // first free instance
        img.put(-1);                              // first instance in use
        img.put(kDetailNovice);
        img.put(0);
        for (int32_t i = 0; i < n; ++i) {
            img.put(kCounterDefLength);
            img.put(obj.counters[static_cast<size_t>(i)].id);
            img.put(kDetailNovice);
            img.put(0);  // default scale
            img.put(4);  // value size
            img.put(static_cast<int64_t>(i) * kCounterDataLength + 4);
            img.put(obj.counters[static_cast<size_t>(i)].type);
            img.put_zeros(kCounterDefLength - 28);
        }
        if (obj.max_instances < 0) {
            put_counter_block(img, obj.counters.size());
        } else {
            for (int32_t k = 0; k < obj.max_instances; ++k) {
                img.put(kInstanceLength);
                img.put_zeros(kInstanceNameSize);
                img.put(k + 1 < obj.max_instances ? k + 1 : -1);  // free chain in index order
                img.put(k);
                img.put(0);
                img.put(0);
                img.put_zeros(kInstanceLength - 52);
                put_counter_block(img, obj.counters.size());
            }
        }
        img.put_at(start + 8, static_cast<int64_t>(img.size() - start));
    }
    return img;
}

// Writes all of `size` bytes at offset 0.
bool write_all(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, p + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool block_name(std::string &posix) {
    char name[AL_KOBJ_NAME_MAX + 1];
    if (!al_kobj_posix_name(kBlockName, name, sizeof name)) return false;
    posix = name;
    return true;
}

}  // namespace

// Creates the performance data block unless it exists. No arguments; 1 when the block exists
// afterwards (made by this call or by another process), 0 when it could not be made (errno
// tells why). Every user of the host may open the block (permissions 0666).
ZPERF_API int CreateVornPerformanceData(void) {
    std::string name;
    if (!block_name(name)) {
        errno = ENAMETOOLONG;
        return 0;
    }
    int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd >= 0) {
        close(fd);
        return 1;
    }
    if (errno != ENOENT) return 0;

    const Image img = build_image();
    const std::string temp = name + ".new." + std::to_string(getpid());
    fd = shm_open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 0;
    bool ok = fchmod(fd, 0666) == 0 && ftruncate(fd, static_cast<off_t>(img.size())) == 0 &&
              write_all(fd, img.data(), img.size());
    close(fd);
    if (ok) {
        // Publishing is one link: the name appears with the whole block behind it, and a
        // process that got there first keeps its block.
        const std::string from = std::string(kShmDirectory) + temp;
        const std::string to = std::string(kShmDirectory) + name;
        ok = link(from.c_str(), to.c_str()) == 0 || errno == EEXIST;
    }
    const int saved = errno;
    shm_unlink(temp.c_str());
    errno = saved;
    return ok ? 1 : 0;
}

// Removes the performance data block; processes that have it mapped keep their view. 1 when it
// was removed, 0 when there was none or it could not be removed.
ZPERF_API int RemoveVornPerformanceData(void) {
    std::string name;
    if (!block_name(name)) return 0;
    return shm_unlink(name.c_str()) == 0 ? 1 : 0;
}

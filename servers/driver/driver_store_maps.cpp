// The physical companies that the company maps give, kept between statements. A map lives in the
// database file that every driver of a server shares, and another driver may replace it under the
// same stamp at any time; reading it for every statement costs a read transaction of its own. So
// every driver of the file counts the changes of maps in a small shared file, "<server>.maps"
// beside the database, mapped into memory: two 64-bit counters, the changes begun and the changes
// ended. A change counts itself begun before its transaction and ended after it, so that no commit
// of a map falls where the two are equal. A lookup uses what it kept when both counters still
// stand at the count it was read at; a lookup read while they were equal, and still equal after
// it, is kept under that count.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "servers/driver/driver_store.h"

namespace driver {

namespace {

constexpr size_t kCountersSize = 2 * sizeof(uint64_t);
// Physical companies kept at most; past that the kept ones are dropped.
constexpr size_t kKeptMax = 4096;

uint64_t load(uint64_t *counter) {
    return std::atomic_ref<uint64_t>(*counter).load(std::memory_order_seq_cst);
}

void add_one(uint64_t *counter) {
    std::atomic_ref<uint64_t>(*counter).fetch_add(1, std::memory_order_seq_cst);
}

}  // namespace

Store::~Store() {
    if (map_changes_ != nullptr) munmap(map_changes_, kCountersSize);
}

void Store::open_map_changes(const std::string &path) {
    if (map_changes_ != nullptr) return;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) return;
    struct stat st {};
    // A file shorter than the counters is lengthened with zeros; one already long enough is left
    // as it is, whoever made it.
    if (fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(kCountersSize) ||
                                ftruncate(fd, static_cast<off_t>(kCountersSize)) == 0)) {
        void *p = mmap(nullptr, kCountersSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) map_changes_ = static_cast<uint64_t *>(p);
    }
    close(fd);
}

uint64_t Store::changes_begun() const {
    return load(&map_changes_[0]);
}

uint64_t Store::changes_ended() const {
    return load(&map_changes_[1]);
}

void Store::begin_map_change() {
    if (map_changes_ != nullptr) add_one(&map_changes_[0]);
}

void Store::end_map_change() {
    if (map_changes_ != nullptr) add_one(&map_changes_[1]);
}

std::string Store::physical_company(const std::string &stamp, const std::string &table,
                                    uint16_t logical, uint16_t *physical) {
    if (map_changes_ == nullptr || stamp.empty())
        return physical_company(db_, stamp, table, logical, physical);
    std::string key = stamp;
    key += '\0';
    key += lower(table);
    key += '\0';
    key += static_cast<char>(logical >> 8);
    key += static_cast<char>(logical & 0xff);
    const uint64_t ended = changes_ended();
    const uint64_t begun = changes_begun();
    if (begun == ended && ended == kept_at_) {
        const auto found = physical_kept_.find(key);
        if (found != physical_kept_.end()) {
            *physical = found->second;
            return "";
        }
    } else if (ended != kept_at_) {
        physical_kept_.clear();
        kept_at_ = ended;
    }
    const std::string why = physical_company(db_, stamp, table, logical, physical);
    // Kept only when no change ran before or during the read.
    if (why.empty() && begun == ended && changes_begun() == begun && ended == kept_at_) {
        if (physical_kept_.size() >= kKeptMax) physical_kept_.clear();
        physical_kept_.emplace(std::move(key), *physical);
    }
    return why;
}

}  // namespace driver

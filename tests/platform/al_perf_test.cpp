// Performance counters: linking to the shared block (made by the counter library or by hand with
// lengths of its own), the table of counters, instances shared by the processes of an
// installation, the counter types, damaged blocks, and processes updating one block at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/al_crash.h"
#include "platform/al_init.h"
#include "platform/al_kobj.h"
#include "platform/al_perf.h"
#include "platform/al_registry.h"
#include "platform/al_shm.h"
#include "platform/al_winsec.h"
#include "support/build_tree.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

// Tests the counter module against a shared block that either the counter library creates or
// TestBlock builds byte by byte and publishes under the block's name. The module links to the
// block when a counter is opened and keeps that link, so a test that publishes another block calls
// al_perf_reset before the next open. LiveBlock maps the same memory read-only, and offsets taken
// from the TestBlock tell it where to look. Child processes stand for other users of the block,
// and KHU_NAME decides which installation a process belongs to. Failures are checked through the
// captured log as well as through null references.
const std::string kCounterLibrary = zdbtest::binary_dir() + "/servers/perfcounters/libzperfdll.so";

// The name is worked out at each call because the fixture gives every test another namespace.
// Called outside SetUp and TearDown, it would not name the test's block.
std::string block_posix_name() {
    char name[AL_KOBJ_NAME_MAX + 1];
    EXPECT_EQ(al_kobj_posix_name(AL_PERF_BLOCK_NAME, name, sizeof name), 1);
    return name;
}

// A performance data block written by the test, with lengths of its own choosing (none equal to
// the counter library's), so the module must learn them from the block.
struct CounterDef {
    int32_t id;
    int32_t type;
};
// One object of the block with its counters in order. With max_instances at -1 the object has a
// single set of values. Otherwise each instance carries a set of its own.
struct ObjectDef {
    int32_t id;
    int32_t max_instances;  // -1: none
    std::vector<CounterDef> counters;
};
// Record lengths in bytes. The constructor writes fixed fields first and pads up to these lengths
// with unsigned subtraction, so header must be at least 12, object 32, definition 28, instance 52
// and data 8, or the padding wraps to a huge size.
struct Layout {
    uint32_t version = 2;
    uint32_t header = 20, object = 36, definition = 32, instance = 60, data = 12;
};

// Builds the image in bytes_ and remembers where each object starts. The image is private until
// publish copies it out, so damage has to be applied before that, and later changes by the module
// show up only through LiveBlock.
class TestBlock {
  public:
    // Writes header, then for each object its definition, its counter definitions and its values,
    // without gaps. The offset methods repeat this arithmetic, so a change of order or size here
    // has to be made there too.
    TestBlock(const Layout &layout, std::vector<ObjectDef> objects)
        : layout_(layout), objects_(std::move(objects)) {
        put(layout_.header);
        put(layout_.version);
        put(static_cast<uint32_t>(objects_.size()));
        pad(layout_.header - 12);
        for (const ObjectDef &obj : objects_) {
            // The start is noted before anything of the object is written, since its total size
            // depends on its counters and instances.
            offsets_.push_back(bytes_.size());
            const size_t n = obj.counters.size();
            put(layout_.object);
            put(obj.id);
            put(0);
            put(0);  // in use
            put(obj.max_instances);
            put(static_cast<uint32_t>(n));
            // The free chain begins at instance 0 when there are instances. An object with none,
            // or with max_instances at 0, gets -1, the end mark of both chains.
            put(obj.max_instances > 0 ? 0 : -1);  // first free
            put(-1);                              // first in use
            pad(layout_.object - 32);
            for (const CounterDef &c : obj.counters) {
                put(layout_.definition);
                put(c.id);
                pad(16);
                put(c.type);
                pad(layout_.definition - 28);
            }
            if (obj.max_instances < 0) {
                counter_block(n);
            } else {
                for (int32_t k = 0; k < obj.max_instances; ++k) {
                    put(layout_.instance);
                    pad(32);
                    // Links every instance to the one after it. With four instances the chain runs
                    // 0, 1, 2, 3 and ends with -1, so all of them start out free.
                    put(k + 1 < obj.max_instances ? k + 1 : -1);
                    put(k);
                    put(0);
                    put(0);
                    pad(layout_.instance - 52);
                    counter_block(n);
                }
            }
        }
    }

    std::string &bytes() { return bytes_; }

    // Writes the block under the block's name (replacing one that is there).
    void publish(size_t cut_to = std::string::npos) const {
        const std::string name = block_posix_name();
        // Unlinking first lets O_EXCL succeed and gives the new block fresh memory. A process
        // still mapped to the former block keeps seeing that one, which is why callers reset the
        // module after publishing again.
        shm_unlink(name.c_str());
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        // The default npos is larger than any image, so the whole image is written. A smaller
        // value cuts the block short, and 0 leaves an empty object.
        const size_t size = std::min(cut_to, bytes_.size());
        ASSERT_EQ(write(fd, bytes_.data(), size), static_cast<ssize_t>(size));
        close(fd);
    }

    // Field offsets, for reading the live block and for damaging the image.
    size_t object(int i) const { return offsets_[static_cast<size_t>(i)]; }
    // Skips the object record and its counter definitions, then whole instances, each followed by
    // its values. In the standard block object 1 starts at 540, its instances at 540 + 36 + 4 * 32
    // = 704, and each one takes 60 + 4 * 12 = 108 bytes.
    size_t instance(int i, int32_t index) const {
        const ObjectDef &obj = objects_[static_cast<size_t>(i)];
        return object(i) + layout_.object + obj.counters.size() * layout_.definition +
               static_cast<size_t>(index) * (layout_.instance + obj.counters.size() * layout_.data);
    }
    // Without instances the values follow the definitions directly, which is where instance(i, 0)
    // points. With instances the instance record is skipped first. The final 4 steps over the
    // length word of the value record.
    size_t value(int i, int32_t index, int position) const {
        const size_t block = objects_[static_cast<size_t>(i)].max_instances < 0
                                 ? instance(i, 0)
                                 : instance(i, index) + layout_.instance;
        return block + static_cast<size_t>(position) * layout_.data + 4;
    }

    // Overwrites four bytes of the image in place. The offset must leave room for them, as nothing
    // checks it.
    void set(size_t offset, int32_t v) { std::memcpy(&bytes_[offset], &v, 4); }

  private:
    // The wide parameter takes signed and unsigned fields alike. The low 32 bits are stored in the
    // machine's own byte order, the order in which the module and LiveBlock read them.
    void put(int64_t v) {
        const int32_t w = static_cast<int32_t>(v);
        bytes_.append(reinterpret_cast<const char *>(&w), 4);
    }
    void pad(size_t n) { bytes_.append(n, '\0'); }
    void counter_block(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            put(layout_.data);
            put(0);
            pad(layout_.data - 8);
        }
    }

    Layout layout_;
    std::vector<ObjectDef> objects_;
    std::vector<size_t> offsets_;
    std::string bytes_;
};

// Reads 32-bit words of the live block.
class LiveBlock {
  public:
    // Maps the block that carries the name at this moment, so it has to be created after publish.
    // The mapping outlives the closed descriptor and, being shared, shows later writes of every
    // process. If the block cannot be opened, base_ stays MAP_FAILED and ok() is false.
    LiveBlock() {
        const int fd = shm_open(block_posix_name().c_str(), O_RDONLY, 0);
        if (fd < 0) return;
        struct stat st;
        fstat(fd, &st);
        size_ = static_cast<size_t>(st.st_size);
        base_ = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
    }
    ~LiveBlock() {
        if (base_ != MAP_FAILED) munmap(base_, size_);
    }
    bool ok() const { return base_ != MAP_FAILED; }
    // Copies the word out instead of casting the address, so the offset needs no alignment. It
    // must lie inside the block.
    int32_t at(size_t offset) const {
        int32_t v;
        std::memcpy(&v, static_cast<const char *>(base_) + offset, 4);
        return v;
    }
    // The name follows the length word of the instance record and is read up to its terminator.
    std::string name(size_t instance) const {
        return std::string(static_cast<const char *>(base_) + instance + 4);
    }

  private:
    void *base_ = MAP_FAILED;
    size_t size_ = 0;
};

// The block the tests share most: object 0 without instances, object 1 with `instances`.
TestBlock standard_block(int32_t instances = 4, uint32_t version = 2) {
    Layout layout;
    layout.version = version;
    std::vector<CounterDef> process;
    // Counters 0 to 5, 8 and 9 add up, 6 holds a time stamp, and 7 and 10 take the value they are
    // given. The ids run without gaps, so here an id equals its position.
    for (int32_t id = 0; id <= 10; ++id)
        process.push_back({id, id == 6                        ? AL_PERF_TIMESTAMP
                               : id < 6 || id == 8 || id == 9 ? AL_PERF_COUNT
                                                              : AL_PERF_RAW});
    return TestBlock(
        layout, {{0, -1, process},
                 {1,
                  instances,
                  {{11, AL_PERF_RAW}, {12, AL_PERF_RAW}, {13, AL_PERF_RAW}, {14, AL_PERF_RAW}}}});
}

// Object-definition fields.
constexpr size_t kInUse = 12, kFirstFree = 24, kFirstUsed = 28;
// Instance-definition fields.
constexpr size_t kNext = 36, kTaken = 44, kReleased = 48;

// The search resumes one character after each hit, so overlapping matches would count as well.
size_t count_in(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Every test has its own namespace of host-wide objects, registry store and installation name,
// and starts unlinked, with a counter library file that does not exist.
class PerfTest : public KhuTest {
  protected:
    void SetUp() override {
        static int serial = 0;
        // The process id separates test programs running at the same time, the serial number the
        // tests within one program.
        const std::string ns =
            "perftest." + std::to_string(getpid()) + "." + std::to_string(++serial);
        setenv(AL_KOBJ_NAMESPACE_ENV, ns.c_str(), 1);
        setenv("KHU_REGISTRY", khu.at("registry").c_str(), 1);
        setenv("KHU_NAME", "PerfA", 1);
        al_registry_reset();
        // The module may still be linked to the block of the test before. The reset comes after
        // the environment is set, so the next open looks in the new namespace.
        al_perf_reset();
        al_perf_set_library_file(khu.at("missing/libzperfdll.so").c_str());
        captured_log().clear();
        log_set_log_hook(capture_log_message);
    }
    void TearDown() override {
        log_set_log_hook(nullptr);
        // The block is unlinked while the namespace variable is still set, because its name is
        // worked out from that namespace.
        shm_unlink(block_posix_name().c_str());
        al_perf_reset();
        unsetenv(AL_KOBJ_NAMESPACE_ENV);
        zdbtest::restore_test_registry();
        unsetenv("KHU_NAME");
        al_registry_reset();
    }
    static void become_installation(const char *name) {
        setenv("KHU_NAME", name, 1);
        // The registry is reset after the variable changes, so that the installation name is read
        // afresh at the next open. References taken earlier stay as they are.
        al_registry_reset();
    }
    const std::string &log() { return captured_log(); }
};

TEST_F(PerfTest, WithoutBlockOrLibraryEveryOpenFailsAndLogsOnce) {
    EXPECT_EQ(al_perf_open(0, 0), nullptr);
    EXPECT_EQ(al_perf_open(11, 1), nullptr);
    EXPECT_EQ(al_perf_open(13, 1), nullptr);
    EXPECT_EQ(al_perf_counter_count(0), 0);
    // Three opens and a count have failed by now, yet each message appears once: the failed link
    // is remembered until al_perf_reset.
    EXPECT_EQ(count_in(log(), "could not link to Vorn Performance Data structure"), 1u) << log();
    EXPECT_EQ(count_in(log(), "Could not load Vorn Performance DLL!"), 1u) << log();
    // Null references are ignored.
    al_perf_set(nullptr, 1);
    al_perf_close(nullptr);
    al_perf_release(nullptr);
    // A library without the creation function.
    al_perf_reset();
    captured_log().clear();
    // The C library loads but has no such function, which tells a failed lookup apart from a
    // failed load.
    al_perf_set_library_file("libc.so.6");
    EXPECT_EQ(al_perf_open(0, 0), nullptr);
    EXPECT_NE(log().find("Could not refer to Vorn Performance Data creation function!"),
              std::string::npos)
        << log();
}

TEST_F(PerfTest, CounterLibraryCreatesOneBlockForEveryUser) {
    al_perf_set_library_file(kCounterLibrary.c_str());
    al_perf_counter *a = al_perf_open(2, 0);
    ASSERT_NE(a, nullptr) << log();
    EXPECT_EQ(a->type, AL_PERF_COUNT);
    EXPECT_EQ(a->instance, -1);
    al_perf_set(a, 5);
    // Counter 2 is a count, so values are added, negative ones too: 5 and then -2 leave 3.
    al_perf_set(a, -2);

    // Another process links to the block that exists and sees the same value.
    ChildResult r = run_in_child([] {
        // The fork also copied the parent's link. Dropping it makes the child find the block by
        // name, as an unrelated process would.
        al_perf_reset();
        al_perf_set_library_file(nullptr);
        al_perf_counter *b = al_perf_open(2, 0);
        std::printf("%d", b != nullptr ? *b->value : -999);
    });
    EXPECT_EQ(r.out, "3");
    EXPECT_EQ(*a->value, 3);
    EXPECT_EQ(al_perf_counter_count(0), 11);
    EXPECT_EQ(al_perf_counter_count(1), 4);
    EXPECT_EQ(al_perf_counter_count(7), 0);
    al_perf_release(a);

    struct stat st;
    // On Linux a shared memory object appears as a file below /dev/shm, and the POSIX name brings
    // its own leading slash.
    ASSERT_EQ(stat(("/dev/shm" + block_posix_name()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(log(), "");
}

TEST_F(PerfTest, CountersOutsideTheTableAreRefused) {
    standard_block().publish();
    struct Case {
        int counter, object;
        bool opens;
    } cases[] = {{0, 0, true},   {10, 0, true},  {11, 1, true},  {14, 1, true},
                 {11, 0, false}, {15, 1, false}, {15, 0, false}, {-1, 0, false},
                 {10, 1, false}, {0, 2, false},  {12, -1, false}};
    // Counters 0 to 10 belong to object 0 and 11 to 14 to object 1, and the pair has to match: 10
    // is refused in object 1 just as 11 is in object 0. The check on the log works both ways, so
    // an open that succeeds must not log a refusal.
    for (const Case &c : cases) {
        captured_log().clear();
        al_perf_counter *ref = al_perf_open(c.counter, c.object);
        EXPECT_EQ(ref != nullptr, c.opens) << c.counter << " in " << c.object;
        const std::string refused = "Unable to initialize counter " + std::to_string(c.counter) +
                                    " in object " + std::to_string(c.object);
        EXPECT_EQ(log().find(refused) != std::string::npos, !c.opens) << log();
        al_perf_release(ref);
    }
}

TEST_F(PerfTest, CountersTheBlockLacksAreRefused) {
    struct Case {
        uint32_t version;
        std::vector<ObjectDef> objects;
        int counter, object;
        const char *message;
    } cases[] = {
        // A version-1 block must hold the counter's object with its definitions.
        {1,
         {{0, -1, {{0, AL_PERF_COUNT}}}},
         11,
         1,
         "Counter type not supported, old version of the performance DLL"},
        {1,
         {{0, -1, {{0, AL_PERF_COUNT}}}, {1, 2, {}}},
         11,
         1,
         "Counter type not supported, old version of the performance DLL"},
        {1, {{0, -1, {{0, AL_PERF_COUNT}}}}, 5, 0, "Counter reference not initialized properly!"},
        // Later versions refuse only when the counter is looked for.
        {2, {{0, -1, {{0, AL_PERF_COUNT}}}}, 11, 1, "Counter reference not initialized properly!"},
        {2, {{0, -1, {{0, AL_PERF_COUNT}}}}, 5, 0, "Counter reference not initialized properly!"},
    };
    for (const Case &c : cases) {
        Layout layout;
        layout.version = c.version;
        TestBlock(layout, c.objects).publish();
        // The module is still tied to the outcome of the previous case, and only a reset makes it
        // look at the block just published.
        al_perf_reset();
        captured_log().clear();
        EXPECT_EQ(al_perf_open(c.counter, c.object), nullptr);
        EXPECT_NE(log().find(c.message), std::string::npos) << c.version << ": " << log();
    }
    // A version-1 block that has the object serves it.
    Layout old;
    old.version = 1;
    // Counter 3 is the only definition and sits at position 0, so the module has to find it by its
    // id. A lookup by position would look for a fourth definition.
    TestBlock(old, {{0, -1, {{3, AL_PERF_RAW}}}}).publish();
    al_perf_reset();
    al_perf_counter *ref = al_perf_open(3, 0);
    ASSERT_NE(ref, nullptr) << log();
    al_perf_set(ref, 77);
    EXPECT_EQ(*ref->value, 77);
    al_perf_release(ref);
}

// Follows the two holder counts of one instance. The parent takes it, a child of the same
// installation takes and releases it, which leaves taken at 2 and released at 1, so one holder
// remains. When the parent releases it too, the counts meet, both return to 0 and the instance is
// free.
TEST_F(PerfTest, ProcessesOfOneInstallationShareOneInstance) {
    TestBlock block = standard_block();
    block.publish();
    al_perf_counter *mine = al_perf_open(13, 1);
    ASSERT_NE(mine, nullptr) << log();
    al_perf_set(mine, 1);
    // Kept apart from the reference, since the checks after the release still need it.
    const int32_t index = mine->instance;

    // A second process of the installation joins the instance while the first holds it; a
    // process of another installation gets an instance of its own.
    ChildResult same = run_in_child([] {
        al_perf_counter *ref = al_perf_open(13, 1);
        al_perf_set(ref, 2);
        std::printf("%d %d", ref->instance, *ref->value);
        al_perf_release(ref);
    });
    // The counter is raw, so the child's 2 replaces the parent's 1 in the shared value.
    EXPECT_EQ(same.out, std::to_string(index) + " 2");
    ChildResult other = run_in_child([] {
        become_installation("PerfB");
        al_perf_counter *ref = al_perf_open(13, 1);
        std::printf("%d %d", ref->instance, *ref->value);
        al_perf_release(ref);
    });
    EXPECT_EQ(index, 0);  // the free chain hands out instances in index order
    EXPECT_EQ(other.out, "1 0");

    LiveBlock live;
    ASSERT_TRUE(live.ok());
    const size_t inst = block.instance(1, index);
    EXPECT_EQ(live.name(inst), "PerfA");
    EXPECT_EQ(live.at(inst + kTaken), 2);
    EXPECT_EQ(live.at(inst + kReleased), 1);
    EXPECT_EQ(live.at(block.object(1) + kInUse), 1);  // PerfB's instance was freed again
    EXPECT_EQ(*mine->value, 2);

    // The last release frees it: out of the in-use chain, at the head of the free chain.
    al_perf_release(mine);
    EXPECT_EQ(live.at(block.object(1) + kInUse), 0);
    EXPECT_EQ(live.at(block.object(1) + kFirstUsed), -1);
    // Instance 0 goes back to the front of the chain, ahead of the instances never used, so the
    // next open takes it again.
    EXPECT_EQ(live.at(block.object(1) + kFirstFree), index);
    EXPECT_EQ(live.at(inst + kTaken), 0);
    EXPECT_EQ(live.at(inst + kReleased), 0);

    // Taken again, the instance starts from zero.
    al_perf_counter *again = al_perf_open(13, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(*again->value, 0);
    al_perf_release(again);
}

TEST_F(PerfTest, InstancesRunOutUntilOneIsFreed) {
    // Two instances for three installations: PerfA and PerfB use them up, and the third has to
    // wait until one is closed.
    TestBlock block = standard_block(2);
    block.publish();
    al_perf_counter *a = al_perf_open(11, 1);
    become_installation("PerfB");
    al_perf_counter *b = al_perf_open(11, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->instance, b->instance);
    // A name longer than 31 characters is cut.
    become_installation("AnInstallationWithAVeryLongNameIndeed");
    EXPECT_EQ(al_perf_open(11, 1), nullptr);
    EXPECT_NE(log().find("no more instances available"), std::string::npos) << log();
    EXPECT_NE(log().find("Out of instances for object 1"), std::string::npos) << log();

    // The name is switched back first, so the reference is closed under the installation that
    // opened it.
    become_installation("PerfA");
    al_perf_close(a);
    become_installation("AnInstallationWithAVeryLongNameIndeed");
    al_perf_counter *c = al_perf_open(11, 1);
    ASSERT_NE(c, nullptr) << log();
    LiveBlock live;
    // The name field has 32 bytes, which leaves 31 characters and the terminator.
    EXPECT_EQ(live.name(block.instance(1, c->instance)), "AnInstallationWithAVeryLongName");
    // The in-use chain now runs from B's instance to C's.
    EXPECT_EQ(live.at(block.object(1) + kFirstUsed), b->instance);
    // PerfA's instance 0 was freed and handed to the third installation. A newly taken instance is
    // appended at the tail, so the chain reads 1, then 0, then the end mark.
    EXPECT_EQ(live.at(block.instance(1, b->instance) + kNext), c->instance);
    EXPECT_EQ(live.at(block.instance(1, c->instance) + kNext), -1);
    al_perf_release(c);
    become_installation("PerfB");
    al_perf_release(b);
    EXPECT_EQ(live.at(block.object(1) + kInUse), 0);
}

TEST_F(PerfTest, CounterTypesSetAddAndStampTime) {
    al_perf_set_library_file(kCounterLibrary.c_str());
    al_perf_counter *stamp = al_perf_open(6, 0);  // the library's time stamp of object 0
    ASSERT_NE(stamp, nullptr) << log();
    ASSERT_EQ(stamp->type, AL_PERF_TIMESTAMP);
    // Read from the clock the library stamps with: time(2) follows a coarser clock that can still
    // show the last second when the stamp already shows the next.
    const int64_t before = al_current_seconds();
    al_perf_set(stamp, 1);
    const int64_t after = al_current_seconds();
    // The stamp lies between two readings of the clock, so the check also holds when the second
    // changes during the call.
    EXPECT_GE(*stamp->value, before);
    EXPECT_LE(*stamp->value, after);
    const int32_t stamped = *stamp->value;
    al_perf_set(stamp, 5);  // neither 1 nor 0: unchanged
    EXPECT_EQ(*stamp->value, stamped);
    al_perf_set(stamp, 0);
    EXPECT_EQ(*stamp->value, 0);
    al_perf_set(stamp, 1);
    // The address is saved because the reference is gone after the close. The block stays mapped,
    // so the value can still be read there and shows that closing clears a time stamp.
    int32_t *where = stamp->value;
    al_perf_close(stamp);
    EXPECT_EQ(*where, 0);

    al_perf_counter *raw = al_perf_open(10, 0);
    al_perf_counter *count = al_perf_open(1, 0);
    ASSERT_NE(raw, nullptr);
    ASSERT_NE(count, nullptr);
    al_perf_set(raw, 41);
    al_perf_set(raw, 42);
    al_perf_set(count, 41);
    al_perf_set(count, 42);
    EXPECT_EQ(*raw->value, 42);
    // The same two calls give 42 for the raw counter, which keeps the last value, and 41 + 42 = 83
    // for the count.
    EXPECT_EQ(*count->value, 83);
    int32_t *raw_value = raw->value, *count_value = count->value;
    al_perf_close(raw);
    al_perf_close(count);  // a count keeps its value
    EXPECT_EQ(*raw_value, 0);
    EXPECT_EQ(*count_value, 83);
}

TEST_F(PerfTest, ExitsAreCountedAndTheAttachCountIsShown) {
    al_perf_set_library_file(kCounterLibrary.c_str());
    // Every run of the exit handlers counts one exit in counters 8 and 9.
    RunExitHandlers();
    RunExitHandlers();
    al_perf_counter *normal = al_perf_open(AL_PERF_EXIT_NORMAL, AL_PERF_OBJ_PROCESS);
    al_perf_counter *fault = al_perf_open(AL_PERF_EXIT_FAULT, AL_PERF_OBJ_PROCESS);
    ASSERT_NE(normal, nullptr) << log();
    ASSERT_NE(fault, nullptr) << log();
    EXPECT_EQ(*normal->value, 2);
    EXPECT_EQ(*fault->value, 2);
    al_perf_release(normal);
    al_perf_release(fault);
    // The attach count is shown as it is, not summed up.
    al_perf_counter *attached = al_perf_open(AL_PERF_SHM_PROCESSES, AL_PERF_OBJ_SHM);
    ASSERT_NE(attached, nullptr) << log();
    // Adding these up would give 8. The counter keeps the last one, 2.
    for (int32_t count : {1, 2, 3, 2}) al_perf_set(attached, count);
    EXPECT_EQ(*attached->value, 2);
    al_perf_release(attached);
}

TEST_F(PerfTest, AFatalSignalCountsTheExitThroughCountersLookedUpBeforehand) {
    al_perf_set_library_file(kCounterLibrary.c_str());
    al_perf_counter *normal = al_perf_open(AL_PERF_EXIT_NORMAL, AL_PERF_OBJ_PROCESS);
    al_perf_counter *fault = al_perf_open(AL_PERF_EXIT_FAULT, AL_PERF_OBJ_PROCESS);
    ASSERT_NE(normal, nullptr) << log();
    ASSERT_NE(fault, nullptr) << log();
    // The block exists when the signal is caught; the handler itself opens nothing.
    ChildResult r = run_in_child([] {
        al_catch_signal(SIGUSR1);
        raise(SIGUSR1);
    });
    // The caught signal ends the child through an ordinary exit with code 255, not as a death by
    // signal.
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 255);
    // The parent's references point into the shared block, so they show what the child's handler
    // added. A value of 1 in each also shows that the exit was counted just once.
    EXPECT_EQ(*normal->value, 1);
    EXPECT_EQ(*fault->value, 1);
    al_perf_release(normal);
    al_perf_release(fault);
}

TEST_F(PerfTest, UnknownCounterTypeIsLoggedAndChangesNothing) {
    Layout layout;
    // The block itself declares type 8 for counter 3. Opening accepts it, and only setting a value
    // reports the type and leaves the value at 0.
    TestBlock block(layout, {{0, -1, {{0, AL_PERF_RAW}, {3, 8}}}});
    block.publish();
    al_perf_counter *odd = al_perf_open(3, 0);
    ASSERT_NE(odd, nullptr) << log();
    al_perf_set(odd, 9);
    EXPECT_EQ(*odd->value, 0);
    EXPECT_NE(log().find("Unknown counter type 8 for counter 3"), std::string::npos) << log();
    al_perf_release(odd);
}

// Each case breaks one length, count or size of an otherwise good block and expects the link to be
// refused with a message. The second half damages only the chains, which does not prevent linking
// and matters first when an instance is looked for.
TEST_F(PerfTest, DamagedBlocksAreRefusedWithoutHarm) {
    struct Case {
        const char *what;
        // Changes the image before it is published, so the module meets the damage when it links.
        std::function<void(TestBlock &)> damage;
        size_t cut_to;
        const char *message;
    } cases[] = {
        {"short header", [](TestBlock &b) { b.set(0, 8); }, std::string::npos, "damaged"},
        {"unaligned header", [](TestBlock &b) { b.set(0, 14); }, std::string::npos, "damaged"},
        {"objects past the end", [](TestBlock &b) { b.set(8, 3); }, std::string::npos, "damaged"},
        {"negative counters", [](TestBlock &b) { b.set(b.object(0) + 20, -1); }, std::string::npos,
         "damaged"},
        {"huge instances", [](TestBlock &b) { b.set(b.object(1) + 16, 1 << 24); },
         std::string::npos, "damaged"},
        {"short object", [](TestBlock &b) { b.set(b.object(0), 28); }, std::string::npos,
         "damaged"},
        {"lengths differ", [](TestBlock &b) { b.set(b.object(1), 40); }, std::string::npos,
         "damaged"},
        {"cut in an instance", [](TestBlock &) {}, 1200, "damaged"},
        {"empty", [](TestBlock &) {}, 0, "unable to map Vorn Performance Data in process space"},
    };
    for (const Case &c : cases) {
        // Eight instances make the block 704 + 8 * 108 = 1568 bytes long. The cut at 1200 then
        // falls inside the fifth instance, which spans 1136 to 1244.
        TestBlock block = standard_block(8);
        c.damage(block);
        block.publish(c.cut_to);
        al_perf_reset();
        al_perf_set_library_file(kCounterLibrary.c_str());  // must not replace the block
        captured_log().clear();
        EXPECT_EQ(al_perf_open(11, 1), nullptr) << c.what;
        EXPECT_NE(log().find(c.message), std::string::npos) << c.what << ": " << log();
        EXPECT_NE(log().find("could not link"), std::string::npos) << c.what;
    }

    // Chains that leave the block or loop neither hang nor write outside it.
    TestBlock block = standard_block(2);
    // Instance 0 is in use under an empty name, so it does not match PerfA, and its link leads
    // back to itself. The search has to give up after a bounded number of steps and then take
    // instance 1 from the free chain.
    block.set(block.object(1) + kFirstUsed, 0);
    block.set(block.object(1) + kInUse, 1);
    block.set(block.instance(1, 0) + kNext, 0);  // instance 0 follows itself
    block.set(block.object(1) + kFirstFree, 1);
    block.publish();
    al_perf_reset();
    al_perf_counter *ref = al_perf_open(11, 1);
    ASSERT_NE(ref, nullptr) << log();
    EXPECT_EQ(ref->instance, 1);
    al_perf_release(ref);
    block = standard_block(2);
    // With two instances only 0 and 1 are valid. The indexes 5 and -7 have to be treated as the
    // end of their chains, which leaves no instance to hand out.
    block.set(block.object(1) + kFirstUsed, 5);
    block.set(block.object(1) + kFirstFree, -7);
    block.publish();
    al_perf_reset();
    captured_log().clear();
    EXPECT_EQ(al_perf_open(11, 1), nullptr);
    EXPECT_NE(log().find("Out of instances for object 1"), std::string::npos) << log();
}

// Processes adding to one count and taking and releasing instances at the same time: no update
// is lost and the chains stay whole.
TEST_F(PerfTest, ConcurrentProcessesLoseNoUpdateAndKeepTheChainsWhole) {
    // The six workers use only four installation names, and an installation holds one instance
    // however many of its processes take it. Four instances are therefore always enough, and any
    // failed open is an error.
    TestBlock block = standard_block(4);
    block.publish();
    constexpr int kWorkers = 6, kRounds = 300;
    std::vector<pid_t> workers;
    for (int w = 0; w < kWorkers; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Two installations with two processes each, and two with one.
            const std::string name = "Inst" + std::to_string(w % 4);
            setenv("KHU_NAME", name.c_str(), 1);
            // The registry state came along with the fork, so it is reset before the first open
            // for the worker's own name to count.
            al_registry_reset();
            al_perf_counter *total = al_perf_open(0, 0);
            // A null reference is counted as a failure and the loop goes on, since setting or
            // releasing null does nothing.
            int failures = total == nullptr ? 1 : 0;
            for (int i = 0; i < kRounds; ++i) {
                al_perf_set(total, 1);
                al_perf_counter *shm = al_perf_open(13, 1);
                if (shm == nullptr) ++failures;
                al_perf_set(shm, 1);
                al_perf_release(shm);
            }
            al_perf_release(total);
            // Leaves without running the exit handlers and destructors inherited from the test
            // program. The exit code carries the result to the parent.
            _exit(failures == 0 ? 0 : 1);
        }
        workers.push_back(pid);
    }
    for (pid_t pid : workers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    LiveBlock live;
    ASSERT_TRUE(live.ok());
    // Every worker adds 1 in each round, so counter 0 must read 6 * 300 = 1800. A smaller number
    // means that two processes overwrote each other's update.
    EXPECT_EQ(live.at(block.value(0, 0, 0)), kWorkers * kRounds);
    EXPECT_EQ(live.at(block.object(1) + kInUse), 0);
    EXPECT_EQ(live.at(block.object(1) + kFirstUsed), -1);
    // The free chain holds every instance exactly once.
    std::vector<bool> seen(4, false);
    int32_t index = live.at(block.object(1) + kFirstFree);
    // The step limit is twice the number of instances, so a chain that loops ends the walk and
    // shows up as a repeated index. The range is checked before the index is used on seen.
    for (int steps = 0; index != -1 && steps < 8; ++steps) {
        ASSERT_TRUE(index >= 0 && index < 4) << index;
        EXPECT_FALSE(seen[static_cast<size_t>(index)]) << index;
        seen[static_cast<size_t>(index)] = true;
        index = live.at(block.instance(1, index) + kNext);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 4);
}

TEST_F(PerfTest, SecurityAttributesOpenToEveryUser) {
    al_security_attributes sa;
    al_security_descriptor sd;
    // Filling both structures with a non-zero pattern makes sure that the zeros and the null
    // pointer checked below were written by the call.
    std::memset(&sa, 0xAB, sizeof sa);
    std::memset(&sd, 0xAB, sizeof sd);
    ASSERT_EQ(WinSecurityAllowAll(&sa, &sd), 1);
    EXPECT_EQ(sa.length, sizeof sa);
    EXPECT_EQ(sa.descriptor, &sd);
    EXPECT_EQ(sa.inherit_handle, 0);
    EXPECT_EQ(sd.dacl, nullptr);
    // The descriptor without an access list gives read and write to everybody, while no attributes
    // at all leave the object to its owner.
    EXPECT_EQ(al_security_mode(&sa), 0666u);
    EXPECT_EQ(al_security_mode(nullptr), 0600u);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(WinSecurityAllowAll(&sa, nullptr), 0);
    EXPECT_EQ(WinSecurityAllowAll(nullptr, &sd), 0);
    // Either missing argument is refused with error 22, EINVAL on Linux, so the two calls above
    // log one message each.
    EXPECT_EQ(count_in(log(), "InitializeSecurityDescriptor failed: error 22"), 2u) << log();
}

}  // namespace

// The shared-memory service keeps its four counters open while it runs: the "service running"
// counter reads 1 through any other reference until the service closes them.
TEST_F(PerfTest, SharedMemoryServiceSetsItsCountersWhileItRuns) {
    al_perf_set_library_file(kCounterLibrary.c_str());
    ASSERT_EQ(shm_counters_open(), 0);
    // This second reference joins the service's own instance because both are opened under the
    // same installation name. It therefore sees the 1 while the service runs and the 0 that
    // closing leaves behind.
    al_perf_counter *running = al_perf_open(AL_PERF_SHM_SERVICE, AL_PERF_OBJ_SHM);
    ASSERT_NE(running, nullptr) << log();
    EXPECT_EQ(*running->value, 1);
    ASSERT_EQ(shm_counters_close(), 0);
    EXPECT_EQ(*running->value, 0);
    al_perf_release(running);
}

// The object directory in the shared-memory region: nodes and directory service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/al_shm.h"
#include "platform/al_shm_objects.h"
#include "platform/al_stream.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "support/shm_service.h"
#include "zdb_khu.h"
#include "zdb_log.h"

namespace {

// Checks how objects in a shared-memory region are registered and found again, in both forms of
// the directory: nodes in hash buckets, found by path or by name, and a directory service of
// sorted blocks, found by stat data and base name. The fixture gives each test an installation
// root and a memory service of its own; the test registers objects with ShmAddObject and reads
// them back through lookups, walkers or the raw structures. SHMTYPE and SHMSDS choose the mode, so
// changes to them go together with ShmResetProcessState, which also drops the installed allocator.
void clear_shm_environment() {
    unsetenv("SHMTYPE");
    unsetenv("SHMSDS");
    unsetenv("SHMTRACE");
    ShmResetProcessState();
}

class ShmObjectsTest : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        clear_shm_environment();
        zdbtest::captured_log().clear();
        log_set_log_hook(zdbtest::capture_log_message);
        service_ = std::make_unique<zdbtest::ShmService>();
        // The link comes after the service has been created, and TearDown goes the other way: it
        // drops links until none is counted and only then ends the service.
        ASSERT_EQ(link_shm(), 0);
    }
    void TearDown() override {
        while (shm_link_count() > 0) unlink_shm();
        service_.reset();
        log_set_log_hook(nullptr);
        clear_shm_environment();
    }
    // Becomes a loading process with a nodes directory.
    void become_loader(const char *pac = "pac1") {
        ShmInstallAlloc(shm_brk);
        ShmSetPacComb(pac);
        // The order matters: ShmInitGlobals makes the table with no buckets, and ShmInitNodes then
        // gives it its bucket arrays. The null stream means that there is no size file. The
        // allocator must be in place first, since registration is refused without one.
        ASSERT_EQ(ShmInitGlobals(), 0);
        ASSERT_EQ(ShmInitNodes(nullptr), 0);
    }
    // A file below the root; its full path.
    std::string file(const std::string &relative, const std::string &content = "x") {
        // The file has to exist before its registration with a null stat, because a missing file
        // is refused with -1.
        khu.write(relative, content);
        return khu.at(relative);
    }
    // Tests compare only the address, so the 16 bytes stay unset. The address has to come from
    // shm_brk, as an object outside the region is refused.
    static void *object() { return shm_brk(16); }
    // Anchor 1 leads to this table only in nodes mode; with the directory service the same anchor
    // leads to a ShmSdsHead, so the cast would be wrong there.
    static ShmNodeTable *table() {
        return static_cast<ShmNodeTable *>(shm_pointer(shm_anchors()[1], sizeof(ShmNodeTable)));
    }
    static int path_entries() {
        int n = 0;
        // The callback returns 1 to go on with the walk and 0 to end it. It captures nothing, so
        // the counter travels through the last argument.
        ShmWalkNodes(
            [](const char *, const char *, const char *, void *, int, void *arg) {
                ++*static_cast<int *>(arg);
                return 1;
            },
            &n);
        return n;
    }
    static void touch(const std::string &path, long seconds) {
        // Sets access and modification time to a fixed second, so that a test can show a change of
        // file without waiting for the clock.
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    std::unique_ptr<zdbtest::ShmService> service_;
};

TEST_F(ShmObjectsTest, TypeFollowsTheEnvironment) {
    // The expected value is a sum: 1 for static or 2 for dynamic, plus 4 for the directory service
    // or 8 for nodes. Static with SHMSDS=1 gives 1 + 4 = 5. Other spellings count as unset, so
    // "STATIC" with "yes" gives the default 2 + 8 = 10.
    struct Case {
        const char *type, *sds;
        int expected;
    } cases[] = {{nullptr, nullptr, 2 + 8},
                 {"static", nullptr, 1 + 8},
                 {"dynamic", "1", 2 + 4},
                 {"static", "1", 1 + 4},
                 {"STATIC", "yes", 2 + 8}};
    for (const Case &c : cases) {
        clear_shm_environment();
        if (c.type != nullptr) setenv("SHMTYPE", c.type, 1);
        if (c.sds != nullptr) setenv("SHMSDS", c.sds, 1);
        EXPECT_EQ(ShmGetType(), c.expected)
            << (c.type ? c.type : "-") << " " << (c.sds ? c.sds : "-");
    }
}

TEST_F(ShmObjectsTest, TraceGoesToStandardErrorFromItsLevel) {
    // Runs in a child so that its standard error can be compared as a whole and its SHMTRACE
    // setting does not reach later tests. With level 1 set, the level 2 message must not appear.
    const zdbtest::ChildResult r = zdbtest::run_in_child([] {
        clear_shm_environment();
        setenv("SHMTRACE", "1", 1);
        ShmGetType();
        ShmTrace(2, "not shown\n");
    });
    EXPECT_EQ(r.err, "shm: ShmGetType is dynamic (default: dyanmic) nodes (default: nodes)\n");
}

TEST_F(ShmObjectsTest, RegisterAndLookUpByPathAndByName) {
    EXPECT_EQ(ShmLoadPossible(), 0);
    become_loader();
    EXPECT_EQ(ShmLoadPossible(), 1);
    EXPECT_STREQ(ShmGetPacComb(), "pac1");
    const std::string path = file("dict/dtcabc001");
    void *obj = object();
    // The name is relative to the installation root and no path is given, yet the lookups below
    // find the object by its full path.
    ASSERT_EQ(ShmAddObject(obj, nullptr, "dict/dtcabc001", "pac1", 3, nullptr), 0);

    EXPECT_EQ(shmGetObjectByFN(path.c_str()), obj);
    std::string upper = path;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(shmGetObjectByFN(upper.c_str()), nullptr);  // another file on Linux
    EXPECT_EQ(ShmGetObjectbyFN(path.c_str(), nullptr), obj);
    EXPECT_EQ(ShmGetObject(nullptr, path.c_str(), nullptr, "dict/dtcabc001"), obj);
    EXPECT_EQ(ShmOpenAndGetObject(nullptr, nullptr, path.c_str(), nullptr), obj);  // a path
    al_stream *s = nullptr;
    EXPECT_EQ(ShmOpenAndGetObjectByFN(&s, path.c_str()), obj);
    EXPECT_EQ(s, nullptr);  // nodes open nothing
    EXPECT_EQ(ShmSearchTssObject(nullptr, "dict/dtcabc001", nullptr), obj);
    EXPECT_EQ(ShmGetObjectByResolvedName(path.c_str()), obj);

    // By name only under its own package combination.
    ShmSetPacComb("pac2");
    // The path passed here is registered, but it does not help: this lookup goes by name and
    // package combination, and the entry belongs to pac1.
    EXPECT_EQ(ShmGetObject(nullptr, path.c_str(), nullptr, "dict/dtcabc001"), nullptr);
    EXPECT_EQ(shmGetObjectByFN(khu.at("dict/other").c_str()), nullptr);
}

TEST_F(ShmObjectsTest, PathsDifferingInCaseAreTwoFiles) {
    become_loader();
    const std::string lower = file("dict/case"), upper = file("dict/CASE");
    void *a = object(), *b = object();
    ASSERT_EQ(ShmAddObject(a, nullptr, "dict/case", "pac1", 3, nullptr), 0);
    ASSERT_EQ(ShmAddObject(b, nullptr, "dict/CASE", "pac1", 3, nullptr), 0);
    EXPECT_EQ(shmGetObjectByFN(lower.c_str()), a);
    EXPECT_EQ(shmGetObjectByFN(upper.c_str()), b);
    // Both the path and the old object have to match. The entry of the upper-case path holds b and
    // not a, so nothing is replaced and the count is 0.
    EXPECT_EQ(ShmReplaceObject(upper.c_str(), a, b), 0) << "the other file's entry stays";
    EXPECT_EQ(shm_remove_object("pac1", "dict/CASE", upper.c_str()), 0);
    EXPECT_EQ(shmGetObjectByFN(upper.c_str()), nullptr);
    EXPECT_EQ(shmGetObjectByFN(lower.c_str()), a);
}

TEST_F(ShmObjectsTest, ResolvedPathTooLongToKeepWholeIsNotLookedUp) {
    become_loader();
    // A file whose path has 254 characters, and two whose paths go on from it.
    std::string dir = "d";
    while (khu.at(dir).size() < 200) dir += "/" + std::string(40, 'x');
    // Fills the path up to exactly 254 characters. The loop adds 41 at a time, so a directory that
    // started below 200 ends between 200 and 240; one of 210 takes a slash and 43 letters, as 210
    // + 1 + 43 = 254.
    const std::string stem = dir + "/" + std::string(254 - khu.at(dir).size() - 1, 'f');
    const std::string short_one = file(stem), first = file(stem + "1"), second = file(stem + "2");
    ASSERT_EQ(short_one.size(), 254u);
    void *obj = object();
    ASSERT_EQ(ShmAddObject(obj, short_one.c_str(), "dict/long", "pac1", 3, nullptr), 0);
    EXPECT_EQ(ShmGetObjectByResolvedName(short_one.c_str()), obj);
    // This path has 255 characters and its first 254 are those of short_one. If it were cut to 254
    // and then looked up, obj would come back for the wrong file.
    EXPECT_EQ(ShmGetObjectByResolvedName(second.c_str()), nullptr);
    EXPECT_EQ(ShmGetObjectByResolvedName(first.c_str()), nullptr);
}

TEST_F(ShmObjectsTest, TouchedOrRemovedFileIsNoLongerFoundExceptInStaticMode) {
    become_loader();
    const std::string path = file("lib/tss_locale6.2");
    touch(path, 1000000);
    void *obj = object();
    ASSERT_EQ(ShmAddObject(obj, nullptr, "lib/tss_locale6.2", nullptr, SHM_KIND_FILE, nullptr), 0);
    ASSERT_EQ(shmGetObjectByFN(path.c_str()), obj);
    // One second is enough: the lookup compares the file's present time with the one kept at
    // registration and treats a difference as no entry.
    touch(path, 1000001);
    EXPECT_EQ(shmGetObjectByFN(path.c_str()), nullptr);

    // Static mode trusts the registration, but only without an allocator.
    setenv("SHMTYPE", "static", 1);
    // The reset makes the static setting count and also removes the allocator that become_loader
    // installed; with an allocator the file would still be checked.
    ShmResetProcessState();
    EXPECT_EQ(shmGetObjectByFN(path.c_str()), obj);
    ShmInstallAlloc(shm_brk);
    EXPECT_EQ(shmGetObjectByFN(path.c_str()), nullptr);
    // Called without an argument, this takes the allocator away again, so the entry is found even
    // though the file is removed next.
    ShmSetAlloc();
    unlink(path.c_str());
    EXPECT_EQ(shmGetObjectByFN(path.c_str()), obj);

    unsetenv("SHMTYPE");
    ShmResetProcessState();
    EXPECT_EQ(shmGetObjectByFN(path.c_str()), nullptr);  // missing counts as changed
}

TEST_F(ShmObjectsTest, ChangedFileCanBeRegisteredAgain) {
    become_loader();
    const std::string path = file("dict/dtcabc001");
    touch(path, 1000000);
    void *old_obj = object(), *new_obj = object();
    ASSERT_EQ(ShmAddObject(old_obj, nullptr, "dict/dtcabc001", "pac1", 3, nullptr), 0);
    touch(path, 2000000);
    // For an unchanged file a second registration returns 2 and keeps the old object. Here the
    // time differs, so the result is 0 and both the path and the name lookup must give the new
    // object.
    ASSERT_EQ(ShmAddObject(new_obj, nullptr, "dict/dtcabc001", "pac1", 3, nullptr), 0);
    EXPECT_EQ(shmGetObjectByFN(path.c_str()), new_obj);
    EXPECT_EQ(ShmGetObject(nullptr, path.c_str(), nullptr, "dict/dtcabc001"), new_obj);
}

TEST_F(ShmObjectsTest, PackageCombinationsAndZtNames) {
    become_loader();
    const std::string a = file("pa/dtc.pd"), b = file("pb/dtc.pd"), zt = file("pa/dzt.pd");
    void *obj_a = object(), *obj_b = object(), *obj_zt = object();
    // Two files share the name dtc.pd, and only the current package combination tells them apart.
    // The entry for dzt.pd is also registered under pacA, but it is found under pacB and pacC as
    // well.
    ASSERT_EQ(ShmAddObject(obj_a, a.c_str(), "dtc.pd", "pacA", 2, nullptr), 0);
    ASSERT_EQ(ShmAddObject(obj_b, b.c_str(), "dtc.pd", "pacB", 2, nullptr), 0);
    ASSERT_EQ(ShmAddObject(obj_zt, zt.c_str(), "dzt.pd", "pacA", 2, nullptr), 0);
    ShmSetPacComb("pacA");
    EXPECT_EQ(ShmGetObject(nullptr, nullptr, nullptr, "dtc.pd"), obj_a);
    EXPECT_EQ(ShmGetObject(nullptr, nullptr, nullptr, "dzt.pd"), obj_zt);
    ShmSetPacComb("pacB");
    EXPECT_EQ(ShmGetObject(nullptr, nullptr, nullptr, "dtc.pd"), obj_b);
    EXPECT_EQ(ShmGetObject(nullptr, nullptr, nullptr, "dzt.pd"), obj_zt);
    ShmSetPacComb("pacC");
    EXPECT_EQ(ShmGetObject(nullptr, nullptr, nullptr, "dtc.pd"), nullptr);
    EXPECT_EQ(ShmGetObject(nullptr, nullptr, nullptr, "dzt.pd"), obj_zt);
    // A name that starts with "zt" is free of the package combination too.
    const std::string z2 = file("pa/ztfile");
    void *obj_z2 = object();
    ASSERT_EQ(ShmAddObject(obj_z2, z2.c_str(), "ztfile", "pacA", 2, nullptr), 0);
    EXPECT_EQ(ShmGetObject(nullptr, nullptr, nullptr, "ztfile"), obj_z2);
}

TEST_F(ShmObjectsTest, LongPackageCombinationsAreCutTheSameWayEverywhere) {
    become_loader("abcdefghijKLMNOP");
    EXPECT_STREQ(ShmGetPacComb(), "abcdefghijK");
    const std::string p = file("pa/dtc.pd");
    void *obj = object();
    ASSERT_EQ(ShmAddObject(obj, p.c_str(), "dtc.pd", "abcdefghijKLMNOP", 2, nullptr), 0);
    // Cut to 11 characters, this gives abcdefghijK again, the same key as the registration. The
    // value tried after it differs in the 11th character and so finds nothing.
    ShmSetPacComb("abcdefghijKxyz");  // the same first 11 characters
    EXPECT_EQ(ShmGetObject(nullptr, nullptr, nullptr, "dtc.pd"), obj);
    ShmSetPacComb("abcdefghijL");
    EXPECT_EQ(ShmGetObject(nullptr, nullptr, nullptr, "dtc.pd"), nullptr);
    char pac[SHM_PACCOMB_SIZE + 1] = "";
    ShmWalkNodes(
        [](const char *, const char *, const char *pac_comb, void *, int, void *arg) {
            std::snprintf(static_cast<char *>(arg), SHM_PACCOMB_SIZE + 1, "%s", pac_comb);
            return 0;
        },
        pac);
    EXPECT_STREQ(pac, "abcdefghijK");
}

TEST_F(ShmObjectsTest, SamePathTwiceAddsNothing) {
    become_loader();
    const std::string path = file("dict/dtcabc001"), locale = file("lib/tss_locale6.2");
    void *first = object(), *second = object();
    ASSERT_EQ(ShmAddObject(first, nullptr, "dict/dtcabc001", "pac1", 3, nullptr), 0);
    ASSERT_EQ(ShmAddObject(first, nullptr, "lib/tss_locale6.2", nullptr, SHM_KIND_FILE, nullptr),
              0);
    const int entries = path_entries();
    // The result 2 means that the path is already known with an unchanged file: no entry is added
    // and the first object stays. For SHM_KIND_FILE this holds even under another package
    // combination, as the next call shows.
    EXPECT_EQ(ShmAddObject(second, nullptr, "dict/dtcabc001", "pac1", 3, nullptr), 2);
    EXPECT_EQ(ShmAddObject(second, nullptr, "lib/tss_locale6.2", "pac2", SHM_KIND_FILE, nullptr),
              2);
    EXPECT_EQ(path_entries(), entries);
    EXPECT_EQ(shmGetObjectByFN(path.c_str()), first);
    // Another package combination goes in front.
    EXPECT_EQ(ShmAddOrReplaceObject(nullptr, "dict/dtcabc001", "pac2", nullptr, 3, second), 1);
    // The older entry is kept behind the new one. A lookup by path ignores the package combination
    // and takes the entry in front, which is now the second object.
    EXPECT_EQ(path_entries(), entries + 1);
    EXPECT_EQ(shmGetObjectByFN(path.c_str()), second);
}

TEST_F(ShmObjectsTest, BadRegistrationsAreRefused) {
    // This address comes straight from shm_brk, which works without an installed allocator, so the
    // refusal below is the decision of ShmAddObject alone.
    void *obj = object();
    file("f");
    // No allocator: nothing can be registered.
    EXPECT_EQ(ShmAddObject(obj, nullptr, "f", "pac1", 3, nullptr), -1);
    become_loader();
    int local = 0;
    struct Case {
        void *object;
        const char *file;
        const char *pac;
        int kind;
    } cases[] = {
        {obj, "f", "pac1", -1},       // negative kind
        {obj, "f", nullptr, 3},       // no package combination
        {obj, "f", "", 3},            // empty package combination
        {obj, nullptr, "pac1", 3},    // no name
        {obj, "missing", "pac1", 3},  // no such file
        {&local, "f", "pac1", 3},     // an object outside the region
    };
    for (const Case &c : cases)
        EXPECT_EQ(ShmAddObject(c.object, nullptr, c.file, c.pac, c.kind, nullptr), -1)
            << (c.file ? c.file : "-") << " " << c.kind;
    // No refused registration may leave a path entry behind.
    EXPECT_EQ(path_entries(), 0);
}

TEST_F(ShmObjectsTest, DirectoryOfAnotherVersionIsNotUsed) {
    become_loader();
    const std::string path = file("f");
    void *obj = object();
    ASSERT_EQ(ShmAddObject(obj, nullptr, "f", "pac1", 3, nullptr), 0);
    // Overwrites the version in place, as if another release had built the directory. Lookups and
    // registrations must then refuse it, while ShmGetVersion still reports the number. With the
    // right version back, the old entry is found again, so the refusals changed nothing.
    table()->version = 0x08040101;
    EXPECT_EQ(shmGetObjectByFN(path.c_str()), nullptr);
    EXPECT_EQ(ShmGetObject(nullptr, nullptr, nullptr, "f"), nullptr);
    file("g");
    EXPECT_EQ(ShmAddObject(obj, nullptr, "g", "pac1", 3, nullptr), -1);
    EXPECT_EQ(ShmGetVersion(table()), 0x08040101u);
    table()->version = SHM_DIRECTORY_VERSION;
    EXPECT_EQ(shmGetObjectByFN(path.c_str()), obj);
}

TEST_F(ShmObjectsTest, RemovedObjectIsGone) {
    become_loader();
    const std::string path = file("f");
    void *obj = object();
    ASSERT_EQ(ShmAddObject(obj, nullptr, "f", "pac1", 3, nullptr), 0);
    // One call takes out both the path entry and the name entry. A second removal finds neither
    // and returns -1.
    EXPECT_EQ(shm_remove_object("pac1", "f", path.c_str()), 0);
    EXPECT_EQ(shmGetObjectByFN(path.c_str()), nullptr);
    EXPECT_EQ(ShmGetObject(nullptr, nullptr, nullptr, "f"), nullptr);
    EXPECT_EQ(shm_remove_object("pac1", "f", path.c_str()), -1);
    EXPECT_EQ(path_entries(), 0);
}

TEST_F(ShmObjectsTest, ReplacedObjectOfAnUnchangedFile) {
    become_loader();
    const std::string path = file("f");
    void *old_obj = object(), *new_obj = object();
    ASSERT_EQ(ShmAddObject(old_obj, nullptr, "f", "pac1", 3, nullptr), 0);
    EXPECT_EQ(ShmReplaceObject(path.c_str(), old_obj, new_obj), 2);  // path and name entry
    EXPECT_EQ(shmGetObjectByFN(path.c_str()), new_obj);
    EXPECT_EQ(ShmGetObject(nullptr, nullptr, nullptr, "f"), new_obj);
}

TEST_F(ShmObjectsTest, BucketArraysAreSizedByPrimesWithoutUpperBound) {
    ShmInstallAlloc(shm_brk);
    ASSERT_EQ(ShmInitGlobals(), 0);
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(table()->bucket_count, 0u);
    // The table exists but has no buckets yet, so there is nowhere to put an entry.
    EXPECT_EQ(ShmAddObject(object(), nullptr, "f", "pac1", 3, nullptr), -1);  // empty table
    // 600000 / 3 = 200000: the smallest prime above it is 200003, its half's 100003.
    const std::string sizes = file("lib/srddtab");
    // Only the size of this file counts, so it is stretched to 600000 bytes without writing any
    // content.
    ASSERT_EQ(truncate(sizes.c_str(), 600000), 0);
    al_stream *s = sopen(sizes.c_str(), "r", -1);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(ShmInitNodes(s), 0);
    EXPECT_EQ(table()->bucket_count, 200003u);
    EXPECT_EQ(table()->multiplier, 100003u);
    // Done once: a second call changes nothing.
    ASSERT_EQ(ShmInitNodes(nullptr), 0);
    EXPECT_EQ(table()->bucket_count, 200003u);
    sclose(s);
}

TEST_F(ShmObjectsTest, WithoutSizeFileTheArraysHoldAboutAThousand) {
    become_loader();
    EXPECT_EQ(table()->bucket_count, 1031u);  // the prime above 1021
    EXPECT_EQ(table()->multiplier, 521u);     // the prime above 515
}

// Two loading processes registering at the same time lose nothing.
TEST_F(ShmObjectsTest, ConcurrentRegistrationsAreSerialised) {
    // The directory is set up before the fork, so both children inherit the linked region and work
    // on the same table.
    become_loader();
    constexpr int kPerProcess = 150;
    for (int i = 0; i < 2 * kPerProcess; ++i) file("many/f" + std::to_string(i));
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        const pid_t pid = fork();
        if (pid == 0) {
            int failures = 0;
            // The ranges do not overlap: the first child takes 0 to 149 and the second 150 to 299.
            // No path is registered twice, so each call has to return 0.
            for (int i = c * kPerProcess; i < (c + 1) * kPerProcess; ++i) {
                const std::string name = "many/f" + std::to_string(i);
                if (ShmAddObject(shm_brk(8), nullptr, name.c_str(), "pac1", 3, nullptr) != 0)
                    ++failures;
            }
            // A failed expectation in the child would not reach the parent's results, so the
            // outcome is passed on as the exit code.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // An insert overwritten by the other process would show only here, as fewer than 300 entries
    // although both children reported success.
    EXPECT_EQ(path_entries(), 2 * kPerProcess);
    for (int i = 0; i < 2 * kPerProcess; ++i)
        EXPECT_NE(shmGetObjectByFN(khu.at("many/f" + std::to_string(i)).c_str()), nullptr) << i;
}

// ---- directory service ----

class ShmSdsTest : public ShmObjectsTest {
  protected:
    void SetUp() override {
        ShmObjectsTest::SetUp();
        setenv("SHMSDS", "1", 1);
        ShmResetProcessState();
        // Installed after the reset, which would otherwise drop it again. No directory is set up
        // here; the first ShmAddObject creates the head.
        ShmInstallAlloc(shm_brk);
    }
    // Makes up the three values that the directory service goes by, so these tests need no real
    // files. The other fields are zero.
    static struct stat stat_of(unsigned device, unsigned file_number, long mtime) {
        struct stat st {};
        st.st_dev = device;
        st.st_ino = file_number;
        st.st_mtime = mtime;
        return st;
    }
};

TEST_F(ShmSdsTest, OrderHoldsAfterManyInserts) {
    ASSERT_EQ(ShmGetType(), 2 + 4);
    // A block holds at most 256 entries, so 600 entries need at least three blocks and force
    // splits or additions to the chain.
    constexpr int kEntries = 600;
    std::vector<unsigned> numbers;
    // The fixed seed gives the same sequence in each run. The remainder lies between 0 and 3999,
    // so file numbers run from 1 to 4000 and zero does not occur.
    uint32_t x = 12345;
    for (int i = 0; i < kEntries; ++i) {
        x = x * 1103515245u + 12345u;
        numbers.push_back(1 + (x >> 8) % 4000);  // some numbers repeat, under other names
    }
    std::vector<void *> objects;
    for (int i = 0; i < kEntries; ++i) {
        struct stat st = stat_of(7, numbers[i], 5000 + i);
        objects.push_back(object());
        const std::string name = "/data/f" + std::to_string(i);
        ASSERT_EQ(ShmAddObject(objects[i], name.c_str(), nullptr, "pac1", 3, &st), 0) << i;
    }
    // Walk the blocks: ascending file numbers within and across, counts and highest consistent.
    auto *head = static_cast<ShmSdsHead *>(shm_pointer(shm_anchors()[1], sizeof(ShmSdsHead)));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->version, SHM_DIRECTORY_VERSION);
    EXPECT_EQ(head->device, 7u);
    int total = 0, blocks = 0;
    unsigned last = 0;
    // Follows the chain by region address, with 0 marking both ends: the first block must have 0
    // as its previous, and each later block the address of the one before it.
    uint32_t previous = 0;
    for (uint32_t a = head->first_block; a != 0;) {
        auto *b = static_cast<ShmSdsBlock *>(shm_pointer(a, sizeof(ShmSdsBlock)));
        ASSERT_NE(b, nullptr);
        ++blocks;
        EXPECT_EQ(b->previous, previous);
        ASSERT_LE(b->count, 256u);
        ASSERT_GT(b->count, 0u);
        for (uint32_t i = 0; i < b->count; ++i) {
            // Equal numbers are allowed, since different names may share a file number; only a
            // step down would break the order.
            EXPECT_GE(b->entries[i].file_number, last);
            last = b->entries[i].file_number;
        }
        EXPECT_EQ(b->highest, b->entries[b->count - 1].file_number);
        // An odd number of changes marks a block that is being changed, so the value must be even
        // once the inserts are done.
        EXPECT_EQ(b->changes % 2, 0);
        total += static_cast<int>(b->count);
        previous = a;
        a = b->next;
    }
    EXPECT_EQ(total, kEntries);
    EXPECT_GE(blocks, 3);
    for (int i = 0; i < kEntries; ++i) {
        struct stat st = stat_of(7, numbers[i], 5000 + i);
        const std::string name = "/elsewhere/f" + std::to_string(i);  // the base name counts
        EXPECT_EQ(ShmGetObject(&st, name.c_str(), nullptr, nullptr), objects[i]) << i;
    }
    int walked = 0;
    ShmWalkSds(
        [](const char *, const ShmSdsStat *, void *, void *arg) {
            ++*static_cast<int *>(arg);
            return 1;
        },
        &walked);
    EXPECT_EQ(walked, kEntries);
}

TEST_F(ShmSdsTest, LookupNeedsTheSameTimeNumberAndName) {
    struct stat st = stat_of(3, 77, 1000);
    void *obj = object();
    ASSERT_EQ(ShmAddObject(obj, "/x/file", nullptr, "pac1", 3, &st), 0);
    EXPECT_EQ(ShmGetObject(&st, "file", nullptr, nullptr), obj);
    // Each of these differs from the registered data in one value only, so a match on the
    // remaining values must not be enough.
    struct stat later = stat_of(3, 77, 1001), other_dev = stat_of(4, 77, 1000);
    EXPECT_EQ(ShmGetObject(&later, "file", nullptr, nullptr), nullptr);
    EXPECT_EQ(ShmGetObject(&other_dev, "file", nullptr, nullptr), nullptr);
    EXPECT_EQ(ShmGetObject(&st, "other", nullptr, nullptr), nullptr);
    // An unfilled stat buffer without a stream finds nothing.
    struct stat empty {};
    EXPECT_EQ(ShmGetObject(&empty, "file", nullptr, nullptr), nullptr);
}

TEST_F(ShmSdsTest, MachinesKeepHeadsOfTheirOwnAndDuplicatesAreReplacedInDynamicMode) {
    struct stat st = stat_of(3, 77, 1000);
    void *local = object(), *remote = object(), *newer = object();
    ASSERT_EQ(ShmAddObject(local, "/x/file", nullptr, "pac1", 3, &st), 0);
    // The part before the exclamation mark names a machine. The stat data and the base name equal
    // those of the local file, yet the two entries must not replace each other.
    ASSERT_EQ(ShmAddObject(remote, "hostb!/x/file", nullptr, "pac1", 3, &st), 0);
    EXPECT_EQ(ShmGetObject(&st, "hostb!/y/file", nullptr, nullptr), remote);
    EXPECT_EQ(ShmGetObject(&st, "/y/file", nullptr, nullptr), local);
    // Device, number, time and name are all the same as in an existing entry, and the answer in
    // dynamic mode is 3. A newer time for the same file gives 1 below.
    EXPECT_EQ(ShmAddObject(newer, "/x/file", nullptr, "pac1", 3, &st), 3);
    struct stat touched = stat_of(3, 77, 2000);
    EXPECT_EQ(ShmAddOrReplaceObject(&touched, nullptr, "pac1", "/x/file", 3, newer), 1);
    EXPECT_EQ(ShmGetObject(&touched, "file", nullptr, nullptr), newer);
    // A set merges repeated names, so this checks which names are stored and not how many entries
    // there are. They are kept without the directory, but with the machine.
    std::set<std::string> names;
    ShmWalkSds(
        [](const char *name, const ShmSdsStat *, void *, void *arg) {
            static_cast<std::set<std::string> *>(arg)->insert(name);
            return 1;
        },
        &names);
    EXPECT_EQ(names, (std::set<std::string>{"file", "hostb!file"}));
}

TEST_F(ShmSdsTest, BlockLeftHalfChangedByADeadProcessIsTakenOver) {
    struct stat st = stat_of(3, 77, 1000);
    void *obj = object();
    ASSERT_EQ(ShmAddObject(obj, "/x/file", nullptr, "pac1", 3, &st), 0);
    auto *head = static_cast<ShmSdsHead *>(shm_pointer(shm_anchors()[1], sizeof(ShmSdsHead)));
    auto *block = static_cast<ShmSdsBlock *>(shm_pointer(head->first_block, sizeof(ShmSdsBlock)));
    // Without the takeover a reader would find the block odd for good. The lookup has to return
    // the object all the same, leave the counter even and log what it did.
    ++block->changes;  // odd: a change that never ends
    EXPECT_EQ(ShmGetObject(&st, "file", nullptr, nullptr), obj);
    EXPECT_EQ(block->changes % 2, 0);
    EXPECT_NE(zdbtest::captured_log().find("taken over"), std::string::npos);
}

TEST_F(ShmSdsTest, StatComesFromTheStreamWhenNeeded) {
    const std::string path = file("lib/tss_locale6.2");
    void *obj = object();
    ASSERT_EQ(ShmAddObject(obj, nullptr, "lib/tss_locale6.2", nullptr, SHM_KIND_FILE, nullptr), 0);
    al_stream *s = sopen(path.c_str(), "r", -1);
    ASSERT_NE(s, nullptr);
    // Zeroed on purpose: without a stream such a buffer finds nothing, so a hit shows that the
    // values were taken from the open file.
    struct stat st {};
    EXPECT_EQ(ShmSearchTssObject(&st, "lib/tss_locale6.2", s), obj);
    sclose(s);
    al_stream *opened = nullptr;
    EXPECT_EQ(ShmOpenAndGetObjectByFN(&opened, path.c_str()), obj);
    // Unlike nodes mode, the directory service needs the file's stat data, so the call opens the
    // file and hands the stream to the caller, who has to close it.
    ASSERT_NE(opened, nullptr);
    sclose(opened);
}

}  // namespace

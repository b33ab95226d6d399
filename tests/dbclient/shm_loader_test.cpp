// Locales, dictionary objects and the company map placed in shared memory by the loader program
// and found there by other processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "dbclient/c_compnr.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_expr.h"
#include "platform/al_resource_general.h"
#include "platform/al_shm.h"
#include "platform/al_shm_objects.h"
#include "platform/al_user.h"
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "support/shm_service.h"
#include "text/tss_locale.h"
#include "zdb_dd.h"
#include "zdb_khu.h"
#include "zdb_log.h"

namespace {

using zdbtest::ChildResult;

// The native name in the first entry, "de_DE.1252", differs from the locale's own name, so finding
// it in a child's output proves that the entry was read. For he_IL read_back prints tss_charset,
// the flags and the first of tss_bounds_mb, so that the number list is compared as well.
const char kLocales[] =
    "de_DE: ISO88591, de_DE.1252\n"
    "he_IL: ISO88598 ; C : 10, 250, 33, 120, 11, 240, 34, 121, 1, 2, 3\n";
// A line gives a table name or its beginning, the company to use, and the companies it stands in
// for. By the first line company 1 of tccom001 becomes 5. A company that no line lists keeps its
// number.
const char kCompnr[] = "tccom:5:1,2\ntccom002:7:3\n";

// The loader runs as a separate program and fills the region; child processes then attach and
// print what they find, and the tests compare that text. Garbling or rewriting the files between
// the two steps is what tells data found in the region from data read from disk.
class ShmLoaderTest : public zdbtest::KhuTest {
  protected:
    // Only the files and the service are prepared here. Nothing is placed yet, so each test
    // decides what the loader places, and when.
    void SetUp() override {
        set_khu(khu.path().c_str());
        // Objects that depend on the package combination are shared only under one.
        std::snprintf(saved_pacc_, sizeof saved_pacc_, "%s", al_res_pacc);
        // Must equal the -pacc argument that load() gives the loader. The variable is global to
        // the test program, which is why its old value is saved first and put back in TearDown.
        std::snprintf(al_res_pacc, sizeof al_res_pacc, "%s", "b61c");
        khu.write("lib/tss_locale6.2", kLocales);
        khu.write("lib/compnr6.2", kCompnr);
        dd_ = std::make_unique<zdbtest::DdFixture>(khu);
        dd_->write_data_languages({"eng", "deu"});
        dd_->write_sample();
        zdbtest::DdTableDump extra("tccom004");
        // The inactive column with a default text is there for read_back, which asks for the
        // default of tccom004.gone.
        extra.column("code", "tccode")
            .column("gone", "tcname")
            .inactive()
            .def("kept")
            .key(1, {"code"});
        dd_->write(extra);
        service_ = std::make_unique<zdbtest::ShmService>();
    }
    // A failed ASSERT leaves a test at once, possibly between link_shm and unlink_shm, and one
    // test ends while still attached. The loop drops however many links this process has left
    // before the service is destroyed.
    void TearDown() override {
        while (shm_link_count() > 0) unlink_shm();
        service_.reset();
        std::snprintf(al_res_pacc, sizeof al_res_pacc, "%s", saved_pacc_);
    }

    // The list is taken by value because the program and its package combination are inserted in
    // front of the caller's arguments. KHU in the environment leads the loader to the test's own
    // directory.
    ChildResult load(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {zdbtest::shm_loader_program(), "-pacc", "b61c"});
        return zdbtest::run_program(arguments, {{"KHU", khu.path()}});
    }
    // dtc.pd stands before the tables because a table is refused while its domain dump is not in
    // the region.
    ChildResult load_all() {
        return load({"-locales", "-compnr", "dtc.pd", "dtccom001", "dtccom002", "dtccom004"});
    }

    // Overwrites a file with text no reader can use, keeping its modification time.
    static void garble_keeping_time(const std::string &path) {
        // The times must be fetched before the write, which changes them. Placed data is still
        // accepted afterwards, so a reader that prints good values can only have them from the
        // region.
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        zdbtest::write_file(path, "this is not the file it was\n");
        // utimensat expects the access time first and the modification time second. Copying the
        // whole timespec keeps the nanoseconds too.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // These are the six files whose contents load_all places; a file added there belongs here as
    // well.
    void garble_all() {
        for (const std::string &p : {khu.at("lib/tss_locale6.2"), khu.at("lib/compnr6.2"),
                                     dd_->domain_path("tc"), dd_->table_path("tccom001"),
                                     dd_->table_path("tccom002"), dd_->table_path("tccom004")})
            garble_keeping_time(p);
    }

    // What a process of the installation sees of the three: printed by a child.
    static ChildResult read_back(bool attach) {
        // A child for each call means that nothing one reading has loaded is still there for the
        // next.
        return zdbtest::run_in_child([attach] {
            // Attaching comes before the first lookup, so that the lookups can use the region. A
            // failed link leaves a line in the output, which spoils the comparison instead of
            // passing unnoticed as a reading from files.
            if (attach && link_shm() != 0) std::printf("no link\n");
            al_load_data_languages();
            const int locales = TSSread_locales(0, 0);
            const TssLocale *de = TSSfind_locale("de_DE");
            const TssLocale *he = TSSfind_locale("he_IL");
            // Placeholders stand in for a missing locale, so that a process without usable files
            // still prints text that can be compared and follows no null pointer.
            std::printf("locales %d %s %s %d %d\n", locales, de != nullptr ? de->nls_locale : "-",
                        he != nullptr ? he->tss_charset : "-", he != nullptr ? he->flags : -1,
                        he != nullptr ? static_cast<int>(he->tss_bounds_mb[0]) : -1);
            init_local_dd();
            for (const char *name : {"tccom001", "tccom002", "tccom004"}) {
                const dd_table *t = ddtable(name);
                // A column count of -1 means that the table was not found; the tests search for
                // "tccom001 -1" as well as for the good "tccom001 13".
                std::printf("%s %d", name, t != nullptr ? t->column_count : -1);
                if (t != nullptr)
                    std::printf(" %d %d %s", t->reference_count, t->internal_length,
                                t->header_text_u);
                std::printf("\n");
            }
            // Follows the pointers from the column to its domain and on to the enumeration texts,
            // so objects that refer to each other are tried too. Index 2 is the third entry,
            // "On~hold" in the sample.
            const dd_column *status = ddcolumn("tccom001.status");
            if (status != nullptr && status->domain->enum_languages != nullptr)
                std::printf("status %s %s\n", status->domain->name,
                            status->domain->enum_languages->entries[2].description);
            const dd_column *gone = ddcolumn("tccom004.gone");
            // Starts empty, so a column that is not found prints as default ''.
            char text[32] = "";
            if (gone != nullptr) default_text(ddtable("tccom004"), text, sizeof text, gone);
            std::printf("default '%s'\n", text);
            // Companies 1 and 2 fall under the tccom line of kCompnr and company 3 under the
            // tccom002 line. Once a test rewrites the file to "tccom:6:1", the same calls print 6
            // 2 3.
            const int one = map_compnr(1, find_compnr_map("tccom001"));
            const int two = map_compnr(2, find_compnr_map("tccom003"));
            const int three = map_compnr(3, find_compnr_map("tccom002"));
            std::printf("compnr %d %d %d\n", one, two, three);
            // Has to stay the last line, because without_shared_line cuts the text here. The two
            // figures tell whether the locales and the company map came from the region, and so
            // differ between runs whose other lines must agree.
            std::printf("shared %d %d\n", (TSSshm_flags() & 2) != 0 ? 1 : 0,
                        compnr_map_in_shared_memory());
        });
    }
    static std::string without_shared_line(const std::string &out) {
        // Without the marker find returns npos and the whole text is kept, so an output that broke
        // off early is still compared.
        return out.substr(0, out.find("shared "));
    }

    std::unique_ptr<zdbtest::DdFixture> dd_;
    std::unique_ptr<zdbtest::ShmService> service_;
    // Sized after the global itself, so the saved copy cannot be cut short.
    char saved_pacc_[sizeof al_res_pacc] = "";
};

TEST_F(ShmLoaderTest, SecondProcessFindsEverythingWithoutReadingTheFiles) {
    // The reference is taken while the files are good. Checking its 13 columns first keeps two
    // equally empty outputs from passing the comparison further down.
    const ChildResult from_files = read_back(false);
    ASSERT_NE(from_files.out.find("tccom001 13"), std::string::npos) << from_files.out;
    ASSERT_NE(from_files.out.find("shared 0 0"), std::string::npos) << from_files.out;

    const ChildResult loaded = load_all();
    ASSERT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;
    // The company numbers are reported last although -compnr is the second argument.
    EXPECT_EQ(loaded.out,
              "placed locales\nplaced dtc.pd\nplaced dtccom001\nplaced dtccom002\n"
              "placed dtccom004\nplaced company numbers\n");

    garble_all();
    const ChildResult shared = read_back(true);
    EXPECT_EQ(without_shared_line(shared.out), without_shared_line(from_files.out)) << shared.err;
    EXPECT_NE(shared.out.find("shared 1 1"), std::string::npos) << shared.out;

    // The files really are unusable now: a process without shared memory finds nothing.
    const ChildResult unattached = read_back(false);
    EXPECT_NE(unattached.out.find("tccom001 -1"), std::string::npos) << unattached.out;
    EXPECT_EQ(unattached.out.find("de_DE.1252"), std::string::npos) << unattached.out;
}

TEST_F(ShmLoaderTest, ChangedFilesAreReadAgain) {
    ASSERT_EQ(load_all().exit_code, 0);
    khu.write("lib/tss_locale6.2", std::string(kLocales) + "fr_FR: ISO88591, fr_FR\n");
    khu.write("lib/compnr6.2", "tccom:6:1\n");
    // 2000000000 seconds after the epoch lies in 2033. Without it, the rewritten file could get a
    // time too close to that of the placed version to tell them apart.
    struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    utimensat(AT_FDCWD, khu.at("lib/compnr6.2").c_str(), later, 0);
    // The child is attached to a region that still holds the old data, yet it must print the new
    // file's values and 0 for both shared figures.
    const ChildResult r = read_back(true);
    EXPECT_NE(r.out.find("locales 0 de_DE.1252"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("compnr 6 2 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("shared 0 0"), std::string::npos) << r.out;
}

TEST_F(ShmLoaderTest, NewDomainDumpGetsATableRecordOfItsOwn) {
    ASSERT_EQ(load_all().exit_code, 0);
    // Another domain dump: the placed tables no longer fit, and are read from their files.
    zdbtest::DdDomainDump more = zdbtest::DdFixture::sample_domains();
    more.domain("tcextra", "l");
    dd_->write(more);
    struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    utimensat(AT_FDCWD, dd_->domain_path("tc").c_str(), later, 0);
    ChildResult r = read_back(true);
    EXPECT_NE(r.out.find("tccom001 13"), std::string::npos) << r.out;

    // Placed again: the new domain dump, and a second record in front of the first table's.
    const ChildResult again = load({"dtc.pd", "dtccom001"});
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    // Both files keep their times, the domain dump its time in 2033, so the records just placed
    // still match and the answers below must come from the region.
    garble_keeping_time(dd_->domain_path("tc"));
    garble_keeping_time(dd_->table_path("tccom001"));
    r = read_back(true);
    EXPECT_NE(r.out.find("tccom001 13"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("status stat On~hold"), std::string::npos) << r.out;
    // Placing it once more adds nothing: the current record is there.
    shm_info_record before, after;
    ASSERT_EQ(link_shm(), 0);
    shm_info(&before);
    ASSERT_EQ(unlink_shm(), 0);
    const ChildResult third = load({"dtc.pd", "dtccom001"});
    // This link stays open to the end of the test; TearDown releases it.
    ASSERT_EQ(link_shm(), 0);
    shm_info(&after);
    // Both are found in the region (their garbled files are not read) and nothing is added.
    EXPECT_EQ(third.exit_code, 0) << third.out << third.err;
    EXPECT_EQ(after.free_bytes, before.free_bytes);
}

// Domains keep their compiled ranges in the region, regular expressions included.
TEST_F(ShmLoaderTest, DomainRangesArePlacedWithTheirDomains) {
    // One range is numeric and one a regular expression. The package "dr" gives the dump name
    // ddr.pd that is passed to the loader below.
    zdbtest::DdDomainDump dr("dr");
    dr.domain("drqty", "l")
        .attr("RANG", "$$ in [1, 100]")
        .domain("drcode", "s", 4)
        .attr("RANG", "$$ in \"^A\"");
    dd_->write(dr);
    const ChildResult loaded = load({"ddr.pd"});
    ASSERT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;
    garble_keeping_time(dd_->domain_path("dr"));
    const ChildResult r = zdbtest::run_in_child([] {
        // The early returns print nothing, so the comparison with the expected line fails.
        if (link_shm() != 0) return;
        init_local_dd();
        const dd_domain *qty = find_domain("drqty");
        const dd_domain *code = find_domain("drcode");
        if (qty == nullptr || code == nullptr || qty->range == nullptr || code->range == nullptr)
            return;
        // Expected is 1 1 0 1 0: the range lies in the region, 50 is within 1 to 100, 150 is not,
        // "Abc" begins with A and "bcd" does not.
        std::printf("%d %d %d %d %d\n", shm_contains(qty->range, 16) ? 1 : 0,
                    expr_evaluate(qty->range, EXPR_INT, expr_input_int(50)),
                    expr_evaluate(qty->range, EXPR_INT, expr_input_int(150)),
                    expr_evaluate(code->range, EXPR_STRING, expr_input_text("Abc")),
                    expr_evaluate(code->range, EXPR_STRING, expr_input_text("bcd")));
    });
    EXPECT_EQ(r.out, "1 1 0 1 0\n") << r.err;
}

TEST_F(ShmLoaderTest, PlacingIsRefusedWhereItCannotWork) {
    // A table before its domain dump, and a dump the loader cannot find.
    ChildResult r = load({"dtccom001", "dxxyyy001"});
    // The dump of tccom001 is on disk, but dtc.pd has not been placed. The loader goes on after
    // the first failure, so both names are reported before it ends with 1.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "FAILED dtccom001\nFAILED dxxyyy001\n");
    // ".new" names, and a process that is no loader.
    r = zdbtest::run_in_child([] {
        if (link_shm() != 0) return;
        al_load_data_languages();
        init_local_dd();
        std::printf("%d %d", publish_domain_dump("dtc.pd"), publish_table_dump("dtccom001"));
        // The two calls above are refused while no allocator is installed. From here the process
        // can allocate in the region, so the last three are refused for their names: two end in
        // ".new" and "dtc" lacks ".pd".
        ShmInstallAlloc(shm_brk);
        std::printf(" %d %d %d\n", publish_domain_dump("dtc.pd.new"), publish_domain_dump("dtc"),
                    publish_table_dump("dtccom001.new"));
    });
    EXPECT_EQ(r.out, "-1 -1 -1 -1 -1\n") << r.err;
}

TEST_F(ShmLoaderTest, CompanyMapIsPublishedOnceAndSurvivesADeadPublisher) {
    // A process that died half-way through making the root (slot 6 marked, lock set elsewhere).
    ASSERT_EQ(link_shm(), 0);
    shm_anchors()[AL_SHM_SLOT_COMPNRS] = 0xFFFFFFFFu;
    ASSERT_EQ(unlink_shm(), 0);
    ChildResult r = load({"-compnr"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Make its lock look held by a process that ended, then publish a second version.
    ASSERT_EQ(link_shm(), 0);
    const uint32_t root_address = shm_anchors()[AL_SHM_SLOT_COMPNRS];
    // The root takes eight bytes: the 16-bit mark 0xB501, a 16-bit lock and the 32-bit address of
    // the first environment. Seen here as 16-bit words, root[1] is the lock; the damaged-map test
    // below sees 32-bit words, where root[1] is the address.
    auto *root = static_cast<uint16_t *>(shm_pointer(root_address, 8));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root[0], 0xB501);
    root[1] = 1;
    ASSERT_EQ(unlink_shm(), 0);
    khu.write("lib/compnr6.2", "tccom:6:1\n");
    struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    utimensat(AT_FDCWD, khu.at("lib/compnr6.2").c_str(), later, 0);
    r = load({"-compnr"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("taken over"), std::string::npos) << r.err;
    r = load({"-compnr"});  // the same version again: nothing new
    ASSERT_EQ(r.exit_code, 0);

    r = zdbtest::run_in_child([] {
        if (link_shm() != 0) return;
        const int mapped = map_compnr(1, find_compnr_map("tccom001"));
        std::printf("%d %d\n", mapped, compnr_map_in_shared_memory());
        print_compnr_data();
    });
    EXPECT_EQ(r.out.substr(0, 4), "6 1\n") << r.out;
    size_t environments = 0;
    // The step past each match keeps find from returning the same position again. Two environments
    // are expected: the first version and the second, with none added by the repeated load.
    for (size_t at = 0; (at = r.out.find("-- compnr environment", at)) != std::string::npos; ++at)
        ++environments;
    EXPECT_EQ(environments, 2u) << r.out;
    EXPECT_NE(r.out.find("<<< USED BY THIS PROCESS >>>"), std::string::npos);
    EXPECT_EQ(r.out.find("PROCESS USES LOCAL DATA"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ShmLoaderTest, ADamagedSharedCompanyMapIsNotUsed) {
    ChildResult r = load({"-compnr"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The first mapping entry of the published environment gets a name outside the region, as a
    // process that wrote garbage would leave it.
    ASSERT_EQ(link_shm(), 0);
    const auto *root =
        static_cast<const uint32_t *>(shm_pointer(shm_anchors()[AL_SHM_SLOT_COMPNRS], 8));
    ASSERT_NE(root, nullptr);
    // Mirrors the beginning of an environment record in the region, so it has to change together
    // with the layout the publisher writes.
    struct Environment {
        uint32_t text;
        uint32_t next;
        compnr_entry *entries;
    };
    auto *environment = static_cast<Environment *>(shm_pointer(root[1], sizeof(Environment)));
    ASSERT_NE(environment, nullptr);
    ASSERT_NE(environment->entries, nullptr);
    char *saved = environment->entries->name;
    // Only this pointer is changed and the rest of the record stays intact, so the damage shows
    // only if the entry's name is checked against the region.
    environment->entries->name = reinterpret_cast<char *>(16);
    ASSERT_EQ(unlink_shm(), 0);

    r = zdbtest::run_in_child([] {
        zdbtest::captured_log().clear();
        log_set_log_hook(zdbtest::capture_log_message);
        if (link_shm() != 0) return;
        const int mapped = map_compnr(1, find_compnr_map("tccom001"));
        std::printf("%d %d\n%s", mapped, compnr_map_in_shared_memory(),
                    zdbtest::captured_log().c_str());
    });
    // The company file itself is still good, so company 1 becomes 5 from the file and the shared
    // figure is 0.
    EXPECT_EQ(r.out.substr(0, 4), "5 0\n") << r.out << r.err;
    EXPECT_NE(r.out.find("The company numbers in shared memory are damaged: they are not used"),
              std::string::npos)
        << r.out;

    // The checks on the child's output are EXPECTs, so the pointer is put back even when they
    // fail. The old addresses still fit only if the region is attached where it was before, which
    // the pointers stored inside it require anyway.
    ASSERT_EQ(link_shm(), 0);
    environment->entries->name = saved;
    ASSERT_EQ(unlink_shm(), 0);
}

}  // namespace

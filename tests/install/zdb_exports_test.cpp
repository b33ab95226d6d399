// The installed libzdb.so exports exactly the names of tools/libzdb.exports: the documented
// interface (every name declared with ZDB_API under include/) and the few entry points that our
// own in-process modules take from their host.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/build_tree.h"

namespace {

struct Exports {
    std::set<std::string> documented;
    std::set<std::string> peer;
};

Exports read_exports() {
    Exports e;
    std::ifstream in(std::string(ZDB_SOURCE_DIR) + "/tools/libzdb.exports");
    EXPECT_TRUE(in.good());
    bool in_peer = false;
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t") + 1);
        if (line.empty()) continue;
        if (line == "[peer]") {
            in_peer = true;
            continue;
        }
        (in_peer ? e.peer : e.documented).insert(line);
    }
    return e;
}

std::set<std::string> dynamic_symbols(const char *library) {
    std::set<std::string> names;
    FILE *nm = popen((std::string("nm -D --defined-only ") + library).c_str(), "r");
    EXPECT_NE(nm, nullptr);
    if (nm == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name) names.insert(name);
    }
    EXPECT_EQ(pclose(nm), 0);
    return names;
}

// The names declared with ZDB_API in the public headers (functions and the exported integer).
std::set<std::string> declared_names() {
    std::set<std::string> names;
    const std::regex declaration(R"(ZDB_API\b([^;{(]*)[(;])");
    const std::regex identifier(R"([A-Za-z_][A-Za-z0-9_]*)");
    for (const auto &entry :
         std::filesystem::directory_iterator(std::string(ZDB_SOURCE_DIR) + "/include")) {
        if (entry.path().extension() != ".h" || entry.path().filename() == "zdb_export.h") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator d(s.begin(), s.end(), declaration), end; d != end; ++d) {
            const std::string decl = (*d)[1];
            std::string last;
            for (std::sregex_iterator i(decl.begin(), decl.end(), identifier); i != end; ++i)
                last = i->str();
            if (!last.empty()) names.insert(last);
        }
    }
    return names;
}

}  // namespace

TEST(ZdbExports, LibraryExportsExactlyTheListedNames) {
    const Exports e = read_exports();
    std::set<std::string> listed = e.documented;
    listed.insert(e.peer.begin(), e.peer.end());
    EXPECT_EQ(dynamic_symbols(zdbtest::product("public_library").c_str()), listed);
}

// The in-process driver takes every name it does not define and the library does (SQLite's, the
// runtimes' and the sanitizers' come from elsewhere) from the library of the process that loads
// it.
TEST(ZdbExports, TheInProcessDriverFindsWhatItTakesFromTheLibrary) {
    const std::set<std::string> exported = dynamic_symbols(zdbtest::product("public_library").c_str());
    const std::set<std::string> ours = dynamic_symbols(zdbtest::product("internal_library").c_str());
    FILE *nm = popen((std::string("nm -D --undefined-only ") + zdbtest::product("driver_library")).c_str(), "r");
    ASSERT_NE(nm, nullptr);
    char line[512];
    size_t taken = 0;
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::istringstream fields(line);
        std::string kind, name;
        if (!(fields >> kind >> name) || ours.count(name) == 0) continue;
        ++taken;
        EXPECT_EQ(exported.count(name), 1u) << name;
    }
    EXPECT_EQ(pclose(nm), 0);
    EXPECT_GT(taken, 0u);
}

TEST(ZdbExports, DocumentedSectionIsWhatTheHeadersDeclare) {
    EXPECT_EQ(read_exports().documented, declared_names());
}

TEST(ZdbExports, InternalLibraryStillExportsItsInternals) {
    // The tests' own library keeps every name visible, the public one hides them.
    const std::set<std::string> internal = dynamic_symbols(zdbtest::product("internal_library").c_str());
    const std::set<std::string> exported = dynamic_symbols(zdbtest::product("public_library").c_str());
    for (const char *name : {"is_leap_year", "days_before_year", "hex_to_bytes"}) {
        EXPECT_EQ(internal.count(name), 1u) << name;
        EXPECT_EQ(exported.count(name), 0u) << name;
    }
}

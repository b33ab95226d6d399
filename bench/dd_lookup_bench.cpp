// ddcolumn lookups over a table of 300 columns: through the last table found, through the
// table hash (two tables alternating), and the binary search of the columns alone.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbclient/qpd_dict.h"
#include "platform/al_env.h"
#include "platform/al_user.h"
#include "zdb_dd.h"

namespace {

constexpr int kColumns = 300;

std::string attr(const char *tag, const std::string &value) {
    std::string t(tag);
    t.resize(4, ' ');
    return ":" + t + " " + value + "\n";
}

void write(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A temporary installation root with one domain dump and two tables of 300 columns each,
// written in the dump format; removed at exit.
struct Dictionary {
    std::string root;
    std::vector<std::string> names[2];

    Dictionary() {
        char templ[] = "/tmp/ddbench.XXXXXX";
        root = mkdtemp(templ);
        setenv("KHU", root.c_str(), 1);
        // The definition file that points dump names (F_BRDD) at the dump directory.
        const char *pacc = al_pacc();
        write(root + "/lib/fd" + release_string() + "." + (pacc != nullptr ? pacc : ""),
              "*:${KHU}/dict\n");
        write(root + "/dict/dbb.pd/dbb.pd", "D\n" + attr("NAME", "bbtext") + attr("TYPE", "s") +
                                                attr("CLEN", "8") + "D\n" + attr("NAME", "bbnum") +
                                                attr("TYPE", "l"));
        const char *tables[2] = {"bbtab001", "bbtab002"};
        for (int t = 0; t < 2; ++t) {
            std::string text;
            for (int i = 0; i < kColumns; ++i) {
                char col[16];
                std::snprintf(col, sizeof col, "c%03d_%c", (i * 7919) % 1000, 'a' + i % 26);
                std::string full = std::string(tables[t]) + "." + col;
                names[t].push_back(full);
                text += "F\n" + attr("NAME", full) + attr("DOMA", i % 2 ? "bbnum" : "bbtext");
            }
            text += "I\n" + attr("INUM", "1") + attr("KEYF", names[t][0]);
            write(root + "/dict/d" + std::string(tables[t]).substr(0, 5) + "/d" + tables[t], text);
        }
        if (init_local_dd() != 0 || ddtable(tables[0]) == nullptr ||
            ddtable(tables[1]) == nullptr) {
            std::fprintf(stderr, "dictionary set-up failed\n");
            std::exit(1);
        }
    }
    ~Dictionary() { std::filesystem::remove_all(root); }
};

Dictionary &dictionary() {
    static Dictionary d;
    return d;
}

void BM_ddcolumn_same_table(benchmark::State &state) {
    const auto &names = dictionary().names[0];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ddcolumn(names[i].c_str()));
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_ddcolumn_same_table);

void BM_ddcolumn_alternating_tables(benchmark::State &state) {
    const auto &d = dictionary();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ddcolumn(d.names[i & 1][i % kColumns].c_str()));
        ++i;
    }
}
BENCHMARK(BM_ddcolumn_alternating_tables);

void BM_find_dd_column(benchmark::State &state) {
    const auto &names = dictionary().names[0];
    dd_table *t = ddtable("bbtab001");
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_dd_column(t, names[i].c_str() + 9));
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_find_dd_column);

void BM_ddcolumn_missing(benchmark::State &state) {
    dictionary();
    for (auto _ : state) benchmark::DoNotOptimize(ddcolumn("bbtab001.zzzz"));
}
BENCHMARK(BM_ddcolumn_missing);

}  // namespace

BENCHMARK_MAIN();

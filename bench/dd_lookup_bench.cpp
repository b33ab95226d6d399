// ddcolumn lookups over a table of 300 columns: through the last table found, through the
// table hash (two tables alternating), and the binary search of the columns alone; beside a
// std::unordered_map of the full column names and std::lower_bound over the sorted short names.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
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

// One domain dump and two tables of 300 columns each, written in the dump format below the
// program's installation root, with the package definition file that names the folder of the
// dumps; and the same column names for the standard containers.
struct Dictionary {
    std::vector<std::string> names[2];
    std::unordered_map<std::string_view, int> by_name;
    std::vector<std::string> sorted_short;  // names without the table, in order

    Dictionary() {
        const std::string root = zdbbench::root();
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
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < kColumns; ++i) by_name.emplace(names[t][i], i);
        for (const std::string &n : names[0]) sorted_short.push_back(n.substr(9));
        std::sort(sorted_short.begin(), sorted_short.end());
        if (init_local_dd() != 0 || ddtable(tables[0]) == nullptr ||
            ddtable(tables[1]) == nullptr) {
            std::fprintf(stderr, "dictionary set-up failed\n");
            std::exit(1);
        }
    }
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

void BM_map_same_table(benchmark::State &state) {
    const Dictionary &d = dictionary();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.by_name.find(std::string_view(d.names[0][i].c_str())));
        if (++i == d.names[0].size()) i = 0;
    }
}
BENCHMARK(BM_map_same_table);

void BM_ddcolumn_alternating_tables(benchmark::State &state) {
    const auto &d = dictionary();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ddcolumn(d.names[i & 1][i % kColumns].c_str()));
        ++i;
    }
}
BENCHMARK(BM_ddcolumn_alternating_tables);

void BM_map_alternating_tables(benchmark::State &state) {
    const Dictionary &d = dictionary();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            d.by_name.find(std::string_view(d.names[i & 1][i % kColumns].c_str())));
        ++i;
    }
}
BENCHMARK(BM_map_alternating_tables);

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

void BM_lower_bound(benchmark::State &state) {
    const Dictionary &d = dictionary();
    size_t i = 0;
    for (auto _ : state) {
        const std::string_view want(d.names[0][i].c_str() + 9);
        benchmark::DoNotOptimize(
            std::lower_bound(d.sorted_short.begin(), d.sorted_short.end(), want,
                             [](const std::string &a, std::string_view b) { return a < b; }));
        if (++i == d.names[0].size()) i = 0;
    }
}
BENCHMARK(BM_lower_bound);

void BM_ddcolumn_missing(benchmark::State &state) {
    dictionary();
    for (auto _ : state) benchmark::DoNotOptimize(ddcolumn("bbtab001.zzzz"));
}
BENCHMARK(BM_ddcolumn_missing);

void BM_map_missing(benchmark::State &state) {
    const Dictionary &d = dictionary();
    for (auto _ : state)
        benchmark::DoNotOptimize(d.by_name.find(std::string_view("bbtab001.zzzz")));
}
BENCHMARK(BM_map_missing);

}  // namespace

ZDB_BENCH_MAIN({"BM_ddcolumn_same_table", "BM_map_same_table"},
               {"BM_ddcolumn_alternating_tables", "BM_map_alternating_tables"},
               {"BM_find_dd_column", "BM_lower_bound"}, {"BM_ddcolumn_missing", "BM_map_missing"})

// The look-ups made when a cursor is opened on a table and company: its servers from the table
// definitions, its physical company and whether it is audited, over files of realistic size;
// beside the floor of any such look-up: the table's line found in a std::unordered_map.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "dbclient/c_compnr.h"
#include "dbclient/c_dbres.h"
#include "dbclient/c_tabledef.h"
#include "platform/al_env.h"
#include "zdb_khu.h"

namespace {

constexpr int kModules = 200;

void write(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string module_name(int i) {
    char name[8];
    std::snprintf(name, sizeof name, "t%c%03d", 'a' + i % 26, i);
    return name;
}

// One table definition line, one mapping line and one audit line per module in the program's
// installation root; and each table's definition line by table name.
struct Installation {
    std::vector<std::string> tables;
    std::unordered_map<std::string, std::string> lines;

    Installation() {
        const std::string root = zdbbench::root();
        std::string tabledef, compnr, audit;
        for (int i = 0; i < kModules; ++i) {
            const std::string m = module_name(i);
            tables.push_back(m + "001");
            tabledef += m + ":001,002,003:mysql" + std::to_string(i % 7) + "&oracle1+\n";
            lines[m + "001"] = m + ":001,002,003:mysql" + std::to_string(i % 7) + "&oracle1+";
            compnr += m + ":005:1,2,3\n";
            if (i % 3 == 0) audit += m + "001:001:C:c1,c2\n";
        }
        tabledef += "*::informix1\n";
        write(root + "/lib/tabledef" + release_string(), tabledef);
        write(root + "/lib/compnr" + release_string(), compnr);
        write(root + "/lib/audit_cols", audit);
        if (load_audit_cols() != 0 || load_compnr_map() != 0) {
            std::fprintf(stderr, "set-up failed\n");
            std::exit(1);
        }
    }
};

Installation &installation() {
    static Installation i;
    return i;
}

void BM_table_server_list(benchmark::State &state) {
    const auto &tables = installation().tables;
    size_t i = 0;
    td_server_list list;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table_server_list(&list, tables[i].c_str(), 2));
        if (++i == tables.size()) i = 0;
    }
}
BENCHMARK(BM_table_server_list);

void BM_physical_company(benchmark::State &state) {
    const auto &tables = installation().tables;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map_compnr(2, find_compnr_map(tables[i].c_str())));
        if (++i == tables.size()) i = 0;
    }
}
BENCHMARK(BM_physical_company);

void BM_audit_column_level(benchmark::State &state) {
    const auto &tables = installation().tables;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(audit_column_level(tables[i].c_str(), 1, "c2"));
        if (++i == tables.size()) i = 0;
    }
}
BENCHMARK(BM_audit_column_level);

void BM_map_lookup(benchmark::State &state) {
    const Installation &inst = installation();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(inst.lines.find(inst.tables[i])->second.data());
        if (++i == inst.tables.size()) i = 0;
    }
}
BENCHMARK(BM_map_lookup);

}  // namespace

ZDB_BENCH_MAIN({"BM_table_server_list", "BM_map_lookup"}, {"BM_physical_company", "BM_map_lookup"},
               {"BM_audit_column_level", "BM_map_lookup"})

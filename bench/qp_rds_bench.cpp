// Adding 10^6 rows to a row data store and fetching them all back, beside the same rows pushed
// into and copied out of a std::vector in the same run. The rows are 25 bytes (lng, vstr(12),
// chr, dbl) in the shape of an ordered result: the id changes every fourth row, the names come
// from a small set. Stores are reduced or fixed, in memory or spilling to an overflow file in a
// temporary directory removed at the end.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "rowstore/qp_rds.h"
#include "platform/al_env.h"
#include "zdb_numbers.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kRowSize = 25;
using Row = std::array<unsigned char, kRowSize>;

std::vector<Row> make_rows() {
    static const char *const names[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
    std::vector<Row> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        Row &r = rows[static_cast<size_t>(i)];
        r.fill(' ');
        const uint32_t id = static_cast<uint32_t>(i / 4);
        r[0] = static_cast<unsigned char>(id >> 24);
        r[1] = static_cast<unsigned char>(id >> 16);
        r[2] = static_cast<unsigned char>(id >> 8);
        r[3] = static_cast<unsigned char>(id);
        const char *name = names[(i / 16) % 6];
        std::memcpy(r.data() + 4, name, std::strlen(name));
        r[16] = static_cast<unsigned char>(i % 3);
        double_in((i % 100) * 0.25, r.data() + 17);
    }
    return rows;
}

const std::vector<Row> &rows() {
    static const std::vector<Row> r = make_rows();
    return r;
}

QpRds *make_store(int32_t flags) {
    const QpRdsColumn cols[] = {{RDS_LNG, 0, 0, 4, 0, 1},
                                {RDS_VSTR, 0, 0, 12, 4, 1},
                                {RDS_CHR, 0, 0, 1, 16, 1},
                                {RDS_DBL, 0, 0, 8, 17, 1}};
    return rds_create(flags, 0, kRowSize, kRowSize, 4, cols);
}

void add_and_fetch(benchmark::State &state, int32_t flags) {
    const std::vector<Row> &in = rows();
    uint64_t bytes = 0;
    for (auto _ : state) {
        QpRds *s = make_store(flags);
        for (const Row &r : in)
            if (rds_add_row(s, r.data()) != 0) state.SkipWithError("add failed");
        bytes = s->tot;
        rds_rewind(s);
        Row out;
        long sum = 0;
        while (rds_fetch_next(s, out.data()) == 0) sum += out[3];
        benchmark::DoNotOptimize(sum);
        if (s->position != kRows) state.SkipWithError("rows lost");
        rds_free(s);
    }
    state.counters["bytes_per_row"] = static_cast<double>(bytes) / kRows;
    state.SetItemsProcessed(state.iterations() * int64_t{kRows} * 2);
}

void BM_RdsReducedInMemory(benchmark::State &state) {
    add_and_fetch(state, RDS_REDUCED | RDS_MEMORY_ONLY);
}
void BM_RdsFixedInMemory(benchmark::State &state) {
    add_and_fetch(state, RDS_FIXED | RDS_MEMORY_ONLY);
}
void BM_RdsReducedOverflowFile(benchmark::State &state) {
    add_and_fetch(state, RDS_REDUCED);
}
void BM_RdsFixedOverflowFile(benchmark::State &state) {
    add_and_fetch(state, RDS_FIXED);
}

// The anchor: the same rows pushed into a vector and copied out again.
void BM_VectorOfRows(benchmark::State &state) {
    const std::vector<Row> &in = rows();
    for (auto _ : state) {
        std::vector<Row> store;
        for (const Row &r : in) store.push_back(r);
        Row out;
        long sum = 0;
        for (const Row &r : store) {
            std::memcpy(out.data(), r.data(), kRowSize);
            benchmark::DoNotOptimize(out);
            sum += out[3];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["bytes_per_row"] = kRowSize;
    state.SetItemsProcessed(state.iterations() * int64_t{kRows} * 2);
}

BENCHMARK(BM_VectorOfRows)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RdsReducedInMemory)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RdsFixedInMemory)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RdsReducedOverflowFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RdsFixedOverflowFile)->Unit(benchmark::kMillisecond)->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (!run.error_occurred && run.iterations > 0)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The median of repeated runs when there is one, else the single run.
    double time(const std::string &prefix) const {
        double single = 0.0;
        for (const auto &[name, t] : times_) {
            if (name.rfind(prefix, 0) != 0) continue;
            if (name.size() > 7 && name.compare(name.size() - 7, 7, "_median") == 0) return t;
            if (name.find('_', prefix.size()) == std::string::npos) single = t;
        }
        return single;
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
    const char *tmp = getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/rdsbench.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    set_khu_tmp(dir.c_str());
    rows();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double anchor = reporter.time("BM_VectorOfRows");
    for (const char *name : {"BM_RdsReducedInMemory", "BM_RdsFixedInMemory",
                             "BM_RdsReducedOverflowFile", "BM_RdsFixedOverflowFile"}) {
        const double t = reporter.time(name);
        if (anchor > 0 && t > 0) std::printf("%s / vector of rows: %.2f\n", name, t / anchor);
    }
    benchmark::Shutdown();
    rmdir(dir.c_str());
    return 0;
}

// The domain check of rows before they are written: check_dd_columns over 10^6 rows of a table of
// ten columns (ranges, digits before the point, legal and illegal characters, a conversion
// letter), beside strspn and strcspn over the same text bytes with the same character sets.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbclient/c_domain_check.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_env.h"
#include "platform/al_user.h"
#include "zdb_dd.h"

namespace {

const int kRows = zdbbench::workload(1000000, 10000);
constexpr int kPool = 1 << 14;  // distinct rows, checked in turn

const char kCodeLegal[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const char kNameIllegal[] = "#$%&*";
const char kPhoneLegal[] = "0123456789+-";

std::string attr(const char *tag, const std::string &value) {
    std::string t(tag);
    t.resize(4, ' ');
    return ":" + t + " " + value + "\n";
}

std::string domain(const char *name, const char *type, int length,
                   const std::vector<std::pair<const char *, std::string>> &attrs = {}) {
    std::string text = "D\n" + attr("NAME", name) + attr("TYPE", type);
    if (length > 0) text += attr("CLEN", std::to_string(length));
    for (const auto &a : attrs) text += attr(a.first, a.second);
    return text;
}

void write(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The text columns that the anchor scans, and with which set.
struct TextScan {
    const char *column;
    const char *set;
    bool legal;  // strspn over the legal characters, else strcspn over the illegal ones
};
const TextScan kScans[] = {
    {"code", kCodeLegal, true}, {"name", kNameIllegal, false}, {"phone", kPhoneLegal, true}};

// A temporary installation root with the table's dumps, the table loaded, and a pool of rows
// that pass every check; removed at exit.
struct Rows {
    std::string root;
    const dd_table *table = nullptr;
    std::vector<unsigned char> rows;
    // The texts of the scanned columns of each row, NUL-terminated, one after another.
    std::vector<std::string> texts;

    Rows() {
        char templ[] = "/tmp/domchkbench.XXXXXX";
        root = mkdtemp(templ);
        setenv("KHU", root.c_str(), 1);
        // The definition file that points dump names (F_BRDD) at the dump directory.
        const char *pacc = al_pacc();
        write(root + "/lib/fd" + release_string() + "." + (pacc != nullptr ? pacc : ""),
              "*:${KHU}/dict\n");
        std::string domains = domain("bbid", "l", 0, {{"RANG", "$$ in [1, 1000000]"}}) +
                              domain("bbqty", "i", 0, {{"RANG", "$$ in [1, 1000]"}}) +
                              domain("bbamnt", "d", 0, {{"DIGV", "9"}, {"DIGA", "2"}}) +
                              domain("bbrate", "f", 0, {{"DIGV", "3"}}) +
                              domain("bbcode", "s", 8, {{"LECH", kCodeLegal}, {"CONV", "u"}}) +
                              domain("bbname", "s", 20, {{"ILCH", kNameIllegal}}) +
                              domain("bbphone", "s", 12, {{"LECH", kPhoneLegal}}) +
                              domain("bbcity", "s", 16, {{"CONV", "u"}}) +
                              domain("bbdate", "t", 0) + domain("bbstat", "e2", 0);
        write(root + "/dict/dbb.pd/dbb.pd", domains);
        const char *columns[][2] = {{"id", "bbid"},       {"qty", "bbqty"},   {"amount", "bbamnt"},
                                    {"rate", "bbrate"},   {"code", "bbcode"}, {"name", "bbname"},
                                    {"phone", "bbphone"}, {"city", "bbcity"}, {"day", "bbdate"},
                                    {"status", "bbstat"}};
        std::string text;
        for (const auto &c : columns)
            text += "F\n" + attr("NAME", std::string("bbchk001.") + c[0]) + attr("DOMA", c[1]) +
                    (std::strcmp(c[0], "day") == 0 ? attr("FLAG", "") : "");
        write(root + "/dict/dbbchk/dbbchk001", text);
        if (init_local_dd() != 0 || (table = ddtable("bbchk001")) == nullptr) {
            std::fprintf(stderr, "dictionary set-up failed\n");
            std::exit(1);
        }
        make_rows();
    }
    ~Rows() { std::filesystem::remove_all(root); }

    const dd_column *column(const char *name) const { return find_dd_column(table, name); }

    void put_be(unsigned char *row, const char *name, int64_t v, int bytes) const {
        unsigned char *p = row + column(name)->offset;
        for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
    }
    void put_text(unsigned char *row, const char *name, const std::string &value) const {
        const dd_column *c = column(name);
        std::memset(row + c->offset, ' ', c->size);
        std::memcpy(row + c->offset, value.data(), std::min<size_t>(value.size(), c->size));
    }

    void make_rows() {
        const int length = table->internal_length;
        rows.resize(static_cast<size_t>(length) * kPool);
        static const char *const kNames[] = {"Johnson Smith", "Anna Maria Jansen", "O'Neill",
                                             "de la Cruz"};
        static const char *const kCities[] = {"AMSTERDAM", "UTRECHT", "DEN HAAG", "ZWOLLE"};
        uint32_t seed = 12345;
        auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
        for (int r = 0; r < kPool; ++r) {
            unsigned char *row = &rows[static_cast<size_t>(r) * length];
            std::memcpy(row, table->default_row, static_cast<size_t>(length));
            put_be(row, "id", 1 + next() % 1000000, 4);
            put_be(row, "qty", 1 + next() % 1000, 2);
            const double amount = (next() % 100000000) / 100.0;
            std::memcpy(row + column("amount")->offset, &amount, 8);
            const float rate = (next() % 99900) / 100.0f;
            std::memcpy(row + column("rate")->offset, &rate, 4);
            char code[9];
            for (int i = 0; i < 8; ++i) code[i] = kCodeLegal[next() % 36];
            code[8] = '\0';
            char phone[13];
            std::snprintf(phone, sizeof phone, "+31-%03u-%04u", next() % 1000, next() % 10000);
            const std::string name = kNames[next() % 4];
            put_text(row, "code", code);
            put_text(row, "name", name);
            put_text(row, "phone", phone);
            put_text(row, "city", kCities[next() % 4]);
            put_be(row, "day", 700000 + next() % 10000, 4);
            put_be(row, "status", 1, 1);
            for (const TextScan &s : kScans) {
                const dd_column *c = column(s.column);
                texts.emplace_back(reinterpret_cast<const char *>(row + c->offset), c->size);
            }
        }
    }
};

Rows &rows() {
    static Rows r;
    return r;
}

double g_ours = 0, g_anchor = 0;

// Times each iteration by the wall clock and keeps the best.
template <typename F>
void timed(benchmark::State &state, double *best, F &&body) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("a row failed its check");
            return;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (*best == 0 || seconds < *best) *best = seconds;
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kRows});
}

void BM_check_dd_columns(benchmark::State &state) {
    const Rows &r = rows();
    const int length = r.table->internal_length;
    timed(state, &g_ours, [&r, length] {
        int passed = 0;
        for (int i = 0; i < kRows; ++i)
            passed += check_dd_columns(r.table->column_count, r.table->columns,
                                       &r.rows[static_cast<size_t>(i % kPool) * length]);
        benchmark::DoNotOptimize(passed);
        return passed == kRows;
    });
}

void BM_strspn_strcspn(benchmark::State &state) {
    const Rows &r = rows();
    constexpr size_t kScansPerRow = sizeof kScans / sizeof kScans[0];
    timed(state, &g_anchor, [&r] {
        size_t total = 0;
        for (int i = 0; i < kRows; ++i) {
            const std::string *t = &r.texts[static_cast<size_t>(i % kPool) * kScansPerRow];
            for (size_t s = 0; s < kScansPerRow; ++s)
                total += kScans[s].legal ? std::strspn(t[s].c_str(), kScans[s].set)
                                         : std::strcspn(t[s].c_str(), kScans[s].set);
        }
        benchmark::DoNotOptimize(total);
        return true;
    });
}

BENCHMARK(BM_check_dd_columns)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_strspn_strcspn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    rows();
    benchmark::RunSpecifiedBenchmarks();
    if (g_ours > 0 && g_anchor > 0)
        std::printf(
            "10^6 rows: check_dd_columns %.1f ms, strspn/strcspn %.1f ms: the check takes "
            "%.2f times as long\n",
            g_ours * 1e3, g_anchor * 1e3, g_ours / g_anchor);
    benchmark::Shutdown();
    return 0;
}

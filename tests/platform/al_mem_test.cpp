// Memory groups: block sizes, best fit and splitting, string areas, group life cycle, pointer
// classification, slot pools, and memory errors that end the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_mem_internal.h"
#include "support/child_process.h"
#include "support/khu_root.h"

using namespace zdbtest;

namespace {

// Allocated before main runs: the allocator must not depend on other globals being ready.
char *g_early_text = al_strdup("made by a static initialiser", AL_PERM, 0);

int32_t body_size(const void *p) {
    int32_t size = -1, id = -99;
    return al_check_pointer(p, &size, &id) == AL_PTR_LIVE ? size : -1;
}

int32_t group_of(const void *p) {
    int32_t size = -1, id = -99;
    al_check_pointer(p, &size, &id);
    return id;
}

// A fresh group for one test, destroyed afterwards.
struct Group {
    int32_t id;
    explicit Group(uint32_t chunk = 4096) : id(al_group_create(chunk, 0)) {}
    ~Group() { al_group_destroy(id); }
    void *alloc(int32_t n) { return al_alloc(n, AL_FREEABLE | AL_BY_ID, id, nullptr); }
};

// The memory error logs in the root's log directory, concatenated.
std::string read_mlogs(const KhuRoot &root) {
    std::string all;
    for (const auto &e : std::filesystem::directory_iterator(root.at("log")))
        if (e.path().extension() == ".mlog") all += read_file(e.path().string());
    return all;
}

// Everything a child wrote: its output streams and every file in the root's log directory.
std::string all_logged(const KhuRoot &root, const ChildResult &r) {
    std::string all = r.out + r.err;
    for (const auto &e : std::filesystem::directory_iterator(root.at("log")))
        all += read_file(e.path().string());
    return all;
}

// Sends the fatal and warning messages to the log file and standard error, as a program would.
void start_logger() {
    log_set_progname("al_mem_test", LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
}

std::vector<std::string> g_hook_lines;
void collect_line(const char *line) {
    g_hook_lines.emplace_back(line);
}

}  // namespace

TEST(AlMem, StaticInitialiserAllocation) {
    ASSERT_NE(g_early_text, nullptr);
    EXPECT_STREQ(g_early_text, "made by a static initialiser");
    EXPECT_EQ(al_check_pointer(g_early_text, nullptr, nullptr), AL_PTR_INSIDE);
    EXPECT_EQ(group_of(g_early_text), -1);  // the permanent group
}

TEST(AlMem, RefusedRequestsGiveNull) {
    Group g;
    struct Case {
        int32_t size;
        uint32_t flags;
        int32_t id;
        al_mem_group *rec;
    } cases[] = {
        {0, AL_ZERO | AL_BY_ID, g.id, nullptr},  // size 0 without the freeable flag
        {-8, AL_FREEABLE | AL_DEFAULT, 0, nullptr},
        {-1, AL_DEFAULT, 0, nullptr},
        {16, AL_ZERO, 0, nullptr},                          // no group selected
        {16, AL_BY_ID, 987654, nullptr},                    // unknown id
        {16, AL_BY_REC, 0, nullptr},                        // no record
        {INT32_MAX, AL_FREEABLE | AL_DEFAULT, 0, nullptr},  // rounding overflows
        {INT32_MAX - 3, AL_DEFAULT, 0, nullptr},
    };
    for (const Case &c : cases)
        EXPECT_EQ(al_alloc(c.size, c.flags, c.id, c.rec), nullptr)
            << "size " << c.size << " flags " << c.flags;
    int32_t dead_id = al_group_create(0, 0);
    al_mem_group *dead = al_group_record(dead_id);
    EXPECT_EQ(group_of(al_alloc(8, AL_BY_REC, 0, dead)), dead_id);
    al_group_destroy(dead_id);
    EXPECT_EQ(al_alloc(8, AL_BY_REC, 0, dead), nullptr);  // record of a destroyed group
    EXPECT_EQ(al_memdup("abc", 0, AL_DEFAULT, 0), nullptr);
    EXPECT_EQ(al_memdup(nullptr, 3, AL_DEFAULT, 0), nullptr);
}

TEST(AlMem, EmptyFreeableBlockAndAlignment) {
    void *p = al_alloc(0, AL_FREEABLE | AL_ZERO | AL_DEFAULT, 0, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(body_size(p), 0);
    EXPECT_EQ(group_of(p), 0);
    EXPECT_EQ(al_group_has_used(0), 1);
    al_free(p);
    EXPECT_NE(al_check_pointer(p, nullptr, nullptr), AL_PTR_LIVE);
    al_free(nullptr);

    Group g;
    for (int32_t n : {1, 3, 7, 9, 13, 100}) {
        void *a = al_alloc(n, AL_BY_ID, g.id, nullptr);
        void *b = g.alloc(n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
        EXPECT_EQ(body_size(b), (n + 7) / 8 * 8);
    }
    auto *z =
        static_cast<unsigned char *>(al_alloc(40, AL_ZERO | AL_FREEABLE | AL_BY_ID, g.id, nullptr));
    for (int i = 0; i < 40; ++i) ASSERT_EQ(z[i], 0);
    EXPECT_EQ(al_alloc(8, AL_BY_REC, 0, al_group_record(g.id)) != nullptr, true);
}

TEST(AlMem, BestFitTakesCloseBlocksWholeAndSplitsLargerOnes) {
    Group g;
    // A free block of 136 bytes (body 120) is used whole for a 100-byte request (needs 120).
    void *a = g.alloc(120);
    g.alloc(8);  // keeps the block away from the free base
    al_free(a);
    void *p = g.alloc(100);
    EXPECT_EQ(p, a);
    EXPECT_EQ(body_size(p), 120);

    // A free block of 160 bytes is split into 120 for the request and a free tail of 40.
    void *b = g.alloc(144);
    g.alloc(8);
    al_free(b);
    void *q = g.alloc(100);
    EXPECT_EQ(q, b);
    EXPECT_EQ(body_size(q), 104);
    char *tail = static_cast<char *>(b) + 104;  // the tail's header
    EXPECT_EQ(al_check_pointer(tail, nullptr, nullptr), AL_PTR_FREE);
    void *r = g.alloc(24);  // needs exactly the 40-byte tail
    EXPECT_EQ(r, tail + 16);
    EXPECT_EQ(body_size(r), 24);
}

// A size whose last free block a close fit took has none left: a request that no block fits
// closely gets the smallest block above it, and a block of that size freed later is found again.
TEST(AlMem, BestFitSkipsSizesTakenToTheLastBlock) {
    Group g(65536);  // the free list stays below a chunk's worth: no compaction
    auto *a = static_cast<char *>(g.alloc(40));  // 56-byte blocks
    g.alloc(8);
    auto *b = static_cast<char *>(g.alloc(200));  // 216 bytes
    g.alloc(8);
    auto *c = static_cast<char *>(g.alloc(400));  // 416 bytes
    g.alloc(8);
    al_free(a);
    al_free(b);
    al_free(c);
    ASSERT_EQ(g.alloc(40), a);  // the only 56-byte block, taken by a close fit
    // Needs 24 bytes: nothing within 16 bytes of it; the smallest block above is b, split.
    EXPECT_EQ(g.alloc(8), b);
    EXPECT_EQ(body_size(b), 8);
    // A 56-byte block again: the smallest above 24 bytes once more.
    al_free(a);
    EXPECT_EQ(g.alloc(8), a);
    EXPECT_EQ(body_size(a), 40);  // 56 bytes leave 32 spare: taken whole
}

// Scattered frees leave many small neighbours; once the free list holds more than a chunk's
// worth, a request that none of them fits compacts the list and is served from the merged run.
TEST(AlMem, CompactionMergesNeighbours) {
    Group g(8192);
    std::vector<char *> b;
    for (int i = 0; i < 40; ++i) b.push_back(static_cast<char *>(g.alloc(48)));  // 64-byte blocks
    for (int i = 1; i < 40; ++i) ASSERT_EQ(b[i], b[i - 1] + 64);
    for (int i = 0; i < 39; i += 2) al_free(b[i]);
    for (int i = 1; i < 39; i += 2) al_free(b[i]);  // b[39] stays: the run does not touch the base
    ASSERT_EQ(al_group_set_chunk_size(g.id, 1024), 0);
    char *big = static_cast<char *>(g.alloc(1000));  // 1016 bytes; 39 * 64 = 2496 are free
    EXPECT_EQ(big, b[0]);
    EXPECT_EQ(body_size(big), 1000);
    char *rest = static_cast<char *>(g.alloc(2496 - 1016 - 16));  // exactly the remainder
    EXPECT_EQ(rest, b[0] + 1016);
}

namespace {

// A group's free list and free base as the dump reports them: the free blocks' [start, end) in
// list order, and the free base's start and size.
struct DumpedFreeList {
    std::vector<std::pair<uint64_t, uint64_t>> blocks;
    uint64_t base = 0, base_size = 0;
};

DumpedFreeList dumped_free_list(int32_t id) {
    g_hook_lines.clear();
    al_memlog_hook_fn old = al_set_memlog_hook(collect_line);
    m_help("al_mem_test");
    al_set_memlog_hook(old);
    DumpedFreeList d;
    const std::string details = "Details of group " + std::to_string(id) + " (";
    bool in_group = false;
    for (const std::string &l : g_hook_lines) {
        if (l.rfind("Details of group ", 0) == 0) {
            in_group = l.rfind(details, 0) == 0;
            if (in_group) {
                const size_t at = l.find("free_base (") + 11;
                char *end = nullptr;
                d.base = std::strtoull(l.c_str() + at, &end, 16);
                d.base_size = std::strtoull(end + 1, nullptr, 10);
            }
        } else if (in_group && l.rfind("free (", 0) == 0) {
            char *end = nullptr;
            const uint64_t start = std::strtoull(l.c_str() + 6, &end, 16);
            d.blocks.emplace_back(start, std::strtoull(end + 1, nullptr, 16));
        }
    }
    return d;
}

// What compaction makes of a free list: touching blocks merged, by address, and the run that ends
// at the free base (wherever the base lies among the blocks) given back to it.
DumpedFreeList compacted(DumpedFreeList d) {
    std::sort(d.blocks.begin(), d.blocks.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto &b : d.blocks) {
        if (!merged.empty() && merged.back().second == b.first)
            merged.back().second = b.second;
        else
            merged.push_back(b);
    }
    for (auto run = merged.begin(); run != merged.end(); ++run) {
        if (run->second != d.base) continue;
        d.base_size += d.base - run->first;
        d.base = run->first;
        merged.erase(run);
        break;
    }
    d.blocks = merged;
    return d;
}

}  // namespace

// A freed block merges with the block at the head of the free list when the two touch, either
// way round, and with no other block: touching blocks deeper in the list stay apart until the
// list is compacted.
TEST(AlMem, FreeMergesOnlyWithTheListHead) {
    KhuRoot root;
    Group g(65536);  // the free list stays below a chunk's worth: no compaction
    std::vector<char *> b;
    for (int i = 0; i < 6; ++i) b.push_back(static_cast<char *>(g.alloc(48)));  // 64-byte blocks
    auto block = [&](int first, int count) {
        const auto h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b[first] - 16));
        return std::make_pair(h, h + 64u * static_cast<uint64_t>(count));
    };
    using Blocks = std::vector<std::pair<uint64_t, uint64_t>>;
    al_free(b[1]);
    al_free(b[0]);  // ends where the head starts: absorbs it
    EXPECT_EQ(dumped_free_list(g.id).blocks, (Blocks{block(0, 2)}));
    al_free(b[3]);  // touches nothing at the head
    EXPECT_EQ(dumped_free_list(g.id).blocks, (Blocks{block(3, 1), block(0, 2)}));
    al_free(b[2]);  // the head starts where it ends: absorbed; the run behind it stays apart
    EXPECT_EQ(dumped_free_list(g.id).blocks, (Blocks{block(2, 2), block(0, 2)}));
    al_free(b[4]);  // starts where the head ends
    EXPECT_EQ(dumped_free_list(g.id).blocks, (Blocks{block(2, 3), block(0, 2)}));
    EXPECT_EQ(body_size(b[5]), 48);
}

TEST(AlMem, CompactionLeavesTheSameMemoryByAddress) {
    // Blocks of the default group freed in random order, compacted (destroying any group
    // compacts the default group), then more freed on the compacted list, some touching blocks on
    // it, and compacted again.
    KhuRoot root;
    std::mt19937 rng(5);
    std::vector<void *> blocks;
    for (int i = 0; i < 600; ++i)
        blocks.push_back(
            al_alloc(static_cast<int32_t>(16 + rng() % 240), AL_FREEABLE | AL_DEFAULT, 0, nullptr));
    std::vector<size_t> order(blocks.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int round = 0; round < 3; ++round) {
        for (size_t i : order)
            if (i % 3 == static_cast<size_t>(round)) al_free(blocks[i]);
        const DumpedFreeList before = dumped_free_list(0);
        ASSERT_GT(before.blocks.size(), 5u);
        ASSERT_EQ(al_group_destroy(al_group_create(0, 0)), 0);
        const DumpedFreeList after = dumped_free_list(0), want = compacted(before);
        EXPECT_EQ(after.blocks, want.blocks) << "round " << round;
        EXPECT_EQ(after.base, want.base) << "round " << round;
        EXPECT_EQ(after.base_size, want.base_size) << "round " << round;
    }
}

namespace {

// One "used" line of a dump: the block's header and end, its body, and the headers of the blocks
// next to it in the used list (0 for none).
struct DumpedUsed {
    uint64_t start, end, body, next, prev;
    bool operator==(const DumpedUsed &) const = default;
};

// A group's used list as the dump reports it: its head and bytes, and the blocks in list order.
struct DumpedUsedList {
    uint64_t head = 0, bytes = 0;
    std::vector<DumpedUsed> blocks;
};

DumpedUsedList dumped_used_list(int32_t id) {
    g_hook_lines.clear();
    al_memlog_hook_fn old = al_set_memlog_hook(collect_line);
    m_help("al_mem_test");
    al_set_memlog_hook(old);
    DumpedUsedList d;
    const std::string details = "Details of group " + std::to_string(id) + " (";
    bool in_group = false;
    auto hex_after = [](const std::string &l, const char *label) {
        return std::strtoull(l.c_str() + l.find(label) + std::strlen(label), nullptr, 16);
    };
    for (const std::string &l : g_hook_lines) {
        if (l.rfind("Details of group ", 0) == 0) {
            in_group = l.rfind(details, 0) == 0;
            if (in_group) {
                const size_t at = l.find("used_list (") + 11;
                char *end = nullptr;
                d.head = std::strtoull(l.c_str() + at, &end, 16);
                d.bytes = std::strtoull(end + 1, nullptr, 10);
            }
        } else if (in_group && l.rfind("used (", 0) == 0) {
            char *end = nullptr;
            const uint64_t start = std::strtoull(l.c_str() + 6, &end, 16);
            d.blocks.push_back({start, std::strtoull(end + 1, nullptr, 16), hex_after(l, "adrs ("),
                                hex_after(l, "next ("), hex_after(l, "prev (")});
        }
    }
    return d;
}

}  // namespace

TEST(AlMem, DumpListsUsedBlocksNewestFirstWithTheirNeighbours) {
    KhuRoot root;
    Group g;
    const int32_t sizes[] = {24, 0, 100, 8, 64, 40};
    std::vector<char *> blocks;
    for (int32_t n : sizes) blocks.push_back(static_cast<char *>(g.alloc(n)));
    al_free(blocks[2]);
    al_free(blocks[5]);                              // the newest
    al_free(blocks[0]);                              // the oldest
    ASSERT_EQ(al_realloc(blocks[4], 8), blocks[4]);  // shrunk in place: keeps its place
    char *moved = static_cast<char *>(al_realloc(blocks[3], 300));  // moved: the newest
    ASSERT_NE(moved, blocks[3]);
    char *last = static_cast<char *>(g.alloc(16));
    // Newest first: last, moved, blocks[4], blocks[1].
    const std::vector<char *> order = {last, moved, blocks[4], blocks[1]};
    // Body sizes as the blocks were served (a close fit is taken whole).
    std::vector<int32_t> body;
    for (char *p : order) body.push_back(body_size(p));
    EXPECT_EQ(body, (std::vector<int32_t>{body[0], 304, 8, 0}));
    EXPECT_GE(body[0], 16);
    auto header = [](const char *p) {
        return p == nullptr ? 0 : reinterpret_cast<uint64_t>(p) - 16;
    };
    std::vector<DumpedUsed> want;
    uint64_t bytes = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const uint64_t h = header(order[i]);
        want.push_back(
            {h, h + 16 + static_cast<uint64_t>(body[i]), reinterpret_cast<uint64_t>(order[i]),
             i + 1 < order.size() ? header(order[i + 1]) : 0, i > 0 ? header(order[i - 1]) : 0});
        bytes += 16 + static_cast<uint64_t>(body[i]);
    }
    const DumpedUsedList d = dumped_used_list(g.id);
    EXPECT_EQ(d.head, header(last));
    EXPECT_EQ(d.bytes, bytes);
    EXPECT_EQ(d.blocks, want);
    for (char *p : order) al_free(p);
    EXPECT_EQ(al_group_has_used(g.id), 0);
    const DumpedUsedList empty = dumped_used_list(g.id);
    EXPECT_EQ(empty.head, 0u);
    EXPECT_TRUE(empty.blocks.empty());
}

TEST(AlMem, ReallocKeepsSplitsOrMoves) {
    Group g;
    auto *p = static_cast<char *>(g.alloc(100));  // block of 120
    std::memset(p, 'a', 104);
    EXPECT_EQ(al_realloc(p, 80), p);  // 24 spare bytes: unchanged
    EXPECT_EQ(body_size(p), 104);
    EXPECT_EQ(al_realloc(p, 64), p);  // 40 spare bytes: split
    EXPECT_EQ(body_size(p), 64);
    EXPECT_EQ(al_check_pointer(p + 64, nullptr, nullptr), AL_PTR_FREE);
    EXPECT_EQ(al_realloc(p, 56), p);
    EXPECT_EQ(body_size(p), 64);

    // Refused sizes leave the block as it was.
    EXPECT_EQ(al_realloc(p, -1), nullptr);
    EXPECT_EQ(al_realloc(p, INT32_MAX), nullptr);
    EXPECT_EQ(body_size(p), 64);
    EXPECT_EQ(p[63], 'a');

    auto *n = static_cast<char *>(al_realloc(p, 500));
    ASSERT_NE(n, nullptr);
    EXPECT_NE(n, p);
    EXPECT_EQ(group_of(n), g.id);
    EXPECT_EQ(std::string(n, 64), std::string(64, 'a'));
    for (int i = 64; i < 500; ++i) ASSERT_EQ(n[i], 0) << i;
    EXPECT_NE(al_check_pointer(p, nullptr, nullptr), AL_PTR_LIVE);

    auto *fresh = static_cast<char *>(al_realloc(nullptr, 10));
    EXPECT_EQ(group_of(fresh), 0);
    EXPECT_EQ(body_size(fresh), 16);
    EXPECT_EQ(std::string(fresh, 10), std::string(10, '\0'));
    al_free(fresh);
}

TEST(AlMem, StringsPackIntoAreas) {
    Group g;
    std::string long_text(300, 'x');
    char *s1 = al_strdup(long_text.c_str(), AL_BY_ID, g.id);
    EXPECT_EQ(long_text, s1);
    EXPECT_EQ(al_group_used_size(g.id), 512);  // one area of ((301 >> 8) + 1) * 256 bytes
    char *s2 = al_strdup("abc", AL_BY_ID, g.id);
    EXPECT_EQ(s2, s1 + 301);
    EXPECT_STREQ(s2, "abc");
    char *s3 = al_strdup(std::string(206, 'y').c_str(), AL_BY_ID, g.id);  // fills the area
    EXPECT_EQ(s3, s2 + 4);
    EXPECT_EQ(al_group_used_size(g.id), 512);
    EXPECT_EQ(long_text, s1);

    // Group bits: the last of 1, 2, 4 wins; freeable copies are blocks.
    EXPECT_EQ(group_of(al_strdup("a", AL_PERM | AL_BY_ID, g.id)), g.id);
    EXPECT_EQ(group_of(al_strdup("a", AL_PERM | AL_DEFAULT, 0)), 0);
    char *f = al_strdup("abcd", AL_FREEABLE | AL_BY_ID, g.id);
    EXPECT_EQ(body_size(f), 8);
    EXPECT_STREQ(f, "abcd");
    al_free(f);

    // Empty texts: one shared constant, unless a freeable copy is asked for.
    char *e1 = al_strdup("", AL_BY_ID, g.id);
    EXPECT_EQ(e1, al_strdup("", AL_PERM, 0));
    EXPECT_EQ(e1, al_strdup("", AL_FREEABLE | AL_PERM, 0));
    EXPECT_EQ(e1, al_strdup("abc", AL_BY_ID, 987654));  // unknown id
    EXPECT_EQ(e1, al_strdup("abc", 0, 0));              // no group
    EXPECT_EQ(e1, al_strdup(nullptr, AL_DEFAULT, 0));
    EXPECT_STREQ(e1, "");
    char *e2 = al_strdup("", AL_FREEABLE | AL_DEFAULT, 0);
    EXPECT_NE(e2, e1);
    EXPECT_EQ(body_size(e2), 8);
    al_free(e2);
}

TEST(AlMem, GroupCreateClearDestroy) {
    KhuRoot root;
    int32_t id = al_group_create(1000, 0);
    ASSERT_GT(id, 0);
    EXPECT_EQ(al_group_create(0, id), 0);  // in use
    EXPECT_EQ(al_group_create(0, -5), 0);
    EXPECT_EQ(al_group_create(0x80000000u, 0), 0);  // chunk too large

    // Id 0 hands out the next id, skipping ids in use.
    ASSERT_EQ(al_group_create(0, id + 1), id + 1);
    int32_t next = al_group_create(0, 0);
    EXPECT_EQ(next, id + 2);
    EXPECT_EQ(al_group_set_chunk_size(next, 5000), 0);
    EXPECT_EQ(al_group_set_chunk_size(987654, 5000), -1);

    // Chunk sizes as the dump reports them: 1000 -> 1K, 5000 -> 5K.
    g_hook_lines.clear();
    al_memlog_hook_fn old = al_set_memlog_hook(collect_line);
    m_help("al_mem_test");
    al_set_memlog_hook(old);
    auto has_line = [](const std::string &start) {
        for (const auto &l : g_hook_lines)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(has_line("*** m_help called from 'al_mem_test'"));
    EXPECT_TRUE(has_line("Details of group " + std::to_string(id) + " (  1K): "));
    EXPECT_TRUE(has_line("Details of group " + std::to_string(next) + " (  5K): "));
    EXPECT_NE(read_mlogs(root).find("Details of group " + std::to_string(id)), std::string::npos);

    // Clearing keeps the oldest chunk and starts it again from its beginning.
    void *first = al_alloc(16, AL_BY_ID, id, nullptr);
    for (int i = 0; i < 50; ++i) al_alloc(100, AL_FREEABLE | AL_BY_ID, id, nullptr);
    al_strdup("text", AL_BY_ID, id);
    EXPECT_GT(al_group_used_size(id), 5000);
    EXPECT_EQ(al_group_has_used(id), 1);
    EXPECT_EQ(al_group_clear(id), 0);
    EXPECT_EQ(al_group_used_size(id), 0);
    EXPECT_EQ(al_group_has_used(id), 0);
    EXPECT_EQ(al_alloc(16, AL_BY_ID, id, nullptr), first);

    // A freed block that was the whole of the current chunk returns the chunk.
    int32_t lone = al_group_create(4096, 0);
    void *p = al_alloc(100, AL_FREEABLE | AL_BY_ID, lone, nullptr);
    EXPECT_EQ(al_group_used_size(lone), 120);
    uint64_t free_before = 0, free_after = 0;
    al_mem_counters(nullptr, nullptr, &free_before);
    al_free(p);
    al_mem_counters(nullptr, nullptr, &free_after);
    EXPECT_EQ(al_group_used_size(lone), 0);
    EXPECT_GE(free_after - free_before, 4096u);

    for (int32_t g : {id, id + 1, next, lone}) EXPECT_EQ(al_group_destroy(g), 0);
    EXPECT_EQ(al_group_destroy(id), -1);
    EXPECT_EQ(al_group_destroy(0), -1);
    EXPECT_EQ(al_group_clear(0), -1);
    EXPECT_EQ(al_group_clear(id), -1);
    EXPECT_EQ(al_group_used_size(id), -1);
    EXPECT_EQ(al_group_has_used(id), 0);
    EXPECT_EQ(al_alloc(8, AL_BY_ID, id, nullptr), nullptr);
    uint64_t current = 0, peak = 0;
    al_mem_counters(&current, &peak, nullptr);
    EXPECT_EQ(current, peak);
    EXPECT_GT(current, 0u);
}

// A chunk grows into the free piece that starts where it ends (by whole KB steps, or by all of a
// piece too small to leave 1 KB behind) and into fresh memory that follows it. A chunk that must
// be replaced leaves its remainder on the free list when more than 32 bytes are left of it, else
// the remainder is lost to the group.
TEST(AlMem, CarvingGrowsChunksAndRetiresTheirRemainders) {
    KhuRoot root;
    const int32_t id = al_group_create(4096, 0);
    auto free_now = [] {
        uint64_t f = 0;
        al_mem_counters(nullptr, nullptr, &f);
        return f;
    };
    const uint64_t free0 = free_now();
    // Larger than every free piece: chunks come from fresh memory, committed by 64 KB, which
    // leaves a free piece of 4 KB right behind a chunk of n * 64 KB + 60 KB.
    const auto big = static_cast<uint32_t>((free0 / 65536 + 2) * 65536 + 61440);
    ASSERT_EQ(al_group_set_chunk_size(id, big), 0);
    auto at = [](const void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); };
    auto plain = [&](uint32_t n) {
        return static_cast<char *>(al_alloc(static_cast<int32_t>(n), AL_BY_ID, id, nullptr));
    };

    char *first = plain(8);
    DumpedFreeList d = dumped_free_list(id);
    EXPECT_EQ(d.base, at(first) + 8);
    EXPECT_EQ(d.base_size, big - 16);
    EXPECT_EQ(free_now(), free0 + 4096);

    // 104 bytes more than is left: 1 KB of the piece behind the chunk is added to it.
    char *second = plain(big - 16 + 104);
    EXPECT_EQ(second, first + 8);
    EXPECT_EQ(free_now(), free0 + 3072);
    EXPECT_EQ(dumped_free_list(id).base_size, 920u);
    // 2056 bytes more than is left: 3 KB would leave less than 1 KB of the piece, so all of it
    // is added.
    char *third = plain(920 + 2056);
    EXPECT_EQ(third, second + big + 88);
    EXPECT_EQ(free_now(), free0);
    EXPECT_EQ(dumped_free_list(id).base_size, 1016u);
    // Nothing free behind the chunk, no piece large enough: fresh memory follows the chunk and
    // it grows by the chunk size (the fresh memory's own remainder is a new free piece).
    char *fourth = plain(1104);
    EXPECT_EQ(fourth, third + 2976);
    EXPECT_EQ(free_now(), free0 + 4096);
    d = dumped_free_list(id);
    EXPECT_EQ(d.base, at(fourth) + 1104);
    EXPECT_EQ(d.base_size, big - 88);

    // 40 bytes left, and more asked for than they and the piece behind hold together: a new
    // chunk, and the 40 bytes go on the free list.
    char *rest40 = plain(big - 128) + big - 128;
    char *fifth = plain(8192);
    d = dumped_free_list(id);
    EXPECT_EQ(d.blocks,
              (std::vector<std::pair<uint64_t, uint64_t>>{{at(rest40), at(rest40) + 40}}));
    EXPECT_EQ(d.base, at(fifth) + 8192);
    EXPECT_EQ(d.base_size, big - 8 - 8192);
    // 32 bytes left: lost to the group, neither free nor handed out again.
    char *rest32 = plain(big - 8 - 8192 - 32) + big - 8 - 8192 - 32;
    char *sixth = plain(8192);
    d = dumped_free_list(id);
    EXPECT_EQ(d.blocks.size(), 1u);
    EXPECT_EQ(d.base, at(sixth) + 8192);
    EXPECT_EQ(al_check_pointer(rest32, nullptr, nullptr), AL_PTR_INSIDE);
    EXPECT_EQ(al_check_pointer(rest40, nullptr, nullptr), AL_PTR_FREE);
    // Chunk bodies (2 * big + 4088, twice big - 8) less the free base and the 40 free bytes.
    EXPECT_EQ(al_group_used_size(id), static_cast<int32_t>(3 * uint64_t{big} + 12232));
    EXPECT_EQ(al_group_destroy(id), 0);
}

TEST(AlMem, CheckPointerClasses) {
    Group g;
    auto *live = static_cast<char *>(g.alloc(40));
    auto *plain = static_cast<char *>(al_alloc(24, AL_BY_ID, g.id, nullptr));
    auto *freed = static_cast<char *>(g.alloc(40));
    g.alloc(8);
    al_free(freed);
    char *str = al_strdup("abc", AL_BY_ID, g.id);
    int on_stack = 0;
    void *heap = std::malloc(32);
    int32_t size = -1, id = -99;
    EXPECT_EQ(al_check_pointer(live, &size, &id), AL_PTR_LIVE);
    EXPECT_EQ(size, 40);
    EXPECT_EQ(id, g.id);
    struct Case {
        const void *p;
        int expected;
    } cases[] = {
        {live + 8, AL_PTR_INSIDE}, {live - 16, AL_PTR_INSIDE}, {plain, AL_PTR_INSIDE},
        {str + 1, AL_PTR_INSIDE},  {str + 4, AL_PTR_FREE},     {freed, AL_PTR_FREE},
        {freed + 20, AL_PTR_FREE}, {&on_stack, AL_PTR_FREE},   {heap, AL_PTR_FREE},
        {nullptr, AL_PTR_FREE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(al_check_pointer(c.p, nullptr, nullptr), c.expected) << c.p;
    std::free(heap);
}

TEST(AlMem, SlotPools) {
    Group g;
    struct Slot {
        char bytes[16];
    } slots[3];
    al_slot_pool pool = {slots, 3, sizeof(Slot), -1, g.id};
    std::vector<char *> got;
    for (int i = 0; i < 3; ++i) {
        auto *s = static_cast<char *>(al_slot_get(&pool));
        EXPECT_EQ(s, slots[i].bytes);
        std::memset(s, 0x5a, sizeof(Slot));
        got.push_back(s);
    }
    auto *extra = static_cast<char *>(al_slot_get(&pool));  // all taken: a block of the group
    EXPECT_EQ(body_size(extra), 16);
    EXPECT_EQ(group_of(extra), g.id);
    EXPECT_EQ(al_slot_put(extra, &pool), 0);
    EXPECT_NE(al_check_pointer(extra, nullptr, nullptr), AL_PTR_LIVE);
    EXPECT_EQ(al_slot_put(got[1], &pool), 0);
    EXPECT_EQ(al_slot_put(got[0], &pool), 0);
    EXPECT_EQ(al_slot_get(&pool), got[0]);  // last put, first out
    auto *again = static_cast<char *>(al_slot_get(&pool));
    EXPECT_EQ(again, got[1]);
    EXPECT_EQ(std::string(again, 16), std::string(16, '\0'));
    EXPECT_EQ(al_slot_put(nullptr, &pool), 0);

    // 300 slots need two-byte links; every slot comes out once.
    std::vector<uint16_t> wide(300);
    al_slot_pool big = {wide.data(), 300, 2, -1, 0};
    std::vector<void *> seen;
    for (int i = 0; i < 300; ++i) seen.push_back(al_slot_get(&big));
    for (int i = 0; i < 300; ++i) EXPECT_EQ(seen[i], &wide[i]);
    for (int i = 299; i >= 0; i -= 2) al_slot_put(seen[i], &big);
    for (int i = 1; i < 300; i += 2) EXPECT_EQ(al_slot_get(&big), seen[i]);
    EXPECT_EQ(group_of(al_slot_get(&big)), 0);  // overflow into the default group

    // A permanent pool overflows into the permanent group with plain blocks.
    char one[8];
    al_slot_pool perm = {one, 1, 8, -1, -1};
    EXPECT_EQ(al_slot_get(&perm), one);
    void *p = al_slot_get(&perm);
    EXPECT_EQ(al_check_pointer(p, nullptr, nullptr), AL_PTR_INSIDE);
    EXPECT_EQ(group_of(p), -1);
}

// Random churn: blocks never overlap, keep their contents through moves, and all come back.
TEST(AlMem, ChurnKeepsBlocksIntact) {
    Group g(8192);
    std::mt19937 rng(12345);
    struct Live {
        unsigned char *p;
        int32_t n;
        unsigned char fill;
    };
    std::vector<Live> live;
    auto check = [](const Live &l) {
        for (int32_t i = 0; i < l.n; ++i)
            if (l.p[i] != l.fill) return false;
        return true;
    };
    for (int step = 0; step < 20000; ++step) {
        unsigned op = rng() % 10;
        if (op < 5 || live.empty()) {
            int32_t n = static_cast<int32_t>(rng() % 300);
            auto *p = static_cast<unsigned char *>(g.alloc(n));
            ASSERT_NE(p, nullptr);
            auto fill = static_cast<unsigned char>(step);
            std::memset(p, fill, static_cast<size_t>(n));
            live.push_back({p, n, fill});
        } else if (op < 8) {
            size_t i = rng() % live.size();
            ASSERT_TRUE(check(live[i])) << step;
            al_free(live[i].p);
            live[i] = live.back();
            live.pop_back();
        } else {
            size_t i = rng() % live.size();
            ASSERT_TRUE(check(live[i])) << step;
            int32_t n = static_cast<int32_t>(rng() % 600);
            auto *p = static_cast<unsigned char *>(al_realloc(live[i].p, n));
            ASSERT_NE(p, nullptr);
            if (n > live[i].n)
                std::memset(p + live[i].n, live[i].fill, static_cast<size_t>(n - live[i].n));
            live[i].p = p;
            live[i].n = n;
        }
    }
    for (const Live &l : live) {
        ASSERT_TRUE(check(l));
        ASSERT_EQ(al_check_pointer(l.p, nullptr, nullptr), AL_PTR_LIVE);
        al_free(l.p);
    }
    EXPECT_EQ(al_group_has_used(g.id), 0);
}

namespace {

// Every answer of a random script of requests: blocks of every size class (empty bodies, sizes
// with bins, large ones), frees, resizes, strings, plain memory, groups made, cleared and
// destroyed, chunk sizes changed, a block taken and given back at once (which empties and
// refills a chunk), and what al_check_pointer, al_group_used_size and the counters say.
std::string mem_script_answers(unsigned seed, bool reference) {
    almem::set_reference_mode(reference);
    std::mt19937 rng(seed);
    std::string out;
    auto say = [&](const char *what, long long a, long long b = 0, long long c = 0) {
        out += std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
               std::to_string(c) + "\n";
    };
    auto addr = [](const void *p) { return static_cast<long long>(reinterpret_cast<intptr_t>(p)); };
    struct Live {
        char *p;
        int32_t id;
    };
    std::vector<int32_t> groups = {0};
    std::vector<Live> live;
    auto flags_of = [](int32_t id) { return AL_FREEABLE | (id == 0 ? AL_DEFAULT : AL_BY_ID); };
    for (int step = 0; step < 30000; ++step) {
        if (step % 2000 == 1999) {
            // A chunk larger than its group's chunk size, whose neighbour another group takes,
            // emptied: the next chunk of the group is a piece of it.
            const int32_t small = al_group_create(4096, 0), big = al_group_create(1 << 18, 0);
            auto *p = static_cast<char *>(al_alloc(70000, AL_FREEABLE | AL_BY_ID, small, nullptr));
            void *q = al_alloc(16, AL_FREEABLE | AL_BY_ID, big, nullptr);
            al_free(p);
            void *r = al_alloc(100, AL_FREEABLE | AL_BY_ID, small, nullptr);
            uint64_t free_bytes = 0;
            al_mem_counters(nullptr, nullptr, &free_bytes);
            say("neighbour", addr(p), addr(q), addr(r));
            say("free", static_cast<long long>(free_bytes));
            groups.push_back(small);
            groups.push_back(big);
        }
        if (step % 500 == 250) {
            // A fresh group's only block taken and given back again and again (its chunk is
            // emptied each time and comes back), then one more request or question that must
            // see the chunk returned, or in use again, and another round.
            const int32_t own = al_group_create(4096, 0);
            const int32_t other = groups[rng() % groups.size()];
            for (int round = 0; round < 2; ++round) {
                for (int k = 0; k < 3; ++k) {
                    void *p = al_alloc(static_cast<int32_t>(rng() % 300), AL_FREEABLE | AL_BY_ID,
                                       own, nullptr);
                    say("own", own, addr(p));
                    al_free(p);
                }
                const unsigned probe = rng() % 11;
                long long a = 0, b = 0;
                if (probe == 0) {
                    a = addr(
                        al_alloc(1 + static_cast<int32_t>(rng() % 400), AL_BY_ID, own, nullptr));
                } else if (probe == 1) {
                    a = addr(al_strdup(std::string(1 + rng() % 300, 's').c_str(), AL_BY_ID, own));
                } else if (probe == 2) {
                    uint64_t current = 0, free_bytes = 0;
                    al_mem_counters(&current, nullptr, &free_bytes);
                    a = static_cast<long long>(current);
                    b = static_cast<long long>(free_bytes);
                } else if (probe == 3) {
                    a = al_group_set_chunk_size(own, rng() % 2 != 0 ? 4096 : 8192);
                } else if (probe == 4) {
                    // Another group wanting a new chunk: first fit may hand out the emptied one.
                    void *q = al_alloc(static_cast<int32_t>(3000 + rng() % 6000), flags_of(other),
                                       other, nullptr);
                    a = addr(q);
                    if (q != nullptr) live.push_back({static_cast<char *>(q), other});
                } else if (probe == 5) {
                    int32_t size = -7, owner = -7;
                    void *q = al_alloc(8, AL_FREEABLE | AL_BY_ID, own, nullptr);
                    al_free(q);
                    a = al_check_pointer(static_cast<char *>(q) + 24, &size, &owner);
                    b = size * 100000LL + owner;
                } else if (probe == 6) {
                    a = al_group_used_size(own);
                } else if (probe == 7) {
                    // Larger than the chunk size: the emptied chunk cannot serve it.
                    void *q = al_alloc(static_cast<int32_t>(4090 + rng() % 3000),
                                       AL_FREEABLE | AL_BY_ID, own, nullptr);
                    a = addr(q);
                    if (q != nullptr) live.push_back({static_cast<char *>(q), own});
                } else if (probe == 8) {
                    void *q = al_alloc(40, AL_FREEABLE | AL_BY_ID, own, nullptr);
                    void *r = al_realloc(q, static_cast<int32_t>(rng() % 5000));
                    a = addr(r);
                    al_free(r);
                } else if (probe == 9) {
                    void *q = al_alloc(40, AL_FREEABLE | AL_BY_ID, own, nullptr);
                    a = addr(q);
                    std::vector<Live> keep;
                    for (const Live &l : live)
                        if (l.id != own) keep.push_back(l);
                    live.swap(keep);
                    b = al_group_clear(own);
                } else {
                    void *q = al_alloc(40, AL_FREEABLE | AL_BY_ID, own, nullptr);
                    a = addr(q);
                    live.push_back({static_cast<char *>(q), own});
                }
                say("probe", probe, a, b);
            }
            groups.push_back(own);
        }
        const int32_t id = groups[rng() % groups.size()];
        const unsigned op = rng() % 100;
        if (op < 36 || live.empty()) {
            const unsigned k = rng() % 20;
            const int32_t n = k < 13   ? static_cast<int32_t>(rng() % 300)
                              : k < 17 ? static_cast<int32_t>(rng() % 5000)
                              : k < 19 ? 0
                                       : static_cast<int32_t>(rng() % 70000);
            auto *p = static_cast<char *>(al_alloc(n, flags_of(id) | AL_ZERO, id, nullptr));
            say("alloc", id, n, addr(p));
            if (p != nullptr) live.push_back({p, id});
        } else if (op < 64) {
            const size_t i = rng() % live.size();
            al_free(live[i].p);
            say("free", addr(live[i].p));
            live[i] = live.back();
            live.pop_back();
        } else if (op < 70) {
            const size_t i = rng() % live.size();
            auto *p = static_cast<char *>(al_realloc(live[i].p, static_cast<int32_t>(rng() % 700)));
            say("realloc", addr(live[i].p), addr(p));
            live[i].p = p;
        } else if (op < 78) {
            // Taken and given back at once (a large block empties a chunk larger than the
            // group's chunk size), then maybe a request of another group.
            const int32_t n = static_cast<int32_t>(rng() % 4 == 0 ? rng() % 70000 : rng() % 200);
            void *p = al_alloc(n, flags_of(id), id, nullptr);
            al_free(p);
            uint64_t free_bytes = 0;
            al_mem_counters(nullptr, nullptr, &free_bytes);
            say("cycle", id, addr(p), static_cast<long long>(free_bytes));
            if (rng() % 2 == 0) {
                const int32_t other = groups[rng() % groups.size()];
                void *q =
                    al_alloc(static_cast<int32_t>(rng() % 200), flags_of(other), other, nullptr);
                al_mem_counters(nullptr, nullptr, &free_bytes);
                say("after", other, addr(q), static_cast<long long>(free_bytes));
                if (q != nullptr) live.push_back({static_cast<char *>(q), other});
            }
        } else if (op < 83) {
            void *p = al_alloc(1 + static_cast<int32_t>(rng() % 400),
                               id == 0 ? AL_DEFAULT : AL_BY_ID, id, nullptr);
            say("plain", id, addr(p));
        } else if (op < 87) {
            const std::string text(rng() % 500, 't');
            const char *c = al_strdup(text.c_str(), id == 0 ? AL_DEFAULT : AL_BY_ID, id);
            say("string", id, text.empty() ? 0 : addr(c));
        } else if (op < 90) {
            const int32_t made = al_group_create(rng() % 3 != 0 ? 4096 : rng() % 40000, 0);
            say("create", made);
            if (made > 0) groups.push_back(made);
        } else if (op < 92 && id != 0) {
            std::vector<Live> keep;
            for (const Live &l : live)
                if (l.id != id) keep.push_back(l);
            live.swap(keep);
            if (rng() % 2 == 0) {
                say("clear", id, al_group_clear(id));
            } else {
                say("destroy", id, al_group_destroy(id));
                groups.erase(std::find(groups.begin(), groups.end(), id));
            }
        } else if (op < 93) {
            say("chunk", id, al_group_set_chunk_size(id, rng() % 3 != 0 ? 1024 : 9000));
        } else {
            uint64_t current = 0, peak = 0, free_bytes = 0;
            al_mem_counters(&current, &peak, &free_bytes);
            say("counters", static_cast<long long>(current), static_cast<long long>(free_bytes));
            say("used", id, al_group_used_size(id), al_group_has_used(id));
            for (int k = 0; k < 4; ++k) {
                const Live &l = live[rng() % live.size()];
                const char *q = l.p + static_cast<int>(rng() % 48) - 24;
                int32_t size = -7, owner = -7;
                const int kind = al_check_pointer(q, &size, &owner);
                say("check", addr(q), kind, size * 100000LL + owner);
            }
        }
    }
    return out;
}

}  // namespace

// The size index finds the block that a walk of the free list finds, and a chunk whose return to
// the free pieces is put off behaves as if it had been returned: the same script gives the same
// answers, byte for byte, with and without the reference mode that works as the rules describe.
TEST(AlMem, IndexedBestFitAndPutOffChunkReturnMatchTheReference) {
    for (unsigned seed : {1u, 2u, 3u}) {
        // Both runs start from this process's state, each in a child of its own.
        ChildResult fast =
            run_in_child([&] { std::fputs(mem_script_answers(seed, false).c_str(), stdout); });
        ChildResult slow =
            run_in_child([&] { std::fputs(mem_script_answers(seed, true).c_str(), stdout); });
        ASSERT_TRUE(fast.exited && fast.exit_code == 0)
            << "exit " << fast.exit_code << " signal " << fast.signal << " " << fast.err;
        ASSERT_TRUE(slow.exited && slow.exit_code == 0)
            << "exit " << slow.exit_code << " signal " << slow.signal << " " << slow.err;
        ASSERT_GT(slow.out.size(), 100000u);
        if (fast.out != slow.out) {
            size_t line = 1, at = 0;
            while (at < fast.out.size() && at < slow.out.size() && fast.out[at] == slow.out[at])
                line += fast.out[at++] == '\n';
            FAIL() << "seed " << seed << ": answers differ from line " << line;
        }
    }
}

TEST(AlMem, NonFatalErrorAndLowMemoryHandlers) {
    KhuRoot root;
    ChildResult r = run_in_child([] {
        start_logger();
        static int once_calls = 0, handler_calls = 0;
        g_hook_lines.clear();
        al_set_memlog_hook(collect_line);
        al_mem_error("src_x", 12, 0, "text %d\n", 5);
        bool hooked = g_hook_lines.size() == 2 && g_hook_lines[1] == "src_x:12 ERROR:text 5\n";

        al_set_low_memory_threshold(1 << 20);  // a terabyte: every new piece is "low"
        al_set_low_memory_once([] { ++once_calls; });
        al_set_low_memory_handler([] { ++handler_calls; });
        int32_t id = al_group_create(1 << 20, 0);
        // Only memory newly taken from the system is checked: pieces that earlier work of the
        // process freed are used up first.
        for (int i = 0; i < 256 && handler_calls == 0; ++i)
            al_alloc(1 << 20, AL_BY_ID, id, nullptr);
        std::_Exit(hooked && once_calls == 1 && handler_calls == 1
                       ? 0
                       : 10 + once_calls * 3 + handler_calls);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(all_logged(root, r).find("WARNING: Running low on memory"), std::string::npos);
    std::string log = read_mlogs(root);
    EXPECT_NE(log.find("src_x:12 ERROR:text 5\n"), std::string::npos) << log;
}

// Memory errors end the process with exit code 1 and a report in the memory error log.
TEST(AlMem, MemoryErrorsEndTheProcess) {
    struct Case {
        const char *name;
        void (*body)();
        const char *expected;
    } cases[] = {
        {"pointer 4 bytes into a block",
         [] {
             al_free(static_cast<char *>(al_alloc(32, AL_FREEABLE | AL_DEFAULT, 0, nullptr)) + 4);
         },
         "in free."},
        {"header naming no group",
         [] {
             auto *p = static_cast<int32_t *>(al_alloc(32, AL_FREEABLE | AL_DEFAULT, 0, nullptr));
             p[-4] = 4242;  // the id word of the header
             al_free(p);
         },
         "id 4242 in free."},
        {"block freed twice",
         [] {
             void *a = al_alloc(32, AL_FREEABLE | AL_DEFAULT, 0, nullptr);
             void *b = al_alloc(32, AL_FREEABLE | AL_DEFAULT, 0, nullptr);
             al_alloc(32, AL_FREEABLE | AL_DEFAULT, 0, nullptr);
             al_free(a);
             al_free(b);
             al_free(a);
         },
         "in free."},
        {"copy of a live block's header before another address",
         [] {
             auto *a = static_cast<char *>(al_alloc(32, AL_FREEABLE | AL_DEFAULT, 0, nullptr));
             auto *b = static_cast<char *>(al_alloc(64, AL_FREEABLE | AL_DEFAULT, 0, nullptr));
             std::memcpy(b + 16, a - 16, 16);
             al_free(b + 32);
         },
         "in free."},
        {"pointer from the system heap", [] { al_realloc(std::malloc(64), 128); }, "in realloc."},
        {"non-freeable block", [] { al_free(al_alloc(32, AL_DEFAULT, 0, nullptr)); }, "in free."},
        {"slots too small for their links",
         [] {
             static char bytes[256];
             al_slot_pool pool = {bytes, 256, 1, -1, 0};
             al_slot_get(&pool);
         },
         "cannot hold their links"},
        {"more slots than two-byte links can name",
         [] {
             static char bytes[65536 * 4];
             al_slot_pool pool = {bytes, 65536, 4, -1, 0};
             al_slot_get(&pool);
         },
         "cannot hold their links"},
        {"pointer inside a slot",
         [] {
             static char bytes[64];
             al_slot_pool pool = {bytes, 4, 16, -1, 0};
             al_slot_put(static_cast<char *>(al_slot_get(&pool)) + 8, &pool);
         },
         "bad slot"},
        {"foreign pointer into a permanent pool",
         [] {
             static char bytes[16];
             al_slot_pool pool = {bytes, 2, 8, -1, -1};
             al_slot_put(al_alloc(8, AL_FREEABLE | AL_DEFAULT, 0, nullptr), &pool);
         },
         "not from permanent slot pool"},
    };
    for (const Case &c : cases) {
        KhuRoot root;
        ChildResult r = run_in_child([&] {
            start_logger();
            c.body();
        });
        EXPECT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.exit_code, 1) << c.name;
        std::string log = read_mlogs(root);
        EXPECT_NE(log.find(" ERROR:"), std::string::npos) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.expected), std::string::npos) << c.name << "\n" << log;
        EXPECT_NE(log.find("*** m_help called from 'al_mem_error'"), std::string::npos) << c.name;
        bool bad_block = std::strstr(c.expected, "free.") != nullptr ||
                         std::strstr(c.expected, "realloc.") != nullptr;
        if (bad_block) {
            EXPECT_NE(log.find("bad memory"), std::string::npos) << c.name;
        }
        EXPECT_NE(all_logged(root, r).find("Memory error - more information is in file"),
                  std::string::npos)
            << c.name << "\n"
            << r.err;
    }

    // The line names the block the way the dump names addresses: 16 hex digits.
    KhuRoot root;
    ChildResult r = run_in_child([] {
        start_logger();
        auto *p = static_cast<int32_t *>(al_alloc(32, AL_FREEABLE | AL_DEFAULT, 0, nullptr));
        std::printf("%016" PRIxPTR, reinterpret_cast<uintptr_t>(p));
        std::fflush(stdout);
        p[-4] = 4242;
        al_free(p);
    });
    ASSERT_EQ(r.out.size(), 16u);
    const std::string log = read_mlogs(root);
    EXPECT_NE(log.find(" ERROR:bad memory " + r.out + " id 4242 in free.\n"), std::string::npos)
        << log;
}

TEST(AlMem, LogPathFallsBackToCurrentDirectory) {
    // The path is named once per process: each case asks in a child of its own, so that the
    // test process keeps none.
    const auto path_in_child = [] {
        return run_in_child([] {
            const std::string path = al_memlog_path();
            std::fputs(path.c_str(), stdout);
        });
    };
    KhuRoot root;
    const ChildResult named = path_in_child();
    EXPECT_EQ(named.out.rfind(root.at("log/"), 0), 0u) << named.out;
    ASSERT_GT(named.out.size(), root.at("log/").size() + 5) << named.out;  // a program name
    EXPECT_EQ(named.out.substr(named.out.size() - 5), ".mlog");
    std::filesystem::remove_all(root.at("log"));
    const ChildResult fallback = path_in_child();
    EXPECT_FALSE(fallback.out.empty());
    EXPECT_EQ(fallback.out.find('/'), std::string::npos) << fallback.out;
}

#ifdef ZDB_SANITIZED
// Under AddressSanitizer memory that no caller owns is poisoned: touching a freed block, the
// untouched rest of a chunk or a string area is reported.
TEST(AlMem, SanitizerSeesStrayAccesses) {
    struct Case {
        const char *name;
        void (*body)();
    } cases[] = {
        {"freed block",
         [] {
             auto *p =
                 static_cast<volatile char *>(al_alloc(64, AL_FREEABLE | AL_DEFAULT, 0, nullptr));
             al_alloc(8, AL_FREEABLE | AL_DEFAULT, 0, nullptr);
             al_free(const_cast<char *>(p));
             p[8] = 1;
         }},
        {"past the free base",
         [] {
             auto *p = static_cast<volatile char *>(al_alloc(64, AL_DEFAULT, 0, nullptr));
             p[64] = 1;
         }},
        {"past a packed string",
         [] {
             auto *s = static_cast<volatile char *>(al_strdup("abcdefghijklmno", AL_DEFAULT, 0));
             s[16] = 1;
         }},
    };
    for (const Case &c : cases) {
        ChildResult r = run_in_child(c.body);
        EXPECT_FALSE(r.exited && r.exit_code == 0) << c.name;
        EXPECT_NE(r.err.find("use-after-poison"), std::string::npos) << c.name << "\n" << r.err;
    }
}
#endif

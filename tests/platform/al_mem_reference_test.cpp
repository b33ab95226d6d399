// Memory groups served fast (the size index of free lists, the put-off chunk return, the inline
// paths of al_alloc and al_free) against the reference mode that serves every request the
// straightforward way: one seeded script of mixed requests, run once in each mode, each run in a
// child of its own forked from the same state, must give the same answers line for line: every
// address handed out, every answer of al_check_pointer, al_group_used_size, al_group_has_used and
// the counters, and the text of the dump of every group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/al_mem.h"
#include "platform/al_mem_internal.h"
#include "support/child_process.h"
#include "support/khu_root.h"

using namespace zdbtest;

namespace {

std::vector<std::string> g_dump_lines;
void collect_dump_line(const char *line) {
    g_dump_lines.emplace_back(line);
}

// The dump of every group, without its first two lines (the log's opening line with the time,
// and the line naming the process id).
std::string dump_text() {
    g_dump_lines.clear();
    al_memlog_hook_fn old = al_set_memlog_hook(collect_dump_line);
    m_help("al_mem_reference_test");
    al_set_memlog_hook(old);
    std::string text;
    for (size_t i = 2; i < g_dump_lines.size(); ++i) text += g_dump_lines[i];
    return text;
}

// A block the script holds: its body, group (-1 = permanent), length and the byte it is filled
// with, checked before it is freed or resized.
struct Held {
    unsigned char *p;
    int32_t group;
    int32_t length;
    unsigned char fill;
};

class Script {
  public:
    Script(unsigned seed, bool reference) : rng_(seed) { almem::set_reference_mode(reference); }

    std::string run(int steps) {
        groups_.push_back(0);
        for (int i = 0; i < 3; ++i) create_group();
        for (int step = 0; step < steps; ++step) {
            one_step();
            if (step % 4000 == 3999) out_ += dump_text();
        }
        for (int32_t id : groups_) say("used", id, al_group_used_size(id), al_group_has_used(id));
        out_ += dump_text();
        return out_;
    }

  private:
    void say(const char *what, long long a, long long b = 0, long long c = 0) {
        out_ += std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
                std::to_string(c) + "\n";
    }
    static long long addr(const void *p) {
        return static_cast<long long>(reinterpret_cast<intptr_t>(p));
    }
    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    static uint32_t flags_of(int32_t id) {
        return id == -1 ? AL_PERM : id == 0 ? AL_DEFAULT : AL_BY_ID;
    }

    // Request sizes of every class: empty bodies, small and medium sizes with bins of their own,
    // sizes around the largest binned block, and large ones.
    // A third of the requests come from a narrow band that moves now and then, so that blocks
    // of a few neighbouring sizes meet on the free lists.
    int32_t size_class() {
        static const int32_t bands[] = {0, 16, 40, 300, 1000, 4040, 4064, 4072, 4088, 8180, 32750};
        if (pick(3) == 0) return bands[band_] + static_cast<int32_t>(pick(41));
        const unsigned k = pick(100);
        if (k < 10) return 0;
        if (k < 35) return 1 + static_cast<int32_t>(pick(48));
        if (k < 62) return 49 + static_cast<int32_t>(pick(550));
        if (k < 72) return 4040 + static_cast<int32_t>(pick(80));
        if (k < 84) return 600 + static_cast<int32_t>(pick(3400));
        if (k < 96) return 4120 + static_cast<int32_t>(pick(16000));
        return static_cast<int32_t>(pick(70000));
    }

    void hold(void *p, int32_t group, int32_t length) {
        if (p == nullptr) return;
        const auto fill = static_cast<unsigned char>(1 + pick(250));
        std::memset(p, fill, static_cast<size_t>(length));
        held_.push_back({static_cast<unsigned char *>(p), group, length, fill});
    }
    void check_contents(const Held &h) {
        for (int32_t i = 0; i < h.length; ++i)
            if (h.p[i] != h.fill) {
                say("corrupt", addr(h.p), i);
                return;
            }
    }
    void release(size_t i) {
        check_contents(held_[i]);
        al_free(held_[i].p);
        say("free", addr(held_[i].p));
        freed_.push_back(held_[i].p);
        if (freed_.size() > 64) freed_.erase(freed_.begin());
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    void forget_group(int32_t id) {
        std::vector<Held> keep;
        for (const Held &h : held_)
            if (h.group != id) keep.push_back(h);
        held_.swap(keep);
        freed_.clear();
    }

    void create_group() {
        static const uint32_t sizes[] = {0, 1000, 1024, 2048, 3000, 4096, 8192, 32768, 70000};
        const int32_t id = al_group_create(sizes[pick(9)], 0);
        say("create", id);
        if (id > 0) groups_.push_back(id);
    }

    void alloc_block(int32_t id) {
        const int32_t n = size_class();
        const uint32_t zero = pick(2) != 0 ? AL_ZERO : 0;
        void *p = al_alloc(n, flags_of(id) | AL_FREEABLE | zero, id, nullptr);
        say("alloc", id, n, addr(p));
        if (zero != 0 && p != nullptr)
            for (int32_t i = 0; i < n; ++i)
                if (static_cast<unsigned char *>(p)[i] != 0) {
                    say("not zeroed", addr(p), i);
                    break;
                }
        hold(p, id, n);
    }

    // Frees the newest held blocks of a group, newest first: the free base moves back over them
    // and may empty its chunk.
    void free_newest(int32_t id, unsigned count) {
        for (size_t i = held_.size(); i > 0 && count > 0; --i) {
            if (held_[i - 1].group != id) continue;
            release(i - 1);
            --count;
        }
    }

    void resize(size_t i) {
        Held &h = held_[i];
        check_contents(h);
        const unsigned k = pick(4);
        int32_t n = k == 0   ? h.length - static_cast<int32_t>(pick(40))
                    : k == 1 ? static_cast<int32_t>(pick(static_cast<unsigned>(h.length) + 1))
                    : k == 2 ? h.length + static_cast<int32_t>(pick(64))
                             : size_class();
        if (n < 0) n = 0;
        int32_t body = -1;
        al_check_pointer(h.p, &body, nullptr);
        auto *p = static_cast<unsigned char *>(al_realloc(h.p, n));
        say("realloc", addr(h.p), n, addr(p));
        if (p == nullptr) return;
        // A moved block is a zeroed one with the old body copied to its front.
        for (int32_t j = body; p != h.p && j < n; ++j)
            if (p[j] != 0) {
                say("not zeroed", addr(p), j);
                break;
            }
        if (n > h.length) std::memset(p + h.length, h.fill, static_cast<size_t>(n - h.length));
        if (p != h.p) {
            freed_.push_back(h.p);
            h.p = p;
        }
        h.length = n;
        check_contents(h);
    }

    void strings(int32_t id) {
        const unsigned k = pick(6);
        const std::string text(k == 0 ? 0 : pick(k < 4 ? 40 : 700), static_cast<char>('a' + k));
        if (k < 3) {
            const char *c = al_strdup(text.c_str(), flags_of(id), id);
            say("string", id, static_cast<long long>(text.size()), text.empty() ? 0 : addr(c));
            if (text != c) say("bad copy", addr(c));
        } else if (k < 5 && id != -1) {
            char *c = al_strdup(text.c_str(), flags_of(id) | AL_FREEABLE, id);
            say("freeable string", id, static_cast<long long>(text.size()), addr(c));
            if (c != nullptr && text != c) say("bad copy", addr(c));
            hold(c, id, static_cast<int32_t>(text.size()));
        } else {
            const int32_t n = 1 + static_cast<int32_t>(pick(300));
            std::vector<char> bytes(static_cast<size_t>(n), 'm');
            void *c = al_memdup(bytes.data(), n, flags_of(id) | AL_FREEABLE, id);
            say("memdup", id, n, addr(c));
            hold(c, id, n);
        }
    }

    void questions() {
        uint64_t current = 0, peak = 0, free_bytes = 0;
        al_mem_counters(&current, &peak, &free_bytes);
        say("counters", static_cast<long long>(current), static_cast<long long>(peak),
            static_cast<long long>(free_bytes));
        for (int32_t id : groups_) say("used", id, al_group_used_size(id), al_group_has_used(id));
        for (int k = 0; k < 6; ++k) {
            const unsigned char *base = nullptr;
            if (k < 3 && !held_.empty())
                base = held_[pick(static_cast<unsigned>(held_.size()))].p;
            else if (!freed_.empty())
                base = freed_[pick(static_cast<unsigned>(freed_.size()))];
            if (base == nullptr) continue;
            const unsigned char *q = base + static_cast<int>(pick(5)) * 8 - 16;
            int32_t size = -7, owner = -7;
            const int kind = al_check_pointer(q, &size, &owner);
            say("check", addr(q), kind, size * 100000LL + owner);
        }
    }

    void one_step() {
        if (pick(1000) == 0) band_ = pick(11);
        const int32_t id = groups_[pick(static_cast<unsigned>(groups_.size()))];
        const unsigned op = pick(1000);
        if (op < 300 || held_.empty()) {
            alloc_block(id);
        } else if (op < 520) {
            release(pick(static_cast<unsigned>(held_.size())));
        } else if (op < 600) {
            free_newest(id, 1 + pick(6));
        } else if (op < 640) {
            // One request taken and given back a few times (a chunk it needs of its own is
            // emptied and comes back each time), then another request of the group.
            const int32_t n = size_class();
            const unsigned times = 1 + pick(4);
            for (unsigned k = 0; k < times; ++k) {
                void *p = al_alloc(n, flags_of(id) | AL_FREEABLE, id, nullptr);
                al_free(p);
                say("cycle", id, n, addr(p));
            }
            void *q = al_alloc(size_class(), flags_of(id) | AL_FREEABLE, id, nullptr);
            uint64_t free_bytes = 0;
            al_mem_counters(nullptr, nullptr, &free_bytes);
            say("after cycle", id, addr(q), static_cast<long long>(free_bytes));
            al_free(q);
        } else if (op < 720) {
            resize(pick(static_cast<unsigned>(held_.size())));
        } else if (op < 730) {
            void *p = al_realloc(nullptr, static_cast<int32_t>(pick(200)));
            say("realloc null", addr(p));
            hold(p, 0, 0);
        } else if (op < 780) {
            strings(id);
        } else if (op < 800) {
            const int32_t n = 1 + static_cast<int32_t>(pick(pick(8) == 0 ? 40000 : 400));
            say("plain", id, n, addr(al_alloc(n, flags_of(id), id, nullptr)));
        } else if (op < 820) {
            void *p = al_slot_get(&pool_);
            say("slot", addr(p));
            if (p != nullptr) slots_.push_back(p);
        } else if (op < 840 && !slots_.empty()) {
            const size_t i = pick(static_cast<unsigned>(slots_.size()));
            say("slot put", addr(slots_[i]), al_slot_put(slots_[i], &pool_));
            slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (op < 855) {
            if (groups_.size() < 120) create_group();
        } else if (op < 870 && id > 0 && id != pool_.group_id) {
            forget_group(id);
            if (pick(2) == 0) {
                say("clear", id, al_group_clear(id));
            } else {
                say("destroy", id, al_group_destroy(id));
                groups_.erase(std::find(groups_.begin(), groups_.end(), id));
            }
        } else if (op < 880 && id >= 0) {
            static const uint32_t sizes[] = {1024, 2048, 4096, 9000, 32768};
            say("chunk size", id, al_group_set_chunk_size(id, sizes[pick(5)]));
        } else if (op < 890) {
            questions();
        } else if (op < 895) {
            // A group's newest blocks given back until its current chunk may be empty, then
            // another group's request that may want a new chunk.
            free_newest(id, 1000);
            const int32_t other = groups_[pick(static_cast<unsigned>(groups_.size()))];
            alloc_block(other);
        } else {
            alloc_block(id);
        }
    }

    std::mt19937 rng_;
    unsigned band_ = 0;
    std::string out_;
    std::vector<int32_t> groups_ = {-1};
    std::vector<Held> held_;
    std::vector<unsigned char *> freed_;
    unsigned char slot_array_[6 * 24] = {};
    al_slot_pool pool_ = {slot_array_, 6, 24, -1, 0};
    std::vector<void *> slots_;
};

}  // namespace

TEST(AlMemReference, FastPathsGiveTheAnswersOfTheReferenceMode) {
    KhuRoot root;  // the dumps' log goes there
    // The arena is reserved here, so that both children have it at the same address.
    ASSERT_NE(al_alloc(8, AL_PERM, 0, nullptr), nullptr);
    for (unsigned seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        ChildResult fast =
            run_in_child([&] { std::fputs(Script(seed, false).run(40000).c_str(), stdout); }, 300);
        ChildResult slow =
            run_in_child([&] { std::fputs(Script(seed, true).run(40000).c_str(), stdout); }, 300);
        ASSERT_TRUE(fast.exited && fast.exit_code == 0)
            << "exit " << fast.exit_code << " signal " << fast.signal << " " << fast.err;
        ASSERT_TRUE(slow.exited && slow.exit_code == 0)
            << "exit " << slow.exit_code << " signal " << slow.signal << " " << slow.err;
        ASSERT_GT(slow.out.size(), 100000u);
        EXPECT_EQ(slow.out.find("corrupt"), std::string::npos) << "seed " << seed;
        EXPECT_EQ(slow.out.find("not zeroed"), std::string::npos) << "seed " << seed;
        EXPECT_EQ(slow.out.find("bad copy"), std::string::npos) << "seed " << seed;
        if (fast.out != slow.out) {
            size_t line = 1, at = 0;
            while (at < fast.out.size() && at < slow.out.size() && fast.out[at] == slow.out[at])
                line += fast.out[at++] == '\n';
            const size_t from = slow.out.rfind('\n', at) + 1;
            FAIL() << "seed " << seed << ": answers differ from line " << line
                   << "\nreference: " << slow.out.substr(from, slow.out.find('\n', at) - from)
                   << "\nfast:      " << fast.out.substr(from, fast.out.find('\n', at) - from);
        }
    }
}

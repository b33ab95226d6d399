// The library's timers (see al_timer.h).
#include "platform/al_timer.h"

#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_sorted_list.h"

namespace {

constexpr int32_t kFirstIdBase = 10;

sorted_list *g_timers = nullptr;  // null until timers_init
bool g_handling = false;          // handle_expired_timers is running
int32_t g_last_id = kFirstIdBase;
al_timer_clock_fn g_source = nullptr;
int64_t g_start_ms = 0;      // source time at which the timer clock reads 0
int64_t g_last_seen_ms = 0;  // source time at the last reading

int64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t source_ms() {
    return g_source != nullptr ? g_source() : monotonic_ms();
}

const char *type_name(int32_t type) {
    switch (type) {
        case AL_TIMER_REPEATING:
            return "Repeating Timer";
        case AL_TIMER_ALARM:
            return "Alarm Timer";
        case AL_TIMER_REPEATING_SIGNAL:
            return "Repeating Signal";
        case AL_TIMER_ALARM_SIGNAL:
            return "Alarm Signal";
        default:
            return "Unknown Timer";
    }
}

void trace(const al_timer *t, const char *event) {
    al_debug(AL_TIMER_TRACE, "Timer %d: %s (type: %s, interval: %d, process %d)\n", t->id, event,
             type_name(t->type), t->interval, t->owner);
}

int expires_before(const void *a, const void *b) {
    return static_cast<const al_timer *>(a)->expiry < static_cast<const al_timer *>(b)->expiry;
}

int has_id(const void *key, const void *record) {
    return static_cast<const al_timer *>(record)->id == *static_cast<const int32_t *>(key);
}

void release_timer(void *record) {
    al_free(record);
}

bool is_repeating(int32_t type) {
    return type == AL_TIMER_REPEATING || type == AL_TIMER_REPEATING_SIGNAL;
}

bool is_alarm(int32_t type) {
    return type == AL_TIMER_ALARM || type == AL_TIMER_ALARM_SIGNAL;
}

// Kills the timers for which `selected` holds, each traced.
template <typename Selected>
void kill_where(Selected selected) {
    if (g_timers == nullptr) return;
    sorted_list_first(g_timers);
    while (sorted_list_has_cursor(g_timers)) {
        auto *t = static_cast<al_timer *>(sorted_list_record(g_timers));
        if (selected(t)) {
            trace(t, "killed");
            sorted_list_remove(g_timers);  // moves the cursor on
        } else {
            sorted_list_next(g_timers);
        }
    }
}

}  // namespace

extern "C" {

void timers_init(void) {
    if (g_timers != nullptr) return;
    g_timers = sorted_list_create(expires_before, has_id, release_timer);
    g_start_ms = g_last_seen_ms = source_ms();
}

void timers_end(void) {
    sorted_list_release_all(g_timers);
    g_timers = nullptr;
}

int64_t timer_clock_ms(void) {
    if (g_timers == nullptr) return 0;
    const int64_t now = source_ms();
    if (now < g_last_seen_ms) {
        // The source ran backwards (a wall clock set back): move the start back as far, so that
        // the timer clock stands still instead of jumping back.
        al_debug(AL_TIMER_TRACE, "Timer, detected system time shift, adjusting startup time.\n");
        g_start_ms -= g_last_seen_ms - now;
    }
    // Expiries are 64-bit, so the clock is never rebased: a rebase while a pass runs would leave
    // the pass's reading of the clock far ahead of every expiry.
    g_last_seen_ms = now;
    return now - g_start_ms;
}

int32_t al_timer_create(int32_t interval_ms, int32_t owner, int32_t type, al_timer_fn callback) {
    if (g_timers == nullptr || interval_ms < 0 || (!is_repeating(type) && !is_alarm(type)) ||
        (is_repeating(type) && interval_ms == 0)) {
        errno = EINVAL;
        return -1;
    }
    auto *t = static_cast<al_timer *>(
        al_alloc(sizeof(al_timer), AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
    if (t == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    g_last_id = g_last_id == INT32_MAX ? kFirstIdBase + 1 : g_last_id + 1;
    t->owner = owner;
    t->id = g_last_id;
    t->interval = interval_ms;
    t->expiry = timer_clock_ms() + interval_ms;
    t->type = type;
    t->callback = callback;
    if (sorted_list_add(g_timers, t) != 0) {
        al_free(t);
        return -1;
    }
    trace(t, "created");
    return t->id;
}

void timer_kill(int32_t timer_id) {
    if (g_timers == nullptr) return;
    auto *t = static_cast<al_timer *>(sorted_list_find(g_timers, &timer_id));
    if (t == nullptr) return;
    trace(t, "killed");
    sorted_list_remove(g_timers);
}

void timer_kill_owner(int32_t owner) {
    kill_where([owner](const al_timer *t) { return t->owner == owner; });
}

void timer_kill_owner_signals(int32_t owner) {
    kill_where([owner](const al_timer *t) {
        return t->owner == owner &&
               (t->type == AL_TIMER_REPEATING_SIGNAL || t->type == AL_TIMER_ALARM_SIGNAL);
    });
}

void handle_expired_timers(void) {
    if (g_timers == nullptr || g_handling) return;
    g_handling = true;
    const int64_t now = timer_clock_ms();
    while (g_timers != nullptr) {
        auto *t = static_cast<al_timer *>(sorted_list_first(g_timers));
        if (t == nullptr || t->expiry > now) break;
        trace(t, "expired, handle it");
        int32_t id = t->id;
        if (t->callback != nullptr) {
            trace(t, "executing callback");
            t->callback(t);
            // The callback may have killed this timer, or ended the timers altogether.
            if (g_timers == nullptr) break;
            t = static_cast<al_timer *>(sorted_list_find(g_timers, &id));
            if (t == nullptr) continue;
        }
        if (is_alarm(t->type)) {
            timer_kill(id);
        } else if (is_repeating(t->type)) {
            // An interval a callback set to 0 or below would never catch up with the clock.
            t->expiry += t->interval > 0 ? t->interval : 1;
            sorted_list_find(g_timers, &id);
            sorted_list_reposition(g_timers);
        } else {
            break;  // a type that names no behaviour ends the pass
        }
    }
    g_handling = false;
}

int timers_pending(void) {
    return g_timers != nullptr && !g_handling && sorted_list_count(g_timers) > 0;
}

int64_t timer_first_expiry(void) {
    if (g_timers == nullptr || g_timers->first == nullptr) return 0;
    return static_cast<const al_timer *>(g_timers->first->record)->expiry;
}

int64_t timer_next_wait(void) {
    if (g_timers == nullptr || g_timers->first == nullptr) return 0;
    const int64_t wait = timer_first_expiry() - timer_clock_ms();
    return wait > 0 ? wait : 0;
}

al_timer_clock_fn timer_set_clock_source(al_timer_clock_fn source) {
    al_timer_clock_fn previous = g_source;
    g_source = source;
    return previous;
}

}  // extern "C"

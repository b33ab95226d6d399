// Timers of the select loop on an injected clock.
#include "platform/al_timer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/al_log.h"
#include "platform/al_resource.h"
#include "support/child_process.h"

using namespace zdbtest;

namespace {

// Drives the timers with a clock that moves only when a test assigns it, so each expiry can be
// checked to the millisecond. The fixture ends leftover timers, installs the clock and initialises
// the timers anew; a test then creates timers, moves the clock, runs one handling pass and
// compares the owners that the callbacks recorded, in firing order. Expected times count from the
// clock reading at initialisation. The trace and first-id tests stand outside the fixture and do
// their timer work in a child process, as both depend on process-wide state.
constexpr int64_t kHourMs = 3600 * 1000;

int64_t g_now_ms = 0;      // the injected clock
std::vector<int> g_fired;  // owners of the timers whose callbacks ran, in order

int64_t fake_clock() {
    return g_now_ms;
}

void record_owner(al_timer *t) {
    g_fired.push_back(t->owner);
}

class Timers : public ::testing::Test {
  protected:
    void SetUp() override {
        timers_end();
        timer_set_clock_source(fake_clock);
        // Set before timers_init, because the times the tests expect count from this reading:
        // origin + 400 must read as 400.
        g_now_ms = 7 * kHourMs + 123;  // any origin
        g_fired.clear();
        timers_init();
    }
    void TearDown() override {
        timers_end();
        timer_set_clock_source(nullptr);
    }
    static int32_t make(int32_t interval, int32_t owner, int32_t type = AL_TIMER_ALARM,
                        al_timer_fn fn = record_owner) {
        return al_timer_create(interval, owner, type, fn);
    }
    // Moves the clock to clock_ms after origin and runs a single pass. The list is cleared first,
    // so the result holds only the owners fired by this pass.
    static std::vector<int> run_at(int64_t clock_ms, int64_t origin) {
        g_now_ms = origin + clock_ms;
        g_fired.clear();
        handle_expired_timers();
        return g_fired;
    }
};

using Owners = std::vector<int>;

TEST_F(Timers, EqualExpiriesFireInCreationOrder) {
    const int64_t origin = g_now_ms;
    make(100, 1);
    make(100, 2, AL_TIMER_REPEATING);
    g_now_ms += 40;
    make(60, 3);  // created later, expires with the others
    // Due at 40 + 10 = 50, so it is the only one to fire in the pass at 99.
    make(10, 4);
    make(60, 5, AL_TIMER_ALARM_SIGNAL);
    EXPECT_EQ(run_at(99, origin), Owners{4});
    EXPECT_EQ(run_at(100, origin), (Owners{1, 2, 3, 5}));
}

TEST_F(Timers, AlarmFiresOnceAndRepeatingTimerCatchesUpInOnePass) {
    const int64_t origin = g_now_ms;
    make(100, 1, AL_TIMER_ALARM);
    make(100, 2, AL_TIMER_REPEATING);
    make(100, 3, AL_TIMER_REPEATING_SIGNAL);
    // Handled 350 ms after the expiry at 100: the repeating timers fire for 100, 200, 300 and 400.
    EXPECT_EQ(run_at(450, origin), (Owners{1, 2, 3, 2, 3, 2, 3, 2, 3}));
    // The repeats at 100, 200, 300 and 400 are spent, so 500 is next, and the wait from 450 is 50.
    // Late handling does not shift the schedule.
    EXPECT_EQ(timer_first_expiry(), 500);
    EXPECT_EQ(timer_next_wait(), 50);
    EXPECT_EQ(run_at(499, origin), Owners{});
    EXPECT_EQ(run_at(500, origin), (Owners{2, 3}));
}

TEST_F(Timers, ClockSetBackAnHourFiresNeitherEarlyNorLate) {
    const int64_t origin = g_now_ms;
    make(1000, 1, AL_TIMER_ALARM);
    make(300, 2, AL_TIMER_REPEATING);
    EXPECT_EQ(run_at(400, origin), Owners{2});
    g_now_ms -= kHourMs;  // the clock is set back
    // Read straight after the step back, while no time has passed: the clock has to absorb the
    // whole hour here for the shifted origin below to line up.
    EXPECT_EQ(timer_clock_ms(), 400) << "the timer clock does not jump";
    // The repeating timer fired for 300 and is next due at 600, 200 ms from 400.
    EXPECT_EQ(timer_next_wait(), 200);
    const int64_t shifted = origin - kHourMs;
    EXPECT_EQ(run_at(599, shifted), Owners{});
    EXPECT_EQ(run_at(600, shifted), Owners{2});
    // This is the expiry at 900, handled late. The next one is at 1200, which is why only the
    // alarm fires at 1000.
    EXPECT_EQ(run_at(999, shifted), Owners{2});
    EXPECT_EQ(run_at(1000, shifted), Owners{1});
    EXPECT_EQ(timer_clock_ms(), 1000);
}

TEST_F(Timers, LongRunningClockKeepsExpiriesWhole) {
    const int64_t origin = g_now_ms;
    // 3,900,000,000 ms is still below 2^32 (4,294,967,296), but adding the interval gives
    // 4,900,000,000. The int64_t operand matters, since the product would overflow an int.
    const int64_t late = int64_t{3900000} * 1000;
    g_now_ms = origin + late;
    make(1000000000, 1);  // expires beyond 2^32 ms on the clock
    g_now_ms = origin + late + 200000000;
    EXPECT_EQ(timer_next_wait(), 800000000);
    g_now_ms += 5;  // past 4,000,000 s of uptime
    EXPECT_EQ(timer_next_wait(), 799999995);
    EXPECT_EQ(timer_clock_ms(), late + 200000005) << "the clock runs on";
    EXPECT_EQ(run_at(late + 999999999, origin), Owners{});
    EXPECT_EQ(run_at(late + 1000000000, origin), Owners{1});
}

int g_clock_reading_calls = 0;
void read_clock_and_count(al_timer *) {
    ++g_clock_reading_calls;
    timer_clock_ms();  // as a callback that creates a timer or asks for the wait does
}

TEST_F(Timers, RepeatingTimerAfterWeeksOfUptimeFiresOncePerInterval) {
    const int64_t origin = g_now_ms;
    // 47 days are 4,060,800 s. The timer is created 1000 ms earlier, so its first expiry falls
    // exactly on this value.
    const int64_t weeks = int64_t{47} * 24 * kHourMs;  // past 4,000,000 s
    g_now_ms = origin + weeks - 1000;
    make(1000, 1, AL_TIMER_REPEATING, read_clock_and_count);
    g_clock_reading_calls = 0;
    run_at(weeks, origin);
    EXPECT_EQ(g_clock_reading_calls, 1);
    // Expiries at weeks + 1000 and weeks + 2000 are both handled here, raising the count from 1 to
    // 3 although each callback reads the clock in mid-pass.
    run_at(weeks + 2500, origin);
    EXPECT_EQ(g_clock_reading_calls, 3);
    EXPECT_EQ(timer_first_expiry(), weeks + 3000);
}

TEST_F(Timers, OverdueOrMissingTimerMeansNoWait) {
    EXPECT_FALSE(timers_pending());
    // A wait of 0 also means an overdue timer, as below, so only timers_pending tells the two
    // cases apart.
    EXPECT_EQ(timer_next_wait(), 0);
    EXPECT_EQ(timer_first_expiry(), 0);
    make(100, 1);
    EXPECT_TRUE(timers_pending());
    EXPECT_EQ(timer_next_wait(), 100);
    g_now_ms += 250;
    EXPECT_EQ(timer_next_wait(), 0) << "not negative";
    timers_end();
    EXPECT_FALSE(timers_pending());
    EXPECT_EQ(timer_next_wait(), 0);
    EXPECT_EQ(make(100, 1), -1) << "no timers after timers_end";
}

TEST_F(Timers, KillByIdAndByOwner) {
    const int64_t origin = g_now_ms;
    const int32_t doomed = make(10, 1, AL_TIMER_REPEATING);
    for (int32_t type :
         {AL_TIMER_REPEATING, AL_TIMER_ALARM, AL_TIMER_REPEATING_SIGNAL, AL_TIMER_ALARM_SIGNAL}) {
        // The owner encodes the type: 101 to 104 are the targets of the kills by signal, 201 to
        // 204 of the kills by owner. With equal expiries, the survivors fire in creation order.
        make(10, 100 + type, type);
        make(10, 200 + type, type);
    }
    timer_kill(doomed);
    timer_kill(doomed);  // gone already: nothing
    timer_kill_owner_signals(103);
    timer_kill_owner_signals(104);
    timer_kill_owner_signals(101);  // not a signal timer: stays
    timer_kill_owner(202);
    timer_kill_owner(203);
    EXPECT_EQ(run_at(10, origin), (Owners{101, 201, 102, 204}));
}

// Callbacks that change the timers while they are being handled.
void kill_self(al_timer *t) {
    g_fired.push_back(t->owner);
    // A repeating timer killed in its own callback must not be queued again: in the pass at 25 it
    // fires for 10 but not for 20.
    timer_kill(t->id);
}
void add_alarm_now(al_timer *t) {
    g_fired.push_back(t->owner);
    al_timer_create(0, 9, AL_TIMER_ALARM, record_owner);
}
void reenter(al_timer *t) {
    g_fired.push_back(t->owner);
    handle_expired_timers();  // does nothing from inside
    EXPECT_FALSE(timers_pending()) << "no timers are pending while they are being handled";
}
void end_all(al_timer *t) {
    g_fired.push_back(t->owner);
    timers_end();
}

TEST_F(Timers, CallbacksMayKillCreateAndEndTimers) {
    const int64_t origin = g_now_ms;
    make(10, 1, AL_TIMER_REPEATING, kill_self);
    make(10, 2, AL_TIMER_REPEATING, add_alarm_now);
    make(10, 3, AL_TIMER_REPEATING, reenter);
    // Owner 2's new alarm expires at the clock of this pass and fires in it.
    EXPECT_EQ(run_at(25, origin), (Owners{1, 2, 3, 2, 3, 9, 9}));
    EXPECT_EQ(run_at(30, origin), (Owners{2, 3, 9}));

    // The clock stands at 30, so both alarms are due at 35, owner 4 first. Ending the timers in
    // its callback also drops owner 5 and the repeats of owners 2 and 3 due at 40.
    make(5, 4, AL_TIMER_ALARM, end_all);
    make(5, 5, AL_TIMER_ALARM, record_owner);
    EXPECT_EQ(run_at(40, origin), Owners{4});  // owner 4 ended the timers
    EXPECT_FALSE(timers_pending());
}

TEST_F(Timers, BadTimersAreRefused) {
    struct Case {
        int32_t interval, type;
        bool ok;
    } cases[] = {
        {0, AL_TIMER_ALARM, true},
        {0, AL_TIMER_ALARM_SIGNAL, true},
        {0, AL_TIMER_REPEATING, false},
        {0, AL_TIMER_REPEATING_SIGNAL, false},
        {-1, AL_TIMER_ALARM, false},
        {10, 0, false},
        {10, 5, false},
        {10, AL_TIMER_REPEATING, true},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so that EINVAL left by an earlier refusal cannot pass for this
        // one.
        errno = 0;
        const int32_t id = al_timer_create(c.interval, 1, c.type, nullptr);
        EXPECT_EQ(id > 0, c.ok) << c.interval << " " << c.type;
        if (!c.ok) {
            EXPECT_EQ(errno, EINVAL);
        }
    }
    timers_end();
    errno = 0;
    EXPECT_EQ(al_timer_create(10, 1, AL_TIMER_ALARM, nullptr), -1) << "before timers_init";
    EXPECT_EQ(errno, EINVAL);
    handle_expired_timers();  // nothing to do, nothing breaks
}

std::string g_trace;
void collect_trace(const char *text) {
    g_trace += text;
}

// Runs in a child, so the debug level, the callback and the collected trace do not leak into other
// tests.
TEST(TimerTrace, EveryStepIsTracedWhenAskedFor) {
    ChildResult r = run_in_child([] {
        timers_end();
        timer_set_clock_source(fake_clock);
        g_now_ms = 1000;
        al_set_debug_callback(collect_trace);
        al_debug_level = AL_TIMER_TRACE;
        timers_init();
        const int32_t first = al_timer_create(100, 7, AL_TIMER_REPEATING, record_owner);
        al_timer_create(50, 8, AL_TIMER_ALARM_SIGNAL, nullptr);
        // Timer clock 100: the alarm signal due at 50 is handled before the repeating timer due at
        // 100. Its callback is null, so no "executing callback" line is expected for it.
        g_now_ms = 1100;
        handle_expired_timers();
        g_now_ms = 500;
        // The step back from 1100 to 500 is noticed when the clock is read, and that reading
        // produces the time shift line.
        timer_clock_ms();
        timer_kill(first);
        al_debug_level = 0;
        al_timer_create(10, 9, AL_TIMER_ALARM, nullptr);  // not traced
        std::printf("%d|%s", first, g_trace.c_str());
    });
    // Must stop the test on failure, because std::stoi below throws if the child printed no id.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The child prints its first id before the '|'. The second id is taken as one higher, so the
    // expected text does not depend on absolute ids.
    const std::string first = r.out.substr(0, r.out.find('|'));
    const std::string second = std::to_string(std::stoi(first) + 1);
    const std::string repeating = "(type: Repeating Timer, interval: 100, process 7)\n";
    const std::string signal = "(type: Alarm Signal, interval: 50, process 8)\n";
    EXPECT_EQ(r.out, first + "|" +                                                         //
                         "Timer " + first + ": created " + repeating +                     //
                         "Timer " + second + ": created " + signal +                       //
                         "Timer " + second + ": expired, handle it " + signal +            //
                         "Timer " + second + ": killed " + signal +                        //
                         "Timer " + first + ": expired, handle it " + repeating +          //
                         "Timer " + first + ": executing callback " + repeating +          //
                         "Timer, detected system time shift, adjusting startup time.\n" +  //
                         "Timer " + first + ": killed " + repeating);
}

// Started with this variable set, the program prints the ids of its first two timers and ends
// before any test runs.
constexpr const char *kFirstIdProbe = "ZDB_TIMER_FIRST_ID_PROBE";
// Runs during static initialisation, before any test has used up an id. Without the variable it
// yields 0 and the tests go ahead.
const int g_first_id_probe = [] {
    if (std::getenv(kFirstIdProbe) == nullptr) return 0;
    timers_init();
    const int32_t first = al_timer_create(10, 1, AL_TIMER_ALARM, nullptr);
    std::printf("%d %d", first, al_timer_create(10, 1, AL_TIMER_ALARM, nullptr));
    // Needed because _exit does not flush stdio buffers; the ids could be lost otherwise.
    std::fflush(stdout);
    _exit(0);
}();

TEST(TimerIds, FirstTimerOfAProcessIsEleven) {
    // The path names the running test binary itself, so the child is this same program, stopped
    // early by the probe variable.
    ChildResult r = run_program({"/proc/self/exe"}, {{kFirstIdProbe, "1"}});
    EXPECT_EQ(r.out, "11 12") << r.err;
}

}  // namespace

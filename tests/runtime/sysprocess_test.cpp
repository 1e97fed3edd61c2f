// The scheduler: due times, rescheduling, registration, sleeping inside a
// tick, the loop's end with a signal, and the calendar fields.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/calendar.h"
#include "runtime/module.h"
#include "runtime/os.h"
#include "runtime/sysprocess.h"
#include "tests/testsupport.h"

namespace {

// A module that counts the callbacks it receives, so the tests can watch the scheduler of the one
// shared tw8::process. A test registers it with startthread, may force a due time by writing the
// entry's next field, runs sched, sleep or loop, and then reads the counters. Because the process
// record outlives each test, the destructor unregisters the module, and tests that end the loop
// reset stop and exitmessage themselves.
struct ticker : tw8::module {
    int ticks;
    int ends;
    int sleepms;     // >0: the tick sleeps this long
    int raiseafter;  // >0: raise SIGINT at this tick
    int nested;      // ticks received while sleeping inside a tick
    bool insleep;

    static tw8::u32 concb(void* m, unsigned cmd, int, int, const void*) {
        ticker* t = (ticker*)m;
        if (cmd == tw8::cmd_endofrun) t->ends++;
        if (cmd != tw8::cmd_tick) return 0;
        // The flag is still set only if this call came from inside the sleep below, so a
        // re-entered tick shows up in nested.
        if (t->insleep) t->nested++;
        t->ticks++;
        // Testing for equality raises the signal once; a further tick would still be counted and
        // break the exact tick count the test expects.
        if (t->raiseafter && t->ticks == t->raiseafter) raise(SIGINT);
        if (t->sleepms) {
            t->insleep = true;
            tw8::process->sleep(t, (unsigned)t->sleepms);
            t->insleep = false;
        }
        return 1;
    }
    ticker() {
        moduleinit(nullptr, "ticker", concb);
        ticks = ends = sleepms = raiseafter = nested = 0;
        insleep = false;
    }
    // Without this the table would keep a pointer to a destroyed module. It also runs for tickers
    // already stopped or never started, so stopthread has to accept a module that is not
    // registered.
    ~ticker() { tw8::process->stopthread(this); }
};

TEST(scheduler, empty_table_waits_long) {
    // Holds only if the tests before this one left no module registered.
    ASSERT_EQ(tw8::process->activethreads, 0);
    EXPECT_EQ(tw8::process->sched(), 100000u);
}

TEST(scheduler, wait_until_next_due_and_tick_when_due) {
    ticker t;
    tw8::process->schedclock = tw8::os_getms32();
    tw8::process->startthread(&t, 50);
    tw8::u32 w = tw8::process->sched();
    EXPECT_GT(w, 0u);
    EXPECT_LE(w, 50u);
    EXPECT_EQ(t.ticks, 0);
    // Make it due now.
    tw8::process->threads[0]->next = tw8::os_getms32() - 1;
    // A pass that delivers a tick returns 0 instead of a wait, unlike the idle pass above.
    EXPECT_EQ(tw8::process->sched(), 0u);
    EXPECT_EQ(t.ticks, 1);
}

TEST(scheduler, late_entry_keeps_phase_until_2000ms) {
    ticker t;
    tw8::process->startthread(&t, 10);
    tw8::threadstruct* e = nullptr;
    // The entry is searched for by module, since slots may be null or left over from earlier
    // tests.
    for (tw8::u32 i = 0; i < tw8::process->threadcap; i++)
        if (tw8::process->threads[i] && tw8::process->threads[i]->mod == &t) e = tw8::process->threads[i];
    ASSERT_NE(e, nullptr);
    tw8::u32 now = tw8::os_getms32();
    e->next = now - 1500;  // 1500 late: phase kept
    tw8::process->sched();
    // The next due time counts from the old one, not from the clock: 1500 late with period 10
    // gives now - 1490, which is still overdue.
    EXPECT_EQ(e->next, now - 1500 + 10);
    now = tw8::os_getms32();
    e->next = now - 5000;  // far behind: rescheduled from now
    tw8::process->sched();
    // The unsigned difference read as int stays correct when the 32-bit clock wraps. Keeping the
    // phase would give about -4990 here; the upper bound of 100 leaves room for a slow machine.
    EXPECT_GE((int)(e->next - now), 10);
    EXPECT_LE((int)(e->next - now), 100);
}

TEST(scheduler, long_period_does_not_tick_every_pass) {
    ticker t;
    tw8::process->startthread(&t, 5000);
    for (int i = 0; i < 20; i++) {
        tw8::u32 w = tw8::process->sched();
        EXPECT_LE(w, 2000u);  // never asks for more than 2 s
        EXPECT_GT(w, 0u);
    }
    EXPECT_EQ(t.ticks, 0);
}

// With a period of 10, a due time 2500 ms ahead cannot come from normal rescheduling, so it stands
// for a clock that went back. In the test above the period of 5000 makes such a distance
// legitimate.
TEST(scheduler, clock_jump_back_ticks_at_once) {
    ticker t;
    tw8::process->startthread(&t, 10);
    for (tw8::u32 i = 0; i < tw8::process->threadcap; i++)
        if (tw8::process->threads[i] && tw8::process->threads[i]->mod == &t)
            tw8::process->threads[i]->next = tw8::os_getms32() + 2500;
    EXPECT_EQ(tw8::process->sched(), 0u);
    EXPECT_EQ(t.ticks, 1);
}

TEST(scheduler, entries_are_reused_and_period_changes) {
    ticker a, b;
    tw8::process->startthread(&a, 10);
    tw8::u32 cap = tw8::process->threadcap;
    tw8::threadstruct* ea = nullptr;
    for (tw8::u32 i = 0; i < cap; i++)
        if (tw8::process->threads[i] && tw8::process->threads[i]->mod == &a) ea = tw8::process->threads[i];
    ASSERT_NE(ea, nullptr);
    int active = tw8::process->activethreads;
    tw8::process->startthread(&a, 30);  // again: only the period changes
    EXPECT_EQ(ea->period, 30u);
    EXPECT_EQ(tw8::process->activethreads, active);
    tw8::process->stopthread(&a);
    tw8::process->stopthread(&a);  // not registered any more: harmless
    EXPECT_EQ(tw8::process->activethreads, active - 1);
    tw8::process->startthread(&b, 10);  // reuses a's entry
    EXPECT_EQ(ea->mod, &b);
    EXPECT_EQ(tw8::process->threadcap, cap);
}

TEST(scheduler, table_grows_by_eight) {
    // The vector gets its full size at once because the table holds the address of each element;
    // growing it later would move registered modules.
    std::vector<ticker> many(20);
    for (auto& t : many) tw8::process->startthread(&t, 1000);
    // Twenty entries need three steps of eight. The table may already be larger from earlier
    // tests, hence no exact value.
    EXPECT_GE(tw8::process->threadcap, 24u);
    EXPECT_EQ(tw8::process->threadcap % 8, 0u);
    for (auto& t : many) tw8::process->stopthread(&t);
    EXPECT_EQ(tw8::process->activethreads, 0);
}

TEST(scheduler, sleep_zero_makes_one_pass) {
    ticker t;
    tw8::process->startthread(&t, 1);
    for (tw8::u32 i = 0; i < tw8::process->threadcap; i++)
        if (tw8::process->threads[i] && tw8::process->threads[i]->mod == &t)
            tw8::process->threads[i]->next = tw8::os_getms32() - 1;
    tw8::process->sleep(nullptr, 0);
    EXPECT_EQ(t.ticks, 1);
}

TEST(scheduler, module_sleeping_in_its_tick_is_not_ticked_again) {
    ticker t;
    t.sleepms = 30;
    tw8::process->startthread(&t, 1);
    // Each tick sleeps 30 ms with a period of 1, so the passes made inside that sleep find the
    // same module overdue again and must skip it.
    for (int i = 0; i < 5; i++) tw8::process->sleep(nullptr, 5);
    EXPECT_GE(t.ticks, 1);
    EXPECT_EQ(t.nested, 0);
}

TEST(scheduler, signal_ends_the_loop_with_its_message) {
    tw8test::capture out;
    ticker t;
    t.raiseafter = 3;
    tw8::process->startthread(&t, 1);
    tw8::process->loop();
    EXPECT_EQ(t.ticks, 3);
    EXPECT_EQ(t.ends, 1);  // '?' to the registered modules
    EXPECT_EQ(tw8::process->stop, 1);
    // 128 plus the signal number, SIGINT being 2.
    EXPECT_EQ(tw8::process->exitcode, 130);
    EXPECT_EQ(out.text(), "exit: CTRL-C\n");
    tw8::process->stop = 0;
    tw8::process->exitcode = 0;
    tw8::process->exitmessage = nullptr;
}

TEST(scheduler, signal_during_sleep_ends_the_loop) {
    tw8test::capture out;
    ticker t;
    t.sleepms = 2000;  // the first tick sleeps; the signal comes meanwhile
    tw8::process->startthread(&t, 1);
    pthread_t main = pthread_self();
    std::thread killer([main] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Aimed at the thread running the loop; a signal sent to the whole process could be
        // delivered to this helper thread and leave the sleep uninterrupted.
        pthread_kill(main, SIGINT);
    });
    tw8::realtimer timer;
    tw8::process->loop();
    // A std::thread destroyed while still joinable terminates the program.
    killer.join();
    EXPECT_LT(timer.msec(), 2000u);  // not the whole sleep
    EXPECT_EQ(out.text(), "exit: CTRL-C\n");
    EXPECT_EQ(tw8::process->exitcode, 130);
    tw8::process->stop = 0;
    tw8::process->exitcode = 0;
    tw8::process->exitmessage = nullptr;
}

TEST(scheduler, loop_without_modules_only_prints_message) {
    tw8test::capture out;
    tw8::process->loop();
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(tw8::process->stop, 1);
    tw8::process->exit("");  // an empty message prints nothing
    tw8::process->loop();
    EXPECT_EQ(out.text(), "");
    tw8::process->stop = 0;
    tw8::process->exitmessage = nullptr;
}

TEST(calendar_fields, second_steps_roll_over_midnight) {
    tw8::sysprocess* p = tw8::process;
    int saved = p->localseconds;
    p->year = 0;
    p->localseconds = (int)tw8::time_encode1970(31, 12, 2025, 23, 59, 58);
    p->calctime();
    EXPECT_EQ(p->second, 58u);
    p->localseconds++;
    p->calctime();
    EXPECT_EQ(p->second, 59u);
    EXPECT_EQ(p->day, 31u);
    // From 23:59:59 on 31 December one more second has to carry through every field up to the
    // year.
    p->localseconds++;
    p->calctime();
    EXPECT_EQ(p->day, 1u);
    EXPECT_EQ(p->month, 1u);
    EXPECT_EQ(p->year, 2026u);
    EXPECT_EQ(p->hour, 0u);
    EXPECT_EQ(p->minute, 0u);
    EXPECT_EQ(p->second, 0u);
    p->localseconds = saved;
    // Recomputes the fields so that they match the restored seconds again.
    p->calctime();
}

TEST(realtimer, counts_milliseconds) {
    tw8::realtimer t;
    tw8::os_sleep(20);
    // The margin below 20 allows for coarse timers; there is no upper bound because a busy machine
    // may sleep longer.
    EXPECT_GE(t.msec(), 15u);
}

// The start-up sequence and exit codes of a whole program.
TEST(startup, program_exit_codes_and_sizes) {
    std::string prog = std::string(TW8_BINARY_DIR) + "/tests/startup_program";
    std::string out;
    EXPECT_EQ(tw8test::run(prog + " sizes", &out), 0);
    EXPECT_EQ(out, "initial 65536 step 524288\n");
    // 143 is 128 + 15 for SIGTERM, and 131 below is 128 + 3 for SIGQUIT; running out of memory
    // ends with a plain 1.
    EXPECT_EQ(tw8test::run(prog + " term", &out), 143);
    EXPECT_EQ(out, "tick 1\ntick 2\ntick 3\nexit: terminated\n");
    EXPECT_EQ(tw8test::run(prog + " quit", &out), 131);
    EXPECT_EQ(out, "tick 1\ntick 2\ntick 3\nexit: quit\n");
    EXPECT_EQ(tw8test::run(prog + " nomem", &out), 1);
    EXPECT_EQ(out, "allocating\nout of memory\n");
    // Closed standard descriptors are replaced, so files never get 0.
    EXPECT_EQ(tw8test::run(prog + " closed <&- ", &out), 0);
    EXPECT_EQ(out, "fd ok\n");
}

}  // namespace

// The process record: start-up, the calendar fields, and the cooperative
// scheduler that ticks registered modules.
#include "sysprocess.h"

#include "calendar.h"
#include "module.h"
#include "os.h"
#include "processfields.h"

namespace tw8 {

// Keeps the program's state in one record at the start of its first memory block and calls
// registered modules back when their period has passed. tw8startup must come first, because
// rootmem and its neighbours reach through process untested. loop runs a round of ticks with
// sched, waits as long as sched answers and refreshes the clock fields; sleep runs the same rounds
// from inside a module. The stop mark set by exit ends both.
sysprocess* process = nullptr;

mem* rootmem() { return &process->rootmem; }

void sysmemtaken(u32 n) {
    process->sysmem += n;
    if (process->sysmem > process->sysmempeak) process->sysmempeak = process->sysmem;
}

void sysmemgiven(u32 n) { process->sysmem -= n; }

u32 sysmemnow() { return process->sysmem; }

u32 sysmemhighest() { return process->sysmempeak; }

// The hook is handed out once, as it is cleared on the way. A call before tw8startup gets null.
failurehookfunction takefailurehook() {
    if (!process) return nullptr;
    failurehookfunction hook = process->failurehook;
    process->failurehook = nullptr;
    return hook;
}

u8& randomseeded() { return process->randomseeded; }

u32* randomstate() { return process->randomstate; }

u32 calendarseconds() { return process->calendarseconds; }

void unregisterthread(module* m) { process->stopthread(m); }

namespace {

// The scheduler waits: what was printed goes out first, so that output is
// not held back while nothing happens.
void wait(unsigned ms) {
    consoleflush();
    os_sleep(ms);
}

}  // namespace

realtimer::realtimer() : start(os_getms32()) {}

// The unsigned difference survives a clock wrap: from 0xFFFFFFF0 to 0x10 gives 32.
u32 realtimer::msec() { return os_getms32() - start; }

void tw8startup(startrecord* start, unsigned initial, unsigned step) {
    // A step given alone also sets the first size: (0, 4096) gives 4096 for both, while (0, 0)
    // gives 0x10000 and 0x80000.
    if (!initial && step) {
        initial = step;
    } else {
        if (!step) step = 0x80000;
        if (!initial) initial = 0x10000;
    }
    void* block = os_getmem((u64)initial);
    if (!block) {
        os_puts("out of memory");
        consoleterminate(1);
    }
    process = (sysprocess*)block;
    process->init(start, initial, step);
    os_init();
}

i32 tw8finish() {
    if (process->swap.fd) {
        os_close(process->swap.fd);
        // The name must be chosen as in swapmem::checkswapfile, or the file would be left behind.
        os_unlink(process->swap.path ? process->swap.path : "swp");
        process->swap.fd = 0;
    }
    consoleflush();
    os_exit();
    return process->exitcode;
}

void sysprocess::init(startrecord* st, unsigned initial, unsigned step) {
    memset0(this, sizeof(*this));
    start = st;
    sysmem = initial;
    sysmempeak = initial;
    rootmem.created(this, initial, sizeof(sysprocess), step);
    clockms = os_getms32_sec1970(localseconds);
    localtimeoffset = os_getlocaltimeoffset();
    schedclock = startms = clockms;
    startseconds = (u32)localseconds;
    // The year is still 0 from the clearing above, which forces a full decode.
    calctime();
}

// A step of one second is counted up by hand, 12:00:59 to 12:01:00; midnight and any other jump,
// forward or back, decode the whole date afresh.
void sysprocess::calctime() {
    u32 now = (u32)localseconds;
    if (now == lastcalendarseconds && year) return;
    bool full = true;
    if (year && now == lastcalendarseconds + 1) {
        calendarseconds++;
        full = false;
        if (++second == 60) {
            second = 0;
            if (++minute == 60) {
                minute = 0;
                if (++hour == 24) full = true;
            }
        }
    }
    if (full) {
        calendarseconds = now;
        time_decode1970(now, day, month, year, hour, minute, second);
    }
    lastcalendarseconds = now;
}

void sysprocess::refreshclock() {
    schedclock = os_getms32_sec1970(localseconds);
    calctime();
}

namespace {

void tick(threadstruct* t) {
    // A module waiting in sleep is not entered again by the rounds that its own sleep runs.
    if (t->flags & threadstruct::sleeping) return;
    t->flags |= threadstruct::running;
    module* m = t->mod;
    m->callback(m, cmd_tick, 0, 0, nullptr);
    t->flags &= (u8)~threadstruct::running;
}

}  // namespace

// Runs one round and returns the milliseconds to wait: 0 after a due module, else the time to the
// nearest due one, at most 2000. Without registered modules it is 100000.
u32 sysprocess::sched() {
    u32 now = os_getms32();
    schedclock = now;
    clockms = now;
    if (!threadcap) return 100000;
    u32 wait = 100000;
    bool ran = false;
    for (u32 i = 0; i < threadcap; i++) {
        threadstruct* t = threads[i];
        if (!t || !t->mod) continue;
        // Clock differences are signed, so a wrap of the 32-bit clock is no
        // jump, and a long period is simply not due yet.
        i32 late = (i32)(now - t->next);
        if (late >= 0) {
            // A sleeping module's turn counts as taken: tick skips it, yet its due time moves on.
            tick(t);
            // schedclock differs from now only if the tick moved it, as sleep does.
            now = schedclock;
            ran = true;
            // Short delays are caught up: period 100, due 1000, now 1250 gives 1100, due again
            // next round. At 3500 the count restarts with 3600.
            u32 behind = now - t->next;
            if ((i32)behind >= 0 && behind <= 1999)
                t->next += t->period;
            else
                t->next = now + t->period;
        } else {
            u32 ahead = (u32)(-late);
            // With period 500, being due 6000 ahead means a jump, so it ticks now; with period
            // 10000 it is an ordinary wait.
            if (ahead > t->period && ahead > 2000) {
                // Further ahead than one period: the clock jumped back.
                tick(t);
                now = schedclock;
                t->next = now + t->period;
                wait = 0;
                ran = true;
            } else {
                u32 w = ahead < 2000 ? ahead : 2000;
                if (w < wait) wait = w;
            }
        }
    }
    return ran ? 0 : wait;
}

void sysprocess::startthread(module* m, unsigned periodms) {
    threadstruct* e = nullptr;
    for (u32 i = 0; i < threadcap && !e; i++)
        if (threads[i] && threads[i]->mod == m) e = threads[i];
    // Registering a module again only changes its period, so activethreads counts it once.
    if (e) {
        e->period = periodms;
    } else {
        for (u32 i = 0; i < threadcap && !e; i++)
            if (threads[i] && !threads[i]->mod) e = threads[i];
        if (!e) {
            u32 slot = threadcap;
            for (u32 i = 0; i < threadcap; i++)
                if (!threads[i]) {
                    slot = i;
                    break;
                }
            if (slot == threadcap) {
                u32 oldbytes = threadcap * (u32)sizeof(threadstruct*);
                threads = (threadstruct**)rootmem.resize0(threads, oldbytes,
                                                          oldbytes + 8 * (u32)sizeof(threadstruct*));
                threadcap += 8;
            }
            // Records are allocated singly because sched and sleep hold pointers to them across
            // callbacks, during which the table may grow.
            e = (threadstruct*)rootmem.sgetmem0(sizeof(threadstruct));
            threads[slot] = e;
        }
        e->mod = m;
        e->period = periodms;
        e->flags = 0;
        activethreads++;
    }
    // Every module starts a new period, not just this one: at 5000, one with period 250 that was
    // due at 5010 moves to 5250.
    for (u32 i = 0; i < threadcap; i++)
        if (threads[i]) threads[i]->next = schedclock + threads[i]->period;
}

void sysprocess::stopthread(module* m) {
    for (u32 i = 0; i < threadcap; i++) {
        if (threads[i] && threads[i]->mod == m) {
            // The record stays in the table for startthread to use again; sched passes over it
            // meanwhile.
            threads[i]->mod = nullptr;
            activethreads--;
            return;
        }
    }
}

void sysprocess::sleep(module* caller, unsigned ms) {
    realtimer timer;
    if (!activethreads) {
        if (!stop) wait(ms);
    } else {
        threadstruct* mine = nullptr;
        for (u32 i = 0; i < threadcap; i++) {
            if (threads[i] && threads[i]->mod && threads[i]->mod == caller) {
                // The mark is set only when the caller sleeps within its own tick; otherwise it
                // goes on being ticked.
                if (threads[i]->flags & threadstruct::running) {
                    mine = threads[i];
                    mine->flags |= threadstruct::sleeping;
                }
                break;
            }
        }
        u32 sum = 0;
        while (activethreads) {
            if (sum > 500) {
                refreshclock();
                sum = 0;
            }
            u32 w = sched();
            u32 s;
            if (ms) {
                s = w < ms ? w : ms;
                wait(s);
            } else {
                // With ms 0 one round runs without a wait, and the time test below then ends the
                // loop.
                s = 1;
            }
            sum += s;
            // A stop request ends the wait at once, as it ends every long loop.
            if (timer.msec() >= ms || stop) break;
        }
        if (mine) mine->flags &= (u8)~threadstruct::sleeping;
    }
    refreshclock();
}

void sysprocess::loop() {
    u32 sum = 0;
    while (activethreads && !stop) {
        u32 w = sched();
        wait(w);
        // Waits add up to 100 before a refresh: rounds of 40 refresh on the third. A round that
        // ticked refreshes at once.
        if (w) {
            sum += w;
            if (sum < 100) continue;
        }
        refreshclock();
        sum = 0;
    }
    // Cleared for the closing callbacks, since sleep would return early while it is set.
    stop = 0;
    if (reinitreceiver) reinitreceiver->callback(reinitreceiver, cmd_reinit, 1, 0, nullptr);
    if (endreceiver) {
        endreceiver->callback(endreceiver, cmd_endofrun, 0, 0, nullptr);
    } else {
        for (u32 i = 0; i < threadcap; i++) {
            threadstruct* t = threads[i];
            if (t && t->mod) t->mod->callback(t->mod, cmd_endofrun, 0, 0, nullptr);
        }
    }
    // Read after the callbacks, so a message they set through exit is the one printed.
    const char* msg = exitmessage;
    if (msg && *msg) {
        os_stdout("exit: ");
        os_puts(msg);
    }
    stop = 1;
}

// The round under way still finishes, as sched does not look at stop.
void sysprocess::exit(const char* message) {
    exitmessage = message;
    stop = 1;
}

}  // namespace tw8

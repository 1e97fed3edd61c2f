// The process record, start-up and the cooperative scheduler. One record per
// process, reached everywhere through the global `process`.
#pragma once
#include "mem.h"
#include "swapmem.h"
#include "types.h"

namespace tw8 {

struct module;
struct programinfo;

struct startrecord {  // what main hands to tw8main
    i32 argc;
    char** argv;
};

struct threadstruct {  // one scheduler entry
    enum { sleeping = 0x01, running = 0x02 };
    u8 flags;
    u32 period;  // ms between ticks
    u32 next;    // scheduler clock at which the next tick is due
    module* mod; // null: free entry
};

struct realtimer {
    u32 start;
    realtimer();
    ~realtimer() {}
    u32 msec();
};

struct sysprocess {
    volatile u8 stop;  // nonzero: the run is to stop (written by signal handlers)
    u8 randomseeded;
    u32 hour, minute, second;
    u32 day, month, year;  // year 0: calendar not computed yet
    u32 calendarseconds;
    u32 clockms;
    i32 localseconds;
    u32 lastcalendarseconds;
    u32 startseconds;
    i32 localtimeoffset;
    u32 schedclock;
    u32 startms;
    u32 threadcap;
    i32 activethreads;
    u32 imagecounter;
    u32 sysmem;
    u32 sysmempeak;
    volatile i32 exitcode;
    u32 randomstate[4];
    threadstruct** threads;
    startrecord* start;
    const char* volatile exitmessage;
    programinfo* info;
    module* reinitreceiver;
    u8 platformflags;  // platform_* flags of the platform layer (os.h)
    i32 tzoffset;      // seconds west of UTC
    u32 pid;
    void* savedterminal;
    module* outputhook;
    swapmem swap;
    mem rootmem;
    module* endreceiver;
    const char* builddate;
    const char* buildtime;
    // Called once, with the cause, when the run must end at once (out of
    // memory, a size limit): the application says what failed and removes
    // what it has half written. It must not allocate.
    failurehookfunction failurehook;

    void init(startrecord* start, unsigned initial, unsigned step);
    void calctime();
    u32 sched();
    void startthread(module* m, unsigned periodms);
    void stopthread(module* m);
    void sleep(module* caller, unsigned ms);
    void loop();
    void exit(const char* message);
    void refreshclock();

    i32 getargc();
    const char* getargv(unsigned i);
    const char* getworkdir();
    // out holds n bytes; at most 999 characters of the value are copied.
    bool getenv(const char* name, char* out, unsigned n = 1000);
};

extern sysprocess* process;

// Start-up without the application: settles the sizes, takes the first block,
// places the process record and installs the signal handlers. tw8main and the
// test programs share it.
void tw8startup(startrecord* start, unsigned initial, unsigned step);
// Ends a run started by tw8startup: swap file, console; returns the exit code.
i32 tw8finish();
i32 tw8main(startrecord* start);

// Supplied by the application.
void memoryinit(unsigned& initial, unsigned& step);
void mmain();

}  // namespace tw8

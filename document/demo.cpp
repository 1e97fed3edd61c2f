// A small demonstration of the runtime until the application lands: it
// prints the calendar of the process record, takes and gives back memory
// and reports what the root pool took from the system.
#include "runtime/mem.h"
#include "runtime/printf.h"
#include "runtime/sysprocess.h"

namespace tw8 {

void memoryinit(unsigned& initial, unsigned& step) {
    initial = 0x80000;
    step = 0x80000;
}

void mmain() {
    process->builddate = __DATE__;
    process->buildtime = __TIME__;
    realtimer timer;
    mem* m = rootmem();
    void* pieces[64];
    for (int i = 0; i < 64; i++) pieces[i] = m->getmem(1000u * (unsigned)(i + 1));
    for (int i = 0; i < 64; i += 2) m->freemem(pieces[i]);
    printf("pdf runtime demo: %02u.%02u.%04u %02u:%02u:%02u\n", process->day, process->month,
           process->year, process->hour, process->minute, process->second);
    printf("memory used %uk of %uk, time %ums\n", (unsigned)(m->getused() >> 10),
           (unsigned)(m->gettotal() >> 10), timer.msec());
}

}  // namespace tw8

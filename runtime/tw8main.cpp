// The start-up sequence of a program: the application's sizes, the process
// record, the application's work, the scheduler loop and the exit code.
#include "sysprocess.h"

namespace tw8 {

i32 tw8main(startrecord* start) {
    unsigned initial = 0, step = 0;
    memoryinit(initial, step);
    tw8startup(start, initial, step);
    mmain();
    process->loop();
    return tw8finish();
}

}  // namespace tw8

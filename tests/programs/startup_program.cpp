// A small program over the runtime's start-up, used by the tests to check the
// memory sizes, exit codes after signals, and the end when memory runs out,
// each with the console output printed before it.
#include <signal.h>
#include <unistd.h>

#include "runtime/module.h"
#include "runtime/os.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"

namespace tw8 {

void memoryinit(unsigned&, unsigned&) {}

namespace {

struct selfkiller : module {
    int ticks;
    int sig;
};

u32 selfkiller_concb(void* m, unsigned cmd, int, int, const void*) {
    selfkiller* k = (selfkiller*)m;
    if (cmd != cmd_tick) return 1;
    printf("tick %d\n", ++k->ticks);
    if (k->ticks == 3) ::kill(::getpid(), k->sig);
    return 1;
}

selfkiller killer;

}  // namespace

void mmain() {
    const char* what = process->start->argc > 1 ? process->start->argv[1] : "";
    if (streq(what, "sizes")) {
        printf("initial %u step %u\n", process->sysmem, process->rootmem.step);
    } else if (streq(what, "term") || streq(what, "quit")) {
        killer.moduleinit(nullptr, "selfkiller", selfkiller_concb);
        killer.sig = streq(what, "term") ? SIGTERM : SIGQUIT;
        process->startthread(&killer, 1);
    } else if (streq(what, "nomem")) {
        printf("allocating\n");
        rootmem()->getmem(0xFFFFFFF0u);
        printf("not reached\n");
    } else if (streq(what, "closed")) {
        int fd = os_fopen("/dev/null", os_openread);
        printf(fd > 2 ? "fd ok\n" : "fd %d\n", fd);
        if (fd) os_close(fd);
    }
}

}  // namespace tw8

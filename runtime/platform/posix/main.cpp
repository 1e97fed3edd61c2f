// Process entry of the POSIX build: hands the command line to tw8main.
#include "runtime/sysprocess.h"

int main(int argc, char** argv) {
    tw8::startrecord start;
    start.argc = argc;
    start.argv = argv;
    return tw8::tw8main(&start);
}

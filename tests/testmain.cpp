// Test start-up: the process record and root pool of the runtime, then the
// tests.
#include <gtest/gtest.h>

#include "runtime/sysprocess.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    static tw8::startrecord start;
    start.argc = argc;
    start.argv = argv;
    tw8::tw8startup(&start, 0x80000, 0x80000);
    int r = RUN_ALL_TESTS();
    tw8::tw8finish();
    return r;
}

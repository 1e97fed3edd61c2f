// Fuzz target of the PCX decoder pulled directly (no detection in front),
// whole and in pieces: the stream must fit its header, and a small image
// must come back unchanged through the tw8 encoder. A failed check aborts;
// so does any sanitizer report.
#include <stddef.h>
#include <stdint.h>

#include "tests/fuzz/imagecheck.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tw8fuzz::fuzzone(data, size, tw8fuzz::by_pcx);
}

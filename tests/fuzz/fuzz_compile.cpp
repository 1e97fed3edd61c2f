// Fuzz target of the script compiler: every input is compiled twice, once as
// normalised lines and once through the text processor's chain of line
// filters. A run must end without a sanitizer report and without hanging.
#include <stddef.h>
#include <stdint.h>

#include "tests/fuzz/fuzzsupport.h"
#include "tests/script/scriptchain.h"

namespace {

void direct(const uint8_t* data, size_t size) {
    tw8::textbuffer in;
    in.write(data, (unsigned)size);
    tw8::tw8pl e;
    tw8::textbuffer result;
    tw8::connect(&in, &e);
    tw8::connect(&e, &result);
    e.compile("textprocessorstartvar", true, 0);
}

void chain(const uint8_t* data, size_t size) {
    tw8::tw8pl e;
    tw8::textbuffer result;
    tw8test::scriptchain filters(e, data, (unsigned)size, &result);
    e.compile("textprocessorstartvar", false, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    direct(data, size);
    chain(data, size);
    return 0;
}

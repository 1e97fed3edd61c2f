// Fuzz target of the script compiler: every input is compiled twice, once as
// normalised lines and once through the text processor's chain of line
// filters. A run must end without a sanitizer report and without hanging.
#include <stddef.h>
#include <stdint.h>

#include "runtime/sysprocess.h"
#include "runtime/textbuffer.h"
#include "script/cblocks.h"
#include "script/cfilters.h"
#include "script/define.h"
#include "script/preprocessor.h"
#include "script/tw8pl.h"

namespace {

// Swallows the compiler's diagnostics, which would flood the console.
tw8::u32 sink_concb(void*, unsigned, int a, int, const void*) { return (tw8::u32)a; }
tw8::module sink;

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
    tw8::textbuffer in;
    in.write(data, (unsigned)size);
    tw8::preprocessor pre;
    tw8::define def;
    tw8::removeboundary rb;
    tw8::cblocks cb;
    tw8::ccharconstants cc;
    tw8::tw8pl e;
    tw8::textbuffer result;
    tw8::connect(&in, &pre, &def, &rb, &cb, &cc);
    tw8::connect(&cc, &e, &result);
    e.compile("textprocessorstartvar", false, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static tw8::startrecord start;
    start.argc = *argc;
    start.argv = *argv;
    tw8::tw8startup(&start, 0x80000, 0x80000);
    sink.moduleinit(nullptr, "sink", sink_concb);
    tw8::process->outputhook = &sink;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    direct(data, size);
    chain(data, size);
    return 0;
}

// Fuzz target of the line filters: every input goes through the chain of a
// script body in tagged text (removeboundary -> removecspaces -> cblocks),
// through preprocessor -> define pulled from a text buffer, and is pushed in
// small pieces into the filters that can be fed. A run must end without a
// sanitizer report and without hanging.
#include <stddef.h>
#include <stdint.h>

#include "tests/fuzz/fuzzsupport.h"
#include "runtime/textbuffer.h"
#include "script/cblocks.h"
#include "script/cfilters.h"
#include "script/define.h"
#include "script/preprocessor.h"

namespace {

// Takes the lines the filters push.
tw8::module sink;

void pull(tw8::module* last) {
    char* line;
    for (unsigned idle = 0; idle < 4;) {
        if (last->command(tw8::cmd_getline, 0, 0, &line)) continue;
        if (last->flags & tw8::flag_end) break;
        idle++;
    }
}

template <class F>
void push(const uint8_t* data, size_t size) {
    F f;
    tw8::connect(&f.outpin, sink.inpin);
    for (size_t i = 0; i < size; i += 3) {
        int n = size - i < 3 ? (int)(size - i) : 3;
        f.command(tw8::cmd_write, n, 0, data + i);
    }
    f.command(tw8::cmd_endofinput);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    sink.moduleinit(nullptr, "sink", tw8fuzz::drop_concb);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    {
        tw8::textbuffer src;
        src.write(data, (unsigned)size);
        tw8::removeboundary rb;
        tw8::removecspaces rs;
        tw8::cblocks cb;
        tw8::connect(&src, &rb, &rs);
        tw8::connect(&rs, &cb);
        pull(&cb);
    }
    {
        tw8::textbuffer src;
        src.write(data, (unsigned)size);
        tw8::preprocessor pre;
        tw8::define def;
        tw8::ccharconstants cc;
        tw8::connect(&src, &pre, &def);
        tw8::connect(&def, &cc);
        pull(&cc);
    }
    push<tw8::preprocessor>(data, size);
    push<tw8::define>(data, size);
    push<tw8::cclines1>(data, size);
    push<tw8::cclines2>(data, size);
    return 0;
}

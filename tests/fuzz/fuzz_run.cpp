// Fuzz target of the script engine as a whole: each input is compiled
// through the text processor's chain of line filters, assembled, loaded and
// run for a few passes with a host that answers every extern call. An input
// that begins with the image magic "tw8 " is also loaded as a code image as
// it stands, in both byte orders. A run must end without a sanitizer report
// and without hanging.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "script/tw8pl_vm.h"
#include "tests/fuzz/fuzzsupport.h"
#include "tests/script/scriptchain.h"

namespace {

// Reads the arguments of every extern call the way the text processor does
// and answers with a value.
struct host : tw8::module {
    tw8::tw8pl* engine;
    unsigned calls;
};

tw8::u32 host_concb(void* m, unsigned cmd, int a, int, const void* p) {
    host* h = (host*)m;
    if (cmd != tw8::cmd_host || !p) return (tw8::u32)a;
    tw8::tw8pl::varstruct* args = (tw8::tw8pl::varstruct*)p;
    char text[1000];
    tw8::u32 sum = 0;
    for (int k = 0; k < 12; k++) {
        sum += (tw8::u32)h->engine->vm_getint(args + k);
        if (h->engine->vm_getreal(args + k) > 1.0f) sum++;
    }
    h->engine->vm_getstring(args, text);
    const unsigned short* u = h->engine->vm_getstring(args + 3);
    while (*u) sum += *u++;
    h->engine->vm_return((int)(sum + (tw8::u32)a + (tw8::u32)strlen(text)));
    if (++h->calls == 50) h->engine->stop();
    return 1;
}

void runpasses(tw8::tw8pl& e) {
    host h;
    h.moduleinit(nullptr, "host", host_concb);
    h.engine = &e;
    h.calls = 0;
    tw8::connect(&e.outpin, h.inpin);
    e.steplimit = tw8fuzz::scriptsteps;
    for (int pass = 0; pass < 6 && e.run(0, 0); pass++) {
    }
    e.outpin.peer = nullptr;
}

void compiled(const uint8_t* data, size_t size) {
    tw8::tw8pl e;
    tw8::textbuffer result;
    bool ok;
    {
        tw8test::scriptchain filters(e, data, (unsigned)size, &result);
        ok = e.compile("textprocessorstartvar", true, 0);
    }
    bool own;  // the image is the assembler's buffer, the caller's to free
    if (!ok || !tw8test::assembleleft(e, true, own, &result)) return;  // the listing too
    tw8::u32* image = e.code;
    e.load(image, e.codelen);
    if (own) tw8::usemem(e.mm)->freemem(image);
    runpasses(e);
}

void rawimage(const uint8_t* data, size_t size) {
    for (int order = 0; order < 2; order++) {
        tw8::tw8pl e;
        e.load((const unsigned*)data, (unsigned)size);
        if (order) {
            // The same image, marked as written in the other byte order.
            e.convertcode(false);
            if (!e.code) return;
            tw8::u32 bytes = e.codelen;
            tw8::u32* image = (tw8::u32*)tw8::rootmem()->getmem(bytes);
            memcpy(image, e.code, bytes);
            e.load(image, bytes);
            tw8::rootmem()->freemem(image);
        }
        runpasses(e);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    compiled(data, size);
    if (size >= 32 && memcmp(data, "tw8 ", 4) == 0) {
        // Word-aligned, as images are.
        tw8::u32* words = (tw8::u32*)tw8::rootmem()->getmem((unsigned)size + 4);
        memcpy(words, data, size);
        rawimage((const uint8_t*)words, size);
        tw8::rootmem()->freemem(words);
    }
    return 0;
}

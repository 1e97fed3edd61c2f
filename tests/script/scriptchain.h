// The compile set-up that the script tests, the fuzz targets, the VM
// benchmark and scriptrun share: the chain of line filters that the text
// processor puts in front of the script engine, fed from a text buffer, and
// the assembly of what a compile left as assembler text.
#pragma once
#include "runtime/textbuffer.h"
#include "script/cblocks.h"
#include "script/cfilters.h"
#include "script/define.h"
#include "script/preprocessor.h"
#include "script/tw8pl.h"

namespace tw8test {

// textbuffer -> preprocessor -> define -> removeboundary -> cblocks ->
// ccharconstants -> the engine, whose output pin goes to out when given.
// The engine's pins are let go with the chain.
struct scriptchain {
    tw8::textbuffer in;
    tw8::preprocessor pre;
    tw8::define def;
    tw8::removeboundary rb;
    tw8::cblocks cb;
    tw8::ccharconstants cc;
    tw8::tw8pl* engine;
    bool output;

    scriptchain(tw8::tw8pl& e, const void* src, unsigned n, tw8::module* out = nullptr)
        : engine(&e), output(out != nullptr) {
        in.write(src, n);
        tw8::connect(&in, &pre, &def, &rb, &cb, &cc);
        if (out)
            tw8::connect(&cc, &e, out);
        else
            tw8::connect(&cc, &e);
    }
    ~scriptchain() {
        engine->inpin.peer = nullptr;
        if (output) engine->outpin.peer = nullptr;
    }
    scriptchain(const scriptchain&) = delete;
    scriptchain& operator=(const scriptchain&) = delete;
};

// Makes sure that a compiled engine has an image: the one compile made, or
// the one assembling the assembler text it left makes (with keep, and the
// listing to listing when given). own tells that the image is then the
// assembler's buffer, the caller's to free. False when there is no image.
inline bool assembleleft(tw8::tw8pl& e, bool keep, bool& own, tw8::module* listing = nullptr) {
    own = false;
    if (e.code || !e.asmtext) return e.code != nullptr;
    tw8::textbuffer text;
    text.write(e.asmtext, e.asmtextlen);
    tw8::pin* saved = e.outpin.peer;
    if (listing) tw8::connect(&e, listing);
    bool ok = e.assemble(text, keep);
    e.outpin.peer = listing ? nullptr : saved;
    own = ok && e.code;
    return own;
}

}  // namespace tw8test

// The base64 decoder: a byte-stream module that turns base64 text (the
// standard alphabet) into bytes, whole groups of four characters at a time.
#pragma once
#include "runtime/streamcodec.h"

namespace tw8 {

u32 base64decoder_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct base64decoder : streamcodec<base64decoder> {
    u8 closed;   // close was called: pushed input has ended
    u8 stopped;  // "=" was decoded, or the input ended: nothing more is read
    u8 held;     // characters of an unfinished group in `group`
    char group[4];

    base64decoder() { init(nullptr); }
    ~base64decoder() { exit(true); }
    void init(mem* m);
    void mclose() { closed = 1; }
    bool proc(unsigned hint);

    // Decodes length characters of text into out; the bytes written.
    static unsigned atob(const char* text, void* out, unsigned length);

private:
    bool finish();
};
TW8_MODULE_LAYOUT(base64decoder)

}  // namespace tw8

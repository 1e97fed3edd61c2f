// A module that collects written bytes in one growing block and hands them
// out again as bytes, records, single bytes or lines.
#pragma once
#include "module.h"

namespace tw8 {

u32 bytebuffer_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct bytebuffer : module {
    u32 filled;   // highest write position reached
    u32 bufcap;
    u32 writepos;
    u32 readpos;
    unsigned char* buf;

    void init(mem* m);
    void exit(bool final);
    u32 write(data* rec, data** reply);
    u32 getline(char** out);
};
TW8_MODULE_LAYOUT(bytebuffer)

}  // namespace tw8

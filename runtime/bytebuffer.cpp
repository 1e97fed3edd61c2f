// The byte buffer module.
#include "bytebuffer.h"

#include "str.h"

namespace tw8 {

void bytebuffer::init(mem* m) {
    memset0(this, sizeof(*this));
    moduleinit(m, "bytebuffer", bytebuffer_concb);
}

void bytebuffer::exit(bool final) {
    leavescheduler();
    if (buf) mm->freemem(buf);
    buf = nullptr;
    // init zeroes the whole module, mm included; passing mm by value carries it over to
    // moduleinit.
    if (!final) init(mm);
}

u32 bytebuffer::write(data* rec, data** reply) {
    if (reply) *reply = this;
    if (!rec || rec->type != type_bytestream || !rec->len) return 0;
    flags &= (u16)~flag_end;
    // Summed in 64 bits so that the comparison can't wrap. With 1024 bytes of capacity and 3000
    // needed, cap goes to 2048, then 4096.
    u64 need = (u64)writepos + rec->len;
    if (need > bufcap) {
        u64 cap = bufcap ? bufcap : 1024;
        while (cap < need) cap *= 2;  // doubling keeps long streams linear
        buf = (unsigned char*)mm->resize(buf, checkedsize(cap));
        bufcap = (u32)cap;
    }
    memcpy(buf + writepos, rec->payload, rec->len);
    writepos += rec->len;
    if (writepos > filled) filled = writepos;
    return 1;
}

// Returns the length plus one, so 0 means no complete line and 1 an empty one. The line stays in
// buf, its terminator overwritten with zero, so the pointer holds only until the block is moved or
// freed.
u32 bytebuffer::getline(char** out) {
    if (readpos >= filled) return 0;
    // Skips the rest of a CR LF pair: in "ab\r\ncd\n" the first call stops at \r, the next steps
    // over \n and finds cd.
    if (buf[readpos] == '\r' || buf[readpos] == '\n') readpos++;
    if (readpos >= filled) return 0;
    for (u32 i = readpos; i < filled; i++) {
        if (buf[i] == '\r' || buf[i] == '\n') {
            *out = (char*)buf + readpos;
            buf[i] = 0;
            u32 n = i - readpos;
            readpos = i + 1;
            return n + 1;
        }
    }
    return 0;
}

u32 bytebuffer_concb(void* m, unsigned command, int a, int, const void* ptr) {
    bytebuffer* t = (bytebuffer*)m;
    switch (command) {
    case cmd_getline:
        return t->getline((char**)ptr);
    case cmd_read:
    case cmd_readdata: {
        // The module itself is the reply record; its len and payload change with the next read.
        if (command == cmd_readdata) *(data**)ptr = t;
        if (t->readpos >= t->filled) {
            t->flags |= flag_end;
            t->len = 0;
            return 0;
        }
        u32 avail = t->filled - t->readpos;
        u32 k = a > 0 ? ((u32)a < avail ? (u32)a : avail) : 0;
        t->len = k;
        t->payload = t->buf + t->readpos;
        if (command == cmd_read) *(unsigned char**)ptr = t->buf + t->readpos;
        t->readpos += k;
        return k;
    }
    case cmd_readbyte:
        if (t->readpos >= t->filled) return nobyte;
        return t->buf[t->readpos++];
    case cmd_giveback: {
        u32 k = a > 0 ? ((u32)a < t->readpos ? (u32)a : t->readpos) : 0;
        t->readpos -= k;
        return k;
    }
    case cmd_restart: {
        // exit clears the module through init, so the peers are saved before and put back after.
        savedpeers peers(t);
        t->exit(false);
        peers.restore(t);
        return 1;
    }
    case cmd_writestring:
    case cmd_write: {
        // A temporary record is enough, as write copies the payload. A string goes in without its
        // terminating zero.
        data rec;
        memset0(&rec, sizeof rec);
        rec.type = type_bytestream;
        rec.len = command == cmd_write ? (a > 0 ? (u32)a : 0) : strlen((const char*)ptr);
        rec.payload = (void*)ptr;
        return t->write(&rec, nullptr);
    }
    case cmd_writedata:
        return t->write((data*)ptr, nullptr);
    default:
        return module_plainanswer(command, ptr);
    }
}

}  // namespace tw8

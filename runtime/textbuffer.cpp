// The text buffer module.
#include "textbuffer.h"

#include "os.h"
#include "str.h"
#include "sysprocess.h"

namespace tw8 {

// Appends text to one growing block at textend and reads it back from readpos. Writers call
// textbufreserve first, which may move the block, then advance textend and textlen together and
// end the text with a NUL. Readers get pointers into the block, not copies, so these hold only
// until the text is next changed or moved. step and run fill the buffer with lines pulled from the
// source on the input pin, and the callback maps module commands onto the same methods.
void textbuffer::init(mem* m) {
    memset0(this, sizeof(*this));
    moduleinit(m, "textbuffer", textbuffer_concb);
    lineend[0] = '\n';
    flags |= flag_open;
}

void textbuffer::exit(bool final) {
    leavescheduler();
    if (text) mm->freemem(text);
    text = nullptr;
    if (!final) init(mm);
}

char* textbuffer::textbufreserve(unsigned n) {
    if (textcap - textend < n) {
        u64 need = (u64)textend + n;
        u64 cap = (need & ~(u64)255) + 256;
        // Grow at least by half again, so that many small appends stay linear.
        u64 geometric = (u64)textcap + textcap / 2;
        if (cap < geometric) cap = geometric;
        text = (char*)mm->resize(text, checkedsize(cap));
        textcap = (u32)cap;
    }
    return text + textend;
}

void textbuffer::textbufsetwritten(unsigned n) {
    if (n > textcap - textend) n = textcap - textend;
    textend += n;
    textlen = textend;
    if (textend < textcap) text[textend] = 0;
}

unsigned textbuffer::write(const void* bytes, unsigned n) {
    char* p = textbufreserve(n + 1);
    if (n) memcpy(p, bytes, n);
    p[n] = 0;
    textend += n;
    textlen = textend;
    return n;
}

// The 4 extra bytes take a lineend of up to two characters and the NUL. The result counts the line
// end as one, whatever its length.
unsigned textbuffer::puts(const char* s, unsigned n) {
    char* p = textbufreserve(n + 4);
    if (n) memcpy(p, s, n);
    unsigned k = strlen(lineend);
    memcpy(p + n, lineend, k);
    p[n + k] = 0;
    textend += n + k;
    textlen = textend;
    return n + 1;
}

unsigned textbuffer::putline(const char* s) {
    puts(s, strlen(s));
    return 1;
}

void textbuffer::addchar(unsigned short c) {
    char* p = textbufreserve(8);
    unsigned n;
    if (c <= 127) {
        p[0] = (char)c;
        n = 1;
    } else {
        n = str_unicode2utf81byte(c, p);
    }
    textend += n;
    textlen = textend;
    text[textend] = 0;
}

// Cuts the line out in place by writing a NUL over its end. The second half of a CR LF or LF CR
// pair is skipped by the next call: "a\r\nb" gives "a" and linestate 2, then the LF is passed over
// and "b" follows. At the end of the text linestate is kept, so that half may also come with a
// later append.
u32 textbuffer::getline(char** out) {
    for (;;) {
        if (readpos >= textend) {
            flags |= flag_end;
            return 0;
        }
        char c = text[readpos];
        bool skip = (linestate == 1 && c == '\r') || (linestate == 2 && c == '\n');
        linestate = 0;
        if (skip) {
            readpos++;
            continue;
        }
        break;
    }
    char* start = text + readpos;
    u32 i = readpos;
    while (i < textend) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            linestate = c == '\n' ? 1 : 2;
            text[i] = 0;
            readpos = i + 1;
            *out = start;
            return 1;
        }
        // A line end overwritten by an earlier read, met again after cmd_restart; what is left of
        // its pair is skipped here.
        if (c == 0) {
            readpos = i + 1;
            if (readpos < textend && text[readpos] == '\n') readpos++;
            if (readpos < textend && text[readpos] == '\r') readpos++;
            *out = start;
            return 1;
        }
        i++;
    }
    readpos = textend;
    *out = start;
    return 1;
}

void textbuffer::clear() {
    textend = textlen = readpos = linestate = 0;
    if (text) text[0] = 0;
}

void textbuffer::removealllinebreaks() {
    if (!text) return;
    u32 k = 0;
    for (u32 i = 0; i < textend; i++) {
        char c = text[i];
        if (c != '\r' && c != '\n') text[k++] = c;
    }
    text[k] = 0;
    textend = textlen = k;
    if (readpos > textend) readpos = textend;
}

unsigned textbuffer::removelast(unsigned n) {
    if (n > textlen) n = textlen;
    textend = textlen = textlen - n;
    if (text) text[textend] = 0;
    if (readpos > textend) readpos = textend;
    return textlen;
}

// Returns 1 for a line appended, 2 when the source had none yet and was advanced, and 0 when there
// is no source or it has ended or failed.
u32 textbuffer::step(unsigned) {
    if (!inpin.peer) return 0;
    char* line = nullptr;
    if (inpin.call(cmd_getline, 0, 0, &line) && line) {
        putline(line);
        return 1;
    }
    module* src = inpin.peer ? inpin.peer->owner : nullptr;
    if (!src) return 0;
    inpin.call(cmd_advance);
    if (src->flags & flag_error) return 0;
    if (src->flags & flag_end) {
        flags |= flag_end;
        return 0;
    }
    return 2;
}

// budget is in microseconds, and a result of 1 means there may be more to do. With budget 0 it
// runs to the end and sleeps 1 ms whenever the source has nothing, so that other modules can tick.
u32 textbuffer::run(unsigned budget, unsigned) {
    u32 start = os_getus32();
    for (;;) {
        if (process->stop) return 0;
        u32 r = step();
        if (!r) return 0;
        if (r == 2) {
            if (budget) return 1;
            process->sleep(this, 1);
            continue;
        }
        if (budget && os_getus32() - start >= budget) return 1;
    }
}

u32 textbuffer_concb(void* m, unsigned command, int a, int, const void* ptr) {
    textbuffer* t = (textbuffer*)m;
    switch (command) {
    case cmd_getline:
        return t->getline((char**)ptr);
    case cmd_read:
    case cmd_readdata: {
        if (t->readpos >= t->textend) {
            t->flags |= flag_end;
            if (command == cmd_readdata) {
                t->len = 0;
                t->payload = t->text ? t->text + t->textend : nullptr;
                *(data**)ptr = t;
            }
            return 0;
        }
        u32 avail = t->textend - t->readpos;
        u32 k = a > 0 ? ((u32)a < avail ? (u32)a : avail) : 0;
        char* p = t->text + t->readpos;
        t->readpos += k;
        if (command == cmd_read) {
            *(unsigned char**)ptr = (unsigned char*)p;
        } else {
            t->len = k;
            t->payload = p;
            *(data**)ptr = t;
        }
        return k;
    }
    case cmd_readbyte:
        if (t->readpos >= t->textend) {
            t->flags |= flag_end;
            return nobyte;
        }
        return (u8)t->text[t->readpos++];
    case cmd_giveback:
        if (a < 0 || (u32)a > t->readpos) return 0;
        t->readpos -= (u32)a;
        return (u32)a;
    case cmd_restart:
        t->readpos = 0;
        t->linestate = 0;
        return 1;
    case cmd_writestring: {
        const char* s = (const char*)ptr;
        return t->write(s, strlen(s));
    }
    case cmd_write:
        return a > 0 ? t->write(ptr, (u32)a) : 0;
    case cmd_writeline:
        return t->putline((const char*)ptr);
    default:
        return module_plainanswer(command, ptr);
    }
}

}  // namespace tw8

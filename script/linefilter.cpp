// The class-independent half of the line-filter skeleton: splitting fed bytes
// into lines, pulling lines from the source, and line packets.
#include "script/linefilter.h"

#include "runtime/str.h"

namespace tw8 {

void linefilterbase::lfinit(mem* m, const char* modulename, concbfunction cb) {
    moduleinit(m, modulename, cb);
    lineend[0] = '\n';
}

void linefilterbase::lfexit() {
    leavescheduler();
    if (outbuf) mm->freemem(outbuf);
    if (linebuf) mm->freemem(linebuf);
    outbuf = linebuf = nullptr;
    outcap = linecap = 0;
}

// Room for n bytes in the line buffer. A line gathered over several fed
// packets keeps its bytes and grows geometrically, so that a long line fed in
// small pieces is not copied over and over.
char* linefilterbase::linebufreserve(u32 n, bool keep) {
    if (linecap >= n) return linebuf;
    u64 cap = ((u64)n & ~(u64)255) + 512;
    if (keep) {
        u64 grown = (u64)linecap + linecap / 2;
        if (cap < grown) cap = grown;
    }
    if (keep) {
        linebuf = (char*)mm->resize(linebuf, checkedsize(cap));
    } else {
        if (linebuf) mm->freemem(linebuf);
        linebuf = (char*)mm->getmem(checkedsize(cap));
    }
    linecap = (u32)cap;
    return linebuf;
}

char* linefilterbase::getindataline() {
    if (inremaining <= 0 || !inptr) {
        inremaining = 0;
        // The last line of a closed input needs no line end.
        if (heldtail && inputended()) {
            linebuf[heldtail] = 0;
            heldtail = 0;
            return linebuf;
        }
        return nullptr;
    }
    if (pendinglineend) {
        char c = *inptr;
        if ((pendinglineend == 1 && c == '\n') || (pendinglineend == 2 && c == '\r')) {
            inptr++;
            inremaining--;
        }
        pendinglineend = 0;
        if (inremaining <= 0) return nullptr;
    }
    u32 n = (u32)inremaining;
    u32 i = 0;
    while (i < n && inptr[i] != '\r' && inptr[i] != '\n') i++;
    if (i < n) {
        pendinglineend = inptr[i] == '\r' ? 1 : 2;
        linebufreserve(heldtail + i + 4, heldtail != 0);
        memcpy(linebuf + heldtail, inptr, i);
        linebuf[heldtail + i] = 0;
        heldtail = 0;
        inptr += i + 1;
        inremaining -= (i32)(i + 1);
        return linebuf;
    }
    // No line end in this packet: the line goes on in the next one.
    linebufreserve(heldtail + n + 4, heldtail != 0);
    memcpy(linebuf + heldtail, inptr, n);
    heldtail += n;
    inptr += n;
    inremaining = 0;
    return nullptr;
}

char* linefilterbase::taketail() {
    linebuf[heldtail] = 0;
    heldtail = 0;
    return linebuf;
}

char* linefilterbase::pullline() {
    if (!inpin.peer) return nullptr;
    module* src = inpin.peer->owner;
    char* line = nullptr;
    if (inpin.call(cmd_getline, 0, 0, &line) && line) return line;
    if (src && (src->flags & flag_end)) flags |= flag_end;
    return nullptr;
}

data* linefilterbase::packet(char* line) {
    u32 n = strlen(line);
    if (lineflags & lineinplace) {
        line[n] = lineend[0];
        line[n + 1] = lineend[1];
        line[n + 2] = lineend[2];
        payload = line;
    } else {
        if (outcap < (u64)n + 4) {
            u64 cap = ((u64)n & ~(u64)255) + 512;
            outbuf = (char*)mm->resize(outbuf, checkedsize(cap));
            outcap = (u32)cap;
        }
        memcpy(outbuf, line, n);
        outbuf[n] = lineend[0];
        outbuf[n + 1] = lineend[1];
        outbuf[n + 2] = lineend[2];
        payload = outbuf;
    }
    len = n + (lineend[1] ? 2 : 1);
    return this;
}

void linefilterbase::setlineend(const char* p) {
    if (!p) return;
    lineend[0] = p[0];
    lineend[1] = p[0] ? p[1] : 0;
    lineend[2] = 0;
}

u32 linefilterbase::endinput(module* m) {
    m->flags |= flag_end;
    if (m->outpin.peer) m->outpin.call(cmd_endofinput);
    return 1;
}

}  // namespace tw8

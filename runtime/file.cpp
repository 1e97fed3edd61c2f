// The file module: buffered reading of lines and bytes, direct or buffered
// writing, partial writes finished by a 10 ms scheduler tick, and driving a
// chain from its output end.
#include "file.h"

#include "os.h"
#include "str.h"
#include "sysprocess.h"

namespace tw8 {

namespace {

const unsigned maxread = 0x80000;  // most bytes one read hands out
const unsigned tickms = 10;
const u32 biglinebuffer = 1u << 20;  // a read buffer larger than any read makes it

// Capacity for at least need bytes: whole 256-byte steps, and at least half
// again the old capacity so that a buffer grown a block at a time (a very
// long line) costs linear time.
u32 growncap(u32 cap, u64 need) {
    u64 c = (need + 255) & ~(u64)255;
    u64 geometric = (u64)cap + cap / 2;
    if (c < geometric) c = geometric;
    if (c > maxmemsize) c = tmax(need, (u64)maxmemsize);
    return checkedsize(c);
}

// Room for n bytes behind the live bytes [start, end) of a buffer, live of
// them: an empty buffer starts over at its beginning, the live bytes move to
// the front when that makes the room, and the buffer grows when it still
// lacks it. Answers where the n bytes go.
unsigned char* reservebehind(mem* mm, unsigned char*& buf, u32& cap, u32& start, u32& end, u32 live,
                             unsigned n) {
    if (!live) end = start = 0;
    if (cap - end < n && start) {
        memcpy(buf, buf + start, live);
        end = live;
        start = 0;
    }
    if (cap - end < n) {
        u32 grown = growncap(cap, (u64)end + n);
        buf = (unsigned char*)mm->resize(buf, grown);
        if (!buf) outofmemory();
        cap = grown;
    }
    return buf + end;
}

}  // namespace

void file::init(mem* m) {
    memset0(this, sizeof(*this));
    moduleinit(m, "file", file_concb);
    u.bytes.source = source_file;
    readblock = 1024;
    lineend[0] = '\n';
}

void file::exit(bool final) {
    leavescheduler();
    // Bytes that never reached the file are a failure the caller must see.
    if (pending) writefailure |= writedropped;
    if (fd) os_close(fd);
    fd = 0;
    if (readbuf) mm->freemem(readbuf);
    if (writebuf) mm->freemem(writebuf);
    readbuf = writebuf = nullptr;
    if (!final) {
        u8 failure = writefailure;
        i32 cause = oserror;
        init(mm);
        writefailure = failure;
        oserror = cause;
        if (failure) flags |= flag_error;
    }
}

void file::reinitkeepingpeers() {
    savedpeers peers(this);
    exit(false);
    peers.restore(this);
}

void file::startticks() {
    if (flags & flag_registered) return;
    process->startthread(this, tickms);
    flags |= flag_registered;
}

bool file::open(const char* path) {
    reinitkeepingpeers();
    writefailure = 0;
    oserror = 0;
    flags &= (u16)~flag_error;
    if (!os_fileexists(path)) {
        if (openres(path)) return true;
        // The cause of the failure, as opening the file would give it.
        int probe = os_fopenregular(path);
        if (probe) os_close(probe);
        oserror = probe ? os_error_notregular : os_lasterror();
        return false;
    }
    // Only a regular file: a FIFO or a device named as input would block the
    // run or never end.
    fd = os_fopenregular(path);
    if (!fd) {
        oserror = os_lasterror();
        return false;
    }
    u.bytes.size = os_fsize(fd);
    u.bytes.access |= readable;
    // A size of 0 (a file under /proc) says nothing: keep the normal block.
    if (u.bytes.size && u.bytes.size < readblock) readblock = (u32)u.bytes.size;
    flags |= flag_open;
    return true;
}

bool file::openres(const char* name) {
    const unsigned char* bytes = nullptr;
    u32 size = 0;
    if (!name || !resourcefind(name, bytes, size)) {
        flags |= flag_error;
        return false;
    }
    resourcemode = 1;
    resourcedata = bytes;
    u.bytes.size = size;
    u.bytes.access |= readable;
    if (size && size < readblock) readblock = size;
    flags |= flag_open;
    return true;
}

bool file::create(const char* path) { return createwith(path, os_opencreate); }

bool file::createprivate(const char* path) { return createwith(path, 0); }

bool file::createnew(const char* path) { return createwith(path, os_createnew); }

// mode: an os_fopen mode, or 0 for os_fcreateprivate.
bool file::createwith(const char* path, unsigned mode) {
    reinitkeepingpeers();
    writefailure = 0;
    oserror = 0;
    flags &= (u16)~flag_error;
    fd = mode ? os_fopen(path, mode) : os_fcreateprivate(path);
    if (!fd) {
        oserror = os_lasterror();
        flags |= flag_error;
        return false;
    }
    u.bytes.access |= readable | writable;
    flags |= flag_open;
    return true;
}

unsigned file::mread(unsigned char* dst, unsigned n) {
    if (resourcemode) {
        u64 size = u.bytes.size, pos = u.bytes.pos;
        if (pos >= size || !n) {
            if (pos >= size) readstate |= exhausted;
            return 0;
        }
        unsigned k = size - pos < n ? (unsigned)(size - pos) : n;
        memcpy(dst, resourcedata + pos, k);
        u.bytes.pos += k;
        readstate &= (u8)~exhausted;
        flags &= (u16)~flag_end;
        return k;
    }
    int r = os_read(fd, dst, n);
    if (r > 0) {
        u.bytes.pos += (unsigned)r;
        readstate &= (u8)~exhausted;
        flags &= (u16)~flag_end;
        return (unsigned)r;
    }
    if (r < 0) {
        // The descriptor blocks, so a failure is no "nothing yet": retrying
        // it would only fail again.
        flags |= flag_error;
        oserror = os_lasterror();
        return 0;
    }
    // A blocking descriptor answers 0 only at its end.
    readstate |= exhausted;
    return 0;
}

unsigned char* file::readbufreserve(unsigned n) {
    return reservebehind(mm, readbuf, readcap, readpos, readfill, unread, n);
}

unsigned file::refill(unsigned n) {
    unsigned char* dst = readbufreserve(n);
    unsigned k = mread(dst, n);
    readfill += k;
    unread += k;
    return k;
}

namespace {

// Whether one of the eight bytes at p is below 14, so may be a NUL, CR or LF.
inline bool hasbytebelow14(const unsigned char* p) {
    u64 x;
    __builtin_memcpy(&x, p, 8);
    const u64 ones = 0x0101010101010101ull;
    return ((x - ones * 14) & ~x & ones * 0x80) != 0;
}

}  // namespace

unsigned file::getline(char** line) {
    for (;;) {
        if (pending) checkwrite();
        if ((flags & flag_error) || !(flags & flag_open) || !(u.bytes.access & readable)) return 0;
        if (!unread && !(readstate & exhausted)) refill(readblock);
        if (!unread) {
            if (readstate & exhausted) {
                flags |= flag_end;
                // A buffer that a very long line has grown goes back to the
                // pool once the last line is taken: the stages behind still
                // hold their copies of it.
                if (readcap > biglinebuffer) {
                    mm->freemem(readbuf);
                    readbuf = nullptr;
                    readcap = readfill = readpos = 0;
                }
            } else {
                flags &= (u16)~flag_end;
            }
            checkclosed();
            return 0;
        }
        // The second half of a CR LF or LF CR, or the rest of a NUL run, may
        // arrive with a later refill.
        unsigned char c = readbuf[readpos];
        if ((pendinglineend == 1 && c == '\n') || (pendinglineend == 2 && c == '\r')) {
            readpos++;
            unread--;
            pendinglineend = 0;
            continue;
        }
        if (pendinglineend == 3 && c == 0) {
            while (unread && !readbuf[readpos]) {
                readpos++;
                unread--;
            }
            continue;
        }
        pendinglineend = 0;
        break;
    }
    for (;;) {
        unsigned char* s = readbuf + readpos;
        // Only the bytes that arrived since the last look are searched.
        for (u32 i = linescan; i < unread; i++) {
            // Eight bytes at a time while none of them is below 14.
            while (i + 8 <= unread && !hasbytebelow14(s + i)) i += 8;
            if (i >= unread) break;
            unsigned char c = s[i];
            if (c > '\r' || (c != '\r' && c != '\n' && c)) continue;
            s[i] = 0;
            pendinglineend = c == '\r' ? 1 : c == '\n' ? 2 : 3;
            u32 taken = i + 1;
            if (c == 0)
                while (taken < unread && !s[taken]) taken++;
            *line = (char*)s;
            readpos += taken;
            unread -= taken;
            linescan = 0;
            return i + 1;
        }
        linescan = unread;
        if (!(readstate & exhausted) && refill(readblock)) continue;
        if ((readstate & exhausted) && unread && !(flags & flag_error)) {
            // The last line, without a line end.
            s = readbufreserve(1) - unread;
            s[unread] = 0;
            *line = (char*)s;
            u32 n = unread;
            readpos = readfill;
            unread = 0;
            linescan = 0;
            return n + 1;
        }
        return 0;
    }
}

unsigned file::read(unsigned char** p, unsigned n) {
    if ((flags & flag_error) || !(flags & flag_open) || !(u.bytes.access & readable)) return 0;
    linescan = 0;
    if (unread || !(readstate & exhausted)) {
        if (pending) checkwrite();
        if (n > maxread) n = maxread;
        if (!(readstate & exhausted) && unread < n) refill(tmax(readblock, n - unread));
        if (unread && n) {
            unsigned k = tmin(n, unread);
            *p = readbuf + readpos;
            readpos += k;
            unread -= k;
            return k;
        }
    }
    if (readstate & exhausted)
        flags |= flag_end;
    else
        flags &= (u16)~flag_end;
    checkclosed();
    return 0;
}

unsigned file::getbyte() {
    if ((flags & flag_error) || !(flags & flag_open) || !(u.bytes.access & readable)) return nobyte;
    linescan = 0;
    if (!unread && !(readstate & exhausted)) refill(readblock);
    if (unread) {
        unread--;
        return readbuf[readpos++];
    }
    if (readstate & exhausted)
        flags |= flag_end;
    else
        flags &= (u16)~flag_end;
    checkclosed();
    return nobyte;
}

unsigned file::giveback(int n) {
    if (!readpos) return 0;
    u32 k = n <= 0 || (u32)n > readpos ? readpos : (u32)n;
    readpos -= k;
    unread += k;
    linescan = 0;
    return k;
}

unsigned file::mwrite(const void* src, unsigned n) {
    filewritefunction w = writefn ? writefn : os_write;
    int r = w(fd, src, n);
    if (r > 0) {
        u.bytes.pos += (unsigned)r;
        if (u.bytes.pos > u.bytes.size) u.bytes.size = u.bytes.pos;
        return (unsigned)r;
    }
    if (r < 0) {
        flags |= flag_error;
        writefailure |= writeerror;
        oserror = os_lasterror();
    }
    return 0;
}

unsigned char* file::writebufget(unsigned n) {
    return reservebehind(mm, writebuf, writecap, writestart, writeend, pending, n);
}

void file::checkwrite() {
    while (pending && !(flags & flag_error)) {
        unsigned k = mwrite(writebuf + writestart, pending);
        if (!k) break;
        writestart += k;
        pending -= k;
    }
    if (pending) {
        if (writelimit && pending >= writelimit)
            flags |= flag_class;
        else
            flags &= (u16)~flag_class;
        // Bytes left waiting are retried on the tick.
        if (!(flags & flag_error)) startticks();
        checkclosed();
        return;
    }
    leavescheduler();
    if (writebuf) mm->freemem(writebuf);
    writebuf = nullptr;
    writecap = writeend = writestart = 0;
    writemode = 0;
    flags &= (u16)~flag_class;
    checkclosed();
}

unsigned file::write(const void* src, unsigned n) {
    if (!n || (flags & flag_error) || !(flags & flag_open) || !(u.bytes.access & writable)) return 0;
    if (writemode == 3) {
        if (flags & flag_partial) {
            checkwrite();
            if (writemode == 3) return 0;
            return mwrite(src, n);
        }
        if (writelimit) {
            if (flags & flag_class) {
                checkwrite();
                if (writemode == 0) return write(src, n);
                if (flags & flag_class) return 0;
            }
            if ((u64)pending + n >= writelimit) {
                flags |= flag_class;
                return 0;
            }
        }
        unsigned char* dst = writebufget(n);
        memcpy(dst, src, n);
        writeend += n;
        pending += n;
        if (!(flags & flag_buffering)) checkwrite();
        return (flags & flag_error) ? 0 : n;
    }
    unsigned k = mwrite(src, n);
    if (k == n) return n;
    if (flags & flag_error) return 0;
    if (flags & flag_partial) return k;
    unsigned rest = n - k;
    unsigned char* dst = writebufget(rest);
    memcpy(dst, (const unsigned char*)src + k, rest);
    writeend += rest;
    pending += rest;
    writemode = 3;
    startticks();
    return n;
}

void file::setbuffering(bool on) {
    if (on) {
        flags |= flag_buffering;
        writemode = 3;
        return;
    }
    flags &= (u16)~flag_buffering;
    if (pending) {
        checkwrite();
    } else {
        if (writebuf) mm->freemem(writebuf);
        writebuf = nullptr;
        writecap = writeend = writestart = 0;
        writemode = 0;
    }
}

unsigned file::writeline(const char* text) {
    flags &= (u16)~flag_partial;
    bool wasoff = !(flags & flag_buffering);
    if (wasoff) {
        flags |= flag_buffering;
        writemode = 3;
    }
    unsigned n = text ? strlen(text) : 0;
    unsigned r = n ? write(text, n) : 0;
    unsigned total = 0;
    if (r || !n) total = r + write(lineend, strlen(lineend));
    if (wasoff) setbuffering(false);
    if (flags & flag_error) return 0;
    return (r || !n) ? total : 0;
}

void file::close() {
    readpos = readfill;
    unread = 0;
    linescan = 0;
    flags |= flag_closed;
    readstate |= exhausted | closerequested;
    checkclosed();
    if ((flags & flag_open) && pending) startticks();
    if (!(flags & flag_open)) reinitkeepingpeers();
}

void file::checkclosed() {
    if (!unread && !pending && (readstate & (closerequested | exhausted))) flags &= (u16)~flag_open;
    if (flags & flag_error) flags &= (u16)~flag_open;
    if (!(flags & flag_open)) {
        flags |= flag_end;
        leavescheduler();
    }
}

void file::cyclic() {
    checkwrite();
    if (!(flags & flag_open)) reinitkeepingpeers();
}

void file::clearbuffers() {
    if (readbuf) mm->freemem(readbuf);
    if (writebuf) mm->freemem(writebuf);
    readbuf = writebuf = nullptr;
    readcap = readfill = readpos = unread = 0;
    writecap = writeend = writestart = pending = 0;
    writemode = 0;
    linescan = 0;
    pendinglineend = 0;
}

u32 file::restart() {
    if (!resourcemode && !fd) return 0;
    // Bytes still waiting belong before the new position.
    if (pending) checkwrite();
    if (pending) writefailure |= writedropped;
    if (fd) os_fseek(fd, 0);
    clearbuffers();
    u.bytes.pos = 0;
    readstate &= (u8)~exhausted;
    flags &= (u16)~flag_end;
    flags |= flag_open;
    return 1;
}

void file::setposition(unsigned long long pos) {
    if (pending) checkwrite();
    if (pending) writefailure |= writedropped;
    clearbuffers();
    if (resourcemode) {
        // The resource's size is that of its bytes; a position past them
        // simply reads nothing.
        u.bytes.pos = pos;
    } else {
        if (u.bytes.size < pos) u.bytes.size = pos;
        if (fd) os_fseek(fd, pos);
        u.bytes.pos = pos;
    }
    // A seek after the end reads again, as a restart does.
    if (fd || resourcemode) {
        readstate &= (u8)~exhausted;
        flags &= (u16)~flag_end;
        if (!(flags & flag_error) && !(readstate & closerequested)) flags |= flag_open;
    }
}

u32 file::step(unsigned max) {
    if ((flags & flag_error) || !(u.bytes.access & writable)) return 0;
    checkclosed();
    if (!(flags & flag_open)) return 0;
    flags &= (u16)~(flag_buffering | flag_partial);
    if (!pending) writemode = 0;
    if (!max) max = readblock;
    if (pending) {
        checkwrite();
        if (pending) return 2;
        if (flags & flag_error) return 0;
    }
    if (readstate & inputended) return 0;
    if (!inpin.peer) return 0;
    data* rec = nullptr;
    u32 r = inpin.call(cmd_readdata, (int)tmin(max, 0x7FFFFFFFu), 0, &rec);
    if (!rec) return 0;
    if (r && rec->type == type_bytestream && rec->len) write(rec->payload, rec->len);
    if (rec->flags & (flag_error | flag_end)) {
        // The input is done, but the run is not while bytes still wait.
        if (pending && !(flags & flag_error)) {
            readstate |= inputended;
            return 2;
        }
        return 0;
    }
    return (!r && (flags & flag_open)) ? 2 : 1;
}

u32 file::run(unsigned budget_us, unsigned max) {
    if (budget_us) {
        u32 start = os_getus32();
        while (!process->stop) {
            u32 r = step(max);
            if (!r) return 0;
            if (r == 2 || os_getus32() - start >= budget_us) return 1;
        }
        return 0;
    }
    while (!process->stop) {
        u32 r = step(max);
        if (r == 2)
            process->sleep(this, 1);
        else if (!r)
            break;
    }
    return 0;
}

u32 file_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    file* f = (file*)m;
    switch (command) {
    case cmd_tick:
        f->cyclic();
        return 1;
    case cmd_getline:
        return f->getline((char**)ptr);
    case cmd_read:
        return f->read((unsigned char**)ptr, a > 0 ? (unsigned)a : 0);
    case cmd_readdata: {
        *(data**)ptr = f;
        unsigned char* p = nullptr;
        unsigned k = f->read(&p, a > 0 ? (unsigned)a : 0);
        f->len = k;
        f->payload = k ? p : nullptr;
        return k;
    }
    case cmd_readbyte:
        return f->getbyte();
    case cmd_giveback:
        return f->giveback(a);
    case cmd_restart:
        return f->restart();
    case cmd_writestring:
        return ptr ? f->write(ptr, strlen((const char*)ptr)) : 0;
    case cmd_write:
        return a > 0 && ptr ? f->write(ptr, (unsigned)a) : 0;
    case cmd_writedata: {
        const data* rec = (const data*)ptr;
        if (!rec || rec->type != type_bytestream) return 0;
        return rec->len ? f->write(rec->payload, rec->len) : 0;
    }
    case cmd_writebyte: {
        unsigned char c = (unsigned char)a;
        return f->write(&c, 1);
    }
    case cmd_writeline:
        return f->writeline((const char*)ptr);
    case cmd_endofinput:
        f->close();
        return 1;
    case cmd_reinit: {
        savedpeers peers(f);
        f->exit(false);
        peers.restore(f);
        return 1;
    }
    case cmd_buffering:
        f->setbuffering(a != 0);
        return 1;
    case cmd_partialwrites:
        if (a)
            f->flags |= flag_partial;
        else
            f->flags &= (u16)~flag_partial;
        return 1;
    case cmd_lineend: {
        const char* s = (const char*)ptr;
        if (s) {
            f->lineend[0] = s[0];
            f->lineend[1] = s[0] ? s[1] : 0;
            f->lineend[2] = 0;
        }
        return 1;
    }
    case cmd_writelimit:
        f->writelimit = a > 0 ? (u32)a : 0;
        return 1;
    case cmd_seek:
        f->setposition((unsigned long long)(u32)b << 32 | (u32)a);
        return 1;
    case cmd_waiting:
        return f->pending;
    default:
        return 0;
    }
}

}  // namespace tw8

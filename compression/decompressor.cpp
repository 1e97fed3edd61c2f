// The decompressor: recognises and skips a zlib or gzip header, runs zlib's
// raw inflate engine on the module's own pool, checks the trailer, and keeps
// the inflated bytes in a history buffer that is compacted as it is read.
#include "decompressor.h"

#include <zlib.h>

#include "runtime/byteorder.h"
#include "runtime/str.h"
#include "runtime/mem.h"

namespace tw8 {

namespace {

const u32 inputpiece = 1024;     // compressed bytes fetched per engine call
const u32 namepiece = 256;       // pieces in which a gzip file name is skipped
const u32 outputstep = 32768;    // output space given to each engine call
const u32 keepback = 32768;      // bytes before the read position that compaction keeps
const u32 compactafter = 131072;
voidpf engine_alloc(voidpf pool, uInt items, uInt size) {
    return ((mem*)pool)->getmem(checkedsize(items, size));
}

void engine_free(voidpf pool, voidpf p) { ((mem*)pool)->freemem(p); }

// Bits of the gzip FLG byte.
enum : u8 {
    gzip_hcrc = 0x02,
    gzip_extra = 0x04,
    gzip_name = 0x08,
    gzip_comment = 0x10,
    gzip_reserved = 0x20,
};
const u8 zlibfirst = 0x78;  // the zlib header with a 32 KiB window
const u8 gzipmagic[2] = {0x1F, 0x8B};
const u8 gzipdeflate = 8;

// The engine's data errors under the module's short names; zlib reports
// both kinds of bad code-length repeat with one message.
const char* const errortable[][2] = {
    {"invalid block type", "type"},
    {"invalid stored block lengths", "stored len"},
    {"invalid bit length repeat", "gt2"},
    {"too many length or distance symbols", "table left"},
    {"invalid code lengths set", "table left"},
    {"invalid literal/lengths set", "table type"},
    {"invalid distances set", "table type"},
    {"invalid code -- missing end-of-block", "table !max"},
    {"invalid literal/length code", "decode op"},
    {"invalid distance code", "decode op"},
    {"invalid distance too far back", "decode op"},
};

// Matching is by exact message text. A null message, or wording that is not in the table, comes
// back as "data".
const char* errortext(const char* msg) {
    if (msg)
        for (auto& e : errortable)
            if (streq(msg, e[0])) return e[1];
    return "data";
}

}  // namespace

void decompressor::init(mem* m) {
    // This drops the buffer and engine pointers without freeing them, so on a used object mexit
    // has to run first, as exit arranges. The caller's mm is passed by value and so outlives the
    // clearing.
    memset0(this, sizeof *this);
    moduleinit(m, "decompressor", decompressor_concb);
}

void decompressor::exit(bool final) {
    leavescheduler();
    mexit();
    if (!final) init(mm);
}

void decompressor::mexit() {
    if (engine) {
        // inflateEnd releases the engine's inner state through engine_free and the pool in opaque,
        // so it must run while the z_stream itself still exists.
        inflateEnd(engine);
        mm->freemem(engine);
        engine = nullptr;
    }
    unsigned char** bufs[3] = {&engbuf, &histbuf, &queuebuf};
    for (unsigned char** b : bufs) {
        if (*b) mm->freemem(*b);
        *b = nullptr;
    }
    engcap = englen = engpos = 0;
    histcap = histend = histpos = available = 0;
    queuecap = queuefill = queuepos = 0;
}

bool decompressor::open(unsigned kind) {
    // exit(false) ends in init, which clears the whole object, connections included. The peers are
    // therefore saved around it, and state is set only afterwards. Input queued before open is
    // lost with the queue buffer.
    savedpeers peers(this);
    exit(false);
    peers.restore(this);
    state = kind == decompress_raw ? state_start : state_detect;
    return true;
}

// Appends a copy of the bytes to the queue. A fully read queue restarts at offset 0; otherwise,
// when the tail is too short, the unread bytes slide to the front if that makes enough room, and
// only then does the buffer grow. A first write of 5000 bytes allocates 4096 + 8192 = 12288.
// Sliding and growing both invalidate pointers that mread returned.
u32 decompressor::write(const void* bytes, unsigned n) {
    if (!bytes || !n) return 0;
    if (queuepos >= queuefill) queuepos = queuefill = 0;
    if ((u64)queuefill + n > queuecap) {
        u32 held = queuefill - queuepos;
        if (queuepos && (u64)held + n <= queuecap) {
            memcpy(queuebuf, queuebuf + queuepos, held);
            queuefill = held;
            queuepos = 0;
        } else {
            // Growing by at least half again keeps a stream of small writes linear.
            u64 cap = (u64)queuecap + (n & ~4095u) + 8192;
            u64 half = (u64)queuecap + queuecap / 2;
            queuecap = checkedsize(cap > half ? cap : half);
            queuebuf = (unsigned char*)mm->resize(queuebuf, queuecap);
        }
    }
    memcpy(queuebuf + queuefill, bytes, n);
    queuefill += n;
    return n;
}

u32 decompressor::write(data* rec, data** out) {
    if (out) *out = this;
    if (!rec || rec->type != type_bytestream) {
        printf("decompressor write\n");
        return 0;
    }
    write(rec->payload, rec->len);
    return rec->payload ? rec->len : 0;
}

// Hands out a borrowed pointer to at most max bytes, from the queue while it holds any and
// otherwise from the input pin. With fewer than min bytes at hand nothing is consumed. A result of
// 0 means "nothing now"; callers look at closed to tell a pause from the end.
u32 decompressor::mread(unsigned char** out, unsigned max, unsigned min) {
    if (!max) return 0;
    if (queuepos < queuefill) {
        flags |= flag_open;
        u32 a = queuefill - queuepos;
        if (a < min) return 0;
        u32 k = tmin(a, (u32)max);
        *out = queuebuf + queuepos;
        queuepos += k;
        lastfrom = from_queue;
        return k;
    }
    pin* peer = inpin.peer;
    if (!peer) return 0;
    int ask = max > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)max;
    unsigned char* p = nullptr;
    u32 r = inpin.call(cmd_read, ask, 0, &p);
    // A count that arrives without a pointer is treated as no data.
    if (!p) r = 0;
    if (!r) {
        // A source that has ended or failed gives nothing more: the input is over.
        if (peer->owner->flags & (flag_end | flag_error)) closed = 1;
        return 0;
    }
    // A peer that delivers more than was asked gets the surplus back, which keeps the limit that
    // the fixed-size copies of the callers depend on.
    if (r > max) {
        inpin.call(cmd_giveback, (int)(r - max));
        r = max;
    }
    flags |= flag_open;
    if (r < min) {
        inpin.call(cmd_giveback, (int)r);
        return 0;
    }
    *out = p;
    lastfrom = from_pin;
    return r;
}

// Returns the tail of the latest mread to wherever lastfrom says it came from, so it must be
// called before another mread or write.
void decompressor::unread(u32 n) {
    if (!n) return;
    if (lastfrom == from_queue)
        queuepos -= tmin(n, queuepos);
    else if (lastfrom == from_pin)
        inpin.call(cmd_giveback, (int)n);
}

// Collects n bytes of a header or trailer in `field`, across as many pieces
// as the input comes in; bytes the engine already holds come first.
bool decompressor::gather(u32 n) {
    // fieldlen survives a false return, so a field split over several pieces resumes where it
    // stopped: if 3 of 8 bytes have come, the next call asks for 5. After success the caller must
    // zero fieldlen, or the next field would start with the old bytes.
    while (fieldlen < n) {
        u32 need = n - fieldlen;
        // Input is fetched in pieces of up to 1024 bytes, so the trailer may already sit behind
        // the deflate data. If the final block ends at byte 1020 of a full piece, 4 bytes come
        // from here and the rest from mread.
        if (engpos < englen) {
            u32 k = tmin(need, englen - engpos);
            memcpy(field + fieldlen, engbuf + engpos, k);
            engpos += k;
            fieldlen += k;
            continue;
        }
        unsigned char* p = nullptr;
        u32 k = mread(&p, need, 0);
        if (!k) {
            if (closed) merror("truncated");
            return false;
        }
        memcpy(field + fieldlen, p, k);
        fieldlen += k;
    }
    return true;
}

// Returns room for n bytes at histend without claiming it; the caller advances histend and
// available by what it really wrote. Growth is at least half again, rounded to 256, with a floor
// of 65536: capacities run 65536, 98304, 147456 for 32768-byte requests. Resizing may move the
// buffer, so older pointers into it are void.
unsigned char* decompressor::mreservemem(unsigned n) {
    if ((u64)histend + n > histcap) {
        u64 cap = ((u64)histcap + (n > 32768 ? n : 32768) + 255) & ~(u64)255;
        u64 half = ((u64)histcap + histcap / 2) & ~(u64)255;
        if (cap < half) cap = half;
        if (cap < 65536) cap = 65536;
        if (cap < (u64)histend + n) cap = ((u64)histend + n + 255) & ~(u64)255;
        histcap = checkedsize(cap);
        histbuf = (unsigned char*)mm->resize(histbuf, histcap);
    }
    return histbuf + histend;
}

// Requires histpos to be at least keepback, or the subtraction wraps; read calls it only above
// compactafter. With histpos 140000 and 500 bytes available, 33268 bytes move from offset 107232
// to the front, histpos becomes 32768 and histend 33268. The kept bytes are what rewind can still
// give back.
void decompressor::compact() {
    u32 from = histpos - keepback;
    memcpy(histbuf, histbuf + from, keepback + available);
    histpos = keepback;
    histend = keepback + available;
}

// The result is always 0, so a bool method can fail with "return merror(...)". The flag makes proc
// refuse all further work until open resets the module; the text is printed only in verbose mode.
int decompressor::merror(const char* fmt, int a, int b) {
    flags |= flag_error;
    if (flags & flag_verbose) {
        printf("%s: ", name);
        printf(fmt, a, b);
        if (!streqend(fmt, "\n")) printf("\n");
    }
    return 0;
}

// Picks the next optional header part from gzipflags. Only the name can be skipped; proc answers
// the other four states with an error. Flags 0x08 lead to the name and then, with namedone set, to
// state_start, while 0x18 leads from the name to the comment state and fails there.
bool decompressor::nextgzipstate(bool namedone) {
    if (gzipflags & gzip_hcrc)
        state = state_gziphcrc;
    else if (gzipflags & gzip_extra)
        state = state_gzipextra;
    else if ((gzipflags & gzip_name) && !namedone)
        state = state_gzipname;
    else if (gzipflags & gzip_comment)
        state = state_gzipcomment;
    else if (gzipflags & gzip_reserved)
        state = state_gzipreserved;
    else
        state = state_start;
    return true;
}

bool decompressor::startengine() {
    if (!engine) {
        engine = (z_stream*)mm->getmem0(sizeof(z_stream));
        engine->zalloc = engine_alloc;
        engine->zfree = engine_free;
        engine->opaque = mm;
        // Negative window bits select raw deflate with a 32 KiB window: the header and trailer are
        // handled here, not by zlib. The allocator hooks must be set before this call, which
        // already allocates through them.
        if (inflateInit2(engine, -15) != Z_OK) return merror("engine");
    } else if (inflateReset(engine) != Z_OK) {
        return merror("engine");
    }
    // Adler-32 starts from 1 and CRC-32 from 0.
    checksum = container == container_zlib ? 1 : 0;
    outcount = 0;
    state = state_inflate;
    return true;
}

// Inflates until n bytes are available, the input runs dry or the final
// block is decoded. Input that ran out before the final block is an error
// once the input has ended.
bool decompressor::inflatestep(unsigned n) {
    z_stream* z = engine;
    bool progress = false;
    bool starved = false;
    while (available < n) {
        // engfull means the last call filled its output space, so the engine may hold more output.
        // It is then called again before new input is fetched, even with none left in engbuf.
        if (engpos >= englen && !engfull) {
            unsigned char* p = nullptr;
            u32 k = mread(&p, inputpiece, 0);
            if (!k) {
                starved = true;
                break;
            }
            if (engcap < inputpiece) {
                engbuf = (unsigned char*)mm->resize(engbuf, inputpiece);
                engcap = inputpiece;
            }
            // The piece belongs to the queue or the peer and may not outlast the next write or
            // read there, whereas unconsumed input has to survive between calls; hence the copy.
            memcpy(engbuf, p, k);
            engpos = 0;
            englen = k;
            inused += k;
            progress = true;
        }
        // Fetched anew each round because growth may move the buffer. The space does not depend on
        // n, so a request for 10 bytes can leave up to 32768 available for later reads.
        unsigned char* out = mreservemem(outputstep);
        z->next_in = engbuf + engpos;
        z->avail_in = englen - engpos;
        z->next_out = out;
        z->avail_out = outputstep;
        int r = ::inflate(z, Z_NO_FLUSH);
        u32 used = (englen - engpos) - z->avail_in;
        u32 made = outputstep - z->avail_out;
        engpos += used;
        engfull = z->avail_out == 0;
        if (made) {
            if (container == container_zlib)
                checksum = (u32)adler32(checksum, out, made);
            else if (container == container_gzip)
                checksum = (u32)crc32(checksum, out, made);
            outcount += made;
            histend += made;
            available += made;
        }
        if (used || made) progress = true;
        if (r == Z_STREAM_END) {
            // What follows the final block is no part of the deflate stream.
            inused -= englen - engpos;
            engfull = 0;
            if (container == container_raw) {
                engpos = englen;
                state = state_complete;
            } else {
                state = state_trailer;
            }
            return true;
        }
        // Z_BUF_ERROR is not a data error; it only reports that this call could make no progress.
        if (r != Z_OK && r != Z_BUF_ERROR) return merror(errortext(z->msg));
        if (!used && !made) {
            starved = engpos >= englen;
            if (!starved) return merror("data");  // cannot happen with zlib
            break;
        }
    }
    if (starved && closed) return merror("truncated");
    return progress;
}

bool decompressor::trailer() {
    u32 need = container == container_gzip ? 8 : 4;
    if (!gather(need)) return false;
    fieldlen = 0;
    engpos = englen;  // bytes behind the trailer are left unused
    bool ok = container == container_gzip ? getle32(field) == checksum && getle32(field + 4) == outcount
                                          : getbe32(field) == checksum;
    if (!ok) return merror("checksum");
    state = state_complete;
    return true;
}

// Takes one step of the state machine. True means that calling again may bring more; false means
// that it waits for input, has failed or is complete.
bool decompressor::proc(unsigned n) {
    if (flags & flag_error) return false;
    switch (state) {
    case state_detect:
        // Both bytes are taken although the zlib test looks at the first alone, because the second
        // belongs to the zlib header and must not reach the raw engine.
        if (!gather(2)) return false;
        fieldlen = 0;
        if (field[0] == zlibfirst) {
            container = container_zlib;
            state = state_start;
            return true;
        }
        if (field[0] == gzipmagic[0] && field[1] == gzipmagic[1]) {
            container = container_gzip;
            state = state_gzip;
            return true;
        }
        return merror("unknown header %02x %02x\n", field[0], field[1]);
    case state_start:
        return startengine();
    case state_inflate:
        return inflatestep(n);
    case state_trailer:
        return trailer();
    case state_gzip:
        // CM, FLG, MTIME (4), XFL, OS; the time and the two last are not used.
        if (!gather(8)) return false;
        fieldlen = 0;
        if (field[0] != gzipdeflate) return merror("decompress gzip unknown compression method %02x\n", field[0]);
        gzipflags = field[1];
        return nextgzipstate(false);
    case state_gzipname:
        // The name is thrown away piece by piece. Since nothing of it is kept and the state stays
        // the same, a pause in the middle simply resumes here.
        for (;;) {
            unsigned char* p = nullptr;
            u32 k = mread(&p, namepiece, 0);
            if (!k) {
                if (closed) merror("truncated");
                return false;
            }
            u32 i = 0;
            while (i < k && p[i]) i++;
            if (i < k) {
                // The terminating zero is consumed and the rest returned: with 256 bytes and the
                // zero at index 9, 246 go back.
                unread(k - i - 1);
                return nextgzipstate(true);
            }
        }
    case state_gziphcrc:
    case state_gzipextra:
    case state_gzipcomment:
    case state_gzipreserved:
        return merror("gzip header!! state %u", (int)state);
    default:
        return false;
    }
}

// Returns up to n bytes as a pointer into the history buffer, valid until the next read, which may
// compact or grow it. Fewer bytes mean that input ran out, an error occurred or the stream ended.
// With a 100-byte gzip stream whose input is all at hand, read(200) also checks the trailer and
// sets flag_end, while read(100) leaves both to the following read.
u32 decompressor::read(unsigned char** out, unsigned n) {
    if (histpos > compactafter) compact();
    while (available < n && proc(n)) {
    }
    u32 k = tmin((u32)n, available);
    *out = histbuf ? histbuf + histpos : nullptr;
    histpos += k;
    available -= k;
    if (!available && state == state_complete) flags |= flag_end;
    return k;
}

// Gives back at most what lies before the read position: everything so far until the first
// compaction, afterwards at least 32768 bytes. The end flag is withdrawn because there is data to
// read again.
u32 decompressor::rewind(unsigned n) {
    u32 k = tmin((u32)n, histpos);
    histpos -= k;
    available += k;
    if (k) flags &= (u16)~flag_end;
    return k;
}

// The decoding itself goes on as the bytes are read, so that a highly
// compressed stream is never inflated whole into memory.
bool decompressor::close() {
    // If the stream is already complete and drained, the next read raises the flag again.
    flags &= (u16)~flag_end;
    closed = 1;
    return true;
}

u32 decompressor_concb(void* m, unsigned command, int a, int, const void* ptr) {
    decompressor* t = (decompressor*)m;
    unsigned n = a > 0 ? (unsigned)a : 0;
    switch (command) {
    case cmd_read:
        return ptr ? t->read((unsigned char**)ptr, n) : 0;
    case cmd_readdata: {
        if (!ptr) return 0;
        unsigned char* p = nullptr;
        u32 k = t->read(&p, n);
        memset0(&t->u, sizeof t->u);
        t->type = type_bytestream;
        t->len = k;
        t->payload = k ? p : nullptr;
        *(data**)ptr = t;
        return k;
    }
    case cmd_giveback:
        return t->rewind(n);
    case cmd_writestring:
        return ptr ? t->write(ptr, strlen((const char*)ptr)) : 0;
    case cmd_write:
        return ptr ? t->write(ptr, n) : 0;
    case cmd_writedata:
        return ptr ? t->write((data*)ptr, nullptr) : 0;
    case cmd_endofinput:
        t->close();
        return 1;
    case cmd_getline:
        printf("decompressor getline\n");
        return 0;
    case cmd_restart:
        printf("dec rst\n");
        return 0;
    case cmd_writebyte:
        printf("dec pub\n");
        return 0;
    case cmd_writeline:
        printf("dec pul\n");
        return 0;
    case cmd_readbyte:
        printf("dec gbt\n");
        return nobyte;
    default:
        return module_plainanswer(command, ptr);
    }
}

}  // namespace tw8

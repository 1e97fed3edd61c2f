// The compressor: the container state machine around zlib's raw deflate
// engine (kept in the module's arena and reused from stream to stream), the
// stored-block writer, the checksums and the gzip, zlib and zip framing.
#include "compressor.h"

#include <zlib.h>

#include "runtime/byteorder.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"

namespace tw8 {

namespace {

const u32 arenablock = 262144;
const u32 piecesize = 65536;    // input taken per step
const u32 minreserve = 34816;   // output space for one engine call
const u32 storedmax = 65535;    // bytes of one stored block
const u32 namemax = 236;        // zip entry name bytes that fit the trailer block
const u32 zipblock = 320;
const u32 nameblock = 256;

const u8 gzipheader[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF};
const u8 emptystored[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};

struct tuning {
    int good, lazy, nice, chain;
};
const tuning smalltuning = {32, 258, 258, 4096};
const tuning fasttuning = {8, 258, 16, 4};

voidpf engine_alloc(voidpf arena, uInt items, uInt size) {
    return ((smem*)arena)->getmem0(checkedsize(items, size));
}

void engine_free(voidpf, voidpf) {}  // the arena is released as a whole

}  // namespace

void compressor::init(mem* m) {
    streaminit(m, "compressor", compressor_concb);
    arena.init(mm);
    arena.firstchunksize = arena.chunksize = arena.maxchunksize = arenablock;
    inpiece = piecesize;
    lineend[0] = '\r';
    lineend[1] = '\n';
}

void compressor::mexit() {
    arena.freemem();
    engine = nullptr;
    trailerblock = nullptr;
    entryname = nullptr;
    if (storedbuf) mm->freemem(storedbuf);
    storedbuf = nullptr;
    storedcap = storedlen = 0;
    storedheld = 0;
}

void compressor::msoftreset() {
    outavail = outend = outpos = 0;
    pending = pendpos = pendsize = 0;
    pendbuf = nullptr;
    if (copybuf) mm->freemem(copybuf);
    copybuf = nullptr;
    copycap = copylen = copypos = 0;
    if (gatherbuf) mm->freemem(gatherbuf);
    gatherbuf = nullptr;
    gathersize = gathered = 0;
    memset0(&copyrecord, sizeof copyrecord);
    inrecord = nullptr;
    putlinetext = nullptr;
    instate = instate_pull;
    sflags = 0;
    linestate = 0;
    linescanned = 0;
    flags &= (u16)~(flag_end | flag_pause);
    storedlen = 0;
    storedheld = 0;
}

// deflateReset puts back the level's own tables, so the chosen set is
// applied again after every start, not only after the first.
void compressor::startengine() {
    if (!engine) {
        engine = (z_stream*)arena.getmem0(sizeof(z_stream));
        engine->zalloc = engine_alloc;
        engine->zfree = engine_free;
        engine->opaque = &arena;
        if (deflateInit2(engine, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            engine = nullptr;
            flags |= flag_error;
            return;
        }
    } else {
        deflateReset(engine);
    }
    const tuning& t = small ? smalltuning : fasttuning;
    deflateTune(engine, t.good, t.lazy, t.nice, t.chain);
}

bool compressor::open(unsigned kind, bool smallset, const char* name) {
    if (state == state_complete) {
        msoftreset();
        inpiece = piecesize;
        finished = 0;
        insize = outsize = 0;
    } else if (state != state_unopened) {
        mrestart();
    }
    small = smallset;
    storedonly = 0;
    u32 start;
    u32 sum = checksum_none;
    switch (kind) {
    case compress_raw:
        start = state_rawdata;
        break;
    case compress_stored:
        start = state_rawdata;
        storedonly = 1;
        break;
    // 204 and 207 are framed as zlib but lack its trailer: no standard reader
    // accepts them, and nothing that must be read back uses them.
    case compress_zlibheader:
        start = state_zlibheader_notrailer;
        break;
    case compress_gzip:
        start = state_gzipheader;
        sum = checksum_crc32;
        break;
    case compress_zip:
        start = state_zipheader;
        sum = checksum_crc32;
        break;
    case compress_zlibcrc:
        start = state_zlibheader_crc;
        sum = checksum_crc32;
        break;
    case compress_zlib:
        start = state_zlibheader_adler;
        sum = checksum_adler32;
        break;
    default:
        return true;
    }
    state = start;
    checksumkind = sum;
    checksum = sum == checksum_adler32 ? 1 : 0;
    if (kind == compress_zip) {
        if (!entryname) entryname = (char*)arena.getmem0(nameblock);
        // Longer names are cut so that the trailer fits its block.
        strcpy(entryname, name ? name : "file", namemax);
    }
    if (!storedonly) startengine();
    return true;
}

u32 compressor::write(const void* bytes, unsigned n) {
    data rec;
    memset0(&rec, sizeof rec);
    rec.type = type_bytestream;
    rec.len = n;
    rec.payload = (void*)bytes;
    return write(&rec, nullptr);
}

void compressor::mclose() {
    if (finished || state == state_complete) return;
    // The header goes out before anything the engine makes.
    while (state == state_unopened || (state >= state_gzipheader && state <= state_zipheader))
        if (!proc(0)) break;
    if (instate == instate_copy)
        while (proc(0)) {
        }
    finishengine();
}

// Sends bytes of the module's own as the pending block. Only when nothing
// else waits: a trailer must not overtake output still in the buffer.
bool compressor::send(const u8* bytes, u32 n) {
    if (pending || outavail) return false;
    // The emptied output buffer is done with: a give-back after these bytes
    // must take them back, not the buffer's last bytes again.
    outend = outpos = 0;
    pendbuf = bytes;
    pendpos = 0;
    pendsize = pending = n;
    return true;
}

bool compressor::sendzipheader() {
    if (pending || outavail) return false;
    if (!trailerblock) trailerblock = (u8*)arena.getmem0(zipblock);
    if (!entryname) {
        entryname = (char*)arena.getmem0(nameblock);
        strcpy(entryname, "file", namemax);
    }
    u32 n = strlen(entryname);
    sysprocess* p = process;
    // A DOS date holds the years 1980 to 2107.
    u32 year = p->year < 1980 ? 0 : p->year - 1980 > 127 ? 127 : p->year - 1980;
    dostime = (u16)(p->second / 2 + p->minute * 32 + p->hour * 2048);
    dosdate = (u16)(p->day + p->month * 32 + year * 512);
    u8* b = trailerblock;
    memset0(b, 30);
    putle32(b, 0x04034B50);
    putle16(b + 4, 20);
    putle16(b + 6, 0x0008);
    putle16(b + 8, 8);
    putle16(b + 10, dostime);
    putle16(b + 12, dosdate);
    putle16(b + 26, n);
    memcpy(b + 30, entryname, n);
    return send(b, 30 + n);
}

bool compressor::sendziptrailer() {
    if (pending || outavail) return false;
    u32 n = strlen(entryname);
    u8* b = trailerblock;
    memset0(b, 84 + n);
    putle32(b, 0x08074B50);
    putle32(b + 4, checksum);
    putle32(b + 8, outsize);
    putle32(b + 12, insize);
    putle32(b + 16, 0x02014B50);
    putle16(b + 20, 0x031E);
    putle16(b + 22, 20);
    putle16(b + 24, 0x0008);
    putle16(b + 26, 8);
    putle16(b + 28, dostime);
    putle16(b + 30, dosdate);
    putle32(b + 32, checksum);
    putle32(b + 36, outsize);
    putle32(b + 40, insize);
    putle16(b + 44, n);
    putle32(b + 54, 0x81A40000);
    memcpy(b + 62, entryname, n);
    u8* e = b + 62 + n;
    putle32(e, 0x06054B50);
    putle16(e + 8, 1);
    putle16(e + 10, 1);
    putle32(e + 12, 46 + n);
    putle32(e + 16, 30 + n + outsize + 16);
    entryname[0] = 0;
    return send(b, 84 + n);
}

bool compressor::proc(unsigned) {
    switch (state) {
    case state_unopened:
        open(compress_gzip, small, nullptr);
        return true;
    case state_complete:
        // Bytes given back after the trailer still go out before the end shows.
        if (!pending && !outavail) flags |= flag_end;
        return false;
    case state_gzipheader:
        if (!send(gzipheader, sizeof gzipheader)) return false;
        outsize = 10;
        state = state_gzipdata;
        return true;
    case state_zlibheader_notrailer:
    case state_zlibheader_crc:
    case state_zlibheader_adler:
        if (pending || outavail) return false;
        headerbytes[0] = 0x78;
        headerbytes[1] = 0x9C;
        send(headerbytes, 2);
        outsize = 2;
        state = state == state_zlibheader_notrailer ? state_zlibdata_notrailer : state_zlibdata;
        return true;
    case state_zipheader:
        if (!sendzipheader()) return false;
        state = state_zipdata;
        return true;
    case state_gzipdata:
    case state_zipdata:
    case state_rawdata:
    case state_zlibdata_notrailer:
    case state_zlibdata:
        if (!finished) return compress();
        state = state == state_gzipdata  ? state_gziptrailer
                : state == state_zipdata ? state_ziptrailer
                : state == state_zlibdata ? state_zlibtrailer
                                          : state_complete;
        return true;
    case state_gziptrailer:
        if (pending || outavail) return false;  // headerbytes may still be on its way
        putle32(headerbytes, checksum);
        putle32(headerbytes + 4, insize);
        send(headerbytes, 8);
        state = state_complete;
        return true;
    case state_ziptrailer:
        if (!sendziptrailer()) return false;
        state = state_complete;
        return true;
    case state_zlibtrailer:
        if (pending || outavail) return false;
        putbe32(headerbytes, checksum);
        send(headerbytes, 4);
        outsize += 4;
        state = state_complete;
        return true;
    default:
        return false;
    }
}

bool compressor::compress() {
    unsigned char* in = nullptr;
    u32 n = mread(&in, inpiece, 0);
    if (n) {
        if (checksumkind == checksum_crc32)
            checksum = (u32)crc32(checksum, in, n);
        else if (checksumkind == checksum_adler32)
            checksum = (u32)adler32(checksum, in, n);
        insize += n;
        if (storedonly)
            storepiece(in, n);
        else
            deflatepiece(in, n, false);
        return true;
    }
    if (finished) return false;
    if (flags & flag_end) {
        // The input has ended, but the trailer is still to come: consumers
        // see the end only once the stream is complete.
        flags &= (u16)~flag_end;
        sflags &= (u8)~sflag_inputended;
        finishengine();
        return true;
    }
    return false;
}

void compressor::finishengine() {
    if (storedonly) {
        if (storedheld) {
            writestored(true);
        } else {
            memcpy(mgetmem(sizeof emptystored), emptystored, sizeof emptystored);
            outsize += sizeof emptystored;
        }
        storedheld = 0;
    } else {
        deflatepiece(nullptr, 0, true);
    }
    finished = 1;
}

// One engine call per piece, given room for what it can make of it; should
// the engine still hold output when the room is used up, it gets more.
void compressor::deflatepiece(const unsigned char* in, u32 n, bool last) {
    z_stream* z = engine;
    if (!z) {
        flags |= flag_error;
        return;
    }
    z->next_in = (Bytef*)in;
    z->avail_in = n;
    u32 reserve = tmax(minreserve, 2 * (n & ~127u) + 4096);
    for (;;) {
        unsigned char* out = mgetmem(reserve);
        u32 inbefore = z->avail_in;
        z->next_out = out;
        z->avail_out = reserve;
        int r = ::deflate(z, last ? Z_FINISH : Z_NO_FLUSH);
        u32 unused = z->avail_out;
        outend -= unused;
        outavail -= unused;
        outsize += reserve - unused;
        if (last ? r == Z_STREAM_END : (z->avail_in == 0 && unused != 0)) return;
        if (r == Z_STREAM_ERROR || (unused == reserve && z->avail_in == inbefore)) {
            flags |= flag_error;  // the engine made no progress
            return;
        }
        reserve = minreserve;
    }
}

// A piece waits until the next one comes or the input ends, so that the
// last block written can carry the final bit.
void compressor::storepiece(const unsigned char* in, u32 n) {
    if (storedheld) writestored(false);
    if (n > storedcap) {
        if (storedbuf) mm->freemem(storedbuf);
        storedbuf = (unsigned char*)mm->getmem(n);
        storedcap = n;
    }
    memcpy(storedbuf, in, n);
    storedlen = n;
    storedheld = 1;
}

void compressor::writestored(bool last) {
    u32 pos = 0;
    u32 left = storedlen;
    do {
        u32 k = tmin(left, storedmax);
        u8* p = mgetmem(5 + k);
        p[0] = last && k == left ? 1 : 0;
        putle16(p + 1, k);
        putle16(p + 3, ~k & 0xFFFF);
        memcpy(p + 5, storedbuf + pos, k);
        pos += k;
        left -= k;
        outsize += 5 + k;
    } while (left);
}

u32 compressor_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return streamcodec_concb<compressor>(m, command, a, b, ptr);
}

}  // namespace tw8

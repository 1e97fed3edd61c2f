// The zip module. Writing: local headers, entries stored whole, streamed
// through the compressor with a data descriptor, or buffered so that the
// header holds CRC and sizes; then the central directory and the end
// record. Reading: the headers parsed from a queue of input bytes, stored
// and deflated entries handed out, the end of an entry that only its data
// descriptor marks found by looking ahead.
#include "compression/zip.h"

#include <zlib.h>

#include "runtime/byteorder.h"
#include "runtime/calendar.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"

namespace tw8 {

namespace {

const u32 sig_local = 0x04034B50;
const u32 sig_central = 0x02014B50;
const u32 sig_end = 0x06054B50;
const u32 sig_descriptor = 0x08074B50;
const u32 sig_zip64end = 0x06064B50;
const u32 sig_zip64locator = 0x07064B50;

// The signature is taken by readsignature before the header's own state runs, so each rest size is
// the record's size less four bytes: 30 becomes 26, 46 becomes 42 and 22 becomes 18. Field offsets
// in the reading code are likewise four lower than in the writing code.
const u32 localsize = 30;  // a local header without name and extra field
const u32 localrest = 26;  // behind its signature
const u32 centralsize = 46;
const u32 centralrest = 42;
const u32 endsize = 22;
const u32 endrest = 18;
const u32 extrasize = 9;  // the extended-timestamp field
// CRC, compressed size and uncompressed size at four bytes each, without the optional signature.
// The same form is what archive_finishcompression writes.
const u32 descriptorsize = 12;
const u32 zip64locatorrest = 16;
const u16 versionneeded = 20;
const u16 versionmadeby = 0x0314;  // 2.0, Unix
const u16 entryflag_descriptor = 0x0008;
const u16 method_stored = 0;
const u16 method_deflated = 8;
const u16 extra_zip64 = 0x0001;
const u32 size32max = 0xFFFFFFFFu;  // a zip64 field holds the value

const u32 firstpiece = 128;
const u32 recordpiece = 32768;
const u32 movepiece = 65536;
// Compressed input goes to the inflater in pieces well below keepback, so bytes fed past the end
// of a stream are still in the queue when the read position moves back over them.
const u32 feedpiece = 1024;
const u32 readpiece = 4096;
// Queue bytes kept behind the read position: what was fed to the
// decompressor beyond the end of a deflate stream goes back there.
const u32 keepback = 4096;
const u32 entrystep = 64;
const u32 arenablock = 65536;
const u32 namemax = 65535;

// The CRC-32 register (all bits inverted while the bytes come) over n more
// bytes; zlib's crc32 works on the finished value.
inline u32 crcupdate(u32 reg, const u8* bytes, u32 n) { return n ? ~(u32)crc32(~reg, bytes, n) : reg; }

// DOS time and date of local seconds; the DOS calendar holds 1980 to 2107.
void dostimedate(u32 t, u16& time, u16& date) {
    // Seconds are halved to fit five bits, so odd seconds are lost. For example 13:45:30 gives 15
    // + 45 * 32 + 13 * 2048 = 28079, and 15 March 2024 gives 15 + 3 * 32 + 44 * 512 = 22639.
    // Anything before 1980 becomes midnight on 1 January 1980.
    unsigned day, month, year, hour, minute, second;
    time_decode1970(t, day, month, year, hour, minute, second);
    if (year < 1980) {
        day = month = 1;
        year = 1980;
        hour = minute = second = 0;
    }
    time = (u16)(second / 2 + minute * 32 + hour * 2048);
    date = (u16)(day + month * 32 + (year - 1980) * 512);
}

u32 timefromdos(u16 date, u16 time) {
    // The bit fields can hold values that no calendar has, so they are clamped before encoding:
    // month 0 becomes 1, month 15 becomes 12, and a seconds field of 31 would mean 62 and becomes
    // 59.
    unsigned year = (date >> 9) + 1980u;
    unsigned month = tmax(1u, tmin(12u, (unsigned)(date >> 5) & 15u));
    unsigned day = tmax(1u, (unsigned)date & 31u);
    unsigned hour = tmin(23u, (unsigned)time >> 11);
    unsigned minute = tmin(59u, (unsigned)(time >> 5) & 63u);
    unsigned second = tmin(59u, ((unsigned)time & 31u) * 2u);
    return time_encode1970(day, month, year, hour, minute, second);
}

// Counts at most max characters, so a longer string is not read past that limit; a null pointer
// counts as empty.
u32 boundedlength(const char* s, u32 max) {
    u32 n = 0;
    if (s)
        while (n < max && s[n]) n++;
    return n;
}

}  // namespace

void zip::init(mem* m) {
    streaminit(m, "zip", zip_concb);
    minit();
}

void zip::minit() {
    inflater.init(mm);
    deflater.init(mm);
    arena.init(mm);
    arena.firstchunksize = arena.chunksize = arena.maxchunksize = arenablock;
}

// Entry records and names live in the arena and go with it, while the entries array is a separate
// allocation of pointers to them. Pointers and counts are reset together, so no size is left
// describing a freed buffer.
void zip::mexit() {
    inflater.exit(true);
    deflater.exit(true);
    arena.freemem();
    void** bufs[4] = {(void**)&namebuffer, (void**)&entries, (void**)&buffer, (void**)&queue};
    for (void** b : bufs) {
        if (*b) mm->freemem(*b);
        *b = nullptr;
    }
    entry = nullptr;
    entrycount = entrycapacity = 0;
    bufsize = buffill = 0;
    queuecap = queuepos = queuelen = 0;
}

// Each call makes one step of the state machine. True means the step moved something on; false
// means it waits for input, has finished or has failed. Once flag_error is set no state runs
// again, which is why the steps may set the flag and still complete their own work.
bool zip::proc(unsigned n) {
    if (flags & flag_error) return false;
    if (!n) n = readpiece;
    switch (state) {
    case state_first:
        return first();
    // reading
    case state_signature:
        return readsignature();
    case state_localheader:
        return readlocalheader();
    case state_nameextra:
        return readnameextra();
    case state_central: {
        const u8* p = nullptr;
        if (!take(centralrest, &p)) return truncated();
        // Central entries are passed over, not used: the lengths of name, extra field and comment
        // add up to what lies between here and the next signature.
        remaining = (u64)getle16(p + 24) + getle16(p + 26) + getle16(p + 28);
        afterskip = state_signature;
        state = state_skip;
        return true;
    }
    case state_end: {
        const u8* p = nullptr;
        if (!take(endrest, &p)) return truncated();
        remaining = getle16(p + 16);
        afterskip = state_finished;
        state = state_comment;
        return true;
    }
    case state_zip64end: {
        const u8* p = nullptr;
        if (!take(8, &p)) return truncated();
        // The first eight bytes of a zip64 end record give the size of what follows them, so the
        // whole record can be skipped whatever its version holds.
        remaining = getle64(p);
        afterskip = state_signature;
        state = state_skip;
        return true;
    }
    case state_skip:
    case state_comment:
        return skip();
    case state_stored:
        return readstored(n);
    case state_deflated:
        return readdeflated(n, false);
    case state_deflateddescriptor:
        return readdeflated(n, true);
    case state_storeddescriptor:
        return readstoreddescriptor(n);
    case state_descriptor:
        return readdescriptor();
    case state_finished:
        // The end is not reported while output or a file record still waits to be fetched.
        if (outavail || (sflags & sflag_ready)) return false;
        mfinished();
        return false;
    // writing
    case state_nextrecord:
        return nextrecord();
    case state_streamed:
        return streamed(false);
    case state_buffered:
        return streamed(true);
    case state_whole:
        return whole();
    case state_directory:
        return directory();
    case state_written:
        flags |= flag_end;
        return false;
    default:
        return false;
    }
}

// ---- the first input ----

bool zip::first() {
    // The direction is settled here. A file record with nothing queued starts writing; bytes
    // beginning with PK start reading. The input may come in tiny pieces: a lone P is accepted and
    // the state stays until four bytes, a whole signature, are queued.
    data* rec = nullptr;
    u32 r = mread(&rec, firstpiece, 0);
    if (!r || !rec) {
        if (flags & flag_error) return false;
        if (inputended()) {
            state = state_refused;
            if (queuelen)
                callback(this, cmd_seterror, 0, 0, nullptr);  // the start of an archive, cut short
            else
                flags |= flag_end;  // nothing came: no archive to write or read
        }
        return false;
    }
    if (rec->type == type_file && !queuelen) {
        // The state is set before archive runs, because archive replaces it for a regular file but
        // returns without touching it for a record that it passes over.
        state = state_nextrecord;
        archive(rec);
        return true;
    }
    if (rec->type == type_bytestream && rec->payload) appendqueue((const u8*)rec->payload, r);
    bool pk = rec->type == type_bytestream && queuelen && queue[0] == 'P' && (queuelen < 2 || queue[1] == 'K');
    if (!pk) {
        printf("zip input: ");
        rec->printdata();
        state = state_refused;
        flags |= flag_error;
        return false;
    }
    if (queuelen >= 4) state = state_signature;
    return true;
}

// ---- writing ----

u8* zip::out(u32 n) {
    // Offsets and sizes are written as 32-bit fields, so the sum is tested in 64 bits before
    // outsize can wrap. Memory is handed out even after the error, so callers can fill it
    // unchecked; proc then stops at the flag.
    if ((u64)outsize + n > size32max && !(flags & flag_error)) {
        printf("zip archive too large\n");
        flags |= flag_error;
    }
    outsize += n;
    return mgetmem(n);
}

// Opens a new entry and picks the state that will collect its data. Records other than file
// information are only printed, and files that are not of kind_file are ignored, both without a
// change of state.
void zip::archive(data* rec) {
    if (rec->type != type_file) {
        rec->printdata();
        return;
    }
    if (rec->u.file.kind != kind_file) return;
    if (entrycount == entrycapacity) {
        u64 cap = (u64)entrycapacity + entrystep;
        entries = (zipentrystruct**)mm->resize(entries, checkedsize(cap, sizeof(zipentrystruct*)));
        entrycapacity = (u32)cap;
    }
    zipentrystruct* e = (zipentrystruct*)arena.getmem0((int)sizeof(zipentrystruct));
    const char* path = (const char*)rec->payload;
    if (path && path[0] == '.' && path[1] == '/') path += 2;
    // The name length field has 16 bits; cutting the name at namemax keeps the cast to u16 below
    // exact.
    u32 n = boundedlength(path, namemax);
    e->name = (char*)arena.getmem((int)n + 1);
    if (n) memcpy(e->name, path, n);
    e->name[n] = 0;
    e->namelength = (u16)n;
    entry = e;
    entries[entrycount++] = e;
    archive_setfiletime(rec->u.file.mtime);
    // The CRC register starts with all bits set and is inverted once when the entry is finished,
    // so an entry without data ends with CRC 0.
    e->crc = 0xFFFFFFFFu;
    // The offset is right even when the local header is written only after the data has been
    // collected, because nothing else is put out while the entry is open.
    e->offset = outsize;
    const u8* perm = rec->u.file.perm;
    // Permission digits become the Unix mode in the upper half of the attributes, with the
    // regular-file bit. For 6, 4, 4 the bits are 6 * 64 + 4 * 8 + 4 = 420, or 0x1A4, and the
    // attributes 0x81A40000.
    u32 bits = (u32)(perm[0] & 7) * 64 + (u32)(perm[1] & 7) * 8 + (perm[2] & 7);
    e->attributes = 0x80000000u | bits << 16;
    e->mtime = rec->u.file.mtime;
    e->plain = (zipflags & zipflag_plain) ? 1 : 0;
    if (zipflags & zipflag_store)
        archive_stored(rec);
    else
        archive_compressed();
}

void zip::archive_setfiletime(unsigned t) {
    if (entry) dostimedate(t, entry->dostime, entry->dosdate);
}

void zip::archive_stored(data* rec) {
    // A size that does not fit the 32-bit header field is treated like an unknown one, so such an
    // entry goes through the deflater instead of being collected whole.
    bool unknown = (rec->u.file.fileflags & fileflag_sizeunknown) || rec->u.file.size > size32max;
    if (!unknown) {
        state = state_whole;
        wholesize = (u32)rec->u.file.size;
        buffill = 0;
        entry->wholestored = 1;
        return;
    }
    if (zipflags & zipflag_buffered) {
        state = state_buffered;
    } else {
        writelocal(entryflag_descriptor, method_deflated, 0, 0, 0);
        state = state_streamed;
    }
    deflater.open(compress_stored, false, nullptr);
}

void zip::archive_compressed() {
    // In buffered mode no header is written yet, since its CRC and sizes are known only at the
    // end. In streamed mode it must go out before any data, so it carries zeros and the descriptor
    // flag instead.
    if (zipflags & zipflag_buffered) {
        state = state_buffered;
    } else {
        writelocal(entryflag_descriptor, method_deflated, 0, 0, 0);
        state = state_streamed;
    }
    deflater.open(compress_raw, (zipflags & zipflag_small) != 0, nullptr);
}

void zip::archive_crc32(const u8* bytes, u32 n) { entry->crc = crcupdate(entry->crc, bytes, n); }

void zip::writeextra(u8* p, const zipentrystruct* e) {
    p[0] = 'U';
    p[1] = 'T';
    // The length counts the flag byte and the four-byte time. With the two-byte tag and the
    // two-byte length itself that makes the nine bytes of extrasize which callers reserve.
    putle16(p + 2, 5);
    p[4] = 1;  // the modification time is present
    // The field holds UTC; the record's times are local.
    putle32(p + 5, (u32)((i64)e->mtime - process->localtimeoffset));
}

// Writes the header at the current end of the archive. For a five-character name with the
// timestamp field it takes 30 + 5 + 9 = 44 bytes.
void zip::writelocal(u16 flags16, u16 method16, u32 crc32, u32 csize, u32 usize) {
    zipentrystruct* e = entry;
    u32 x = e->plain ? 0 : extrasize;
    u32 n = e->namelength;
    u8* p = out(localsize + n + x);
    putle32(p, sig_local);
    putle16(p + 4, versionneeded);
    putle16(p + 6, flags16);
    putle16(p + 8, method16);
    putle16(p + 10, e->dostime);
    putle16(p + 12, e->dosdate);
    putle32(p + 14, crc32);
    putle32(p + 18, csize);
    putle32(p + 22, usize);
    putle16(p + 26, (u16)n);
    putle16(p + 28, (u16)x);
    memcpy(p + localsize, e->name, n);
    if (x) writeextra(p + localsize + n, e);
    // Flags and method are kept because the central entry written by directory must repeat what
    // the local header said.
    e->entryflags = flags16;
    e->method = method16;
}

void zip::appendbuffer(const u8* p, u32 n) {
    if ((u64)buffill + n > bufsize) {
        // Adding the old size makes the capacity roughly double, so many small appends cause few
        // copies. Rounding down to a multiple of 256 takes off at most 255 of the 32768 spare
        // bytes, so the data fits. From an empty buffer, 1000 bytes give 33768, rounded to 33536.
        u64 cap = ((u64)buffill + n + bufsize + 32768) & ~(u64)255;
        buffer = (u8*)mm->resize(buffer, checkedsize(cap));
        bufsize = (u32)cap;
    }
    memcpy(buffer + buffill, p, n);
    buffill += n;
}

// Drains the compressor completely and counts the bytes as the entry's compressed size, whether
// they go to the archive or to the buffer. An error in the compressor becomes the module's own.
void zip::moveout(compressor& c, bool tobuffer) {
    for (;;) {
        unsigned char* p = nullptr;
        u32 k = c.read(&p, movepiece);
        if (!k || !p) break;
        if (tobuffer)
            appendbuffer(p, k);
        else
            memcpy(out(k), p, k);
        entry->compressedsize += k;
    }
    if (c.flags & flag_error) flags |= flag_error;
}

void zip::archive_finishcompression() {
    // Closing makes the compressor give its last bytes, which must be moved out before the
    // descriptor, since the descriptor follows the data and holds its final compressed size.
    deflater.close();
    moveout(deflater, false);
    zipentrystruct* e = entry;
    e->crc = ~e->crc;
    u8* p = out(descriptorsize);
    putle32(p, e->crc);
    putle32(p + 4, e->compressedsize);
    putle32(p + 8, e->uncompressedsize);
}

void zip::archive_finishcompression_buffered() {
    deflater.close();
    moveout(deflater, true);
    zipentrystruct* e = entry;
    e->crc = ~e->crc;
    // With everything known the header needs no descriptor flag. It is written after the last
    // moveout but before the buffered data is copied behind it.
    writelocal(0, method_deflated, e->crc, e->compressedsize, e->uncompressedsize);
    if (buffill) memcpy(out(buffill), buffer, buffill);
    releasebuffer();
}

void zip::releasebuffer() {
    if (buffer) mm->freemem(buffer);
    buffer = nullptr;
    bufsize = buffill = 0;
}

// The input has ended: the central directory follows.
void zip::todirectory() {
    // The input's end must not pass for the module's own end while the directory is still to be
    // written; state_written sets flag_end again when all of it is out.
    flags &= (u16)~flag_end;
    sflags &= (u8)~sflag_inputended;
    cdoffset = outsize;
    state = state_directory;
}

bool zip::nextrecord() {
    data* rec = nullptr;
    u32 r = mread(&rec, recordpiece, 0);
    if (r && rec) {
        archive(rec);
        return true;
    }
    if (!inputended()) return false;
    todirectory();
    return true;
}

bool zip::streamed(bool buffered) {
    data* rec = nullptr;
    u32 r = mread(&rec, recordpiece, 0);
    if (!r || !rec) {
        // No record and no end of input only means waiting. The end of input, or a record of
        // another type than bytes, closes the entry.
        if (!inputended()) return false;
    } else if (rec->type == type_bytestream) {
        const u8* p = (const u8*)rec->payload;
        entry->uncompressedsize += r;
        archive_crc32(p, r);
        deflater.write(p, r);
        moveout(deflater, buffered);
        return true;
    }
    // The open entry is finished before the new record is handled, because archive points entry at
    // the next one.
    if (buffered)
        archive_finishcompression_buffered();
    else
        archive_finishcompression();
    if (r && rec) {
        state = state_nextrecord;
        archive(rec);
    } else {
        todirectory();
    }
    return true;
}

// An entry of known size is written once all of it is there; should the
// input bring less, the entry holds what came.
void zip::finishwhole() {
    zipentrystruct* e = entry;
    archive_crc32(buffer, buffill);
    e->crc = ~e->crc;
    e->compressedsize = e->uncompressedsize = buffill;
    writelocal(0, method_stored, e->crc, buffill, buffill);
    if (buffill) memcpy(out(buffill), buffer, buffill);
    releasebuffer();
}

bool zip::whole() {
    if (buffill < wholesize) {
        data* rec = nullptr;
        // Only what the entry still lacks is asked for, in pieces: a file of 40000 bytes is read
        // as 32768 and then 7232. A size of 0 skips the reading and goes straight to finishwhole.
        u32 want = tmin(wholesize - buffill, recordpiece);
        u32 r = mread(&rec, want, 0);
        if (!r || !rec) {
            if (!inputended()) return false;
            finishwhole();
            todirectory();
            return true;
        }
        if (rec->type != type_bytestream) {
            finishwhole();
            state = state_nextrecord;
            archive(rec);
            return true;
        }
        u32 k = tmin(r, wholesize - buffill);
        appendbuffer((const u8*)rec->payload, k);
        // Bytes beyond the announced size do not belong to this entry and go back to the input.
        if (r > k) mrewind(r - k);
        if (buffill < wholesize) return true;
    }
    finishwhole();
    state = state_nextrecord;
    return true;
}

bool zip::directory() {
    // One central entry is written per call, in the order the entries were opened; the end record
    // follows in a call of its own once writeindex reaches entrycount.
    if (writeindex < entrycount) {
        zipentrystruct* e = entries[writeindex++];
        u32 x = e->plain ? 0 : extrasize;
        u32 n = e->namelength;
        u8* p = out(centralsize + n + x);
        // Fields not set below, such as comment length, disk number and internal attributes, stay
        // zero.
        memset0(p, centralsize);
        putle32(p, sig_central);
        putle16(p + 4, versionmadeby);
        putle16(p + 6, versionneeded);
        putle16(p + 8, e->entryflags);
        putle16(p + 10, e->method);
        putle16(p + 12, e->dostime);
        putle16(p + 14, e->dosdate);
        putle32(p + 16, e->crc);
        putle32(p + 20, e->compressedsize);
        putle32(p + 24, e->uncompressedsize);
        putle16(p + 28, (u16)n);
        putle16(p + 30, (u16)x);
        putle32(p + 38, e->attributes);
        putle32(p + 42, e->offset);
        memcpy(p + centralsize, e->name, n);
        if (x) writeextra(p + centralsize + n, e);
        // The end record needs the directory's size, which is summed here entry by entry.
        cdsize += centralsize + n + x;
        return true;
    }
    // The end record's counts have 16 bits.
    u16 count = (u16)tmin(entrycount, 0xFFFFu);
    u8* p = out(endsize);
    memset0(p, endsize);
    putle32(p, sig_end);
    putle16(p + 8, count);
    putle16(p + 10, count);
    putle32(p + 12, cdsize);
    putle32(p + 16, cdoffset);
    state = state_written;
    return true;
}

// ---- reading ----

bool zip::inputended() {
    return closed || srcended || instate == instate_closed || (flags & flag_end) ||
           (sflags & sflag_inputended);
}

void zip::appendqueue(const u8* p, u32 n) {
    if ((u64)queuelen + n > queuecap) {
        // What lies further back than the kept bytes is used up.
        if (queuepos > keepback) {
            // With the read position at 10000, 5904 bytes are dropped and the position becomes
            // 4096.
            u32 drop = queuepos - keepback;
            memcpy(queue, queue + drop, queuelen - drop);
            queuelen -= drop;
            queuepos -= drop;
        }
        if ((u64)queuelen + n > queuecap) {
            u64 cap = tmax((u64)queuelen + n + readpiece, (u64)queuecap + queuecap / 2);
            queue = (u8*)mm->resize(queue, checkedsize(cap));
            queuecap = (u32)cap;
        }
    }
    memcpy(queue + queuelen, p, n);
    queuelen += n;
}

// Makes n bytes available in the queue; false while they are not there.
bool zip::fill(u32 n) {
    // Bytes already queued stay there when the call fails, so a later call continues where this
    // one stopped. Reading asks for at least readpiece bytes to avoid many small reads.
    while (queuelen - queuepos < n) {
        if (srcended) return false;
        unsigned char* p = nullptr;
        u32 k = mread(&p, tmax(readpiece, n - (queuelen - queuepos)), 0);
        if (!k || !p) {
            if (flags & flag_error) return false;
            if (!inputended()) return false;
            // The source's end is the module's to report, once the archive is read.
            srcended = 1;
            flags &= (u16)~flag_end;
            sflags &= (u8)~sflag_inputended;
            return false;
        }
        appendqueue(p, k);
    }
    return true;
}

// The pointer leads into the queue itself and holds only until more input is appended, which may
// move or resize the buffer. When too little is there, nothing is consumed and the same state can
// be run again.
bool zip::take(u32 n, const u8** p) {
    if (!fill(n)) return false;
    *p = queue + queuepos;
    queuepos += n;
    return true;
}

// A read that found too little: wait for more, or, when the input has
// ended, the archive is cut short.
bool zip::truncated() {
    if (srcended && !(flags & flag_error)) callback(this, cmd_seterror, 0, 0, nullptr);
    return false;
}

void zip::handout(const u8* p, u32 n) {
    if (n) memcpy(mgetmem(n), p, n);
}

bool zip::readsignature() {
    const u8* p = nullptr;
    if (!take(4, &p)) return truncated();
    u32 s = getle32(p);
    switch (s) {
    case sig_local:
        state = state_localheader;
        return true;
    case sig_central:
        state = state_central;
        return true;
    case sig_end:
        state = state_end;
        return true;
    case sig_zip64end:
        state = state_zip64end;
        return true;
    case sig_zip64locator:
        remaining = zip64locatorrest;
        afterskip = state_signature;
        state = state_skip;
        return true;
    default:
        printf("zip header %08x\n", s);
        callback(this, cmd_seterror, 0, 0, nullptr);
        return false;
    }
}

bool zip::readlocalheader() {
    const u8* p = nullptr;
    if (!take(localrest, &p)) return truncated();
    entryflags = getle16(p + 2);
    method = getle16(p + 4);
    u16 time = getle16(p + 6);
    u16 date = getle16(p + 8);
    // The compressed size drives the reading through remaining; the uncompressed size only informs
    // the receiver of the file record.
    u32 csize = getle32(p + 14);
    u32 usize = getle32(p + 18);
    namelength = getle16(p + 22);
    extralength = getle16(p + 24);
    remaining = csize;
    zip64 = 0;
    // The module's own record becomes the entry's file information.
    memset0(&u, sizeof u);
    type = type_file;
    checkdefaults();
    u.file.size = usize;
    u.file.mtime = timefromdos(date, time);
    if (entryflags & entryflag_descriptor) u.file.fileflags |= fileflag_sizeunknown;
    state = state_nameextra;
    return true;
}

bool zip::readnameextra() {
    const u8* p = nullptr;
    // Name and extra field are taken in one piece, so the pointers to both stay good through the
    // parsing below.
    if (!take((u32)namelength + extralength, &p)) return truncated();
    if (!namebuffer) namebuffer = (char*)mm->getmem(namebuffersize);
    // Longer names are cut to the buffer.
    u32 n = tmin((u32)namelength, namebuffersize - 1);
    memcpy(namebuffer, p, n);
    namebuffer[n] = 0;
    // A zip64 field holds the sizes that the header gives as all ones.
    const u8* x = p + namelength;
    // The loop ends on damaged lengths too: i grows by at least four each time, and a field's end
    // is cut to the extra field's length.
    for (u32 i = 0; i + 4 <= extralength;) {
        u32 tag = getle16(x + i);
        u32 size = getle16(x + i + 2);
        u32 end = tmin(i + 4 + size, (u32)extralength);
        if (tag == extra_zip64) {
            zip64 = 1;
            u32 at = i + 4;
            // The 64-bit values are present only for header fields that are all ones, uncompressed
            // size first. With both present in a first field of 16 bytes, they are read at offsets
            // 4 and 12.
            if (u.file.size == size32max && at + 8 <= end) {
                u.file.size = getle64(x + at);
                at += 8;
            }
            if (remaining == size32max && at + 8 <= end) remaining = getle64(x + at);
        }
        i += 4 + size;
    }
    payload = namebuffer;
    len = 0;
    bool descriptor = (entryflags & entryflag_descriptor) != 0;
    if (!remaining && !descriptor) {
        state = state_signature;  // an empty entry gives nothing
        return true;
    }
    if (method == method_stored) {
        state = descriptor ? state_storeddescriptor : state_stored;
        scancrc = 0xFFFFFFFFu;
        scancount = 0;
    } else if (method == method_deflated) {
        inflater.open(decompress_raw);
        fed = 0;
        state = descriptor ? state_deflateddescriptor : state_deflated;
    } else {
        // The compressed bytes of an unsupported method are skipped as the header counts them,
        // while the entry's file information still goes out.
        printf("zip compression %u\n", (unsigned)method);
        afterskip = state_signature;
        state = state_skip;
    }
    sflags |= sflag_ready;  // the file information goes out first
    return true;
}

bool zip::skip() {
    // Waiting for a single byte is enough, as each pass takes whatever the queue holds. remaining
    // keeps the progress, so a skip larger than the queue can stretch over many calls.
    while (remaining) {
        if (!fill(1)) return truncated();
        u32 k = (u32)tmin((u64)(queuelen - queuepos), remaining);
        queuepos += k;
        remaining -= k;
    }
    state = afterskip;
    return true;
}

bool zip::readstored(unsigned n) {
    if (!remaining) {
        state = state_signature;
        return true;
    }
    if (!fill(1)) return truncated();
    u32 k = (u32)tmin((u64)tmin(queuelen - queuepos, (u32)n), remaining);
    handout(queue + queuepos, k);
    queuepos += k;
    remaining -= k;
    return true;
}

bool zip::readdeflated(unsigned n, bool descriptor) {
    unsigned char* p = nullptr;
    // Output is fetched before any input is given, so compressed data is fed only when the
    // inflater has nothing more to hand out.
    u32 k = inflater.read(&p, n);
    if (k && p) {
        handout(p, k);
        return true;
    }
    if (inflater.flags & flag_error) {
        callback(this, cmd_seterror, 0, 0, nullptr);
        return false;
    }
    if (inflater.state == decompressor::state_complete) {
        if (descriptor) {
            // The bytes fed beyond the stream's end go back to the queue.
            u32 beyond = tmin(fed - tmin(inflater.inused, fed), queuepos);
            queuepos -= beyond;
            state = state_descriptor;
        } else {
            afterskip = state_signature;  // compressed bytes the stream did not use
            state = state_skip;
        }
        return true;
    }
    if (!descriptor && !remaining) {
        // All of it was given and the stream still has not ended.
        callback(this, cmd_seterror, 0, 0, nullptr);
        return false;
    }
    if (!fill(1)) {
        if (srcended) inflater.close();
        return truncated();
    }
    u32 piece = tmin(queuelen - queuepos, feedpiece);
    if (!descriptor) piece = (u32)tmin((u64)piece, remaining);
    inflater.write(queue + queuepos, piece);
    queuepos += piece;
    fed += piece;
    if (!descriptor) {
        remaining -= piece;
        // The inflater is told that no more input comes once the entry's last compressed byte is
        // in, so it does not wait for the bytes of the next header.
        if (!remaining) inflater.close();
    }
    return true;
}

// Stored data with a descriptor: the data ends where a descriptor follows
// whose CRC and sizes are those of the bytes before it, with or without its
// signature. Every position is looked at once; the CRC so far is brought up
// to a position only where the sizes there match.
bool zip::readstoreddescriptor(unsigned n) {
    u32 w = zip64 ? 8 : 4;
    u32 shortest = 4 + 2 * w;
    u32 longest = 8 + 2 * w;
    // The result is not used: at the end of the input fewer bytes may still hold the shorter
    // descriptor, so the test of avail decides.
    fill(longest);
    if (flags & flag_error) return false;
    u32 avail = queuelen - queuepos;
    if (avail < longest && !srcended) return false;
    const u8* p = queue + queuepos;
    auto sizeat = [w](const u8* q) { return w == 8 ? getle64(q) : (u64)getle32(q); };
    u32 i = 0, summed = 0;  // scancrc covers p[0] to p[summed - 1]
    // Positions only grow, so each byte enters the CRC once, even when a candidate fails and the
    // search goes on.
    auto crcat = [&](u32 at) {
        scancrc = crcupdate(scancrc, p + summed, at - summed);
        summed = at;
        return ~scancrc;
    };
    u32 desc = 0;
    u32 limit = tmin((u32)n, avail);
    for (; i < limit; i++) {
        u64 count = scancount + i;
        u32 left = avail - i;
        if (left < shortest) break;
        // The signed form is tried first. For a five-byte entry it matches at i = 5, with the CRC
        // at 9 and the sizes at 13 and 17, all counted from p. The cheap size tests stand before
        // the CRC, which is computed only when they agree.
        if (left >= longest && getle32(p + i) == sig_descriptor && sizeat(p + i + 8) == count &&
            sizeat(p + i + 8 + w) == count && getle32(p + i + 4) == crcat(i)) {
            desc = longest;
            break;
        }
        if (sizeat(p + i + 4) == count && sizeat(p + i + 4 + w) == count && getle32(p + i) == crcat(i)) {
            desc = shortest;
            break;
        }
        // Too few bytes remain to judge the signed form here, and more may come; the position is
        // examined again in the next call.
        if (left < longest && !srcended) break;
    }
    // The bytes up to i are about to leave the queue, so the register must cover them now; the
    // next call starts its own count at its new first byte.
    crcat(i);
    handout(p, i);
    queuepos += i + desc;
    scancount += i;
    if (desc) {
        state = state_signature;
        return true;
    }
    // Reaching the last line means that the input has ended and fewer bytes are left than the
    // shortest descriptor needs.
    if (i) return true;
    return truncated();
}

bool zip::readdescriptor() {
    const u8* p = nullptr;
    // As many bytes are taken as a descriptor without signature has: 12, or 20 with 64-bit sizes.
    // If they begin with the signature, the descriptor is four bytes longer and the rest is
    // skipped. The values are not compared with the data.
    u32 n = zip64 ? descriptorsize + 8 : descriptorsize;
    if (!take(n, &p)) return truncated();
    if (getle32(p) == sig_descriptor) {
        remaining = 4;
        afterskip = state_signature;
        state = state_skip;
    } else {
        state = state_signature;
    }
    return true;
}

u32 zip_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return streamcodec_concb<zip>(m, command, a, b, ptr);
}

}  // namespace tw8

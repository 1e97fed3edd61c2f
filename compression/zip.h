// The zip module: a byte-stream module that writes a zip archive from
// file-information records, each followed by the file's bytes, or reads an
// archive and hands out a file-information record and the bytes of each
// entry. The first input it receives chooses the direction.
#pragma once
#include "compression/compressor.h"
#include "compression/decompressor.h"

namespace tw8 {

u32 zip_concb(void* m, unsigned command, int a, int b, const void* ptr);

enum : u8 {  // zip::zipflags
    zipflag_small = 0x01,     // deflate with the compressor's smaller-output set
    zipflag_store = 0x02,     // entries are stored, not deflated
    zipflag_buffered = 0x04,  // an entry's data is collected before its local header
    zipflag_plain = 0x08,     // entries without the extended-timestamp field
};

// An entry of the archive being written (arena, zeroed): what its local
// header said, and what its central entry says.
struct zipentrystruct {
    u8 wholestored;  // stored with method 0, its size known
    u8 plain;        // no extra field
    u16 dostime;
    u16 dosdate;
    u16 namelength;
    u16 entryflags;  // general-purpose flags of the local header
    u16 method;
    u32 crc;  // running CRC-32 register while the data comes, then the CRC
    u32 compressedsize;
    u32 uncompressedsize;
    u32 offset;  // of the local header
    u32 attributes;
    u32 mtime;
    char* name;
};

struct zip : streamcodec<zip> {
    enum : u32 {  // state
        state_first = 0,
        // reading
        state_signature = 1,
        state_localheader = 2,
        state_central = 3,
        state_nameextra = 4,
        state_centralrest = 5,
        state_end = 6,
        state_skip = 7,
        state_descriptor = 8,
        state_stored = 9,
        state_deflated = 10,
        state_deflateddescriptor = 11,
        state_comment = 16,
        state_finished = 17,
        state_storeddescriptor = 24,  // stored data whose end only its descriptor marks
        state_zip64end = 25,          // the size of a zip64 end record
        // writing
        state_nextrecord = 18,
        state_directory = 19,
        state_streamed = 20,
        state_buffered = 21,
        state_whole = 22,
        state_written = 23,
        state_refused = 999,
    };
    static const u32 namebuffersize = 512;

    u8 zipflags;
    // reading
    u8 zip64;     // the current entry's local header has a zip64 field
    u8 srcended;  // the input has ended: what the queue holds is all
    u8 closed;    // close was called
    u16 entryflags;
    u16 method;
    u16 namelength;
    u16 extralength;
    u32 state;
    u32 afterskip;  // the state that follows a skip
    u64 remaining;  // bytes still to take for the current step
    u32 scancrc;    // stored data with a descriptor: CRC-32 register of what went out
    u64 scancount;  // and its length
    u32 fed;        // compressed bytes given to the decompressor for this entry
    u8* queue;      // input taken and not yet used
    u32 queuecap;
    u32 queuepos;
    u32 queuelen;
    char* namebuffer;
    // writing
    u32 entrycount;
    u32 entrycapacity;
    u32 writeindex;  // next entry of the central directory
    u32 outsize;     // archive bytes so far: the offset of the next local header
    u32 cdoffset;
    u32 cdsize;
    u32 wholesize;  // of the entry stored whole
    u32 bufsize;    // the buffer of an entry stored whole or buffered
    u32 buffill;
    u8* buffer;
    zipentrystruct** entries;
    zipentrystruct* entry;
    decompressor inflater;
    compressor deflater;
    smem arena;  // entry records and their names

    zip() { init(nullptr); }
    ~zip() { exit(true); }
    void init(mem* m);
    void minit();
    void mexit();
    void mclose() { closed = 1; }

    bool proc(unsigned n);
    void archive(data* rec);
    void archive_setfiletime(unsigned t);
    void archive_stored(data* rec);
    void archive_compressed();
    void archive_crc32(const u8* bytes, u32 n);
    void archive_finishcompression();
    void archive_finishcompression_buffered();

private:
    bool first();
    bool nextrecord();
    bool streamed(bool buffered);
    bool whole();
    bool directory();
    void finishwhole();
    void todirectory();
    u8* out(u32 n);
    void moveout(compressor& c, bool tobuffer);
    void appendbuffer(const u8* p, u32 n);
    void releasebuffer();
    void writelocal(u16 flags, u16 method, u32 crc, u32 csize, u32 usize);
    void writeextra(u8* p, const zipentrystruct* e);

    bool inputended();
    void appendqueue(const u8* p, u32 n);
    bool fill(u32 n);
    bool take(u32 n, const u8** p);
    bool truncated();
    bool readsignature();
    bool readlocalheader();
    bool readnameextra();
    bool readstored(unsigned n);
    bool readdeflated(unsigned n, bool descriptor);
    bool readstoreddescriptor(unsigned n);
    bool readdescriptor();
    bool skip();
    void handout(const u8* p, u32 n);
};
TW8_MODULE_LAYOUT(zip)

}  // namespace tw8

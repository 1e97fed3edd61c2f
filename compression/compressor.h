// The compressor module: a byte-stream codec that deflates its input with
// zlib and wraps the deflate data in one of seven containers (raw, stored
// blocks, zlib, gzip, a one-entry zip archive and two zlib-headed variants).
#pragma once
#include "runtime/streamcodec.h"

struct z_stream_s;  // the deflate engine; only compressor.cpp knows it

namespace tw8 {

// Container kinds of compressor::open.
enum : unsigned {
    compress_raw = 202,         // raw deflate data
    compress_stored = 203,      // raw deflate data of stored blocks only
    compress_zlibheader = 204,  // zlib header, no trailer: no standard reader accepts it
    compress_gzip = 205,
    compress_zip = 206,         // a zip archive of one entry
    compress_zlibcrc = 207,     // zlib header, CRC-32 trailer: no standard reader accepts it
    compress_zlib = 208,        // a complete zlib stream (PDF FlateDecode)
};

u32 compressor_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct compressor : streamcodec<compressor> {
    enum : u32 {  // container states of proc
        state_unopened = 0,
        state_complete = 1,
        state_gzipheader = 2,
        state_zlibheader_notrailer = 3,
        state_zlibheader_crc = 4,
        state_zlibheader_adler = 5,
        state_zipheader = 6,
        state_gzipdata = 7,
        state_gziptrailer = 8,
        state_zipdata = 9,
        state_ziptrailer = 10,
        state_rawdata = 11,
        state_zlibdata_notrailer = 12,
        state_zlibdata = 13,
        state_zlibtrailer = 14,
    };
    enum : u32 { checksum_none = 0, checksum_crc32 = 1, checksum_adler32 = 2 };

    u8 small : 1;       // the smaller-output parameter set (else the faster one)
    u8 finished : 1;    // the engine is finished; only trailers remain
    u8 storedonly : 1;  // no engine: the input goes out as stored blocks
    u8 storedheld : 1;  // storedbuf holds a piece not yet written
    u32 state;
    u32 checksumkind;
    u32 checksum;  // of the uncompressed input
    u32 insize;    // uncompressed bytes taken, modulo 2^32
    u32 outsize;   // container bytes so far (the deflate data alone for zip)
    u16 dostime;
    u16 dosdate;
    u8 headerbytes[8];   // a zlib header or a trailer while it is being sent
    u8* trailerblock;    // zip local header, later the zip trailer
    char* entryname;     // zip entry name
    z_stream_s* engine;  // lives in arena
    unsigned char* storedbuf;  // the held piece of a stored-blocks stream
    u32 storedcap;
    u32 storedlen;
    smem arena;  // all engine memory and the two zip blocks

    compressor() { init(nullptr); }
    ~compressor() { exit(true); }
    void init(mem* m);
    void mexit();
    void msoftreset();

    bool open(unsigned kind, bool smallset, const char* name);
    using streamcodec<compressor>::write;
    u32 write(const void* bytes, unsigned n);
    void mclose();
    bool proc(unsigned hint);
    bool compress();

private:
    void startengine();
    void deflatepiece(const unsigned char* in, u32 n, bool last);
    void finishengine();
    void storepiece(const unsigned char* in, u32 n);
    void writestored(bool last);
    bool send(const u8* bytes, u32 n);
    bool sendzipheader();
    bool sendziptrailer();
};
TW8_MODULE_LAYOUT(compressor)

}  // namespace tw8

// The decompressor module: inflates raw deflate data, or a zlib or gzip
// stream whose header it recognises and whose trailer it checks, into a
// history buffer from which callers read and to which they give bytes back.
#pragma once
#include "runtime/module.h"

struct z_stream_s;  // the inflate engine; only decompressor.cpp knows it

namespace tw8 {

// Kinds of decompressor::open: raw deflate data, or any other kind for data
// behind a zlib or gzip header that the module recognises.
enum : unsigned { decompress_detect = 0, decompress_raw = 202 };

u32 decompressor_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct decompressor : module {
    enum : u32 {
        state_detect = 0,    // the first two bytes tell zlib from gzip
        state_start = 1,     // the engine is to be started
        state_inflate = 2,
        state_trailer = 3,   // the final block is decoded; the trailer is checked
        state_complete = 4,  // everything checked; nothing more is taken
        state_gzip = 9,      // the eight bytes behind the gzip magic
        state_gziphcrc = 10,
        state_gzipextra = 11,
        state_gzipname = 12,
        state_gzipcomment = 13,
        state_gzipreserved = 14,
    };
    enum : u8 { container_raw = 0, container_zlib = 1, container_gzip = 2 };
    enum : u8 { from_queue = 1, from_pin = 2 };

    u32 state;
    u8 gzipflags;
    u8 closed;     // the compressed input has ended (close, or the source's end)
    u8 container;  // which trailer follows the deflate data
    u8 lastfrom;   // where the last mread took its bytes: from_queue or from_pin
    u8 engfull;    // the last engine call filled its output space: it may hold more
    z_stream_s* engine;
    unsigned char* engbuf;  // input the engine has not used yet, kept between calls
    u32 engcap;
    u32 englen;
    u32 engpos;
    u8 field[8];  // header or trailer bytes gathered so far
    u32 fieldlen;
    unsigned char* queuebuf;  // compressed bytes given by write, not yet taken
    u32 queuecap;
    u32 queuefill;
    u32 queuepos;
    unsigned char* histbuf;  // inflated bytes
    u32 histcap;
    u32 histend;
    u32 histpos;
    u32 available;  // histend - histpos
    u32 inused;     // compressed bytes fed to the engine; at the end the stream's length
    u32 checksum;   // of the inflated bytes: Adler-32 (zlib) or CRC-32 (gzip)
    u32 outcount;   // inflated bytes, modulo 2^32

    decompressor() { init(nullptr); }
    ~decompressor() { exit(true); }
    void init(mem* m);
    void exit(bool final);
    void mexit();

    bool open(unsigned kind);
    u32 write(const void* bytes, unsigned n);
    u32 write(data* rec, data** out);
    u32 read(unsigned char** out, unsigned n);
    u32 rewind(unsigned n);
    bool close();
    bool proc(unsigned n);
    u32 mread(unsigned char** out, unsigned max, unsigned min);
    unsigned char* mreservemem(unsigned n);
    int merror(const char* fmt, int a = 0, int b = 0);

private:
    void unread(u32 n);
    bool gather(u32 n);
    bool startengine();
    bool inflatestep(unsigned n);
    bool trailer();
    bool nextgzipstate(bool namedone);
    void compact();
};
TW8_MODULE_LAYOUT(decompressor)

}  // namespace tw8

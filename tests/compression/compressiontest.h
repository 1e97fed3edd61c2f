// Helpers of the compression tests: a source module that hands out its bytes
// in pieces of a chosen size, test inputs, and the push and pull drivers of
// the compressor and the decompressor.
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compression/compressor.h"
#include "compression/decompressor.h"
#include "tests/testsupport.h"

namespace tw8test {

// A module that hands out `bytes` in pieces of at most `piece` bytes through
// 'C' and 'D', takes back with 'G' and sets its end-of-data flag once empty.
struct piecesource : tw8::module {
    std::string bytes;
    size_t pos;
    size_t piece;
    size_t last;  // size of the last piece handed out
    unsigned asks;

    explicit piecesource(std::string b, size_t p = 65536) : bytes(std::move(b)) {
        moduleinit(nullptr, "piecesource", concb);
        pos = 0;
        piece = p;
        last = 0;
        asks = 0;
    }

    static tw8::u32 concb(void* m, unsigned command, int a, int, const void* ptr) {
        piecesource* s = (piecesource*)m;
        switch (command) {
        case tw8::cmd_read:
        case tw8::cmd_readdata: {
            s->asks++;
            size_t k = std::min({s->piece, s->bytes.size() - s->pos, (size_t)(a > 0 ? a : 0)});
            s->len = (tw8::u32)k;
            s->type = tw8::type_bytestream;
            s->payload = k ? (void*)(s->bytes.data() + s->pos) : nullptr;
            if (command == tw8::cmd_read)
                *(unsigned char**)ptr = (unsigned char*)s->payload;
            else
                *(tw8::data**)ptr = s;
            s->pos += k;
            s->last = k;
            if (s->pos == s->bytes.size()) s->flags |= tw8::flag_end;
            return (tw8::u32)k;
        }
        case tw8::cmd_giveback: {
            size_t k = std::min((size_t)(a > 0 ? a : 0), s->last);
            s->pos -= k;
            s->last -= k;
            if (k) s->flags &= (tw8::u16)~tw8::flag_end;
            return (tw8::u32)k;
        }
        default:
            return 0;
        }
    }
};

// A sink that collects what is pushed into it with 'J' and counts 'N'.
struct collector : tw8::module {
    std::string bytes;
    unsigned ends;

    collector() {
        moduleinit(nullptr, "collector", concb);
        ends = 0;
    }

    static tw8::u32 concb(void* m, unsigned command, int a, int, const void* ptr) {
        collector* c = (collector*)m;
        if (command == tw8::cmd_write && a > 0) c->bytes.append((const char*)ptr, (size_t)a);
        if (command == tw8::cmd_endofinput) c->ends++;
        return command == tw8::cmd_write ? (tw8::u32)a : 0;
    }
};

inline std::string randombytes(size_t n, unsigned seed = 1) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = (char)(g() & 0xFF);
    return s;
}

// Real text: the system's own headers, concatenated up to n bytes.
inline std::string headertext(size_t n) {
    std::vector<std::string> files;
    for (auto& e : std::filesystem::directory_iterator("/usr/include"))
        if (e.is_regular_file() && e.path().extension() == ".h") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::string s;
    for (auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream b;
        b << in.rdbuf();
        s += b.str();
        if (s.size() >= n) break;
    }
    while (s.size() < n) s += s.empty() ? std::string("no headers\n") : s;
    s.resize(n);
    return s;
}

inline std::string readall(tw8::compressor& c, unsigned n = 65536) {
    std::string out;
    unsigned char* p;
    tw8::u32 k;
    while ((k = c.read(&p, n)) != 0) out.append((const char*)p, k);
    return out;
}

inline std::string readall(tw8::decompressor& d, unsigned n = 65536) {
    std::string out;
    unsigned char* p;
    tw8::u32 k;
    while ((k = d.read(&p, n)) != 0) out.append((const char*)p, k);
    return out;
}

// Pushes `in` in pieces of `piece` bytes, closes and reads the stream.
inline std::string compresspush(unsigned kind, bool small, const std::string& in, size_t piece = 65536,
                                const char* name = nullptr) {
    tw8::compressor c;
    c.open(kind, small, name);
    for (size_t i = 0; i < in.size(); i += piece) {
        size_t k = std::min(piece, in.size() - i);
        c.write(in.data() + i, (unsigned)k);
    }
    c.close();
    return readall(c);
}

// Pulls `in` from a source that hands it out in pieces of `piece` bytes.
inline std::string compresspull(unsigned kind, bool small, const std::string& in, size_t piece = 65536) {
    piecesource src(in, piece);
    tw8::compressor c;
    tw8::connect(&src, &c);
    c.open(kind, small, nullptr);
    return readall(c);
}

// Decompresses in push mode with writes of `piece` bytes; flags receives the
// module's flag word at the end.
inline std::string decompresspush(unsigned kind, const std::string& in, size_t piece, tw8::u16* flags,
                                  unsigned readsize = 65536) {
    tw8::decompressor d;
    d.open(kind);
    std::string out;
    unsigned char* p;
    tw8::u32 k;
    for (size_t i = 0; i < in.size(); i += piece) {
        size_t n = std::min(piece, in.size() - i);
        d.write(in.data() + i, (unsigned)n);
        while ((k = d.read(&p, readsize)) != 0) out.append((const char*)p, k);
    }
    d.close();
    out += readall(d, readsize);
    if (flags) *flags = d.flags;
    return out;
}

inline std::string decompresspull(unsigned kind, const std::string& in, size_t piece, tw8::u16* flags,
                                  unsigned readsize = 65536) {
    piecesource src(in, piece);
    tw8::decompressor d;
    tw8::connect(&src, &d);
    d.open(kind);
    std::string out = readall(d, readsize);
    if (flags) *flags = d.flags;
    return out;
}


inline std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += (char)c;
    return s;
}

}  // namespace tw8test

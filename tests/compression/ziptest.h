// Helpers of the zip tests: a source of file-information records, each
// followed by its bytes in pieces, and the drivers that write an archive
// with the zip module and read one back into a list of entries.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "compression/zip.h"
#include "compressiontest.h"

namespace tw8test {

struct zipentry {
    std::string name;
    std::string bytes;
    bool sizeknown = true;
    tw8::u32 mtime = 1700000000;
    char kind = tw8::kind_file;
    tw8::u64 size = 0;  // read back: the size the record gave
};

// Hands out, for every entry, a file-information record (permission 6, 4,
// 4) and then its bytes in pieces of at most `piece`; at the end a byte
// record with the end-of-data flag. Gives back bytes of the last piece.
struct recordsource : tw8::module {
    std::vector<zipentry> list;
    size_t index = 0;
    size_t pos = 0;
    size_t last = 0;
    bool headergiven = false;
    size_t piece;
    tw8::data rec;

    recordsource(std::vector<zipentry> l, size_t p) : list(std::move(l)), piece(p) {
        moduleinit(nullptr, "recordsource", concb);
    }

    static tw8::u32 concb(void* m, unsigned command, int a, int, const void* ptr) {
        recordsource* s = (recordsource*)m;
        if (command == tw8::cmd_giveback) {
            size_t k = std::min((size_t)(a > 0 ? a : 0), s->last);
            s->pos -= k;
            s->last -= k;
            return (tw8::u32)k;
        }
        if (command != tw8::cmd_readdata) return 0;
        tw8::data& r = s->rec;
        tw8::memset0(&r, sizeof r);
        *(tw8::data**)ptr = &r;
        s->last = 0;
        for (;;) {
            if (s->index >= s->list.size()) {
                r.type = tw8::type_bytestream;
                r.flags = tw8::flag_end;
                return 0;
            }
            zipentry& e = s->list[s->index];
            if (!s->headergiven) {
                s->headergiven = true;
                s->pos = 0;
                r.type = tw8::type_file;
                r.u.file.perm[0] = 6;
                r.u.file.perm[1] = r.u.file.perm[2] = 4;
                r.u.file.kind = (tw8::u8)e.kind;
                r.u.file.mtime = e.mtime;
                r.u.file.size = e.bytes.size();
                if (!e.sizeknown) r.u.file.fileflags = tw8::fileflag_sizeunknown;
                r.payload = (void*)e.name.c_str();
                r.len = (tw8::u32)e.name.size() + 1;
                return 1;
            }
            size_t k = std::min({s->piece, e.bytes.size() - s->pos, (size_t)(a > 0 ? a : 0)});
            if (!k) {
                s->index++;
                s->headergiven = false;
                continue;
            }
            r.type = tw8::type_bytestream;
            r.payload = (void*)(e.bytes.data() + s->pos);
            r.len = (tw8::u32)k;
            s->pos += k;
            s->last = k;
            return (tw8::u32)k;
        }
    }
};

// The archive the zip module makes of the entries, pulled in reads of
// readsize bytes; flags receives the module's flags at the end.
inline std::string writezip(const std::vector<zipentry>& entries, tw8::u8 zipflags, size_t piece = 65536,
                            unsigned readsize = 4096, tw8::u16* flags = nullptr) {
    recordsource src(entries, piece);
    tw8::zip z;
    tw8::connect(&src, &z);
    z.zipflags = zipflags;
    std::string out;
    for (int guard = 0; guard < 10000000; guard++) {
        tw8::data* d = nullptr;
        tw8::u32 k = z.read(&d, readsize);
        if (!k) break;
        out.append((const char*)d->payload, d->len);
    }
    if (flags) *flags = z.flags;
    return out;
}

// The entries the zip module reads from an archive given in pieces of
// `piece` bytes; flags receives the module's flags at the end.
inline std::vector<zipentry> readzip(const std::string& archive, size_t piece, tw8::u16* flags = nullptr,
                                     unsigned readsize = 4096) {
    piecesource src(archive, piece);
    tw8::zip z;
    tw8::connect(&src, &z);
    std::vector<zipentry> got;
    for (int guard = 0; guard < 10000000; guard++) {
        tw8::data* d = nullptr;
        tw8::u32 k = z.read(&d, readsize);
        if (!k) break;
        if (d->type == tw8::type_file) {
            zipentry e;
            e.name = (const char*)d->payload;
            e.size = d->u.file.size;
            e.sizeknown = !(d->u.file.fileflags & tw8::fileflag_sizeunknown);
            e.mtime = d->u.file.mtime;
            got.push_back(e);
        } else if (!got.empty()) {
            got.back().bytes.append((const char*)d->payload, d->len);
        }
    }
    if (flags) *flags = z.flags;
    return got;
}

// Takes what a zip module pushes: file-information records ('K') start an
// entry, bytes ('J') go to the last one, or to `bytes` before any.
struct entrycollector : tw8::module {
    std::vector<zipentry> got;
    std::string bytes;

    entrycollector() { moduleinit(nullptr, "entrycollector", concb); }

    static tw8::u32 concb(void* m, unsigned command, int a, int, const void* ptr) {
        entrycollector* c = (entrycollector*)m;
        if (command == tw8::cmd_writedata && ptr) {
            const tw8::data* d = (const tw8::data*)ptr;
            if (d->type == tw8::type_file) {
                zipentry e;
                e.name = (const char*)d->payload;
                c->got.push_back(e);
            } else if (d->payload) {
                (c->got.empty() ? c->bytes : c->got.back().bytes).append((const char*)d->payload, d->len);
            }
            return 1;
        }
        if (command == tw8::cmd_write && a > 0) {
            (c->got.empty() ? c->bytes : c->got.back().bytes).append((const char*)ptr, (size_t)a);
            return (tw8::u32)a;
        }
        return 0;
    }
};

inline tw8::u32 le32at(const std::string& s, size_t at) {
    return (tw8::u32)(unsigned char)s[at] | (tw8::u32)(unsigned char)s[at + 1] << 8 |
           (tw8::u32)(unsigned char)s[at + 2] << 16 | (tw8::u32)(unsigned char)s[at + 3] << 24;
}
inline unsigned le16at(const std::string& s, size_t at) {
    return (unsigned char)s[at] | (unsigned)(unsigned char)s[at + 1] << 8;
}

}  // namespace tw8test

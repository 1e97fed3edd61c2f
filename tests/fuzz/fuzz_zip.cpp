// Fuzz target of the zip module. Every input is
//   - read as an archive, handed out in pieces whose size its length
//     chooses: once the input is used up the reader has ended, with its end
//     flag or its error flag;
//   - written as the entries of an archive (its thirds), in the writer mode
//     its length chooses, and read back: the same entries must come out.
// A failed check aborts; so does any sanitizer report.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "compression/zip.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using tw8fuzz::check;

struct entry {
    std::string name;
    std::string bytes;
};

// Hands out each entry as a file-information record and its bytes in
// pieces, then a byte record with the end flag.
struct recordsource : tw8::module {
    const std::vector<entry>* list;
    size_t index;
    size_t pos;
    bool headergiven;
    bool sizeknown;
    size_t piece;
    tw8::data rec;
};

tw8::u32 recordsource_concb(void* m, unsigned command, int a, int, const void* ptr) {
    recordsource* s = (recordsource*)m;
    if (command != tw8::cmd_readdata) return 0;
    tw8::data& r = s->rec;
    tw8::memset0(&r, sizeof r);
    *(tw8::data**)ptr = &r;
    for (;;) {
        if (s->index >= s->list->size()) {
            r.type = tw8::type_bytestream;
            r.flags = tw8::flag_end;
            return 0;
        }
        const entry& e = (*s->list)[s->index];
        if (!s->headergiven) {
            s->headergiven = true;
            s->pos = 0;
            r.type = tw8::type_file;
            r.checkdefaults();
            r.u.file.size = e.bytes.size();
            if (!s->sizeknown) r.u.file.fileflags = tw8::fileflag_sizeunknown;
            r.payload = (void*)e.name.c_str();
            return 1;
        }
        size_t k = e.bytes.size() - s->pos;
        if (k > s->piece) k = s->piece;
        if (a >= 0 && k > (size_t)a) k = (size_t)a;
        if (!k) {
            s->index++;
            s->headergiven = false;
            continue;
        }
        r.type = tw8::type_bytestream;
        r.payload = (void*)(e.bytes.data() + s->pos);
        r.len = (tw8::u32)k;
        s->pos += k;
        return (tw8::u32)k;
    }
}

// Reads an archive from `src` (already connected to z): the entries, and
// whether the reader ended with its error flag.
bool readentries(tw8::zip& z, std::vector<entry>& got) {
    for (int guard = 0;; guard++) {
        check(guard < 50000000);
        tw8::data* d = nullptr;
        tw8::u32 k = z.read(&d, 4096);
        if (!k) break;
        check(d != nullptr);
        if (d->type == tw8::type_file) {
            entry e;
            e.name = (const char*)d->payload;
            got.push_back(e);
        } else {
            check(!got.empty() && d->type == tw8::type_bytestream && d->len <= 4096);
            got.back().bytes.append((const char*)d->payload, d->len);
        }
    }
    check(z.flags & (tw8::flag_end | tw8::flag_error));
    return (z.flags & tw8::flag_error) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    {
        tw8fuzz::source src;
        tw8fuzz::initsource(src, data, size, 1 + size % 97);
        tw8::zip z;
        tw8::connect(&src, &z);
        std::vector<entry> got;
        readentries(z, got);
    }

    static const tw8::u8 modes[8] = {
        0,
        tw8::zipflag_store,
        tw8::zipflag_buffered,
        tw8::zipflag_store | tw8::zipflag_buffered,
        tw8::zipflag_small,
        tw8::zipflag_plain | tw8::zipflag_store,
        tw8::zipflag_small | tw8::zipflag_buffered,
        tw8::zipflag_plain,
    };
    std::vector<entry> entries(3);
    size_t third = size / 3;
    for (size_t i = 0; i < 3; i++) {
        entries[i].name = std::string(1, (char)('a' + i));
        entries[i].bytes.assign((const char*)data + i * third, i == 2 ? size - 2 * third : third);
    }
    tw8::u8 mode = modes[size % 8];
    bool sizeknown = (size / 8) % 2 == 0;
    recordsource src;
    tw8::memset0(&src, sizeof src);
    src.moduleinit(nullptr, "recordsource", recordsource_concb);
    src.list = &entries;
    src.sizeknown = sizeknown;
    src.piece = 1 + size % 509;
    tw8::zip writer;
    tw8::connect(&src, &writer);
    writer.zipflags = mode;
    std::string archive;
    for (int guard = 0;; guard++) {
        check(guard < 50000000);
        unsigned char* p = nullptr;
        tw8::u32 k = writer.read(&p, 4096);
        if (!k) break;
        archive.append((const char*)p, k);
    }
    check((writer.flags & (tw8::flag_end | tw8::flag_error)) == tw8::flag_end);

    tw8fuzz::source asrc;
    tw8fuzz::initsource(asrc, (const tw8::u8*)archive.data(), archive.size(), 1 + size % 61);
    tw8::zip reader;
    tw8::connect(&asrc, &reader);
    std::vector<entry> got;
    check(!readentries(reader, got));
    // An empty entry stored whole has no data, and the reader passes it over.
    std::vector<entry> want;
    for (auto& e : entries)
        if (!e.bytes.empty() || !sizeknown || !(mode & tw8::zipflag_store)) want.push_back(e);
    check(got.size() == want.size());
    for (size_t i = 0; i < got.size(); i++) check(got[i].name == want[i].name && got[i].bytes == want[i].bytes);
    return 0;
}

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
#include "tests/compression/ziptest.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using tw8fuzz::check;
using tw8test::zipentry;

// Reads an archive from `src` (already connected to z): the entries, and
// whether the reader ended with its error flag.
bool readentries(tw8::zip& z, std::vector<zipentry>& got) {
    for (int guard = 0;; guard++) {
        check(guard < 50000000);
        tw8::data* d = nullptr;
        tw8::u32 k = z.read(&d, 4096);
        if (!k) break;
        check(d != nullptr);
        if (d->type == tw8::type_file) {
            zipentry e;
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
        std::vector<zipentry> got;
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
    tw8::u8 mode = modes[size % 8];
    bool sizeknown = (size / 8) % 2 == 0;
    std::vector<zipentry> entries(3);
    size_t third = size / 3;
    for (size_t i = 0; i < 3; i++) {
        entries[i].name = std::string(1, (char)('a' + i));
        entries[i].bytes.assign((const char*)data + i * third, i == 2 ? size - 2 * third : third);
        entries[i].sizeknown = sizeknown;
    }
    tw8::u16 flags = 0;
    std::string archive = tw8test::writezip(entries, mode, 1 + size % 509, 4096, &flags);
    check((flags & (tw8::flag_end | tw8::flag_error)) == tw8::flag_end);

    tw8fuzz::source asrc;
    tw8fuzz::initsource(asrc, (const tw8::u8*)archive.data(), archive.size(), 1 + size % 61);
    tw8::zip reader;
    tw8::connect(&asrc, &reader);
    std::vector<zipentry> got;
    check(!readentries(reader, got));
    // An empty entry stored whole has no data, and the reader passes it over.
    std::vector<zipentry> want;
    for (auto& e : entries)
        if (!e.bytes.empty() || !sizeknown || !(mode & tw8::zipflag_store)) want.push_back(e);
    check(got.size() == want.size());
    for (size_t i = 0; i < got.size(); i++) check(got[i].name == want[i].name && got[i].bytes == want[i].bytes);
    return 0;
}

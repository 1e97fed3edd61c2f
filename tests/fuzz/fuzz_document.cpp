// The whole road of a tagged-text document: file, preprocessor, define,
// bintext, text processor, PDF. The input holds the document and up to three
// files it may include, apart by a 0x1E byte; they lie in memory as the
// built-in resources. Includes (cycles among them) and macros are fuzzed with
// the rest; the result is a PDF whose cross-reference table holds, or no
// output at all.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "document/bintext.h"
#include "document/textprocessor.h"
#include "runtime/file.h"
#include "script/define.h"
#include "script/preprocessor.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using tw8fuzz::check;

const char* const names[4] = {"tw8fuzz-doc.txt", "tw8fuzz-a.txt", "tw8fuzz-b.txt", "tw8fuzz-c.txt"};

void put32(std::vector<tw8::u8>& b, size_t at, size_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (tw8::u8)(v >> (8 * i));
}

// The resource table of Part form: count at 8, table offset at 12, entries of
// {name offset, data offset, size}.
std::vector<tw8::u8> table(const std::vector<std::string>& files) {
    size_t count = files.size();
    std::vector<tw8::u8> b(16 + 12 * count, 0);
    put32(b, 8, count);
    put32(b, 12, 16);
    for (size_t i = 0; i < count; i++) {
        size_t name = b.size();
        b.insert(b.end(), names[i], names[i] + strlen(names[i]) + 1);
        size_t data = b.size();
        b.insert(b.end(), files[i].begin(), files[i].end());
        put32(b, 16 + 12 * i, name);
        put32(b, 16 + 12 * i + 4, data);
        put32(b, 16 + 12 * i + 8, files[i].size());
    }
    return b;
}

bool at(const std::string& o, size_t off, const char* s) { return o.compare(off, strlen(s), s) == 0; }

// Every object the cross-reference table names begins at its offset.
void checkfile(const std::string& o) {
    check(at(o, 0, "%PDF-1."));
    check(o.size() > 16 && at(o, o.size() - 6, "%%EOF\n"));
    size_t s = o.rfind("startxref\n");
    check(s != std::string::npos);
    size_t xref = strtoul(o.c_str() + s + 10, nullptr, 10);
    check(at(o, xref, "xref 0 "));
    size_t count = strtoul(o.c_str() + xref + 7, nullptr, 10);
    size_t e = o.find('\n', xref) + 1 + 20;
    for (size_t i = 1; i < count; i++, e += 20) {
        check(e + 20 <= o.size());
        char head[24];
        snprintf(head, sizeof head, "%zu 0 obj ", i);
        check(at(o, strtoul(o.c_str() + e, nullptr, 10), head));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every include of a file repeats its scripts: few of both, so that a
    // run stays short under the sanitizers.
    if (size > 1 << 16 || !tw8fuzz::fewscriptsin(data, size) || tw8fuzz::countword(data, size, "include", 7) > 32)
        return 0;
    std::vector<std::string> files(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0x1E && files.size() < 4)
            files.emplace_back();
        else
            files.back() += (char)data[i];
    }
    std::vector<tw8::u8> blob = table(files);
    tw8::resourcesettable(blob.data());
    {
        tw8::file in;
        tw8::preprocessor pre;
        tw8::define def;
        tw8::bintext codec;
        tw8::textprocessor tp;
        tp.scriptsteps = tw8fuzz::scriptsteps;
        def.growthlimit = 1 << 14;  // the text that macros add: a few pages
        check(in.open(names[0]));
        pre.notesource(in);
        tw8::connect(&in, &pre);
        tw8::connect(&pre, &def);
        tw8::connect(&def, &codec);
        tw8::connect(&codec, &tp);
        if (size) tp.tpflags |= data[0] & (tw8::textprocessor::tpflag_pdf10 | tw8::textprocessor::tpflag_small);
        std::string out;
        for (int guard = 0; guard < 10000000; guard++) {
            unsigned char* b = nullptr;
            tw8::u32 k = tp.read(&b, 65536);
            if (!k) break;
            out.append((const char*)b, k);
        }
        if (!out.empty() || !(tp.flags & tw8::flag_error)) checkfile(out);
    }
    tw8::resourcesettable(nullptr);
    return 0;
}

// Helpers of the font tests: a font reader joined to a file, and a font
// reader fed from bytes in memory.
#pragma once
#include <string>
#include <vector>

#include "fonts/ttf.h"
#include "runtime/file.h"
#include "tests/fuzz/fuzzsupport.h"

namespace tw8test {

// A font file opened in a file module that feeds a font reader.
struct openfont {
    tw8::file f;
    tw8::ttf t;
    bool ok;
    openfont(const std::string& path, unsigned index = 0) {
        ok = f.open(path.c_str());
        tw8::connect(&f, &t);
        ok = ok && t.open(index);
    }
};

// A font reader fed from bytes in memory, piece bytes a read at most.
struct memfont {
    std::vector<unsigned char> data;
    tw8fuzz::source src;
    tw8::ttf t;
    bool ok;
    explicit memfont(const std::vector<unsigned char>& bytes, unsigned index = 0, size_t piece = 0) : data(bytes) {
        tw8fuzz::initsource(src, data.data(), data.size(), piece);
        tw8::connect(&src, &t);
        ok = t.open(index);
    }
};

}  // namespace tw8test

// The preview's font files for the tests: Debian's metric-compatible
// Liberation fonts (fonts-liberation2) under the names the glyph cache
// opens in the working directory.
#pragma once
#include <string>

#include "tests/testsupport.h"

namespace tw8test {

inline void previewfonts(const tempdir& d) {
    const std::string from = "/usr/share/fonts/truetype/liberation2/";
    const char* const names[][2] = {{"LiberationSans-Regular.ttf", "helvetica.ttf"},
                                    {"LiberationSans-Bold.ttf", "helvetica-bold.ttf"},
                                    {"LiberationMono-Regular.ttf", "courier.ttf"},
                                    {"LiberationMono-Bold.ttf", "courier-bold.ttf"}};
    for (auto& n : names) d.write(n[1], readfile(from + n[0]));
}

}  // namespace tw8test

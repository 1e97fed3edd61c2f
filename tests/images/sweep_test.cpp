// Mutation sweep of the image fixtures: every truncation and a few byte
// changes at every position go through the reader whole and in pieces; the
// stream must fit its header and a small image must survive the tw8 round
// trip (the same checks as the fuzz target). Under the sanitizer build this
// is the hostile-input run of every decoder.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fuzz/imagecheck.h"
#include "tests/testsupport.h"

namespace {

void sweep(const std::string& path) {
    std::string bytes = tw8test::readfile(path);
    std::string name = path.substr(path.rfind('/') + 1);
    const struct {
        const char* prefix;
        tw8fuzz::decoder by;
    } prefixes[] = {{"png_", tw8fuzz::by_png}, {"jpg_", tw8fuzz::by_jpg}, {"bmp_", tw8fuzz::by_bmp},
                    {"pcx_", tw8fuzz::by_pcx}, {"cups_", tw8fuzz::by_cups}};
    tw8fuzz::decoder direct = tw8fuzz::by_reader;
    for (auto& p : prefixes)
        if (name.compare(0, strlen(p.prefix), p.prefix) == 0) direct = p.by;
    auto run = [&](const std::string& b, const char* what, size_t at) {
        for (size_t piece : {(size_t)0, (size_t)61}) {
            tw8fuzz::imagecheck c = tw8fuzz::checkimage((const tw8::u8*)b.data(), b.size(), piece);
            ASSERT_TRUE(c.ok) << path << " " << what << " at " << at << " in pieces of " << piece;
        }
        // The file's codec pulled directly, in pieces of 7 bytes.
        if (direct != tw8fuzz::by_reader) {
            ASSERT_TRUE(tw8fuzz::checkimage((const tw8::u8*)b.data(), b.size(), 7, direct).ok) << path << " " << what << " at " << at;
        }
    };
    tw8fuzz::imagecheck whole = tw8fuzz::checkimage((const tw8::u8*)bytes.data(), bytes.size(), 0);
    EXPECT_TRUE(whole.ok) << path;
    EXPECT_EQ(whole.decoded, path.find("truncated") == std::string::npos) << path;
    // Every position of the headers, a spread of positions over the rest.
    size_t step = bytes.size() > 320 ? bytes.size() / 256 : 1;
    auto positions = [&](auto f) {
        for (size_t i = 0; i < bytes.size(); i += (i < 64 ? 1 : step)) f(i);
    };
    positions([&](size_t n) { run(bytes.substr(0, n), "truncated", n); });
    positions([&](size_t i) {
        for (int v : {0x00, 0xFF, bytes[i] ^ 0x01, bytes[i] ^ 0x80, bytes[i] + 1}) {
            std::string m = bytes;
            m[i] = (char)v;
            run(m, "changed", i);
        }
    });
}

TEST(imagesweep, fixtures_survive_truncation_and_changes) {
    tw8test::capture quiet;  // diagnostics of broken files
    std::string dir = tw8test::sourcedir() + "/tests/fixtures/images";
    unsigned files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        sweep(e.path().string());
        files++;
    }
    EXPECT_GE(files, 6u);
}

}  // namespace

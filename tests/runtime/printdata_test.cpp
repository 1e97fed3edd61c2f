// The one-line console form of data records and the names of types and mime
// codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/calendar.h"
#include "runtime/module.h"
#include "tests/testsupport.h"

namespace {

// The capture lives for this one call, so the text returned belongs to a single record.
std::string printed(tw8::data& d) {
    tw8test::capture out;
    d.printdata();
    return out.text();
}

// Every field starts at zero because printdata leaves out several parts that are zero. A test then
// sets just the fields whose text it expects.
tw8::data blank(tw8::u8 type) {
    tw8::data d;
    memset(&d, 0, sizeof d);
    d.type = type;
    return d;
}

TEST(printdata, byte_streams) {
    tw8::data d = blank(6);
    d.len = 12;
    d.u.bytes.source = tw8::source_file;
    d.u.bytes.pos = 100;
    d.u.bytes.size = 2048;
    EXPECT_EQ(printed(d), "bytestream data 12 bytes file pos 100 size 2048 \n");
    // Starting again from a blank record drops the source, position and size, and their words
    // vanish from the line. The first record had no mime or charset set and shows neither.
    d = blank(6);
    d.len = 3;
    d.u.bytes.mime = 10;
    d.u.bytes.charset = tw8::charset_latin1;
    EXPECT_EQ(printed(d), "bytestream data 3 bytes mime pdf latin-1 \n");
}

TEST(printdata, file_information) {
    tw8::u32 t = tw8::time_encode1970(2, 3, 2024, 4, 5, 6);
    // Each tail is what follows the path column. After a six character kind label comes an 18
    // character field, filled with blanks for a dir or pipe, so that perm lines up: "size", 9
    // blanks, "1234" and a blank make 18. Flag 1 gives "link to" and the target at the end; flag 2
    // prints "unknown" even though the size is 99. An unnamed kind prints its number, 90 for 'Z',
    // and its longer label shifts the rest.
    struct {
        tw8::u8 kind, flags, major, minor;
        tw8::u64 size;
        const char* target;
        std::string tail;
    } cases[] = {
        {'7', 0, 0, 0, 0, nullptr, "        dir   " + std::string(18, ' ') + "perm 755 02.03.2024 04:05:06"},
        {'8', 0, 0, 0, 1234, nullptr, "        file  size         1234 perm 755 02.03.2024 04:05:06"},
        {'8', 0, 0, 0, 0, nullptr, "        file  size            0 perm 755 02.03.2024 04:05:06"},
        {'8', 2, 0, 0, 99, nullptr, "        file  size unknown      perm 755 02.03.2024 04:05:06"},
        {':', 0, 4, 64, 0, nullptr, "        chdev             4, 64 perm 755 02.03.2024 04:05:06"},
        {';', 0, 0, 0, 0, nullptr, "        pipe  " + std::string(18, ' ') + "perm 755 02.03.2024 04:05:06"},
        {'8', 1, 0, 0, 5, "target.txt", "link to file  size            5 perm 755 02.03.2024 04:05:06 target.txt"},
        {'Z', 0, 0, 0, 0, nullptr, "        type 90 " + std::string(18, ' ') + "perm 755 02.03.2024 04:05:06"},
    };
    for (auto& c : cases) {
        char buf[200];
        memset(buf, 0, sizeof buf);
        strcpy(buf, "/some/path");
        // The link target is a second string directly behind the path's NUL, the same layout that
        // os_fileinfo fills in.
        if (c.target) strcpy(buf + strlen(buf) + 1, c.target);
        tw8::data d = blank(7);
        d.payload = buf;
        d.len = sizeof buf;
        d.u.file.kind = c.kind;
        d.u.file.fileflags = c.flags;
        d.u.file.devmajor = c.major;
        d.u.file.devminor = c.minor;
        d.u.file.size = c.size;
        d.u.file.perm[0] = 7;
        d.u.file.perm[1] = 5;
        d.u.file.perm[2] = 5;
        d.u.file.mtime = t;
        // The path is padded to 64 columns: 10 characters and 54 blanks.
        std::string path = "/some/path" + std::string(54, ' ');
        EXPECT_EQ(printed(d), "file " + path + " " + c.tail + "\n") << c.kind;
    }
}

TEST(printdata, scanlines_and_others) {
    tw8::data d = blank(13);
    d.u.scan.xs = 640;
    d.u.scan.ys = 480;
    d.u.scan.ln = 7;
    d.u.scan.format = 888;
    d.u.scan.scanflags = 0x05;
    EXPECT_EQ(printed(d), "scanline 640x480 ln 7 format 888 upsidedown analog \n");
    d = blank(215);
    EXPECT_EQ(printed(d), " \n");
    d = blank(99);
    EXPECT_EQ(printed(d), "--- \n");
    d = blank(43);
    EXPECT_EQ(printed(d), "register16bit read  \n");
    d = blank(40);
    // Unlike the other records here, this one ends without a newline.
    EXPECT_EQ(printed(d), "message ");
    // A code without a name gives "?" and not a null pointer.
    EXPECT_STREQ(tw8::data::getmimestring(19), "?");
    EXPECT_STREQ(tw8::data::getmimestring(18), "zip");
}

}  // namespace

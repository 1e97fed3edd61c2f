// Directory listing and file filter on a temporary tree, the path helpers
// (checked against Python's posixpath for random paths), the whole-file
// loaders and the memory dump.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/dir.h"
#include "runtime/module.h"
#include "runtime/os.h"
#include "runtime/str.h"
#include "runtime/textbuffer.h"
#include "tests/testsupport.h"

namespace {

// A module head that only pulls through its input pin.
struct puller : tw8::module {
    // Answers 0 to whatever command arrives. The tests call through inpin, so a command lands in
    // the module connected on the other side and this callback plays no part in the results.
    static tw8::u32 concb(void*, unsigned, int, int, const void*) { return 0; }
    puller() { moduleinit(nullptr, "puller", concb); }
};

// The tree the listing tests run on.
struct tree {
    tw8test::tempdir d;
    // Makes eight entries in an order that is not the sorted one. The directory sub2.c has a name
    // like a source file, so a pattern alone cannot tell it from a file; only a kind option can.
    tree() {
        d.write("B.txt", "bee");
        d.write("a.txt", "a");
        d.write("c.c", "int c;");
        d.write("d.h", "");
        mkdir(d.file("sub").c_str(), 0700);
        mkdir(d.file("sub2.c").c_str(), 0700);
        // The target is relative, so it resolves against the directory holding the link. The same
        // text, "a.txt", is what the records later carry as link target.
        if (symlink("a.txt", d.file("link.txt").c_str()) != 0) ADD_FAILURE() << "symlink";
        // symlink does not check its target, so this call succeeds although "missing" is never
        // made. Following the link fails, which gives the listing an entry that is neither file
        // nor directory.
        if (symlink("missing", d.file("dangling.txt").c_str()) != 0) ADD_FAILURE() << "symlink";
    }
    std::string p(const std::string& name) const { return d.file(name); }
};

// Drains a source through a sink that lives only for this call. A test that wants to go on pulling
// afterwards has to connect a sink of its own.
std::vector<std::string> pulllines(tw8::module* source) {
    puller sink;
    tw8::connect(source, &sink);
    std::vector<std::string> out;
    // A line's result is its length plus one, so even an empty line counts as a line and 0 can
    // only mean the end. The text is copied at once because the pointer leads into memory of the
    // source.
    char* line = nullptr;
    while (sink.inpin.call(tw8::cmd_getline, 0, 0, &line)) out.push_back(line);
    return out;
}

// Takes one listing through its life: open, drain, restart, give back, and then the commands a
// listing answers without delivering an entry.
TEST(dir, lists_sorted_ignoring_case) {
    tree t;
    tw8::dir d;
    ASSERT_TRUE(d.open(t.d.path().c_str()));
    EXPECT_TRUE(d.flags & tw8::flag_open);
    // The count is known right after open, before a line is pulled. Eight is what the tree made,
    // so "." and ".." are not among the entries.
    EXPECT_EQ(d.count, 8u);
    std::vector<std::string> expected;
    // In byte order "B.txt" would come first, as 'B' is 0x42 and 'a' is 0x61. "d.h" precedes
    // "dangling.txt" because '.' sorts before 'a', and "sub" precedes "sub2.c" as its prefix.
    for (const char* n : {"a.txt", "B.txt", "c.c", "d.h", "dangling.txt", "link.txt", "sub", "sub2.c"})
        expected.push_back(t.p(n));
    EXPECT_EQ(pulllines(&d), expected);
    EXPECT_TRUE(d.flags & tw8::flag_end);

    // 'H' starts again without listing anew; 'G' gives the last line again.
    puller sink;
    // The sink inside pulllines is gone by now, so the listing needs a new partner before commands
    // can reach it.
    tw8::connect(&d, &sink);
    EXPECT_EQ(sink.inpin.call(tw8::cmd_restart), 1u);
    EXPECT_FALSE(d.flags & tw8::flag_end);
    char* line = nullptr;
    ASSERT_EQ(sink.inpin.call(tw8::cmd_getline, 0, 0, &line), t.p("a.txt").size() + 1);
    // Steps back by one entry, so the next getline delivers a.txt a second time and B.txt only
    // after that.
    EXPECT_EQ(sink.inpin.call(tw8::cmd_giveback), 1u);
    ASSERT_TRUE(sink.inpin.call(tw8::cmd_getline, 0, 0, &line));
    EXPECT_EQ(std::string(line), t.p("a.txt"));
    unsigned char* bytes = nullptr;
    // A byte read delivers one entry, with a newline behind the path, even though 4096 bytes would
    // have room for the rest of the listing.
    unsigned n = sink.inpin.call(tw8::cmd_read, 4096, 0, &bytes);
    EXPECT_EQ(std::string((char*)bytes, n), t.p("B.txt") + "\n");
    // Six entries are still unread here, so nobyte does not mean the end: a listing does not hand
    // out single bytes.
    EXPECT_EQ(sink.inpin.call(tw8::cmd_readbyte), tw8::nobyte);
    EXPECT_EQ(sink.inpin.call(tw8::cmd_tick), 1u);
    EXPECT_EQ(sink.inpin.call(tw8::cmd_write, 1, 0, "x"), 0u);
}

// Pulls the listing as records. The record handed out is the dir module itself, so its fields hold
// the current entry only until the next pull.
TEST(dir, records_carry_file_information) {
    tree t;
    tw8::dir d;
    ASSERT_TRUE(d.open(t.d.path().c_str()));
    puller sink;
    tw8::connect(&d, &sink);
    // Kind and size describe what a link leads to, while the link flag describes the entry itself.
    // So link.txt is a file of size 1, the size of a.txt, and dangling.txt has kind_other and size
    // 0.
    struct want {
        const char* name;
        tw8::u8 kind;
        tw8::u64 size;
        bool link;
        const char* target;
    } wants[] = {
        {"a.txt", tw8::kind_file, 1, false, nullptr},
        {"B.txt", tw8::kind_file, 3, false, nullptr},
        {"c.c", tw8::kind_file, 6, false, nullptr},
        {"d.h", tw8::kind_file, 0, false, nullptr},
        {"dangling.txt", tw8::kind_other, 0, true, "missing"},
        {"link.txt", tw8::kind_file, 1, true, "a.txt"},
        {"sub", tw8::kind_dir, 0, false, nullptr},
        {"sub2.c", tw8::kind_dir, 0, false, nullptr},
    };
    // A pull moves on by one entry, so the table must stand in the order of the listing.
    for (const want& w : wants) {
        tw8::data* r = nullptr;
        ASSERT_EQ(sink.inpin.call(tw8::cmd_readpacket, 0, 0, &r), 1u) << w.name;
        ASSERT_EQ(r, (tw8::data*)&d);
        EXPECT_EQ(r->type, tw8::type_file);
        // The length covers the whole 1024-byte area, not just the path, because a link target may
        // follow the path in it.
        EXPECT_EQ(r->len, 1024u);
        const char* path = (const char*)r->payload;
        EXPECT_EQ(std::string(path), t.p(w.name));
        EXPECT_EQ(r->u.file.kind, w.kind) << w.name;
        EXPECT_EQ(r->u.file.size, w.size) << w.name;
        EXPECT_EQ((r->u.file.fileflags & tw8::fileflag_link) != 0, w.link) << w.name;
        // The target begins one byte after the path's terminator: the area for link.txt holds the
        // path, a zero byte, then "a.txt" and its own zero byte.
        if (w.target) { EXPECT_STREQ(path + std::strlen(path) + 1, w.target); }
        // The directories were made with mode 0700, so the owner's digit is 7.
        if (w.kind == tw8::kind_dir) { EXPECT_EQ(r->u.file.perm[0], 7); }
    }
    // Preset to something other than null, so that the check below proves readpacket clears the
    // pointer at the end.
    tw8::data* r = &d;
    EXPECT_EQ(sink.inpin.call(tw8::cmd_readpacket, 0, 0, &r), 0u);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(sink.inpin.call(tw8::cmd_readdata, 0, 0, &r), 0u);
    EXPECT_EQ(r, (tw8::data*)&d);  // 'D' hands out the module, whose end flag tells
    EXPECT_TRUE(d.flags & tw8::flag_end);
    // After records, a line is a plain type-6 record again.
    d.restart();
    char* line = nullptr;
    ASSERT_TRUE(d.getline(&line));
    EXPECT_EQ(d.type, tw8::type_bytestream);
    // len leaves out the terminator, while the value returned by getline counts it.
    EXPECT_EQ(d.len, std::strlen(line));
}

// A directory without entries fails to open just as a missing one does, so a caller cannot tell
// the two apart by the result or by the error flag.
TEST(dir, empty_and_missing_directories) {
    tw8test::tempdir empty;
    tw8::dir d;
    EXPECT_FALSE(d.open(empty.path().c_str()));
    EXPECT_TRUE(d.flags & tw8::flag_error);
    tw8::filefilter f;
    f.open("*");
    tw8::connect(&d, &f);
    // The filter itself was opened without trouble. It yields nothing because the dir behind it
    // has nothing to give.
    char* line = nullptr;
    EXPECT_EQ(f.getline(&line), 0u);
    EXPECT_TRUE(f.flags & tw8::flag_end);  // copied from the source

    tw8::dir m;
    EXPECT_FALSE(m.open((empty.path() + "/none").c_str()));
    EXPECT_TRUE(m.flags & tw8::flag_error);
    EXPECT_EQ(m.getline(&line), 0u);
    tw8::dir n;
    // A null path is refused with false.
    EXPECT_FALSE(n.open(nullptr));
    // A new open lists again and clears the error.
    empty.write("one", "1");
    EXPECT_TRUE(m.open(empty.path().c_str()));
    EXPECT_FALSE(m.flags & tw8::flag_error);
}

// In the open string the text after the last comma is the pattern and the words before it are
// options. Options add up as conditions: "dir,file,*" passes nothing, since no entry is both. An
// unknown word such as "bogus" changes nothing.
TEST(filefilter, patterns_and_kind_options) {
    tree t;
    struct fcase {
        const char* open;
        // Expected names stand in listing order, as the filter drops entries but does not reorder
        // them. "file,*" leaves out dangling.txt, which is neither file nor directory, and keeps
        // link.txt because its target is a file. "*.c*" without an option also lets the directory
        // sub2.c through.
        std::vector<const char*> names;
    } cases[] = {
        {"*.txt", {"a.txt", "B.txt", "dangling.txt", "link.txt"}},
        {"*.c*", {"c.c", "sub2.c"}},
        {"*.h", {"d.h"}},
        {"*.TXT", {"a.txt", "B.txt", "dangling.txt", "link.txt"}},
        {"", {"a.txt", "B.txt", "c.c", "d.h", "dangling.txt", "link.txt", "sub", "sub2.c"}},
        {"?.?", {"c.c", "d.h"}},
        {"dir,*", {"sub", "sub2.c"}},
        {"dir,*.c", {"sub2.c"}},
        {"file,*", {"a.txt", "B.txt", "c.c", "d.h", "link.txt"}},
        {"nolink,*.txt", {"a.txt", "B.txt"}},
        {"nosymlink,file,*.txt", {"a.txt", "B.txt"}},
        {"dir,file,*", {}},
        {"bogus,*.h", {"d.h"}},
        {"dir,", {"sub", "sub2.c"}},  // an empty pattern is "*"
    };
    for (const fcase& c : cases) {
        // A new listing and a new filter for each case, so that no end flag or position carries
        // over from the case before.
        tw8::dir d;
        ASSERT_TRUE(d.open(t.d.path().c_str()));
        tw8::filefilter f;
        EXPECT_TRUE(f.open(c.open));
        tw8::connect(&d, &f);
        std::vector<std::string> expected;
        // The filter delivers full paths, although the pattern is matched against the name alone.
        for (const char* n : c.names) expected.push_back(t.p(n));
        EXPECT_EQ(pulllines(&f), expected) << c.open;
        EXPECT_TRUE(f.flags & tw8::flag_end) << c.open;
    }
}

TEST(filefilter, the_three_patterns_in_turn_on_one_listing) {
    // As the input search does: one dir, the filter reopened behind it and
    // the listing restarted for every pattern.
    tree t;
    tw8::dir d;
    ASSERT_TRUE(d.open(t.d.path().c_str()));
    tw8::filefilter f;
    tw8::connect(&d, &f);
    std::vector<std::string> seen;
    for (const char* pattern : {"*.txt", "*.c*", "*.h"}) {
        f.open(pattern);
        // The previous pattern pulled the listing to its end. Without the restart the next one
        // would get no lines.
        d.restart();
        // A line is a full path. Skipping the directory's length and one slash leaves the name:
        // with a directory "/tmp/x" of 6 characters, line + 7 points at "a.txt".
        char* line = nullptr;
        while (f.getline(&line)) seen.push_back(line + t.d.path().size() + 1);
    }
    // Sorted within a pattern, but the patterns follow one another, so "c.c" comes after
    // "link.txt".
    std::vector<std::string> expected = {"a.txt", "B.txt", "dangling.txt", "link.txt", "c.c", "sub2.c", "d.h"};
    EXPECT_EQ(seen, expected);
}

// Pulls records through the filter. They arrive with the kind, size, link flag and link target
// that the listing put into them.
TEST(filefilter, records_and_commands) {
    tree t;
    tw8::dir d;
    ASSERT_TRUE(d.open(t.d.path().c_str()));
    tw8::filefilter f;
    f.open("*.txt");
    // The type is already set by open, before a source is connected.
    EXPECT_EQ(f.type, tw8::type_file);
    tw8::connect(&d, &f);
    puller sink;
    tw8::connect(&f, &sink);
    tw8::data* r = nullptr;
    ASSERT_EQ(sink.inpin.call(tw8::cmd_readpacket, 0, 0, &r), 1u);
    EXPECT_EQ(std::string((const char*)r->payload), t.p("a.txt"));
    EXPECT_EQ(r->u.file.kind, tw8::kind_file);
    EXPECT_EQ(r->u.file.size, 1u);
    // readdata and readpacket move along the same sequence, so this pull gives the second match
    // and not the first one again.
    ASSERT_EQ(sink.inpin.call(tw8::cmd_readdata, 0, 0, &r), 1u);
    EXPECT_EQ(r->u.file.size, 3u);  // B.txt
    ASSERT_EQ(sink.inpin.call(tw8::cmd_readpacket, 0, 0, &r), 1u);
    EXPECT_EQ(r->u.file.kind, tw8::kind_other);  // the dangling link
    EXPECT_TRUE(r->u.file.fileflags & tw8::fileflag_link);
    ASSERT_EQ(sink.inpin.call(tw8::cmd_readpacket, 0, 0, &r), 1u);
    // The fourth match is link.txt, and the filter leaves the bytes behind the path as they were.
    const char* path = (const char*)r->payload;
    EXPECT_STREQ(path + std::strlen(path) + 1, "a.txt");  // link target behind the path
    EXPECT_EQ(sink.inpin.call(tw8::cmd_readpacket, 0, 0, &r), 0u);
    EXPECT_EQ(r, nullptr);
    // The two characters are kept in the filter's own lineend field.
    EXPECT_EQ(sink.inpin.call(tw8::cmd_lineend, 0, 0, "\r\n"), 1u);
    EXPECT_EQ(f.lineend[0], '\r');
    EXPECT_EQ(f.lineend[1], '\n');
    // The four matches are used up by now. These commands must still give plain answers after the
    // end.
    EXPECT_EQ(sink.inpin.call(tw8::cmd_readbyte), tw8::nobyte);
    EXPECT_EQ(sink.inpin.call(tw8::cmd_advance), 1u);
    EXPECT_EQ(sink.inpin.call(tw8::cmd_read, 10, 0, &r), 0u);
}

TEST(filefilter, lines_of_another_source_are_not_overwritten) {
    // The kind test examines a line in the source's own buffer; a source
    // other than dir has no room behind the line for a link target.
    tree t;
    // The lines lie one behind the other in one buffer. Writing the target "a.txt" behind the
    // first line would destroy the start of the second path, and the second expected line would be
    // lost.
    tw8::textbuffer tb;
    std::string text = t.p("link.txt") + "\n" + t.p("a.txt") + "\n" + t.p("sub") + "\n";
    tb.write(text.data(), (unsigned)text.size());
    tw8::filefilter f;
    f.open("file,*");
    tw8::connect(&tb, &f);
    // link.txt passes as a file because its target is one; sub is dropped. The source gives bare
    // lines without a kind, so the filter has to find it out from the path.
    std::vector<std::string> expected = {t.p("link.txt"), t.p("a.txt")};
    EXPECT_EQ(pulllines(&f), expected);
}

// The longest path delivered has 1022 characters. One of 1023 would fill a 1024-byte area with its
// terminator and is already passed over.
TEST(dir, entries_whose_path_does_not_fit_are_passed_over) {
    tw8test::tempdir base;
    std::string deep = base.path();
    // Each level adds 121 characters, so from a short base the path ends up between 800 and 920
    // long. That leaves 102 to 222 characters for the long name, below the usual limit of 255 for
    // one name.
    while (deep.size() < 800) {
        deep += "/" + std::string(120, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::string longname(1022 - deep.size(), 'x');  // path + '/' + name = 1023 characters
    std::ofstream(deep + "/" + longname) << "x";
    // One character less gives a path of 1022 characters, the longest that is still listed.
    std::ofstream(deep + "/" + longname.substr(1)) << "x";
    std::ofstream(deep + "/short") << "x";
    tw8::dir d;
    ASSERT_TRUE(d.open(deep.c_str()));
    // The count includes the entry that is later passed over, so it can exceed the number of lines
    // delivered.
    EXPECT_EQ(d.count, 3u);
    std::vector<std::string> expected = {deep + "/short", deep + "/" + longname.substr(1)};
    EXPECT_EQ(pulllines(&d), expected);
}

// ---------------------------------------------------------------- paths

std::string cwd() {
    char b[4096];
    // An empty result stands for a failed getcwd; callers check for it before they build on the
    // path.
    return getcwd(b, sizeof b) ? b : "";
}

// Expects an absolute path. "/a/b" gives "/a"; for "/a" the last slash is at index 0, and the root
// is returned in place of an empty string.
std::string parentof(const std::string& p) {
    size_t k = p.rfind('/');
    return k == 0 ? "/" : p.substr(0, k);
}

// A slash goes in only between a non-empty directory that lacks one and the name. The size counts
// the terminator: "inc/x.h" has 7 characters and needs 8 bytes. With 7 the call fails and leaves
// an empty string, not a cut path.
TEST(paths, combinepath_table) {
    struct ccase {
        const char* dir;
        const char* name;
        unsigned size;
        bool ok;
        const char* out;
    } cases[] = {
        {"", "x.h", 16, true, "x.h"},
        {nullptr, "x.h", 16, true, "x.h"},
        {"/", "x.h", 16, true, "/x.h"},
        {"inc/", "x.h", 16, true, "inc/x.h"},
        {"inc", "x.h", 16, true, "inc/x.h"},
        {"inc", "x.h", 8, true, "inc/x.h"},  // exactly fits
        {"inc", "x.h", 7, false, ""},
        {"inc/", "x.h", 7, false, ""},
        {"", "", 1, true, ""},
        {"a", "", 3, true, "a/"},
        {"a", "b", 1, false, ""},
    };
    for (const ccase& c : cases) {
        // Allocated with exactly the size passed, so a write beyond it leaves the allocation and a
        // memory checker can notice.
        std::unique_ptr<char[]> out(new char[c.size]);
        EXPECT_EQ(tw8::combinepath(out.get(), c.size, c.dir, c.name), c.ok) << c.out;
        EXPECT_STREQ(out.get(), c.out);
    }
    // With a size of 0 there is no room even for a terminator, so the byte must stay as it is.
    char none[1] = {'z'};
    EXPECT_FALSE(tw8::combinepath(none, 0, "a", "b"));
    EXPECT_EQ(none[0], 'z');
    std::string longdir(3000, 'd');
    std::unique_ptr<char[]> out(new char[1024]);
    EXPECT_FALSE(tw8::combinepath(out.get(), 1024, longdir.c_str(), "x"));
    EXPECT_STREQ(out.get(), "");
}

// The path is rewritten in its own buffer. In "a/b/../../c" the first ".." cancels b and the
// second cancels a, leaving "c". Above the root ".." has no effect, a relative path keeps the ones
// it cannot cancel, and a trailing slash survives unless only "." is left.
TEST(paths, cleanpath_table) {
    struct pcase {
        const char* in;
        const char* out;
    } cases[] = {
        {"./x", "x"},
        {"/a/../b", "/b"},
        {"inc/../x.h", "x.h"},
        {"a/b/../../c", "c"},
        {"a/b/c", "a/b/c"},
        {"a..b", "a..b"},
        {"a/..b/c", "a/..b/c"},
        {"a/b../c", "a/b../c"},
        {"..a/b", "..a/b"},
        {".hidden/../x", "x"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"/a/b/../../..", "/"},
        {"a/../../b", "../b"},
        {"a/../../../b/c", "../../b/c"},
        {"x/..", "."},
        {"a/b/..", "a"},
        {".", "."},
        {"./", "."},
        {"..", ".."},
        {"a//b", "a/b"},
        {"a/./../b", "b"},
        {"a/./b", "a/b"},
        {"dir/", "dir/"},
        {"dir/sub/../", "dir/"},
        {"//a//b//", "/a/b/"},
        {"", ""},
    };
    for (const pcase& c : cases) {
        // The size passed is that of the buffer, terminator included.
        size_t n = std::strlen(c.in) + 1;
        std::unique_ptr<char[]> buf(new char[n]);  // no room beyond the path
        std::memcpy(buf.get(), c.in, n);
        EXPECT_TRUE(tw8::cleanpath(buf.get(), (unsigned)n)) << c.in;
        EXPECT_STREQ(buf.get(), c.out) << c.in;
    }
}

TEST(paths, cleanpath_of_a_leading_parent_is_absolute) {
    std::string here = cwd();
    ASSERT_FALSE(here.empty());
    std::string up = parentof(here);
    // When the parent is the root, its slash is left out so that the result is "/x.h" and not
    // "//x.h".
    std::string want = (up == "/" ? "" : up) + "/x.h";
    for (const char* in : {"../x.h", "./../x.h"}) {
        std::unique_ptr<char[]> buf(new char[want.size() + 1]);
        std::strcpy(buf.get(), in);
        // The size is exactly the result with its terminator. From "/home/u/src" the result is
        // "/home/u/x.h", 11 characters, so 12 bytes are passed.
        EXPECT_TRUE(tw8::cleanpath(buf.get(), (unsigned)want.size() + 1)) << in;
        EXPECT_EQ(std::string(buf.get()), want);
        // One byte short: the path stays as it was.
        std::unique_ptr<char[]> tight(new char[want.size()]);
        std::strcpy(tight.get(), in);
        EXPECT_FALSE(tw8::cleanpath(tight.get(), (unsigned)want.size())) << in;
        EXPECT_STREQ(tight.get(), in);
    }
    EXPECT_FALSE(tw8::cleanpath(nullptr, 10));
}

TEST(paths, getabsolutepath_bounds) {
    std::string here = cwd();
    // In the root directory the working directory already ends in the slash.
    std::string want = here == "/" ? "/x" : here + "/x";
    std::unique_ptr<char[]> out(new char[want.size() + 1]);
    EXPECT_TRUE(tw8::getabsolutepath("x", out.get(), (unsigned)want.size() + 1));
    EXPECT_EQ(std::string(out.get()), want);
    // One byte short, the output becomes an empty string. cleanpath differs here: it leaves its
    // buffer unchanged on failure.
    EXPECT_FALSE(tw8::getabsolutepath("x", out.get(), (unsigned)want.size()));
    EXPECT_STREQ(out.get(), "");
    char small[8];
    // The input has 11 characters, more than the buffer holds, but the result "/a/c" needs only 5
    // bytes.
    EXPECT_TRUE(tw8::getabsolutepath("/a/./b/../c", small, sizeof small));
    EXPECT_STREQ(small, "/a/c");
    // Nothing can be shortened here: 9 characters and a terminator do not fit into 8 bytes.
    EXPECT_FALSE(tw8::getabsolutepath("/abcdefgh", small, sizeof small));
    EXPECT_STREQ(small, "");
    // The result counts, not the input: a long path that resolves short fits.
    std::string longpath = "/" + std::string(3000, 'a') + "/../b";
    EXPECT_TRUE(tw8::getabsolutepath(longpath.c_str(), small, sizeof small));
    EXPECT_STREQ(small, "/b");
    // In place.
    char same[64] = "/p/q/../r";
    // Source and destination may be the same buffer.
    EXPECT_TRUE(tw8::getabsolutepath(same, same, sizeof same));
    EXPECT_STREQ(same, "/p/r");
}

TEST(paths, overlong_paths) {
    std::string in;
    // Of the 2000 components 666 are "..", and each cancels one of the 1334 names before it. 668
    // names and "end" remain, so 7337 characters shrink to 2675.
    for (int i = 0; i < 2000; i++) in += i % 3 == 2 ? "../" : "abc/";
    in += "end";
    std::unique_ptr<char[]> buf(new char[in.size() + 1]);
    std::memcpy(buf.get(), in.c_str(), in.size() + 1);
    EXPECT_TRUE(tw8::cleanpath(buf.get(), (unsigned)in.size() + 1));
    EXPECT_LT(std::strlen(buf.get()), in.size());
    // Five thousand slashes collapse into one, which fits easily into 16 bytes.
    std::string deep(5000, '/');
    std::unique_ptr<char[]> out(new char[16]);
    EXPECT_TRUE(tw8::getabsolutepath(deep.c_str(), out.get(), 16));
    EXPECT_STREQ(out.get(), "/");
}

// Random paths of the components that matter, resolved here and by Python's
// posixpath.normpath. normpath keeps a leading "//" and drops a trailing '/',
// so the generated paths have neither; cleanpath turns a leading "../" into
// an absolute path, so relative paths do not begin with one.
TEST(paths, random_paths_match_posixpath) {
    // The fixed seed gives the same 3000 paths on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    // "a..b", "..x", ".y" and "z." contain dots but are ordinary names. The empty component
    // produces doubled slashes inside a path.
    const char* parts[] = {"a", "bc", ".", "..", "a..b", "..x", ".y", "", "z."};
    std::vector<std::string> inputs;
    while (inputs.size() < 3000) {
        bool absolute = rng() % 2;
        std::string p = absolute ? "/" : "";
        int k = 1 + (int)(rng() % 8);
        for (int i = 0; i < k; i++) {
            if (i) p += "/";
            p += parts[rng() % (sizeof parts / sizeof *parts)];
        }
        // An absolute path whose first component is empty starts with "//" and is dropped here. A
        // lone "/" goes too, as it ends in a slash.
        if (p.empty() || p.back() == '/' || p.compare(0, 2, "//") == 0) continue;
        if (!absolute && (p.compare(0, 3, "../") == 0 || p.compare(0, 5, "./../") == 0)) continue;
        inputs.push_back(p);
    }
    tw8test::tempdir d;
    {
        // The inner block closes the stream, so the file is complete on disk before Python reads
        // it.
        std::ofstream f(d.file("in"));
        for (const std::string& p : inputs) f << p << "\n";
    }
    // Prints one line per input line, which lets the loop below read both lists in step.
    std::string script = "import posixpath,sys\nfor l in open(sys.argv[1]):\n    print(posixpath.normpath(l.rstrip('\\n')))\n";
    {
        std::ofstream f(d.file("norm.py"));
        f << script;
    }
    std::string out;
    ASSERT_EQ(tw8test::run("/usr/bin/python3 " + d.file("norm.py") + " " + d.file("in"), &out), 0);
    std::istringstream lines(out);
    for (const std::string& p : inputs) {
        std::string want;
        ASSERT_TRUE(std::getline(lines, want));
        // The input's own size is enough, because for these paths the result is no longer than the
        // input.
        std::unique_ptr<char[]> buf(new char[p.size() + 1]);
        std::memcpy(buf.get(), p.c_str(), p.size() + 1);
        // Absolute paths test getabsolutepath; relative ones need cleanpath, since getabsolutepath
        // would put the working directory in front.
        if (p[0] == '/') {
            ASSERT_TRUE(tw8::getabsolutepath(p.c_str(), buf.get(), (unsigned)p.size() + 1)) << p;
        } else {
            ASSERT_TRUE(tw8::cleanpath(buf.get(), (unsigned)p.size() + 1)) << p;
        }
        EXPECT_EQ(std::string(buf.get()), want) << p;
    }
}

// ---------------------------------------------------------------- whole files

TEST(loadfile, reads_within_the_bound) {
    tw8test::tempdir d;
    d.write("ten", "0123456789");
    d.write("empty", "");
    std::string ten = d.file("ten");
    // To get a file of 10 bytes whole the bound must be at least 11; with 10 the last digit is
    // lost. A bound of 1 leaves room for the terminator alone.
    struct lcase {
        unsigned max;
        unsigned count;
        const char* text;
    } cases[] = {
        {4, 3, "012"},  // the terminator takes the last byte of the bound
        {10, 9, "012345678"},
        {11, 10, "0123456789"},
        {100, 10, "0123456789"},
        {1, 0, ""},
    };
    for (const lcase& c : cases) {
        std::unique_ptr<char[]> buf(new char[c.max]);
        // Filled with 'x' so that the string comparison holds only if loadfile wrote the
        // terminator itself.
        std::memset(buf.get(), 'x', c.max);
        EXPECT_EQ(tw8::loadfile(ten.c_str(), buf.get(), c.max), c.count) << c.max;
        EXPECT_STREQ(buf.get(), c.text);
    }
    // With a bound of 0 nothing may be written, not even a terminator.
    char b[8] = "keep";
    EXPECT_EQ(tw8::loadfile(ten.c_str(), b, 0), 0u);
    EXPECT_STREQ(b, "keep");
    // An empty file gives the same 0 and empty string as a missing one, so the result does not
    // tell them apart.
    EXPECT_EQ(tw8::loadfile(d.file("empty").c_str(), b, sizeof b), 0u);
    EXPECT_STREQ(b, "");
    // Filled again, because the call before left an empty string and would hide whether this one
    // clears the buffer.
    std::strcpy(b, "keep");
    EXPECT_EQ(tw8::loadfile(d.file("missing").c_str(), b, sizeof b), 0u);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(tw8::loadfile(d.path().c_str(), b, sizeof b), 0u);  // a directory

    // loadfile_complete adds no terminator and fills the whole bound.
    std::unique_ptr<char[]> four(new char[4]);
    EXPECT_EQ(tw8::loadfile_complete(ten.c_str(), four.get(), 4), 4u);
    // The length is given explicitly, as the four bytes have no terminator behind them.
    EXPECT_EQ(std::string(four.get(), 4), "0123");
    EXPECT_EQ(tw8::loadfile_complete(d.file("missing").c_str(), four.get(), 4), 0u);
    // The first byte still held the digit '0' from the load above, so a zero here was written by
    // the failing call.
    EXPECT_EQ(four[0], 0);
}

TEST(loadfile, files_without_a_size_and_fifos) {
    // /proc reports size 0: the file module reads it all the same.
    std::unique_ptr<char[]> buf(new char[256]);
    unsigned n = tw8::loadfile("/proc/self/stat", buf.get(), 256);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, 256u);
    // The terminator stands directly behind the last byte read, and the content has no zero byte
    // before it.
    EXPECT_EQ(std::strlen(buf.get()), n);
    // A FIFO without a writer must not block.
    tw8test::tempdir d;
    std::string fifo = d.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    char b[16] = "x";
    EXPECT_EQ(tw8::loadfile(fifo.c_str(), b, sizeof b), 0u);
    EXPECT_STREQ(b, "");
}

TEST(loadfile, fileexists) {
    tw8test::tempdir d;
    d.write("f", "1");
    EXPECT_TRUE(tw8::fileexists(d.file("f").c_str()));
    // A directory exists but does not count as a file.
    EXPECT_FALSE(tw8::fileexists(d.path().c_str()));
    EXPECT_FALSE(tw8::fileexists(d.file("missing").c_str()));
}

TEST(dumpmem, lines_and_padding) {
    // 1 and 0x7f have no printable form and show as dots in the text column; '~', 0x7e, shows as
    // itself.
    const unsigned char bytes[] = {'A', 'B', 'C', 1, 0x7f, '~'};
    char addr[32];
    // The array's address differs between runs, so the expected head line is built from it, in hex
    // without a prefix.
    std::snprintf(addr, sizeof addr, "%lx", (unsigned long)(uintptr_t)bytes);
    std::string head = std::string("dumpmem 6 bytes at ") + addr + ":\n";
    {
        tw8test::capture c;
        tw8::dumpmem(bytes, 6, 4);
        // The second line holds two bytes of four. Three columns for each missing byte are filled
        // with spaces, so the text column starts at the same place as above.
        EXPECT_EQ(c.text(), head +
                                "       0: 41 42 43 01  ABC.\n"
                                "       4: 7f 7e        .~\n");
    }
    {
        tw8test::capture c;
        // With no bytes the head line is printed and no data line follows.
        tw8::dumpmem(bytes, 0, 4);
        EXPECT_EQ(c.text(), std::string("dumpmem 0 bytes at ") + addr + ":\n");
    }
}

}  // namespace

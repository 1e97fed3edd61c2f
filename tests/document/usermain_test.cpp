// The pdf application through the program itself: usage text, the choice of
// input, the newest-file search, the ".txt" classification, output names,
// refusals, exit statuses and the report line; and its small pieces (names,
// preview range, report format) called directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "runtime/sysprocess.h"
#include "tests/document/apptest.h"

using tw8::usermain;
using tw8test::exists;
using tw8test::runpdf;
using tw8test::withoutnl;

namespace {

// The first test and the refusals table compare this text whole, and the command-line table looks
// for phrases of it, such as "without given file". A change to the program's help text has to be
// made here too, down to the line breaks.
const char* const usage =
    "pdf generator\n"
    "example:\n"
    "pdf file.txt [-fast] [-pdfversion1] [-size=12] [-portrait] [-pdftext] [-nopreview] [-preview=3-4] [-odt]\n"
    "without given file: search for newest file\n"
    "size option is for sourcecode, -size=8 for printer, -size=12 for kindle\n";

// A file whose listing names it, so that the marked-up file tells which
// input was taken.
void source(const tw8test::tempdir& d, const std::string& name) {
    // Splits at the last slash and makes one folder level: "proj.v2/notes.c" makes "proj.v2"
    // first. The result of mkdir is ignored, so a second file in the same folder is no problem,
    // but a deeper path would lack its parent.
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) ::mkdir(d.file(name.substr(0, slash)).c_str(), 0755);
    // The line starts with a letter, so even a ".txt" made here is taken as a listing and not as
    // tagged text. That matters because only a listing leaves the ".pdftxt" file which the callers
    // read back.
    d.write(name, "from " + name + "\n");
}

// The directory is empty, so both runs end in the failed search with status 1. The pair shows that
// -silent drops the usage text alone: "no file found" stays on standard output.
TEST(usermain, usage_text_unless_silent) {
    tw8test::tempdir d;
    std::string out, err;
    EXPECT_EQ(1, runpdf(d.path(), "", &out, &err, "", ""));
    EXPECT_EQ(std::string(usage) + "no file found\n", out);
    EXPECT_EQ("pdf: no *.txt, *.c* or *.h file in the working directory\n", err);
    EXPECT_EQ(1, runpdf(d.path(), "-silent", &out, &err, "", ""));
    EXPECT_EQ("no file found\n", out);
}

// One run of the program per row. The last two members have defaults, so that a row needs to name
// them only when it runs under another user or under a shell limit.
struct commandcase {
    const char* args;
    std::vector<std::pair<std::string, std::string>> files;  // present before the run: name, content
    int status;
    const char* outwords;  // in standard output ("" anything)
    const char* errwords;  // in standard error ("" nothing there)
    std::vector<std::string> written;  // new files after the run
    // Such rows are skipped when the tests do not run as root or setpriv is absent.
    bool asnobody = false;  // run as an unprivileged user in a directory it may not write
    const char* prefix = nullptr;
};

// The command line: which input, which options, what is refused and why, and
// which files are made; every file that was there stays as it was unless the
// run makes it.
TEST(usermain, command_lines) {
    const std::string src = "int a;\n";
    const std::pair<std::string, std::string> a = {"a.c", src}, oldpdf = {"a.pdf", "%PDF old\n"};
    // Switches stand before and after the name and with no, one or two dashes, since all of these
    // forms are accepted. Status 1 means that no input was found or the output failed, and status
    // 2 that the command line was refused. The undecided.txt row ends with 0 although it makes no
    // file.
    const commandcase cases[] = {
        {"nonexist.c silent", {a, oldpdf}, 1, "no file found", "pdf: cannot open nonexist.c: No such file or directory", {}},
        {"typo silent", {a}, 1, "no file found", "cannot open typo: No such file or directory", {}},
        {"sub/ silent", {a, {"sub/x", "x"}}, 1, "no file found", "cannot open sub/: Is a directory", {}},
        {"--help", {a}, 0, "pdf generator", "", {}},
        {"-h silent", {a}, 0, "without given file", "", {}},
        {"-help a.c", {a}, 0, "size option is for sourcecode", "", {}},
        {"-x a.c", {a}, 2, "pdf generator", "pdf: unknown option -x", {}},
        {"a.c silent --size=12", {a}, 2, "", "unknown option --size=12", {}},
        {"a.c -size", {a}, 2, "", "unknown option -size", {}},
        {"-portrait a.c silent", {a}, 0, "generated a.pdf", "", {"a.pdf"}},
        {"silent -fast -size=10 -preview=2 a.c", {a}, 0, "generated a.pdf", "", {"a.pdf"}},
        {"--nopreview a.c -pdftext silent", {a}, 0, "generated a.pdf", "", {"a.pdf", "a.pdftxt"}},
        {"Makefile silent", {{"Makefile", "all:\n\tcc a.c\n"}}, 0, "generated Makefile.pdf", "", {"Makefile.pdf"}},
        {"notes silent", {{"notes.txt", "<b>x</b>\n"}, {"notes", "y\n"}}, 0, "generated notes.pdf", "", {"notes.pdf"}},
        {"silent", {a, {"b.c", src}}, 0, "generated ./", "", {"b.pdf"}},
        {"-silent", {{"readme", "x\n"}}, 1, "no file found", "no *.txt, *.c* or *.h file", {}},
        {"undecided.txt silent", {{"undecided.txt", "...\n"}}, 0, "", "", {}},
        {"a.c silent", {a, oldpdf}, 1, "error generating a.c ==> a.pdf", "pdf: cannot write a.pdf: File too large", {},
         false, "ulimit -f 1;"},
        {"a.c silent", {a}, 1, "error generating a.c ==> a.pdf", "pdf: cannot create a.pdf: Permission denied", {},
         true},
        {"secret.c silent", {{"secret.c", src}}, 1, "error generating secret.c ==> secret.pdf",
         "pdf: cannot open secret.c: Permission denied", {}, true},
    };
    // Only root can switch to another user, and root itself is not stopped by permission bits. The
    // permission rows therefore need both root and the setpriv tool.
    bool root = ::geteuid() == 0 && tw8test::run("command -v setpriv >/dev/null") == 0;
    for (const commandcase& c : cases) {
        if (c.asnobody && !root) continue;
        SCOPED_TRACE(c.args);
        tw8test::tempdir d;
        for (const auto& f : c.files) {
            // The folder has to exist before the write. Here the first slash is the cut, which
            // does for the one nested name in the table, "sub/x".
            size_t slash = f.first.find('/');
            if (slash != std::string::npos) ::mkdir(d.file(f.first.substr(0, slash)).c_str(), 0755);
            d.write(f.first, f.second);
        }
        // b.c is the newest file.
        if (exists(d.file("b.c"))) tw8test::setmtime(d.file("a.c"), 1000);
        std::string prefix = c.prefix ? c.prefix : "";
        // With mode 0755 the other user can read the directory but not create a.pdf in it, and
        // with 0600 it cannot open secret.c at all. A row holds just one of the two names, so one
        // of these chmod calls fails, and its result is not looked at.
        if (c.asnobody) {
            ::chmod(d.path().c_str(), 0755);
            ::chmod(d.file("a.c").c_str(), 0644);
            ::chmod(d.file("secret.c").c_str(), 0600);
            // The prefix is shell text in front of the program. "ulimit -f 1;" ends in a semicolon
            // because the limit belongs to the shell and is inherited from it. setpriv has none,
            // because it takes the program as its own argument.
            prefix += "setpriv --reuid=65534 --regid=65534 --clear-groups";
        }
        std::string out, err;
        EXPECT_EQ(c.status, runpdf(d.path(), c.args, &out, &err, "", prefix)) << out << err;
        // Searching for an empty string succeeds at position 0, so a row with "" here accepts
        // whatever was printed.
        EXPECT_NE(std::string::npos, withoutnl(out).find(c.outwords)) << out;
        // Standard error is treated the other way round: an empty entry demands that nothing at
        // all was written there.
        if (*c.errwords)
            EXPECT_NE(std::string::npos, err.find(c.errwords)) << err;
        else
            EXPECT_EQ("", err);
        std::string ls;
        tw8test::run("cd '" + d.path() + "' && ls -A", &ls);
        std::vector<std::string> want;
        // ls shows only the top level, so "sub/x" is expected as "sub". A name without a slash
        // stays whole, because find then gives npos and substr takes everything.
        for (const auto& f : c.files) want.push_back(f.first.substr(0, f.first.find('/')));
        for (const std::string& w : c.written) want.push_back(w);
        // Sorted by bytes and then freed of duplicates, which arise when two files share a folder
        // or when a file was there before and is also made by the run. The comparison holds as
        // long as ls lists the names in that same order.
        std::sort(want.begin(), want.end());
        want.erase(std::unique(want.begin(), want.end()), want.end());
        std::string wantls;
        for (const std::string& w : want) wantls += w + "\n";
        EXPECT_EQ(wantls, ls);
        for (const auto& f : c.files) {
            // A file which the row does not list as written must still hold its old bytes. In the
            // file size limit row this shows that a failed run leaves the former a.pdf alone.
            bool made = std::find(c.written.begin(), c.written.end(), f.first) != c.written.end();
            if (!made) { EXPECT_EQ(f.second, d.read(f.first)) << f.first; }
        }
    }
}

// A bare word is a switch only when it is the whole argument: "odt" is one, "odt.txt" is a name.
// The kind says nothing about the value, so "-preview=" counts as a switch here and is refused
// later for its empty range. "-size" and "--size=12" are unknown, because only "-size=" with one
// dash is taken.
TEST(usermain, argument_kinds) {
    const struct {
        const char* arg;
        tw8::u8 kind;
    } cases[] = {
        {"a.c", tw8::argument_name},      {"silent", tw8::argument_switch},  {"odt", tw8::argument_switch},
        {"odt.txt", tw8::argument_name},  {"-odt", tw8::argument_switch},    {"--odt", tw8::argument_switch},
        {"-faster", tw8::argument_switch}, {"-size=12", tw8::argument_switch}, {"-preview=", tw8::argument_switch},
        {"-size", tw8::argument_unknown}, {"--size=12", tw8::argument_unknown}, {"-", tw8::argument_unknown},
        {"-q", tw8::argument_unknown},    {"-h", tw8::argument_help},        {"-help", tw8::argument_help},
        {"--help", tw8::argument_help},   {"--h", tw8::argument_unknown},    {"", tw8::argument_name},
    };
    for (const auto& c : cases) EXPECT_EQ(c.kind, usermain::argumentkind(c.arg)) << c.arg;
}

struct choicecase {
    std::vector<std::string> files;
    const char* arg;
    const char* taken;   // the input whose lines the marked-up file holds
    const char* marked;  // the marked-up file's name
};

// The first four rows take away the preferred file each time, which shows the order .txt, .cpp,
// .c, .h for a name without extension. A name that exists is taken as it is. For the missing
// notes.c the order differs: notes.h wins although notes.txt is there.
TEST(usermain, input_from_the_first_argument) {
    const choicecase cases[] = {
        {{"notes.txt", "notes.cpp", "notes.c", "notes.h"}, "notes", "notes.txt", "notes.pdftxt"},
        {{"notes.cpp", "notes.c", "notes.h"}, "notes", "notes.cpp", "notes.pdftxt"},
        {{"notes.c", "notes.h"}, "notes", "notes.c", "notes.pdftxt"},
        {{"notes.h"}, "notes", "notes.h", "notes.pdftxt"},
        {{"notes.h", "notes.txt"}, "notes.c", "notes.h", "notes.pdftxt"},
        {{"notes.cpp"}, "notes.cpp", "notes.cpp", "notes.pdftxt"},
        // Only a "." in the last component is an extension.
        {{"proj.v2/notes.c"}, "proj.v2/notes", "proj.v2/notes.c", "proj.v2/notes.pdftxt"},
        {{"proj.v2/notes.txt"}, "proj.v2/notes", "proj.v2/notes.txt", "proj.v2/notes.pdftxt"},
        {{"a.b/c.d.c"}, "a.b/c.d.c", "a.b/c.d.c", "a.b/c.d.pdftxt"},
    };
    for (const choicecase& c : cases) {
        tw8test::tempdir d;
        for (const std::string& f : c.files) source(d, f);
        std::string out;
        // -pdftext makes the program write the marked-up file, and its content "from <name>" tells
        // which input was read. The exit status is left unchecked here, the text read back being
        // the evidence.
        runpdf(d.path(), std::string(c.arg) + " -pdftext silent -nopreview", &out);
        EXPECT_EQ("from " + std::string(c.taken) + "\n", d.read(c.marked)) << c.arg << "\n" << out;
        // These are the names a wrong cut would give. Cutting "proj.v2/notes" at its last dot
        // without regard to the slash leaves "proj" and so proj.pdf, and cutting "a.b/c.d.c" at
        // its first dot gives a.pdf.
        EXPECT_FALSE(exists(d.file("proj.pdf")) || exists(d.file("a.pdf")) || exists(d.file("proj.pdftxt")))
            << c.arg;
    }
}

struct newestcase {
    const char* what;
    std::vector<std::pair<std::string, long>> files;  // name, modification time
    const char* args;
    const char* taken;
};

// The search goes by modification time first, then by the order of the patterns *.txt, *.c*, *.h,
// then by name. In the tie rows y.txt beats z.c and b.h by its pattern, while a.c beats b.cpp by
// its name, both matching *.c*. The last row also gives "silent" twice, which is accepted.
TEST(usermain, newest_file_search) {
    const newestcase cases[] = {
        {"newest of all patterns",
         {{"a.txt", 1000}, {"b.c", 3000}, {"c.h", 2000}, {"d.cpp", 2500}},
         "-pdftext",
         "b.c"},
        {"names holding .pdf are passed over",
         {{"a.txt", 1000}, {"x.pdf.txt", 9000}, {"y.pdf.c", 9000}, {"z.h", 2000}},
         "-pdftext",
         "z.h"},
        {"a tie goes to the earlier pattern", {{"b.h", 2000}, {"z.c", 2000}, {"y.txt", 2000}}, "-pdftext", "y.txt"},
        {"a tie in one pattern goes to the earlier name", {{"b.cpp", 2000}, {"a.c", 2000}}, "-pdftext", "a.c"},
        {"options before the name", {{"named.c", 1000}, {"new.h", 2000}}, "-pdftext named.c", "named.c"},
        {"only switches: the search", {{"old.c", 1000}, {"new.h", 2000}}, "silent -pdftext", "new.h"},
    };
    for (const newestcase& c : cases) {
        tw8test::tempdir d;
        for (const auto& f : c.files) {
            source(d, f.first);
            // The time is set after the file is written, because writing would set it to now.
            // Fixed times also give exact ties, which files written one after the other would not.
            tw8test::setmtime(d.file(f.first), f.second);
        }
        std::string out;
        runpdf(d.path(), std::string(c.args) + " silent -nopreview", &out);
        std::string taken = c.taken;
        // The output takes the place of the last extension, so "z.h" is looked up as "z.pdftxt".
        // Each name in the taken column has a dot, so rfind finds one.
        std::string marked = taken.substr(0, taken.rfind('.')) + ".pdftxt";
        EXPECT_EQ("from " + taken + "\n", d.read(marked)) << c.what << "\n" << out;
    }
}

TEST(usermain, no_file_found) {
    tw8test::tempdir d;
    d.write("x.pdf.txt", "text\n");
    d.write("notes.pdf", "%PDF\n");
    d.write("readme", "text\n");
    std::string out;
    EXPECT_EQ(1, runpdf(d.path(), "-silent", &out));
    EXPECT_EQ("no file found\npdf: no *.txt, *.c* or *.h file in the working directory\n", out);
    std::string ls;
    tw8test::run("ls '" + d.path() + "'", &ls);
    EXPECT_EQ("notes.pdf\nreadme\nx.pdf.txt\n", ls);
}

struct kindcase {
    const char* name;
    const char* content;
    int kind;  // 1 tagged text, 0 listing, -1 nothing made
};

// The rows fit one rule: outside "//" comment lines, the first "<", ASCII letter or digit decides.
// A "<" means tagged text, the others a listing, while blanks, punctuation and bytes above 127 are
// passed over. So "  (42)" is a listing because of its 4, and "-- <b>" is tagged. If nothing
// decides, nothing is made. The rule applies to .txt and .TXT but not to .Txt.
TEST(usermain, txt_classification) {
    const kindcase cases[] = {
        {"a.txt", "<b>bold</b>\n", 1},
        {"a.txt", "  \t-- <b>\n", 1},
        {"a.txt", "Hello <b>\n", 0},
        {"a.txt", "  (42)\n<b>\n", 0},
        {"a.txt", "// a comment\n  // another\n<size 12>text\n", 1},
        {"a.txt", "/x\n#x\n", 0},
        {"a.txt", "\xc3\xa4\xe9 <b>\n", 1},
        {"a.txt", "\n  \n...!\n//\n", -1},
        {"a.txt", "", -1},
        {"a.TXT", "<b>x</b>\n", 1},
        {"a.Txt", "<b>x</b>\n", 0},
        {"a.txt.c", "<b>x</b>\n", 0},
    };
    for (const kindcase& c : cases) {
        tw8test::tempdir d;
        d.write(c.name, c.content);
        // Cut at the last dot, as the program does it: "a.txt.c" gives "a.txt", and the files
        // looked for are a.txt.pdf and a.txt.pdftxt.
        std::string base = std::string(c.name).substr(0, std::string(c.name).rfind('.'));
        std::string out;
        int st = runpdf(d.path(), std::string(c.name) + " -pdftext silent -nopreview", &out);
        // The marked-up file tells the two roads apart. It appears for a listing only, whereas the
        // PDF appears for both kinds.
        EXPECT_EQ(c.kind == 0, exists(d.file(base + ".pdftxt"))) << c.name << " " << c.content;
        EXPECT_EQ(c.kind >= 0, exists(d.file(base + ".pdf"))) << c.name << " " << c.content;
        // A text without anything to decide on is no error: status 0 and no output at all, not
        // even a report line.
        if (c.kind < 0) {
            EXPECT_EQ("", out);
            EXPECT_EQ(0, st);
        }
    }
}

// Only the last extension of the last path component is replaced, so "a.tar.gz" becomes
// "a.tar.pdf" and the dot in "proj.v2/" does not count. A name without extension gets one
// appended, and "notes." does not end up with two dots.
TEST(usermain, replaceextension) {
    struct {
        const char* name;
        const char* ext;
        const char* out;
    } cases[] = {
        {"dir/file.txt", ".pdf", "dir/file.pdf"}, {"notes", ".pdf", "notes.pdf"},
        {"proj.v2/notes", ".pdf", "proj.v2/notes.pdf"}, {"a.tar.gz", ".pdf", "a.tar.pdf"},
        {"./b.c", ".pdf", "./b.pdf"}, {"notes.", ".odt", "notes.odt"},
    };
    for (const auto& c : cases) {
        char out[64];
        EXPECT_TRUE(usermain::replaceextension(c.name, c.ext, out, sizeof out));
        EXPECT_STREQ(c.out, out);
    }
    // Ten bytes are the exact limit: "abcde.pdf" has 9 characters and its closing zero fills the
    // buffer. "abcdef.pdf" needs 11, so it is refused and the buffer becomes an empty string
    // instead of a shortened name that could belong to another file.
    char small[10];
    EXPECT_TRUE(usermain::replaceextension("abcde.c", ".pdf", small, sizeof small));
    EXPECT_FALSE(usermain::replaceextension("abcdef.c", ".pdf", small, sizeof small));
    EXPECT_STREQ("", small);
}

// The output is never the input itself, under whatever name.
TEST(usermain, refuses_to_write_over_its_input) {
    const std::string text = "int x;\n";
    // In the first two rows the output name equals the input name by itself. In the others a link
    // makes a differently named output the same file, which a comparison of names could not
    // notice.
    struct {
        const char* args;
        const char* input;
        const char* link;  // a second name of the input, "" none
        const char* message;
    } cases[] = {
        {"x.pdf", "x.pdf", "", "x.pdf is the input file\n"},
        {"x.pdftxt -pdftext", "x.pdftxt", "", "x.pdftxt is the input file\n"},
        {"a.c", "a.c", "a.pdf", "a.pdf is the input file\n"},
        {"b.c -pdftext", "b.c", "b.pdftxt", "b.pdftxt is the input file\n"},
    };
    for (const auto& c : cases) {
        // The first pass makes a symbolic link, the second a hard link. A hard link has no target
        // to resolve, so only the identity of the file itself gives it away.
        for (int hard = 0; hard < 2; hard++) {
            tw8test::tempdir d;
            d.write(c.input, text);
            if (*c.link) {
                int r = hard ? ::link(d.file(c.input).c_str(), d.file(c.link).c_str())
                             : ::symlink(c.input, d.file(c.link).c_str());
                ASSERT_EQ(0, r);
            }
            std::string out;
            EXPECT_EQ(1, runpdf(d.path(), std::string(c.args) + " silent -nopreview", &out)) << c.args;
            // The message must open the output, so nothing may be printed before the refusal.
            EXPECT_EQ(0u, out.find(c.message)) << out;
            EXPECT_EQ(std::string::npos, out.find("generated ")) << out;
            EXPECT_EQ(text, d.read(c.input)) << c.args;
            // Without a link both passes would be the same run, so one is enough.
            if (!*c.link) break;
        }
    }
}

TEST(usermain, names_that_do_not_fit) {
    tw8test::tempdir d;
    d.write("old.c", "int old;\n");
    // Linux allows 255 bytes in a file name. The first name has 302 characters. The second has 253
    // and would fit with ".c", but with ".txt" it comes to 257. The expected message shows that
    // this too is refused. old.c is there to show that the program does not fall back to the
    // newest-file search.
    const std::string names[] = {std::string(300, 'a') + ".c", std::string(253, 'b')};
    for (const std::string& n : names) {
        std::string out;
        EXPECT_EQ(1, runpdf(d.path(), n + " silent -nopreview", &out));
        EXPECT_EQ("file name too long: " + n + "\n", out);
        EXPECT_FALSE(exists(d.file("old.pdf")));
    }
    // 251 characters and ".txt" still fit.
    std::string fits(251, 'c');
    d.write(fits + ".txt", "text\n");
    std::string out;
    runpdf(d.path(), fits + " silent -nopreview", &out);
    EXPECT_TRUE(exists(d.file(fits + ".pdf"))) << out;
}

TEST(usermain, input_that_cannot_be_read) {
    tw8test::tempdir d;
    // Opening a pipe for reading normally waits until somebody opens it for writing, and here
    // nobody does. The program has to notice the file type without getting caught in that wait,
    // otherwise the test hangs instead of failing. Both extensions are tried because a .txt is
    // also read for its classification.
    ASSERT_EQ(0, ::mkfifo(d.file("pipe.c").c_str(), 0644));
    ASSERT_EQ(0, ::mkfifo(d.file("pipe.txt").c_str(), 0644));
    std::string out;
    EXPECT_EQ(1, runpdf(d.path(), "pipe.c silent -nopreview", &out));
    EXPECT_EQ("error generating pipe.c ==> pipe.pdf\npdf: cannot open pipe.c: not a regular file\n", out);
    EXPECT_EQ(1, runpdf(d.path(), "pipe.txt silent -nopreview", &out));
    EXPECT_EQ("error generating pipe.txt ==> pipe.pdf\npdf: cannot open pipe.txt: not a regular file\n", out);
}

// A zero stands for an open end: "-2" gives 0 and 2, "3-" gives 3 and 0. A single number N fills
// both ends. 4294967295 is the largest 32-bit value, and one more is refused instead of wrapping
// round to 0. Signs, blanks and trailing characters are refused as well.
TEST(usermain, preview_range) {
    struct {
        const char* value;
        bool valid;
        unsigned first, last;
    } cases[] = {
        {"3-4", true, 3, 4}, {"2", true, 2, 2}, {"-2", true, 0, 2}, {"3-", true, 3, 0}, {"0", true, 0, 0},
        {"4294967295", true, 4294967295u, 4294967295u}, {"", false, 0, 0}, {"x", false, 0, 0}, {"-", false, 0, 0},
        {"3-4x", false, 0, 0}, {"3--4", false, 0, 0}, {" 3", false, 0, 0}, {"+3", false, 0, 0},
        {"4294967296", false, 0, 0}, {"1-99999999999", false, 0, 0}, {"3,4", false, 0, 0},
    };
    for (const auto& c : cases) {
        // Both start at 99, a value in none of the rows, so a valid range that leaves one of them
        // unset is noticed. What they hold after a refusal is not checked.
        unsigned first = 99, last = 99;
        EXPECT_EQ(c.valid, usermain::previewrange(c.value, first, last)) << c.value;
        if (!c.valid) continue;
        EXPECT_EQ(c.first, first) << c.value;
        EXPECT_EQ(c.last, last) << c.value;
    }
    // "012" must come out as 12, so a leading zero does not mean octal. "0" is refused as a size,
    // which is why 0 can mark the refused rows in this table.
    const struct {
        const char* value;
        unsigned size;  // 0: refused
    } sizes[] = {{"8", 8}, {"1", 1}, {"012", 12}, {"1000", 1000}, {"0", 0}, {"1001", 0}, {"-5", 0}, {"abc", 0},
                 {"", 0}, {"12pt", 0}, {"10.5", 0}, {"99999999999999999999", 0}};
    for (const auto& c : sizes) {
        unsigned size = 77;
        EXPECT_EQ(c.size != 0, usermain::sizevalue(c.value, size)) << c.value;
        // A refused value must leave the variable alone, so it still holds the 77 it was given
        // before the call.
        EXPECT_EQ(c.size ? c.size : 77, size) << c.value;
    }
}

// Values that mean nothing and a second file name are refused as an unknown
// option is; a name whose extension names no file says which file it took.
// Standard output, standard error and the files are checked byte for byte
// (the report line's time and memory aside).
TEST(usermain, refusals_and_substitutes_byte_for_byte) {
    const std::string src = "int x;\n";
    // The listing of src prints these nine lines on standard output before the report line. They
    // belong to the expected text because this test compares the output whole.
    std::string listing;
    for (int i = 0; i < 9; i++) listing += "nl 0\n";
    // T and M are what the replacement further down puts in for the changing numbers. The file
    // size is not replaced: 1k holds for a PDF of 512 to 1535 bytes, so a change in how much is
    // written for this small input can show up here.
    auto report = [&](const char* pdf) {
        return listing + "generated " + pdf + "       time Tms  memory used Mk  filesize 1k\n";
    };
    const std::string sizeline = ": the size is a whole number of points from 1 to 1000\n";
    const std::string pagesline = ": the pages are a number N or a range A-B, A- or -B\n";
    // A refusal prints the usage text on standard output unless silent is given, and the reason on
    // standard error in both cases. --help wins over a refused value and ends with 0. Converting
    // another file than the one named is no failure either: status 0, with the file taken named on
    // standard error.
    const struct {
        const char* args;
        std::vector<std::string> present;  // files before the run, each holding src
        int status;
        std::string out, err;
        std::vector<std::string> after;  // every file after the run
    } cases[] = {
        {"a.c -size=abc", {"a.c"}, 2, usage, "pdf: -size=abc" + sizeline, {"a.c"}},
        {"a.c -size=0 silent", {"a.c"}, 2, "", "pdf: -size=0" + sizeline, {"a.c"}},
        {"-size=-5 a.c silent", {"a.c"}, 2, "", "pdf: -size=-5" + sizeline, {"a.c"}},
        {"a.c silent -size=1001", {"a.c"}, 2, "", "pdf: -size=1001" + sizeline, {"a.c"}},
        {"a.c silent -size=", {"a.c"}, 2, "", "pdf: -size=" + sizeline, {"a.c"}},
        {"a.c -preview=abc silent", {"a.c"}, 2, "", "pdf: -preview=abc" + pagesline, {"a.c"}},
        {"a.c -preview= silent", {"a.c"}, 2, "", "pdf: -preview=" + pagesline, {"a.c"}},
        {"a.c -preview=2-x silent", {"a.c"}, 2, "", "pdf: -preview=2-x" + pagesline, {"a.c"}},
        {"a.c b.c silent", {"a.c", "b.c"}, 2, "", "pdf: second file name b.c: one file is converted per run\n",
         {"a.c", "b.c"}},
        // The first refused argument is the one named.
        {"a.c -x -size=abc silent", {"a.c"}, 2, "", "pdf: unknown option -x\n", {"a.c"}},
        {"a.c -size=abc -x silent", {"a.c"}, 2, "", "pdf: -size=abc" + sizeline, {"a.c"}},
        {"-size=abc --help", {"a.c"}, 0, usage, "", {"a.c"}},
        {"a.c -size=12 -preview=2- silent -nopreview", {"a.c"}, 0, report("a.pdf"), "", {"a.c", "a.pdf"}},
        {"notes.cc silent -nopreview", {"notes.c"}, 0, report("notes.pdf"),
         "pdf: notes.cc not found, converting notes.c\n", {"notes.c", "notes.pdf"}},
        {"notes.txt silent -nopreview", {"notes.h"}, 0, report("notes.pdf"),
         "pdf: notes.txt not found, converting notes.h\n", {"notes.h", "notes.pdf"}},
        {"notes.c silent -nopreview", {"notes.c", "notes.cpp"}, 0, report("notes.pdf"), "",
         {"notes.c", "notes.cpp", "notes.pdf"}},
        {"notes silent -nopreview", {"notes.c"}, 0, report("notes.pdf"), "", {"notes.c", "notes.pdf"}},
        {"notes.cc silent -nopreview", {}, 1, "no file found\n",
         "pdf: cannot open notes.cc: No such file or directory\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        tw8test::tempdir d;
        for (const std::string& f : c.present) d.write(f, src);
        std::string out, err;
        EXPECT_EQ(c.status, runpdf(d.path(), c.args, &out, &err, "", ""));
        // Matches a single time value only. A run with -odt reports two, as in "12/7ms", and would
        // pass through unchanged.
        out = std::regex_replace(out, std::regex("time \\d+ms  memory used \\d+k"), "time Tms  memory used Mk");
        EXPECT_EQ(c.out, out);
        EXPECT_EQ(c.err, err);
        std::string ls, want;
        tw8test::run("cd '" + d.path() + "' && ls -A", &ls);
        for (const std::string& f : c.after) want += f + "\n";
        // The expected names are not sorted here, so each row has to give them in the order in
        // which ls prints them.
        EXPECT_EQ(want, ls);
        for (const std::string& f : c.present) EXPECT_EQ(src, d.read(f)) << f;
    }
}

TEST(usermain, report_line_format) {
    // The text is later taken by its returned length n and not up to a closing zero, so the test
    // does not depend on formatreport writing one.
    char line[usermain::reportsize + 1];
    // Memory is cut down to whole KiB, so 2047 bytes are 1k. File sizes are rounded with (size +
    // 512) / 1024: 1535 gives 1k, 1536 gives 2k, 511 gives 0k. Without ODT, its time of 7 ms must
    // not appear. With it, the name, the time and the size each get a second part.
    struct {
        unsigned long long memory, pdf, odt;
        bool withodt;
        const char* want;
    } cases[] = {
        {524288, 1535, 0, false, "generated x.pdf       time 12ms  memory used 512k  filesize 1k\n"},
        {524288, 1536, 0, false, "generated x.pdf       time 12ms  memory used 512k  filesize 2k\n"},
        {2047, 511, 0, false, "generated x.pdf       time 12ms  memory used 1k  filesize 0k\n"},
        {1024, 512, 0, false, "generated x.pdf       time 12ms  memory used 1k  filesize 1k\n"},
        {1048576, 10240, 1535, true, "generated x.pdf/odt       time 12/7ms  memory used 1024k  filesize 10k/1k\n"},
    };
    for (const auto& c : cases) {
        unsigned n = usermain::formatreport(line, "x.pdf", 12, 7, c.memory, c.pdf, c.odt, c.withodt);
        EXPECT_EQ(std::string(c.want), std::string(line, n));
    }
}

// Output that did not reach the disk is an error, never "generated".
TEST(usermain, writes_that_fail) {
    tw8test::tempdir d;
    d.write("x.c", "int x;\n");
    std::string out;
    // With a limit of 0 not one byte can be written to a file. The system also sends SIGXFSZ,
    // which ends a process by default, so status 1 with a message means that the program outlives
    // the signal and sees the write fail.
    EXPECT_EQ(1, runpdf(d.path(), "x.c silent -nopreview", &out, "", "ulimit -f 0;"));
    EXPECT_EQ("error generating x.c ==> x.pdf\npdf: cannot write x.pdf: File too large\n", withoutnl(out));
}

TEST(usermain, preview_adds_only_its_pictures) {
    tw8test::tempdir d, tmp;
    d.write("doc.txt", "<b>Text</b>\n");
    std::string plain, withenv;
    // This status is only compared with that of the second run. What matters is that the preview
    // changes neither the result nor the remaining output.
    int st = runpdf(d.path(), "doc.txt silent", &plain);
    // A terminal that shows images gets the marker lines of the pages (and
    // the lines for fonts it cannot draw); the rest stays.
    EXPECT_EQ(st, runpdf(d.path(), "doc.txt silent -preview=1-2", &withenv,
                         "TW8TERM_CXS=80 TW8TERM_CYS=24 TW8TERM_TMP=" + tmp.path()));
    std::regex times("time [0-9/]+ms"), markers(" \xC3\xBFtw8[0-9a-f]{10}\n"), cache("fontcache font [0-9]+\n");
    std::string shown = std::regex_replace(withenv, markers, "");
    // Without this check the test would also pass if the preview printed nothing at all.
    EXPECT_NE(shown, withenv);
    shown = std::regex_replace(shown, cache, "");
    shown = std::regex_replace(shown, std::regex("pdf: the preview draws no [^\n]*\n"), "");
    // Only the times are evened out. The memory and file size figures stay in the comparison, so
    // the preview may not change them either.
    EXPECT_EQ(std::regex_replace(plain, times, "time ms"), std::regex_replace(shown, times, "time ms"));
}

// The tagged-text road: file, preprocessor, define and bintext in front of
// the text processor, whose flags follow the options.
TEST(usermain, tagged_text_road) {
    tw8test::tempdir d;
    d.write("part.txt", "<i>included</i>\n");
    // Include names are taken from the working directory.
    d.write("doc.txt", "#define NAME World\n<b>Hello NAME</b> /* gone */\n#include \"" + d.file("part.txt") + "\"\n");
    // The small flag is set unless fast is asked for, and pdfversion1 adds the pdf10 flag to it.
    // The check below looks at these two bits and leaves other flags aside.
    struct {
        unsigned pdfversion1, fast;
        unsigned flags;
    } cases[] = {
        {0, 0, tw8::textprocessor::tpflag_small},
        {1, 0, tw8::textprocessor::tpflag_small | tw8::textprocessor::tpflag_pdf10},
        {0, 1, 0},
    };
    for (const auto& c : cases) {
        // A new object for each row, so that flags and records of one run cannot carry over into
        // the next.
        tw8test::appobject obj;
        std::string in = d.file("doc.txt"), pdf = d.file("doc.pdf");
        tw8test::capture cap;
        EXPECT_TRUE(obj.app->gentxt(&in[0], &pdf[0], c.pdfversion1, c.fast));
        EXPECT_EQ(c.flags, obj.app->tp.tpflags & (tw8::textprocessor::tpflag_small | tw8::textprocessor::tpflag_pdf10));
        EXPECT_EQ("<b>\nw\"Hello\"\n_w\"World\"\n/<b>\nbr\n_<i>\n_w\"included\"\n/<i>\nbr\n", obj.records());
        EXPECT_TRUE(exists(pdf));
    }
}

// ---- with PDF pages written ----

TEST(usermain_pdf, report_line_and_status) {
    struct {
        const char* name;
        const char* content;
    } inputs[] = {
        {"list.c", "int a;\n\tint b; /* c */\n"},
        {"doc.txt", "<size 14>Text <b>bold</b>\n<pre>\n  x\n</pre>\n"},
        {"diag.txt", "<nosuchtag> text\n"},  // a component's line does not change the status
    };
    for (const auto& in : inputs) {
        tw8test::tempdir d;
        d.write(in.name, in.content);
        std::string out;
        EXPECT_EQ(0, runpdf(d.path(), std::string(in.name) + " silent -nopreview", &out)) << out;
        std::string base = std::string(in.name).substr(0, std::string(in.name).rfind('.'));
        std::smatch m;
        // Searched for and not matched whole, because a listing prints lines of its own first. The
        // closing $ demands that the report line comes last.
        std::regex line("generated " + base + "\\.pdf       time \\d+ms  memory used (\\d+)k  filesize (\\d+)k\n$");
        ASSERT_TRUE(std::regex_search(out, m, line)) << out;
        long long size = tw8test::filesize(d.file(base + ".pdf"));
        // The same rounding as in the report format test, now against the real file: 1500 bytes
        // are reported as (1500 + 512) / 1024 = 1k.
        EXPECT_EQ((size + 512) / 1024, std::stoll(m[2].str())) << out;
        EXPECT_GE(std::stoll(m[1].str()), 512) << out;
        std::string check;
        // qpdf ends with a status other than 0 for warnings too, so the file has to pass without
        // any. A second, independent reader then opens it.
        EXPECT_EQ(0, tw8test::run("qpdf --check '" + d.file(base + ".pdf") + "' 2>&1", &check)) << check;
        EXPECT_EQ(0, tw8test::pypdfreads(d.file(base + ".pdf"), &check)) << check;
    }
}

TEST(usermain_pdf, short_write_is_an_error) {
    tw8test::tempdir d;
    std::string src;
    for (int i = 0; i < 3000; i++) src += "int variable" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
    d.write("big.c", src);
    std::string out;
    EXPECT_EQ(0, runpdf(d.path(), "big.c silent -nopreview -fast", &out)) << out;
    long long full = tw8test::filesize(d.file("big.pdf"));
    // The limited run below may write 8 blocks of 512 bytes, which is 4096. A full size above 8192
    // makes sure that the limit strikes in the middle of the file and not after its end.
    ASSERT_GT(full, 8192);
    ::unlink(d.file("big.pdf").c_str());
    // ulimit -f counts 512-byte blocks in sh.
    EXPECT_EQ(1, runpdf(d.path(), "big.c silent -nopreview -fast", &out, "", "ulimit -f 8;"));
    EXPECT_EQ("error generating big.c ==> big.pdf\npdf: cannot write big.pdf: File too large\n", withoutnl(out));
}

}  // namespace

// ---- runs that fail: the output is replaced only when it is complete ----

namespace {

// GCC defines a macro for the address sanitizer, while Clang answers through __has_feature. That
// question stands in an #if of its own, since a compiler without __has_feature could not parse it
// as part of the #elif condition.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// A document that takes a while: the signals land in the middle of it.
std::string longdocument() {
    // The 700000 words come to about 5.8 MB. The line ends after every 11th word and the style
    // changes with a period of 6, so words and tags fall at changing places in the lines. The
    // signal and memory tests rely on this size, so a shorter text could let a run finish too
    // early.
    std::string s = "<size 11>\n";
    const char* words[] = {"alpha", "beta", "<b>gamma</b>", "delta", "<i>epsilon</i>", "zeta"};
    for (int i = 0; i < 700000; i++) {
        s += words[i % 6];
        s += i % 11 ? " " : "\n";
    }
    return s + "\n";
}

const std::string oldpdf = "%PDF-1.2\n% the old file\n";

// The files of a directory, temporary ones of the program among them.
std::string listing(const tw8test::tempdir& d) {
    // -A also shows names that begin with a dot, so a temporary file left behind under such a name
    // is seen.
    std::string ls;
    tw8test::run("cd '" + d.path() + "' && ls -A", &ls);
    return ls;
}

}  // namespace

// Starts "pdf args" in dir, sends it sig after ms milliseconds, and answers
// its exit status (128 + the signal when it ended on it) and its output.
int stopped(const tw8test::tempdir& d, const std::vector<std::string>& args, int sig, int ms, std::string* out,
            std::string* err) {
    std::vector<char*> argv;
    std::string prog = tw8test::pdfprogram();
    argv.push_back(&prog[0]);
    // posix_spawn wants pointers to writable characters, which the const arguments cannot give.
    // The copies and the vector holding them must stay unchanged until the spawn, because argv
    // points into them.
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The streams go to files in the run's own directory. They are removed before the function
    // returns normally, so a later listing() shows only what the program left.
    std::string o = d.file(".out"), e = d.file(".err");
    posix_spawn_file_actions_addopen(&fa, 1, o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t all;
    sigemptyset(&all);
    // A signal ignored by the parent stays ignored in a new program, for instance when the tests
    // run under nohup. Setting these four back to their defaults makes the outcome independent of
    // how the tests were started.
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&all, s);
    posix_spawnattr_setsigdefault(&at, &all);
    // The set of signals above takes effect only with this flag.
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF);
    std::string wd = d.path();
    // The working directory belongs to the whole process, so it is changed just for the spawn and
    // noted here to go back to. The buffer keeps its trailing zeros, which is why it is used
    // through c_str().
    std::string cwd(4096, 0);
    if (!::getcwd(&cwd[0], cwd.size())) return -1;
    if (::chdir(wd.c_str()) != 0) return -1;
    pid_t pid = 0;
    // The program gets this one variable and nothing from the tests' environment, so terminal
    // settings of the caller cannot turn up in its output.
    std::vector<std::string> env = {"PWD=" + wd};
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(&v[0]);
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid, prog.c_str(), &fa, &at, argv.data(), envp.data());
    // Goes back before the result of the spawn is looked at, so a failed start does not leave
    // later tests in the wrong directory.
    if (::chdir(cwd.c_str()) != 0) return -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (rc != 0) return -1;
    ::usleep((useconds_t)ms * 1000);
    ::kill(pid, sig);
    int st = 0;
    ::waitpid(pid, &st, 0);
    *out = d.read(".out");
    *err = d.read(".err");
    ::unlink(o.c_str());
    ::unlink(e.c_str());
    // The shell's convention: SIGTERM is 15 and gives 143. A program that catches the signal and
    // itself exits with 143 gives the same answer, so callers cannot tell the two apart by this
    // number.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(usermain_failures, signals_in_the_middle_of_a_run) {
    const struct {
        int signal;
        int status;
        const char* exitline;
    } cases[] = {
        {SIGTERM, 143, "exit: terminated"}, {SIGINT, 130, "exit: CTRL-C"}, {SIGHUP, 129, "exit: terminated"},
        {SIGQUIT, 131, "exit: quit"},
    };
    tw8test::tempdir d;
    d.write("doc.txt", longdocument());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        // Written anew for each signal, so that a row does not depend on what the one before left
        // there.
        d.write("doc.pdf", oldpdf);
        std::string out, err;
        // Stopped 0.2 s into a run of a second or more.
        EXPECT_EQ(c.status, stopped(d, {"doc.txt", "silent", "-nopreview"}, c.signal, 200, &out, &err)) << err;
        out = withoutnl(out);
        // A run that is over before the signal comes would report a generated file and status 0.
        // The test therefore depends on longdocument() taking clearly longer than the 200 ms.
        EXPECT_EQ("error generating doc.txt ==> doc.pdf\n" + std::string(c.exitline) + "\n", out);
        EXPECT_EQ("pdf: stopped before doc.pdf was complete\n", err);
        EXPECT_EQ(oldpdf, d.read("doc.pdf"));
        // The half-written output must be gone as well. Only the input and the old PDF remain.
        EXPECT_EQ("doc.pdf\ndoc.txt\n", listing(d));
    }
}

TEST(usermain_failures, full_disk_and_no_memory) {
    tw8test::tempdir d;
    std::string src;
    for (int i = 0; i < 3000; i++) src += "int value" + std::to_string(i) + " = " + std::to_string(i * 37) + ";\n";
    // A small file system of its own, where the PDF cannot fit: only where
    // the test may mount one.
    bool mounted = tw8test::run("unshare -m true 2>/dev/null") == 0;
    // A mount needs rights that many test machines do not give. Without them this part is left out
    // and the memory part still runs.
    if (mounted) {
        d.write("a.c", src);
        d.write("a.pdf", oldpdf);
        std::string out, err;
        // The mount lives in a namespace of its own and vanishes with the shell, so all results
        // are written to "..", outside the small file system. The dollar sign is escaped because
        // the outer shell would otherwise put in its own last status before the inner one has
        // started.
        std::string cmd = "unshare -m sh -c \"mkdir -p small && mount -t tmpfs -o size=160k none small && "
                          "cp a.c a.pdf small/ && cd small && '" + tw8test::pdfprogram() +
                          "' a.c silent -nopreview -pdfversion1 2>../err; echo status \\$? > ../status; ls -A > ../after; "
                          "cat a.pdf > ../kept\"";
        tw8test::run("cd '" + d.path() + "' && " + cmd, &out);
        EXPECT_EQ("status 1\n", d.read("status")) << out;
        EXPECT_NE(std::string::npos, d.read("err").find("pdf: cannot write a.pdf: No space left on device"));
        EXPECT_EQ("a.c\na.pdf\n", d.read("after"));
        EXPECT_EQ(oldpdf, d.read("kept"));
    }
    if (sanitized()) return;  // the sanitizers reserve more address space than the limit gives
    tw8test::tempdir m;
    m.write("doc.txt", longdocument());
    m.write("doc.pdf", oldpdf);
    std::string out, err;
    // ulimit -v counts KiB, so the program has under 12 MiB of address space for everything, while
    // its input alone takes about 5.8 MB. The failure has to be reported and the old PDF kept even
    // when no more memory is to be had.
    EXPECT_EQ(1, tw8test::runpdf(m.path(), "doc.txt silent -nopreview", &out, &err, "", "ulimit -v 12000;"));
    EXPECT_EQ("out of memory\nerror generating doc.txt ==> doc.pdf\n", withoutnl(out));
    EXPECT_EQ("pdf: out of memory\n", err);
    EXPECT_EQ(oldpdf, m.read("doc.pdf"));
    EXPECT_EQ("doc.pdf\ndoc.txt\n", listing(m));
}

// Two runs on one input with different options: the name holds one
// complete file that qpdf accepts, and nothing else is left.
TEST(usermain_failures, concurrent_runs) {
    tw8test::tempdir d;
    std::string src;
    for (int i = 0; i < 20000; i++) src += "int value" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    d.write("a.c", src);
    std::string out, err;
    std::string p = "'" + tw8test::pdfprogram() + "'";
    // The whole script is handed over as the prefix. Its closing "exit 0;" ends the shell before
    // it reaches the program call that comes after the prefix, and wait holds it until all three
    // runs in the background are done.
    EXPECT_EQ(0, tw8test::runpdf(d.path(), "", &out, &err, "",
                                 "(" + p + " a.c silent -nopreview -portrait >o1) & (" + p +
                                     " a.c silent -nopreview -size=12 -fast >o2) & (" + p +
                                     " a.c silent -nopreview -pdfversion1 >o3) & wait; exit 0; "));
    // Each run has to report success for itself, although only one of the three results can remain
    // under the shared name.
    for (const char* o : {"o1", "o2", "o3"}) EXPECT_NE(std::string::npos, d.read(o).find("generated a.pdf")) << o;
    std::string check;
    // The options differ, so the three outputs differ too, and a file mixed from two of them
    // should not pass this check. Which run came last is left open.
    EXPECT_EQ(0, tw8test::run("qpdf --check '" + d.file("a.pdf") + "' 2>&1", &check)) << check;
    EXPECT_EQ("a.c\na.pdf\no1\no2\no3\n", listing(d));
}

// What stands at the output name: a link is replaced, not written through;
// a file the user may not write is refused and kept, though the folder is
// writable.
TEST(usermain_failures, what_stands_at_the_output_name) {
    tw8test::tempdir d;
    d.write("a.c", "int a;\n");
    d.write("target.pdf", oldpdf);
    ASSERT_EQ(0, ::symlink("target.pdf", d.file("a.pdf").c_str()));
    d.write("doc.txt", "<b>odt</b> text\n");
    d.write("target.odt", oldpdf);
    ASSERT_EQ(0, ::symlink("target.odt", d.file("doc.odt").c_str()));
    std::string out, err;
    EXPECT_EQ(0, tw8test::runpdf(d.path(), "a.c silent -nopreview", &out, &err, "", ""));
    EXPECT_EQ(0, tw8test::runpdf(d.path(), "doc.txt silent -nopreview -odt", &out, &err, "", "")) << out << err;
    // lstat looks at the name itself. stat would follow a link that is still there and report its
    // target as a regular file.
    for (const char* name : {"a.pdf", "doc.odt"}) {
        struct stat st;
        ASSERT_EQ(0, ::lstat(d.file(name).c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    }
    EXPECT_EQ(oldpdf, d.read("target.pdf"));
    EXPECT_EQ(oldpdf, d.read("target.odt"));
    EXPECT_EQ("a.c\na.pdf\ndoc.odt\ndoc.pdf\ndoc.txt\ntarget.odt\ntarget.pdf\n", listing(d));

    // The rest needs files owned by one user and a run by another, which only root can arrange.
    if (::geteuid() != 0 || tw8test::run("command -v setpriv >/dev/null") != 0) return;
    tw8test::tempdir n;
    n.write("b.c", "int b;\n");
    n.write("b.pdf", oldpdf);
    ::chmod(n.path().c_str(), 0777);
    ::chmod(n.file("b.c").c_str(), 0644);
    ::chmod(n.file("b.pdf").c_str(), 0644);
    // The folder is open to everyone, so replacing b.pdf through a rename would succeed. The
    // refusal has to come from the file's own mode 0644, which gives this user no right to write.
    EXPECT_EQ(1, tw8test::runpdf(n.path(), "b.c silent -nopreview", &out, &err, "",
                                 "setpriv --reuid=65534 --regid=65534 --clear-groups"));
    EXPECT_EQ("pdf: cannot create b.pdf: Permission denied\n", err);
    EXPECT_EQ(oldpdf, n.read("b.pdf"));
    EXPECT_EQ("b.c\nb.pdf\n", listing(n));
}

// A file written again keeps the permission bits of the one it replaces
// (and its group), so a private PDF, ODT or marked-up text stays private; a
// new name takes 0666 less the umask.
TEST(usermain_failures, written_files_keep_their_modes) {
    tw8test::tempdir d;
    d.write("doc.txt", "<b>odt</b> text\n");
    d.write("a.c", "int a;\n");
    // Gives all twelve mode bits, or -1 when the file is missing, a value equal to none of the
    // expected modes.
    auto mode = [&](const char* name) {
        struct stat st;
        return ::stat(d.file(name).c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
    };
    std::string out;
    ASSERT_EQ(0, tw8test::runpdf(d.path(), "doc.txt silent -nopreview -odt", &out, "", "umask 022;")) << out;
    ASSERT_EQ(0, tw8test::runpdf(d.path(), "a.c silent -nopreview -pdftext", &out, "", "umask 022;")) << out;
    // New files: 0666 less the umask 022 is 0644. These four files are then the ones replaced in
    // the rows below.
    for (const char* name : {"doc.pdf", "doc.odt", "a.pdf", "a.pdftxt"}) EXPECT_EQ(0644, mode(name)) << name;
    // Modes below and above the default are tried. 0664 and 0755 hold bits that 0666 less the
    // umask would not give, so they show that the old mode is taken over whole and not masked
    // again.
    const struct {
        const char* args;
        const char* file;
        int mode;
    } cases[] = {
        {"doc.txt silent -nopreview -odt", "doc.pdf", 0600}, {"doc.txt silent -nopreview -odt", "doc.odt", 0600},
        {"a.c silent -nopreview -pdftext", "a.pdf", 0640},   {"a.c silent -nopreview -pdftext", "a.pdftxt", 0604},
        {"a.c silent -nopreview -pdftext", "a.pdf", 0755},   {"doc.txt silent -nopreview -odt", "doc.odt", 0664},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, ::chmod(d.file(c.file).c_str(), (mode_t)c.mode));
        EXPECT_EQ(0, tw8test::runpdf(d.path(), c.args, &out, "", "umask 022;")) << out;
        EXPECT_EQ(c.mode, mode(c.file)) << c.file;
        EXPECT_NE(std::string::npos, out.find("generated")) << out;
    }
    if (::geteuid() != 0 || tw8test::run("command -v setpriv >/dev/null") != 0) return;
    // The group goes with the file where the user may set it; where not, the
    // group of the new file gets no more than its own default.
    ASSERT_EQ(0, ::chown(d.file("doc.pdf").c_str(), (uid_t)-1, 4242));
    // Group write is a bit that umask 022 takes away from new files, so its survival below shows
    // that the group's rights came along with the group.
    ASSERT_EQ(0, ::chmod(d.file("doc.pdf").c_str(), 0660));
    EXPECT_EQ(0, tw8test::runpdf(d.path(), "doc.txt silent -nopreview", &out, "", "umask 022;")) << out;
    struct stat st;
    ASSERT_EQ(0, ::stat(d.file("doc.pdf").c_str(), &st));
    EXPECT_EQ(4242u, st.st_gid);
    EXPECT_EQ(0660, (int)(st.st_mode & 07777));
    tw8test::tempdir n;
    n.write("b.c", "int b;\n");
    n.write("b.pdf", oldpdf);
    ::chmod(n.path().c_str(), 0777);
    // The user that runs next owns this file but is not a member of group 4242, so it cannot give
    // that group to the new file.
    ASSERT_EQ(0, ::chown(n.file("b.pdf").c_str(), 65534, 4242));
    ASSERT_EQ(0, ::chmod(n.file("b.pdf").c_str(), 0660));
    EXPECT_EQ(0, tw8test::runpdf(n.path(), "b.c silent -nopreview", &out, "",
                                 "umask 022; setpriv --reuid=65534 --regid=65534 --clear-groups"))
        << out;
    ASSERT_EQ(0, ::stat(n.file("b.pdf").c_str(), &st));
    EXPECT_EQ(65534u, st.st_gid);
    // The new file belongs to the user's own group, which must not inherit the rights meant for
    // group 4242. Its share is the old 6 limited by the 4 of a new file's 0644, so 0660 becomes
    // 0640. The others keep their 0.
    EXPECT_EQ(0640, (int)(st.st_mode & 07777));
}

// Past the stated size of the record store: the failure line, exit 1, the
// old file kept and no temporary file.
TEST(usermain_failures, document_too_large) {
    tw8test::tempdir d;
    d.write("doc.txt", longdocument());
    d.write("doc.pdf", oldpdf);
    // Only pointers into these two strings are handed to the application object, so they have to
    // outlive the block below.
    std::string in = d.file("doc.txt"), pdf = d.file("doc.pdf");
    // EXPECT_EXIT runs the block in a child process, so the lowered limit and the changed global
    // pointers do not reach the other tests. The block calls gentxt directly and therefore sets
    // the failure hook and the running object by itself. The text is looked for in the child's
    // standard error.
    EXPECT_EXIT(
        {
            tw8test::appobject obj;
            obj.app->tp.init(obj.app->mm);
            obj.app->tp.storelimit = 1 << 20;
            obj.app->runinput = in.c_str();
            obj.app->runoutput = pdf.c_str();
            tw8::usermain::running = obj.app;
            tw8::process->failurehook = tw8::usermain::endnow;
            obj.app->gentxt(&in[0], &pdf[0], 0, 0);
        },
        ::testing::ExitedWithCode(1), "document too large");
    EXPECT_EQ(oldpdf, d.read("doc.pdf"));
    EXPECT_EQ("doc.pdf\ndoc.txt\n", listing(d));
}

// Input that multiplies itself ends at once, with its message: a document
// that includes itself twice, a two-file cycle, and a macro bomb.
TEST(usermain_failures, input_that_multiplies) {
    tw8test::tempdir d;
    // Two includes of itself would double the work at each level if nothing stopped them. The
    // names are given as full paths, so they do not depend on the directory the program runs in.
    d.write("self.txt", "<b>x</b>\n#include \"" + d.file("self.txt") + "\"\n#include \"" + d.file("self.txt") + "\"\n");
    d.write("a.txt", "<b>a</b>\n#include \"" + d.file("b.txt") + "\"\n");
    d.write("b.txt", "b\n#include \"" + d.file("a.txt") + "\"\n");
    // Each A grows from 1 to 999 characters. About 8400 of them are enough to pass 8 MiB, and the
    // 3000 lines below hold many more than that.
    std::string bomb = "<b>bomb</b>\n#define A " + std::string(999, 'x') + "\n";
    for (int i = 0; i < 3000; i++) bomb += "A A A A A A A A A A A A A A A A A A A A A A A A A\n";
    d.write("bomb.txt", bomb);
    // All three end with status 0: the excess is reported and cut off, and a PDF of what remains
    // is still made. The last column shows that the growth really stopped, and for the macros it
    // is 4 MiB.
    const struct {
        const char* input;
        const char* message;
        long long most;  // bytes of PDF at the most
    } cases[] = {
        {"self.txt", "include skipped, it is being read already: ", 4000},
        {"a.txt", "include skipped, it is being read already: ", 4000},
        {"bomb.txt", "define: macros stopped, the document grew by more than 8 MiB", 4 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::string out, err;
        // The timeout only keeps a broken build from hanging the tests.
        EXPECT_EQ(0, tw8test::runpdf(d.path(), std::string(c.input) + " silent -nopreview", &out, &err, "",
                                     "timeout 60"));
        // On failure only the first 500 characters are shown, since the output for the macro input
        // can be very long.
        EXPECT_NE(std::string::npos, out.find(c.message)) << withoutnl(out).substr(0, 500);
        std::string base = std::string(c.input).substr(0, std::string(c.input).find('.'));
        EXPECT_GT(tw8test::filesize(d.file(base + ".pdf")), 0);
        EXPECT_LE(tw8test::filesize(d.file(base + ".pdf")), c.most);
    }
}

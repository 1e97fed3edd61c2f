// Arguments, environment and the program information record: the forms of
// switches and options, the bounds of the copies, the fill of the record and
// the case-insensitive environment lookup.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/os.h"
#include "runtime/programinfo.h"
#include "runtime/sysprocess.h"
#include "tests/testsupport.h"

extern char** environ;

namespace {

// Exact-size heap copies, so that a read or write past the end shows under
// the address sanitizer.
char* exactcopy(const std::string& s) {
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Gives the process a start record and environment of the test's own and a
// record that is filled afresh; puts the originals back at the end. The
// record made here stays in the root pool (it is never freed, like the
// original).
class programscope {
public:
    programscope(const std::vector<std::string>& args, const std::vector<std::string>* env = nullptr,
                 bool withvector = true) {
        savedstart = tw8::process->start;
        savedinfo = tw8::process->info;
        savedenv = environ;
        for (const std::string& a : args) strings.push_back(exactcopy(a));
        vec = strings;
        vec.push_back(nullptr);
        rec.argc = (tw8::i32)args.size();
        rec.argv = withvector ? vec.data() : nullptr;
        if (env) {
            for (const std::string& e : *env) envstrings.push_back(exactcopy(e));
            envvec = envstrings;
            envvec.push_back(nullptr);
            environ = envvec.data();
        }
        tw8::process->start = &rec;
        tw8::process->info = nullptr;
    }
    ~programscope() {
        tw8::process->start = savedstart;
        tw8::process->info = savedinfo;
        environ = savedenv;
        for (char* s : strings) delete[] s;
        for (char* s : envstrings) delete[] s;
    }
    char** vector() { return vec.data(); }

private:
    tw8::startrecord* savedstart;
    tw8::programinfo* savedinfo;
    char** savedenv;
    tw8::startrecord rec;
    std::vector<char*> strings, vec, envstrings, envvec;
};

std::vector<std::string> withprogram(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/tools/pdf");
    return args;
}

TEST(programinfo, switch_and_option_forms) {
    struct boolcase {
        std::vector<std::string> args;
        const char* name;
        bool expected;
    } cases[] = {
        {{"-size=12", "x.c"}, "size", true},
        {{"--preview=3"}, "preview", true},
        {{"-odt"}, "odt", true},
        {{"x.c", "-odt"}, "odt", true},
        {{"x.c", "--odt"}, "odt", true},
        {{"x.c", "odt"}, "odt", true},      // the bare name is the switch
        {{"x.c", "odt.txt"}, "odt", false}, // other names without a dash are files
        {{"-fast", "odt.txt"}, "odt", false},
        {{"x.c", "xodt"}, "odt", false},
        {{"x.c", "-xodt"}, "odt", true},    // the skipped characters may be anything
        {{"x.c", "-faster"}, "fast", true},
        {{"x.c", "-Fast"}, "fast", false},  // case respected
        {{"odt.txt"}, "odt", false},
        {{"odt-notes.txt"}, "odt", false},
        {{"odt-notes.txt", "-fast"}, "fast", true},
        {{"fast"}, "fast", true},
        {{"fastx"}, "fast", false},
        {{"-fast"}, "fast", true},
        {{"-", "", "o", "-o"}, "odt", false},
        {{"x.c", "", "a"}, "ab", false},    // short arguments: offsets they lack are not read
        {{}, "fast", false},
    };
    for (const boolcase& c : cases) {
        programscope scope(withprogram(c.args));
        EXPECT_EQ(tw8::arggetbool(c.name), c.expected)
            << c.name << " with first argument " << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

TEST(programinfo, options_with_values) {
    struct intcase {
        std::vector<std::string> args;
        tw8::i32 size;
        const char* preview;  // null: absent
    } cases[] = {
        {{"-size=12", "x.c"}, 12, nullptr},
        {{"x.c", "-size=14", "-size=20"}, 14, nullptr},  // the first one counts
        {{"--size=12", "--preview=3"}, 0, nullptr},      // two dashes are not an option
        {{"size=12", "-Size=3"}, 0, nullptr},
        {{"-sizes=9", "-size="}, 0, nullptr},
        {{"-size=abc"}, 0, nullptr},
        {{"-preview=3-4"}, 0, "3-4"},
        {{"-preview=-2", "-preview=9"}, 0, "-2"},
        {{"-preview="}, 0, ""},
        {{}, 0, nullptr},
    };
    for (const intcase& c : cases) {
        programscope scope(withprogram(c.args));
        EXPECT_EQ(tw8::arggetint("size"), c.size) << (c.args.empty() ? "" : c.args[0]);
        char out[128];
        std::memset(out, 'x', sizeof out);
        bool found = tw8::arggetstring("preview", out, 120);
        EXPECT_EQ(found, c.preview != nullptr);
        EXPECT_STREQ(out, c.preview ? c.preview : "");
    }
}

TEST(programinfo, copies_stay_within_their_bounds) {
    programscope scope(withprogram({"-preview=1234567890", "name.txt"}));
    std::unique_ptr<char[]> five(new char[5]);
    EXPECT_TRUE(tw8::arggetstring("preview", five.get(), 4));
    EXPECT_STREQ(five.get(), "1234");

    // The application hands argget a 256-byte buffer; the first argument here
    // is 19 characters.
    std::unique_ptr<char[]> big(new char[256]);
    EXPECT_TRUE(tw8::argget(big.get(), 256));
    EXPECT_STREQ(big.get(), "-preview=1234567890");
    std::unique_ptr<char[]> exact(new char[20]);
    EXPECT_TRUE(tw8::argget(exact.get(), 20));
    EXPECT_STREQ(exact.get(), "-preview=1234567890");
    std::unique_ptr<char[]> small(new char[19]);
    EXPECT_FALSE(tw8::argget(small.get(), 19));  // a cut name would name another file
    EXPECT_STREQ(small.get(), "");
    EXPECT_FALSE(tw8::argget(small.get(), 0));
}

TEST(programinfo, argget_of_a_long_argument_and_of_none) {
    {
        programscope scope(withprogram({std::string(300, 'n') + ".txt"}));
        std::unique_ptr<char[]> buf(new char[256]);
        EXPECT_FALSE(tw8::argget(buf.get(), 256));
        EXPECT_STREQ(buf.get(), "");
        std::unique_ptr<char[]> large(new char[2000]);
        EXPECT_TRUE(tw8::argget(large.get(), 2000));
        EXPECT_EQ(std::strlen(large.get()), 304u);
    }
    {
        programscope scope(withprogram({std::string(1200, 'n')}));
        std::unique_ptr<char[]> large(new char[2000]);
        EXPECT_FALSE(tw8::argget(large.get(), 2000));  // beyond 999 characters
    }
    {
        programscope scope(withprogram({}));
        char buf[16] = "junk";
        EXPECT_FALSE(tw8::argget(buf, sizeof buf));
        EXPECT_STREQ(buf, "");
        EXPECT_EQ(tw8::process->getargc(), 0);
        EXPECT_STREQ(tw8::process->getargv(0), "");
    }
}

TEST(programinfo, fill_moves_the_vector_and_reads_the_environment) {
    std::vector<std::string> env = {"USER=first", "HOME=/home/one", "PWD=/work/a",
                                    "HOME=/home/two", "user=lower", "USER=second", "PWD=/work/b"};
    programscope scope(withprogram({"a", "bb", "-c"}), &env);
    char** v = scope.vector();
    EXPECT_EQ(tw8::process->getargc(), 3);
    EXPECT_STREQ(tw8::process->getargv(0), "a");
    EXPECT_STREQ(tw8::process->getargv(2), "-c");
    EXPECT_STREQ(tw8::process->getargv(3), "");
    EXPECT_STREQ(tw8::process->getargv(1000), "");
    // The start record's vector itself moved down one place.
    EXPECT_STREQ(v[0], "a");
    EXPECT_STREQ(v[2], "-c");
    EXPECT_EQ(v[3], nullptr);

    tw8::programinfo* info = tw8::process->info;
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->joinedargs, "a bb -c");
    EXPECT_STREQ(info->user, "second");      // the last USER
    EXPECT_STREQ(info->home, "/home/one");   // the first HOME
    EXPECT_STREQ(tw8::process->getworkdir(), "/work/b");  // the last PWD
    EXPECT_STREQ(info->filename, "/opt/tools/pdf");
    EXPECT_STREQ(info->name, "pdf");
    EXPECT_STREQ(info->programdirectory, "/opt/tools");

    // A second fill leaves the vector alone.
    tw8::os_getprogramnameandargs();
    tw8::os_getworkdir();
    EXPECT_EQ(tw8::process->getargc(), 3);
    EXPECT_STREQ(v[0], "a");
}

TEST(programinfo, fill_defaults) {
    std::vector<std::string> env = {"HOME=/", "LANG=C"};
    programscope scope({"./bin/tool.exe"}, &env);
    EXPECT_EQ(tw8::process->getargc(), 0);
    tw8::programinfo* info = tw8::process->info;
    EXPECT_STREQ(info->joinedargs, "");
    EXPECT_STREQ(info->user, "root");
    EXPECT_STREQ(info->name, "tool");
    EXPECT_STREQ(info->programdirectory, "./bin");
    EXPECT_STREQ(info->home, "./bin");  // a home of "/" is the program directory
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(tw8::process->getworkdir(), cwd);  // no PWD: the system's answer
}

TEST(programinfo, joined_arguments_stop_at_999_characters) {
    programscope scope(withprogram({std::string(600, 'a'), std::string(600, 'b')}));
    EXPECT_EQ(tw8::process->getargc(), 2);
    const char* j = tw8::process->info->joinedargs;
    EXPECT_EQ(std::strlen(j), 999u);
    EXPECT_EQ(j[600], ' ');
    EXPECT_EQ(j[998], 'b');
}

TEST(programinfo, working_directory_when_getcwd_fails) {
    tw8test::tempdir d;
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    std::string gone = d.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    {
        std::vector<std::string> env = {"LANG=C"};
        programscope scope(withprogram({"x"}), &env);
        EXPECT_STREQ(tw8::process->getworkdir(), ".");
    }
    ASSERT_EQ(chdir(saved), 0);
}

TEST(programinfo, missing_vector) {
    std::vector<std::string> env = {"PWD=/somewhere"};
    programscope scope({"ignored"}, &env, false);
    EXPECT_STREQ(tw8::process->getworkdir(), "???");  // the fill stops before the directory
    EXPECT_EQ(tw8::process->getargc(), 0);
    EXPECT_STREQ(tw8::process->getargv(0), "");
    EXPECT_FALSE(tw8::arggetbool("x"));
    char buf[8];
    EXPECT_FALSE(tw8::argget(buf, sizeof buf));
    char value[1000];
    EXPECT_TRUE(tw8::process->getenv("pwd", value));
    EXPECT_STREQ(value, "/somewhere");
}

TEST(programinfo, environment_lookup_ignores_case) {
    std::string longvalue(2000, 'v');
    std::vector<std::string> env = {"TW8TERM_CXS=12", "EMPTY=", "A=B=C", "TW8TERM_CYS=24",
                                    "LONG=" + longvalue, "tw8term_cxs=lower"};
    programscope scope(withprogram({}), &env);
    char out[1000];
    EXPECT_TRUE(tw8::process->getenv("tw8term_cxs", out));
    EXPECT_STREQ(out, "12");  // the first entry that matches
    EXPECT_TRUE(tw8::process->getenv("Tw8Term_Cys", out));
    EXPECT_STREQ(out, "24");
    std::strcpy(out, "unchanged");
    EXPECT_TRUE(tw8::process->getenv("empty", out));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(tw8::process->getenv("a", out));
    EXPECT_STREQ(out, "B=C");
    std::strcpy(out, "unchanged");
    EXPECT_FALSE(tw8::process->getenv("missing", out));
    EXPECT_FALSE(tw8::process->getenv("TW8TERM", out));  // a prefix of a name is not the name
    EXPECT_FALSE(tw8::process->getenv(std::string(600, 'L').c_str(), out));
    EXPECT_STREQ(out, "unchanged");

    std::unique_ptr<char[]> big(new char[1000]);
    EXPECT_TRUE(tw8::process->getenv("long", big.get()));
    EXPECT_EQ(std::strlen(big.get()), 999u);
    // A caller with a smaller buffer names its size (the terminal code reads
    // into 128 bytes).
    std::unique_ptr<char[]> small(new char[128]);
    EXPECT_TRUE(tw8::process->getenv("long", small.get(), 128));
    EXPECT_EQ(std::strlen(small.get()), 127u);
    std::unique_ptr<char[]> two(new char[2]);
    EXPECT_TRUE(tw8::process->getenv("TW8TERM_CXS", two.get(), 2));
    EXPECT_STREQ(two.get(), "1");
}

TEST(programinfo, real_environment_is_read) {
    // The test program's own environment: PATH is set under ctest and a shell.
    const char* path = std::getenv("PATH");
    if (!path) GTEST_SKIP() << "no PATH";
    programscope scope(withprogram({}));
    char out[1000];
    EXPECT_TRUE(tw8::process->getenv("path", out));
    EXPECT_EQ(std::string(out), std::string(path).substr(0, 999));
}

}  // namespace

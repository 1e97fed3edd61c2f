// Helpers of the application tests: running the pdf program in a directory,
// knowing whether it writes PDF pages yet, the readers of its PDF files, and
// a usermain object for calls inside the test process.
#pragma once
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include "document/usermain.h"
#include "runtime/mem.h"
#include "tests/document/bintexttest.h"
#include "tests/testsupport.h"

namespace tw8test {

inline std::string pdfprogram() { return std::string(TW8_BINARY_DIR) + "/pdf"; }

// Runs "pdf args" with dir as working directory (PWD follows the cd) and
// without a terminal preview unless env asks for one; standard error joins
// the output. prefix is shell text run first (ulimit).
inline int runpdf(const std::string& dir, const std::string& args, std::string* out,
                  const std::string& env = "", const std::string& prefix = "") {
    std::string cmd = "cd '" + dir + "' && unset TW8TERM_CXS; " + prefix + " " + env + " '" +
                      pdfprogram() + "' " + args + " 2>&1";
    return run(cmd, out);
}

// The same with standard output and standard error apart.
inline int runpdf(const std::string& dir, const std::string& args, std::string* out, std::string* err,
                  const std::string& env, const std::string& prefix) {
    char errname[] = "/tmp/tw8stderr.XXXXXX";
    int fd = ::mkstemp(errname);
    if (fd >= 0) ::close(fd);
    std::string cmd = "cd '" + dir + "' && unset TW8TERM_CXS; " + prefix + " " + env + " '" + pdfprogram() +
                      "' " + args + " 2>'" + errname + "'";
    int st = run(cmd, out);
    if (err) *err = readfile(errname);
    ::unlink(errname);
    return st;
}

// pypdf, a third reader, opens the file strictly and reads every page: 0,
// else its complaint in out.
inline int pypdfreads(const std::string& pdf, std::string* out) {
    return run("/usr/bin/python3 -c \"import sys, pypdf; r = pypdf.PdfReader(sys.argv[1], strict=True); "
               "[p.extract_text() for p in r.pages]\" '" + pdf + "' 2>&1",
               out);
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline long long filesize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

inline void setmtime(const std::string& path, long seconds) {
    struct utimbuf t;
    t.actime = seconds;
    t.modtime = seconds;
    ::utime(path.c_str(), &t);
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> r;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            r.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) r.push_back(cur);
    return r;
}

// The output without the layout's "nl %x" lines, which it prints for every
// line it closes.
inline std::string withoutnl(const std::string& text) {
    std::string r;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, next - at);
        bool nl = line.size() > 4 && line.compare(0, 3, "nl ") == 0 &&
                  line.find_first_not_of("0123456789abcdef", 3) == line.size() - 1;
        if (!nl) r += line;
        at = next;
    }
    return r;
}

// A usermain object of its own for calls into the application; its text
// processor keeps the records of the run for inspection.
struct appobject {
    tw8::usermain* app;
    appobject() {
        app = (tw8::usermain*)tw8::rootmem()->getmem0((unsigned)sizeof(tw8::usermain));
        app->minit(nullptr);
    }
    ~appobject() {
        if (app->tp.mm) app->tp.exit(true);
        tw8::rootmem()->freemem(app);
    }
    appobject(const appobject&) = delete;
    appobject& operator=(const appobject&) = delete;

    std::string records() const { return dumprecords(app->tp.store, app->tp.storelen); }
};

}  // namespace tw8test

// Helpers of the application tests: running the pdf program in a directory,
// knowing whether it writes PDF pages yet, the readers of its PDF files, and
// a usermain object for calls inside the test process.
#pragma once
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <string>
#include <vector>

#include "document/usermain.h"
#include "runtime/mem.h"
#include "tests/document/bintexttest.h"
#include "tests/testsupport.h"

namespace tw8test {

inline std::string pdfprogram() { return std::string(TW8_BINARY_DIR) + "/pdf"; }

// What a text processor hands out, read until it has no more.
inline std::string drainoutput(tw8::textprocessor& tp) {
    std::string out;
    for (int guard = 0; guard < 100000000; guard++) {
        unsigned char* p = nullptr;
        tw8::u32 n = tp.read(&p, 65536);
        if (!n) break;
        out.append((const char*)p, n);
    }
    return out;
}

// The text of object n of an uncompressed file, from "n 0 obj" to "endobj".
inline std::string pdfobject(const std::string& pdf, unsigned n) {
    std::string head = "\n" + std::to_string(n) + " 0 obj ";
    size_t a = pdf.find(head);
    if (a == std::string::npos) return "";
    size_t b = pdf.find("endobj", a);
    return pdf.substr(a + 1, b + 6 - a - 1);
}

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

// Where the pages of a PDF place their images: each "q w 0 0 h x y cm /In
// Do Q" of the content streams (uncompressed by qpdf), in PDF points.
struct imagebox {
    int page;
    double x, y, w, h;
};

inline std::vector<imagebox> imageboxes(const std::string& pdf) {
    std::vector<imagebox> r;
    std::string qdf;
    run("qpdf --qdf --object-streams=disable '" + pdf + "' - 2>/dev/null", &qdf);
    int page = 0;
    for (const std::string& l : lines(qdf)) {
        if (sscanf(l.c_str(), "%%%% Contents for page %d", &page) == 1) continue;
        for (size_t at = 0; (at = l.find("q ", at)) != std::string::npos; at++) {
            imagebox b{page, 0, 0, 0, 0};
            double zero1, zero2;
            char name[32];
            if (sscanf(l.c_str() + at, "q %lf %lf %lf %lf %lf %lf cm /%31s Do", &b.w, &zero1, &zero2, &b.h, &b.x,
                       &b.y, name) == 7 &&
                name[0] == 'I')
                r.push_back(b);
        }
    }
    return r;
}

// disc.png, made by PIL: 64 x 64 RGBA, a transparent ground whose hidden
// colour is black and an opaque red disc; and a document that places it on
// the white page, on a background band and on a table's background.
inline void makedisc(const std::string& dir) {
    run("cd '" + dir + "' && /usr/bin/python3 -c \"from PIL import Image, ImageDraw; "
        "im = Image.new('RGBA', (64, 64), (0, 0, 0, 0)); "
        "ImageDraw.Draw(im).ellipse((8, 8, 56, 56), fill=(230, 0, 0, 255)); im.save('disc.png')\"",
        nullptr);
    std::string doc = "<size 12><imagewidth 60>\n<image disc.png><br>\n"
                      "<background #3366cc><image disc.png><br></background>\n"
                      "<table><column 50><column><cell><background #33aa33><image disc.png><br></background>"
                      "<cell>next</table>\n";
    FILE* f = fopen((dir + "/disc.txt").c_str(), "w");
    if (f) {
        fputs(doc.c_str(), f);
        fclose(f);
    }
}

// The grounds of the three discs of disc.txt, in the order they are placed.
const unsigned discgrounds[3] = {0xFFFFFF, 0x3366CC, 0x33AA33};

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

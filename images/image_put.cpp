// An image on the terminal: with TW8TERM_CXS set, a tw8image file in
// TW8TERM_TMP and one marker line per character row for the terminal to
// replace; otherwise 256-colour escape sequences with half-block characters.
#include "image.h"

#include "runtime/byteorder.h"
#include "runtime/dir.h"
#include "runtime/file.h"
#include "runtime/os.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"
#include "runtime/textbuffer.h"
#include "tw8image.h"

namespace tw8 {

namespace {

const unsigned envbuffer = 128;       // the value and the file name together
const unsigned defaultcellheight = 16;  // when TW8TERM_CYS is missing or 0
const char* const defaultdirectory = "/tmp";
const unsigned maxidlesteps = 100;    // file steps in a row that move nothing
const unsigned putpiece = 65536;      // bytes of encoded rows per write

unsigned envnumber(const char* name) {
    char v[envbuffer];
    if (!process->getenv(name, v, sizeof v)) return 0;
    int n = atoi(v);
    return n > 0 ? (unsigned)n : 0;
}

unsigned cells(unsigned cell, i32 pixels) {
    if (!cell || pixels <= 0) return 0;
    return (unsigned)(((u64)cell + (u32)pixels - 1) / cell);
}

// Colour number 0 to 7 of the 256-colour palette: one bit per non-zero channel.
unsigned colournumber(u32 rgb) {
    return ((rgb >> 16) & 0xFF ? 1 : 0) + ((rgb >> 8) & 0xFF ? 2 : 0) + (rgb & 0xFF ? 4 : 0);
}

}  // namespace

void image::terminaldirectory(char* out, unsigned size) {
    if (!size) return;
    // An empty value is no directory: the root would take the files.
    if (!process->getenv("TW8TERM_TMP", out, size) || !out[0]) strcpy(out, defaultdirectory, size - 1);
}

unsigned image::gettuixs() { return cells(envnumber("TW8TERM_CXS"), xs); }

unsigned image::gettuiys() { return cells(envnumber("TW8TERM_CYS"), ys); }

// The size goes into the record only while it holds no pixels: an open
// image keeps the size its block was made for.
unsigned image::gettuixs(const char* path) {
    u8 head[tw8headersize + 1];
    if (!path || loadfile(path, head, sizeof head) < 12) return 0;
    i32 w = getle16(head + 8);
    if (pixels) return cells(envnumber("TW8TERM_CXS"), w);
    xs = w;
    return gettuixs();
}

unsigned image::gettuiys(const char* path) {
    u8 head[tw8headersize + 1];
    if (!path || loadfile(path, head, sizeof head) < 12) return 0;
    i32 h = getle16(head + 10);
    if (pixels) return cells(envnumber("TW8TERM_CYS"), h);
    ys = h;
    return gettuiys();
}

bool image::put() {
    bool written = true;
    textbuffer out;
    out.init(mm);
    char value[envbuffer];
    if (process->getenv("TW8TERM_CXS", value, sizeof value)) {
        if (!pixels) return true;
        u32 savedformat = format;
        if (format == pixfmt_8888) format = pixfmt_888;  // the alpha is not shown
        readstate = 0;
        flags &= (u16)~flag_end;
        u32 pid = os_getpid() & 0xFFFF;
        if (!previewid) previewid = ++process->imagecounter & 0xFFFF;
        unsigned cell = envnumber("TW8TERM_CYS");
        if (!cell) cell = defaultcellheight;
        char dirname[1000];
        terminaldirectory(dirname, sizeof dirname);
        char path[envbuffer];
        const char* namefmt = "/tuiimg_%04x_%04x_0";
        if (strlen(dirname) + 20 > envbuffer - 1) {
            printf("image put: TW8TERM_TMP too long\n");
            written = false;
        } else {
            strcpy(path, dirname, envbuffer - 1);
            vprinter(path + strlen(path), envbuffer - 1 - strlen(path), namefmt, pid, previewid);
            tw8image enc;
            enc.init(mm);
            file f;
            f.init(mm);
            if (!f.createprivate(path)) {
                printf("image put: cannot write %s\n", path);
                written = false;
            } else {
                pin* peer = outpin.peer;
                connect(this, &enc);
                connect(&enc, &f);
                for (unsigned idle = 0; idle < maxidlesteps;) {
                    u32 r = f.step(putpiece);
                    if (!r) break;
                    idle = r == 2 ? idle + 1 : 0;
                }
                f.close();
                outpin.peer = peer;
                // A picture not all on disk is none to show.
                written = !f.failed();
                if (!written) printf("image put: cannot write %s\n", path);
                for (unsigned i = 0, n = written ? cells(cell, ys) : 0; i < n; i++)
                    out.printf(" \xC3\xBFtw8%02x%04x%04x\n", i, pid, previewid);
            }
        }
        format = savedformat;
        readstate = 0;
    } else {
        for (i32 i = 0; i < ys && pixels; i += 2) {
            for (i32 j = 0; j < xs; j++) {
                unsigned up = colournumber(getrgb(j, i));
                unsigned lo = i + 1 < ys ? colournumber(getrgb(j, i + 1)) : 0;
                out.printf("\033[48;5;%um\033[38;5;%um\xE2\x96\x84", up, lo);
            }
            out.printf("\033[32m\033[40m\n");
        }
        out.printf("\033[32m\033[40m");
    }
    if (out.textlen) os_stdout(out.text, out.textlen);
    out.exit(true);
    return written;
}

}  // namespace tw8

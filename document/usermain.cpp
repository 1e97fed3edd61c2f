// The pdf application: the start-up hooks, the options, the choice and kind
// of the input, the output names, the tagged-text road and the report line.
#include "document/usermain.h"

#include "images/image.h"
#include "runtime/dir.h"
#include "runtime/file.h"
#include "runtime/os.h"
#include "runtime/printf.h"
#include "runtime/programinfo.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"
#include "script/define.h"
#include "script/preprocessor.h"

namespace tw8 {

namespace {


bool asciiletterordigit(u8 c) { return isletter(c) || isdigit(c); }

// Where the extension of name begins: its last "." when that lies in the
// last path component, else its end.
unsigned extensionstart(const char* name) {
    const char* dot = strrchr(name, '.');
    const char* slash = strrchr(name, '/');
    // A dot before the last slash belongs to a directory: "src.d/Makefile" has no extension and
    // gives 14, its full length, while "notes.txt" gives 5. Callers compare the result with strlen
    // to learn whether there is an extension.
    if (!dot || (slash && slash > dot)) return strlen(name);
    return (unsigned)(dot - name);
}

// The program's switches, each also written bare; and the options that take
// a value after "=".
const char* const switchnames[] = {"silent", "pdfversion1", "fast", "portrait", "pdftext", "nopreview", "odt"};
// The order matters: refusal takes the size option from index 0 and the preview option from index
// 1.
const char* const valueoptions[] = {"-size=", "-preview="};

const char* const usagelines[] = {
    "pdf generator",
    "example:",
    "pdf file.txt [-fast] [-pdfversion1] [-size=12] [-portrait] [-pdftext] [-nopreview] [-preview=3-4] [-odt]",
    "without given file: search for newest file",
    "size option is for sourcecode, -size=8 for printer, -size=12 for kindle",
};

void printusage() {
    for (const char* l : usagelines) puts(l);
}

// A line to standard error, "pdf: " in front.
template <class... A>
void errorline(const char* fmt, A... args) {
    // The prefix takes 5 bytes, the formatted text gets at most reportsize - 6 and the newline 1,
    // which adds up to reportsize. The line is written by its length, so it carries no terminator.
    char line[usermain::reportsize + 1];
    memcpy(line, "pdf: ", 5);
    unsigned n = 5 + vprinter(line + 5, usermain::reportsize - 6, fmt, args...);
    line[n++] = '\n';
    os_stderr(line, n);
}

struct runoptions {
    unsigned size;  // listing font size
    bool pdfversion1, fast, portrait, pdftext, nopreview, odt;
    unsigned first, last;  // preview pages, 0 open
};

// The input: the first argument that is a name, or the newest file when no
// name is given. Answers 1 taken, else the exit status after its lines.
int chooseinput(char* input, const char* arg, u32& status) {
    input[0] = 0;
    // Both choosers answer alike: 1 with a name in input, 0 when nothing fits, -1 when the name is
    // too long for the buffer.
    int got = arg ? usermain::choosefromargument(arg, input) : usermain::choosenewest(input);
    // A name with an extension that names no file may have been taken with
    // another one: the user hears which.
    if (got > 0 && arg && extensionstart(arg) != strlen(arg) && !streq(arg, input))
        errorline("%s not found, converting %s", arg, input);
    if (got > 0) return 1;
    status = usermain_failed;
    // Only the argument case prints here, because choosenewest has already printed its own line
    // about a name that is too long.
    if (got < 0) {
        if (arg) printf("file name too long: %s\n", arg);
        return 0;
    }
    puts("no file found");
    if (!arg) {
        errorline("no *.txt, *.c* or *.h file in the working directory");
        return 0;
    }
    // The cause as opening the name itself gives it.
    int fd = os_fopenregular(arg);
    // A nonzero answer means that the name did open after all, so the descriptor is given back and
    // the line carries no system cause.
    if (fd) {
        os_close(fd);
        errorline("cannot open %s", arg);
    } else {
        errorline("cannot open %s: %s", arg, os_errortext(os_lasterror()));
    }
    return 0;
}

// The run after the options: input, kind, generator, report; answers the
// exit status. buf is the 1 KiB name buffer.
u32 generate(usermain& app, char* buf, const char* arg, const runoptions& o) {
    // The one buffer holds both names: input in the first namesize bytes, the PDF name behind it.
    // The caller frees it, so both pointers are good only until generate returns.
    char* input = buf;
    char* pdfname = buf + usermain::namesize;
    u32 status = usermain_ok;
    if (!chooseinput(input, arg, status)) return status;

    // The PDF name first: a failure to read the input is reported with it.
    if (!usermain::replaceextension(input, ".pdf", pdfname, usermain::outnamesize)) {
        printf("file name too long: %s\n", input);
        return usermain_failed;
    }
    bool tagged = false;
    if (streqend(input, ".txt") || streqend(input, ".TXT")) {
        i32 cause = 0;
        // Only .txt and .TXT files are looked into; any other input goes straight to the source
        // listing with tagged left false.
        int kind = usermain::classify(input, &cause);
        if (kind == -1) return usermain_ok;  // no line decides: nothing to make
        if (kind == -2) {
            printf("error generating %s ==> %s\n", input, pdfname);
            app.fail(failure_open, input, cause);
            app.tellfailure();
            return usermain_failed;
        }
        tagged = kind == 1;
    }
    // This has to come before a generator creates the output. An input that already ends in .pdf
    // yields its own name here and would otherwise be replaced by its conversion.
    if (usermain::samefile(input, pdfname)) {
        printf("%s is the input file\n", pdfname);
        return usermain_failed;
    }

    u32 start = os_getms32();
    // From here on endnow can name the input and output if the run ends abruptly; with either
    // pointer null it prints nothing.
    app.runinput = input;
    app.runoutput = pdfname;
    bool written = tagged ? app.gentxt(input, pdfname, o.pdfversion1, o.fast)
                          : app.gensrc(input, pdfname, o.size, o.pdfversion1, o.fast, o.portrait, o.pdftext);
    u32 pdfms = os_getms32() - start;
    u64 pdfsize = os_fsize(pdfname);
    // A stopped run reports no success, even when its file came out whole.
    if (written && process->stop) app.fail(failure_stopped, pdfname, 0);
    // An empty PDF counts as a failure too, even when the generator answered true.
    if (!written || !pdfsize || process->stop) {
        printf("error generating %s ==> %s\n", input, pdfname);
        app.tellfailure();
        return usermain_failed;
    }

    u64 odtsize = 0;
    u32 odtms = 0;
    if (o.odt) {
        start = os_getms32();
        // The ODT is made only after the PDF has succeeded. A zero size is the sole sign of
        // failure, and the report line then leaves the ODT figures out.
        odtsize = app.genodt(input);
        odtms = os_getms32() - start;
    }
    char line[usermain::reportsize + 1];
    unsigned n = usermain::formatreport(line, pdfname, pdfms, odtms, rootmem()->getpeak(), pdfsize, odtsize,
                                        o.odt && odtsize);
    os_stdout(line, n);
    // The PDF stays and has been reported by now; only the exit status turns to failed. If genodt
    // refused the name itself, it has printed the reason and tellfailure finds nothing recorded.
    if (o.odt && !odtsize) {
        // genodt has released its own copy of the name, so it is built again for the message.
        char* odtname = app.mm->gettmp1k();
        usermain::replaceextension(input, ".odt", odtname, 1000);
        printf("error generating %s ==> %s\n", input, odtname);
        app.tellfailure();
        app.mm->freetmp1k();
        status = usermain_failed;
    }
    // The pages on an image-capable terminal; what the preview meets
    // changes neither the files nor the status.
    char value[8];
    // Only the presence of the variable counts; its text is not used here.
    if (!o.nopreview && process->getenv("TW8TERM_CXS", value, sizeof value)) app.preview(o.first, o.last);
    return status;
}

}  // namespace

void memoryinit(unsigned& initial, unsigned& step) {
    initial = 0x80000;
    step = 0x80000;
}

void mmain() {
    process->builddate = __DATE__;
    process->buildtime = __TIME__;
    // The object is carved out of the root pool without a constructor call; init has minit zero it
    // before any member is used.
    usermain* app = (usermain*)rootmem()->sgetmem((unsigned)sizeof(usermain));
    u32 status = app->init(nullptr);
    // A signal has set its own status.
    if (status && !process->exitcode) process->exitcode = (i32)status;
}

u32 usermain_concb(void*, unsigned, int, int, const void*) { return 0; }

void usermain::minit(mem* m) {
    // Several members rely on this zeroing: failure 0 means nothing has failed, a null tp.mm means
    // that tp still needs its init, and null run names keep endnow quiet. It must precede
    // moduleinit, whose settings it would wipe.
    memset0(this, sizeof *this);
    moduleinit(m, "usermain", usermain_concb);
}

// The failure hook receives nothing but a cause, so the object has to be reachable from here. It
// is null until init sets it, and endnow checks for that.
usermain* usermain::running = nullptr;

// Nothing here allocates: the pool may be exhausted.
void usermain::endnow(const char* cause) {
    // The message is built in a stack buffer and written directly, without printf or the pool.
    usermain* a = running;
    if (a && a->runinput && a->runoutput) {
        char line[reportsize + 1];
        unsigned n = vprinter(line, reportsize, "error generating %s ==> %s\n", a->runinput, a->runoutput);
        os_stdout(line, n);
        errorline("%s", cause);
    }
    // Unfinished outputs are removed whether or not a message could be printed.
    outputfile_removeall();
}

u32 usermain::init(mem* m) {
    minit(m);
    running = this;
    process->failurehook = endnow;
    const char* name = nullptr;
    unsigned names = 0;
    bool help = false;
    // The first argument that is refused, as the line that says why.
    char refused[reportsize + 1];
    refused[0] = 0;
    // All arguments are examined before anything is acted on, so a help option wins even when it
    // follows a bad argument.
    for (i32 i = 0; i < process->getargc(); i++) {
        const char* a = process->getargv((unsigned)i);
        u8 kind = argumentkind(a);
        if (kind == argument_help) help = true;
        // Once refused holds a text it is not overwritten, so the user hears about the first bad
        // argument from the left.
        if (!refused[0] && kind == argument_unknown) vprinter(refused, reportsize, "unknown option %s", a);
        if (!refused[0]) refusal(a, names, refused);
        // The count goes up after refusal has seen the argument. With "a.txt b.txt" the first is
        // checked against 0 names and passes, the second against 1 and is refused.
        if (kind == argument_name && !names++) name = a;
    }
    if (help) {
        printusage();
        return usermain_ok;
    }
    if (!arggetbool("silent")) printusage();
    if (refused[0]) {
        errorline("%s", refused);
        return usermain_badoption;
    }
    runoptions o;
    // The values are sound: refusal has seen them.
    o.size = (unsigned)arggetint("size");
    // A written size of 0 has been refused above, so 0 here means that no size was given.
    if (!o.size) o.size = defaultsize;
    o.pdfversion1 = arggetbool("pdfversion1");
    o.fast = arggetbool("fast");
    o.portrait = arggetbool("portrait");
    o.pdftext = arggetbool("pdftext");
    o.nopreview = arggetbool("nopreview");
    o.odt = arggetbool("odt");
    char* buf = mm->gettmp1k();
    o.first = o.last = 0;
    // The option text borrows the part of the buffer where generate later builds the PDF name. It
    // must therefore be turned into page numbers before that call.
    if (arggetstring("preview", buf + namesize, previewtext)) previewrange(buf + namesize, o.first, o.last);
    u32 status = generate(*this, buf, name, o);
    mm->freetmp1k();
    return status;
}

// Sorts an argument by its form alone; values after "=" are left to refusal. A bare word equal to
// a switch is the switch, so a file called "fast" has to be given as "./fast".
u8 usermain::argumentkind(const char* a) {
    if (a[0] != '-') {
        for (const char* s : switchnames)
            if (streq(a, s)) return argument_switch;
        return argument_name;
    }
    if (streq(a, "-h") || streq(a, "-help") || streq(a, "--help")) return argument_help;
    for (const char* v : valueoptions)
        if (streqbegin(a, v)) return argument_switch;
    // The switch test of the option reader: one or two characters skipped.
    unsigned n = strlen(a);
    // Both "-fast" and "--fast" match, through a + 1 and a + 2. The length test keeps a + 2 inside
    // the string when the argument is a lone "-".
    for (const char* s : switchnames)
        if (streqbegin(a + 1, s) || (n >= 2 && streqbegin(a + 2, s))) return argument_switch;
    return argument_unknown;
}

// Looks for "report" as report.txt, report.cpp, report.c, report.h and last as report itself.
// "report.c" is tried as written first, then with the other extensions in that order. Answers 1
// with the found name, 0 with an empty one, or -1 when it does not fit.
int usermain::choosefromargument(const char* arg, char* name) {
    unsigned n = strlen(arg);
    if (n >= namesize) return -1;
    strcpy(name, arg, namesize - 1);
    if (extensionstart(name) == n) {
        // The extension and the terminator need n + 5 bytes, so n + 4 may at most be namesize - 1.
        if (n + 4 >= namesize) return -1;
        strcat(name, ".txt", namesize - 1);
    }
    if (fileexists(name)) return 1;
    const char* const others[3] = {".cpp", ".c", ".h"};
    for (const char* ext : others) {
        // A candidate that does not fit cannot exist under the name given.
        char candidate[namesize];
        if (replaceextension(name, ext, candidate, namesize) && fileexists(candidate)) {
            strcpy(name, candidate, namesize - 1);
            return 1;
        }
    }
    // Last, a name without extension as it stands (Makefile).
    if (fileexists(arg)) {
        // By now name may carry the added ".txt", so the argument is copied afresh.
        strcpy(name, arg, namesize - 1);
        return 1;
    }
    name[0] = 0;
    return 0;
}

int usermain::choosenewest(char* name) {
    name[0] = 0;
    dir d;
    filefilter filter;
    if (!d.open(".")) return 0;
    connect(&d, &filter);
    // Sized for a directory line, which may be longer than a name may be. The length is checked
    // only after the choice: a newest file with too long a name ends the search with -1, and no
    // older file is taken instead.
    char best[dir::linesize];
    best[0] = 0;
    u32 besttime = 0;
    const char* const patterns[3] = {"*.txt", "*.c*", "*.h"};
    for (unsigned k = 0; k < 3; k++) {
        // The previous pattern has read the directory to its end, so each further pattern starts
        // it over.
        if (k) d.restart();
        filter.open(patterns[k]);
        char* line = nullptr;
        while (filter.getline(&line) && line) {
            // The pattern "*.c*" also matches a name such as "notes.c.pdf", an output that must
            // not become the input.
            if (strstr((const char*)line, ".pdf")) continue;
            u32 t = os_ftime(line);
            // The comparison is strict, so of files with equal times the first one met stays, and
            // the .txt pattern runs before the other two.
            if (t > besttime) {
                besttime = t;
                strcpy(best, line, dir::linesize - 1);
            }
        }
    }
    if (!best[0]) return 0;
    if (strlen(best) >= namesize) {
        printf("file name too long: %s\n", best);
        return -1;
    }
    strcpy(name, best, namesize - 1);
    return 1;
}

// Decides by the first telling character: 1 for tagged text, 0 for a listing, -1 when the file
// ends undecided, -2 when it cannot be opened. "  <h1>" gives 1 and "#include" gives 0, since "#"
// is passed over and "i" decides.
int usermain::classify(const char* input, i32* cause) {
    file f;
    if (!f.open(input)) {
        if (cause) *cause = f.oserror;
        return -2;
    }
    // A stopped run needs no true answer: 0 lets generate go on to its own check of process->stop,
    // which reports the failure.
    if (process->stop) return 0;
    char* line = nullptr;
    while (f.getline(&line)) {
        for (const u8* p = (const u8*)line; *p; p++) {
            if (*p == '<') return 1;
            if (asciiletterordigit(*p)) return 0;
            // A slash ends the look at this line, so comment lines do not decide. "// note"
            // followed by "<p>" gives 1.
            if (*p == '/') break;
        }
        if (process->stop) return 0;
    }
    return -1;
}

bool usermain::replaceextension(const char* name, const char* ext, char* out, unsigned size) {
    unsigned cut = extensionstart(name);
    unsigned e = strlen(ext);
    // The sum is taken in 64 bits so that long lengths cannot wrap past the test. "a/b.txt" with
    // ".pdf" keeps 3 characters, adds 4 and needs 8 bytes. On failure out is emptied, which also
    // clears name when both are the same buffer.
    if (!size || (u64)cut + e + 1 > size) {
        if (size) out[0] = 0;
        return false;
    }
    // In-place use is allowed: the kept part is then already where it belongs.
    if (out != name) memcpy(out, name, cut);
    memcpy(out + cut, ext, e);
    out[cut + e] = 0;
    return true;
}

namespace {

// A whole number of at most 32 bits at p, which moves past its digits;
// false when there is none or it is larger.
bool pagenumber(const char*& p, unsigned& n) {
    u64 v = 0;
    const char* start = p;
    for (; isdigit((u8)*p); p++) {
        // v is at most 0xFFFFFFFF before each step, so the product fits in 64 bits. Testing after
        // every digit lets 4294967295 pass and stops at 4294967296, with n left as it was.
        v = v * 10 + (u64)(*p - '0');
        if (v > 0xFFFFFFFFu) return false;
    }
    n = (unsigned)v;
    return p > start;
}

}  // namespace

// Zero marks an open end: "3" gives 3 and 3, "3-" gives 3 and 0, "-4" gives 0 and 4. A lone "-" is
// refused for lack of digits. The order of the two numbers is not checked here; preview reports a
// reversed range.
bool usermain::previewrange(const char* value, unsigned& first, unsigned& last) {
    first = last = 0;
    if (!value) return false;
    const char* p = value;
    if (*p == '-') return pagenumber(++p, last) && !*p;
    if (!pagenumber(p, first)) return false;
    if (!*p) {
        last = first;
        return true;
    }
    if (*p++ != '-') return false;
    // Nothing after the dash leaves last at 0. Otherwise the second number must reach the end of
    // the text, so "3-4x" is refused.
    return !*p || (pagenumber(p, last) && !*p);
}

bool usermain::sizevalue(const char* value, unsigned& size) {
    unsigned n = 0;
    const char* p = value;
    // Text after the digits, zero and values above sizemax are all refused: "12" passes, "12pt"
    // and "0" do not. size is written only on success.
    if (!value || !pagenumber(p, n) || *p || !n || n > sizemax) return false;
    size = n;
    return true;
}

// Answers true with the reason in out, and leaves out untouched otherwise. names is the number of
// file names seen before this argument.
bool usermain::refusal(const char* arg, unsigned names, char* out) {
    unsigned a = 0, b = 0;
    const char* const size = valueoptions[0];
    const char* const preview = valueoptions[1];
    if (streqbegin(arg, size) && !sizevalue(arg + strlen(size), a)) {
        vprinter(out, reportsize, "%s: the size is a whole number of points from 1 to %u", arg, (unsigned)sizemax);
        return true;
    }
    if (streqbegin(arg, preview) && !previewrange(arg + strlen(preview), a, b)) {
        vprinter(out, reportsize, "%s: the pages are a number N or a range A-B, A- or -B", arg);
        return true;
    }
    if (names && argumentkind(arg) == argument_name) {
        vprinter(out, reportsize, "second file name %s: one file is converted per run", arg);
        return true;
    }
    return false;
}

unsigned usermain::formatreport(char* out, const char* pdfname, u32 pdfms, u32 odtms, u64 memtotal,
                                u64 pdfsize, u64 odtsize, bool odt) {
    unsigned memk = (unsigned)(memtotal / 1024);
    // File sizes are rounded to the nearest KiB, unlike the memory figure, which is cut: 1535
    // bytes show as 1k and 1536 as 2k.
    unsigned pdfk = (unsigned)((pdfsize + 512) / 1024);
    if (!odt)
        return vprinter(out, reportsize, "generated %s       time %ums  memory used %uk  filesize %uk\n",
                        pdfname, pdfms, memk, pdfk);
    unsigned odtk = (unsigned)((odtsize + 512) / 1024);
    return vprinter(out, reportsize,
                    "generated %s/odt       time %u/%ums  memory used %uk  filesize %uk/%uk\n", pdfname,
                    pdfms, odtms, memk, pdfk, odtk);
}

bool usermain::headerpath(const char* workdir, const char* input, char* out, unsigned size) {
    // A relative input is joined to workdir, an absolute one is taken without it; both are then
    // cleaned in place. False means that the path did not fit or could not be cleaned.
    if (input[0] != '/') return combinepath(out, size, workdir, input) && cleanpath(out, size);
    if (strlen(input) >= size) return false;
    strcpy(out, input, size - 1);
    return cleanpath(out, size);
}

void usermain::fail(u8 what, const char* name, i32 code) {
    // The first failure is kept, because later ones are often just its consequences. Callers
    // therefore report the likeliest root cause first.
    if (failure) return;
    failure = what;
    failurecode = code;
    strcpy(failurename, name ? name : "", sizeof failurename - 1);
}

bool usermain::finishoutput(file& f, outputfile& o, const char* name) {
    // A stop is recorded before the test below, so a stopped run discards its output like a failed
    // one. Commit is reached only when no failure has been recorded in the run so far.
    if (process->stop) fail(failure_stopped, name, 0);
    if (failure) {
        o.discard(f);
        return false;
    }
    if (!o.commit(f)) {
        fail(failure_write, name, o.oserror);
        return false;
    }
    return true;
}

void usermain::tellfailure() {
    // Indexed by the failure code, so the order has to follow the failure_ values, with 0 for
    // none. The stopped case is handled before the table is used.
    static const char* const verbs[] = {"", "open", "read", "create", "write"};
    if (failure == failure_stopped) {
        errorline("stopped before %s was complete", failurename);
        return;
    }
    if (!failure || failure >= sizeof verbs / sizeof verbs[0]) return;
    if (failurecode)
        errorline("cannot %s %s: %s", verbs[failure], failurename, os_errortext(failurecode));
    else
        errorline("cannot %s %s", verbs[failure], failurename);
}

bool usermain::samefile(const char* a, const char* b) {
    u64 da, ia, db, ib;
    // A file that cannot be identified counts as different. The comparison rests on identity
    // numbers, so two spellings of one path are still found to be the same file.
    if (!os_fileid(a, da, ia) || !os_fileid(b, db, ib)) return false;
    return da == db && ia == ib;
}

bool usermain::gentxt(char* input, char* pdfname, unsigned pdfversion1, unsigned fast) {
    file in;
    preprocessor pre;
    define def;
    bintext bt;
    file out;
    own(in);
    own(pre);
    own(def);
    own(bt);
    own(out);
    outputfile pdfout;
    // The input is opened before the output is created, so an unreadable input leaves no trace
    // under the PDF name.
    if (!in.open(input)) {
        fail(failure_open, input, in.oserror);
        return false;
    }
    pre.notesource(in);
    if (!pdfout.create(out, pdfname, mm)) {
        fail(failure_create, pdfname, pdfout.oserror);
        return false;
    }
    // tp is a member and outlives this call, since genodt and preview go on using it. The null
    // test keeps it from being initialised twice.
    if (!tp.mm) tp.init(mm);
    tp.setfiledir(input);
    // Text flows in this order from the input file through the preprocessor stages and tp to the
    // output.
    connect(&in, &pre, &def, &bt, &tp, &out);
    if (pdfversion1) tp.tpflags |= textprocessor::tpflag_pdf10;
    if (!fast) tp.tpflags |= textprocessor::tpflag_small;
    // The chain is driven from its end: running out draws the data through the connected modules.
    out.run(0, pullsize);
    // The read error goes first because fail keeps only the first cause.
    if (in.oserror) fail(failure_read, input, in.oserror);
    if (out.failed()) fail(failure_write, pdfname, out.oserror);
    return finishoutput(out, pdfout, pdfname);
}

void usermain::preview(unsigned first, unsigned last) {
    u32 count = tp.pagecount;
    if (!first) first = 1;
    if (!last) last = count;
    if (first > last) {
        printf("preview %u-%u: no pages, the range is reversed\n", first, last);
        return;
    }
    if (first > count) {
        printf("preview %u-%u: no pages, the document has %u\n", first, last, count);
        return;
    }
    // Besides shortening "3-99" to the real page count, this keeps the loop finite: with last at
    // 4294967295 the counter would wrap before it could exceed it.
    last = tmin(last, count);
    // One pixel block serves every page of the run: a fresh block per page
    // costs the kernel a fault per 4 KiB and an unmap, more than drawing it.
    u8* block = nullptr;
    u64 blocksize = 0;
    u32 told = 0;  // the missing font files said so far
    for (u32 n = first; n <= last && !process->stop; n++) {
        u64 xs = tp.getpagexs(n), ys = tp.getpageys(n);
        image page;
        page.init(mm);
        // Oversized sides give 0 before they are narrowed to 32 bits. Zero also makes the test
        // below skip page.open and refuse the page.
        u64 need = xs > previewmaxside || ys > previewmaxside ? 0 : image::blockbytes((u32)xs, (u32)ys, pixfmt_888);
        // The block only grows. Its old content is not needed, so it is freed before the larger
        // one is requested.
        if (need > blocksize) {
            if (block) mm->freemem(block);
            block = (u8*)mm->getmem((u32)need);
            blocksize = need;
        }
        if (!need || !page.open((u32)xs, (u32)ys, pixfmt_888, block, blocksize)) {
            printf("preview page %u: %u x %u pixels refused\n", n, (u32)xs, (u32)ys);
            continue;
        }
        tp.render(n, page);
        for (u32 id = textprocessor::font_helvetica; id <= textprocessor::font_courierboldoblique; id++) {
            u32 bit = 1u << (id - textprocessor::font_helvetica);
            // Each font has one bit, counted from font_helvetica, and told remembers those already
            // named. A font missing on ten pages is thus reported once.
            if (!(tp.previewfontsmissing & bit & ~told)) continue;
            told |= bit;
            errorline("the preview draws no %s text: it needs the font file %s in the working directory",
                      textprocessor::fontbasename(id), textprocessor::previewfontfile(id));
        }
        page.drawrect(0, 0, (int)xs, (int)ys, 0);
        if (!page.put()) {
            // The next pages would go where this one could not.
            char where[1000];
            image::terminaldirectory(where, sizeof where);
            errorline("the preview is not shown: no picture can be written into %s (TW8TERM_TMP)", where);
            break;
        }
    }
    // Freed only after the loop, when the last page image that drew into the block is gone.
    if (block) mm->freemem(block);
}

// Answers the size of the finished file in bytes, or 0 for any failure. Causes are either printed
// here or recorded through fail for the caller to tell.
u64 usermain::genodt(const char* input) {
    char* odtname = mm->gettmp1k();
    u64 size = 0;
    if (!replaceextension(input, ".odt", odtname, 1000)) {
        printf("file name too long: %s\n", input);
    } else if (samefile(input, odtname)) {
        printf("%s is the input file\n", odtname);
    } else {
        bool written = false;
        {
            // The inner scope ends the life of the file and its output helper before the size is
            // read by name below.
            file out;
            outputfile odtout;
            own(out);
            if (!odtout.create(out, odtname, mm)) {
                fail(failure_create, odtname, odtout.oserror);
            } else {
                if (!tp.mm) tp.init(mm);
                // While the ODT is being written, endnow should name this file and not the PDF,
                // which is already complete.
                runoutput = odtname;
                // No input file is connected: tp itself is the source here.
                connect(&tp, &out);
                tp.startodt();
                out.run(0, pullsize);
                if (out.failed() || (tp.flags & flag_error)) fail(failure_write, odtname, out.oserror);
                written = finishoutput(out, odtout, odtname);
                // odtname goes back to the pool below, so the pointer must not outlive it. With it
                // null, endnow prints no failure for outputs that are already settled.
                runoutput = nullptr;
            }
        }
        if (written) size = os_fsize(odtname);
    }
    mm->freetmp1k();
    return size;
}

}  // namespace tw8

// The pdf application: options, the choice of input, the listing and
// tagged-text roads into the embedded text processor, and the report line.
#pragma once
#include "document/textprocessor.h"
#include "runtime/outputfile.h"

namespace tw8 {

u32 usermain_concb(void* m, unsigned command, int a, int b, const void* ptr);

// Exit statuses of a run.
enum : u32 { usermain_ok = 0, usermain_failed = 1, usermain_badoption = 2 };

// What a failed run could not do, for the line on standard error.
enum : u8 {
    failure_none = 0,
    failure_open,    // "cannot open": the named input
    failure_read,    // "cannot read": an input that was open
    failure_create,  // "cannot create": an output
    failure_write,   // "cannot write": an output that was open
    failure_stopped, // a signal stopped the run before the output was complete
};

// Kinds of command-line arguments.
enum : u8 { argument_name, argument_switch, argument_help, argument_unknown };

struct usermain : module {
    // Bytes the output file asks the text processor for per pull: enough for
    // large writes, small enough that the output buffer stays small.
    static const unsigned pullsize = 0x10000;

    enum : u32 {
        namesize = 256,      // the input name's part of the name buffer
        outnamesize = 768,   // the PDF name's part, behind it
        previewtext = 120,   // most bytes of the preview option's value
        reportsize = 500,    // the report line's formatting buffer
        previewmaxside = 16384,  // pixels (points) of a page image a side
        defaultsize = 8,     // points of the listing's font size without -size
        sizemax = 1000,      // points of the listing's font size, at most
    };

    // Outlives the run: the records and the layout stay for the ODT writer
    // and the preview.
    textprocessor tp;

    // The first failure of the run, told on standard error after the
    // failure line: what failed, on which file (a copy), and the cause.
    u8 failure;
    i32 failurecode;
    char failurename[namesize + outnamesize];
    // The input and the output being made, for the failure line of a run
    // that must end at once (out of memory, a size limit).
    const char* runinput;
    const char* runoutput;

    // The whole run; answers the exit status.
    u32 init(mem* m);
    // Step one of init: the object zeroed, its module head set.
    void minit(mem* m);

    // Each answers true when the whole PDF reached its file.
    bool gensrc(char* input, char* pdfname, unsigned size, unsigned pdfversion1, unsigned fast,
                bool portrait, bool pdftext);
    bool gentxt(char* input, char* pdfname, unsigned pdfversion1, unsigned fast);
    // Bytes of the ODT file written, 0 when there is none.
    u64 genodt(const char* input);
    // The pages first to last (0: open) of the laid-out document on the
    // terminal, each as an image with a frame.
    void preview(unsigned first, unsigned last);

    // A module of a run moves onto the object's pool unless it is there.
    template <class M>
    void own(M& m) {
        if (m.mm == mm) return;
        m.exit(true);
        m.init(mm);
    }

    // The pieces of init, each on its own so that it can be checked alone.
    // Input name from the first argument into name (namesize bytes): 1 taken,
    // 0 none of the candidates exists, -1 the name does not fit.
    static int choosefromargument(const char* arg, char* name);
    // The newest "*.txt", "*.c*" or "*.h" of the working directory into name
    // (namesize bytes): 1 found, 0 none, -1 its path does not fit (with a
    // message).
    static int choosenewest(char* name);
    // 1 tagged text, 0 listing, -1 no line decides, -2 unreadable (the
    // cause, an os_lasterror value, into cause when given).
    static int classify(const char* input, i32* cause = nullptr);
    // name with its extension (a "." in the last path component) replaced
    // by ext, into out (size bytes); false when it does not fit.
    static bool replaceextension(const char* name, const char* ext, char* out, unsigned size);
    // The preview option's value (N, A-B, A- or -B) as first and last page
    // (0: open); false for any other text.
    static bool previewrange(const char* value, unsigned& first, unsigned& last);
    // The size option's value, a whole number of points from 1 to sizemax;
    // false for any other text.
    static bool sizevalue(const char* value, unsigned& size);
    // The line that refuses an argument when it is a value that means
    // nothing or a second file name (its reason into out, reportsize + 1
    // bytes); false when the argument is fine. names counts the file names
    // seen before it.
    static bool refusal(const char* arg, unsigned names, char* out);
    // The report line into out (reportsize + 1 bytes); odtsize 0 without ODT.
    static unsigned formatreport(char* out, const char* pdfname, u32 pdfms, u32 odtms, u64 memtotal,
                                 u64 pdfsize, u64 odtsize, bool odt);
    // Two names of one file (same device and inode).
    static bool samefile(const char* a, const char* b);
    // What an argument is: a file name, one of the program's switches or
    // options, a request for help, or an unknown option.
    static u8 argumentkind(const char* arg);
    // The path the listing's header shows: the working directory joined with
    // the input name as given, cleaned; false when it does not fit in size.
    static bool headerpath(const char* workdir, const char* input, char* out, unsigned size);

    // The failure hook of a run (sysprocess::failurehook): the failure line
    // of the run in hand, the cause, no output half written.
    static void endnow(const char* cause);
    static usermain* running;  // the application object, for endnow

    // Notes the first failure of the run; code is an os_lasterror value.
    void fail(u8 what, const char* name, i32 code);
    // The end of making one output through o: the temporary file replaces
    // name when the run has had no failure and no stop, else it is removed.
    // True when name holds the new file.
    bool finishoutput(file& f, outputfile& o, const char* name);
    // "pdf: cannot ... NAME: CAUSE" on standard error, when a failure is noted.
    void tellfailure();
};
TW8_MODULE_LAYOUT(usermain)

// Markup text of s with "&", "<" and ">" as entities, appended to out.
void markupescape(textbuffer& out, const char* s);

}  // namespace tw8

// The source listing: page set-up, the header and footer overlay and every
// source line marked up in tagged text with colours for preprocessor lines,
// comments and strings, fed through bintext into the text processor.
#include "document/usermain.h"

#include "runtime/file.h"
#include "runtime/printf.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"
#include "runtime/textbuffer.h"

namespace tw8 {

namespace {

const unsigned marknamesize = 768;   // the marked-up file's name in the scratch buffer
const unsigned shortnamesize = 256;  // the input's name without directory, behind it
const unsigned tabwidth = 4;
const u32 markuppiece = 16384;  // marked-up bytes handed to the codec at once
const unsigned headerpathsize = 1280;  // the working directory (999) and the input name (255)

const char* const colourpreprocessor = "<color #00cccc>";
const char* const colourstring = "<color #00aa00>";
const char* const colourcomment = "<color #cc00cc>";
const char* const colourend = "</color>";

// The overlay drawn on every page, around the file name, the working
// directory and the file name again.
const char* const headerstart = "<pagecode><y 35><font helvetica><size 14><b>";
const char* const headermiddle = "</b> <size 6> <align right> <y +8>";
const char* const headerend =
    "<y +10><drawline pageleft,ypos,mediaxs-pageright,ypos><font helvetica><size 10>"
    "<align=right><y mediays-pagebottom+20><drawline pageleft,ypos,mediaxs-pageright,ypos>"
    "<y +5>Page <page>/<pages> </pagecode>\n";

void add(textbuffer& tb, const char* s) { tb.write(s, strlen(s)); }

bool continuation(u8 b) { return (b & 0xC0) == 0x80; }

// One character of a source line: a well-formed UTF-8 sequence gives its
// character, any other byte stands for itself as Latin-1. Characters beyond
// 16 bits, which the text road cannot carry, become U+FFFD.
u32 sourcechar(const u8* p, u32 left, u32& used) {
    u8 b0 = p[0];
    used = 1;
    if (b0 < 0x80) return b0;
    u32 need = 0, lo = 0x80, hi = 0xBF, v = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        v = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        v = b0 & 0x0Fu;
        if (b0 == 0xE0) lo = 0xA0;  // over-long
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        v = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return b0;
    }
    if (left < 1 + need || p[1] < lo || p[1] > hi) return b0;
    for (u32 i = 1; i <= need; i++) {
        if (!continuation(p[i])) return b0;
        v = v << 6 | (p[i] & 0x3Fu);
    }
    used = 1 + need;
    if (v > 0xFFFD) return 0xFFFD;  // U+FFFE and U+FFFF are no characters either
    return v;
}

// What a source line is inside of, at its end, for the next line.
struct markupstate {
    bool blockcomment;  // a block comment is open
    bool underpreproc;  // it began on a preprocessor line, whose colour is open beneath it
};

// ASCII bytes that stand for themselves in the marked-up line: every byte
// that markupline's switch gives no case of its own.
struct plainsourcetable {
    bool plain[256];
};

constexpr plainsourcetable makeplainsource() {
    plainsourcetable t{};
    for (int b = 0; b < 0x80; b++) t.plain[b] = true;
    const char special[] = "\t&<>\\\"'/*";
    for (const char* b = special; *b; b++) t.plain[(u8)*b] = false;
    return t;
}

constexpr plainsourcetable plainsourcebytes = makeplainsource();

inline bool plainsource(u8 b) { return plainsourcebytes.plain[b]; }

// The marked-up form of one source line into tb. Inside a comment quotes
// are text, inside a string or a character constant comment markers are;
// a block comment lasts from line to line, everything else ends with the
// line.
void markupline(textbuffer& tb, const u8* s, u32 n, markupstate& st) {
    bool linecolour = false;  // a colour to the line's end: preprocessor line or line comment
    bool linecomment = false, instring = false, incharacter = false;
    if (n && s[0] == '#' && !st.blockcomment) {
        add(tb, colourpreprocessor);
        linecolour = true;
    }
    u32 column = 0;
    u8 prev = 0;
    for (u32 i = 0; i < n;) {
        u8 c = s[i];
        if (plainsource(c)) {
            // A run of plain bytes in one piece.
            u32 j = i + 1;
            while (j < n && plainsource(s[j])) j++;
            tb.write(s + i, j - i);
            column += j - i;
            prev = s[j - 1];
            i = j;
            continue;
        }
        u8 next = i + 1 < n ? s[i + 1] : 0;
        u32 used = 1;
        bool code = !st.blockcomment && !linecomment && !instring && !incharacter;
        switch (c) {
        case '\t': {
            u32 blanks = tabwidth - column % tabwidth;
            for (u32 k = 0; k < blanks; k++) tb.addchar(' ');
            column += blanks - 1;
            break;
        }
        case '&':
            add(tb, "&amp;");
            break;
        case '<':
            add(tb, "&lt;");
            break;
        case '>':
            add(tb, "&gt;");
            break;
        case '\\':
            tb.addchar('\\');
            // An escape in a string or character constant: the next byte is
            // part of it, whatever it is.
            if ((instring || incharacter) && next && next != '\t' && next != '&' && next != '<' && next != '>') {
                tb.addchar((unsigned short)sourcechar(s + i + 1, n - i - 1, used));
                used++;
                column++;
            }
            break;
        case '"':
            if (instring) {
                tb.addchar('"');
                add(tb, colourend);
                instring = false;
            } else if (code && prev != '\\') {
                add(tb, colourstring);
                tb.addchar('"');
                instring = true;
            } else {
                tb.addchar('"');
            }
            break;
        case '\'':
            if (incharacter)
                incharacter = false;
            else if (code && prev != '\\')
                incharacter = true;
            tb.addchar('\'');
            break;
        case '/':
            if (code && next == '/') {
                if (linecolour) add(tb, colourend);
                add(tb, colourcomment);
                linecolour = linecomment = true;
                add(tb, "//");
                used = 2;
                column++;
            } else if (code && next == '*') {
                add(tb, colourcomment);
                st.blockcomment = true;
                add(tb, "/*");
                used = 2;
                column++;
            } else {
                tb.addchar('/');
            }
            break;
        case '*':
            if (st.blockcomment && next == '/') {
                add(tb, "*/");
                add(tb, colourend);
                // The preprocessor line it began on has ended meanwhile.
                if (st.underpreproc) add(tb, colourend);
                st.blockcomment = st.underpreproc = false;
                used = 2;
                column++;
            } else {
                tb.addchar('*');
            }
            break;
        default:
            tb.addchar((unsigned short)sourcechar(s + i, n - i, used));
            break;
        }
        prev = s[i + used - 1];
        i += used;
        column++;
    }
    if (linecolour && !st.blockcomment) add(tb, colourend);
    // A block comment begun on a preprocessor line keeps that line's colour
    // open beneath it until it ends.
    if (linecolour && st.blockcomment && !linecomment) st.underpreproc = true;
    if (instring) add(tb, colourend);
}

// Bytes of a text into the codec as one piece of input.
void writetext(bintext& bt, const char* text, u32 n) {
    data rec;
    memset0(&rec, sizeof rec);
    rec.type = type_bytestream;
    rec.len = n;
    rec.payload = (void*)text;
    bt.write(&rec, nullptr);
}

}  // namespace

void markupescape(textbuffer& out, const char* s) {
    for (; s && *s; s++) {
        switch (*s) {
        case '&':
            add(out, "&amp;");
            break;
        case '<':
            add(out, "&lt;");
            break;
        case '>':
            add(out, "&gt;");
            break;
        default:
            out.write(s, 1);
            break;
        }
    }
}

bool usermain::gensrc(char* input, char* pdfname, unsigned size, unsigned pdfversion1, unsigned fast,
                      bool portrait, bool pdftext) {
    char* buf = mm->gettmp1k();
    char* markname = buf;
    char* shortname = buf + marknamesize;
    const char* slash = strrchr((const char*)input, '/');
    const char* base = slash ? slash + 1 : input;
    markname[0] = 0;
    if (strlen(base) >= shortnamesize || (pdftext && strlen(pdfname) + 3 >= marknamesize)) {
        printf("file name too long: %s\n", input);
        mm->freetmp1k();
        return false;
    }
    strcpy(shortname, base, shortnamesize - 1);
    if (pdftext) {
        strcpy(markname, pdfname, marknamesize - 1);
        strcat(markname, "txt", marknamesize - 1);
        if (samefile(input, markname)) {
            printf("%s is the input file\n", markname);
            mm->freetmp1k();
            return false;
        }
    }

    textbuffer tb;
    file in;
    file out;
    file marked;
    bintext bt;
    outputfile pdfout, markout;
    own(tb);
    own(out);
    own(marked);
    own(bt);
    if (!in.open(input)) {
        fail(failure_open, input, in.oserror);
        mm->freetmp1k();
        return false;
    }
    // The marked-up file is a by-product: without it the listing goes on.
    if (pdftext) markout.create(marked, markname, mm);
    if (!pdfout.create(out, pdfname, mm)) {
        fail(failure_create, pdfname, pdfout.oserror);
        mm->freetmp1k();
        return false;
    }
    if (!tp.mm) tp.init(mm);
    connect(&bt, &tp, &out);
    if (!fast) tp.tpflags |= textprocessor::tpflag_small;
    if (pdfversion1) tp.tpflags |= textprocessor::tpflag_pdf10;

    if (!portrait) bt.putline("<mediaxs 842><mediays 595>");
    bt.putline("<pageleft 60><pagetop 70><pageright 50><pagebottom 60>");
    // The names are text of the overlay: escaped, and as long as they are.
    add(tb, headerstart);
    markupescape(tb, shortname);
    add(tb, headermiddle);
    char where[headerpathsize];
    if (headerpath(process->getworkdir(), input, where, sizeof where)) {
        markupescape(tb, where);
    } else {
        markupescape(tb, process->getworkdir());
        add(tb, "/");
        markupescape(tb, shortname);
    }
    add(tb, headerend);
    writetext(bt, tb.text, tb.textlen);
    bt.writef("<size %d><font courier><pre>", size);

    // The marked-up lines go to the codec as one line of text that holds
    // many, joined by line ends: the same text as line by line, with far
    // fewer calls through the chain. (Source lines hold no NUL: it ends a
    // line.)
    markupstate state = {false, false};
    char* line = nullptr;
    u32 joined = 0;
    tb.clear();
    for (;;) {
        u32 r = in.getline(&line);
        if (!r || process->stop) break;
        if (joined) tb.addchar('\n');
        u32 start = tb.textlen;
        markupline(tb, (const u8*)line, r - 1, state);
        if (pdftext && (marked.flags & flag_open)) marked.writeline(tb.text ? tb.text + start : "");
        joined++;
        if (tb.textlen >= markuppiece) {
            bt.putline(tb.text ? tb.text : "");
            tb.clear();
            joined = 0;
        }
    }
    if (joined) bt.putline(tb.text ? tb.text : "");
    bt.close();
    out.run(0, pullsize);
    mm->freetmp1k();
    if (in.oserror) fail(failure_read, input, in.oserror);
    if (out.failed()) fail(failure_write, pdfname, out.oserror);
    bool made = finishoutput(out, pdfout, pdfname);
    // The marked-up lines take their place with the PDF, when they are whole.
    if (made && !marked.failed())
        markout.commit(marked);
    else
        markout.discard(marked);
    return made;
}

}  // namespace tw8

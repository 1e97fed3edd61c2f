// The C line shaping filters: removeboundary, removecspaces, ccharconstants,
// cclines1, cclines2 and the byte-level clines.
#include "script/cfilters.h"

#include "runtime/printf.h"
#include "runtime/str.h"

namespace tw8 {

namespace {

// Room for a line of n bytes and three more behind it.
char* reserveline(mem* m, char*& buf, u32& cap, u32 n) {
    if ((u64)n + 4 > cap) {
        u64 c = ((u64)n & ~(u64)255) + 1024;
        buf = (char*)m->resize(buf, checkedsize(c));
        cap = (u32)c;
    }
    return buf;
}

}  // namespace

template <class T>
void bufferedfilter<T>::exit(bool final) {
    this->lfexit();
    if (outline) this->mm->freemem(outline);
    outline = nullptr;
    outlinecap = 0;
    if (!final) this->self()->init(this->mm);
}

template struct bufferedfilter<removeboundary>;
template struct bufferedfilter<removecspaces>;
template struct bufferedfilter<ccharconstants>;

// ---- removeboundary ------------------------------------------------------

void removeboundary::init(mem* m) { clearinit(m, "removeboundary", removeboundary_concb); }

// Returns true once a line was consumed, even if nothing was set for it; false means that no input
// line was there. A line of blanks is therefore swallowed without ending the run.
bool removeboundary::proc() {
    char* line = ingetline();
    if (!line) return false;
    const char* p = line;
    while (*p && (u8)*p <= 32) p++;
    if (!*p) return true;
    u32 n = strlen(p);
    char* out = reserveline(mm, outline, outlinecap, n);
    // n + 1 takes the terminating zero along, which str_removetrailing needs to find the end of
    // the text.
    memcpy(out, p, n + 1);
    str_removetrailing(out);
    if (*out) setline(out, true);
    return true;
}

u32 removeboundary_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<removeboundary>(m, command, a, b, ptr);
}

// ---- removecspaces -------------------------------------------------------

void removecspaces::init(mem* m) { clearinit(m, "removecspaces", removecspaces_concb); }

// Drops blanks except where they separate two words or follow "return" or "case". A blank after a
// word is not copied but remembered as afterwordblank, and the next byte decides: "int  a = b ;"
// becomes "int a=b;".
bool removecspaces::proc() {
    enum { linestart, inword, afteroperator, afterwordblank, instring, inchar };
    char* line = ingetline();
    if (!line) return false;
    u32 n = strlen(line);
    // The result is at most one byte longer than the input. A blank written after a word stands
    // for at least one that was dropped; the exception is case"a", which gains one, and the spare
    // room of reserveline covers it.
    char* out = reserveline(mm, outline, outlinecap, n);
    u32 o = 0;
    int st = linestart;
    for (u32 i = 0; i < n; i++) {
        u8 c = (u8)line[i];
        if (st == instring || st == inchar) {
            out[o++] = (char)c;
            char quote = st == instring ? '"' : '\'';
            // i is at least 1 here, since an earlier byte opened the literal, so line[i - 1]
            // exists. A quote right after a backslash does not close the literal.
            if (c == (u8)quote && line[i - 1] != '\\') st = linestart;
            continue;
        }
        if (isidentchar(c)) {
            if (st == afterwordblank) out[o++] = ' ';
            out[o++] = (char)c;
            st = inword;
        } else if (c && strchr("+-*/<>[]{}();,.~!@#$%^&=:?|", (char)c)) {
            // Keeps "return -1" from turning into "return-1". The test on o guards the look back
            // over six bytes of out.
            if (st == afterwordblank && o >= 6 && memeq(out + o - 6, "return", 6)) out[o++] = ' ';
            out[o++] = (char)c;
            st = afteroperator;
        } else if (c == ' ' || c == '\t') {
            if (st == inword) st = afterwordblank;
        } else if (c == '"' || c == '\'') {
            // o == 4 means that the line so far is exactly "case", so the separating blank is
            // written whether or not the source had one.
            if (st != afteroperator && o == 4 && memeq(out, "case", 4)) out[o++] = ' ';
            out[o++] = (char)c;
            st = c == '"' ? instring : inchar;
        } else {
            // A byte of no known class is reported in hex and left out of the line; the state
            // stays as it was.
            printf("ch %02x\n", (unsigned)c);
        }
    }
    out[o] = 0;
    if (o) setline(out, true);
    return true;
}

u32 removecspaces_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<removecspaces>(m, command, a, b, ptr);
}

// ---- ccharconstants ------------------------------------------------------

void ccharconstants::init(mem* m) { clearinit(m, "ccharconstants", ccharconstants_concb); }

// Replaces simple character constants by their decimal value, so 'A' becomes 65 and '\n' becomes
// 10. Strings are copied untouched, which keeps an apostrophe in a string from being taken for the
// start of a constant.
bool ccharconstants::proc() {
    char* line = ingetline();
    if (!line) return false;
    u32 n = strlen(line);
    // A constant never grows: 'c' gives at most three digits.
    char* out = reserveline(mm, outline, outlinecap, n);
    u32 o = 0;
    bool instring = false;
    u32 i = 0;
    while (i < n) {
        char c = line[i];
        if (instring) {
            if (c == '"' && line[i - 1] != '\\') instring = false;
            out[o++] = c;
            i++;
            continue;
        }
        // The opening quote still has to be copied; it falls through to the plain copy below, and
        // the string branch takes over from the next byte.
        if (c == '"') instring = true;
        if (c != '\'') {
            out[o++] = c;
            i++;
            continue;
        }
        u32 close = i + 1;
        while (close < n && line[close] != '\'') close++;
        if (close == n) {
            // Not closed on its line: the rest stays as it is.
            memcpy(out + o, line + i, n - i);
            o += n - i;
            break;
        }
        // If another quote follows directly, the one found was the content and not the end: for
        // ''' close moves from 1 to 2, k becomes 1 and the code is 39. At the end of the line the
        // byte read here is the terminating zero.
        if (line[close + 1] == '\'') close++;
        const char* content = line + i + 1;
        u32 k = close - i - 1;
        int code = -1;
        // The cast to u8 keeps bytes above 127 positive; a negative code would count as "not
        // converted" below.
        if (k == 1) code = (u8)content[0];
        else if (k == 2 && content[0] == '\\' && content[1] == 't') code = 9;
        else if (k == 2 && content[0] == '\\' && content[1] == 'r') code = 13;
        else if (k == 2 && content[0] == '\\' && content[1] == 'n') code = 10;
        if (code >= 0) {
            o += uint32tostring((unsigned)code, out + o);
        } else {
            // A constant without a known value is copied with both of its quotes, hence k + 2
            // bytes.
            memcpy(out + o, line + i, k + 2);
            o += k + 2;
            if (flags & flag_verbose) {
                char* text = mm->gettmp1k();
                // Cuts the text to 999 bytes so that it fits the temporary buffer together with
                // its zero.
                u32 n = k < 999 ? k : 999;
                memcpy(text, content, n);
                text[n] = 0;
                printf("ccharconstants %s\n", text);
                mm->freetmp1k();
            }
        }
        i = close + 1;
    }
    out[o] = 0;
    if (o) setline(out, true);
    return true;
}

u32 ccharconstants_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<ccharconstants>(m, command, a, b, ptr);
}

// ---- cclines1, cclines2 --------------------------------------------------
//
// Both look one line ahead. When no line is there yet they wait for it; only
// the end of the input decides that there is none.

namespace {

// The step both filters share. A line equal to trigger waits for the next
// one: when that equals follow, the pair becomes the line joined (nothing at
// all when joined is null); otherwise trigger goes out alone and the line
// read ahead follows on the next call.
template <class F>
bool lookahead(F* f, const char* trigger, const char* follow, const char* joined) {
    for (;;) {
        // Comes before the next ingetline because held is the bare pointer from the previous one,
        // not a copy; it has to be passed on before another line is requested.
        if (f->state == F::holding) {
            f->setline(f->held, false);
            f->held = nullptr;
            f->state = F::normal;
            return true;
        }
        char* line = f->ingetline();
        if (f->state == F::normal) {
            if (!line) return false;
            if (streq(line, trigger)) {
                // The wait is kept in the object, not on the stack, so it survives a return for
                // lack of input.
                f->state = F::afterbrace;
                continue;
            }
            f->setline(line, false);
            return true;
        }
        // While the input may still go on, the state stays afterbrace and a later call resumes the
        // comparison. After the end, line is null and the trigger goes out alone.
        if (!line && !f->inputended()) return false;
        f->state = F::normal;
        if (line && streq(line, follow)) {
            // The pair vanishes without a line being set, so the loop goes on to the next input
            // line instead of returning.
            if (!joined) continue;
            f->setline(joined);
            return true;
        }
        f->setline(trigger);
        if (line) {
            f->held = line;
            f->state = F::holding;
        }
        return true;
    }
}

// Each look-ahead filter's pair (see lookahead), name and callback.
struct lookaheadrule {
    const char* trigger;
    const char* follow;
    const char* joined;
    const char* name;
    concbfunction cb;
};
const lookaheadrule lookaheadrules[] = {
    {"}", ";", "};", "cclines1", cclines1_concb},
    {"{", "};", nullptr, "cclines2", cclines2_concb},
};

}  // namespace

template <u32 which>
void cclookahead<which>::init(mem* m) {
    this->clearinit(m, lookaheadrules[which - 1].name, lookaheadrules[which - 1].cb);
}

template <u32 which>
void cclookahead<which>::exit(bool final) {
    this->lfexit();
    if (!final) init(this->mm);
}

template <u32 which>
bool cclookahead<which>::proc() {
    const lookaheadrule& r = lookaheadrules[which - 1];
    return lookahead(this, r.trigger, r.follow, r.joined);
}

template struct cclookahead<1>;
template struct cclookahead<2>;

u32 cclines1_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<cclines1>(m, command, a, b, ptr);
}

u32 cclines2_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<cclines2>(m, command, a, b, ptr);
}

// ---- clines --------------------------------------------------------------

namespace {

// Byte states of clines.
enum : u32 {
    // Must stay 0: the memset0 in clines::init relies on it to begin at a statement start.
    cl_start = 0,           // statement start
    cl_hashline = 3,        // a "#" line, kept to its line end
    // Inside a word. The first byte that does not belong to it is judged again in cl_afterword.
    cl_word = 4,
    cl_afterword = 5,
    cl_parens = 6,
    cl_parensstring = 7,
    cl_parenschar = 8,
    cl_afterclose = 9,      // after ")" or "}"
    // After an operator, or after an operand in parentheses or quotes that followed one.
    cl_operator = 10,
    cl_opstring = 11,       // string after an operator
    cl_opparens = 12,       // parentheses after an operator
    cl_afterstring = 13,    // after such a string: another one may join it
    cl_brackets = 14,
    cl_wordstring = 15,     // string after a word
    // Literals whose blanks and quotes must survive: a character constant
    // after an operator or a word, and literals inside the parentheses of an
    // operand or inside brackets.
    cl_opchar = 16,
    cl_wordchar = 17,
    cl_opparensstring = 18,
    cl_opparenschar = 19,
    cl_bracketsstring = 20,
    cl_bracketschar = 21,
};

// Line ends count as blanks here, which lets a statement run over several source lines.
inline bool isblank(u8 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void clines::init(mem* m) {
    memset0(this, sizeof *this);
    moduleinit(m, "clines", clines_concb);
}

void clines::exit(bool final) {
    // The module leaves the scheduler before its buffers go.
    leavescheduler();
    if (outbuf) mm->freemem(outbuf);
    if (linebuf) mm->freemem(linebuf);
    outbuf = linebuf = nullptr;
    outbufcap = linecap = 0;
    if (!final) init(mm);
}

// The answer for ":" depends on the "?" counted so far in the line. In "x=a?b:c;" the "?" raises
// ternary to 1, so the ":" is an operator and the statement stays whole; in "case 1:" the count is
// 0 and the ":" ends the line.
bool clines::isoperator(unsigned char c) {
    switch (c) {
    case '!': case '&': case '*': case '+': case '-': case '/': case '<':
    case '=': case '>': case '^': case '|': case '~': case '%': case '?':
        return true;
    case ':':
        // The ":" of a conditional expression, not of a label.
        return ternary > 0;
    default:
        return false;
    }
}

// Returns 0 when there is nothing to read at the moment, so the input has to be text without zero
// bytes. The packet is not copied: inptr walks through the source's own memory until inremaining
// is used up.
u32 clines::ingetbyte() {
    if (!inremaining) {
        if (!inpin.peer) return 0;
        unsigned char* p = nullptr;
        u32 n = inpin.call(cmd_read, 1024, 0, &p);
        if (!n || !p) return 0;
        inptr = p;
        inremaining = n;
    }
    inremaining--;
    return *inptr++;
}

void clines::lnout(unsigned char c) {
    if (linelen + 2 > linecap) {
        u64 cap = (u64)linecap + 256;
        linebuf = (char*)mm->resize(linebuf, checkedsize(cap));
        linecap = (u32)cap;
    }
    linebuf[linelen++] = (char)c;
}

char* clines::outbufget(unsigned n) {
    if (outbufcap - outfill < n) {
        if (readoff) {
            memcpy(outbuf, outbuf + readoff, outfill - readoff);
            outfill -= readoff;
            readoff = 0;
        }
        if (outbufcap - outfill < n) {
            u64 cap = ((u64)n + outfill + 255) & ~(u64)255;
            outbuf = (char*)mm->resize(outbuf, checkedsize(cap));
            outbufcap = (u32)cap;
        }
    }
    return outbuf + outfill;
}

void clines::output() {
    // A "?" left open must not turn the ":" of a later label into an operator, so the count is
    // reset even if there is no text to send.
    ternary = 0;
    // Nothing assembled means no line. This lets step and finish call output() without checking
    // first.
    if (!linelen) return;
    char* d = outbufget(linelen + 1);
    memcpy(d, linebuf, linelen);
    d[linelen] = '\n';
    outfill += linelen + 1;
    // Lets proc stop after about 1 KB and getline see whether a call of proc produced something.
    outthiscall += linelen + 1;
    len = outfill - readoff;
    linelen = 0;
}

void clines::output(const char* text) {
    // The text replaces whatever linebuf holds, so a caller that still needs the assembled
    // statement sends it with output() first, as the "{" branch after a word does.
    linelen = 0;
    while (*text) lnout((u8)*text++);
    output();
}

// The byte states. Each handler takes one byte; a handler that answers true
// has changed the state, and the byte is read again in the new one.

inline bool clines::handle(unsigned char c) {
    switch (state) {
    case cl_start: return statementstart(c);
    case cl_hashline: return hashline(c);
    case cl_word: return word(c);
    case cl_afterword: return afterword(c);
    case cl_parens: return nested(c, '(', ')', parendepth, cl_parensstring, cl_parenschar, cl_afterclose);
    case cl_parensstring: return plainliteral(c, '"', true, cl_parens);
    case cl_parenschar: return plainliteral(c, '\'', false, cl_parens);
    case cl_afterclose: return afterclose(c);
    case cl_operator: return afteroperator(c);
    case cl_opstring: return operatorstring(c);
    case cl_opparens: return nested(c, '(', ')', parendepth, cl_opparensstring, cl_opparenschar, cl_operator);
    case cl_afterstring: return afterstring(c);
    case cl_brackets: return nested(c, '[', ']', bracketdepth, cl_bracketsstring, cl_bracketschar, cl_afterword);
    case cl_wordstring: return plainliteral(c, '"', true, cl_afterword);
    case cl_opchar: return literal(c, '\'', cl_operator);
    case cl_wordchar: return literal(c, '\'', cl_afterword);
    case cl_opparensstring: return literal(c, '"', cl_opparens);
    case cl_opparenschar: return literal(c, '\'', cl_opparens);
    case cl_bracketsstring: return literal(c, '"', cl_brackets);
    case cl_bracketschar: return literal(c, '\'', cl_brackets);
    default:
        state = cl_start;
        return true;
    }
}

void clines::step(unsigned char c) {
    while (handle(c)) {
    }
}

// c ends the statement: the line goes out with it.
void clines::endstatement(unsigned char c) {
    lnout(c);
    output();
    state = cl_start;
}

// A "{" after a statement head: the head and the brace each on a line.
void clines::openblock() {
    output();
    output("{");
    state = cl_start;
}

bool clines::statementstart(unsigned char c) {
    if (isblank(c)) return false;
    if (c == '#') {
        lnout(c);
        state = cl_hashline;
    } else if (isidentchar(c)) {
        lnout(c);
        state = cl_word;
    } else if (c == ';') {
        output(";");
    } else if (c == '{') {
        output("{");
    } else if (c == '}') {
        output();
        output("}");
    } else {
        printf("clines state 0 %c\n", (unsigned)c);
    }
    return false;
}

bool clines::hashline(unsigned char c) {
    if (c == '\r' || c == '\n') {
        output();
        state = cl_start;
    } else {
        lnout(c);
    }
    return false;
}

bool clines::word(unsigned char c) {
    if (isidentchar(c)) {
        lnout(c);
        return false;
    }
    state = cl_afterword;
    return true;
}

bool clines::afterword(unsigned char c) {
    if (isblank(c)) return false;
    if (c == '(') {
        lnout(c);
        parendepth = 1;
        state = cl_parens;
    } else if (isoperator(c)) {
        state = cl_operator;
        return true;
    } else if (c == '"') {
        lnout(' ');
        lnout(c);
        state = cl_wordstring;
    } else if (c == '\'') {
        lnout(' ');
        lnout(c);
        escaped = 0;
        state = cl_wordchar;
    } else if (c == ',' || c == '.') {
        lnout(c);
        state = cl_start;
    } else if (c == ':' || c == ';') {
        endstatement(c);
    } else if (c == '[') {
        lnout(c);
        bracketdepth = 1;
        state = cl_brackets;
    } else if (c == '{') {
        openblock();
    } else if (c == '}') {
        output();
        lnout(c);
        state = cl_afterclose;
    } else if (isidentchar(c)) {
        if (linelen >= 4 && memeq(linebuf, "else", 4)) output();
        else lnout(' ');
        state = cl_start;
        return true;
    } else {
        printf("clines AFTERWORD %c\n", (unsigned)c);
    }
    return false;
}

bool clines::afterclose(unsigned char c) {
    if (isblank(c)) return false;
    if (c == ';') {
        endstatement(c);
    } else if (c == '{') {
        openblock();
    } else if (isoperator(c)) {
        state = cl_operator;
        return true;
    } else if (isidentchar(c)) {
        output();
        state = cl_start;
        return true;
    }
    return false;
}

bool clines::afteroperator(unsigned char c) {
    if (isblank(c)) return false;
    if (isoperator(c)) {
        if (c == '?') ternary++;
        else if (c == ':') ternary--;
        lnout(c);
    } else if (isidentchar(c)) {
        state = cl_start;
        return true;
    } else if (c == '"') {
        lnout(c);
        state = cl_opstring;
    } else if (c == '\'') {
        lnout(c);
        escaped = 0;
        state = cl_opchar;
    } else if (c == '(') {
        lnout(c);
        parendepth = 1;
        state = cl_opparens;
    } else if (c == ';') {
        endstatement(c);
    } else if (c == '{') {
        openblock();
    } else {
        printf("clines OPERATOR %c\n", (unsigned)c);
    }
    return false;
}

// A string after an operator keeps its closing quote back: another string
// may follow and join it.
bool clines::operatorstring(unsigned char c) {
    if (c == '"' && prevbyte != '\\') state = cl_afterstring;
    else lnout(c);
    return false;
}

bool clines::afterstring(unsigned char c) {
    if (isblank(c)) return false;
    if (c == '"') {
        state = cl_opstring;
        return false;
    }
    lnout('"');
    state = cl_operator;
    return true;
}

// A byte between brackets that may nest: blanks are dropped, literals kept
// whole; the bracket that closes the outermost one leaves for back.
bool clines::nested(unsigned char c, unsigned char open, unsigned char close, u32& depth, u32 instring,
                    u32 inchar, u32 back) {
    if (isblank(c)) return false;
    lnout(c);
    if (c == '"') {
        escaped = 0;
        state = instring;
    } else if (c == '\'') {
        escaped = 0;
        state = inchar;
    } else if (c == open) {
        depth++;
    } else if (c == close && --depth == 0) {
        state = back;
    }
    return false;
}

// A literal kept to its closing quote, across line ends; with backslash a
// quote right after a backslash does not close it.
bool clines::plainliteral(unsigned char c, unsigned char quote, bool backslash, u32 back) {
    lnout(c);
    if (c == quote && !(backslash && prevbyte == '\\')) state = back;
    return false;
}

// One byte of a literal that ends at its unescaped closing quote and returns
// to state back. A line end ends it too: no constant spans lines.
bool clines::literal(unsigned char c, unsigned char quote, u32 back) {
    if (c == '\r' || c == '\n') {
        escaped = 0;
        state = back;
        return true;
    }
    lnout(c);
    if (escaped) {
        escaped = 0;
    } else if (c == '\\') {
        escaped = 1;
    } else if (c == quote) {
        state = back;
    }
    return false;
}

// Runs until about 1 KB of lines was made (true) or no byte is left for now (false). False does
// not mean that nothing was made; getline checks outthiscall or the buffer offsets for that.
bool clines::proc() {
    outthiscall = 0;
    for (;;) {
        u32 c = ingetbyte();
        if (!c) return false;
        step((unsigned char)c);
        // Set after step, so that the string states see the byte before the current one when they
        // look for a backslash.
        prevbyte = c;
        if (outthiscall >= 1024) return true;
    }
}

bool clines::sourceended() {
    // The end shows in the flag of the module that owns the connected pin. Without a connection
    // the answer is false, so an unconnected clines waits instead of ending.
    return inpin.peer && inpin.peer->owner && (inpin.peer->owner->flags & flag_end);
}

// At the end of the input the statement still being assembled is a line of
// its own; a string after an operator still owes its closing quote.
void clines::finish() {
    if (state == cl_afterstring) lnout('"');
    output();
    // Together with the emptied linebuf this makes a second call harmless: it owes no quote and
    // has no line to send.
    state = cl_start;
    escaped = 0;
}

// Returns the length including the terminating zero, so an empty line gives 1 and 0 means no line.
// The text lies in outbuf itself and is valid until the buffer is next filled.
u32 clines::getline(char** out) {
    for (;;) {
        if (readoff == outfill) {
            bool more = false;
            if (!(flags & flag_end)) more = proc();
            if (readoff == outfill) {
                // The source is merely out of data: flag_end stays clear and a later call tries
                // again.
                if (!sourceended()) {
                    if (more) continue;
                    return 0;
                }
                // May add one last line, which the code below then delivers; if it adds none, the
                // end is final.
                finish();
                if (readoff == outfill) {
                    flags |= flag_end;
                    len = 0;
                    return 0;
                }
            }
        }
        if (pendinglineend) {
            char c = outbuf[readoff];
            // Skips the second half of a two-byte line end, so that "\r\n" does not yield an extra
            // empty line. This waits until now because the second byte may not have been in the
            // buffer when the line was returned.
            if ((pendinglineend == 1 && c == '\n') || (pendinglineend == 2 && c == '\r')) readoff++;
            pendinglineend = 0;
            len = outfill - readoff;
            continue;
        }
        u32 start = readoff;
        u32 k = start;
        while (k < outfill && outbuf[k] != '\r' && outbuf[k] != '\n') k++;
        if (k < outfill) {
            pendinglineend = outbuf[k] == '\r' ? 1 : 2;
            // The zero overwrites the line end, which turns the line into a string without copying
            // it.
            outbuf[k] = 0;
            readoff = k + 1;
            len = outfill - readoff;
            *out = outbuf + start;
            return k - start + 1;
        }
        // A tail without a line end: more bytes may complete it, else it
        // is the last line.
        if (!(flags & flag_end)) {
            bool more = proc();
            // proc may have moved the buffer, so the scan starts over with fresh offsets instead
            // of going on from k.
            if (more || outthiscall) continue;
        }
        if (!sourceended()) return 0;
        char* tail = outbufget(1);  // may move the unread bytes to the front
        *tail = 0;
        start = readoff;
        u32 n = outfill - readoff;
        readoff = outfill;
        len = 0;
        *out = outbuf + start;
        return n + 1;
    }
}

u32 clines::read(data** out, unsigned n) {
    if (out) *out = this;
    // Collects up to n bytes, but stops early once proc finds no more input, so a packet may be
    // shorter than asked.
    while (outfill - readoff < n) {
        if ((flags & flag_end) || !proc()) break;
    }
    // The unfinished statement is added after the buffer has been drained, so it follows in a
    // packet of its own.
    if (readoff == outfill && sourceended()) finish();
    if (readoff == outfill) {
        if (sourceended()) flags |= flag_end;
        len = 0;
        return 0;
    }
    u32 k = outfill - readoff;
    if (k > n) k = n;
    payload = outbuf + readoff;
    readoff += k;
    // From here len is the size of this packet, no longer the count of unread bytes that output
    // keeps in it.
    len = k;
    return k;
}

u32 clines::close() { return linefilterbase::endinput(this); }

u32 clines::restart() {
    // With the flag set, getline and read would not call proc again.
    flags &= (u16)~flag_end;
    state = cl_start;
    // The unread rest of the source's last packet is not valid after the
    // source itself restarted.
    inremaining = 0;
    inptr = nullptr;
    return 1;
}

u32 clines_concb(void* m, unsigned command, int a, int, const void* ptr) {
    clines* c = (clines*)m;
    switch (command) {
    case cmd_getline:
        return ptr ? c->getline((char**)ptr) : 0;
    case cmd_readdata:
        return c->read((data**)ptr, a > 0 ? (unsigned)a : 1024);
    case cmd_restart:
        return c->restart();
    case cmd_endofinput:
        return c->close();
    default:
        return module_plainanswer(command, ptr);
    }
}

}  // namespace tw8

// The tagged-text codec: the byte decoder (UTF-8, line ends, entities), the
// tokenizer with its modes, the record emitters, script bodies through the
// script filters, and the decoder of a binary stream back to tagged text.
#include "document/bintext.h"

#include "runtime/printf.h"
#include "runtime/str.h"
#include "runtime/textbuffer.h"
#include "script/cblocks.h"
#include "script/cfilters.h"

namespace tw8 {

// ---- the stream ----

const char16_t* const _bintexttags[bintexttagcount + 1] = {
    u"br",        u"hr",          u"image",         u"imagewidth",
    u"newpage",   u"pageleft",    u"pageright",     u"pagetop",
    u"pagebottom", u"page",       u"pages",         u"b",
    u"pagecode",  u"linespace",   u"size",          u"font",
    u"align",     u"nobr",        u"x",             u"y",
    u"drawline",  u"header",      u"table",         u"column",
    u"cell",      u"item",        u"pre",           u"contents",
    u"script",    u"background",  u"columnparameter_font",
    u"columnparameter_size",      u"columnparameter_align",
    u"i",         u"color",       u"mediaxs",       u"mediays",
    u"cellspace", u"cellxspace",  u"cellyspace",    u"tablelinewidth",
    u"tableborderwidth",          u"rotate",        u"u",
    u"typewriter", u"id",         u"notags",        u"over",
    u"overline",  u"underlinewidth",               u"overlinewidth",
    u"rawpdfvector", nullptr,
};

u32 bintextobject::units() const {
    u32 max = payloadsize() / 2;
    const u8* p = payload();
    u32 n = 0;
    // Four units at a time while none of them is 0.
    const u64 ones = 0x0001000100010001ull;
    for (; n + 4 <= max; n += 4) {
        u64 x;
        __builtin_memcpy(&x, p + 2 * n, 8);
        if ((x - ones) & ~x & (ones << 15)) break;
    }
    while (n < max && unit(n)) n++;
    return n;
}

u32 bintextobject::textlength() const {
    u32 max = payloadsize();
    const u8* p = payload();
    u32 n = 0;
    while (n < max && p[n]) n++;
    return n;
}

u32 bintext_wordlength(u64 units) {
    u64 n = (2 * units + 23) & ~(u64)7;
    return n <= bintextmaxlength ? (u32)n : 0;
}

u32 bintext_textlength(u64 bytes) {
    u64 n = (bytes + 22) & ~(u64)7;
    return n <= bintextmaxlength ? (u32)n : 0;
}

void bintext_putstreamhead(u8* out) {
    memset0(out, bintextstreamheadsize);
    out[0] = 't';
    out[1] = 'w';
    out[2] = '8';
    out[3] = ' ';
    out[4] = 0xCD;
    out[5] = 0xEF;
    out[6] = bintextversion;
}

bool bintext_streamletters(const u8* p, u32 n) {
    static const char letters[3] = {'t', 'w', '8'};
    for (u32 i = 0; i < n && i < 3; i++)
        if (p[i] != (u8)letters[i]) return false;
    return true;
}

bool bintext_streamheadok(const u8* p) { return bintext_streamletters(p, 3) && p[6] == bintextversion; }

// ---- module ----

u32 bintext_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return streamcodec_concb<bintext>(m, command, a, b, ptr);
}

void bintext::init(mem* m) {
    streaminit(m, "bintext", bintext_concb);
    flags &= (u16)~(flag_error | flag_header | flag_open);
    decstate = dec_normal;
    tokstate = tok_between;
    unitlimit = maxunits;
}

void bintext::mexit() {
    if (ubuf) mm->freemem(ubuf);
    ubuf = nullptr;
    ucount = ucap = 0;
}

u32 bintext::writef(const char* fmt, unsigned value) {
    mem* root = rootmem();
    char* buf = root->gettmp1k();
    unsigned n = vprinter(buf, 1000, fmt, value);
    data rec;
    memset0(&rec, sizeof rec);
    rec.type = type_bytestream;
    rec.len = n;
    rec.payload = buf;
    u32 r = write(&rec, nullptr);
    root->freetmp1k();
    return r;
}

const char16_t* bintext::gettagname(unsigned kind) {
    switch (kind) {
    case bt_word:
        return u"word";
    case bt_linebreak:
        return u"linebreak";
    case bt_tab:
        return u"tab";
    case bt_contentsentry:
        return u"code 255";
    default:
        if (kind >= bt_br && kind <= bt_rawpdfvector) return _bintexttags[kind - bt_br];
        return u"?";
    }
}

// ---- the step ----

bool bintext::proc(unsigned wanted) {
    if (flags & flag_error) return false;
    if (!wanted) wanted = 1;
    if (flags & flag_end) endseen = 1;
    bool r = false;
    switch (procstate) {
    case start:
        r = startstream();
        break;
    case encoding:
    case needinput:
        r = encodeinput(wanted);
        break;
    case readhead:
    case readpayload:
        r = decodeinput(wanted);
        break;
    default:
        break;
    }
    // After the end of the input the end flag shows only once the output is
    // taken: a reader stops at the flag.
    if (endseen && !(flags & flag_error)) {
        if (outavail || pending) {
            flags &= (u16)~flag_end;
            sflags &= (u8)~sflag_inputended;
        } else if (procstate == finished) {
            flags |= flag_end;
            sflags |= sflag_inputended;
        }
    }
    return r;
}

// The direction is decided on the first 32 bytes: a stream header makes the
// module a decoder, anything else is tagged text. Bytes are held until they
// can no longer begin a header, so the decision does not depend on how the
// input is cut into pieces.
bool bintext::startstream() {
    unsigned char* p = nullptr;
    u32 n = mread(&p, 1024, 0);
    if (n)
        endseen = 0;
    else if (flags & flag_end)
        endseen = 1;
    else if (!endseen)
        return false;
    u32 take = tmin(n, bintextstreamheadsize - starthave);
    if (take) memcpy(startbuf + starthave, p, take);
    starthave += take;
    if (starthave == bintextstreamheadsize && bintext_streamletters(startbuf, 3)) {
        if (startbuf[6] != bintextversion) {
            flags |= flag_error;
            return false;
        }
        if (n > take) mrewind(n - take);
        starthave = 0;
        procstate = readhead;
        return true;
    }
    if (n && starthave < bintextstreamheadsize && bintext_streamletters(startbuf, starthave))
        return true;  // may still become a stream header
    decstate = dec_normal;
    tokstate = tok_between;
    bintext_putstreamhead(mgetmem(bintextstreamheadsize));
    procstate = encoding;
    u32 held = starthave;
    starthave = 0;
    encodechunk(startbuf, held, ~0u);
    encodechunk(p + take, n - take, outputpiece);
    return true;
}

// A piece of input is encoded until the output holds enough bytes, so that
// one long line (a line filter hands out its lines whole) does not become all
// of its records at once.
void bintext::encodechunk(const u8* p, u32 n, u32 enough) {
    chunk = p;
    chunkleft = n;
    encodeheld(enough);
}

// Encodes what is held; true while input is still held. The rest of a pulled
// record stays the source's until the module asks it again, which it does
// only once the rest is used up; pushed bytes go back to the copy buffer,
// which a later push may move.
bool bintext::encodeheld(u32 enough) {
    while (outavail < enough && encode()) {
    }
    if (chunkleft && instate == instate_copy) {
        mrewind(chunkleft);
        chunkleft = 0;
    }
    if (!chunkleft) chunk = nullptr;
    return chunkleft || decstate == dec_replay;
}

bool bintext::encodeinput(unsigned wanted) {
    u32 enough = tmax((u32)wanted, (u32)outputpiece);
    if (encodeheld(enough)) return true;
    bool progress = false;
    while (outavail < wanted) {
        unsigned char* p = nullptr;
        u32 n = mread(&p, 1024, 0);
        if (!n) return inputended() || progress;
        reported = endseen = 0;
        procstate = encoding;
        encodechunk(p, n, enough);
        progress = true;
    }
    return true;
}

// Nothing more came. With the source at its end the stream is complete.
bool bintext::inputended() {
    if (flags & flag_end) endseen = 1;
    if (!endseen) return false;
    if (!reported) {
        reported = 1;
        reportopen();
    }
    procstate = finished;
    return true;
}

// Bytes of a record header that the input ended in.
bool bintext::truncated() {
    if (procstate == readpayload) return true;
    if (procstate != readhead) return false;
    return gathered || (instate == instate_copy && copypos < copylen);
}

void bintext::reportopen() {
    switch (tokstate) {
    case tok_name:
    case tok_params:
        if (tokstate == tok_params && head[12] != bt_unknowntag) {
            printf("bintext unclosed tag %s\n", gettagname(head[12]));
        } else {
            checkubuf();
            ubuf[ucount] = 0;
            printf("bintext unclosed tag %s\n", ubuf);
        }
        break;
    case tok_endscript:
    case tok_endraw:
        printf("bintext unclosed %s\n", gettagname(tokstate == tok_endscript ? bt_script : bt_rawpdfvector));
        break;
    default:
        if (mode & (mode_script | mode_raw))
            printf("bintext unclosed %s\n", gettagname(mode & mode_script ? bt_script : bt_rawpdfvector));
        break;
    }
    if (truncated()) printf("bintext truncated record\n");
    // A last word of decoded text is ended so that encoding it again gives
    // it back.
    if (wordopen()) out(decpre ? "</script>" : decnobr ? "\n" : " ");
    prevword = 0;
}

// ---- byte decoder ----

namespace {

// Bytes that go into the word being collected and do nothing else: in pre
// mode every printable ASCII byte but "<" and "&"; inside a word of running
// text the same but for the blank and the punctuation that ends a word.
enum : u8 { plain_pre = 1, plain_word = 2 };

struct plaintable {
    u8 cls[256];
};

constexpr plaintable makeplaintable() {
    plaintable t{};
    for (int b = 0x20; b < 0x7F; b++) {
        if (b == '<' || b == '&') continue;
        t.cls[b] = plain_pre;
        bool ends = b == ' ' || b == ',' || b == '-' || b == '.' || b == ':' || b == ';';
        if (!ends) t.cls[b] |= plain_word;
    }
    return t;
}

constexpr plaintable plainbytes = makeplaintable();

// Whether all eight bytes at p are plain in pre mode: from 0x20 to 0x7E and
// neither "<" nor "&".
inline bool allplainpre(const u8* p) {
    u64 x;
    __builtin_memcpy(&x, p, 8);
    const u64 ones = 0x0101010101010101ull, high = ones * 0x80;
    u64 below = (x - ones * 0x20) & ~x;           // a byte below 0x20
    u64 above = ((x & ~high) + ones * 0x01) | x;  // a byte of 0x7F or more
    u64 lt = x ^ (ones * '<'), amp = x ^ (ones * '&');
    u64 zero = ((lt - ones) & ~lt) | ((amp - ones) & ~amp);
    return !((below | above | zero) & high);
}

}  // namespace

// A run of plain bytes at the front of the chunk taken into the word at once,
// as one character after the other would take them; returns the bytes taken.
u32 bintext::encoderun() {
    u8 want;
    if (tokstate == tok_between && mode == mode_pre)
        want = plain_pre;
    else if (tokstate == tok_word && mode == 0)
        want = plain_word;
    else
        return 0;
    if (ucount >= unitlimit) return 0;
    u32 max = tmin(chunkleft, unitlimit - ucount);
    u32 n = 0;
    // In pre mode eight bytes at a time while all are plain.
    if (want == plain_pre)
        while (n + 8 <= max && allplainpre(chunk + n)) n += 8;
    while (n < max && (plainbytes.cls[chunk[n]] & want)) n++;
    if (!n) return 0;
    if (ucount + n + 4 >= ucap) {
        u32 cap = tmax(ucount + n + 8, ucap + tmax(ucap / 2, 64u));
        ubuf = (unsigned short*)mm->resize(ubuf, checkedsize(cap, 2));
        ucap = cap;
    }
    unsigned short* d = ubuf + ucount;
    for (u32 i = 0; i < n; i++) d[i] = chunk[i];
    ucount += n;
    chunk += n;
    chunkleft -= n;
    return n;
}

// Returns after each character that made a record, false when the chunk is
// used up.
bool bintext::encode() {
    u32 before = records;
    for (;;) {
        if (decstate == dec_normal && chunkleft && (tokstate == tok_between || tokstate == tok_word) &&
            encoderun())
            continue;
        if (decstate == dec_replay) {
            unsigned short c = replaypos ? (u8)entity[replaypos - 1] : '&';
            if (++replaypos > replaylen) decstate = dec_normal;
            encode(c);
        } else if (chunkleft) {
            chunkleft--;
            decodebyte(*chunk++);
        } else {
            procstate = needinput;
            return false;
        }
        if (records != before) return true;
    }
}

void bintext::pass(unsigned short c) { encode(c); }

void bintext::passliteral(unsigned short c) {
    mode |= mode_literal;
    encode(c);
    mode &= (u8)~mode_literal;
}

namespace {

// Bytes of the UTF-8 sequence that lead begins, 0 when lead begins none.
u32 sequencelength(u8 lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether b may stand at place i (1 to 3) of the sequence that lead begins:
// over-long forms, surrogates and code points beyond U+10FFFF are no UTF-8.
bool continues(u8 lead, u32 i, u8 b) {
    u8 lo = 0x80, hi = 0xBF;
    if (i == 1) {
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    }
    return b >= lo && b <= hi;
}

}  // namespace

// Bytes that are no UTF-8 stand for themselves, as Latin-1 does it; a byte
// that breaks a sequence is read afresh, so nothing after a bad byte is lost.
void bintext::decodebyte(u8 b) {
    switch (decstate) {
    case dec_afterlf:
        decstate = dec_normal;
        if (b == '\r') return;
        break;
    case dec_aftercr:
        decstate = dec_normal;
        if (b == '\n') return;
        break;
    case dec_sequence: {
        u32 have = decacc >> 24;
        u8 lead = (u8)decacc;
        if (continues(lead, have, b)) {
            decacc = (decacc & 0xFFFFFFu) | (u32)b << (8 * have);
            if (++have < sequencelength(lead)) {
                decacc = (decacc & 0xFFFFFFu) | have << 24;
                return;
            }
            decstate = dec_normal;
            u32 cp = lead & (0x7Fu >> have);
            for (u32 i = 1; i < have; i++) cp = cp << 6 | ((decacc >> (8 * i)) & 0x3Fu);
            if (cp <= 0xFFFF) pass((unsigned short)cp);  // code points above U+FFFF are not carried
            return;
        }
        decstate = dec_normal;
        for (u32 i = 0; i < have; i++) pass((u8)(decacc >> (8 * i)));
        break;
    }
    case dec_entity:
        if (b == ';') {
            entity[decacc] = 0;
            entityend();
            return;
        }
        entity[decacc++] = (char)b;
        if (decacc == 11) {
            replaylen = 11;
            replaypos = 0;
            decstate = dec_replay;
        }
        return;
    default:
        break;
    }
    if (b == '\n') {
        pass(10);
        decstate = dec_afterlf;
    } else if (b == '\r') {
        pass(10);
        decstate = dec_aftercr;
    } else if (b == '&') {
        decacc = 0;
        decstate = dec_entity;
    } else if (b < 0x80 || !sequencelength(b)) {
        pass(b);
    } else {
        decacc = 1u << 24 | b;
        decstate = dec_sequence;
    }
}

namespace {

struct entitystruct {
    const char* name;
    unsigned short ch;
};

const entitystruct entities[] = {
    {"auml", 0xE4},    {"ouml", 0xF6},    {"uuml", 0xFC},   {"Auml", 0xC4},   {"Ouml", 0xD6},
    {"Uuml", 0xDC},    {"szlig", 0xDF},   {"amp", '&'},     {"nbsp", 0xA0},   {"copy", 0xA9},
    {"deg", 0xB0},     {"micro", 0xB5},   {"quot", 0x22},   {"hellip", 0x2026}, {"mdash", 0x2014},
    {"bdquo", 0x201E}, {"ldquo", 0x201C}, {"ndash", 0x2013}, {"euro", 0x20AC}, {"infin", 0x221E},
    {"laquo", 0xAB},   {"raquo", 0xBB},   {"times", 0xD7},  {"apos", 0x27},   {"rdquo", 0x201D},
    {"rsquo", 0x2019}, {"lsquo", 0x2018}, {"sbquo", 0x201A}, {"eacute", 0xE9}, {"larr", 0x2190},
};

unsigned short numericentity(const char* s) {
    if (*s == 'x') {
        s++;
        return (unsigned short)readhex(s, ~0u);
    }
    u32 v = 0;
    for (; isdigit(*s); s++) v = v * 10 + (u32)(*s - '0');
    return (unsigned short)v;
}

}  // namespace

void bintext::entityend() {
    decstate = dec_normal;
    if (streq(entity, "lt")) {
        passliteral('<');
        return;
    }
    if (streq(entity, "gt")) {
        passliteral('>');
        return;
    }
    if (entity[0] == '#') {
        pass(numericentity(entity + 1));
        return;
    }
    for (const entitystruct& e : entities) {
        if (streq(entity, e.name)) {
            pass(e.ch);
            return;
        }
    }
    entity[decacc] = ';';
    entity[decacc + 1] = 0;
    puts(entity);
    replaylen = decacc + 1;
    replaypos = 0;
    decstate = dec_replay;
}

// ---- tokenizer ----

unsigned bintext::gettype(unsigned short c) {
    if (mode & mode_nobr) {
        if (c == '<' && !(mode & (mode_literal | mode_notags))) {
            mode &= (u8) ~(mode_literal | mode_nobr | mode_notags);
            return ch_open;
        }
        return c >= 32 ? ch_text : ch_none;
    }
    switch (c) {
    case '\t':
        return ch_tab;
    case '\n':
    case '\r':
        return ch_break;
    case 27:
    case 0xAD:
    case 0xFEFF:
        return ch_dropped;
    case ' ':
        return ch_blank;
    case ',':
    case '-':
    case '.':
    case ':':
    case ';':
        return ch_punct;
    case '<':
        return mode & (mode_literal | mode_notags) ? ch_text : ch_open;
    case '>':
        return mode & (mode_literal | mode_notags) ? ch_text : ch_close;
    default:
        if (c > 32) return ch_text;
        printf("gt %04x\n", (unsigned)c);
        return ch_none;
    }
}

void bintext::checkubuf() {
    if (ucount + 4 < ucap) return;
    // At least half again: a long body or word costs linear time.
    u32 cap = ucap + tmax(ucap / 2, 64u);
    ubuf = (unsigned short*)mm->resize(ubuf, checkedsize(cap, 2));
    ucap = cap;
}

// Characters beyond the limit are dropped: a record must stay within the
// largest length a reader accepts.
bool bintext::addunit(unsigned short c) {
    if (ucount >= unitlimit) {
        overflow = 1;
        return false;
    }
    checkubuf();
    ubuf[ucount++] = c;
    return true;
}

// A word that reaches the limit goes out as it is and the rest of it makes
// the next word.
void bintext::addwordunit(unsigned short c) {
    if (ucount >= unitlimit) sendword();
    addunit(c);
}

void bintext::addbody(const unsigned short* s, u32 n) {
    for (u32 i = 0; i < n; i++) addunit(s[i]);
}

void bintext::encode(unsigned short c) {
    static const char16_t endscript[] = u"/script>";
    static const char16_t endraw[] = u"/rawpdfvector>";
    unsigned t = gettype(c);
    for (;;) {
        switch (tokstate) {
        case tok_between:
            if (mode & (mode_script | mode_raw)) {
                if (t == ch_open) {
                    tokstate = mode & mode_script ? tok_endscript : tok_endraw;
                    matchidx = 0;
                } else {
                    addunit(c);
                }
                return;
            }
            if (mode & mode_pre) {
                if (t == ch_break) {
                    if (ucount) sendword();
                    sendbreak();
                } else if (t == ch_open) {
                    tokstate = tok_open;
                } else {
                    addwordunit(c);
                }
                return;
            }
            switch (t) {
            case ch_blank:
                head[13] |= btflag_blank;
                return;
            case ch_break:
                sendbreak();
                return;
            case ch_text:
            case ch_punct:
            case ch_close:  // a ">" outside a tag is text
                tokstate = tok_word;
                continue;
            case ch_open:
                tokstate = tok_open;
                return;
            case ch_tab:
                sendtab();
                return;
            default:
                return;  // control characters
            }
        case tok_word:
            if (t == ch_dropped) return;
            if (t == ch_punct) {
                addwordunit(c);
                sendword();
                tokstate = tok_between;
                return;
            }
            if (t == ch_text || t == ch_close) {
                addwordunit(c);
                return;
            }
            if (t == ch_open) {
                // The word waits: the "<" may be text that belongs to it.
                tokstate = tok_open;
                return;
            }
            sendword();
            tokstate = tok_between;
            continue;
        case tok_open:
            // A "<" before a blank, a line end, a digit, "=" or ">" begins no
            // tag ("x < y", "a <= b", "<3"): it is text. A 0 unit, which no
            // tag name keeps, decides nothing.
            if (!c) return;
            if (t == ch_blank || t == ch_tab || t == ch_break || (c >= '0' && c <= '9') || c == '=' || c == '>') {
                addwordunit('<');
                tokstate = mode & mode_pre ? tok_between : tok_word;
                continue;
            }
            if (ucount) sendword();
            tokstate = tok_name;
            continue;
        case tok_name:
            // A 0 unit cannot stand in a tag's text, which ends at a zero
            // byte: the name would read differently from its record.
            if (!c) return;
            if (t == ch_close) {
                decodetag();
                sendtag();
                tokstate = tok_between;
            } else if (t == ch_blank || t == ch_break || t == ch_tab || c == '=') {
                decodetag();
                tokstate = tok_params;
            } else {
                addunit(c);
            }
            return;
        case tok_params:
            if (!c) return;
            if (t == ch_close) {
                sendtag();
                tokstate = tok_between;
            } else {
                addunit(c);
            }
            return;
        case tok_endscript:
        case tok_endraw: {
            const char16_t* end = tokstate == tok_endscript ? endscript : endraw;
            if (c == end[matchidx]) {
                matchbuf[matchidx++] = c;
                if (!end[matchidx]) {
                    tokstate = tok_between;
                    if (end == endscript)
                        sendscript();
                    else
                        sendrawpdfvector();
                }
                return;
            }
            addunit('<');
            addbody(matchbuf, matchidx);
            matchidx = 0;
            // A second "<" may begin the closing tag itself.
            if (t == ch_open) return;
            addunit(c);
            tokstate = tok_between;
            return;
        }
        default:
            tokstate = tok_between;
            continue;
        }
    }
}

void bintext::decodetag() {
    checkubuf();
    ubuf[ucount] = 0;
    const unsigned short* name = ubuf;
    if (ucount && ubuf[0] == '/') {
        head[13] |= btflag_closing;
        name++;
    }
    bool closing = (head[13] & btflag_closing) != 0;
    unsigned short lead = str_chartolower_unicode(name[0]);
    for (u32 i = 0; i < bintexttagcount; i++) {
        if (_bintexttags[i][0] != lead || !strcaseeq(name, _bintexttags[i])) continue;
        u8 kind = (u8)(i + bt_br);
        head[12] = kind;
        ucount = 0;
        u8 bit = 0;
        switch (kind) {
        case bt_nobr:
            bit = mode_nobr;
            break;
        case bt_pre:
            bit = mode_pre;
            break;
        case bt_script:
            bit = mode_script;
            break;
        case bt_rawpdfvector:
            bit = mode_raw;
            break;
        case bt_notags:
            mode |= mode_notags;
            return;
        default:
            return;
        }
        if (closing)
            mode &= (u8)~bit;
        else
            mode |= bit;
        return;
    }
    printf("bintext unknown tag %s\n", ubuf);
    addunit(' ');
    head[12] = bt_unknowntag;
}

// ---- record emitters ----

namespace {

// Units to UTF-8, never beyond max bytes: a character that does not fit
// whole is left out. A 0 unit has no place in a text ended by a zero byte and
// is left out too. Returns the bytes; d gets a zero byte behind them.
u32 toutf8(const unsigned short* s, u32 n, u8* d, u32 max) {
    u32 w = 0;
    for (u32 i = 0; i < n; i++) {
        if (!s[i]) continue;
        // Every unit is a character of its own.
        if (w + str_utf8size(s[i]) > max) break;
        w += str_utf8put(s[i], (char*)d + w);
    }
    d[w] = 0;
    return w;
}

}  // namespace

u8* bintext::emit(u8 kind, u32 length) {
    u8* p = mgetmem(length);
    memset0(p, length);
    bintextobject* r = (bintextobject*)p;
    r->setlength(length);
    r->setkind(kind);
    r->setflags(head[13]);
    records++;
    return p;
}

void bintext::endrecord() {
    ucount = 0;
    overflow = 0;
    memset0(head, sizeof head);
    // A buffer that one long word or body has grown goes back to the pool,
    // where the later stages find room for their copies of it.
    if (ucap > bigbuffer) {
        mm->freemem(ubuf);
        ubuf = nullptr;
        ucap = 0;
    }
}

void bintext::sendword() {
    u32 n = ucount;
    u8* p = emit(bt_word, bintext_wordlength(n)) + bintextheadsize;
    putle16s(p, ubuf, n);
    endrecord();
}

void bintext::sendbreak() {
    head[13] &= (u8)~btflag_blank;
    emit(bt_linebreak, bintextheadsize);
    endrecord();
    head[13] = btflag_blank;
}

void bintext::sendtab() {
    emit(bt_tab, bintextheadsize);
    endrecord();
    head[13] = btflag_blank;
}

void bintext::sendtag() {
    u8 kind = head[12];
    if (kind == bt_script || kind == bt_notags || kind == bt_rawpdfvector) {
        // These make no record here. A closing one has no body to carry its
        // flag and parameters: they must not fall to the next record.
        if (head[13] & btflag_closing) {
            head[13] &= (u8)~btflag_closing;
            ucount = 0;
        }
        return;
    }
    if (overflow) printf("bintext too long %s\n", gettagname(kind));
    u32 t = ucount ? toutf8(ubuf, ucount, (u8*)parbuf, 999) : 0;
    u8 carried = head[13] & btflag_blank;
    if (t) {
        u8* p = emit(kind, bintext_textlength(t)) + bintextheadsize;
        memcpy(p, parbuf, t);
    } else {
        emit(kind, bintextheadsize);
    }
    endrecord();
    if (bintext_passesblank(kind)) head[13] = carried;
}

void bintext::sendscript() { sendbody(bt_script, true); }

void bintext::sendrawpdfvector() { sendbody(bt_rawpdfvector, false); }

// A script body becomes the lines that the script filters make of it; a raw
// body goes as written. Both skip up to two line ends at their start.
void bintext::sendbody(u8 kind, bool filtered) {
    mode &= (u8)~(filtered ? mode_script : mode_raw);
    if (overflow) printf("bintext too long %s\n", gettagname(kind));
    u32 from = 0;
    while (from < ucount && from < 2 && (ubuf[from] == '\n' || ubuf[from] == '\r')) from++;
    u32 n = ucount - from;
    if (!n) {
        ucount = 0;
        overflow = 0;
        return;
    }
    textbuffer source;
    source.init(mm);
    u8* text = (u8*)source.textbufreserve(n * 3 + 1);
    u32 t = toutf8(ubuf + from, n, text, n * 3);
    source.textbufsetwritten(t);
    textbuffer result;
    const char* body = (const char*)text;
    if (filtered) {
        result.init(mm);
        removeboundary boundary;
        removecspaces spaces;
        cblocks blocks;
        boundary.init(mm);
        spaces.init(mm);
        blocks.init(mm);
        connect(&source, &boundary);
        connect(&boundary, &spaces);
        connect(&spaces, &blocks);
        connect(&blocks, &result);
        while (result.step() == 1) {
        }
        body = result.text ? result.text : "";
        t = result.textlen;
    }
    // The filters may add line ends; the record must stay readable.
    u32 max = bintextmaxlength - 23;
    if (t > max) {
        printf("bintext too long %s\n", gettagname(kind));
        t = max;
    }
    if (t) {
        // A raw vector draws nothing of its own width: the blank before it
        // passes on to the next record, as behind the other tags that pass it.
        u8 carried = head[13] & btflag_blank;
        u8* p = emit(kind, bintext_textlength(t)) + bintextheadsize;
        memcpy(p, body, t);
        endrecord();
        if (bintext_passesblank(kind)) head[13] = carried;
    } else {
        ucount = 0;
        overflow = 0;
    }
}

// ---- decoding ----

bool bintext::decodeinput(unsigned wanted) {
    bool progress = false;
    while (outavail < wanted) {
        unsigned char* p = nullptr;
        if (procstate == readhead) {
            u32 n = mread(&p, bintextheadsize, bintextheadsize);
            if (!n) return inputended() || progress;
            if (n > bintextheadsize) mrewind(n - bintextheadsize);  // a source may hand out more
            endseen = 0;
            memcpy(dechead, p, bintextheadsize);
            u32 length = ((bintextobject*)dechead)->length();
            if (!bintext_lengthok(length)) {
                printf("bintext bad record length %u\n", length);
                flags |= flag_error;
                return false;
            }
            progress = true;
            if (length == bintextheadsize) {
                decode(nullptr);
                continue;
            }
            procstate = readpayload;
        }
        u32 need = ((bintextobject*)dechead)->length() - bintextheadsize;
        u32 n = mread(&p, need, need);
        if (!n) return inputended() || progress;
        if (n > need) mrewind(n - need);
        endseen = 0;
        procstate = readhead;
        progress = true;
        decode(p);
    }
    return true;
}

void bintext::out(const char* s) {
    u32 n = strlen(s);
    memcpy(mgetmem(n), s, n);
}

namespace {

enum : u32 {
    esc_text = 0x01,  // "&", "<" and CR as entities
    esc_gt = 0x02,    // ">" as well
    esc_word = 0x04,  // "#" and the 0 unit as well, in a word
};

// The entity of a character that would read differently as tagged text; null
// for one that stands as it is.
const char* entityof(u32 c, u32 escapes) {
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '\r': return "&#13;";
    case '>': return escapes & esc_gt ? "&gt;" : nullptr;
    case '#': return escapes & esc_word ? "&#35;" : nullptr;
    case 0: return escapes & esc_word ? "&#0;" : nullptr;
    default: return nullptr;
    }
}

}  // namespace

// Bytes of UTF-8 text, up to a zero byte; ASCII characters that would read
// differently as tagged text are written as entities. Long texts go out in
// pieces, each reserved at its largest escaped size.
void bintext::outtext(const u8* p, u32 n, u32 escapes) {
    u32 i = 0;
    while (i < n && p[i]) {
        u32 piece = tmin(n - i, 4096u);
        u32 room = piece * 5;
        u8* d = mgetmem(room);
        u32 w = 0;
        for (u32 end = i + piece; i < end && p[i]; i++) {
            if (const char* e = entityof(p[i], escapes))
                while (*e) d[w++] = (u8)*e++;
            else
                d[w++] = p[i];
        }
        outend -= room - w;
        outavail -= room - w;
    }
}

// A word's units as UTF-8 text, escaped as above and "#" as well: a word
// can begin a line, where "#" would begin a directive.
void bintext::outword(const u8* p, u32 n) {
    u32 i = 0;
    while (i < n) {
        u32 piece = tmin(n - i, 4096u);
        u32 room = piece * 5;
        u8* d = mgetmem(room);
        u32 w = 0;
        for (u32 end = i + piece; i < end; i++) {
            unsigned short u = getle16(p + 2 * i);
            if (const char* e = entityof(u, esc_text | esc_gt | esc_word))
                while (*e) d[w++] = (u8)*e++;
            else
                w += str_utf8put(u, (char*)d + w);
        }
        outend -= room - w;
        outavail -= room - w;
    }
}

void bintext::decode(unsigned char* payload) {
    const bintextobject* r = (const bintextobject*)dechead;
    u8 kind = r->kind();
    u32 plen = payload ? r->length() - bintextheadsize : 0;
    bool known = kind == bt_word || kind == bt_linebreak || kind == bt_tab || kind == bt_unknowntag ||
                 (kind >= bt_br && kind <= bt_rawpdfvector && kind != bt_notags);
    if (!known) return;
    bool first = prevkind == 0;
    // The text had left nobr without a record of its own (notags, an empty
    // body): a closing script, which makes none either, leaves it here.
    if (decnobr && ((r->blank() && !prevpassed) || kind == bt_linebreak || kind == bt_tab)) {
        out("</script>");
        decnobr = 0;
    }
    if (kind == bt_linebreak) {
        out("\n");
        prevkind = kind;
        prevpassed = prevword = decnobr = 0;
        return;
    }
    // A blank that the text before already implies is not written again:
    // after a line break or a tab, and after a tag that passed it on.
    if (r->blank() && prevkind != bt_linebreak && prevkind != bt_tab && !prevpassed) {
        out(" ");
    } else if (kind == bt_word && !r->blank() && wordopen()) {
        // Two words that the text had apart without a blank: what ends a
        // word and makes no record of its own. In nobr a line end does,
        // unless pre is on too, where it is text: there only the "<" of a
        // closing script does, which leaves nobr as it did in the text.
        if (decnobr && !decpre) {
            out("\n");
        } else {
            out("</script>");
            decnobr = 0;
        }
    }
    prevpassed = bintext_passesblank(kind) && r->blank();
    prevkind = kind;
    prevword = 0;
    if (kind == bt_word) {
        // Zero units count as far as the length says they must: encoding
        // the text again gives a record of the same length.
        u32 n = plen / 2;
        u32 units = n;
        while (units && !getle16(payload + 2 * (units - 1))) units--;
        u32 least = r->length() > 23 ? (r->length() - 22) / 2 : 0;
        units = tmin(tmax(units, least), n);
        // Text that begins with the letters of a stream header would be
        // taken for one.
        if (first && !r->blank() && units >= 3 && getle16(payload) == 't' && getle16(payload + 2) == 'w' &&
            getle16(payload + 4) == '8') {
            out("&#116;");
            outword(payload + 2, units - 1);
        } else {
            outword(payload, units);
        }
        if (units) {
            unsigned short last = getle16(payload + 2 * (units - 1));
            bool punct = last == ',' || last == '-' || last == '.' || last == ':' || last == ';';
            prevword = punct ? 2 : 1;
        }
        return;
    }
    if (kind != bt_nobr || r->closing()) decnobr = 0;
    if (kind == bt_tab) {
        out("\t");
        return;
    }
    if (kind == bt_unknowntag) {
        out("<");
        outtext(payload, plen, esc_text | esc_gt);
        out(">");
        return;
    }
    if (kind == bt_script || kind == bt_rawpdfvector) {
        const char16_t* name = gettagname(kind);
        char tag[24];
        vprinter(tag, 23, "<%s>\n", name);
        out(tag);
        // The encoder drops up to two line ends at the start of a body.
        if (plen && (payload[0] == '\n' || payload[0] == '\r')) out("\n");
        outtext(payload, plen, esc_text);
        vprinter(tag, 23, "</%s>", name);
        out(tag);
        return;
    }
    decodeouttag((char*)payload);
    // An opening nobr with parameters has left the mode again inside them.
    if (kind == bt_nobr && !r->closing()) decnobr = !plen;
    if (kind == bt_pre) decpre = !r->closing();
}

// The text written for the last word does not end it yet: in pre and nobr
// only a tag or a line end ends a word, elsewhere also punctuation.
bool bintext::wordopen() const { return prevword && (decpre || decnobr || prevword == 1); }

void bintext::decodeouttag(char* payload) {
    const bintextobject* r = (const bintextobject*)dechead;
    u32 plen = payload ? r->length() - bintextheadsize : 0;
    char tag[40];
    vprinter(tag, 39, r->closing() ? "</%s" : "<%s", gettagname(r->kind()));
    out(tag);
    if (plen && payload[0]) {
        out(" ");
        const u8* p = (const u8*)payload;
        if (r->kind() == bt_nobr && !r->closing()) {
            // An opening nobr reads its own parameters in nobr mode, where
            // ">" is text and only a "<" ends the mode and so lets the tag
            // end: that "<" is written as it is.
            u32 lt = 0;
            while (lt < plen && p[lt] && p[lt] != '<') lt++;
            outtext(p, lt, esc_text | esc_gt);
            if (lt < plen && p[lt] == '<') {
                out("<");
                lt++;
            }
            p += lt;
            plen -= lt;
        }
        outtext(p, plen, esc_text | esc_gt);
    }
    out(">");
}

}  // namespace tw8

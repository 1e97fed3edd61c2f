// The ODT writer of the text processor: the package's five entries handed to
// the zip module one record at a time, the four fixed templates, and
// content.xml made by two passes over the record store that replay its
// state changes: the automatic styles, then the text with its paragraphs,
// spans and tables.
#include "document/script.h"
#include "document/textprocessor.h"
#include "runtime/printf.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"

namespace tw8 {

namespace {

// Only an upper limit for one read: odtproc passes on the k bytes it really got.
const u32 archivepiece = 4096;   // archive bytes read from the zip module per step
// The limit is looked at between records, so a piece can run past it by whatever the last record
// wrote. The style pass is a single step and goes into one piece whatever its length.
const u32 bodypiece = 32768;     // content bytes made before they are handed out
const u32 stylestep = 64;        // the style list grows by this many entries
// Value of odtparat when the open paragraph's start tag is not in the buffer and so can no longer
// be taken back.
const u32 none = 0xFFFFFFFFu;
// Font sizes count in 1/256 of a point, so 12 pt is 3072.
const u32 pt = 256;

const char mimetype[] = "application/vnd.oasis.opendocument.text";

// The namespaces that the content and the styles both declare.
#define ODTNAMESPACES \
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"" \
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"" \
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"" \
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"" \
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\"" \
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"" \
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\"" \
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"" \
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\"" \
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\"" \
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\"" \
    " xmlns:chart=\"urn:oasis:names:tc:opendocument:xmlns:chart:1.0\"" \
    " xmlns:dr3d=\"urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0\"" \
    " xmlns:math=\"http://www.w3.org/1998/Math/MathML\"" \
    " xmlns:form=\"urn:oasis:names:tc:opendocument:xmlns:form:1.0\"" \
    " xmlns:script=\"urn:oasis:names:tc:opendocument:xmlns:script:1.0\"" \
    " xmlns:ooo=\"http://openoffice.org/2004/office\"" \
    " xmlns:ooow=\"http://openoffice.org/2004/writer\"" \
    " xmlns:oooc=\"http://openoffice.org/2004/calc\"" \
    " xmlns:dom=\"http://www.w3.org/2001/xml-events\""
#define ODTTIMES \
    "<style:font-face style:name=\"Times\" svg:font-family=\"Times\" style:font-family-generic=\"roman\"" \
    " style:font-pitch=\"variable\"/>\n"

const char _odtheader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content"
    ODTNAMESPACES
    " xmlns:xforms=\"http://www.w3.org/2002/xforms\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " office:version=\"1.0\">\n"
    "<office:font-face-decls>\n"
    ODTTIMES
    "<style:font-face style:name=\"Courier\" svg:font-family=\"Courier\" style:font-family-generic=\"modern\""
    " style:font-pitch=\"fixed\"/>\n"
    "<style:font-face style:name=\"Arial\" svg:font-family=\"Arial\" style:font-family-generic=\"swiss\""
    " style:font-pitch=\"variable\"/>\n";
// The font faces of the document's TrueType fonts follow the head, and then
// this.
const char fontfacesend[] = "</office:font-face-decls>";

// The families of the standard fonts, four faces each, as readers know them.
const char* const standardfamilies[3] = {"Arial", "Times", "Courier"};

// The paragraph styles of the content name "Standard" as their parent, so that name must stay. The
// page is 8.5 in wide with margins of 1.0 in on both sides, which leaves the 6.5 in that
// odtdeftable uses as the table width.
const char _odtstyles[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-styles"
    ODTNAMESPACES
    " office:version=\"1.0\">\n"
    "<office:font-face-decls>\n"
    ODTTIMES
    "</office:font-face-decls>\n"
    "<office:styles>\n"
    "<style:default-style style:family=\"paragraph\">\n"
    "<style:paragraph-properties style:tab-stop-distance=\"0.5in\"/>\n"
    "<style:text-properties style:font-name=\"Times\" fo:font-size=\"12.0pt\"/>\n"
    "</style:default-style>\n"
    "<style:default-style style:family=\"table\">\n"
    "<style:table-properties table:border-model=\"collapsing\"/>\n"
    "</style:default-style>\n"
    "<style:default-style style:family=\"table-row\">\n"
    "<style:table-row-properties fo:keep-together=\"auto\"/>\n"
    "</style:default-style>\n"
    "<style:style style:name=\"Standard\" style:family=\"paragraph\" style:class=\"text\"/>\n"
    "</office:styles>\n"
    "<office:automatic-styles>\n"
    "<style:page-layout style:name=\"Standard\">\n"
    "<style:page-layout-properties fo:page-width=\"8.5in\" fo:page-height=\"11.0in\""
    " style:print-orientation=\"portrait\" fo:margin-top=\"0.8in\" fo:margin-bottom=\"0.6in\""
    " fo:margin-left=\"1.0in\" fo:margin-right=\"1.0in\"/>\n"
    "</style:page-layout>\n"
    "</office:automatic-styles>\n"
    "<office:master-styles>\n"
    "<style:master-page style:name=\"Standard\" style:page-layout-name=\"Standard\"/>\n"
    "</office:master-styles>\n"
    "</office:document-styles>\n";

const char _odtmeta[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-meta"
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:ooo=\"http://openoffice.org/2004/office\""
    " office:version=\"1.0\">\n"
    "<office:meta>\n"
    "<meta:generator>\n"
    "tw8 lib (J. Orvand)</meta:generator>\n"
    "</office:meta>\n"
    "</office:document-meta>\n";

// An entry added to the package needs a line here as well as its steps in entrysteps.
const char _odtmanifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE manifest:manifest PUBLIC \"-//OpenOffice.org//DTD Manifest 1.0//EN\" \"Manifest.dtd\">\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">\n"
    "<manifest:file-entry manifest:media-type=\"application/vnd.oasis.opendocument.text\""
    " manifest:full-path=\"/\"/>\n"
    "<manifest:file-entry manifest:media-type=\"text/xml\" manifest:full-path=\"content.xml\"/>\n"
    "<manifest:file-entry manifest:media-type=\"text/xml\" manifest:full-path=\"styles.xml\"/>\n"
    "<manifest:file-entry manifest:media-type=\"text/xml\" manifest:full-path=\"meta.xml\"/>\n"
    "</manifest:manifest>\n";

// A template without its last character, the final line end.
template <unsigned N>
constexpr u32 templatelength(const char (&)[N]) {
    // N counts the terminating zero, so N - 2 drops that and the last character: "ab\n" has N = 4
    // and gives 2. A template must therefore end in a line end, or it loses a character that
    // matters.
    return N - 2;
}

// For text that goes out as it stands; unlike odtprintf it gives '%' no meaning.
void put(textbuffer& tb, const char* s) { tb.write(s, strlen(s)); }

// Writes no terminating zero and checks no room: the caller reserves it and counts the length from
// the returned end.
char* putstr(char* out, const char* s) {
    while (*s) *out++ = *s++;
    return out;
}

// Gives null for an empty payload, and for a word whose payload is shorter than two bytes, so
// callers have to expect null.
const u8* payloadof(bintextobject* r) {
    u32 size = r->payloadsize();
    return size >= 2 || (size && r->kind() != bt_word) ? r->payload() : nullptr;
}

// Has to use only fields that samestyle compares, or equal styles would land in different chains.
// The final shift folds high bits into the low ones, because the table index is taken from the low
// bits.
u32 stylekey(const odtstylestruct& s) {
    u32 h = s.kind * 0x9E3779B1u;
    h ^= s.font * 0x85EBCA77u;
    h ^= (u32)s.size * 0xC2B2AE3Du;
    h ^= s.colour * 0x27D4EB2Fu;
    h ^= (u32)s.linespace * 0x165667B1u;
    h ^= s.flags;
    return h ^ (h >> 15);
}

// The number is left out on purpose: a wanted style is built with number 0 and must still match
// the stored one, which has its number.
bool samestyle(const odtstylestruct& a, const odtstylestruct& b) {
    return a.kind == b.kind && a.flags == b.flags && a.font == b.font && a.size == b.size &&
           a.colour == b.colour && a.linespace == b.linespace;
}

// A character of a word as the XML text of content.xml: what XML does not
// allow (control characters, halves of surrogate pairs, U+FFFE, U+FFFF) is
// U+FFFD.
char* pututf8(char* out, u32 c) {
    if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF) c = 0xFFFD;
    return out + str_utf8put(c, out);
}

// The package's entries in order: a state that names an entry (its
// file-information record goes out) or holds its text. content.xml's text
// is made as it goes.
struct entrystep {
    // In each row either name or text is set, never both: a name makes a file record, a text makes
    // a piece of bytes.
    u32 state;
    const char* name;
    const char* text;
    u32 length;
    u32 next;
};

// The mimetype comes first because the package format asks for it. The chain leaves the table at
// odtentry_contenttemplate: odtread handles that state and odtentry_contentbody itself, then sets
// odtentry_styleshead to come back to the table. The rows are found by their state, so the order
// that counts is the one in the next fields.
const entrystep entrysteps[] = {
    {odtentry_mimetypehead, "mimetype", nullptr, 0, odtentry_mimetype},
    {odtentry_mimetype, nullptr, mimetype, sizeof mimetype - 1, odtentry_contenthead},
    {odtentry_contenthead, "content.xml", nullptr, 0, odtentry_contenttemplate},
    {odtentry_styleshead, "styles.xml", nullptr, 0, odtentry_stylestemplate},
    {odtentry_stylestemplate, nullptr, _odtstyles, templatelength(_odtstyles), odtentry_metahead},
    {odtentry_metahead, "meta.xml", nullptr, 0, odtentry_metatemplate},
    {odtentry_metatemplate, nullptr, _odtmeta, templatelength(_odtmeta), odtentry_manifesthead},
    {odtentry_manifesthead, "META-INF/manifest.xml", nullptr, 0, odtentry_manifesttemplate},
    {odtentry_manifesttemplate, nullptr, _odtmanifest, templatelength(_odtmanifest), odtentry_end},
};

// Text as the value of an XML attribute.
void putattribute(textbuffer& tb, const char* s) {
    for (const char* run = s;; s++) {
        const char* entity = *s == '&'   ? "&amp;"
                             : *s == '<' ? "&lt;"
                             : *s == '>' ? "&gt;"
                             : *s == '"' ? "&quot;"
                                         : nullptr;
        if (!entity && *s) continue;
        tb.write(run, (u32)(s - run));
        if (!*s) return;
        put(tb, entity);
        run = s + 1;
    }
}

// The family that the text of a font is set in, and the font's face bits:
// the standard fonts by their families, a TrueType font by the family its
// file names and the style bits it declares.
const char* familyof(const textprocessor& tp, u32 font, u32& face) {
    face = 0;
    if (font >= textprocessor::font_user) {
        u32 slot = font - textprocessor::font_user;
        const textprocessor::userfontstruct* u = slot < tp.userfontcount ? tp.userfonts[slot] : nullptr;
        if (!u || !u->family) return standardfamilies[0];
        if (u->macstyle & ttf::macstyle_bold) face |= textprocessor::face_bold;
        if (u->macstyle & ttf::macstyle_italic) face |= textprocessor::face_italic;
        return u->family;
    }
    if (font >= textprocessor::font_helvetica && font <= textprocessor::font_courierboldoblique) {
        face = (font - textprocessor::font_helvetica) & 3;
        return standardfamilies[(font - textprocessor::font_helvetica) >> 2];
    }
    // fixed1x1 is drawn in Courier; an id that names no font in Helvetica.
    return standardfamilies[font == textprocessor::font_fixed1x1 ? 2 : 0];
}

bool samefamilybefore(const textprocessor& tp, u32 slot) {
    const char* family = tp.userfonts[slot]->family;
    for (const char* f : standardfamilies)
        if (streq(f, family)) return true;
    for (u32 k = 0; k < slot; k++)
        if (tp.userfonts[k] && tp.userfonts[k]->family && streq(tp.userfonts[k]->family, family)) return true;
    return false;
}

// A font face for each family of the document's TrueType fonts, after the
// standard ones of the head.
void writefontfaces(textprocessor& tp) {
    for (u32 i = 0; i < tp.userfontcount; i++) {
        if (!tp.userfonts[i] || !tp.userfonts[i]->family || samefamilybefore(tp, i)) continue;
        put(tp.text, "<style:font-face style:name=\"");
        putattribute(tp.text, tp.userfonts[i]->family);
        put(tp.text, "\" svg:font-family=\"");
        putattribute(tp.text, tp.userfonts[i]->family);
        put(tp.text, "\"/>");
    }
    put(tp.text, fontfacesend);
}

}  // namespace

// ---- driving ----

void textprocessor::startodt() {
    compress.exit(false);
    zipmodule.exit(false);
    outread = outwrite = outunread = 0;
    flags &= (u16)~flag_end;
    odt.entry = odtentry_mimetypehead;
    odt.piece = nullptr;
    odt.piecelen = odt.piecepos = 0;
    state = state_odtstart;
}

bool textprocessor::odtproc() {
    if (state == state_odtstart) {
        // The mimetype entry is stored, and without an extra field, as the
        // package format wants it.
        zipmodule.zipflags = zipflag_store | zipflag_plain;
        odt.entry = odtentry_mimetypehead;
        connect(outpin, zipmodule.inpin);
        state = state_odtarchive;
        return true;
    }
    tpflags |= tpflag_odtreading;
    unsigned char* p = nullptr;
    u32 k = zipmodule.read(&p, archivepiece);
    tpflags &= (u8)~tpflag_odtreading;
    if (k && p) {
        outbytes(p, k);
        return true;
    }
    // The archive is complete only when the zip module says so.
    if ((zipmodule.flags & flag_error) || !(zipmodule.flags & flag_end)) flags |= flag_error;
    flags |= flag_end;
    state = state_finished;
    return false;
}

// ---- the entries ----

u32 textprocessor::odtread(data** out, unsigned n) {
    data& r = odt.record;
    *out = &r;
    memset0(&r, sizeof r);
    for (;;) {
        if (odt.piecepos < odt.piecelen) {
            u32 k = tmin((u32)n, odt.piecelen - odt.piecepos);
            if (!k) return 0;
            r.type = type_bytestream;
            r.payload = (void*)(odt.piece + odt.piecepos);
            r.len = k;
            odt.piecepos += k;
            return k;
        }
        const char* name = nullptr;
        u32 next = odtentry_end;
        const char* piece = nullptr;
        u32 piecelen = 0;
        const entrystep* step = nullptr;
        for (const entrystep& e : entrysteps)
            if (e.state == odt.entry) step = &e;
        if (step) {
            name = step->name;
            piece = step->text;
            piecelen = step->length;
            next = step->next;
            // From content.xml on the zip module compresses.
            if (odt.entry == odtentry_contenthead) zipmodule.zipflags &= (u8)~(zipflag_store | zipflag_plain);
        } else if (odt.entry == odtentry_contenttemplate) {
            // content.xml holds no line ends: the head loses its own too.
            text.clear();
            text.write(_odtheader, templatelength(_odtheader));
            text.removealllinebreaks();
            piece = text.text;
            piecelen = text.textlen;
            odt.step = odtstep_styles;
            next = odtentry_contentbody;
        } else if (odt.entry == odtentry_contentbody) {
            if (odt.step == odtstep_done) {
                odt.entry = odtentry_styleshead;
                continue;
            }
            text.clear();
            odt.parat = none;
            while (text.textlen < bodypiece && odtrender()) {
            }
            text.removealllinebreaks();
            piece = text.text;
            piecelen = text.textlen;
            next = odtentry_contentbody;
        } else {
            r.type = type_bytestream;
            r.flags = flag_end;
            return 0;
        }
        odt.entry = next;
        if (name) {
            // Entries are regular files of mode 644, made now.
            process->refreshclock();
            r.type = type_file;
            r.u.file.perm[0] = 6;
            r.u.file.perm[1] = r.u.file.perm[2] = 4;
            r.u.file.kind = kind_file;
            r.u.file.mtime = (u32)process->localseconds;
            if (next == odtentry_mimetype)
                r.u.file.size = sizeof mimetype - 1;
            else
                r.u.file.fileflags = fileflag_sizeunknown;
            r.payload = (void*)name;
            r.len = strlen(name) + 1;
            return 1;
        }
        odt.piece = (const u8*)piece;
        odt.piecelen = piecelen;
        odt.piecepos = 0;
    }
}

// Takes integers only, six at most; strings go through put. The result is added to the end of
// text.
void textprocessor::odtprintf(const char* fmt, int a, int b, int c, int d, int e, int f) {
    const int args[6] = {a, b, c, d, e, f};
    u32 n = strlen(fmt);
    // Room for the worst case, taken before formatting: the whole format plus six numbers of the
    // greatest length. Formatting then writes straight into the buffer, and only the length really
    // used is kept.
    char* start = text.textbufreserve(n + 6 * formattedmax + 1);
    char* end = formatnumbers(start, fmt, args);
    text.textbufsetwritten((u32)(end - start));
}

// ---- the body ----

bool textprocessor::odtrender() {
    switch (odt.step) {
    case odtstep_styles: {
        // The passes replay the state on a page of their own, so that the
        // laid-out pages stay as they are for the preview. Without a layout
        // (calcend 0) the document is empty.
        odt.savedpage = page;
        odt.savedindex = pageindex;
        if (!odt.page) odt.page = (pagestruct*)layoutmem.getmem0((int)sizeof(pagestruct));
        page = odt.page;
        pageindex = 0;
        tpflags &= (u8)~tpflag_odtstyles;
        odt.tablecount = 0;
        emptystacks();
        initpage();
        writefontfaces(*this);
        odtrenderfontdeclare();
        odt.step = odtstep_text;
        odt.at = 0;
        odt.started = 0;
        return true;
    }
    case odtstep_text:
        if (!odtrendertext()) odt.step = odtstep_closing;
        return true;
    case odtstep_closing:
        put(text, "</office:body></office:document-content>");
        odt.step = odtstep_done;
        if (odt.savedpage) page = odt.savedpage;
        pageindex = odt.savedindex;
        return true;
    default:
        return false;
    }
}

namespace {

// The state change of a record that both passes replay, as the layout
// makes it, and the style it changes (tagrule::odt). Underline, overline,
// positions and the page's geometry have no place in the ODT.
u32 odtstatechange(textprocessor& tp, bintextobject* r) {
    u8 kind = r->kind();
    u8 change = tagruleof(kind).odt;
    if (change == tagodt_none) return change;
    if (r->closing())
        tp.tagclose(kind, r);
    else
        tp.tagopen(kind, payloadof(r), r);
    return change;
}

// The record after a pagecode overlay's body: the next pagecode record, as
// the layout finds it.
u32 skipoverlay(textprocessor& tp, u32 at, u32 end) {
    // Starts behind the opening record and stops at the next pagecode record without consuming it,
    // so the caller looks at that one itself. With none left it answers a position at or past end,
    // which ends the caller's loop. State changes within the overlay are replayed in neither pass.
    for (at = tp.nextrecord(at); at < end; at = tp.nextrecord(at))
        if (tp.record(at)->kind() == bt_pagecode) break;
    return at;
}

}  // namespace

// ---- styles ----

namespace {

odtstylestruct* findstyle(textprocessor& tp, const odtstylestruct& want) {
    if (!tp.odt.hashcap) return nullptr;
    u32 mask = tp.odt.hashcap - 1;
    for (u32 i = stylekey(want) & mask;; i = (i + 1) & mask) {
        u32 v = tp.odt.hash[i];
        if (!v) return nullptr;
        odtstylestruct* s = tp.odt.styles[v - 1];
        if (samestyle(*s, want)) return s;
    }
}

void hashstyle(textprocessor& tp, u32 index) {
    u32 mask = tp.odt.hashcap - 1;
    u32 i = stylekey(*tp.odt.styles[index]) & mask;
    while (tp.odt.hash[i]) i = (i + 1) & mask;
    tp.odt.hash[i] = index + 1;
}

// A new style at the end of the list, with the next number.
odtstylestruct* addstyle(textprocessor& tp, const odtstylestruct& s) {
    if (tp.odt.stylecount == tp.odt.stylecap) {
        u64 cap = (u64)tp.odt.stylecap + stylestep;
        odtstylestruct** list = (odtstylestruct**)tp.layoutmem.getmem(checkedsize(cap, sizeof(odtstylestruct*)));
        if (tp.odt.stylecount) memcpy(list, tp.odt.styles, tp.odt.stylecount * (u32)sizeof(odtstylestruct*));
        tp.odt.styles = list;
        tp.odt.stylecap = (u32)cap;
    }
    odtstylestruct* e = (odtstylestruct*)tp.layoutmem.getmem((int)sizeof(odtstylestruct));
    *e = s;
    e->number = tp.odt.stylecount + 1;
    u32 index = tp.odt.stylecount++;
    tp.odt.styles[index] = e;
    if (2 * (u64)tp.odt.stylecount > tp.odt.hashcap) {
        u64 cap = tp.odt.hashcap ? (u64)tp.odt.hashcap * 2 : 256;
        tp.odt.hash = (u32*)tp.layoutmem.getmem0(checkedsize(cap, sizeof(u32)));
        tp.odt.hashcap = (u32)cap;
        for (u32 k = 0; k < tp.odt.stylecount; k++) hashstyle(tp, k);
    } else {
        hashstyle(tp, index);
    }
    return e;
}

// Describes the page's present text state in the form findstyle compares. Fields without meaning
// for a text style stay 0 from the memset, as they take part in the comparison.
odtstylestruct textstyleof(const pagestruct* p) {
    odtstylestruct s;
    memset0(&s, sizeof s);
    s.kind = odtstyle_text;
    s.flags = (p->flags & pageflag_underline) ? 1 : 0;
    s.font = p->font;
    s.size = p->size;
    s.colour = p->color & 0xFFFFFF;
    return s;
}

// The background goes into the colour field. Font and size stay 0, so that a change of font makes
// no new paragraph style.
odtstylestruct parstyleof(const pagestruct* p) {
    odtstylestruct s;
    memset0(&s, sizeof s);
    s.kind = odtstyle_paragraph;
    s.colour = p->background & 0xFFFFFF;
    s.linespace = p->linespace;
    return s;
}

}  // namespace

void textprocessor::odtcheckparstyle() {
    odtstylestruct want = parstyleof(page);
    // A known style has its definition in the output already; writing it again would define one
    // name twice.
    if (findstyle(*this, want)) return;
    odtstylestruct* s = addstyle(*this, want);
    odtprintf("<style:style style:name=\"P%u\" style:family=\"paragraph\" style:parent-style-name=\"Standard\">",
              (int)s->number);
    // One paragraph-properties element, before the text properties.
    put(text, "<style:paragraph-properties");
    // A background of 0 writes no attribute.
    if (s->colour) odtprintf(" fo:background-color=\"#%06x\"", (int)s->colour);
    // A line space of 256 is 100 %, so 384 gives 150 %. Negative values count as 0. The product is
    // made in 64 bits because times 100 could overflow 32.
    i64 height = (i64)tmax(s->linespace, 0) * 100 / 256;
    odtprintf(" fo:line-height=\"%u%%\"/>", (int)tmin(height, (i64)0x7FFFFFFF));
    odtprintf("<style:text-properties style:font-name=\"Arial\" fo:font-size=\"12pt\"/></style:style>");
}

void textprocessor::odtcheckfontstyle() {
    odtstylestruct want = textstyleof(page);
    if (findstyle(*this, want)) return;
    odtstylestruct* s = addstyle(*this, want);
    odtprintf("<style:style style:name=\"T%u\" style:family=\"text\">", (int)s->number);
    u32 face = 0;
    const char* family = familyof(*this, s->font, face);
    // A size below one point is no size a reader takes.
    int size = (int)tmax(s->font == font_fixed1x1 ? fixed1x1size : s->size, (i32)pt);
    put(text, "<style:text-properties style:font-name=\"");
    putattribute(text, family);
    odtprintf("\" fo:font-size=\"%hpt\"", size);
    if (face & face_bold) put(text, " fo:font-weight=\"bold\"");
    if (face & face_italic) put(text, " fo:font-style=\"italic\"");
    odtprintf(" fo:color=\"#%06x\"/></style:style>", (int)s->colour);
}

namespace {

// Defines one style for each combination of the four borders, named by four digits in the order
// left, top, right, bottom. cell_1011, for n = 11, has every border but the top one. odttablecell
// picks from these names.
void writecellstyles(textprocessor& tp) {
    static const char* const sides[4] = {"left", "top", "right", "bottom"};
    for (u32 n = 0; n < 16; n++) {
        tp.odtprintf("<style:style style:name=\"cell_%u%u%u%u\" style:family=\"table-cell\">", (int)(n >> 3 & 1),
                     (int)(n >> 2 & 1), (int)(n >> 1 & 1), (int)(n & 1));
        tp.odtprintf("<style:table-cell-properties fo:padding=\"0.0382in\" ");
        for (u32 k = 0; k < 4; k++) {
            bool on = (n >> (3 - k)) & 1;
            put(tp.text, "fo:border-");
            put(tp.text, sides[k]);
            if (on)
                put(tp.text, "=\"0.05pt solid #000000\" ");
            else
                put(tp.text, "=\"none\" ");
        }
        tp.odtprintf("/></style:style>");
    }
}

// The columns' shares of the table width, in percent: the percentage
// left from 100 goes to the columns without one, the last of them taking
// the rest. No column is narrower than 1 %, and shares that add up to more
// than 100 shrink in proportion.
void columnpercents(const odttablestruct* t, u32* out) {
    // The caller's array needs a place for each column. Three columns without a percentage get 33,
    // 33 and 34.
    u32 n = t->columncount;
    u32 sum = 0, zeros = 0;
    for (u32 i = 0; i < n; i++) {
        u32 p = tmin(t->percent[i], 100u);
        sum += p;
        if (!p) zeros++;
    }
    u32 rest = sum >= 100 ? 0 : 100 - sum;
    u32 seen = 0, total = 0;
    for (u32 i = 0; i < n; i++) {
        u32 p = tmin(t->percent[i], 100u);
        if (!p) {
            seen++;
            p = seen == zeros ? rest - (zeros - 1) * (rest / zeros) : rest / zeros;
        }
        // Matters when the given columns use up the whole width: rest is then 0, and a column
        // without a percentage still needs some width.
        out[i] = tmax(p, 1u);
        total += out[i];
    }
    // With 100 and an open column the shares are 100 and 1, together 101; scaled they become 99
    // and 0, and the 0 is lifted to 1 again.
    if (total > 100)
        for (u32 i = 0; i < n; i++) out[i] = tmax(out[i] * 100 / total, 1u);
}

}  // namespace

void textprocessor::odtdeftable(bool write) {
    odttablestruct* t = odt.table;
    t->number = ++odt.tablecount;
    if (!t->columncount) t->columncount = 1;  // no column tags: one column
    u32 share[odtmaxcolumns];
    columnpercents(t, share);
    for (u32 i = 0; i < t->columncount; i++) t->percent[i] = share[i];
    if (!write) return;
    odtprintf("<style:style style:name=\"tab%u\" style:family=\"table\">", (int)t->number);
    odtprintf("<style:table-properties style:width=\"6.5in\" table:align=\"margins\"/></style:style>");
    for (u32 i = 0; i < t->columncount; i++) {
        u32 p = t->percent[i];
        bool written = false;  // columns of one width share their style
        for (u32 k = 0; k < i && !written; k++) written = t->percent[k] == p;
        if (written) continue;
        odtstylestruct s;
        memset0(&s, sizeof s);
        s.kind = odtstyle_column;
        s.size = (i32)p;
        addstyle(*this, s);
        odtprintf("<style:style style:name=\"tab%u.w%u\" style:family=\"table-column\">", (int)t->number, (int)p);
        text.printf("<style:table-column-properties style:column-width=\"%fin\"", (float)p * 6.5f / 100.0f);
        odtprintf(" style:rel-column-width=\"%u000*\"/></style:style>", (int)p);
    }
}

// ---- tables: the structure both passes keep ----

namespace {

void opentable(textprocessor& tp) {
    if (tp.odt.tabledepth >= odtmaxtabledepth) {
        tp.odt.deeptables++;
        return;
    }
    odttablestruct* t = tp.odt.freetables;
    if (t)
        tp.odt.freetables = t->outer;
    else
        t = (odttablestruct*)tp.layoutmem.getmem((int)sizeof(odttablestruct));
    memset0(t, sizeof *t);
    t->outer = tp.odt.table;
    tp.odt.table = t;
    tp.odt.tabledepth++;
}

void addcolumn(textprocessor& tp, const u8* par) {
    odttablestruct* t = tp.odt.table;
    // Columns after the first cell are no part of the table, as in the layout.
    if (!t || tp.odt.deeptables || (t->flags & odttable_started) || t->columncount >= odtmaxcolumns) return;
    int v = par ? atoi((const char*)par) : 0;
    t->percent[t->columncount++] = v < 0 ? 0 : (u32)v;
}

// Drops the innermost table; answers whether it had been written.
bool droptable(textprocessor& tp) {
    odttablestruct* t = tp.odt.table;
    bool started = (t->flags & odttable_started) != 0;
    tp.odt.table = t->outer;
    t->outer = tp.odt.freetables;
    tp.odt.freetables = t;
    tp.odt.tabledepth--;
    return started;
}

}  // namespace

void textprocessor::odtrenderfontdeclare() {
    put(text, "<office:automatic-styles>");
    odtcheckparstyle();
    odtcheckfontstyle();
    odt.table = nullptr;
    odt.tabledepth = odt.deeptables = 0;
    unsigned parflags = 0;
    for (u32 at = 0; at < calcend;) {
        bintextobject* r = record(at);
        u8 kind = r->kind();
        if (kind == bt_pagecode && !r->closing()) {
            at = skipoverlay(*this, at, calcend);
            continue;
        }
        u32 change = odtstatechange(*this, r);
        if (change == tagodt_text) odtcheckfontstyle();
        if (change == tagodt_paragraph) odtcheckparstyle();
        if (!r->closing()) {
            if (kind == bt_table) {
                if (!(tpflags & tpflag_odtstyles)) {
                    tpflags |= tpflag_odtstyles;
                    writecellstyles(*this);
                }
                opentable(*this);
            } else if (kind == bt_column) {
                addcolumn(*this, payloadof(r));
            } else if (kind == bt_cell) {
                odttablecell(nullptr, parflags, false);
            }
        } else if (kind == bt_table) {
            if (odt.deeptables)
                odt.deeptables--;
            else if (odt.table)
                droptable(*this);
        }
        at = nextrecord(at);
    }
    while (odt.table) droptable(*this);
    put(text, "</office:automatic-styles>");
}

// ---- text ----

namespace {

// Closes the open span and paragraph; a paragraph without content goes
// when drop is asked and its start tag is still in the buffer.
void closeparagraph(textprocessor& tp, unsigned& flags, bool drop) {
    if (drop && (flags & odtpar_open) && !(flags & odtpar_content) && tp.odt.parat != none &&
        tp.odt.parat <= tp.text.textlen) {
        tp.text.removelast(tp.text.textlen - tp.odt.parat);
    } else {
        if (flags & odtpar_span) put(tp.text, "</text:span>");
        if (flags & odtpar_open) put(tp.text, "</text:p>");
    }
    tp.odt.parat = none;
    flags &= ~(u32)(odtpar_span | odtpar_open);
}

// A new paragraph that is kept even if nothing comes into it.
void keptparagraph(textprocessor& tp, unsigned& flags) {
    // The flag goes to the paragraph that is open now, so that odtoutparagraph closes it even when
    // empty instead of dropping it. The new paragraph starts without the flag.
    flags |= odtpar_content;
    tp.odtoutparagraph(flags);
}

void closetable(textprocessor& tp, unsigned& flags) {
    odttablestruct* t = tp.odt.table;
    closeparagraph(tp, flags, true);
    if (t->flags & odttable_started) {
        if (t->flags & odttable_cell) put(tp.text, "</table:table-cell>");
        put(tp.text, "</table:table-row></table:table>");
    }
    droptable(tp);
    flags = odtpar_content;
}

}  // namespace

void textprocessor::odtoutparagraph(unsigned& flags) {
    closeparagraph(*this, flags, true);
    odtstylestruct want = parstyleof(page);
    odtstylestruct* s = findstyle(*this, want);
    odt.parat = text.textlen;
    odtprintf("<text:p text:style-name=\"P%u\">", (int)(s ? s->number : 1));
    flags = odtpar_open;
    odt.spanstyle = 0;
    odtgetfontstyle(flags);
}

// The span follows the text style when text comes, so that a change of
// style with no text behind it leaves no empty span.
void textprocessor::odtgetfontstyle(unsigned&) {
    odtstylestruct want = textstyleof(page);
    odtstylestruct* s = findstyle(*this, want);
    if (s) odt.textstyle = s->number;
}

namespace {

// Before text: a paragraph, and a span of the current text style.
void beforetext(textprocessor& tp, unsigned& flags) {
    if (!(flags & odtpar_open)) tp.odtoutparagraph(flags);
    if ((flags & odtpar_span) && tp.odt.spanstyle == tp.odt.textstyle) return;
    if (flags & odtpar_span) put(tp.text, "</text:span>");
    tp.odtprintf("<text:span text:style-name=\"T%u\">", (int)tp.odt.textstyle);
    tp.odt.spanstyle = tp.odt.textstyle;
    flags |= odtpar_span;
}

}  // namespace

void textprocessor::odtoutword(const bintextobject* r) {
    u32 n = r->units();
    for (u32 i = 0; i < n; i++) {
        u32 c = r->unit(i);
        // 32 bytes hold the longest output of one character, the 20 of the text:s element.
        char* p = text.textbufreserve(32);
        char* e = p;
        // A blank within a word gets an element of its own, because a reader of the format folds
        // runs of plain blanks into one.
        if (c == ' ') {
            e = putstr(p, "<text:s text:c=\"1\"/>");
        } else if (c == '<') {
            e = putstr(p, "&lt;");
        } else if (c == '>') {
            e = putstr(p, "&gt;");
        } else if (c == '&') {
            e = putstr(p, "&amp;");
        } else {
            // A high half followed by a low one makes one character: D83D DE00 gives U+1F600, and
            // the second unit is skipped. A half without its partner goes on to pututf8, which
            // replaces it.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
                u32 low = r->unit(i + 1);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    i++;
                }
            }
            e = pututf8(p, c);
        }
        text.textbufsetwritten((u32)(e - p));
    }
}

void textprocessor::odttablecell(const char*, unsigned& flags, bool write) {
    odttablestruct* t = odt.table;
    if (!t) return;  // a cell outside any table
    if (!(t->flags & odttable_started)) {
        t->flags |= odttable_started;
        odtdeftable(!write);
        if (write) {
            closeparagraph(*this, flags, true);
            odtprintf("<table:table table:name=\"tab%u\" table:style-name=\"tab%u\">", (int)t->number,
                      (int)t->number);
            for (u32 i = 0; i < t->columncount; i++)
                odtprintf("<table:table-column table:style-name=\"tab%u.w%u\"/>\n", (int)t->number,
                          (int)t->percent[i]);
        }
    } else if (write) {
        closeparagraph(*this, flags, true);
        if (t->flags & odttable_cell) put(text, "</table:table-cell>");
    }
    bool firstrow = t->rows == 0;
    bool firstcolumn = t->column == 0;
    if (write) {
        if (firstcolumn) {
            if (!firstrow) put(text, "</table:table-row>");
            put(text, "<table:table-row>");
        }
        const char* borders = firstrow ? (firstcolumn ? "1111" : "0111") : (firstcolumn ? "1011" : "0011");
        odtprintf("<table:table-cell table:style-name=\"cell_");
        text.write(borders, 4);
        odtprintf("\" office:value-type=\"string\">");
    }
    t->flags |= odttable_cell;
    if (++t->column >= t->columncount) {
        t->column = 0;
        t->rows++;
    }
    if (write) {
        flags = 0;
        odtoutparagraph(flags);
    }
}

namespace {

// The page's lines as the ODT keeps them: a line of the page that ends
// (the layout's newline) ends the paragraph when something stood on it; a
// line that is forced to end while empty (br, an empty source line) is an
// empty line on the page and so an empty paragraph. Nothing else makes an
// empty paragraph: where the ODT starts one of its own (a change of
// background or line spacing), a line end that follows goes with it.
void endline(textprocessor& tp, unsigned& flags) {
    if (!tp.odt.linefilled) return;
    tp.odt.linefilled = 0;
    tp.odtoutparagraph(flags);
}

void forcedbreak(textprocessor& tp, unsigned& flags) {
    if (tp.odt.linefilled)
        endline(tp, flags);
    else
        keptparagraph(tp, flags);
}

void puttext(textprocessor& tp, unsigned& flags, bool blank) {
    beforetext(tp, flags);
    if (blank && (flags & odtpar_content)) put(tp.text, " ");
    flags |= odtpar_content;
    tp.odt.linefilled = 1;
    tp.page->flags |= pageflag_content;
}

// A list item's line starts with the bullet the page draws.
void putbullet(textprocessor& tp, unsigned& flags) {
    puttext(tp, flags, false);
    put(tp.text, (tp.page->flags & pageflag_typewriter) ? "*" : "\xE2\x80\xA2");
    tp.odt.apart = 1;
}

// Records that stand on a line without text in the ODT, but give the line
// its height on the page: a placed picture, a script's graphic.
bool fillsline(textprocessor& tp, u32 at, bintextobject* r) {
    if (r->kind() == bt_image) {
        imagestruct* img = tp.findimage(r->worda());
        return img && img->width;
    }
    if (r->kind() == bt_script) {
        scriptstruct* sc = tp.recordscript(at);
        return sc && sc->type;
    }
    return false;
}

}  // namespace

bool textprocessor::odtrendertext() {
    unsigned flags = odt.parflags;
    if (!odt.started) {
        odt.started = 1;
        odt.tablecount = 0;
        odt.table = nullptr;
        odt.tabledepth = odt.deeptables = 0;
        emptystacks();
        initpage();
        page->flags &= ~(u32)pageflag_content;
        odt.breaks = 0;
        odt.apart = 0;
        odt.linefilled = 0;
        put(text, "<office:body><office:text>");
        flags = odtpar_content;
        odtoutparagraph(flags);
    }
    u32 at = odt.at;
    while (at < calcend && text.textlen < bodypiece) {
        bintextobject* r = record(at);
        u8 kind = r->kind();
        bool closing = r->closing();
        if (kind == bt_pagecode && !closing) {
            at = skipoverlay(*this, at, calcend);
            // The page's line ends after an overlay, as in the layout.
            endline(*this, flags);
            odt.breaks = 0;
            continue;
        }
        u32 change = odtstatechange(*this, r);
        if (change == tagodt_text) odtgetfontstyle(flags);
        if (change == tagodt_paragraph) odtoutparagraph(flags);
        bool forced = false;
        if (!closing) {
            switch (kind) {
            case bt_word:
                // Words that the page sets apart without a blank between
                // them (a position, a list item's bullet) stay apart.
                puttext(*this, flags, r->blank() || odt.apart);
                odt.apart = 0;
                odtoutword(r);
                break;
            case bt_linebreak:
                // One line end in running text is a blank; the second in a
                // row, and every one in pre text, ends the line.
                if (!(page->flags & pageflag_content)) {
                    odt.breaks = 0;
                    forced = (page->flags & pageflag_pre) != 0;
                } else {
                    forced = (page->flags & pageflag_pre) || odt.breaks == 1;
                }
                if (forced) forcedbreak(*this, flags);
                break;
            case bt_br:
                if (page->flags & pageflag_content) forcedbreak(*this, flags);
                break;
            case bt_newpage:
                endline(*this, flags);
                // A page that begins anew has no content yet; a break that
                // depends on the room left may not happen.
                if (!payloadof(r)) page->flags &= ~(u32)pageflag_content;
                break;
            case bt_item:
                endline(*this, flags);
                putbullet(*this, flags);
                break;
            case bt_hr:
            case bt_y:
            case bt_header:
                endline(*this, flags);
                break;
            case bt_align:
                endline(*this, flags);
                break;
            case bt_pre:
                endline(*this, flags);
                page->flags |= pageflag_pre;
                break;
            case bt_table:
                closeparagraph(*this, flags, true);
                opentable(*this);
                odt.linefilled = 0;
                break;
            case bt_column:
                addcolumn(*this, payloadof(r));
                break;
            case bt_cell:
                odttablecell((const char*)payloadof(r), flags, true);
                odt.linefilled = 0;
                break;
            default:
                if (fillsline(*this, at, r)) odt.linefilled = 1;
                break;
            }
        } else if (kind == bt_pre) {
            page->flags &= ~(u32)pageflag_pre;
        } else if (kind == bt_item || kind == bt_align) {
            endline(*this, flags);
        } else if (kind == bt_table) {
            if (odt.deeptables)
                odt.deeptables--;
            else if (odt.table)
                closetable(*this, flags);
            odt.linefilled = 0;
        }
        if (kind == bt_x) odt.apart = 1;
        if (kind == bt_linebreak)
            odt.breaks = forced ? 1 : odt.breaks + 1;
        else
            odt.breaks = 0;
        at = nextrecord(at);
    }
    odt.at = at;
    if (at < calcend) {
        odt.parflags = flags;
        return true;
    }
    // Whatever is still open closes: a table left open, its cell, the paragraph.
    closeparagraph(*this, flags, true);
    while (odt.table) closetable(*this, flags);
    closeparagraph(*this, flags, true);
    put(text, "</office:text>");
    odt.parflags = 0;
    return false;
}

}  // namespace tw8

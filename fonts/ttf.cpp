// The TrueType font reader: opening a plain font or one font of a collection
// through the input pin (seek 'U', read 'C'), the tables it keeps, the
// character size with the scaled kerning and control values, and the glyph
// and width queries.
#include "fonts/ttf.h"

#include "fonts/ttfhinter.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"

namespace tw8 {

namespace {

const u32 headblock = 1024;          // the first read: a font is never shorter
const u32 collectiontag = 0x74746366;  // "ttcf"
const u32 readpiece = 0x40000000;    // most bytes asked for in one read

// Plain byte search at each offset, aligned or not, so a match says only that the four letters
// occur somewhere in the block. With n = 1024 the last offset tried is 1020, which keeps all four
// compared bytes inside.
bool blockholds(const u8* p, u32 n, const char* tag) {
    for (u32 i = 0; i + 4 <= n; i++)
        if (p[i] == (u8)tag[0] && p[i + 1] == (u8)tag[1] && p[i + 2] == (u8)tag[2] && p[i + 3] == (u8)tag[3])
            return true;
    return false;
}

}  // namespace

u32 ttf_concb(void*, unsigned command, int, int, const void* ptr) { return module_plainanswer(command, ptr); }

// Clears the whole object, peers included, so a caller that wants to keep its connections has to
// save them first, as open does. The pools are set up after moduleinit because they are given mm.
void ttf::init(mem* m) {
    memset0(this, sizeof *this);
    moduleinit(m, "ttf", ttf_concb, type_bytestream);
    fontpool.init(mm);
    glyphpool.init(mm);
    glyphpool.firstchunksize = glyphpool.chunksize = glyphpool.maxchunksize = glyphpoolblock;
}

// Gives back everything the font holds. The tables and names taken from fontpool go with it, so no
// pointer to them may be used afterwards. With final false the object is initialised again and can
// open another font.
void ttf::exit(bool final) {
    if (flags & flag_registered) {
        // The registration is ended before any memory is released, and the flag is cleared so that
        // a second exit does not repeat the call.
        process->stopthread(this);
        flags &= (u16)~flag_registered;
    }
    glyphpool.freemem();
    fontpool.freemem();
    if (gather) mm->freemem(gather);
    gather = nullptr;
    for (windowstruct& w : window) {
        if (w.bytes) mm->freemem(w.bytes);
        w.bytes = nullptr;
    }
    // mm goes in by value, so it survives the clearing of the object inside init.
    if (!final) init(mm);
}

// ---------------------------------------------------------------- reading

// length bytes at an absolute offset of the font file, valid until the next
// read; null when fewer are there. A read that comes in pieces (a table
// larger than the input hands out at once) is gathered whole.
const u8* ttf::readat(u32 offset, u32 length) {
    // A zero length also answers null, so callers see an empty table and an unreadable one alike.
    if (!inpin.peer || !length) return nullptr;
    inpin.call(cmd_seek, (int)offset, 0);
    unsigned char* p = nullptr;
    u32 k = inpin.call(cmd_read, (int)tmin(length, readpiece), 0, &p);
    if (!p || !k) return nullptr;
    // The whole request came in one piece: the caller gets the input's own bytes, without a copy.
    // Otherwise the pieces are joined in gather, which the next gathered read overwrites.
    if (k >= length) return p;
    u32 have = 0;
    for (;;) {
        // The input may hand out more than is still wanted; the surplus is cut off so that have
        // never passes length.
        k = tmin(k, length - have);
        if ((u64)have + k > gathercap) {
            // The buffer starts at 64 KiB and doubles, but is at least what this piece needs and
            // at most length. For 200000 bytes in pieces of 40000 the capacity goes 65536, 131072,
            // then 200000 instead of 262144.
            u64 cap = gathercap ? (u64)gathercap * 2 : 65536;
            if (cap < (u64)have + k) cap = (u64)have + k;
            if (cap > length) cap = length;
            u8* grown = (u8*)mm->getmem((u32)cap);
            if (have) memcpy(grown, gather, have);
            if (gather) mm->freemem(gather);
            gather = grown;
            gathercap = (u32)cap;
        }
        memcpy(gather + have, p, k);
        have += k;
        if (have == length) return gather;
        p = nullptr;
        k = inpin.call(cmd_read, (int)tmin(length - have, readpiece), 0, &p);
        // The input ended early. The bytes gathered so far are not handed out, but the buffer
        // stays for the next read.
        if (!p || !k) return nullptr;
    }
}

// Reads the table directory at diroffset, which is 0 for a plain font and comes from the
// collection header otherwise. Each entry has 16 bytes: tag, checksum, offset and length; the
// checksum is not looked at.
bool ttf::gettables(u32 diroffset) {
    const u8* head = readat(diroffset, 12);
    if (!head) return false;
    // The count has to be taken before the next readat, which may invalidate head.
    u32 count = getbe16(head + 4);
    if (!count) return false;
    const u8* entries = readat(diroffset + 12, 16 * count);
    if (!entries) return false;
    directory = (direntry*)fontpool.getmem0(checkedsize(count, sizeof(direntry)));
    for (u32 i = 0; i < count; i++) {
        const u8* e = entries + 16 * i;
        direntry& d = directory[i];
        memcpy(d.tag, e, 4);
        d.offset = getbe32(e + 8);
        d.length = getbe32(e + 12);
        // A table that would end beyond 4 GiB lies outside any file.
        if ((u64)d.offset + d.length > 0xFFFFFFFFu) d.offset = d.length = 0;
    }
    tablecount = count;
    return true;
}

u32 ttf::gettabadr(const char* name) {
    u32 length;
    return gettabadr(name, length);
}

// Offset 0 stands for an absent table, which also covers the entries gettables zeroed. If a tag
// occurs twice, the first entry with a nonzero offset counts.
u32 ttf::gettabadr(const char* name, u32& length) {
    length = 0;
    for (u32 i = 0; i < tablecount; i++) {
        if (memeq(directory[i].tag, name, 4) && directory[i].offset) {
            length = directory[i].length;
            return directory[i].offset;
        }
    }
    return 0;
}

// The whole of a table, valid until the next read; empty when the table is
// absent or the file holds less of it than its length.
ttfbytes ttf::loadtable(const char* name) {
    ttfbytes t = {nullptr, 0};
    u32 length;
    u32 offset = gettabadr(name, length);
    if (!offset || !length) return t;
    t.p = readat(offset, length);
    if (t.p) t.n = length;
    return t;
}

// For tables needed beyond the next read: the bytes move into fontpool and live until exit. length
// is 0 and the answer null when the table cannot be loaded.
u8* ttf::copytable(const char* name, u32& length) {
    ttfbytes t = loadtable(name);
    length = 0;
    if (!t.n) return nullptr;
    u8* copy = (u8*)fontpool.getmem((int)t.n);
    memcpy(copy, t.p, t.n);
    length = t.n;
    return copy;
}

// ---------------------------------------------------------------- open

bool ttf::open(unsigned index) {
    {
        // exit(false) ends in init, which zeroes the pins too. The peers are put back afterwards,
        // or the input would be lost.
        savedpeers peers(this);
        exit(false);
        peers.restore(this);
    }
    if (!inpin.peer) return false;
    const u8* block = readat(0, headblock);
    if (!block) {
        // The input is rewound, so that whoever tries it next starts at its first byte.
        inpin.call(cmd_seek, 0, 0);
        return false;
    }
    // A quick test before any parsing: the three tags must occur in the first block. Within open,
    // this is the only refusal that sets flag_error.
    if (!blockholds(block, headblock, "name") || !blockholds(block, headblock, "glyf") ||
        !blockholds(block, headblock, "loca")) {
        inpin.call(cmd_seek, 0, 0);
        flags |= flag_error;
        return false;
    }
    u32 diroffset = 0;
    if (getbe32(block) == collectiontag) {
        fontcount = getbe32(block + 8);
        // An index beyond the collection falls back to its first font.
        u32 font = index < fontcount ? index : 0;
        // The offsets follow a 12-byte header, four bytes each, so font 2 has its offset at byte
        // 20. Fonts up to index 252 are found in the block already read; later ones need a read of
        // their own.
        u64 entry = 12 + 4 * (u64)font;
        if (entry + 4 <= headblock) {
            diroffset = getbe32(block + entry);
        } else {
            const u8* e = entry + 4 <= 0xFFFFFFFFu ? readat((u32)entry, 4) : nullptr;
            if (!e) return false;
            diroffset = getbe32(e);
        }
    }
    if (!gettables(diroffset)) return false;
    // A plain font counts as a collection of one.
    if (!fontcount) fontcount = 1;
    static const char* const required[] = {"glyf", "cmap", "maxp", "loca", "name"};
    for (const char* t : required)
        if (!gettabadr(t)) return false;
    if (!getname()) return false;
    if (!getheader()) return false;
    getmaxp();
    getunicodecmap();
    getmetrics();
    boxwidth = (i32)fontxmax - fontxmin;
    boxheight = (i32)fontymax - fontymin;
    getidxtable();
    getcodeglyphs();
    getspacewidth();
    getkern();
    getgasp();
    lineheight = (i32)ascender - descender + linegap;
    getfpgm();
    getprep();
    getcvt();
    flags |= flag_open;
    return true;
}

namespace {

// The string of the name record at r: where it starts in the table and its
// length in bytes, a string reaching past the table cut at its end.
void namestring(const ttfbytes& t, u32 r, u32& start, u32& length) {
    length = t.u16at(r + 8);
    start = t.u16at(4) + t.u16at(r + 10);
    if (start > t.n) start = t.n;
    if (length > t.n - start) length = t.n - start;
}

}  // namespace

// Takes the first full name (name ID 4) of a Macintosh or Windows record. A font without one is
// refused by open.
bool ttf::getname() {
    ttfbytes t = loadtable("name");
    u32 count = t.u16at(2);
    for (u32 i = 0; i < count; i++) {
        u32 r = 6 + 12 * i;
        if (!t.has(r, 12)) break;
        u32 platform = t.u16at(r), nameid = t.u16at(r + 6);
        if (nameid != 4 || (platform != 1 && platform != 3)) continue;
        u32 start, length;
        namestring(t, r, start, length);
        char* name = mm->gettmp1k();
        u32 n = 0;
        if (platform == 1) {
            for (u32 k = 0; k < length && n < namemax; k++) name[n++] = (char)t.p[start + k];
        } else {
            // Windows names are big-endian UTF-16; only the low byte of each unit is kept, so "A"
            // stored as 00 41 becomes 41.
            for (u32 k = 0; k + 1 < length && n < namemax; k += 2) name[n++] = (char)t.p[start + k + 1];
        }
        name[n] = 0;
        for (char* c = name; *c; c++)
            if (*c == '<' || *c == '>' || *c == '.') *c = '_';
        // The name now goes to fontpool, since the temporary buffer is given back right after.
        fontname = fontpool.setstr(name);
        mm->freetmp1k();
        // No table is read in between, so t still points at valid bytes.
        getfamilyname(t);
        return true;
    }
    return false;
}

// The family name (name ID 1) as readers of other formats know the font: a
// Windows record in US English first, then any Windows record, then a
// Macintosh one, whose bytes beyond ASCII are left out. Characters that no
// text may hold (controls, halves of surrogate pairs) are left out too.
void ttf::getfamilyname(ttfbytes t) {
    familyname = nullptr;
    u32 count = t.u16at(2);
    u32 best = 0, bestrank = 0;
    for (u32 i = 0; i < count; i++) {
        u32 r = 6 + 12 * i;
        if (!t.has(r, 12)) break;
        if (t.u16at(r + 6) != 1) continue;
        u32 platform = t.u16at(r), language = t.u16at(r + 4);
        u32 rank = platform == 3 ? (language == 0x409 ? 3 : 2) : platform == 1 ? 1 : 0;
        // Strictly greater, so among records of equal rank the first one wins.
        if (rank > bestrank) {
            bestrank = rank;
            best = r;
        }
    }
    if (!bestrank) return;
    u32 start, length;
    namestring(t, best, start, length);
    char* name = mm->gettmp1k();
    u32 n = 0;
    if (bestrank == 1) {
        for (u32 k = 0; k < length && n < namemax; k++) {
            u8 c = t.p[start + k];
            if (c >= 0x20 && c < 0x7F) name[n++] = (char)c;
        }
    } else {
        // One 16-bit unit takes at most three bytes in UTF-8; the test on n keeps a character from
        // being cut in half at namemax.
        for (u32 k = 0; k + 1 < length && n + 3 <= namemax; k += 2) {
            u16 c = getbe16(t.p + start + k);
            if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE) continue;
            n += str_unicode2utf81byte(c, name + n);
        }
    }
    name[n] = 0;
    // If no character survived, familyname stays null; open does not fail over it.
    if (n) familyname = fontpool.setstr(name);
    mm->freetmp1k();
}

bool ttf::getheader() {
    ttfbytes t = loadtable("head");
    headflags = t.u16at(16);
    unitsperem = t.u16at(18);
    fontxmin = t.i16at(36);
    fontymin = t.i16at(38);
    fontxmax = t.i16at(40);
    fontymax = t.i16at(42);
    macstyle = t.u16at(44);
    lowestppem = t.u16at(46);
    // getmaxp chooses between two- and four-byte loca entries by this flag, so the head table has
    // to be read first.
    if (t.i16at(50)) loadflags |= loadflag_longloca;
    // Every scale divides by the em: a font without a sensible one is refused.
    return unitsperem >= unitsperemmin && unitsperem <= unitsperemmax;
}

void ttf::getmaxp() {
    ttfbytes t = loadtable("maxp");
    numglyphs = t.u16at(4);
    // The order of this list is the order of the fields in the table: thirteen 16-bit values in a
    // row, from offset 6 to offset 30.
    u16* limits[] = {&maxpoints, &maxcontours, &maxcompositepoints, &maxcompositecontours, &maxzones,
                     &maxtwilightpoints, &maxstorage, &maxfunctiondefs, &maxinstructiondefs,
                     &maxstackelements, &maxsizeofinstructions, &maxcomponentelements, &maxcomponentdepth};
    for (u32 i = 0; i < sizeof limits / sizeof limits[0]; i++) *limits[i] = t.u16at(6 + 2 * i);

    // The loca table, kept whole: every glyph position is looked up in it.
    u32 size = (loadflags & loadflag_longloca) ? 4 : 2;
    glyfoffset = gettabadr("glyf", glyflength);
    ttfbytes l = loadtable("loca");
    // loca has one entry more than there are glyphs, the last marking the end of the last glyph. A
    // shorter table gives fewer entries, and locaentries tells how many may be looked up. They
    // stay in the file's byte order.
    u32 entries = tmin<u32>(l.n / size, (u32)numglyphs + 1);
    if (entries) {
        loca = (u8*)fontpool.getmem(checkedsize(entries, size));
        memcpy(loca, l.p, entries * size);
    }
    locaentries = entries;
}

void ttf::getunicodecmap() {
    u32 cmaplength;
    u32 cmapoffset = gettabadr("cmap", cmaplength);
    ttfbytes t = loadtable("cmap");
    u32 count = t.u16at(2);
    // If the records announced do not all fit, only those that fit behind the 4-byte header are
    // taken.
    if (!t.has(4, 8 * count)) count = t.n >= 4 ? (t.n - 4) / 8 : 0;
    cmaprecords = (cmaprecord*)fontpool.getmem0(checkedsize(count, sizeof(cmaprecord)));
    u32 n = 0;
    for (u32 i = 0; i < count; i++) {
        u32 r = 4 + 8 * i;
        u32 sub = t.u32at(r + 4);
        // Skipped records leave no gaps, because n advances only for those kept.
        if (!t.has(sub, 4)) continue;  // a subtable outside the table is left out
        cmaprecord& c = cmaprecords[n++];
        c.tableoffset = sub;
        // The absolute position is kept because getidxtable reads each subtable on its own, after
        // the bytes loaded here are no longer valid.
        c.fileoffset = cmapoffset + sub;
        c.format = t.u16at(sub);
        c.length = t.u16at(sub + 2);
        c.platform = t.u16at(r);
        c.encoding = t.u16at(r + 2);
    }
    cmapcount = n;
    (void)cmaplength;
}

void ttf::getmetrics() {
    ttfbytes h = loadtable("hhea");
    ascender = h.i16at(4);
    descender = h.i16at(6);
    linegap = h.i16at(8);
    advancemax = h.u16at(10);
    u32 count = h.u16at(34);
    // The line metrics are held within the font's bounding box, which getheader has already read.
    if (ascender > fontymax) ascender = fontymax;
    if (descender < fontymin) descender = fontymin;
    // Glyphs behind the last full entry share its advance and take their
    // bearings from the array that follows it.
    ttfbytes m = loadtable("hmtx");
    if (count > m.n / 4) count = m.n / 4;
    // Without one full entry there is no advance to share, so the table stays empty and
    // getcharwidth falls back to spacewidth.
    u32 total = count ? tmax<u32>(count, numglyphs) : 0;
    hmetrics = (hmetric*)fontpool.getmem0(checkedsize(total, sizeof(hmetric)));
    for (u32 i = 0; i < count; i++) {
        hmetrics[i].advance = getbe16(m.p + 4 * i);
        hmetrics[i].lsb = getbei16(m.p + 4 * i + 2);
    }
    // With count 1 and 200 glyphs, as in a fixed-width font, glyphs 1 to 199 share the advance of
    // glyph 0 and glyph 5 has its bearing at 4 + 2 * 4 = 12.
    for (u32 i = count; i < total; i++) {
        hmetrics[i].advance = hmetrics[count - 1].advance;
        hmetrics[i].lsb = m.i16at(4 * count + 2 * (i - count));
    }
    hmetriccount = (u16)total;
}

// Notes that glyph shows code. A glyph has three slots where 0 means free; a code it already has
// is not entered twice, and a fourth code is dropped. maxcode rises even for codes that get no
// slot.
void ttf::addchartotable(u32 glyph, u32 code) {
    if (code > maxcode) maxcode = code;
    if (!glyph || code < 32 || glyph >= numglyphs) return;
    u16* slots = glyphchars + 3 * glyph;
    for (u32 i = 0; i < 3; i++)
        if (slots[i] == code) return;
    for (u32 i = 0; i < 3; i++) {
        if (!slots[i]) {
            slots[i] = (u16)code;
            return;
        }
    }
}

void ttf::getidxtable() {
    glyphcount = numglyphs;
    glyphchars = (u16*)fontpool.getmem0(checkedsize(glyphcount, 3 * sizeof(u16)));
    u32 cmaplength;
    gettabadr("cmap", cmaplength);
    // Two passes, format 0 before format 4, so that the ASCII codes get their slots first.
    // Subtables of other formats are ignored.
    for (u32 format = 0; format <= 4; format += 4) {
        for (u32 i = 0; i < cmapcount; i++) {
            const cmaprecord& c = cmaprecords[i];
            if (c.format != format) continue;
            // A subtable is read up to its length, never past the cmap table.
            u32 length = tmin<u32>(c.length, cmaplength - c.tableoffset);
            ttfbytes t = {readat(c.fileoffset, length), length};
            if (!t.p) continue;
            if (format == 0) {
                // Only the ASCII half is used: above 127 a byte encoding need not agree with
                // Unicode.
                for (u32 code = 0; code < 128; code++) addchartotable(t.u8at(6 + code), code);
                continue;
            }
            // Format 4 holds four parallel arrays of segx2 bytes, with two padding bytes after the
            // first. For two segments (segx2 = 4) the ends start at 14, the starts at 20, the
            // deltas at 24 and the range offsets at 28.
            u32 segx2 = t.u16at(6) & ~1u;
            u32 segcount = segx2 / 2;
            for (u32 s = 0; s < segcount; s++) {
                u32 end = t.u16at(14 + 2 * s);
                u32 start = t.u16at(16 + segx2 + 2 * s);
                // The closing segment, which maps no character.
                if (start == 0xFFFF && end == 0xFFFF) break;
                if (end < start) continue;
                u32 delta = t.u16at(16 + 2 * segx2 + 2 * s);
                u32 rangeat = 16 + 3 * segx2 + 2 * s;
                u32 range = t.u16at(rangeat);
                for (u32 code = start; code <= end; code++) {
                    u32 g;
                    if (!range) {
                        // The sum wraps at 16 bits, which is how negative deltas work: code 65
                        // with delta 65507 gives 65572, and so glyph 36.
                        g = (code + delta) & 0xFFFF;
                    } else {
                        // The range offset counts from the place of its own word, hence rangeat in
                        // the sum. A 0 found there means no glyph and must not have the delta
                        // added.
                        g = t.u16at(rangeat + range + 2 * (code - start));
                        if (g) g = (g + delta) & 0xFFFF;
                    }
                    addchartotable(g, code);
                }
            }
        }
    }
}

// The glyph of every code, the lowest glyph index where several carry it,
// so that a lookup needs no scan.
void ttf::getcodeglyphs() {
    codeglyph = (u16*)fontpool.getmem0((int)(0x10000 * sizeof(u16)));
    // Runs from the highest glyph down to 1, so a lower index overwrites a higher one. Codes no
    // glyph carries stay 0.
    for (u32 g = glyphcount; g-- > 1;) {
        const u16* s = glyphchars + 3 * g;
        for (u32 i = 0; i < 3; i++)
            if (s[i]) codeglyph[s[i]] = (u16)g;
    }
}

void ttf::getspacewidth() {
    ttfbytes t = loadtable("OS/2");
    if (t.n) {
        os2version = t.i16at(0);
        // The average character width serves as a fallback until a glyph for the space is found
        // below with an advance of its own.
        spacewidth = t.u16at(2);
        typoascender = t.i16at(68);
        typodescender = t.i16at(70);
    }
    for (u32 g = 0; g < glyphcount; g++) {
        const u16* slots = glyphchars + 3 * g;
        if (slots[0] != 32 && slots[1] != 32 && slots[2] != 32) continue;
        if (g < hmetriccount && hmetrics[g].advance) spacewidth = hmetrics[g].advance;
        break;
    }
}

// Accepts two header layouts, the 16-bit version 0 and the 32-bit version 1.0, and reads the first
// subtable only. Pairs are stored by character, not by glyph, taking the first code of each glyph.
void ttf::getkern() {
    ttfbytes t = loadtable("kern");
    u32 count, at;
    if (t.u16at(0) == 0 && t.u16at(2) == 1) {
        count = t.u16at(10);
        at = 18;
    } else if (t.u32at(0) == 0x00010000) {
        count = t.u16at(16);
        at = 24;
    } else {
        return;
    }
    if (at > t.n) return;
    // Each pair has six bytes: left glyph, right glyph, value. The count is cut to what the table
    // holds.
    if (count > (t.n - at) / 6) count = (t.n - at) / 6;
    kernpairs = (kernpair*)fontpool.getmem0(checkedsize(count, sizeof(kernpair)));
    u32 n = 0;
    for (u32 i = 0; i < count; i++) {
        const u8* p = t.p + at + 6 * i;
        u32 left = getbe16(p), right = getbe16(p + 2);
        // The indexes go into glyphchars next, which has room for numglyphs glyphs only. A bad
        // pair ends the reading, and the pairs before it are kept.
        if (left >= numglyphs || right >= numglyphs) {
            printf("error read kern[%d] i1=%d i2=%d charidxtablecnt=%d\n", (int)i, (int)left, (int)right,
                   (int)numglyphs);
            break;
        }
        kernpair& k = kernpairs[n++];
        k.left = glyphchars[3 * left];
        k.right = glyphchars[3 * right];
        k.value = getbei16(p + 4);
    }
    kerncount = n;
}

void ttf::getgasp() {
    static const gasprange defaults[3] = {{0, 1, 2, 8}, {1, 0, 9, 16}, {1, 1, 17, 65535}};
    ttfbytes t = loadtable("gasp");
    if (t.n < 4) {
        for (u32 i = 0; i < 3; i++) gasp[i] = defaults[i];
        gaspcount = 3;
        return;
    }
    u32 count = tmin<u32>(t.u16at(2), gaspmax);
    u32 low = 2;
    // The table gives only the upper end of each range; the lower end follows from the one before.
    // Upper ends 8, 16 and 65535 give 2 to 8, 9 to 16 and 17 to 65535.
    for (u32 i = 0; i < count; i++) {
        u32 high = t.u16at(4 + 4 * i);
        u32 behaviour = t.u16at(6 + 4 * i);
        gasp[i].highppem = high;
        gasp[i].lowppem = low;
        gasp[i].grid = (u8)(behaviour & 1);
        gasp[i].grey = (u8)((behaviour >> 1) & 1);
        low = high + 1;
    }
    gaspcount = count;
}

void ttf::getfpgm() { fpgm = copytable("fpgm", fpgmlength); }

void ttf::getprep() { prep = copytable("prep", preplength); }

void ttf::getcvt() {
    ttfbytes t = loadtable("cvt ");
    // An odd last byte is dropped. The scaled copies stay 0 until setcharsize fills them.
    cvtcount = t.n / 2;
    if (!cvtcount) return;
    cvt = (i16*)fontpool.getmem(checkedsize(cvtcount, sizeof(i16)));
    for (u32 i = 0; i < cvtcount; i++) cvt[i] = getbei16(t.p + 2 * i);
    cvtscaled = (i32*)fontpool.getmem0(checkedsize(cvtcount, sizeof(i32)));
}

// ---------------------------------------------------------------- queries

void ttf::setcharsize(int width, int height, int hres, int vres) {
    i32 h = height ? height : width;
    i32 w = width ? width : height;
    if (h < 64) h = 64;
    if (w < 64) w = 64;
    charsize = h;
    charwidth = w;
    i64 horizontal = hres ? hres : vres;
    i64 vertical = vres ? vres : hres;
    if (!hres && !vres) horizontal = vertical = 72;
    // Points become 1/64 pixels, rounded to nearest: 12 points (768) at 96 dpi give 1024, which is
    // 16 pixels. With 2048 units per em xscale is then 32768, one half in 16.16 fixed point.
    i64 xsize = ((i64)w * horizontal + 36) / 72;
    i64 ysize = ((i64)h * vertical + 36) / 72;
    if (!xsize) xsize = w;
    if (!ysize) ysize = h;
    // With no font open there is no em to divide by; only the requested size is kept.
    if (!unitsperem) return;
    // The control values are scaled anew: the control value program has to
    // run again at the next hinted glyph.
    if (hinter) hinter->preppedsize = -1;
    xscale = ttfsat(xsize * 65536 / unitsperem);
    yscale = ttfsat(ysize * 65536 / unitsperem);
    xppem = (u32)ttfsat((xsize + 32) >> 6);
    yppem = (u32)ttfsat((ysize + 32) >> 6);
    ascentpx = ttfround(ttfscale(ascender, yscale));
    for (u32 i = 0; i < kerncount; i++) kernpairs[i].scaled = ttfround(ttfscale(kernpairs[i].value, xscale));
    for (u32 i = 0; i < cvtcount; i++) cvtscaled[i] = ttfscale(cvt[i], xscale);
}

// Answers 0, the missing glyph, for control codes, codes above 0xFFFF, and before the code table
// exists.
u32 ttf::getglyfid(unsigned code) {
    if (code < 32 || code > 0xFFFF || !codeglyph) return 0;
    return codeglyph[code];
}

// The width is in font units, not scaled to the character size. A glyph out of range or with a
// zero advance gets the width of the space.
u32 ttf::getcharwidth(int glyph) {
    if (glyph < 0 || (u32)glyph >= hmetriccount || !hmetrics[glyph].advance) return spacewidth;
    return hmetrics[glyph].advance;
}

}  // namespace tw8

// Small TrueType fonts made in the tests: the tables a reader needs, simple
// and compound glyphs, format 0 and 4 character maps, kerning and gasp, put
// together as a font file or a collection. Every table can be replaced or
// spoilt by hand.
#pragma once
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tw8test {

typedef std::vector<unsigned char> bytes;

inline void be16(bytes& b, unsigned v) {
    b.push_back((unsigned char)(v >> 8));
    b.push_back((unsigned char)v);
}
inline void be32(bytes& b, unsigned v) {
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}
inline void setbe16(bytes& b, size_t at, unsigned v) {
    b[at] = (unsigned char)(v >> 8);
    b[at + 1] = (unsigned char)v;
}
inline void setbe32(bytes& b, size_t at, unsigned v) {
    setbe16(b, at, v >> 16);
    setbe16(b, at + 2, v & 0xFFFF);
}

struct glyphpoint {
    int x, y;
    bool on;
};
typedef std::vector<glyphpoint> contour;

struct component {
    unsigned glyph;
    int dx, dy;
    unsigned flags;                 // beyond the words and xy bits, which are set
    std::vector<int> transform;     // F2Dot14 values: 1, 2 or 4
};

// A simple glyph's data (box from its points), flags in runs of repeats.
inline bytes simpleglyph(const std::vector<contour>& contours, const bytes& instructions = {}) {
    bytes b;
    int xmin = 1 << 30, ymin = 1 << 30, xmax = -(1 << 30), ymax = -(1 << 30);
    std::vector<glyphpoint> pts;
    for (const contour& c : contours)
        for (const glyphpoint& p : c) {
            pts.push_back(p);
            xmin = std::min(xmin, p.x);
            ymin = std::min(ymin, p.y);
            xmax = std::max(xmax, p.x);
            ymax = std::max(ymax, p.y);
        }
    be16(b, (unsigned)contours.size());
    be16(b, (unsigned)(xmin & 0xFFFF));
    be16(b, (unsigned)(ymin & 0xFFFF));
    be16(b, (unsigned)(xmax & 0xFFFF));
    be16(b, (unsigned)(ymax & 0xFFFF));
    unsigned end = 0;
    for (const contour& c : contours) {
        end += (unsigned)c.size();
        be16(b, end - 1);
    }
    be16(b, (unsigned)instructions.size());
    b.insert(b.end(), instructions.begin(), instructions.end());
    // Flags: on-curve bit only (coordinates as words), repeats for runs.
    for (size_t i = 0; i < pts.size();) {
        size_t run = 1;
        while (i + run < pts.size() && pts[i + run].on == pts[i].on && run < 256) run++;
        unsigned char f = pts[i].on ? 1 : 0;
        if (run > 1) {
            b.push_back(f | 8);
            b.push_back((unsigned char)(run - 1));
        } else {
            b.push_back(f);
        }
        i += run;
    }
    int last = 0;
    for (const glyphpoint& p : pts) {
        be16(b, (unsigned)((p.x - last) & 0xFFFF));
        last = p.x;
    }
    last = 0;
    for (const glyphpoint& p : pts) {
        be16(b, (unsigned)((p.y - last) & 0xFFFF));
        last = p.y;
    }
    return b;
}

inline bytes compoundglyph(const std::vector<component>& parts, int xmin, int ymin, int xmax, int ymax) {
    bytes b;
    be16(b, 0xFFFF);
    be16(b, (unsigned)(xmin & 0xFFFF));
    be16(b, (unsigned)(ymin & 0xFFFF));
    be16(b, (unsigned)(xmax & 0xFFFF));
    be16(b, (unsigned)(ymax & 0xFFFF));
    for (size_t i = 0; i < parts.size(); i++) {
        const component& c = parts[i];
        unsigned f = c.flags | 0x01 | 0x02;
        if (i + 1 < parts.size()) f |= 0x20;
        if (c.transform.size() == 1) f |= 0x08;
        if (c.transform.size() == 2) f |= 0x40;
        if (c.transform.size() == 4) f |= 0x80;
        be16(b, f);
        be16(b, c.glyph);
        be16(b, (unsigned)(c.dx & 0xFFFF));
        be16(b, (unsigned)(c.dy & 0xFFFF));
        for (int v : c.transform) be16(b, (unsigned)(v & 0xFFFF));
    }
    return b;
}

// A format 4 subtable from segments {start, end, delta, glyph array (empty:
// idRangeOffset 0)}; the closing 0xFFFF segment is added.
struct cmapsegment {
    unsigned start, end;
    int delta;
    std::vector<unsigned> glyphs;
};

inline bytes cmapformat4(std::vector<cmapsegment> segs) {
    segs.push_back({0xFFFF, 0xFFFF, 1, {}});
    unsigned n = (unsigned)segs.size();
    bytes b;
    be16(b, 4);
    be16(b, 0);  // length, below
    be16(b, 0);
    be16(b, 2 * n);
    be16(b, 0);
    be16(b, 0);
    be16(b, 0);
    for (auto& s : segs) be16(b, s.end);
    be16(b, 0);
    for (auto& s : segs) be16(b, s.start);
    for (auto& s : segs) be16(b, (unsigned)(s.delta & 0xFFFF));
    // idRangeOffset: from its own entry to the segment's glyphs.
    size_t rangeat = b.size();
    for (size_t i = 0; i < n; i++) be16(b, 0);
    for (size_t i = 0; i < n; i++) {
        if (segs[i].glyphs.empty()) continue;
        setbe16(b, rangeat + 2 * i, (unsigned)(b.size() - (rangeat + 2 * i)));
        for (unsigned g : segs[i].glyphs) be16(b, g);
    }
    setbe16(b, 2, (unsigned)b.size());
    return b;
}

inline bytes cmapformat0(const std::map<unsigned, unsigned>& map) {
    bytes b;
    be16(b, 0);
    be16(b, 262);
    be16(b, 0);
    for (unsigned c = 0; c < 256; c++) {
        auto it = map.find(c);
        b.push_back((unsigned char)(it == map.end() ? 0 : it->second));
    }
    return b;
}

// A cmap table of subtables {platform, encoding, data}.
struct cmapsub {
    unsigned platform, encoding;
    bytes data;
};
inline bytes cmaptable(const std::vector<cmapsub>& subs) {
    bytes b;
    be16(b, 0);
    be16(b, (unsigned)subs.size());
    size_t at = 4 + 8 * subs.size();
    for (auto& s : subs) {
        be16(b, s.platform);
        be16(b, s.encoding);
        be32(b, (unsigned)at);
        at += s.data.size();
    }
    for (auto& s : subs) b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

// A name table with one record per {platform, name id, text}; platform 3
// strings are written as UTF-16 of the (Latin-1) text.
struct namerecord {
    unsigned platform, id;
    std::string text;
};
inline bytes nametable(const std::vector<namerecord>& recs) {
    bytes b, strings;
    be16(b, 0);
    be16(b, (unsigned)recs.size());
    be16(b, (unsigned)(6 + 12 * recs.size()));
    for (auto& r : recs) {
        bytes s;
        for (unsigned char c : r.text) {
            if (r.platform == 3) s.push_back(0);
            s.push_back(c);
        }
        be16(b, r.platform);
        be16(b, r.platform == 3 ? 1 : 0);
        be16(b, r.platform == 3 ? 0x409 : 0);
        be16(b, r.id);
        be16(b, (unsigned)s.size());
        be16(b, (unsigned)strings.size());
        strings.insert(strings.end(), s.begin(), s.end());
    }
    b.insert(b.end(), strings.begin(), strings.end());
    return b;
}

// The tables of a font: glyphs (data, advance, lsb), a character map, and
// the rest with sensible values. build() fills in what is missing.
struct fontbuilder {
    unsigned unitsperem = 2048;
    int xmin = -200, ymin = -500, xmax = 2200, ymax = 2000;
    int ascender = 1800, descender = -400, linegap = 100;
    std::string name = "Test Font";
    std::vector<bytes> glyphs;  // glyph 0 first
    std::vector<std::pair<unsigned, int>> metrics;  // advance, lsb per glyph
    std::map<unsigned, unsigned> codes;             // code to glyph (format 4, one segment per code)
    std::map<std::string, bytes> tables;            // given tables win
    unsigned hmetriccount = 0;                      // 0: one per glyph
    bool longloca = true;

    unsigned addglyph(const bytes& data, unsigned advance = 1000, int lsb = 0) {
        glyphs.push_back(data);
        metrics.push_back({advance, lsb});
        return (unsigned)glyphs.size() - 1;
    }

    std::map<std::string, bytes> make() const {
        std::map<std::string, bytes> t;
        unsigned n = (unsigned)glyphs.size();
        bytes head;
        be32(head, 0x00010000);
        be32(head, 0x00010000);
        be32(head, 0);
        be32(head, 0x5F0F3CF5);
        be16(head, 0);
        be16(head, unitsperem);
        for (int i = 0; i < 16; i++) head.push_back(0);
        be16(head, (unsigned)(xmin & 0xFFFF));
        be16(head, (unsigned)(ymin & 0xFFFF));
        be16(head, (unsigned)(xmax & 0xFFFF));
        be16(head, (unsigned)(ymax & 0xFFFF));
        be16(head, 0);
        be16(head, 8);
        be16(head, 2);
        be16(head, longloca ? 1 : 0);
        be16(head, 0);
        t["head"] = head;
        bytes maxp;
        be32(maxp, 0x00010000);
        be16(maxp, n);
        for (int i = 0; i < 13; i++) be16(maxp, 64);
        t["maxp"] = maxp;
        unsigned hm = hmetriccount ? hmetriccount : n;
        bytes hhea;
        be32(hhea, 0x00010000);
        be16(hhea, (unsigned)(ascender & 0xFFFF));
        be16(hhea, (unsigned)(descender & 0xFFFF));
        be16(hhea, (unsigned)(linegap & 0xFFFF));
        be16(hhea, 2000);
        for (int i = 0; i < 11; i++) be16(hhea, 0);
        be16(hhea, hm);
        t["hhea"] = hhea;
        bytes hmtx;
        for (unsigned i = 0; i < n; i++) {
            if (i < hm) be16(hmtx, metrics[i].first);
            be16(hmtx, (unsigned)(metrics[i].second & 0xFFFF));
        }
        t["hmtx"] = hmtx;
        bytes glyf, loca;
        for (unsigned i = 0; i <= n; i++) {
            if (longloca)
                be32(loca, (unsigned)glyf.size());
            else
                be16(loca, (unsigned)glyf.size() / 2);
            if (i == n) break;
            glyf.insert(glyf.end(), glyphs[i].begin(), glyphs[i].end());
            while (glyf.size() % 4) glyf.push_back(0);
        }
        t["glyf"] = glyf;
        t["loca"] = loca;
        std::vector<cmapsegment> segs;
        for (auto& c : codes) segs.push_back({c.first, c.first, (int)c.second - (int)c.first, {}});
        t["cmap"] = cmaptable({{3, 1, cmapformat4(segs)}});
        t["name"] = nametable({{1, 4, name}, {3, 4, name}});
        for (auto& g : tables) t[g.first] = g.second;
        for (auto it = t.begin(); it != t.end();)
            it = it->second.empty() && tables.count(it->first) ? t.erase(it) : ++it;
        return t;
    }

    bytes build() const { return sfnt(make()); }

    // The tables as one font file with its directory at offset base.
    static bytes sfnt(const std::map<std::string, bytes>& t, size_t base = 0, bytes* into = nullptr) {
        bytes out;
        bytes& b = into ? *into : out;
        size_t start = b.size();
        be32(b, 0x00010000);
        be16(b, (unsigned)t.size());
        be16(b, 0);
        be16(b, 0);
        be16(b, 0);
        size_t dir = b.size();
        for (size_t i = 0; i < t.size(); i++)
            for (int k = 0; k < 16; k++) b.push_back(0);
        size_t i = 0;
        for (auto& e : t) {
            while (b.size() % 4) b.push_back(0);
            size_t at = base + b.size() - start;
            std::string tag = (e.first + "    ").substr(0, 4);
            for (int k = 0; k < 4; k++) b[dir + 16 * i + k] = (unsigned char)tag[k];
            setbe32(b, dir + 16 * i + 8, (unsigned)at);
            setbe32(b, dir + 16 * i + 12, (unsigned)e.second.size());
            b.insert(b.end(), e.second.begin(), e.second.end());
            i++;
        }
        // Readers want at least 1 KiB.
        while (b.size() - start < 1024) b.push_back(0);
        return out;
    }
};

// A collection of whole fonts, each with its own copy of its tables.
inline bytes collection(const std::vector<std::map<std::string, bytes>>& fonts) {
    bytes b;
    be32(b, 0x74746366);
    be32(b, 0x00010000);
    be32(b, (unsigned)fonts.size());
    size_t offsets = b.size();
    for (size_t i = 0; i < fonts.size(); i++) be32(b, 0);
    for (size_t i = 0; i < fonts.size(); i++) {
        while (b.size() % 4) b.push_back(0);
        setbe32(b, offsets + 4 * i, (unsigned)b.size());
        fontbuilder::sfnt(fonts[i], b.size(), &b);
    }
    return b;
}

}  // namespace tw8test

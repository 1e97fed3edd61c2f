// User TrueType fonts of the text processor: finding a font file that a
// document names, the table of user fonts, opening one in the shared file
// module and font reader, and the glyph cache that measures and renders
// their characters (and those of the preview's font files) once per font
// and size.
#include "document/textprocessor.h"
#include "images/image.h"
#include "runtime/dir.h"
#include "runtime/os.h"
#include "runtime/printf.h"
#include "runtime/str.h"

namespace tw8 {

namespace {

const u32 userfontgrowth = 16;   // slots added to the user font table at a time
const u32 cachelistgrowth = 8;   // cache lists added at a time (at least)
const u32 cachecharsfirst = 256; // entries of a new cache list
const i32 cachebitmapmax = 2048; // pixels of a cached bitmap's side, at most
// Bytes of bitmaps the cache keeps in all; glyphs beyond it are measured
// but not drawn, so that a document of many large sizes cannot use up the
// memory.
const u64 cachebitmapbudget = (u64)64 << 20;

// A directory, FIFO or device is no file to read a font from.
bool regularfile(const char* path) {
    int fd = os_fopenregular(path);
    if (!fd) return false;
    os_close(fd);
    return true;
}

// The cache's own mapping of characters: the bullet of code 149, the micro
// sign measured as u, the no-break space as a space.
unsigned short cachecode(unsigned short c) {
    if (c == 149) return 0x2022;
    if (c == 181) return 'u';
    if (c == 160) return ' ';
    return c;
}

u32 slotof(u32 code, u32 cap) { return (code * 2654435761u) & (cap - 1); }

void indexentry(textprocessor::fontcacheliststruct* l, u32 entry) {
    u32 i = slotof(l->chars[entry].code, l->slotcap);
    while (l->slots[i]) i = (i + 1) & (l->slotcap - 1);
    l->slots[i] = entry + 1;
}

textprocessor::fontcachecharstruct* findentry(textprocessor::fontcacheliststruct* l, unsigned short code) {
    if (!l->slotcap) return nullptr;
    for (u32 i = slotof(code, l->slotcap);; i = (i + 1) & (l->slotcap - 1)) {
        u32 e = l->slots[i];
        if (!e) return nullptr;
        if (l->chars[e - 1].code == code) return l->chars + e - 1;
    }
}

// Room for one more entry: the entries and their index grow by doubling,
// the old blocks are left in the layout arena.
void growlist(textprocessor& t, textprocessor::fontcacheliststruct* l) {
    if (l->count == l->capacity) {
        u32 cap = l->capacity ? l->capacity * 2 : cachecharsfirst;
        auto* chars = (textprocessor::fontcachecharstruct*)t.layoutmem.getmem0(
            checkedsize(cap, sizeof(textprocessor::fontcachecharstruct)));
        if (l->count) memcpy(chars, l->chars, l->count * (u32)sizeof(textprocessor::fontcachecharstruct));
        l->chars = chars;
        l->capacity = cap;
    }
    if (2 * (l->count + 1) > l->slotcap) {
        u32 cap = l->slotcap ? l->slotcap * 2 : 2 * cachecharsfirst;
        l->slots = (u32*)t.layoutmem.getmem0(checkedsize(cap, sizeof(u32)));
        l->slotcap = cap;
        for (u32 i = 0; i < l->count; i++) indexentry(l, i);
    }
}

}  // namespace

void textprocessor::setfiledir(const char* inputpath) {
    if (filedir) mm->freemem(filedir);
    filedir = nullptr;
    const char* slash = inputpath ? strrchr(inputpath, '/') : nullptr;
    if (!slash) return;
    u32 n = slash == inputpath ? 1 : (u32)(slash - inputpath);
    filedir = (char*)mm->getmem(n + 1);
    memcpy(filedir, inputpath, n);
    filedir[n] = 0;
}

bool textprocessor::findfile(const char* name, char* out, unsigned size) {
    if (!name || !*name || !out || !size) return false;
    if (filedir && name[0] != '/' && combinepath(out, size, filedir, name) && regularfile(out)) return true;
    if (strlen(name) >= size) return false;
    strcpy(out, name, size - 1);
    return regularfile(out);
}

bool textprocessor::openfontfile(const char* path, bool bind) {
    if (!filemodule.open(path)) return false;
    if (!bind) return true;
    fontreader.exit(false);
    connect(&filemodule, &fontreader);
    return fontreader.open(0);
}

bool textprocessor::openuserfont(unsigned id, bool bind) {
    if (id < font_user || id - font_user >= userfontcount || !userfonts[id - font_user]) return false;
    return openfontfile(userfonts[id - font_user]->path, bind);
}

bool textprocessor::setfontfile(const char* path) {
    u32 slot = 0;
    for (; slot < userfontcount && userfonts[slot]; slot++) {
        if (streq(userfonts[slot]->path, path)) {
            page->font = font_user + slot;
            checkfont();
            return true;
        }
    }
    // A new font is read once before it takes a slot: a file that is no
    // font leaves the current font as it is.
    bool ok = openfontfile(path, true);
    userfont = 0;
    if (!ok) return false;
    if (slot == userfontcount) {
        u32 count = userfontcount + userfontgrowth;
        auto** grown = (userfontstruct**)layoutmem.getmem0(checkedsize(count, sizeof(userfontstruct*)));
        if (userfontcount) memcpy(grown, userfonts, userfontcount * (u32)sizeof(userfontstruct*));
        userfonts = grown;
        userfontcount = count;
    }
    userfontstruct* u = (userfontstruct*)layoutmem.getmem0((int)sizeof(userfontstruct));
    u->path = layoutmem.setstr(path);
    // What the ODT writer names the font by, read while the font is open; a
    // font that names no family goes by its file name.
    if (fontreader.familyname) {
        u->family = layoutmem.setstr(fontreader.familyname);
    } else {
        const char* base = strrchr(path, '/');
        base = base ? base + 1 : path;
        const char* dot = strrchr(base, '.');
        u32 n = dot && dot > base ? (u32)(dot - base) : strlen(base);
        u->family = (char*)layoutmem.getmem((int)n + 1);
        memcpy(u->family, base, n);
        u->family[n] = 0;
    }
    u->macstyle = fontreader.macstyle;
    userfonts[slot] = u;
    page->font = font_user + slot;
    userfont = page->font;
    return true;
}

textprocessor::fontcacheliststruct* textprocessor::getfontcache(unsigned id, unsigned size) {
    fontcacheliststruct* free = nullptr;
    for (u32 i = 0; i < fontcachecount; i++) {
        fontcacheliststruct* l = fontcache + i;
        if (l->font == id && l->size == size) return l;
        if (!l->font && !free) free = l;
    }
    if (!free) {
        // Doubling keeps a document of many sizes linear.
        u32 count = tmax(fontcachecount + cachelistgrowth, fontcachecount * 2);
        fontcache = (fontcacheliststruct*)mm->resize0(fontcache, fontcachecount * (u32)sizeof(fontcacheliststruct),
                                                      checkedsize(count, sizeof(fontcacheliststruct)));
        if (!fontcache) outofmemory();
        free = fontcache + fontcachecount;
        fontcachecount = count;
    }
    free->font = id;
    free->size = size;
    return free;
}

namespace {

// The preview's files of four standard fonts, and the same names capitalised.
const struct {
    u32 id;
    const char* names[2];
} previewfiles[] = {
    {textprocessor::font_helvetica, {"helvetica.ttf", "Helvetica.ttf"}},
    {textprocessor::font_helveticabold, {"helvetica-bold.ttf", "Helvetica-Bold.ttf"}},
    {textprocessor::font_courier, {"courier.ttf", "Courier.ttf"}},
    {textprocessor::font_courierbold, {"courier-bold.ttf", "Courier-Bold.ttf"}},
};

}  // namespace

const char* textprocessor::previewfontfile(unsigned id) {
    for (const auto& f : previewfiles)
        if (f.id == id) return f.names[0];
    return nullptr;
}

// The file a cache list's font is read from: a user font's own, or for the
// preview of four standard fonts a TrueType file of that name in the
// working directory.
bool textprocessor::openfontforcache(unsigned id) {
    if (id >= font_user) return openuserfont(id, false);
    for (const auto& f : previewfiles)
        if (f.id == id) return filemodule.open(f.names[0]) || filemodule.open(f.names[1]);
    return false;
}

textprocessor::fontcachecharstruct* textprocessor::getfontcachechar(fontcacheliststruct* list, unsigned short code) {
    if (!list) return nullptr;
    code = cachecode(code);
    if (fontcachecharstruct* e = findentry(list, code)) return e;
    u32 id = list->font;
    if (id < font_user && !previewfontfile(id)) {
        printf("fontcache font %u\n", id);
        return nullptr;
    }
    u32 missingbit = id < font_user ? 1u << (id - font_helvetica) : 0;
    if (previewfontsmissing & missingbit) return nullptr;
    if (id != userfont) {
        userfont = 0;
        bool opened = openfontforcache(id);
        if (opened) {
            userfont = id;
            fontreader.exit(false);
            connect(&filemodule, &fontreader);
            opened = fontreader.open(0);
        }
        if (!opened) {
            previewfontsmissing |= missingbit;
            return nullptr;
        }
    }
    if (!fontreader.load(code, list->size >> 2, ttf::hint_gasp)) return nullptr;
    const ttf::glyphstruct* g = fontreader.glyph;
    growlist(*this, list);
    fontcachecharstruct* e = list->chars + list->count;
    e->code = code;
    // A glyph larger than the bitmaps the cache keeps is cut to its
    // bottom-left part.
    u32 w = (u32)tmin<i32>(tmax<i32>(g->width, 0), cachebitmapmax);
    u32 h = (u32)tmin<i32>(tmax<i32>(g->height, 0), cachebitmapmax);
    e->width = (u16)w;
    e->height = (u16)h;
    e->top = (fontreader.ascentpx - g->glyphtop) >> 6;
    e->left = g->glyphleft >> 6;
    e->ascent = fontreader.ascentpx >> 6;
    if (id == font_helvetica || id == font_helveticabold) {
        // The preview of these two steps as the PDF's layout does.
        e->advance = (i32)(standardcharwidth(id, code) * list->size >> 12);
    } else {
        // The advance as the PDF's widths give it (in 1/1000 em), not rounded
        // to pixels, so that the layout and the drawn text agree.
        e->advance = fxsat(((i64)((u32)g->advance * 1000u / fontreader.unitsperem) * list->size + 500) / 1000);
    }
    e->bitmap = nullptr;
    u32 bytes = (w * h + 15) & ~15u;
    if (w && h && fontcachebitmapbytes + bytes <= cachebitmapbudget) {
        fontcachebitmapbytes += bytes;
        e->bitmap = (u8*)layoutmem.getmem0((int)bytes);
        if (code != ' ') {
            image im;
            im.init(mm);
            if (im.open(w + 64, h + 64, pixfmt_8)) {
                im.clear(0);
                rasteriser.render(im, g->points, g->pointcount, 0);
                // The glyph stands at (0, 0): the bitmap is the bottom-left
                // w x h pixels, top row first.
                for (u32 r = 0; r < h; r++)
                    memcpy(e->bitmap + r * w, im.pixels + (u64)(im.ys - h + r) * im.stride, w);
            }
            im.exit(true);
        }
    }
    indexentry(list, list->count);
    list->count++;
    return e;
}

unsigned textprocessor::font_getbm(unsigned& xacc, unsigned& code, unsigned id, unsigned size, unsigned& width,
                                   unsigned& height, unsigned char** bitmap, int& top, int& left,
                                   unsigned short ch, int& advance) {
    width = height = 0;
    advance = 0;
    fontcachecharstruct* e = getfontcachechar(getfontcache(id, size), ch);
    if (!e) return 0;
    width = e->width;
    height = e->height;
    if (bitmap) *bitmap = e->bitmap;
    top = e->top - e->ascent;
    left = e->left;
    advance = e->advance;
    code = e->code;
    i64 h = (i64)(i32)xacc + advance;
    i64 carried = (h + 128) & ~(i64)255;
    xacc = (unsigned)(i32)(h - carried);
    return (unsigned)(i32)(carried >> 8);
}

}  // namespace tw8

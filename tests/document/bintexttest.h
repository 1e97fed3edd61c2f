// Helpers of the codec and text processor tests: a source that hands out its
// bytes in pieces of a given size, a sink that collects what is pushed into
// it, encoding and decoding through `bintext`, and a readable dump of a
// binary tagged-text stream.
#pragma once
#include <string>
#include <vector>

#include "document/bintext.h"
#include "runtime/module.h"
#include "runtime/str.h"

namespace tw8test {

// Hands out its text in pieces of at most `piece` bytes ('C', 'D'), takes
// bytes back ('G'), and marks its end with the end-of-data flag.
struct piecesource : tw8::module {
    const std::string* text;
    size_t pos;
    size_t piece;
    int giveback;  // bytes given back in all

    static tw8::u32 concb(void* m, unsigned command, int a, int, const void* ptr) {
        piecesource* s = (piecesource*)m;
        switch (command) {
        case tw8::cmd_read:
        case tw8::cmd_readdata: {
            size_t left = s->text->size() - s->pos;
            size_t k = a > 0 ? std::min<size_t>((size_t)a, std::min(left, s->piece)) : 0;
            s->len = (tw8::u32)k;
            s->payload = (void*)(s->text->data() + s->pos);
            s->pos += k;
            if (!k && !left) s->flags |= tw8::flag_end;
            if (command == tw8::cmd_read)
                *(unsigned char**)ptr = (unsigned char*)s->payload;
            else
                *(tw8::data**)ptr = s;
            return (tw8::u32)k;
        }
        case tw8::cmd_giveback:
            if (a < 0 || (size_t)a > s->pos) return 0;
            s->pos -= (size_t)a;
            s->giveback += a;
            return (tw8::u32)a;
        default:
            return 0;
        }
    }
    void init(const std::string* t, size_t p) {
        moduleinit(nullptr, "piecesource", concb);
        text = t;
        pos = 0;
        piece = p ? p : (size_t)-1;
        giveback = 0;
    }
};

// Collects the bytes pushed into it; counts the ends of input.
struct collectsink : tw8::module {
    std::string* out;
    int ends;

    static tw8::u32 concb(void* m, unsigned command, int a, int, const void* ptr) {
        collectsink* s = (collectsink*)m;
        switch (command) {
        case tw8::cmd_write:
            if (a > 0 && ptr) s->out->append((const char*)ptr, (size_t)a);
            return (tw8::u32)a;
        case tw8::cmd_writestring:
            s->out->append((const char*)ptr);
            return 1;
        case tw8::cmd_endofinput:
            s->ends++;
            return 1;
        default:
            return 0;
        }
    }
    void init(std::string* o) {
        moduleinit(nullptr, "collectsink", concb);
        out = o;
        ends = 0;
    }
};

// Tagged text -> binary stream: pushed in pieces of `piece` bytes (0: all at
// once) into a bintext whose output goes into a sink, then closed.
inline std::string encodepushed(const std::string& text, size_t piece = 0) {
    std::string out;
    collectsink sink;
    sink.init(&out);
    tw8::bintext b;
    tw8::connect(&b, &sink);
    size_t step = piece ? piece : std::max<size_t>(text.size(), 1);
    for (size_t i = 0; i < text.size(); i += step) {
        tw8::data rec;
        tw8::memset0(&rec, sizeof rec);
        rec.type = tw8::type_bytestream;
        rec.len = (tw8::u32)std::min(step, text.size() - i);
        rec.payload = (void*)(text.data() + i);
        b.write(&rec, nullptr);
    }
    b.close();
    return out;
}

// Pulls everything out of a module with 'D' reads of readsize bytes.
inline std::string pullall(tw8::module* m, unsigned readsize) {
    std::string out;
    for (int guard = 0; guard < 100000000; guard++) {
        tw8::data* d = nullptr;
        tw8::u32 n = m->command(tw8::cmd_readdata, (int)readsize, 0, &d);
        if (!n) break;
        out.append((const char*)d->payload, d->len);
    }
    return out;
}

// The same pulled by a reader through a source of pieces.
inline std::string encodepulled(const std::string& text, size_t piece, unsigned readsize = 1024) {
    piecesource src;
    src.init(&text, piece);
    tw8::bintext b;
    tw8::connect(&src, &b);
    return pullall(&b, readsize);
}

inline std::string decodestream(const std::string& stream, size_t piece = 0, unsigned readsize = 1024) {
    return encodepulled(stream, piece, readsize);
}

inline std::string utf8(const unsigned short* s) {
    std::string r;
    for (; s && *s; s++) {
        unsigned u = *s;
        if (u < 0x80) {
            r += (char)u;
        } else if (u < 0x800) {
            r += (char)(0xC0 | u >> 6);
            r += (char)(0x80 | (u & 0x3F));
        } else {
            r += (char)(0xE0 | u >> 12);
            r += (char)(0x80 | ((u >> 6) & 0x3F));
            r += (char)(0x80 | (u & 0x3F));
        }
    }
    return r;
}
inline std::string utf8(const char16_t* s) { return utf8((const unsigned short*)s); }

// The units of a word record up to its 0 unit, at most max of them, and a 0
// unit behind.
inline std::vector<unsigned short> wordunits(const tw8::bintextobject* r, tw8::u32 max = ~0u) {
    std::vector<unsigned short> v;
    for (tw8::u32 i = 0, n = r->units(); i < n && i < max; i++) v.push_back(r->unit(i));
    v.push_back(0);
    return v;
}

// One line per record: "_" for the blank flag, "/" for a closing tag, then
// w"text" for a word, br, tab, ?"text" for an unknown tag, <name "text"> for
// a tag, and "bad ..." where the records do not parse.
inline std::string dumprecords(const tw8::u8* p, size_t n) {
    std::string out;
    size_t at = 0;
    while (at < n) {
        if (n - at < tw8::bintextheadsize) return out + "bad tail\n";
        const tw8::bintextobject* r = (const tw8::bintextobject*)(p + at);
        tw8::u32 length = r->length();
        if (length < tw8::bintextheadsize || length > n - at) return out + "bad length " + std::to_string(length) + "\n";
        if (r->blank()) out += "_";
        if (r->closing()) out += "/";
        unsigned k = r->kind();
        if (k == tw8::bt_word) {
            out += "w\"" + utf8(wordunits(r, 4095).data()) + "\"";
            if (length != tw8::bintext_wordlength(r->units())) out += " len" + std::to_string(length);
        } else if (k == tw8::bt_linebreak || k == tw8::bt_tab) {
            out += k == tw8::bt_linebreak ? "br" : "tab";
            if (length != 14) out += " len" + std::to_string(length);
        } else {
            std::string text((const char*)r->payload(), r->textlength());
            std::string name = k == tw8::bt_unknowntag ? "?" : utf8(tw8::bintext::gettagname(k));
            out += "<" + name;
            if (length > 14) out += " \"" + text + "\"";
            out += ">";
            if (length > 14 && length != tw8::bintext_textlength(text.size())) out += " len" + std::to_string(length);
        }
        out += "\n";
        at += length;
    }
    return out;
}

inline std::string dumpstream(const std::string& stream, bool withhead = true) {
    const tw8::u8* p = (const tw8::u8*)stream.data();
    if (!withhead) return dumprecords(p, stream.size());
    if (stream.size() < 32 || !tw8::bintext_streamheadok(p)) return "bad head\n";
    return dumprecords(p + 32, stream.size() - 32);
}

}  // namespace tw8test

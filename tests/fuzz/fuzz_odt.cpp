// Fuzz target of the ODT writer. Every input is tagged text, laid out and
// written as an ODT package; the package is read back through zlib and
// must hold its five entries in order, the mimetype exact, and every XML
// entry well-formed: balanced elements under one root, quoted attributes,
// only the five entities, valid UTF-8 of characters that XML allows.
// A failed check aborts; so does any sanitizer report.
#include <stddef.h>
#include <stdint.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "document/bintext.h"
#include "document/textprocessor.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using tw8fuzz::check;

// ASCII only, so a byte of 0x80 or above ends a name and the caller then refuses the tag.
bool namechar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
           c == '_' || c == '.';
}

// One UTF-8 character of text at x[i]: valid, and a character XML allows.
bool xmlchar(const std::string& x, size_t& i) {
    unsigned char c = (unsigned char)x[i];
    if (c < 0x80) {
        i++;
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
    }
    // n is the number of bytes that follow the lead byte. The lead bytes 0x80 to 0xC1 give -1:
    // they are continuation bytes or would start an overlong two-byte form.
    int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
    // The test of n comes first, since a negative n cast to size_t would wrap; the last part keeps
    // x[i + k] inside the string.
    if (n < 0 || c > 0xF4 || i + (size_t)n >= x.size()) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n of 1, 2 or 3. E2
    // 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    unsigned v = c & (0x3F >> n);
    for (int k = 1; k <= n; k++) {
        unsigned char d = (unsigned char)x[i + k];
        if ((d & 0xC0) != 0x80) return false;
        v = v << 6 | (d & 0x3F);
    }
    i += n + 1;
    // Longer forms of values that fit in fewer bytes are refused, as is anything past the last
    // code point, such as F4 90 80 80, which gives 0x110000.
    if ((n == 2 && v < 0x800) || (n == 3 && (v < 0x10000 || v > 0x10FFFF))) return false;
    return !(v >= 0xD800 && v <= 0xDFFF) && v != 0xFFFE && v != 0xFFFF;
}

// The text at x[i] begins with w. Compared a character at a time: the
// fuzzer's interception of memcmp would cost more than the whole check.
bool at(const std::string& x, size_t i, const char* w) {
    for (; *w; w++, i++)
        if (i >= x.size() || x[i] != *w) return false;
    return true;
}

bool entity(const std::string& x, size_t& i) {
    static const char* const names[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
    for (const char* e : names) {
        if (at(x, i, e)) {
            i += std::char_traits<char>::length(e);
            return true;
        }
    }
    return false;
}

// Text up to the next "<" (or, in an attribute, the closing quote).
bool text(const std::string& x, size_t& i, char stop) {
    while (i < x.size() && x[i] != '<' && x[i] != stop) {
        if (x[i] == '&') {
            if (!entity(x, i)) return false;
        } else if (x[i] == ']' && at(x, i, "]]>")) {
            return false;
        } else if (!xmlchar(x, i)) {
            return false;
        }
    }
    return true;
}

void skipspace(const std::string& x, size_t& i) {
    while (i < x.size() && (x[i] == ' ' || x[i] == '\n' || x[i] == '\r' || x[i] == '\t')) i++;
}

// Keeps the names of the open elements on a stack. Past the prolog, comments, CDATA sections and
// processing instructions fail, because "!" and "?" start no name.
bool wellformed(const std::string& x) {
    size_t i = 0;
    // The prolog: the declaration and a document type, as the templates have them.
    if (x.compare(0, 5, "<?xml") == 0) {
        i = x.find("?>");
        if (i == std::string::npos) return false;
        i += 2;
    }
    skipspace(x, i);
    if (x.compare(i, 9, "<!DOCTYPE") == 0) {
        i = x.find('>', i);
        if (i == std::string::npos) return false;
        i++;
    }
    std::vector<std::string> open;
    int roots = 0;
    for (;;) {
        // Blanks are skipped only outside the root; inside it they are content and go through
        // text().
        if (open.empty()) skipspace(x, i);
        if (i >= x.size()) break;
        if (x[i] != '<') {
            if (open.empty() || !text(x, i, '<')) return false;
            continue;
        }
        i++;
        bool closing = i < x.size() && x[i] == '/';
        if (closing) i++;
        size_t start = i;
        while (i < x.size() && namechar((unsigned char)x[i])) i++;
        if (i == start) return false;
        std::string name = x.substr(start, i - start);
        if (closing) {
            skipspace(x, i);
            // The name must be that of the innermost open element: <a><b></a> fails because "b" is
            // on top.
            if (i >= x.size() || x[i] != '>' || open.empty() || open.back() != name) return false;
            open.pop_back();
            i++;
            continue;
        }
        // roots counts only elements opened while the stack is empty, so a second one at top level
        // fails.
        if (open.empty() && roots++) return false;
        for (;;) {
            size_t before = i;
            skipspace(x, i);
            if (i >= x.size()) return false;
            if (x[i] == '>' || x.compare(i, 2, "/>") == 0) break;
            // Nothing was skipped, so no blank parts this attribute from what precedes it, as in
            // a="1"b="2".
            if (i == before) return false;
            size_t a = i;
            while (i < x.size() && namechar((unsigned char)x[i])) i++;
            if (i == a || i + 1 >= x.size() || x[i] != '=' || x[i + 1] != '"') return false;
            i += 2;
            if (!text(x, i, '"') || i >= x.size() || x[i] != '"') return false;
            i++;
        }
        if (x[i] == '>') {
            open.push_back(name);
            i++;
        } else {
            // An empty element is never pushed, but it has been counted, so <a/> alone is a whole
            // document.
            i += 2;
        }
    }
    return open.empty() && roots == 1;
}


unsigned le16(const std::string& z, size_t i) { return (unsigned char)z[i] | (unsigned)(unsigned char)z[i + 1] << 8; }

unsigned long le32(const std::string& z, size_t i) { return le16(z, i) | (unsigned long)le16(z, i + 2) << 16; }

// The entries of a package in the order of its central directory, read
// through zlib and their CRCs: a reader of its own beside the system's, and
// one the fuzzer does not instrument.
bool readpackage(const std::string& z, std::vector<std::pair<std::string, std::string>>& entries) {
    if (z.size() < 22) return false;
    size_t end = z.size() - 22;  // the writer adds no archive comment
    if (le32(z, end) != 0x06054b50) return false;
    unsigned count = le16(z, end + 10);
    size_t at = le32(z, end + 16);
    for (unsigned k = 0; k < count; k++) {
        if (at > z.size() || z.size() - at < 46 || le32(z, at) != 0x02014b50) return false;
        unsigned method = le16(z, at + 10);
        unsigned long crc = le32(z, at + 16), packed = le32(z, at + 20), size = le32(z, at + 24);
        unsigned namelen = le16(z, at + 28);
        size_t local = le32(z, at + 42);
        if (z.size() - at - 46 < namelen) return false;
        std::string name = z.substr(at + 46, namelen);
        at += 46 + namelen + le16(z, at + 30) + le16(z, at + 32);
        if (local > z.size() || z.size() - local < 30 || le32(z, local) != 0x04034b50) return false;
        size_t from = local + 30 + le16(z, local + 26) + le16(z, local + 28);
        if (from > z.size() || z.size() - from < packed) return false;
        std::string body(size, '\0');
        if (method == 0) {
            if (packed != size) return false;
            body = z.substr(from, packed);
        } else if (method == 8) {
            z_stream s = {};
            if (inflateInit2(&s, -15) != Z_OK) return false;
            s.next_in = (Bytef*)z.data() + from;
            s.avail_in = (uInt)packed;
            s.next_out = (Bytef*)&body[0];
            s.avail_out = (uInt)size;
            int r = inflate(&s, Z_FINISH);
            bool whole = r == Z_STREAM_END && s.total_out == size && s.avail_in == 0;
            inflateEnd(&s);
            if (!whole) return false;
        } else {
            return false;
        }
        if (crc32(0, (const Bytef*)body.data(), (uInt)body.size()) != crc) return false;
        entries.push_back({name, body});
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tw8fuzz::startup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16 || !tw8fuzz::fewscriptsin(data, size)) return 0;
    tw8fuzz::source src;
    tw8fuzz::initsource(src, data, size, 1 + size % 251);
    tw8::bintext codec;
    tw8::textprocessor tp;
    tp.scriptsteps = tw8fuzz::scriptsteps;
    tw8::connect(&src, &codec, &tp);
    tp.mode = tw8::textprocessor::mode_layout;
    for (int guard = 0; guard < 100000 && !(tp.tpflags & tw8::textprocessor::tpflag_layoutdone); guard++) {
        tw8::data* d = nullptr;
        tp.read(&d, 4096);
        if (tp.flags & tw8::flag_error) break;
    }
    if (!(tp.tpflags & tw8::textprocessor::tpflag_layoutdone)) return 0;
    tp.startodt();
    std::string package;
    for (int guard = 0;; guard++) {
        check(guard < 10000000);
        unsigned char* p = nullptr;
        tw8::u32 k = tp.read(&p, 65536);
        if (!k) break;
        package.append((const char*)p, k);
    }
    check((tp.flags & (tw8::flag_end | tw8::flag_error)) == tw8::flag_end);

    std::vector<std::pair<std::string, std::string>> entries;
    check(readpackage(package, entries));
    static const char* const names[5] = {"mimetype", "content.xml", "styles.xml", "meta.xml", "META-INF/manifest.xml"};
    check(entries.size() == 5);
    for (int i = 0; i < 5; i++) check(entries[i].first == names[i]);
    check(entries[0].second == "application/vnd.oasis.opendocument.text");
    // The style, meta and manifest entries come mostly from templates: an
    // entry equal to the last one found well-formed at its place is not
    // walked again.
    static std::string lastgood[5];
    for (int i = 1; i < 5; i++) {
        if (entries[i].second == lastgood[i]) continue;
        check(wellformed(entries[i].second));
        lastgood[i] = entries[i].second;
    }
    check(entries[1].second.find('\n') == std::string::npos);
    return 0;
}

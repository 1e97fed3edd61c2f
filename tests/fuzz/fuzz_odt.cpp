// Fuzz target of the ODT writer. Every input is tagged text, laid out and
// written as an ODT package; the package is read back by the zip module and
// must hold its five entries in order, the mimetype exact, and every XML
// entry well-formed: balanced elements under one root, quoted attributes,
// only the five entities, valid UTF-8 of characters that XML allows.
// A failed check aborts; so does any sanitizer report.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "compression/zip.h"
#include "document/bintext.h"
#include "document/textprocessor.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using tw8fuzz::check;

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
    int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
    if (n < 0 || c > 0xF4 || i + (size_t)n >= x.size()) return false;
    unsigned v = c & (0x3F >> n);
    for (int k = 1; k <= n; k++) {
        unsigned char d = (unsigned char)x[i + k];
        if ((d & 0xC0) != 0x80) return false;
        v = v << 6 | (d & 0x3F);
    }
    i += n + 1;
    if ((n == 2 && v < 0x800) || (n == 3 && (v < 0x10000 || v > 0x10FFFF))) return false;
    return !(v >= 0xD800 && v <= 0xDFFF) && v != 0xFFFE && v != 0xFFFF;
}

bool entity(const std::string& x, size_t& i) {
    static const char* const names[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
    for (const char* e : names) {
        size_t n = std::char_traits<char>::length(e);
        if (x.compare(i, n, e) == 0) {
            i += n;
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
        } else if (x.compare(i, 3, "]]>") == 0) {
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
            if (i >= x.size() || x[i] != '>' || open.empty() || open.back() != name) return false;
            open.pop_back();
            i++;
            continue;
        }
        if (open.empty() && roots++) return false;
        for (;;) {
            size_t before = i;
            skipspace(x, i);
            if (i >= x.size()) return false;
            if (x[i] == '>' || x.compare(i, 2, "/>") == 0) break;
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
            i += 2;
        }
    }
    return open.empty() && roots == 1;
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

    tw8fuzz::source asrc;
    tw8fuzz::initsource(asrc, (const tw8::u8*)package.data(), package.size(), 4096);
    tw8::zip z;
    tw8::connect(&asrc, &z);
    std::vector<std::pair<std::string, std::string>> entries;
    for (int guard = 0;; guard++) {
        check(guard < 10000000);
        tw8::data* d = nullptr;
        if (!z.read(&d, 65536)) break;
        if (d->type == tw8::type_file)
            entries.push_back({(const char*)d->payload, ""});
        else
            entries.back().second.append((const char*)d->payload, d->len);
    }
    check((z.flags & (tw8::flag_end | tw8::flag_error)) == tw8::flag_end);
    static const char* const names[5] = {"mimetype", "content.xml", "styles.xml", "meta.xml", "META-INF/manifest.xml"};
    check(entries.size() == 5);
    for (int i = 0; i < 5; i++) check(entries[i].first == names[i]);
    check(entries[0].second == "application/vnd.oasis.opendocument.text");
    for (int i = 1; i < 5; i++) check(wellformed(entries[i].second));
    check(entries[1].second.find('\n') == std::string::npos);
    return 0;
}

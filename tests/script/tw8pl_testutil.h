// Helpers of the script compiler tests: compile a source given as text,
// either as already normalised lines or through the text processor's chain of
// line filters, and collect the result, the printed lines and what the engine
// sent to its output pin.
#pragma once
#include <optional>
#include <string>

#include "tests/script/scriptchain.h"
#include "tests/testsupport.h"

namespace tw8test {

struct compiled {
    bool ok = false;
    std::string text;     // assembler text, or what the engine sent on failure
    std::string printed;  // the compiler's diagnostics
};

inline std::string asmtext(const tw8::tw8pl& e) {
    return e.asmtext ? std::string(e.asmtext, e.asmtextlen) : std::string();
}

// Compiles src (lines separated by "\n") as it stands, or through the text
// processor's chain of filters (chain).
inline compiled compilewith(tw8::tw8pl& e, const std::string& src, bool chain) {
    compiled r;
    tw8::textbuffer result;
    tw8::textbuffer in;
    std::optional<scriptchain> filters;
    if (chain) {
        filters.emplace(e, src.data(), (unsigned)src.size(), &result);
    } else {
        in.write(src.data(), (unsigned)src.size());
        tw8::connect(&in, &e, &result);
    }
    {
        capture cap;
        r.ok = e.compile("textprocessorstartvar", true, 0);
        r.printed = cap.text();
    }
    r.text = r.ok ? asmtext(e) : std::string(result.text ? result.text : "", result.textlen);
    e.inpin.peer = nullptr;
    e.outpin.peer = nullptr;
    return r;
}

inline compiled compilelines(tw8::tw8pl& e, const std::string& src) { return compilewith(e, src, false); }

inline compiled compilelines(const std::string& src) {
    tw8::tw8pl e;
    return compilelines(e, src);
}

inline compiled compilechain(tw8::tw8pl& e, const std::string& src) { return compilewith(e, src, true); }

inline compiled compilechain(const std::string& src) {
    tw8::tw8pl e;
    return compilechain(e, src);
}

// The assembler lines of a text joined with " | ", for readable expectations.
inline std::string joined(const std::string& text) {
    std::string r;
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        if (e == std::string::npos) e = text.size();
        if (!r.empty()) r += " | ";
        r += text.substr(p, e - p);
        p = e + 1;
    }
    return r;
}

}  // namespace tw8test

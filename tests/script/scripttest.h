// Helpers of the filter tests: a source that hands out a text in pieces, a
// sink that collects pushed lines, and drivers that pull or push a filter.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "runtime/module.h"

namespace scripttest {

typedef std::vector<std::string> lines;

// A source of lines ('B') and bytes ('C', 'D'). Its text arrives piece bytes
// at a time, one piece per request, so a consumer that asks before a line
// has arrived is answered "nothing now" (0 without the end flag). A piece of
// 0 makes the whole text available at once.
struct piecesource : tw8::module {
    std::string text;
    size_t piece = 0;
    size_t visible = 0;
    size_t pos = 0;
    std::string line;
    unsigned nothingnow = 0;  // answers without data and without end

    explicit piecesource(const std::string& t, size_t k = 0) : text(t), piece(k) {
        moduleinit(nullptr, "piecesource", concb);
        visible = k ? 0 : t.size();
    }
    void arrive() {
        if (piece) visible = std::min(text.size(), visible + piece);
    }
    tw8::u32 ended() {
        flags |= tw8::flag_end;
        return 0;
    }
    static tw8::u32 concb(void* m, unsigned cmd, int a, int, const void* ptr) {
        piecesource* s = (piecesource*)m;
        switch (cmd) {
        case tw8::cmd_getline: {
            if (s->pos >= s->text.size()) return s->ended();
            s->arrive();
            size_t nl = s->text.find('\n', s->pos);
            if (nl == std::string::npos || nl >= s->visible) {
                if (s->visible < s->text.size()) {
                    s->nothingnow++;
                    return 0;
                }
                nl = s->text.size();
            }
            s->line = s->text.substr(s->pos, nl - s->pos);
            s->pos = nl + 1;
            *(char**)ptr = &s->line[0];
            return (tw8::u32)s->line.size() + 1;
        }
        case tw8::cmd_read:
        case tw8::cmd_readdata: {
            if (s->pos >= s->text.size()) return s->ended();
            s->arrive();
            size_t n = std::min((size_t)(a > 0 ? a : 1024), s->visible - s->pos);
            if (!n) {
                s->nothingnow++;
                return 0;
            }
            s->line = s->text.substr(s->pos, n);
            s->pos += n;
            if (cmd == tw8::cmd_read) {
                *(unsigned char**)ptr = (unsigned char*)&s->line[0];
            } else {
                s->len = (tw8::u32)n;
                s->payload = &s->line[0];
                *(tw8::data**)ptr = s;
            }
            return (tw8::u32)n;
        }
        default:
            return 0;
        }
    }
};

// Collects the lines pushed into it ('M', 'J') and counts 'N'.
struct linesink : tw8::module {
    lines got;
    std::string bytes;
    unsigned ends = 0;

    linesink() { moduleinit(nullptr, "linesink", concb); }
    static tw8::u32 concb(void* m, unsigned cmd, int a, int, const void* ptr) {
        linesink* s = (linesink*)m;
        switch (cmd) {
        case tw8::cmd_writeline:
            s->got.push_back((const char*)ptr);
            return 1;
        case tw8::cmd_write:
            s->bytes.append((const char*)ptr, (size_t)a);
            return (tw8::u32)a;
        case tw8::cmd_endofinput:
            s->ends++;
            return 1;
        default:
            return 0;
        }
    }
};

// Pulls every line out of a filter, asking again after "nothing now" until
// the filter shows its end.
inline lines pullall(tw8::module* f, unsigned maxidle = 1000000) {
    lines out;
    unsigned idle = 0;
    for (;;) {
        char* line = nullptr;
        if (f->command(tw8::cmd_getline, 0, 0, &line)) {
            out.push_back(line ? line : "<null>");
            continue;
        }
        if ((f->flags & tw8::flag_end) || ++idle > maxidle) break;
    }
    return out;
}

// Pulls a filter's whole text from a source holding text, in pieces.
template <class F>
lines pulltext(F& f, const std::string& text, size_t piece = 0) {
    piecesource src(text, piece);
    tw8::connect(&src, &f);
    lines out = pullall(&f);
    return out;
}

// Pushes text into a filter in pieces of k bytes ('J'; 0: all at once), then
// ends it ('N'); the lines that come out.
template <class F>
lines pushtext(F& f, const std::string& text, size_t k = 0) {
    linesink sink;
    tw8::connect(&f, &sink);
    if (!k) k = text.size() ? text.size() : 1;
    for (size_t i = 0; i < text.size(); i += k) {
        std::string part = text.substr(i, k);
        f.command(tw8::cmd_write, (int)part.size(), 0, part.data());
    }
    f.command(tw8::cmd_endofinput);
    EXPECT_EQ(sink.ends, 1u);
    return sink.got;
}

inline std::string joined(const lines& l) {
    std::string s;
    for (size_t i = 0; i < l.size(); i++) s += (i ? " / " : "") + l[i];
    return s;
}

inline lines split(const std::string& s, const std::string& sep = " / ") {
    lines out;
    if (s.empty()) return out;
    size_t p = 0;
    for (;;) {
        size_t q = s.find(sep, p);
        out.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + sep.size();
    }
    return out;
}

inline std::string textof(const lines& l) {
    std::string s;
    for (auto& x : l) s += x + "\n";
    return s;
}

}  // namespace scripttest

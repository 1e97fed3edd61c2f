// Helpers of the layout and parameter tests: a document laid out by a text
// processor (layout only, no PDF), and the positions of a page's lines and
// objects as the renderers get them from calcline.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "document/textprocessor.h"
#include "tests/document/bintexttest.h"
#include "tests/testsupport.h"

namespace tw8test {

// Tagged text through the codec into a text processor that only lays out.
struct layoutrun {
    std::string stream;
    piecesource src;
    tw8::textprocessor tp;
    std::string printed;  // what the layout printed

    explicit layoutrun(const std::string& doc) {
        stream = encodepushed(doc);
        src.init(&stream, 0);
        tw8::connect(&src, &tp);
        tp.mode = tw8::textprocessor::mode_layout;
        capture c;
        for (int guard = 0; guard < 100000 && !(tp.tpflags & tw8::textprocessor::tpflag_layoutdone); guard++) {
            tw8::data* d = nullptr;
            tp.read(&d, 4096);
            if (tp.flags & tw8::flag_error) break;
        }
        printed = c.text();
    }
    bool done() const { return (tp.tpflags & tw8::textprocessor::tpflag_layoutdone) != 0; }
    tw8::pagestruct* page(unsigned i) { return i < tp.pagecount ? tp.pages[i] : nullptr; }
    std::vector<tw8::linestruct*> lines(tw8::pagestruct* p) {
        std::vector<tw8::linestruct*> v;
        for (tw8::linestruct* l = p ? p->firstline : nullptr; l; l = l->next) v.push_back(l);
        return v;
    }
    // The text of a word record, or of the piece of it on a line.
    std::string word(tw8::u32 offset, const tw8::linestruct* l = nullptr) {
        const tw8::bintextobject* r = tp.record(offset);
        std::string s = utf8(wordunits(r).data());
        if (l && (l->flags & tw8::lineflag_piece)) s = s.substr(l->piecestart, l->piecelength);
        return s;
    }
};

// A 24.8 length in points: "12", "12.5", "0.00390625".
inline std::string pts(long long v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", (double)v / 256);
    return buf;
}

// One placed entry of calcline.
struct placed {
    unsigned kind;
    int x, y, width, height;
    std::string text;
};

// Replays the lines of a page (or overlay) for output as the renderers do:
// the page's start state, then calcline line by line. Each line's entries
// that stand on it (words, pieces, images, page numbers).
inline std::vector<std::vector<placed>> replay(layoutrun& run, tw8::pagestruct* p, unsigned pageindex,
                                               std::string* printed = nullptr) {
    std::vector<std::vector<placed>> out;
    tw8::textprocessor& tp = run.tp;
    capture c;
    tp.page = p;
    tp.pageindex = pageindex;
    tp.restorepagestartparameter();
    for (tw8::linestruct* l = p->firstline; l; l = l->next) {
        tp.curline = l;
        tw8::u32 n = tp.calcline();
        std::vector<placed> items;
        for (tw8::u32 k = 0; k < n; k++) {
            const tw8::linecalcstruct& e = tp.linecalc[k];
            if (e.flags & tw8::lcflag_closing) continue;
            if (e.kind != tw8::bt_word && e.kind != tw8::bt_piece && e.kind != tw8::bt_page && e.kind != tw8::bt_pages)
                continue;
            placed it{e.kind, e.x, e.y, e.width, e.height, ""};
            if (e.kind == tw8::bt_word) it.text = run.word(e.record);
            if (e.kind == tw8::bt_piece) it.text = run.word(e.record, l);
            if (e.kind == tw8::bt_page || e.kind == tw8::bt_pages) it.text = "#";
            items.push_back(it);
        }
        out.push_back(items);
    }
    if (printed) *printed = c.text();
    return out;
}

// A page as text: one line per line record, "y: word@x word@x", in points.
inline std::string pagetext(layoutrun& run, unsigned pageindex) {
    tw8::pagestruct* p = run.page(pageindex);
    if (!p) return "no page\n";
    std::string s;
    std::vector<tw8::linestruct*> ls = run.lines(p);
    std::vector<std::vector<placed>> items = replay(run, p, pageindex);
    for (size_t i = 0; i < ls.size(); i++) {
        s += pts(ls[i]->y) + ":";
        for (const placed& it : items[i]) s += " " + it.text + "@" + pts(it.x);
        s += "\n";
    }
    return s;
}

}  // namespace tw8test

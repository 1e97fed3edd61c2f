// Helpers of the assembler and virtual machine tests: compile and assemble a
// source, assemble hand-written assembler text against a compiled tree,
// build raw code images word by word, disassemble an image independently of
// the assembler's listing, run an engine for one pass, and a host module that
// records the extern calls it receives.
#pragma once
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "script/tw8pl_vm.h"
#include "tests/script/tw8pl_testutil.h"

namespace vmtest {

using tw8::u16;
using tw8::u32;
using tw8::u8;

struct assembled {
    bool ok = false;
    std::vector<u32> image;
    std::string listing;  // everything that reached the output pin
    std::string printed;  // standard output of compiler and assembler
    u32 codeend = 0;      // address after the last instruction
};

// Copies the image; when it is the assembler's buffer (assembled here, not
// kept by compile) the buffer is the caller's to free.
inline void keepimage(tw8::tw8pl& e, assembled& r, bool assembler) {
    if (r.ok && e.code) r.image.assign(e.code, e.code + e.codelen / 4);
    r.codeend = e.asmend;
    if (assembler && e.code) {
        tw8::usemem(e.mm)->freemem(e.code);
        e.code = nullptr;
        e.codelen = 0;
    }
}

// Compiles src (normalised lines, or through the text processor's chain of
// filters) with keep, and makes sure that it is assembled.
inline assembled assemble(tw8::tw8pl& e, const std::string& src, bool chain = false,
                          unsigned userword = 0) {
    assembled r;
    tw8::textbuffer out;
    tw8::textbuffer in;
    std::optional<tw8test::scriptchain> filters;
    if (chain) {
        filters.emplace(e, src.data(), (unsigned)src.size(), &out);
    } else {
        in.write(src.data(), (unsigned)src.size());
        tw8::connect(&in, &e, &out);
    }
    bool assembler = false;
    {
        tw8test::capture cap;
        r.ok = e.compile("textprocessorstartvar", true, userword);
        if (r.ok) r.ok = tw8test::assembleleft(e, true, assembler);
        r.printed = cap.text();
    }
    r.listing.assign(out.text ? out.text : "", out.textlen);
    keepimage(e, r, assembler);
    e.inpin.peer = nullptr;
    e.outpin.peer = nullptr;
    return r;
}

inline assembled assemble(const std::string& src, bool chain = false) {
    tw8::tw8pl e;
    return assemble(e, src, chain);
}

// Assembles text against the symbol tree that compiling declarations made
// (as normalised lines, or through the filters with chain).
inline assembled assembletext(tw8::tw8pl& e, const std::string& declarations, const std::string& text,
                              bool listing = false, bool chain = false) {
    assembled r = assemble(e, declarations, chain);
    tw8::textbuffer t;
    t.write(text.data(), (unsigned)text.size());
    tw8::textbuffer out;
    if (listing) tw8::connect(&e, &out);
    {
        tw8test::capture cap;
        r.ok = e.assemble(t, true);
        r.printed = cap.text();
    }
    r.listing.assign(out.text ? out.text : "", out.textlen);
    r.image.clear();
    keepimage(e, r, true);
    e.outpin.peer = nullptr;
    return r;
}

// Words of each runtime opcode (0: not an opcode).
inline unsigned opwords(u8 op) {
    switch (op) {
    case tw8::opc_pushn: case tw8::opc_pushnr: case tw8::opc_pushcar: case tw8::opc_pushog:
    case tw8::opc_pushor: case tw8::opc_pushfg: case tw8::opc_pushfr: case tw8::opc_callb:
    case tw8::opc_callbf: case tw8::opc_callg: case tw8::opc_callgf: case tw8::opc_callr:
    case tw8::opc_callrf: case tw8::opc_callgx: case tw8::opc_callgxf: case tw8::opc_callrx:
    case tw8::opc_callrxf: case tw8::opc_case: case tw8::opc_cases: case tw8::opc_popoidx:
    case tw8::opc_setg: case tw8::opc_setr: case tw8::opc_setgr: case tw8::opc_setrr:
    case tw8::opc_setsg: case tw8::opc_setsr:
        return 2;
    default:
        if (op >= 61 && op <= 75 && op != tw8::opc_pushvng) return 2;
        if (op == tw8::opc_pushg_oidx || op == tw8::opc_pushr_oidx) return 2;
        return op >= 2 && op <= 103 && op != 0 ? 1 : 0;
    }
}

inline const char* opname(u8 op) {
    static const char* const names[104] = {
        nullptr, nullptr, "pushn", "pushg", "pushr", "pushs", "popg", "popr", "jmp", "jz", "jnz",
        "return", "popret", "+", "-", "<", "||", "callb", "callg", "callr", "callbf", "callgf",
        "callrf", "callgx", "callrx", "==", ">=", "<=", "pushog", "pushor", "switch", "case",
        "cases", "*", "popr[]", "popg[]", "pushr[]", "pushg[]", "dup", "pushfr", "pushfg", "/",
        "!=", "&&", ">", "callgxf", "callrxf", "&", "|", "<<", "pushir[]", "pushig[]", "popir[]",
        "popig[]", ">>", "pushir", "pushig", "poprref", "popgref", "%", "popoidx", "popr[oidx]i[]",
        "pushg[oidx][]", "pushr[oidx][]", "pushg[oidx]i[]", "pushr[oidx]i[]", "popr[oidx]",
        "popg[oidx]", "pushvng", "popg[oidx][]", "popr[oidx][]", "popg[oidx]i[]", "callgf[oidx]",
        "callrf[oidx]", "callr[oidx]", "callg[oidx]", "setsg", "setsr", "sleep", "pushvnr",
        "pushr[oidx]", "pushg[oidx]", "jzandand", "jzoror", "jzsm", "jzgr", "jzgreq", "jzsmeq",
        "setg", "setr", "incg", "incr", "decg", "decr", "pushn24", "retz", "jzeq", "jzneq",
        "pushic[]", ">>>", "pushnr", "setgr", "setrr", "pushcar"};
    return op < 104 && names[op] ? names[op] : "?";
}

// The instructions from word 8 to end as "name operand [second]" joined
// with " | ". Operands print as signed numbers.
inline std::string disassemble(const std::vector<u32>& image, u32 end) {
    std::string s;
    for (u32 a = 8; a < end && a < image.size();) {
        u32 w = image[a];
        u8 op = (u8)(w & 0xFF);
        unsigned n = opwords(op);
        if (!s.empty()) s += " | ";
        s += opname(op);
        if (!n) {
            s += "!";
            a++;
            continue;
        }
        int operand = (int)w >> 8;
        bool hasoperand = !(op == tw8::opc_return || op == tw8::opc_popret || op == tw8::opc_retz ||
                            op == tw8::opc_dup || (op >= 13 && op <= 16) || op == 25 || op == 26 ||
                            op == 27 || op == 33 || op == 41 || op == 42 || op == 43 || op == 44 ||
                            op == 47 || op == 48 || op == 49 || op == 54 || op == 59 || op == 99);
        if (hasoperand) s += " " + std::to_string(operand);
        if (n == 2) s += " " + std::to_string((int)(a + 1 < image.size() ? image[a + 1] : 0));
        a += n;
    }
    return s;
}

// A raw code image: the header, then words appended in order.
struct raw {
    std::vector<u32> w;
    explicit raw(u32 slots = 1) : w(8, 0) {
        std::memcpy(&w[0], tw8::img_magicbytes, 4);
        std::memcpy(&w[1], tw8::img_versionbytes, 4);
        w[3] = slots;
    }
    u32 here() const { return (u32)w.size(); }
    raw& op(u8 opc, u32 operand = 0) {
        w.push_back((operand & 0xFFFFFF) << 8 | opc);
        return *this;
    }
    raw& op2(u8 opc, u32 operand, u32 second) {
        op(opc, operand);
        w.push_back(second);
        return *this;
    }
    // A string in the pool after the code; call when the code is complete.
    u32 text(const std::u16string& s) {
        u32 at = here();
        if (!w[5]) w[5] = at;
        std::vector<u16> units(s.begin(), s.end());
        units.push_back(0);
        if (units.size() % 2) units.push_back(0);
        for (size_t i = 0; i < units.size(); i += 2) w.push_back(units[i] | (u32)units[i + 1] << 16);
        return at;
    }
    void patch(u32 at, u32 operand) { w[at] = (w[at] & 0xFF) | (operand & 0xFFFFFF) << 8; }
    std::vector<u32> done() {
        w[2] = (u32)w.size() * 4;
        return w;
    }
};

// Loads an image and runs one pass; answers what was printed.
inline std::string runonce(tw8::tw8pl& e, const std::vector<u32>& image, bool* alive = nullptr) {
    tw8test::capture cap;
    e.load(image.data(), (unsigned)image.size() * 4);
    bool a = e.run(0, 0);
    if (alive) *alive = a;
    return cap.text();
}

// Compiles a script through the filters, loads and runs it for one pass.
inline std::string runscript(tw8::tw8pl& e, const std::string& src) {
    assembled r = assemble(e, src, true);
    if (!r.ok) return "compile failed: " + r.listing + r.printed;
    return r.printed + runonce(e, r.image);
}

inline std::string runscript(const std::string& src) {
    tw8::tw8pl e;
    return runscript(e, src);
}

// The output pin's peer of an engine: records each extern call (function
// number and the first argument values) and may answer with vm_return.
struct host : tw8::module {
    struct call {
        int fn;
        std::vector<int> ints;
        std::string text;                // the first argument as text
        std::vector<std::string> texts;  // every argument as text
    };
    tw8::tw8pl* engine = nullptr;
    std::vector<call> calls;
    int answer = 0;
    bool answers = false;
    unsigned answercount = ~0u;  // calls that are answered
    unsigned nargs = 4;

    explicit host(tw8::tw8pl& e) : engine(&e) {
        moduleinit(nullptr, "host", concb);
        tw8::connect(&e.outpin, inpin);
    }
    static u32 concb(void* m, unsigned cmd, int a, int, const void* p) {
        host* h = (host*)m;
        if (cmd != tw8::cmd_host) return 0;
        call c;
        c.fn = a;
        tw8::tw8pl::varstruct* args = (tw8::tw8pl::varstruct*)p;
        for (unsigned k = 0; k < h->nargs; k++) c.ints.push_back(h->engine->vm_getint(args + k));
        char buf[1000];
        for (unsigned k = 0; k < h->nargs; k++) {
            h->engine->vm_getstring(args + k, buf);
            c.texts.push_back(buf);
        }
        h->engine->vm_getstring(args, buf);
        c.text = buf;
        h->calls.push_back(c);
        if (h->answers && h->answercount) {
            h->answercount--;
            h->engine->vm_return(h->answer);
        }
        return 1;
    }
};

}  // namespace vmtest

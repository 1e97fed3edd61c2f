// Scripts of a document: compiling a script record with the prelude that
// declares the drawing functions, the check run that tells the script's kind
// and places its box, the dispatch of the engine's host calls by phase, and
// the host functions of the check phase.
#include "document/script.h"
#include "runtime/printf.h"
#include "runtime/str.h"
#include "script/cblocks.h"
#include "script/cfilters.h"
#include "script/define.h"
#include "script/preprocessor.h"
#include "script/tw8pl_vm.h"

namespace tw8 {

// The text placed before every script: the drawing functions are extern
// functions of the script, numbered from 64 in this order.
extern const char* const _tp_scriptheader[];
// The order of variables matters as well as that of the functions. compscript takes the slot after
// textprocessorstartvar as the rotation slot, so textrotation must stay the next variable declared
// after it.
const char* const _tp_scriptheader[] = {
    "textprocessorstartvar;",
    "//--------------------",
    "graphic(xs,ys,dpi=72) {}",
    "vectorgraphic(xs,ys,vxs=0,vys=0) {}",
    "document() {}",
    "//--------------------",
    "textrotation=0;",
    "//--------------------",
    "drawline(x1,y1,x2,y2,col=0,lw=1) {}",
    "drawlineto(x,y,col=0) {}",
    "drawrect(x,y,xs,ys,col=0,lw=1) {}",
    "fillrect(x,y,xs,ys,col=0) {}",
    "setpixel(x,y,col=0) {}",
    "gprintf(x,y,col,s,p1,p2,p3,p4,p5,p6,p7,p8) {}",
    "drawarc(mx,my,rx,ry,a1,a2,am=0,col=0,lw=1) {}",
    "fillarc(mx,my,rx,ry,a1,a2,am=0,col=0) {}",
    "setfont(fnt,size,bold=0,italic=0) {}",
    "textlen(s) {}",
    "clear(col=0) {}",
    "getfontsize() {}",
    "//--------------------",
    "path()",
    "{",
    "\tx,y,col,w;",
    "\topen(x,y) {}",
    "\tfill(col=0) {}",
    "\tdraw(col=0,w=1) {}",
    "\tline(x,y) {}",
    "}",
    "//--------------------",
    nullptr,
};

namespace {

const i32 pt = 256;
const i32 defaultsize = 72;  // graphic and vectorgraphic sizes given as 0, and the dpi

// Computed in 64 bits, so that the subtraction cannot overflow for extreme page sizes.
i64 rightedge(const pagestruct* p) { return (i64)p->mediaxs - p->pageright; }

// The first line of a script's text that holds more than braces, cut
// short: how a diagnostic names the script.
void firstline(const char* text, char* out) {
    // The buffer at out must hold scriptfirstlinemax + 1 bytes. A null text, or one of only blanks
    // and braces, gives an empty name.
    u32 n = 0;
    if (text) {
        while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n' || *text == '{' || *text == '}')
            text++;
        while (text[n] && text[n] != '\r' && text[n] != '\n' && n < scriptfirstlinemax) {
            out[n] = text[n];
            n++;
        }
    }
    out[n] = 0;
}

}  // namespace

scriptstruct* textprocessor::recordscript(u32 offset) {
    if (offset >= storelen) return nullptr;
    bintextobject* r = record(offset);
    if (r->kind() != bt_script || r->closing()) return nullptr;
    scriptstruct* s = (scriptstruct*)r->pointer();
    return s && (s->flags & scriptflag_compiled) ? s : nullptr;
}

// ---- compilation and the check phase ----

namespace {

void notecalls(textprocessor& tp, scriptstruct* script, const tw8pl& engine) {
    u32 n = 0;
    for (u32 i = 0; i < engine.externcount; i++) n += engine.externs[i].number >= hostfn_graphic;
    if (!n) return;
    script->calls = (tw8pl::externstruct*)tp.layoutmem.getmem(checkedsize(n, sizeof(tw8pl::externstruct)));
    for (u32 i = 0; i < engine.externcount; i++) {
        if (engine.externs[i].number < hostfn_graphic) continue;
        script->calls[script->callcount].number = engine.externs[i].number;
        script->calls[script->callcount++].name = tp.layoutmem.setstr(engine.externs[i].name);
    }
}

}  // namespace

void textprocessor::scriptunanswered(const char* phase, unsigned fn) {
    const char* name = nullptr;
    for (u32 i = 0; host.script && i < host.script->callcount && !name; i++)
        if (host.script->calls[i].number == fn) name = host.script->calls[i].name;
    if (name)
        printf("%s fct %u %s\n", phase, fn, name);
    else
        printf("%s fct %u\n", phase, fn);
}

void textprocessor::compscript(scriptstruct* script, char* text) {
    script->record = calcat;
    textbuffer source;
    for (const char* const* line = _tp_scriptheader; *line; line++) source.putline(*line);
    if (text) {
        u32 n = strlen(text);
        source.write(text, n);
        if (n && text[n - 1] != '\n') source.putline("");
    }
    preprocessor pre;
    define def;
    removeboundary boundary;
    cblocks blocks;
    ccharconstants chars;
    tw8pl engine;
    textbuffer result;
    connect(&source, &pre, &def, &boundary, &blocks, &chars);
    connect(&chars, &engine, &result);
    if (!engine.compile("textprocessorstartvar", false, 0) || !engine.code) {
        char name[scriptfirstlinemax + 1];
        firstline(text, name);
        printf("error script: %s\n", name);
        if (result.textlen) puts(result.text, result.textlen);
        return;
    }
    script->flags |= scriptflag_compiled;
    // The copy is taken before the run: the machine may change its own.
    script->codesize = engine.codelen;
    script->code = (u32*)layoutmem.getmem((int)engine.codelen);
    memcpy(script->code, engine.code, engine.codelen);
    notecalls(*this, script, engine);
    script->id = ++imageid;
    script->page = pageindex + 1;
    script->font = page->font;
    script->size = page->size;
    host.script = script;
    host.engine = &engine;
    host.phase = scriptphase_check;
    // Host calls come back to this module; its input pin keeps its source.
    engine.outpin.peer = &inpin;
    script_run(engine);
    script->rotationslot = engine.startvarslot + 1;
    curline->flags |= lineflag_content;
    page->flags |= pageflag_content;
    host.engine = nullptr;
    host.script = nullptr;
    host.phase = scriptphase_none;
}

void textprocessor::script_run(tw8pl& engine) {
    if (scriptsteps) engine.steplimit = scriptsteps;
    engine.run(0, 0);
    if (!engine.vmerrors || !host.script) return;
    u32 at = host.script->record;
    const char* text = nullptr;
    if (at < storelen && record(at)->payloadsize()) text = (const char*)record(at)->payload();
    char name[scriptfirstlinemax + 1];
    firstline(text, name);
    printf("%serror script run: %s\n", engine.vmerroropen ? "\n" : "", name);
}

// Entry point for what arrives at the module's pin. For a host call, a is the function's number
// and ptr its argument slots.
u32 textprocessor::command(unsigned cmd, int a, int, const void* ptr) {
    switch (cmd) {
    case cmd_connected:
    case 'A':
        return 0;
    case cmd_host:
        return scriptfunction((unsigned)a, (tw8pl::varstruct*)ptr);
    default:
        printf("cmd %u\n", cmd);
        return 0;
    }
}

u32 textprocessor::scriptfunction(unsigned fn, tw8pl::varstruct* args) {
    if (!host.engine || !host.script || !args) return 0;
    switch (host.phase) {
    case scriptphase_check:
        return script_check(fn, args);
    case scriptphase_raster:
        script_image(fn, args);
        return 1;
    case scriptphase_vectorpdf:
        return script_vectorpdf(fn, args);
    case scriptphase_vectorimage:
        return script_vectorimg(fn, args);
    default:
        return 0;
    }
}

namespace {

// A declared box takes its room on the line; one that does not fit moves
// to the next line.
void placebox(textprocessor& t, i32 width) {
    t.curline->flags |= lineflag_content;
    t.page->flags |= pageflag_content;
    t.page->x = fxadd(t.page->x, width);
    if (t.page->x > rightedge(t.page)) {
        // The width is added again only if newline really opened another line. A box wider than
        // the text area is moved once at most and then stands past the edge.
        linestruct* was = t.curline;
        t.newline();
        if (t.curline != was) t.page->x = fxadd(t.page->x, width);
    }
}

}  // namespace

// Resolves the slot first, since the argument may stand for another variable. A slot that resolves
// to nothing gives colour 0.
u32 scriptcolour(tw8pl& e, tw8pl::varstruct* slot) {
    slot = e.vm_resolve(slot);
    return slot ? (u32)slot->value : 0;
}

// Reads the seven leading arguments of an arc call in one loop through a pointer to mx, so
// scriptarc must keep mx, my, rx, ry, a1, a2, am adjacent and in the order of the prelude's
// parameters. On false the structure may be only partly filled.
bool scriptarcargs(tw8pl& e, tw8pl::varstruct* args, scriptarc& a) {
    float* v = &a.mx;
    for (u32 k = 0; k < 7; k++) {
        v[k] = e.vm_getreal(&args[k]);
        // Infinity minus infinity is NaN, and NaN compares unequal to 0, so one test catches both
        // cases.
        if (!(v[k] - v[k] == 0.0f)) return false;  // NaN or infinite
    }
    return a.rx >= 0.0f && a.ry >= 0.0f && a.rx <= scriptmaxradius && a.ry <= scriptmaxradius;
}

// Matches the family anywhere in the name, ignoring case, and adds 1 for bold and 2 for italic, so
// each family's four ids must be consecutive in that order. "Courier" with both gives font_courier
// + 3. An unknown name gives 0.
u32 scriptfont(const char* name, bool bold, bool italic) {
    u32 family = 0;
    if (strcasestr(name, "helvetica"))
        family = textprocessor::font_helvetica;
    else if (strcasestr(name, "courier"))
        family = textprocessor::font_courier;
    if (!family) return 0;
    return family + (bold ? 1 : 0) + (italic ? 2 : 0);
}

u32 textprocessor::script_textlen(const unsigned short* text) {
    scriptpagefont font(*this, host.script);
    unsigned width = 0, height = 0;
    calcword((unsigned short*)text, width, height);
    return width >> 8;
}

u32 textprocessor::script_check(unsigned fn, tw8pl::varstruct* args) {
    tw8pl& e = *host.engine;
    scriptstruct* s = host.script;
    switch (fn) {
    case hostfn_graphic: {
        i32 xs = e.vm_getint(&args[0]), ys = e.vm_getint(&args[1]), dpi = e.vm_getint(&args[2]);
        e.stop();  // nothing after graphic runs in this phase
        if (s->type) return 1;  // declared already: the first declaration holds
        if (!xs) xs = defaultsize;
        if (!ys) ys = defaultsize;
        if (!dpi) dpi = defaultsize;
        if (xs < 0 || ys < 0 || dpi < 0) {
            printf("graphic %d %d %d refused\n", xs, ys, dpi);
            return 1;
        }
        xs = tmin(xs, scriptmaxpixels);
        ys = tmin(ys, scriptmaxpixels);
        s->type = scripttype_raster;
        s->extentwidth = (u32)xs;
        s->extentheight = (u32)ys;
        s->boxwidth = (i32)((u32)xs * 18432u / (u32)dpi);
        s->boxheight = (i32)((u32)ys * 18432u / (u32)dpi);
        placebox(*this, s->boxwidth);
        image* picture = (image*)layoutmem.getmem0((int)sizeof(image));
        picture->init(mm);
        s->picture = picture;
        script_addimage();
        return 1;
    }
    case hostfn_vectorgraphic: {
        i32 xs = e.vm_getint(&args[0]), ys = e.vm_getint(&args[1]);
        i32 vxs = e.vm_getint(&args[2]), vys = e.vm_getint(&args[3]);
        if (s->type) return 1;
        if (!xs) xs = defaultsize;
        if (!ys) ys = defaultsize;
        if (!vxs) vxs = xs;
        if (!vys) vys = ys;
        if (xs < 0 || ys < 0 || vxs < 0 || vys < 0) {
            printf("vectorgraphic %d %d %d %d refused\n", xs, ys, vxs, vys);
            return 1;
        }
        s->type = scripttype_vector;
        s->boxwidth = tmin(xs, scriptmaxbox) * pt;
        s->boxheight = tmin(ys, scriptmaxbox) * pt;
        s->extentwidth = (u32)tmin(vxs, scriptmaxextent) * (u32)pt;
        s->extentheight = (u32)tmin(vys, scriptmaxextent) * (u32)pt;
        placebox(*this, s->boxwidth);
        return 1;
    }
    case hostfn_setfont: {
        char* name = mm->gettmp1k();
        e.vm_getstring(&args[0], name);
        u32 font = scriptfont(name, e.vm_getint(&args[2]) != 0, e.vm_getint(&args[3]) != 0);
        if (!font) {
            printf("pdf vec font %s\n", name);
        } else {
            // The font is marked as used on the page, so that the PDF holds
            // it; the page's own font state stays as it was.
            pagestruct* p = page;
            u32 was = p->font;
            i32 checkedsize = p->checkedsize, space = p->spacewidth;
            p->font = font;
            p->checkedfont = 0;
            checkfont();
            p->font = was;
            p->checkedfont = 0;
            p->checkedsize = checkedsize;
            p->spacewidth = space;
        }
        mm->freetmp1k();
        return 1;
    }
    case hostfn_textlen:
        e.vm_return((int)script_textlen(e.vm_getstring(&args[0])));
        return 1;
    default:
        return 0;
    }
}

// ---- raster graphics ----

void textprocessor::script_addimage() {
    scriptstruct* s = host.script;
    imagestruct& e = *newimage();
    e.path = layoutmem.setstr("");
    e.id = s->id;
    e.width = s->extentwidth;
    e.height = s->extentheight;
    e.picture = s->picture;
    e.script = s;
    userfont = 0;
}

void textprocessor::script_drawrun(scriptstruct* script, u32 phase) {
    tw8pl engine;
    host.script = script;
    host.engine = &engine;
    host.phase = phase;
    engine.load(script->code, script->codesize);
    engine.outpin.peer = &inpin;
    script_run(engine);
    host.engine = nullptr;
    host.script = nullptr;
    host.phase = scriptphase_none;
}

void textprocessor::script_exec(scriptstruct* script) {
    if (!script || !(script->flags & scriptflag_compiled) || !script->code || !script->picture) return;
    // The pen belongs to the text processor, not to the script. Left down, it would join this
    // script's first drawlineto to the last point of an earlier one.
    tpflags &= (u8)~tpflag_script;  // the pen is up
    script_drawrun(script, script->type == scripttype_raster ? (u32)scriptphase_raster : (u32)scriptphase_none);
}

u32 textprocessor::script_image(unsigned fn, tw8pl::varstruct* args) {
    tw8pl& e = *host.engine;
    scriptstruct* s = host.script;
    image& picture = *s->picture;
    auto I = [&](u32 k) { return e.vm_getint(&args[k]); };
    switch (fn) {
    case hostfn_graphic:
        if (picture.open(s->extentwidth, s->extentheight, pixfmt_888)) picture.clear(0xFFFFFF);
        return 1;
    case hostfn_clear:
        picture.clear(scriptcolour(e, &args[0]));
        return 1;
    case hostfn_drawline:
        picture.drawline(I(0), I(1), I(2), I(3), scriptcolour(e, &args[4]), e.vm_getreal(&args[5]));
        return 1;
    case hostfn_drawlineto: {
        i32 x = I(0), y = I(1);
        if (x > 0 || y > 0) {
            if (tpflags & tpflag_script)
                picture.drawline(host.penx, host.peny, x, y, scriptcolour(e, &args[2]), 1.0f);
            host.penx = x;
            host.peny = y;
            tpflags |= tpflag_script;
        } else {
            tpflags &= (u8)~tpflag_script;
        }
        return 1;
    }
    case hostfn_drawrect:
        picture.drawrect(I(0), I(1), I(2), I(3), scriptcolour(e, &args[4]));
        return 1;
    case hostfn_fillrect:
        picture.fillrect(I(0), I(1), I(2), I(3), scriptcolour(e, &args[4]));
        return 1;
    case hostfn_setpixel:
        picture.setpixel(I(0), I(1), scriptcolour(e, &args[2]));
        return 1;
    case hostfn_gprintf: {
        const unsigned short* text = e.vm_getstring(&args[3]);
        char* line = mm->gettmp1k();
        u32 n = 0;
        for (u32 i = 0; text[i] && n < 1023; i++) {
            if (text[i] == '%')
                printf("gprintf token\n");
            else if (text[i] >= 128)
                printf("gprintf uc\n");
            else
                line[n++] = (char)text[i];
        }
        line[n] = 0;
        picture.print6x13(I(0), I(1), scriptcolour(e, &args[2]), line);
        mm->freetmp1k();
        return 1;
    }
    case hostfn_drawarc:
    case hostfn_fillarc: {
        scriptarc a;
        if (!scriptarcargs(e, args, a)) {
            printf(fn == hostfn_drawarc ? "drawarc refused\n" : "fillarc refused\n");
            return 1;
        }
        if (fn == hostfn_drawarc)
            picture.drawarc(I(0), I(1), I(2), I(3), a.a1, a.a2, a.am, (u32)e.vm_getint(&args[7]),
                            e.vm_getreal(&args[8]));
        else
            picture.fillarc(I(0), I(1), I(2), I(3), a.a1, a.a2, a.am, (u32)e.vm_getint(&args[7]));
        return 1;
    }
    default:
        scriptunanswered("script_image", fn);
        return 0;
    }
}

}  // namespace tw8

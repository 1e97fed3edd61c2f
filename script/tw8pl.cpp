// The script engine module: its record, pins and pools, the command callback,
// and `compile`, which reads the source and drives the compiler stages.
#include "script/tw8pl.h"

#include "runtime/str.h"
#include "script/tw8pl_vm.h"

namespace tw8 {

tw8pl::tw8pl() {
    memset0(this, sizeof(module));
    type = type_bytestream;
    cpool.init(nullptr);
    init(nullptr);
}

tw8pl::~tw8pl() { exit(true); }

void tw8pl::init(mem* m) {
    memset0(this, sizeof(*this));
    moduleinit(m, "tw8pl", tw8pl_concb);
    printpin.owner = this;
    type = type_bytestream;
    cpool.init(mm);
    cpool.maxchunksize = 0x20000;
    steplimit = vm_steps;
}

void tw8pl::mexit() {
    for (u32 i = 0; i < externcount; i++) mm->freemem(externs[i].name);
    if (externs) mm->freemem(externs);
    externs = nullptr;
    externcount = externcap = 0;
    cpool.freemem();
    root = nullptr;
    namescratch = nullptr;
    asmtext = nullptr;
    asmtextlen = 0;
    if (vmpoolinuse) {
        vmpool.exit();
        vmpoolinuse = 0;
    }
}

void tw8pl::exit(bool final) {
    leavescheduler();
    mexit();
    if (!final) init(mm);
}

u32 tw8pl_concb(void*, unsigned command, int, int, const void* ptr) { return module_plainanswer(command, ptr); }

void tw8pl::noteextern(u32 number, const char* name) {
    for (u32 i = 0; i < externcount; i++)
        if (externs[i].number == number) return;
    if (externcount == externcap) {
        u32 cap = externcap ? externcap * 2 : 16;
        externs = (externstruct*)mm->resize(externs, cap * (u32)sizeof(externstruct));
        if (!externs) outofmemory();
        externcap = cap;
    }
    u32 n = name ? strlen(name) : 0;
    char* copy = (char*)mm->getmem(n + 1);
    if (n) memcpy(copy, name, n);
    copy[n] = 0;
    externs[externcount++] = {number, copy};
}

bool tw8pl::compile(const char* sv, bool keep, unsigned uw) {
    (void)keep;
    pin* inpeer = inpin.peer;
    pin* outpeer = outpin.peer;
    pin* printpeer = printpin.peer;
    u8 nb = nobuiltins, sc = scopecheck;
    exit(false);
    inpin.peer = inpeer;
    outpin.peer = outpeer;
    printpin.peer = printpeer;
    nobuiltins = nb;
    scopecheck = sc;

    startvar = sv;
    userword = uw;
    cpool.firstchunksize = 0x20000;
    cpool.chunksize = 0x40000;
    namescratch = (char*)cpool.getmem0(4096);
    error = 0;

    root = (compstruct*)cpool.getmem0((int)sizeof(compstruct));
    root->name = poolstring("root", 4);
    root->parent = root;
    root->root = root;
    nodecount = 1;
    labelcounter = 0;

    textbuffer src;
    src.init(mm);
    src.inpin.peer = inpin.peer;
    if (inpin.peer) src.run(0, 0);
    src.inpin.peer = nullptr;

    textbuffer asmbuf;
    asmbuf.init(mm);
    compile_int(root, src.text ? src.text : "", 0, asmbuf, false, 0, 0, 0);
    compile_postprocesstree(root);
    src.exit(false);

    if (!error) {
        // The assembler text stays with the tree in the compiler pool, for the
        // listing and for inspection, while the image is kept there too.
        asmtextlen = asmbuf.textlen;
        asmtext = (char*)cpool.getmem((int)asmtextlen + 1);
        if (asmtextlen) memcpy(asmtext, asmbuf.text, asmtextlen);
        asmtext[asmtextlen] = 0;
        assemble(asmbuf, keep);  // consumes the text; sets the error flag on failure
    }
    if (!error) {
        u32* image = code;  // the assembler's buffer, from the object's pool
        if (keep) {
            code = (u32*)cpool.getmem((int)codelen);
            memcpy(code, image, codelen);
        } else {
            cpool.freemem();
            root = nullptr;
            namescratch = nullptr;
            asmtext = nullptr;
            asmtextlen = 0;
            load(image, codelen);
        }
        usemem(mm)->freemem(image);
        asmbuf.exit(false);
        return true;
    }
    asmtext = nullptr;
    asmtextlen = 0;

    if (outpin.peer) outpin.call(cmd_write, (int)asmbuf.textlen, 0, asmbuf.text ? asmbuf.text : "");
    inpeer = inpin.peer;
    outpeer = outpin.peer;
    printpeer = printpin.peer;
    exit(false);
    inpin.peer = inpeer;
    printpin.peer = printpeer;
    outpin.peer = outpeer;
    asmbuf.exit(false);
    return false;
}

}  // namespace tw8

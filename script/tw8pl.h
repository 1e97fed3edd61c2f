// The script engine: a module that compiles script source (pulled through its
// input pin, already normalised by the line filters) into assembler text and
// a symbol tree of the script's names.
#pragma once
#include "runtime/mem.h"
#include "runtime/module.h"
#include "runtime/str.h"
#include "runtime/textbuffer.h"
#include "runtime/types.h"

namespace tw8 {

u32 tw8pl_concb(void* m, unsigned command, int a, int b, const void* ptr);

// Node kinds of the symbol tree.
enum : u32 {
    node_none = 0,       // root before the built-ins are registered
    node_variable = 1,
    node_instance = 2,   // object instance
    node_function = 3,   // function or class
    node_declared = 4,   // function seen in a head or call, body not yet compiled
    node_root = 5,
    node_ownclass = 6,   // instance of the class it is declared in
    node_constarray = 7,
};
// Node flags.
enum : u8 { nodeflag_visible = 0x01, nodeflag_extern = 0x02 };
// Declared types.
enum : u32 { decl_none = 0, decl_int = 1, decl_ref = 2, decl_real = 4 };

// The characters of a script name: those of a C identifier, and "~".
inline bool isnamestart(int c) { return isidentstart(c) || c == '~'; }
inline bool isnamechar(int c) { return isidentchar(c) || c == '~'; }

// Helpers of the compiler files: an assembler text appended to out, and
// whether s[0..n) holds c.
inline void emit(textbuffer& out, const char* s) { out.write(s, strlen(s)); }
inline bool contains(const char* s, unsigned n, char c) {
    for (unsigned i = 0; i < n; i++)
        if (s[i] == c) return true;
    return false;
}

struct tw8pl : module {
    struct compstruct {
        u8 flags;
        u32 kind;
        u32 paramcount;  // functions and classes; instances: copied from the class
        u32 childcount;
        u32 childcap;
        u32 slot;         // given by the assembler
        u32 type;         // declared type
        u32 arraysize;    // int arrays declared with a size; constant arrays: values
        u32 recordindex;  // assembler record of a function or object
        u32 used;         // mark of the unused-function removal
        char* name;
        compstruct* parent;  // the root is its own parent
        compstruct* root;
        compstruct* cls;     // instances and members copied into them: their class
        compstruct** children;
        char* qname;         // qualified name, set by post-processing
        char* cqname;        // the same path with instances replaced by their class
        char* defaulttext;   // parameters: text after "=" in the head
        compstruct* alias;   // the member this node stands for
    };

    pin printpin;  // output of the print built-ins
    compstruct* root;
    u32 labelcounter;  // last "__l%d" label taken
    u32 error;
    u32 pendingtype;       // declared type seen at the head of the statement
    u32 oidxreg;           // next object index 0..9
    u32 pendingarraysize;  // size given in an int array declaration
    u32 startvarslot;
    char* namescratch;  // 4 KiB: names of a qualified path
    const char* startvar;

    // Compiler bookkeeping that keeps hostile sources bounded.
    u32 blockdepth;  // nesting of compile_int
    u32 termdepth;   // nesting of compile_term
    u32 nodecount;
    u32 dumpbudget;  // node lines left in one debug dump
    struct nameentry;
    nameentry* names;  // hash index of the names of large scopes
    u32 namecap;
    u32 nameused;
    textbuffer* fctbuf;     // function texts of the innermost function level
    const char* contlines;  // source after a statement line without ";"

    u8 nobuiltins;  // register no built-in functions
    u8 scopecheck;  // absolute operands only
    u32 userword;
    u32 codelen;  // bytes
    u32* code;
    // The functions the code calls on its host, by number, as the assembler
    // names them: what a host's message about a call can say. In the
    // object's pool, until the next compile or exit.
    struct externstruct {
        u32 number;
        char* name;
    };
    externstruct* externs;
    u32 externcount;
    u32 externcap;
    void noteextern(u32 number, const char* name);
    // The compiler's result: the assembler text, kept in the compiler pool.
    char* asmtext;
    u32 asmtextlen;
    smem cpool;  // compiler arena: tree, names, strings, assembler text
    mem vmpool;
    u8 vmpoolinuse;

    tw8pl();
    ~tw8pl();
    void init(mem* m);
    void exit(bool final);
    void mexit();

    bool compile(const char* startvar, bool keep, unsigned userword);

    // Statement compiler.
    void compile_int(compstruct* scope, const char* text, unsigned unused, textbuffer& out,
                     bool nested, unsigned breakthrough, unsigned caselabel, unsigned breaklabel);
    // Answers the parameter a named argument was stored into, else null.
    compstruct* compile_setfctvar(compstruct* scope, compstruct* function, const char* arg,
                                  unsigned len, textbuffer& out, unsigned& index, unsigned oidx,
                                  char terminator = ',');
    static bool iskeyword(const char* line);
    static unsigned getfirstwordlen(const char* line, unsigned len);
    static bool getterm(const char*& cursor, const char* end, const char*& piece, unsigned& len);
    // Index of the close bracket that ends the first open bracket at or
    // after s[from], skipping quoted text; n when there is none.
    static unsigned matchbracket(const char* s, unsigned n, unsigned from, char open, char close);

    // Expression compiler.
    void compile_term(compstruct* scope, const char* text, unsigned len, textbuffer& out,
                      char terminator);
    void compile_term(compstruct* scope, const char* text, unsigned len, textbuffer& out,
                      compstruct* target, char unused, const char* suffix);
    // Token kinds of compile_getterm.
    enum : u32 {
        tk_decimal = 0,
        tk_hex = 1,
        tk_operator2 = 2,  // two operator characters
        tk_name = 3,       // a dotted name is one token
        tk_operator1 = 4,  // one operator character, or ".name" not before "("
        tk_open = 5,
        tk_close = 6,
        tk_comma = 7,          // not as the last character of the text
        tk_indexed = 8,        // name[index]
        tk_string = 9,
        tk_method = 10,        // name[index].method before its "(", or ".name" before "("
        tk_char = 11,
        tk_member = 12,        // name[index].member
        tk_indexedmember = 13, // name[index].member[index]
        tk_lsr = 14,           // ">>>"
        tk_other = 15,
    };
    unsigned compile_getterm(const char** cursor, unsigned& remaining, const char** token,
                             unsigned& tokenlen, unsigned& kind);
    static bool isoperator(char c);
    static unsigned compile_countfctpar(const char* text, unsigned len);
    // text[0..len), which has no ";" of its own, compiled as an expression.
    void compile_expression(compstruct* scope, const char* text, unsigned len, textbuffer& out,
                            char terminator);
    // text[0..len) and ";" in a scratch buffer of the object's mem, which the
    // caller gives back with freetmp1k; null when it is longer than a
    // statement may be: the compile then fails with toolong.
    char* terminatedcopy(const char* text, unsigned len, const char* toolong);

    // Symbol tree.
    compstruct* compile_createobj(compstruct* scope, const char* name, unsigned len, unsigned kind,
                                  bool visible, const char* defaulttext);
    compstruct* compile_gettype(compstruct* scope, const char* word, unsigned wordlen,
                                unsigned linelen, unsigned mode);
    compstruct* compile_getvar(compstruct* unused, compstruct* function, unsigned n);
    void compile_out(textbuffer& out, const char* mnemonic, compstruct* node);
    void compile_out(textbuffer& out, const char* mnemonic, unsigned oidx, compstruct* node);
    void compile_out(textbuffer& out, compstruct* node, const char* suffix);
    void compile_copyobj(compstruct* dst, compstruct* src, bool full);
    void compile_checkfunctionparams(compstruct* function);
    void compile_checkfctparamsnotcreatedfct(compstruct* function);
    unsigned compile_countvars(compstruct* node);
    void compile_postprocesstree(compstruct* node);
    void printcompstructure(compstruct* node, unsigned depth);

    // Helpers shared by the compiler files.
    compstruct* newnode(compstruct* scope);
    void addchild(compstruct* scope, compstruct* child);
    compstruct* findchild(compstruct* scope, const char* name, unsigned len, bool visibleonly);
    unsigned qualifiedpath(compstruct* node, char* out, unsigned cap);
    char* poolstring(const char* s, unsigned len);
    void fail(const char* what);
    unsigned newlabel();
    unsigned nextoidx();
    void declarefunction(compstruct* f, const char* head, unsigned len, bool inexpression);

    // ---- assembler, optimiser and virtual machine
    // (records in script/tw8pl_vm.h)
    struct asmstruct;
    struct varstruct;
    struct stackentry;
    struct taskstruct;
    struct callbackstruct;
    struct namehash {  // names to record indexes, open addressing
        u32 cap;
        u32 count;
        const char** keys;
        u32* values;
    };

    // Assembler state.
    asmstruct** asmrecords;  // the record table
    u32 asmcap;
    u32 asmcount;
    u32 asmcounter;  // slot and function numbers handed out
    u32 asmend;      // address after the last instruction
    asmstruct** fctlabels;  // function labels
    u32 fctlabelcount;
    u32 fctlabelcap;
    asmstruct** fctlist;  // function and object records
    u32 fctcount;
    u32 fctcap;
    namehash nodenames;   // qualified name -> symbol node
    namehash labelnames;  // label -> first label record
    namehash strings;     // literal -> string record
    namehash arraynames;  // constant array -> its last record
    compstruct** nodetable;  // the nodes that nodenames indexes
    compstruct** optwork;    // top-level nodes whose bodies are still to be scanned
    u32 optworkcount;
    u32 optworkcap;
    u32 poolstart;   // word index of the first string, 0 without strings
    u32 slotcount;   // header word 3

    // Machine state.
    varstruct* globals;
    u32 globalcount;
    u32 codewords;  // words of the loaded image (a zero guard word follows)
    taskstruct** tasks;
    taskstruct* curtask;
    u32 taskcap;
    u32 taskcount;
    u32 hostresulttype;
    i32 hostresult;
    u8 stopbits;
    u8 randomseeded;
    u8 vmfault;  // set by a helper: the running instruction ends its task
    u32 vmwork;  // text and array work of the running instruction, in steps
    u32 steplimit;  // instructions of a task in one pass: vm_steps; lowered by the fuzz targets
    u32 vmerrors;  // "vm error" lines printed since load
    u8 vmerroropen;  // the last of them has no line end (the endless loop)
    varstruct* slotchunk;  // element slots handed out from here
    u32 slotchunkleft;
    u16 emptystring;
    u32 benchmark;  // millisecond mark of benchtime
    callbackstruct* callbacks;
    u32 callbackcap;
    u32 callbackcounter;

    bool assemble(textbuffer& text, bool keep);
    compstruct* asm_getobject(const char* name, compstruct* node);
    void asm_sortobjects(compstruct* node);
    void asm_createglobalvars(compstruct* node);
    void asm_createglobalvars_post(unsigned first);
    void asm_createfunctions(compstruct* node);
    void asm_calcfunctions(unsigned first);
    bool asm_checkscope(compstruct* owner, compstruct* target);
    unsigned asm_getvarcount(compstruct* node);
    unsigned asm_getfirstvaridx(compstruct* node);
    unsigned asm_getsmallestvaridx(compstruct* node);
    unsigned asm_getjmpadr(asmstruct* record);
    void asm_listout(char* line);
    // The phases of assemble, in order.
    void asm_begin();
    bool asm_firstpass(textbuffer& text);
    void asm_labels(u32 instructions);
    u64 asm_constarrays(u32 instructions);
    u64 asm_strings(u32 instructions, u64 o);
    void asm_layout();
    u32* asm_image(u32 words);
    void asm_emit(u32* image, u32 words, u32 instructions);
    void asm_forget();

    void optimize_referenced(textbuffer& text);
    void optimize_checkreferenced(textbuffer& text, char* line, compstruct* node);
    unsigned optimize(unsigned& end);
    void optimize_delcode(unsigned index, unsigned& end);

    void load(const unsigned* image, unsigned bytes);
    void convertcode(bool tonative);
    bool run(unsigned unused1, unsigned unused2);
    void runtask(taskstruct* task);
    void stop();
    void vm_push(taskstruct* task, unsigned type, unsigned index, unsigned aux, varstruct* slot);
    void vm_pop(taskstruct* task, varstruct* slot, bool indexed, unsigned index);
    void vm_return(taskstruct* task);
    void vm_startthread(taskstruct* task);
    void vmcheckarrmem(taskstruct* task, unsigned reg, varstruct* slot);
    void vm_checkstringsize(varstruct* slot, unsigned index);
    unsigned short* vm_getwriteablestring(varstruct* slot, unsigned n);

    // Built-ins and the host interface.
    void vm_callb(taskstruct* task, unsigned n, varstruct* args);
    int vm_getint(varstruct* slot);
    int vm_getint(unsigned n);
    float vm_getreal(varstruct* slot);
    const unsigned short* vm_getstring(varstruct* slot);
    void vm_getstring(varstruct* slot, char* out);
    void vm_return(int value);

    // Helpers shared by the assembler, optimiser and machine files.
    asmstruct* asm_newrecord();
    compstruct* asm_findnode(const char* name);
    u32 namehash_find(namehash& h, const char* key, u32 len);
    void namehash_add(namehash& h, const char* key, u32 value);
    void namehash_set(namehash& h, const char* key, u32 value);
    struct vmtext;  // a text and the units that may be read from it
    bool vm_returnfrom(taskstruct* task, const stackentry* result, u32 at);
    void* vm_alloc(u32 bytes);
    void vm_free(void* p);
    void vm_charge(u64 units);
    bool vm_growbuffer(varstruct* slot, u64 bytes);
    varstruct* vm_resolve(varstruct* slot);
    bool vm_slotrange(taskstruct* task, varstruct* slot, u32 count);
    vmtext vm_text(varstruct* slot);
    bool vm_settext(varstruct* dst, const u16* a, u32 na, const u16* b, u32 nb, u32 minunits);
    varstruct* vm_element(varstruct* slot, u32 index);
    i32* vm_intarray(varstruct* slot, u32 index);
    varstruct* vm_member(taskstruct* task, varstruct* holder, u32 w);
    void vm_pushslot(taskstruct* task, stackentry* e, varstruct* slot);
    void vm_popinto(taskstruct* task, varstruct* slot, const stackentry& e);
    void vm_popindexed(taskstruct* task, varstruct* slot, const stackentry& e, u32 index);
    bool vm_pushframe(taskstruct* task, u32 kind);
    taskstruct* vm_newtask();
    unsigned vm_format(varstruct* args, unsigned fmt, unsigned params, char* out);
    void vm_callback(taskstruct* task, varstruct* args, bool remove);

private:
    nameentry* indexslot(compstruct* scope, const char* name, unsigned len, u32 visible, u32 hash);
    void indexadd(compstruct* scope, u32 pos);
    void copyobj(compstruct* dst, compstruct* src, bool full, unsigned depth);
    void postprocess(compstruct* node, unsigned depth);
    void setnames(compstruct* node);
    unsigned countvars(compstruct* node, unsigned depth);
    void dump(compstruct* node, unsigned depth);
};
TW8_MODULE_LAYOUT(tw8pl)

// An object instance: of a class, or of the class it is declared in.
inline bool isinstance(const tw8pl::compstruct* n) {
    return n && (n->kind == node_instance || n->kind == node_ownclass);
}

}  // namespace tw8

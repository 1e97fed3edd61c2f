// The script assembler and optimiser: the code image header, golden code
// words and listings, the string pool, function numbering with the text
// processor's prelude, the peephole rules, and a validator that re-decodes
// every instruction of compiled images. The golden disassemblies, listings
// and assembler texts were taken from the program's own output; each is also
// run, and its image validated, so that a wrong golden cannot pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/script/tw8pl_vmtestutil.h"

namespace {

using vmtest::assembled;
using vmtest::assemble;
using vmtest::assembletext;
using vmtest::disassemble;
using tw8::u32;

struct decoded {
    std::set<u32> starts;
    std::vector<std::string> faults;
};
decoded validate(const std::vector<u32>& img, u32 end);

// The values of global variables after a run, as "name=value" joined with
// blanks; "name[k]" is element k of an untyped array. The engine must have
// been assembled with keep, so that the names still find their nodes.
std::string values(tw8::tw8pl& e, const std::string& names) {
    std::istringstream in(names);
    std::string name, out;
    while (in >> name) {
        size_t lb = name.find('[');
        std::string var = name.substr(0, lb);
        tw8::tw8pl::compstruct* n = e.asm_findnode(var.c_str());
        std::string v = "?";
        if (n && n->slot < e.globalcount) {
            tw8::tw8pl::varstruct* s = e.vm_resolve(&e.globals[n->slot]);
            if (lb == std::string::npos) {
                v = std::to_string(e.vm_getint(s));
            } else {
                u32 k = (u32)std::stoul(name.substr(lb + 1));
                v = s->type == tw8::vt_slotarray && k < s->tablecap && s->table[k] ? std::to_string(e.vm_getint(s->table[k]))
                                                                                   : "none";
            }
        }
        out += (out.empty() ? "" : " ") + name + "=" + v;
    }
    return out;
}

// Loads an assembled image, runs one pass, and checks that the image decodes
// consistently and leaves the variables as expected.
void runchecked(tw8::tw8pl& e, const assembled& r, const std::string& names, const std::string& want,
                const std::string& what) {
    decoded d = validate(r.image, r.codeend);
    EXPECT_TRUE(d.faults.empty()) << what << ": " << (d.faults.empty() ? "" : d.faults[0]);
    std::string printed = vmtest::runonce(e, r.image);
    EXPECT_EQ(printed.find("vm error"), std::string::npos) << what << ": " << printed;
    EXPECT_EQ(values(e, names), want) << what;
}

const char* const prelude =
    "textprocessorstartvar;\n//--------------------\ngraphic(xs,ys,dpi=72) {}\n"
    "vectorgraphic(xs,ys,vxs=0,vys=0) {}\ndocument() {}\n//--------------------\ntextrotation=0;\n"
    "//--------------------\ndrawline(x1,y1,x2,y2,col=0,lw=1) {}\ndrawlineto(x,y,col=0) {}\n"
    "drawrect(x,y,xs,ys,col=0,lw=1) {}\nfillrect(x,y,xs,ys,col=0) {}\nsetpixel(x,y,col=0) {}\n"
    "gprintf(x,y,col,s,p1,p2,p3,p4,p5,p6,p7,p8) {}\ndrawarc(mx,my,rx,ry,a1,a2,am=0,col=0,lw=1) {}\n"
    "fillarc(mx,my,rx,ry,a1,a2,am=0,col=0) {}\nsetfont(fnt,size,bold=0,italic=0) {}\ntextlen(s) {}\n"
    "clear(col=0) {}\ngetfontsize() {}\n//--------------------\npath()\n{\n\tx,y,col,w;\n"
    "\topen(x,y) {}\n\tfill(col=0) {}\n\tdraw(col=0,w=1) {}\n\tline(x,y) {}\n}\n"
    "//--------------------\n";

TEST(Assembler, EmptySourceIsTheNineWordImage) {
    tw8::tw8pl e;
    assembled r = assemble(e, "", false, 0x1234);
    ASSERT_TRUE(r.ok) << r.printed;
    ASSERT_EQ(r.image.size(), 9u);
    const unsigned char* b = (const unsigned char*)r.image.data();
    EXPECT_EQ(std::string((const char*)b, 4), "tw8 ");
    EXPECT_EQ(b[4], 0xCD);
    EXPECT_EQ(b[5], 0xEF);
    EXPECT_EQ(b[6], 0x2B);
    EXPECT_EQ(b[7], 0x00);
    EXPECT_EQ(r.image[2], 36u);
    EXPECT_EQ(r.image[3], 115u);  // the parameters of the built-ins
    EXPECT_EQ(r.image[4], 0u);
    EXPECT_EQ(r.image[5], 0u);
    EXPECT_EQ(r.image[6], 0x1234u);
    EXPECT_EQ(r.image[7], 0u);
    EXPECT_EQ(r.image[8], 11u);  // return
    EXPECT_EQ(e.startvarslot, 0u);
}

struct golden {
    const char* source;  // normalised lines
    const char* code;    // disassembly from word 8
    const char* names;   // variables read after a run
    const char* result;  // their values, worked out from the source
};

// Slot 115 is the first global after the built-ins' parameters.
const golden optimised[] = {
    {"x=x+1;\n", "incg 115 | return", "x", "x=1"},
    {"x=x-1;\n", "decg 115 | return", "x", "x=-1"},
    {"y=2*3+4;\n", "setg 115 10 | return", "y", "y=10"},
    {"y=7/0;\n", "pushn24 7 | pushn24 0 | / | popg 115 | return", "y", "y=0"},
    {"x=-1;\n", "setg 115 -1 | return", "x", "x=-1"},
    {"sleep(5);\n", "sleep 5 | return", "", ""},
    {"i;\nwhile(i<10)\n{\ni++;\n}\n", "pushg 115 | pushn24 10 | jzsm 13 | incg 115 | jmp 8 | return", "i",
     "i=10"},
    {"if(1)\n{\nx=1;\n}\n", "setg 115 1 | return", "x", "x=1"},
    {"if(0)\n{\nx=1;\n}\ny=2;\n", "jmp 11 | setg 115 1 | setg 116 2 | return", "x y", "x=0 y=2"},
    {"a[i]=5;\na[i]=-1;\n",
     "pushg 116 | pushn24 5 | popg[] 115 | pushg 116 | pushn 0 -1 | popg[] 115 | return", "a[0] i",
     "a[0]=-1 i=0"},
    {"a[i]=b+c;\n", "pushg 116 | pushvng 117 | pushvng 118 | + | popg[] 115 | return", "a[0]", "a[0]=0"},
    {"add(a,b)\n{\nreturn a+b;\n}\ns=add(2,3);\n",
     "pushn24 2 | setg 116 3 | popg 115 | callgf 16 115 | popg 117 | return | pushvnr 0 | pushvnr 1 | + | "
     "popret",
     "s", "s=5"},
};

TEST(Assembler, GoldenCodeWords) {
    for (const golden& g : optimised) {
        tw8::tw8pl e;
        assembled r = assemble(e, g.source);
        ASSERT_TRUE(r.ok) << g.source << r.printed;
        EXPECT_EQ(disassemble(r.image, r.codeend), g.code) << g.source;
        runchecked(e, r, g.names, g.result, g.source);
    }
    // One-word constants are zero-extended; negative ones keep two words.
    tw8::tw8pl e;
    assembled r = assemble(e, "a[i]=5;\na[i]=-1;\n");
    EXPECT_EQ(r.image[9], 5u * 256 + 94);
    EXPECT_EQ(r.image[12], 2u);
    EXPECT_EQ(r.image[13], 0xFFFFFFFFu);
}

TEST(Assembler, GoldenListings) {
    tw8::tw8pl e;
    assembled r = assemble(e, "i=0;\nwhile(i<3)\n{\nprintf(\"%d\\n\",i);\ni++;\n}\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.listing,
              "     8: setg 115 0                      //set i 0\n"
              "     a: pushg 115                       //push i\n"
              "     b: pushn24 3\n"
              "     c: jzsm 15\n"
              "     d: setsg 1 16                      //sets printf.p0__ \"%d\\n\"\n"
              "     f: pushg 115                       //push i\n"
              "    10: popg 2                          //pop printf.p1__\n"
              "    11: callb 1 1                       //call printf\n"
              "    13: incg 115                        //inc i\n"
              "    14: jmp a\n"
              "    15: return\n"
              "    16: str \"%d\\n\"\n");
    EXPECT_TRUE(validate(r.image, r.codeend).faults.empty());
    EXPECT_EQ(vmtest::runonce(e, r.image), "0\n1\n2\n");

    tw8::tw8pl f;
    r = assemble(f, "const t\n{\n1,2,0x10\n}\nk(x)\n{\nreturn t[x];\n}\nv=k(1);\nw()\n{\n}\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.listing,
              "     8: setg 115 1                      //set k.x 1\n"
              "     a: callgf e 115                    //call k\n"
              "     c: popg 116                        //pop v\n"
              "     d: return\n"
              "    //k\n"
              "     e: pushr 0                         //push k.x\n"
              "     f: pushic[] 11                     //push t[]\n"
              "    10: popret\n"
              "    11: const[3]={0x1,0x2,0x10,}        //t\n");
    runchecked(f, r, "v", "v=2", "listing with a constant array");
}

TEST(Assembler, StringPool) {
    tw8::tw8pl e;
    assembled r = assemble(e, "s=\"abc\";\nt=\"abc\";\nu=\"\\x41\\n\";\nv=\"q\\\"\\r\\\\n\";\n");
    ASSERT_TRUE(r.ok);
    // Both "abc" stores name the same pool string.
    EXPECT_EQ(r.image[9], r.image[11]);
    u32 pool = r.image[5];
    EXPECT_EQ(r.image[9], pool);
    const tw8::u16* units = (const tw8::u16*)r.image.data();
    EXPECT_EQ(std::u16string((const char16_t*)units + 2 * pool), u"abc");
    EXPECT_EQ(std::u16string((const char16_t*)units + 2 * r.image[13]), u"A\n");
    EXPECT_EQ(std::u16string((const char16_t*)units + 2 * r.image[15]), u"q\"\r\\\\n");
    // Strings take (units + 2) / 2 words.
    EXPECT_EQ(r.image[13], pool + 2);
    EXPECT_EQ(r.image[15], pool + 4);
    EXPECT_EQ(r.image.size(), pool + 4 + 4);

    // A string case: the label's address and the pool string's address.
    tw8::tw8pl f;
    r = assemble(f, "v;\nswitch(v)\n{\ncase \"x\":\nputs(\"is x\");\n}\n");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.image[9] & 0xFF, (u32)tw8::opc_switch);
    ASSERT_EQ(r.image[10] & 0xFF, (u32)tw8::opc_cases);
    u32 label = r.image[10] >> 8, text = r.image[11];
    EXPECT_EQ(r.image[label] & 0xFF, (u32)tw8::opc_setsg);  // the case body
    units = (const tw8::u16*)r.image.data();
    EXPECT_EQ(std::u16string((const char16_t*)units + 2 * text), u"x");
}

TEST(Assembler, RemovesUnreferencedFunctions) {
    tw8::tw8pl e;
    assembled r = assemble(e, "f()\n{\nx=1;\n}\ng()\n{\nf();\n}\nh()\n{\ny=2;\n}\nk()\n{\nh();\n}\ng();\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(disassemble(r.image, r.codeend), "callg 14 0 | return | setr 0 1 | return | callg 11 115 | return");
    EXPECT_NE(r.listing.find("//opt out: h\n//opt out: k\n"), std::string::npos) << r.listing;
    EXPECT_EQ(r.listing.find("//opt out: f"), std::string::npos);
}

TEST(Assembler, PeepholeRulesOnHandWrittenText) {
    struct {
        const char* text;
        const char* code;
    } cases[] = {
        // Label merging, then the jump to the next label goes, then jz to a
        // label before return becomes retz.
        {"pushv x\njz __l1\njmp __l2\n__l1:\n__l2:\nreturn\n", "pushg 115 | retz | return"},
        // A backward jump to a merged label (only labels after a jump are
        // threaded).
        {"__l1:\n__l2:\npushv x\njz __l3\njmp __l1\n__l3:\nreturn\n", "pushg 115 | retz | jmp 8 | return"},
        // Jump threading follows one step only.
        {"jmp __l1\nreturn\n__l1:\njmp __l2\nreturn\n__l2:\njmp __l3\nreturn\n__l3:\nreturn\n",
         "jmp 10 | jmp 12 | return | return | return"},
        {"return\nreturn\npopret\nreturn\njmp __l1\njmp __l2\n__l1:\n__l2:\nreturn\n", "return | popret | return"},
        // Folding only the operators it knows, never a division by zero or
        // the one that overflows.
        {"pushn 6\npushn 3\nop /\npushn -2147483648\npushn -1\nop /\npushn 1\npushn 4\nop <<\npop x\npop x\npop x\nreturn\n",
         "pushn24 2 | pushn 0 -2147483648 | pushn 0 -1 | / | setg 115 16 | popg 115 | popg 115 | return"},
        {"pushn 3\npushn 4\nop ==\npushn 0\npushn 0\nop ||\npushn 5\npushn 2\nop %\nreturn\n",
         "pushn24 0 | pushn24 0 | pushn24 5 | pushn24 2 | % | return"},
        {"pushv x\npushv y\nop !=\njz __l1\n__l1:\nreturn\n", "pushg 115 | pushg 116 | jzneq 11 | return"},
        {"pushnr 1.5\npop x\npushs \"a\"\npop y\nreturn\n", "setgr 115 1069547520 | setsg 116 13 | return"},
    };
    for (auto& c : cases) {
        tw8::tw8pl e;
        assembled r = assembletext(e, "x;\ny;\n", c.text);
        ASSERT_TRUE(r.ok) << c.text << r.printed;
        EXPECT_EQ(disassemble(r.image, r.codeend), c.code) << c.text;
    }
    tw8::tw8pl e;
    assembled r = assembletext(e, "x;\n", "pushn 5\npushn 2\nop %\npop x\nreturn\n");
    EXPECT_EQ(r.printed, "opt const term op 25 %\n");
}

TEST(Assembler, DeletingARecordMovesTheLaterAddresses) {
    tw8::tw8pl e;
    assembled r = assembletext(e, "x;\n", "pushn 100000000\npop x\nreturn\n");
    ASSERT_TRUE(r.ok);
    // After assembling with keep the records stay: setvarint, return.
    unsigned end = r.codeend;
    u32 before = e.asmcount;
    ASSERT_GE(before, 2u);
    EXPECT_EQ(e.asmrecords[1]->address, 10u);
    e.asmcount = 2;
    e.optimize_delcode(0, end);
    EXPECT_EQ(e.asmcount, 1u);
    EXPECT_EQ(e.asmrecords[0]->type, (u32)tw8::mn_return);
    EXPECT_EQ(e.asmrecords[0]->address, 8u);
    EXPECT_EQ(end, 9u);
    EXPECT_EQ(e.asmrecords[1]->type, (u32)tw8::mn_setvarint);  // kept behind for reuse
}

TEST(Assembler, Failures) {
    tw8::tw8pl e;
    assembled r = assembletext(e, "x;\n", "pushv x\nbogus 1\nreturn\n", true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.printed, "error bogus 1\n");
    EXPECT_EQ(r.listing, "error bogus 1\n");
    EXPECT_TRUE(e.error);

    tw8::tw8pl f;
    r = assembletext(f, "x;\n", "nop\nreturn\n");
    EXPECT_FALSE(r.ok);

    tw8::tw8pl g;
    r = assembletext(g, "x;\n", "pushv x\npushv x\nop ^\npop x\nreturn\n", true);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.printed.find("error op 5e\n"), std::string::npos);
    EXPECT_NE(r.listing.find("error op 5e\n"), std::string::npos);
    EXPECT_EQ(g.code, nullptr);  // no image after a failure

    // A jump to a missing label goes to 0; a line that cannot be encoded
    // sets the error flag.
    tw8::tw8pl h;
    r = assembletext(h, "x;\n", "jmp __l9\nreturn\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(disassemble(r.image, r.codeend), "jmp 0");  // the return after it is never reached
    tw8::tw8pl k;
    r = assembletext(k, "x;\n", "free__\nreturn\n");
    EXPECT_FALSE(r.ok);
}

TEST(Assembler, PrefixNamesResolveApart) {
    std::string out = vmtest::runscript(
        "sq(x)\n{\nreturn x*x;\n}\nsqsum(a,b)\n{\nreturn sq(a)+sq(b);\n}\nprintf(\"%d %d\\n\", sq(3), "
        "sqsum(1,2));\n");
    EXPECT_EQ(out, "9 5\n");
}

// The assembler looks names up in a table built once; it must answer as the
// search from the root does, for every node of the tree.
TEST(Assembler, NameTableAgreesWithTheTreeSearch) {
    tw8::tw8pl e;
    assembled r = assemble(e, std::string(prelude) + tw8test::readfile(tw8test::sourcedir() +
                                                                        "/tests/fixtures/script/run/objectarray.src"),
                           true);
    ASSERT_TRUE(r.ok);
    std::vector<tw8::tw8pl::compstruct*> stack = {e.root};
    unsigned checked = 0;
    while (!stack.empty()) {
        tw8::tw8pl::compstruct* n = stack.back();
        stack.pop_back();
        for (unsigned i = 0; i < n->childcount; i++) stack.push_back(n->children[i]);
        if (n == e.root || !n->qname) continue;
        EXPECT_EQ(e.asm_findnode(n->qname), e.asm_getobject(n->qname, e.root)) << n->qname;
        checked++;
    }
    EXPECT_GT(checked, 300u);
    EXPECT_EQ(e.asm_findnode("nosuchname"), nullptr);
    EXPECT_EQ(e.asm_getobject("", e.root), e.root);
    EXPECT_EQ(e.asm_getobject("pat", e.root), nullptr);  // a beginning of "path" names nothing
    EXPECT_NE(e.asm_getobject("path.open.x", e.root), nullptr);
}

TEST(Assembler, BuiltinFromAMethodUsesCallb) {
    tw8::tw8pl e;
    assembled r = assemble(e, "c()\n{\nv;\nm()\n{\nputs(\"m\");\n}\n}\nc o;\no.m();\n", true);
    ASSERT_TRUE(r.ok) << r.printed;
    EXPECT_NE(disassemble(r.image, r.codeend).find("callb 2 17"), std::string::npos)
        << disassemble(r.image, r.codeend);
}

TEST(Assembler, HostFunctionsOfThePreludeAreNumberedFrom64) {
    std::string script = std::string(prelude) +
                         "graphic(1,2);\nvectorgraphic(1,2);\ndocument();\ndrawline(1,2,3,4);\n"
                         "drawlineto(1,2);\ndrawrect(1,2,3,4);\nfillrect(1,2,3,4);\nsetpixel(1,2);\n"
                         "gprintf(1,2,3,\"s\");\ndrawarc(1,2,3,4,5,6);\nfillarc(1,2,3,4,5,6);\n"
                         "setfont(\"helvetica\",12);\nn=textlen(\"abc\");\nclear(5);\ngetfontsize();\n"
                         "path p;\np.open(10,20);\np.fill(7);\np.draw(8);\np.line(30,40);\n"
                         "textrotation=9;\nprintf(\"%d\\n\", n);\n";
    tw8::tw8pl e;
    assembled r = assemble(e, script, true);
    ASSERT_TRUE(r.ok) << r.printed << r.listing;
    vmtest::host h(e);
    h.answers = true;
    h.answer = 19;
    std::string out = vmtest::runonce(e, r.image);
    EXPECT_EQ(out, "19\n");
    std::vector<int> numbers;
    for (auto& c : h.calls) numbers.push_back(c.fn);
    EXPECT_EQ(numbers, (std::vector<int>{64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 80, 81, 82, 83}));
    ASSERT_EQ(h.calls.size(), 19u);
    EXPECT_EQ(h.calls[0].ints, (std::vector<int>{1, 2, 72, 0}));   // graphic's default dpi
    EXPECT_EQ(h.calls[3].ints, (std::vector<int>{1, 2, 3, 4}));    // drawline
    EXPECT_EQ(h.calls[11].text, "helvetica");
    // The methods of path read the object's members x, y, col, w.
    EXPECT_EQ(h.calls[15].ints, (std::vector<int>{10, 20, 0, 0}));
    EXPECT_EQ(h.calls[16].ints, (std::vector<int>{10, 20, 7, 0}));
    EXPECT_EQ(h.calls[17].ints, (std::vector<int>{10, 20, 8, 1}));
    EXPECT_EQ(h.calls[18].ints, (std::vector<int>{30, 40, 8, 1}));
    // textrotation follows the start variable.
    EXPECT_NE(e.startvarslot, 0u);
    EXPECT_EQ(e.vm_getint(e.startvarslot + 1), 9);
    // The assembler keeps the number and name of every host function the
    // code calls, once each, as the script names it.
    std::vector<std::pair<unsigned, std::string>> externs;
    for (unsigned i = 0; i < e.externcount; i++) externs.push_back({e.externs[i].number, e.externs[i].name});
    std::sort(externs.begin(), externs.end());
    ASSERT_EQ(externs.size(), 19u);
    EXPECT_EQ(externs.front(), (std::pair<unsigned, std::string>{64, "graphic"}));
    EXPECT_EQ(externs[11], (std::pair<unsigned, std::string>{75, "setfont"}));
    EXPECT_EQ(externs[15], (std::pair<unsigned, std::string>{80, "p.open"}));
    EXPECT_EQ(externs.back(), (std::pair<unsigned, std::string>{83, "p.line"}));
    // A function that nothing defines is one more, and a new compile starts
    // the list anew.
    assembled again = assemble(e, std::string(prelude) + "drawline(1,2,3,4);\nnowhere(1);\nnowhere(2);\n", true);
    ASSERT_TRUE(again.ok) << again.printed;
    ASSERT_EQ(e.externcount, 2u);
    EXPECT_EQ(e.externs[0].number, 67u);
    EXPECT_STREQ(e.externs[1].name, "nowhere");
    EXPECT_EQ(e.externs[1].number, 84u);
}

// The assembler texts of tests/fixtures/script/compile, assembled as they
// stand against the tree of their sources and run; the results are worked out
// from the sources, so a golden that computes something else fails here.
TEST(Assembler, CompileGoldensRunToTheirResults) {
    std::string dir = tw8test::sourcedir() + "/tests/fixtures/script/compile/";
    struct {
        const char* name;
        const char* names;
        const char* result;
    } cases[] = {
        // The loop stops at i == 7 after adding 1, 3 and 5; the do loop
        // counts n down to 3, the switch takes its default, the while loop
        // ends at 0.
        {"control", "n i even m r q", "n=0 i=7 even=1 m=-1 r=120 q=5"},
        // p(1,2).sum() is 3, p.move(3) adds 3 and the default 1; arr[3]
        // becomes (5,0), then (6,2).
        {"classes", "s t u p.x p.y", "s=3 t=8 u=0 p.x=4 p.y=3"},
    };
    for (auto& c : cases) {
        tw8::tw8pl e;
        std::string golden = tw8test::readfile(dir + c.name + ".asm");
        assembled r = assembletext(e, tw8test::readfile(dir + c.name + ".src"), golden, false, true);
        ASSERT_TRUE(r.ok) << c.name << r.printed;
        runchecked(e, r, c.names, c.result, c.name);
    }

    // The prelude's calls reach the host with their arguments and defaults;
    // a method reads the members that open and line set.
    tw8::tw8pl e;
    assembled r = assembletext(e, tw8test::readfile(dir + "prelude.src"), tw8test::readfile(dir + "prelude.asm"),
                               false, true);
    ASSERT_TRUE(r.ok) << r.printed;
    EXPECT_TRUE(validate(r.image, r.codeend).faults.empty());
    vmtest::host h(e);
    h.nargs = 6;
    vmtest::runonce(e, r.image);
    std::vector<std::string> calls;
    for (auto& k : h.calls) {
        std::string s = std::to_string(k.fn) + ":";
        for (size_t a = 0; a < k.ints.size(); a++)
            s += " " + (k.fn == 72 && a == 3 ? k.texts[a] : std::to_string(k.ints[a]));  // gprintf's format
        calls.push_back(s);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"64: 200 100 72 0 0 0", "80: 10 20 0 0 0 0", "83: 30 40 0 0 0 0",
                                               "81: 30 40 16711680 0 0 0", "67: 0 0 10 10 0 2",
                                               "72: 5 5 0 x=%d 0 0"}));
}

// ---------------------------------------------------------------- validator

bool isjumpop(unsigned op) {
    return op == tw8::opc_jmp || op == tw8::opc_jz || op == tw8::opc_jnz || (op >= 82 && op <= 87) ||
           op == tw8::opc_jzeq || op == tw8::opc_jzneq;
}

bool iscodetargetop(unsigned op) {
    return op == tw8::opc_callg || op == tw8::opc_callgf || op == tw8::opc_callr || op == tw8::opc_callrf ||
           op == tw8::opc_pushfg || op == tw8::opc_pushfr || (op >= 72 && op <= 75) ||
           op == tw8::opc_case || op == tw8::opc_cases;
}

// Walks the instructions of an image and checks every address they hold:
// code targets are instruction starts, strings are string starts in the
// pool, constant arrays lie between the code and the pool.
decoded validate(const std::vector<u32>& img, u32 end) {
    decoded d;
    auto fault = [&](u32 a, const std::string& why) { d.faults.push_back(std::to_string(a) + ": " + why); };
    if (img.size() < 9 || img[2] != img.size() * 4) fault(0, "length word");
    u32 pool = img[5] ? img[5] : (u32)img.size();
    std::set<u32> strings;
    for (u32 a = img[5]; img[5] && a < img.size();) {
        strings.insert(a);
        const tw8::u16* u = (const tw8::u16*)img.data() + 2 * a;
        u32 n = 0;
        while (2 * a + n < 2 * img.size() && u[n]) n++;
        a += (n + 2) / 2;
    }
    for (u32 a = 8; a < end;) {
        unsigned op = img[a] & 0xFF, n = vmtest::opwords((tw8::u8)op);
        if (!n) {
            fault(a, "no instruction " + std::to_string(op));
            break;
        }
        d.starts.insert(a);
        if (op == tw8::opc_switch) {
            for (u32 k = 0; k < (img[a] >> 8); k++) {
                unsigned c = img[a + 1 + 2 * k] & 0xFF;
                if (c != tw8::opc_case && c != tw8::opc_cases) fault(a, "case pair");
            }
        }
        a += n;
    }
    for (u32 a : d.starts) {
        unsigned op = img[a] & 0xFF;
        u32 operand = img[a] >> 8, second = a + 1 < img.size() ? img[a + 1] : 0;
        if ((isjumpop(op) || iscodetargetop(op)) && !d.starts.count(operand))
            fault(a, "code target " + std::to_string(operand));
        if ((op == tw8::opc_pushs && !strings.count(operand)) ||
            ((op == tw8::opc_setsg || op == tw8::opc_setsr || op == tw8::opc_cases) && !strings.count(second)))
            fault(a, "string address");
        if ((op == tw8::opc_pushic_idx && (operand < end || operand >= pool)) ||
            (op == tw8::opc_pushcar && (second < end || second >= pool)))
            fault(a, "constant array address");
    }
    return d;
}

std::vector<std::string> runfixtures() {
    std::vector<std::string> names;
    std::string dir = tw8test::sourcedir() + "/tests/fixtures/script/run";
    for (const std::string& n : tw8test::filesending(dir, ".src")) names.push_back(dir + "/" + n);
    return names;
}

TEST(Assembler, CompiledImagesDecodeConsistently) {
    std::vector<std::string> files = runfixtures();
    ASSERT_GE(files.size(), 6u);
    files.push_back("");  // the prelude with its calls
    for (const std::string& f : files) {
        std::string src = f.empty() ? tw8test::readfile(tw8test::sourcedir() + "/tests/fixtures/script/compile/prelude.src")
                                    : tw8test::readfile(f);
        tw8::tw8pl e;
        assembled r = assemble(e, src, true);
        ASSERT_TRUE(r.ok) << f;
        decoded d = validate(r.image, r.codeend);
        EXPECT_TRUE(d.faults.empty()) << f << ": " << d.faults[0];
        EXPECT_GT(d.starts.size(), 1u) << f;
    }
}

}  // namespace

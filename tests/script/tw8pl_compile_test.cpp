// The script compiler: statements and expressions to assembler text (golden
// tables), the engine's compile life cycle, the text processor's chain, and
// hostile sources that must end with the error flag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/script/tw8pl_testutil.h"

namespace {

using tw8test::compilechain;
using tw8test::compiled;
using tw8test::compilelines;
using tw8test::joined;

// One row of the statement table. Rows compile independently of each other, so a source has to
// declare what it needs itself.
struct golden {
    const char* name;
    // These lines go to compilelines without the text processor's filters, so they are already
    // split the way the compiler reads them: a brace alone on its line and a newline after each
    // statement.
    const char* source;    // normalised lines
    // The separator is the same character as the bitwise-or operator, so the instruction op |
    // followed by pop x reads "op | | pop x" here.
    const char* expected;  // assembler lines joined with " | "
};

// Uses EXPECT and not ASSERT, so a failing row is reported under its name and the rows after it
// still run. The array arrives as a pointer, which is why the caller passes the row count.
void checktable(const golden* cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        compiled r = compilelines(cases[i].source);
        // Whatever the compiler printed is added to the failure message, because the flag alone
        // doesn't tell which construct was refused.
        EXPECT_TRUE(r.ok) << cases[i].name << "\n" << r.printed;
        EXPECT_EQ(joined(r.text), cases[i].expected) << cases[i].name;
    }
}

// Labels are numbered through the whole program in the order they are needed. An if takes two:
// with a zero, jz goes to __l1, the else part; otherwise the block runs and jmp __l2 skips it.
// Both appear even without an else. In the while row the loop owns __l1 and __l2 and the inner if
// __l3 and __l4, so break becomes jmp __l2. Function bodies come after the main program's return
// and end with a return of their own, hence "return | return" after an explicit one. A function
// with an empty body, such as g, gets no label or code.
const golden statements[] = {
    {"empty source", "", "return"},
    {"if with an empty block", "if(a)\n{\n}\n", "pushv a | jz __l1 | jmp __l2 | __l1: | __l2: | return"},
    {"if and else",
     "a,x;\nif(a)\n{\nx=1;\n}\nelse\n{\nx=2;\n}\n",
     "pushv a | jz __l1 | pushn 1 | pop x | jmp __l2 | __l1: | pushn 2 | pop x | __l2: | return"},
    {"for with an empty block runs the step",
     "for(i=0;i<3;i++)\n{\n}\n",
     "pushn 0 | pop i | __l1: | pushv i | pushn 3 | op < | jz __l2 | pushv i | pushn 1 | op + | "
     "pop i | jmp __l1 | __l2: | return"},
    {"for without parts", "for(;;)\n{\nbreak;\n}\n",
     "__l1: | pushn 1 | jz __l2 | jmp __l2 | jmp __l1 | __l2: | return"},
    {"do and while with the filters' semicolon",
     "x;\ndo\n{\nx++;\n}\nwhile(x<3);\n",
     "__l1: | pushv x | pushn 1 | op + | pop x | pushv x | pushn 3 | op < | jz __l2 | jmp __l1 | "
     "__l2: | return"},
    {"do and while without semicolon", "x;\ndo\n{\n}\nwhile(x);\n",
     "__l1: | pushv x | jz __l2 | jmp __l1 | __l2: | return"},
    {"while, if and break",
     "i;\nwhile(i)\n{\nif(i==3)\n{\nbreak;\n}\ni--;\n}\n",
     "__l1: | pushv i | jz __l2 | pushv i | pushn 3 | op == | jz __l3 | jmp __l2 | jmp __l4 | __l3: | "
     "__l4: | pushv i | pushn 1 | op - | pop i | jmp __l1 | __l2: | return"},
    {"switch with its case table",
     "v,x;\nswitch(v)\n{\ncase 1:\nx=1;\nbreak;\ncase 0x10:\nx=2;\nbreak;\ncase \"s\":\nx=3;\nbreak;\n"
     "default:\nx=4;\n}\n",
     "pushv v | switch 3 | case 1,__l1 | case 16,__l2 | case \"s\",__l3 | jmp __l4 | jmp __l5 | __l1: | "
     "pushn 1 | pop x | jmp __l5 | __l2: | pushn 2 | pop x | jmp __l5 | __l3: | pushn 3 | pop x | "
     "jmp __l5 | __l4: | pushn 4 | pop x | __l5: | return"},
    {"negative case value", "v;\nswitch(v)\n{\ncase -2:\n}\n",
     "pushv v | switch 1 | case -2,__l1 | jmp __l2 | __l1: | __l2: | return"},
    {"missing arguments take their defaults",
     "g(a,b,c=3)\n{\n}\ng(1);\n", "pushn 1 | pop g.a | pushn 3 | pop g.c | call g | return"},
    {"named arguments are not overwritten by defaults",
     "g(a=0,b=2,c=3)\n{\n}\ng(1,c=5);\n",
     "pushn 1 | pop g.a | pushn 5 | pop g.c | pushn 2 | pop g.b | call g | return"},
    {"a comparison is a positional argument", "g(a)\n{\n}\nx;\ng(x==1);\n",
     "pushv x | pushn 1 | op == | pop g.a | call g | return"},
    {"constant array with two value lines",
     "const tab=\n{\n1,2,0x1f\n4,5,\n}\nx=tab[1];\n",
     "array tab | 3 | 1 | 2 | 1f | array tab | 2 | 4 | 5 | pushn 1 | pushc[] tab | pop x | return"},
    {"declarations emit nothing", "x,y,z;\nint n[10];\nint m;\nreal r;\nr=1.5;\nm=n[2];\n",
     "pushnr 1.5 | pop r | pushn 2 | pushv[] n | pop m | return"},
    {"an element named alone emits nothing", "a;\na[3];\n", "return"},
    {"return without a value", "f()\n{\nreturn;\n}\nf();\n", "call f | return | f: | return | return"},
    {"nested functions follow their parent",
     "outer(a)\n{\ninner(b)\n{\nreturn b;\n}\nreturn inner(a);\n}\nlast()\n{\nreturn 1;\n}\ny=outer(2);\n",
     "pushn 2 | pop outer.a | callfct outer | pop y | return | outer: | pushv outer.a | "
     "pop outer.inner.b | callfct outer.inner | popret | return | return | outer.inner: | "
     "pushv outer.inner.b | popret | return | return | last: | pushn 1 | popret | return | return"},
    {"a function defined inside a block is not inlined",
     "a;\nif(a)\n{\nh()\n{\nreturn 2;\n}\nx=h();\n}\n",
     "pushv a | jz __l1 | callfct h | pop x | jmp __l2 | __l1: | __l2: | return | h: | pushn 2 | "
     "popret | return | return"},
    {"a call before the definition stores its arguments",
     "y=h(2);\nh(v)\n{\nreturn v;\n}\n",
     "pushn 2 | pop h.v | callfct h | pop y | return | h: | pushv h.v | popret | return | return"},
    {"a function passed as argument", "cb(x)\n{\n}\nsetcallback(cb,1);\n",
     "pushf cb | pop setcallback.p0__ | pushn 1 | pop setcallback.p1__ | call setcallback | return"},
    {"function keyword", "function k(a)\n{\nreturn a;\n}\nk(1);\n",
     "pushn 1 | pop k.a | call k | return | k: | pushv k.a | popret | return | return"},
    {"const char* and ref", "const char*s=\"hi\";\nx;\nref r=x;\n",
     "pushs \"hi\" | pop s | pushv x | pop r | return"},
    {"string literals with a semicolon and an escaped quote",
     "s=\"a;b\";\nt=\"q\\\"r\";\n", "pushs \"a;b\" | pop s | pushs \"q\\\"r\" | pop t | return"},
    {"continued string literal", "s=\"abc\"\n\"def\"\n\"ghi\";\nt=1;\n",
     "pushsl | \"abc\" | \"def\" | \"ghi\" | /pushsl | pop s | pushn 1 | pop t | return"},
    {"lone braces between statements", "{\nx=1;\n}\ny=2;\n", "pushn 1 | pop x | pushn 2 | pop y | return"},
};

// The division gives the number of rows and works only here, where statements is still an array
// and not yet a pointer.
TEST(Tw8plCompile, Statements) { checktable(statements, sizeof statements / sizeof *statements); }

// Has no name field: the statement itself identifies a failing case.
struct exprcase {
    // A single line without its newline, which the test adds after the declarations.
    const char* statement;
    const char* expected;  // without the final return
};

// Every case is compiled after "a,b,c,d,x,y;" and the functions f(a,b=7) and
// g(v), both extern.
const exprcase expressions[] = {
    {"x=-5;", "pushn 0 | pushn 5 | op - | pop x"},
    {"y=a+b*c;", "pushv a | pushv b | pushv c | op * | op + | pop y"},
    {"y=a*b+c;", "pushv a | pushv b | op * | pushv c | op + | pop y"},
    {"y=!a;", "pushn 0 | pushv a | op == | pop y"},
    {"y=0x1F;", "pushn 31 | pop y"},
    {"y=1.5;", "pushnr 1.5 | pop y"},
    {"y='A';", "pushn 65 | pop y"},
    {"y=a+b==c+d;", "pushv a | pushv b | pushv c | pushv d | op + | op == | op + | pop y"},
    {"y=a+b<c;", "pushv a | pushv b | pushv c | op < | op + | pop y"},
    {"y=a&&b||c;", "pushv a | pushv b | pushv c | op || | op && | pop y"},
    {"y=(a+b)*c;", "pushv a | pushv b | op + | pushv c | op * | pop y"},
    {"y=a>>>2;", "pushv a | pushn 2 | op >>> | pop y"},
    {"y=a%3-b;", "pushv a | pushn 3 | op % | pushv b | op - | pop y"},
    {"y=a<<b;", "pushv a | pushv b | op << | pop y"},
    {"a[b]+=2;", "pushv b | dup | pushv[] a | pushn 2 | op + | pop[] a"},
    {"a[b]=c[d];", "pushv b | pushv d | pushv[] c | pop[] a"},
    {"a[b]++;", "pushv b | dup | pushv[] a | pushn 1 | op + | pop[] a"},
    {"x|=4;", "pushv x | pushn 4 | op | | pop x"},
    {"x&=4;", "pushv x | pushn 4 | op & | pop x"},
    {"x*=a+1;", "pushv x | pushv a | pushn 1 | op + | op * | pop x"},
    {"x--;", "pushv x | pushn 1 | op - | pop x"},
    {"y=a--;", "pushv a | pushv a | pushn 1 | op - | pop a | pop y"},
    {"y=--a;", "pushv a | pushn 1 | op - | pop a | pushv a | pop y"},
    {"y=a-1;", "pushv a | pushn 1 | op - | pop y"},
    {"y=a*-b;", "pushv a | pushn 0 | pushv b | op - | op * | pop y"},
    {"y=a==-1;", "pushv a | pushn 0 | pushn 1 | op - | op == | pop y"},
    {"y=-(a+b);", "pushn 0 | pushv a | pushv b | op + | op - | pop y"},
    {"y=f(1,2);", "pushn 1 | pushn 2 | pop f.b | pop f.a | callfct f | pop y"},
    {"y=f(1);", "pushn 1 | pushn 7 | pop f.b | pop f.a | callfct f | pop y"},
    {"y=f(-1);", "pushn 0 | pushn 1 | op - | pushn 7 | pop f.b | pop f.a | callfct f | pop y"},
    {"f(-1,a);", "pushn 0 | pushn 1 | op - | pop f.a | pushv a | pop f.b | call f"},
    {"y=f(g(x)&&b);",
     "pushv x | pop g.v | callfct g | pushv b | op && | pushn 7 | pop f.b | pop f.a | callfct f | pop y"},
    {"f(g(x)&&b);", "pushv x | pop g.v | callfct g | pushv b | op && | pop f.a | pushn 7 | pop f.b | call f"},
    {"y=streq(a,\"x\")||streq(b,\"y\");",
     "pushv a | pushs \"x\" | pop streq.p1__ | pop streq.p0__ | callfct streq | pushv b | pushs \"y\" | "
     "pop streq.p1__ | pop streq.p0__ | callfct streq | op || | pop y"},
    {"return -1;", "pushn 0 | pushn 1 | op - | popret | return"},
    {"return a*(b+1);", "pushv a | pushv b | pushn 1 | op + | op * | popret | return"},
    {"y=unknown*2;", "pushv unknown | pushn 2 | op * | pop y"},
};

// The table fixes how operators group, which is not always as in C: a+b==c+d comes out as
// a+(b==(c+d)) and a&&b||c as a&&(b||c). Unary minus is 0-x and !a is 0==a. In a[b]+=2 the index
// is pushed once and duplicated, one copy for the load and one for the store. A call inside an
// expression pushes all its arguments first and pops them in reverse, so f(1) gives pushn 1, pushn
// 7, pop f.b, pop f.a; a call standing alone pops each argument as soon as it is computed.
TEST(Tw8plCompile, Expressions) {
    for (const exprcase& c : expressions) {
        // The empty bodies of f and g make their parameter names and the default b=7 known without
        // emitting anything, so the output holds only the code of the tested statement and the
        // closing return.
        std::string src = std::string("a,b,c,d,x,y;\nf(a,b=7)\n{\n}\ng(v)\n{\n}\n") + c.statement + "\n";
        compiled r = compilelines(src);
        EXPECT_TRUE(r.ok) << c.statement << "\n" << r.printed;
        // For a return statement the text therefore ends in two returns: one belongs to the
        // statement, the other closes the program.
        EXPECT_EQ(joined(r.text), std::string(c.expected) + " | return") << c.statement;
        // Needed besides the flag, since a diagnostic can be printed while r.ok stays true. The
        // row with the undeclared name also has to compile silently.
        EXPECT_EQ(r.printed, "") << c.statement;
    }
}

// Diagnostics go to standard output and compiling goes on.
TEST(Tw8plCompile, DiagnosticsDoNotStop) {
    // Each source holds one statement the expression compiler complains about, paired with the
    // exact text it prints.
    struct {
        const char* source;
        const char* printed;
    } cases[] = {
        {"x;\nx+5;\n", "compile_term op +\n"},
        {"x;\nx!1;\n", "t1 nch !\n"},
        {"a,b;\ny=a^b;\n", "compile_term flg4!! ^\n"},
        {"y='ab';\n", "compiler 'A' unicode!! 'ab'\n"},
        {"y=a**b;\n", "flg2 **\n"},
    };
    for (auto& c : cases) {
        // The added statement is a marker: its code can appear only if the compiler went on past
        // the complaint.
        compiled r = compilelines(std::string(c.source) + "z=1;\n");
        EXPECT_TRUE(r.ok) << c.source;
        EXPECT_EQ(r.printed, c.printed) << c.source;
        // Searches the raw text, where lines end in newlines, and not the joined form. What was
        // emitted for the faulty statement itself is left unchecked.
        EXPECT_NE(r.text.find("pushn 1\npop z\n"), std::string::npos) << c.source;
    }
}

// Classes, methods, instances and an array of objects, from a fixture of
// free-style source through the text processor's filters.
TEST(Tw8plCompile, ClassesThroughTheFilters) {
    // Each fixture is a pair with the same base name: the .src file is the input and the .asm file
    // the expected output.
    std::string dir = tw8test::sourcedir() + "/tests/fixtures/script/compile/";
    for (const char* name : {"classes", "prelude", "control"}) {
        // compilechain runs the filters before the compiler, so these sources needn't be
        // normalised like the ones in the tables.
        compiled r = compilechain(tw8test::readfile(dir + name + ".src"));
        EXPECT_TRUE(r.ok) << name << "\n" << r.printed;
        // Compares the unjoined text, so line ends in the .asm file count too.
        EXPECT_EQ(r.text, tw8test::readfile(dir + name + ".asm")) << name;
    }
}

// ---------------------------------------------------------------- the engine

TEST(Tw8plCompile, CommandCallback) {
    // A fresh engine with no pin connected and nothing compiled, so the answers below are those of
    // an idle engine.
    tw8::tw8pl e;
    EXPECT_EQ(e.command(tw8::cmd_tick), 1u);
    EXPECT_EQ(e.command(tw8::cmd_lineend), 1u);
    EXPECT_EQ(e.command(tw8::cmd_advance), 1u);
    EXPECT_EQ(e.command(tw8::cmd_seterror), 1u);
    // Any non-null address would do. Starting from one shows that the read command itself stores
    // the null checked below; a pointer that began as null would prove nothing.
    tw8::data* d = (tw8::data*)&e;
    EXPECT_EQ(e.command(tw8::cmd_readpacket, 0, 0, &d), 0u);
    EXPECT_EQ(d, nullptr);
    // With no input there is no byte to deliver, and nobyte says so, unlike the packet and line
    // reads, which answer 0.
    EXPECT_EQ(e.command(tw8::cmd_readbyte), tw8::nobyte);
    EXPECT_EQ(e.command(tw8::cmd_writestring, 0, 0, "x"), 0u);
    EXPECT_EQ(e.command(tw8::cmd_getline), 0u);
    EXPECT_EQ(e.type, tw8::type_bytestream);
    EXPECT_STREQ(e.name, "tw8pl");
}

// Compiles twice with the same engine. Names and text of the first run must be gone after the
// second, while the connection made by the owner must survive.
TEST(Tw8plCompile, RecompileStartsEmptyAndKeepsPins) {
    tw8::tw8pl e;
    tw8::textbuffer print;
    // Connected before the first compile, so that the peer check at the end covers both runs.
    tw8::connect(&e.printpin, print.inpin);
    compiled a = compilelines(e, "first=1;\n");
    // ASSERT, because the lookups that follow use e.root, which is null after a failed compile.
    ASSERT_TRUE(a.ok);
    // The third argument is the length of the name, 5 for "first" and 6 for "second". Finding the
    // name here gives the later null result its meaning: the second compile removed it.
    ASSERT_NE(e.findchild(e.root, "first", 5, false), nullptr);
    compiled b = compilelines(e, "second=2;\n");
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(joined(b.text), "pushn 2 | pop second | return");
    EXPECT_EQ(e.findchild(e.root, "first", 5, false), nullptr);
    EXPECT_NE(e.findchild(e.root, "second", 6, false), nullptr);
    // The pin must still point at the same buffer, not merely at some peer.
    EXPECT_EQ(e.printpin.peer, &print.inpin);
    // The start variable's slot and name are back at their initial values after the second run.
    EXPECT_EQ(e.startvarslot, 0u);
    EXPECT_STREQ(e.startvar, "textprocessorstartvar");
}

// A do block without its while fails in the middle of the program. The text produced so far is
// still delivered, closed by a return, and nothing of y=2 follows.
TEST(Tw8plCompile, FailureSendsTheTextAndEndsEmpty) {
    tw8::tw8pl e;
    tw8::textbuffer print;
    tw8::connect(&e.printpin, print.inpin);
    compiled r = compilelines(e, "x=1;\ndo\n{\n}\ny=2;\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(joined(r.text), "pushn 1 | pop x | __l1: | return");
    // After a failure the tree and the text buffer are gone, so code that reads e.root has to look
    // at the result of compile first.
    EXPECT_EQ(e.root, nullptr);
    EXPECT_EQ(e.asmtext, nullptr);
    // The error flag is already cleared when compile returns. The failure can be learned from the
    // return value, not from this field.
    EXPECT_EQ(e.error, 0u);
    EXPECT_EQ(e.printpin.peer, &print.inpin);
    // Without an output peer the result alone tells.
    tw8::textbuffer in;
    // The head lacks its closing parenthesis, which makes the compile fail.
    in.putline("f(a");
    in.putline("{");
    in.putline("}");
    // Only the input is connected this time, so the partial text has nowhere to go and the return
    // value must carry the failure.
    tw8::connect(&in, &e);
    // Has to exist before compile is called, or the message would be printed without being
    // recorded.
    tw8test::capture cap;
    EXPECT_FALSE(e.compile("s", true, 0));
    EXPECT_EQ(cap.text(), "compiler error\n");
    // in was declared after e and is destroyed before it, so the link is dropped here to keep e
    // from holding a pointer to a dead buffer.
    e.inpin.peer = nullptr;
}

// An engine with no input peer behaves like one given an empty source: it succeeds and emits the
// lone return.
TEST(Tw8plCompile, WithoutSourceCompilesToReturn) {
    tw8::tw8pl e;
    ASSERT_TRUE(e.compile("s", true, 7));
    EXPECT_EQ(tw8test::asmtext(e), "return\n");
    // The third argument of compile is kept in the engine unchanged.
    EXPECT_EQ(e.userword, 7u);
    EXPECT_EQ(e.root->kind, (unsigned)tw8::node_root);
    // Nothing was declared, so these 64 children are the built-in names. Adding or removing a
    // built-in changes this number.
    EXPECT_EQ(e.root->childcount, 64u);
}

TEST(Tw8plCompile, NoBuiltinsOption) {
    tw8::tw8pl e;
    // Set before compiling, because the built-in names enter the tree during the compile.
    e.nobuiltins = 1;
    compiled r = compilelines(e, "x=1;\n");
    ASSERT_TRUE(r.ok);
    // The option is a setting of the owner and must outlive the reset that a compile does.
    EXPECT_EQ(e.nobuiltins, 1);
    // Only x is left under the root, against 64 children in the test above without any source.
    EXPECT_EQ(e.root->childcount, 1u);
}

// ---------------------------------------------------------------- hostile sources

std::string repeat(const std::string& s, int n) {
    // Yields an empty string when n is zero or negative.
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

// The sizes are chosen so that one particular limit is hit first. "x=", 1,997 digits and the
// semicolon make 2,000 characters. 1,000 parentheses on each side give 2,004 characters and fail
// on line length, while 100 on each side give only 204 and reach the expression limit instead.
TEST(Tw8plCompile, HostileSourcesSetTheErrorFlag) {
    struct {
        const char* name;
        // A std::string and not a pointer, because many rows are built with repeat and the row
        // must own the result.
        std::string source;
        // The complete printed output, so a second message after the first would fail the row. An
        // empty string means that the source is refused through the flag alone, as with a do that
        // has no while.
        const char* message;
    } cases[] = {
        {"stray closing brace", "x=1;\n}\ny=2;\n", "compiler error: unbalanced braces\n"},
        {"unclosed lone brace", "{\nx=1;\n", "compiler error: unbalanced braces\n"},
        {"unclosed function body", "f(a)\n{\nx=1;\n", "compiler error: block not closed\n"},
        {"unclosed if block", "a;\nif(a)\n{\n{\nx=1;\n}\n", "compiler error: block not closed\n"},
        {"control head at the end", "a;\nwhile(a)\n", "compiler error: block not closed\n"},
        {"2,000-character line", "x=" + repeat("1", 1997) + ";\n", "compiler error: line too long\n"},
        {"2,000-character line in a block", "a;\nif(a)\n{\nx=" + repeat("1", 1997) + ";\n}\n",
         "compiler error: line too long\n"},
        {"2,000-character head", "f(" + repeat("a,", 999) + ")\n{\n}\n", "compiler error: line too long\n"},
        {"100 nested blocks", "a;\n" + repeat("if(a)\n{\n", 100) + repeat("}\n", 100),
         "compiler error: nesting too deep\n"},
        {"1,000 parentheses", "x=" + repeat("(", 1000) + "1" + repeat(")", 1000) + ";\n",
         "compiler error: line too long\n"},
        {"100 parentheses", "x=" + repeat("(", 100) + "1" + repeat(")", 100) + ";\n",
         "compiler error: expression too complex\n"},
        {"40 nested indexes", "a;\nx=" + repeat("a[", 40) + "1" + repeat("]", 40) + ";\n",
         "compiler error: expression too deep\n"},
        {"64-character name", repeat("n", 64) + "=1;\n", "compiler error: name too long\n"},
        {"do without while", "do\n{\n}\nx=1;\n", ""},
        {"head without parenthesis", "f(a\n{\n}\n", "compiler error\n"},
        {"case value that is a name", "v;\nswitch(v)\n{\ncase k:\n}\n", "compiler error: case value\ncase k:\n"},
    };
    for (auto& c : cases) {
        compiled r = compilelines(c.source);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.printed, c.message) << c.name;
    }
}

// Classes that each hold two objects of the one before double the tree with
// every level: the copies stop at the tree's size limit.
TEST(Tw8plCompile, ExponentialObjectCopies) {
    // The innermost class has two members, x and y, and is what all the later levels multiply.
    std::string src = "c0(x,y)\n{\n}\n";
    // Class number i holds two objects of class i-1, so it contains 2 to the power i objects of
    // c0. For c24 that is 16,777,216, from a source of only a few lines per class.
    for (int i = 1; i <= 24; i++) {
        std::string p = "c" + std::to_string(i - 1);
        src += "c" + std::to_string(i) + "()\n{\n" + p + " a;\n" + p + " b;\n}\n";
    }
    src += "c24 big;\n";
    compiled r = compilelines(src);
    EXPECT_FALSE(r.ok);
    // The limit must end the compile with this one message, long before a tree of that size is
    // built.
    EXPECT_EQ(r.printed, "compiler error: too many names\n");
}

// The counterpart to the hostile sources: inputs near the limits but within them, so that
// tightening a limit by accident shows up here.
TEST(Tw8plCompile, LimitsThatStillCompile) {
    // 63 nested blocks, a 1,000-character line, 60 parentheses.
    compiled r = compilelines("a;\n" + repeat("if(a)\n{\n", 62) + "x=1;\n" + repeat("}\n", 62));
    EXPECT_TRUE(r.ok) << r.printed;
    // 2 + 997 + 1 gives the 1,000 characters. Only success is checked, not the number that such a
    // long literal turns into.
    r = compilelines("x=" + repeat("1", 997) + ";\n");
    EXPECT_TRUE(r.ok) << r.printed;
    r = compilelines("x=" + repeat("(", 60) + "1" + repeat(")", 60) + ";\n");
    EXPECT_TRUE(r.ok) << r.printed;
    // Parentheses guide the grouping but emit nothing, so 60 pairs around a 1 leave the same code
    // as a plain x=1.
    EXPECT_EQ(joined(r.text), "pushn 1 | pop x | return");
}

// Garbage through the whole chain: never a crash, always an answer.
TEST(Tw8plCompile, GarbageThroughTheFilters) {
    // Mostly fragments cut off in the middle of a construct, many without a final newline. Whether
    // one compiles is left open; the test passes if all the calls return.
    const char* sources[] = {
        "}}}}{{{{", "if(", "x=\"unterminated;\n", "a[[[[1]];", "f(((;", "switch(x){case", "const",
        "do{", "x=a.b.c.d.;", ".a=1;", "int [5];", "real", "ref", "path p(", "a[1].b(", "x=)(;",
        "case 1:\ndefault:\n", "else\n{\n}\n", "return", "x=1,2,3;", "'\\''", "x=\"a\" \"b\"\n\"c\";",
    };
    for (const char* s : sources) {
        // Both routes are needed: the filters may reshape a fragment before the compiler sees it,
        // while compilelines hands it over without them.
        compiled r = compilechain(s);
        (void)r;
        compiled d = compilelines(s);
        (void)d;
    }
}

}  // namespace

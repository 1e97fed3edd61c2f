// The symbol tree: lookup and implicit declaration, qualified and
// class-qualified paths, copies of class members into objects, the host
// function order of the tree walk, and the debug dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/str.h"
#include "tests/script/tw8pl_testutil.h"

namespace {

using node = tw8::tw8pl::compstruct;
using tw8test::compilechain;
using tw8test::compilelines;
using tw8test::joined;

// Compiles small sources and then inspects the engine's symbol tree directly instead of running
// the code. Nodes are reached by walking down from the root with visibility ignored, so hidden
// parameters and copied members can be checked too; their kind, parent, cls, alias and qualified
// names are then compared. Some tests go on to look up or create nodes by hand in the tree a
// compile has left. Those steps depend on their order, because a declared node stays and is found
// by later lookups.
node* child(tw8::tw8pl& e, node* scope, const char* name) {
    return e.findchild(scope, name, (unsigned)strlen(name), false);
}

// Finds a node by its dotted path from the root.
node* at(tw8::tw8pl& e, const std::string& path) {
    node* n = e.root;
    size_t p = 0;
    while (n && p <= path.size()) {
        // For "p.sum.x" the parts are p, sum and x. The last has no dot after it, so d becomes the
        // path's size, 7, and p becomes 8, which ends the loop.
        size_t d = path.find('.', p);
        if (d == std::string::npos) d = path.size();
        n = child(e, n, path.substr(p, d - p).c_str());
        p = d + 1;
    }
    // Null as soon as one part is missing. Tests that dereference the result directly rely on the
    // compile having made that node.
    return n;
}

TEST(Tw8plSymbols, LookupAndImplicitDeclaration) {
    tw8::tw8pl e;
    auto r = compilelines(e, "g=0;\nf(a)\n{\na=1;\ng=2;\nlocal=3;\n}\n");
    ASSERT_TRUE(r.ok);
    // a=1 resolves to the parameter f.a and g=2 to the global declared by g=0. No scope knows
    // local, so it becomes a new variable of f.
    EXPECT_EQ(joined(r.text), "pushn 0 | pop g | return | f: | pushn 1 | pop f.a | pushn 2 | pop g | "
                              "pushn 3 | pop f.local | return");
    node* f = at(e, "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, (unsigned)tw8::node_function);
    EXPECT_EQ(f->paramcount, 1u);
    EXPECT_EQ(std::string(at(e, "f.a")->qname), "f.a");

    // Implicit declaration by the character after the name, in the scope asked.
    node* q = e.compile_gettype(f, "q+1;", 1, 4, 1);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->parent, f);
    EXPECT_EQ(q->kind, (unsigned)tw8::node_variable);
    EXPECT_TRUE(q->flags & tw8::nodeflag_visible);
    // The global is found from inside f, f's parameter from the root is not.
    EXPECT_EQ(e.compile_gettype(f, "g;", 1, 2, 1), at(e, "g"));
    // Although f.a exists, the lookup does not descend into f and declares a separate global
    // instead.
    node* a = e.compile_gettype(e.root, "a;", 1, 2, 1);
    EXPECT_EQ(a->parent, e.root);

    // A parameter of a built-in is not visible from a scope nested in it.
    node* print = at(e, "print");
    node* p0 = child(e, print, "p0__");
    ASSERT_NE(p0, nullptr);
    EXPECT_FALSE(p0->flags & tw8::nodeflag_visible);
    // This scope is made by hand inside print. The lookup from it passes over the hidden p0__ and
    // declares a fresh one in inner; finding the hidden one would tie the name to print's own
    // parameter.
    node* inner = e.compile_createobj(print, "inner", 5, tw8::node_function, true, nullptr);
    node* seen = e.compile_gettype(inner, "p0__;", 4, 5, 1);
    EXPECT_NE(seen, p0);
    EXPECT_EQ(seen->parent, inner);

    // A list declares every name; the last one is answered.
    node* z = e.compile_gettype(e.root, "x,y,z;", 1, 6, 0);
    ASSERT_NE(z, nullptr);
    EXPECT_STREQ(z->name, "z");
    EXPECT_NE(at(e, "x"), nullptr);
    EXPECT_NE(at(e, "y"), nullptr);

    // No declaration after characters that do not allow one.
    tw8test::capture cap;
    EXPECT_EQ(e.compile_gettype(e.root, "nope?", 4, 5, 1), nullptr);
    // The refusal is reported with the character, its hexadecimal code, 3f for "?", and the text.
    // Just these first 16 characters are compared.
    EXPECT_EQ(cap.text().substr(0, 16), "nch ? (3f) nope?");
}

TEST(Tw8plSymbols, DeclaredTypes) {
    tw8::tw8pl e;
    ASSERT_TRUE(compilelines(e, "int n[10];\nint m;\nint k=4;\nreal r;\nref q;\nplain;\n").ok);
    EXPECT_EQ(at(e, "n")->type, (unsigned)tw8::decl_int);
    EXPECT_EQ(at(e, "n")->arraysize, 10u);
    // A plain int, with or without an initial value, gets type 0, the same as a name without a
    // type word. The array form above keeps decl_int together with its size.
    EXPECT_EQ(at(e, "m")->type, 0u);
    EXPECT_EQ(at(e, "k")->type, 0u);
    EXPECT_EQ(at(e, "r")->type, (unsigned)tw8::decl_real);
    EXPECT_EQ(at(e, "q")->type, (unsigned)tw8::decl_ref);
    EXPECT_EQ(at(e, "plain")->type, 0u);
}

TEST(Tw8plSymbols, BuiltinsAndPlaceholders) {
    tw8::tw8pl e;
    ASSERT_TRUE(compilelines(e, "").ok);
    // An empty source leaves exactly the 64 built-ins under the root, so a script's first own
    // symbol gets index 64.
    ASSERT_EQ(e.root->childcount, 64u);
    const char* names[] = {"print", "printf", "puts", "sprintf", "asprintf", "streq", "strcpy"};
    for (unsigned i = 0; i < 7; i++) EXPECT_STREQ(e.root->children[i]->name, names[i]);
    // Indexes 33, 34 and 63 pin the border between named built-ins and the placeholders that fill
    // the table up to 64. Moving it would shift the numbers behind it.
    EXPECT_STREQ(e.root->children[33]->name, "getrequestparameter");
    EXPECT_STREQ(e.root->children[34]->name, "__builtin34");
    EXPECT_STREQ(e.root->children[63]->name, "__builtin63");
    unsigned params = 0;
    for (unsigned i = 0; i < 64; i++) {
        node* f = e.root->children[i];
        EXPECT_EQ(f->kind, (unsigned)tw8::node_function);
        // Every child of a built-in is a parameter. The sum over all 64 catches a changed
        // signature that the single checks below would miss.
        EXPECT_EQ(f->childcount, f->paramcount);
        params += f->childcount;
    }
    EXPECT_EQ(params, 115u);
    EXPECT_EQ(at(e, "printf")->paramcount, 16u);
    EXPECT_STREQ(at(e, "printf")->children[15]->name, "p15__");
}

// The instance is a copy of the class's members, parallel to it.
TEST(Tw8plSymbols, ObjectsCopyTheirClass) {
    tw8::tw8pl e;
    ASSERT_TRUE(compilechain(e, tw8test::readfile(tw8test::sourcedir() +
                                                  "/tests/fixtures/script/compile/classes.src"))
                    .ok);
    node* cls = at(e, "pt");
    for (const char* obj : {"p", "arr"}) {
        node* o = at(e, obj);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->kind, (unsigned)tw8::node_instance);
        // The object points to its class node itself, not to a copy, so a comparison of pointers
        // is enough.
        EXPECT_EQ(o->cls, cls);
        EXPECT_EQ(o->paramcount, cls->paramcount);
        ASSERT_EQ(o->childcount, cls->childcount);
        for (unsigned i = 0; i < cls->childcount; i++) {
            node* c = cls->children[i];
            node* k = o->children[i];
            EXPECT_STREQ(k->name, c->name);
            EXPECT_EQ(k->kind, c->kind);
            EXPECT_EQ(k->parent, o);
            // The members also keep cls set to the class, while parent leads to the object. Both
            // links are needed to build the two kinds of path checked below.
            EXPECT_EQ(k->cls, cls);
            EXPECT_EQ(k->childcount, c->childcount);
        }
    }
    // Paths: qualified by the instance, class-qualified by its class.
    EXPECT_STREQ(at(e, "p.sum.x")->qname, "p.sum.x");
    // The same node has two paths: the object's name p is replaced by its class pt, and the rest
    // stays.
    EXPECT_STREQ(at(e, "p.sum.x")->cqname, "pt.sum.x");
    EXPECT_STREQ(at(e, "arr.move.dy")->cqname, "pt.move.dy");
    EXPECT_STREQ(at(e, "pt.sum")->cqname, "pt.sum");
    // A method without parameters sees the members through aliases.
    EXPECT_EQ(at(e, "pt.sum.x")->alias, at(e, "pt.x"));
    // The alias is resolved within the object, to p.x and not to pt.x. With the class's alias, a
    // method called on p would work on the wrong variable.
    EXPECT_EQ(at(e, "p.sum.x")->alias, at(e, "p.x"));
    // dx is a parameter of move itself and stands for no member, so there is nothing to alias.
    EXPECT_EQ(at(e, "pt.move.dx")->alias, nullptr);
    EXPECT_EQ(at(e, "pt.x")->defaulttext, std::string("0"));
}

TEST(Tw8plSymbols, ObjectOfItsOwnClass) {
    tw8::tw8pl e;
    ASSERT_TRUE(compilelines(e, "node(v,w)\n{\nnode next;\n}\nnode n;\n").ok);
    node* next = at(e, "node.next");
    ASSERT_NE(next, nullptr);
    // A full copy of the class would contain another next, and so on without end. The member
    // therefore gets a kind of its own and is not expanded.
    EXPECT_EQ(next->kind, (unsigned)tw8::node_ownclass);
    EXPECT_EQ(next->cls, at(e, "node"));
    ASSERT_EQ(next->childcount, 2u);
    EXPECT_STREQ(next->children[0]->name, "var0__");
    EXPECT_STREQ(next->children[1]->name, "var1__");
    EXPECT_STREQ(next->children[1]->qname, "node.next.var1__");
    EXPECT_EQ(e.compile_countvars(at(e, "node")), 2u);
    // Copying the class into n keeps this kind, so the copy is not expanded either.
    EXPECT_EQ(at(e, "n.next")->kind, (unsigned)tw8::node_ownclass);
}

// The methods of the prelude's path take the object's members as their
// parameters, and a depth-first walk over functions and objects gives the
// host function numbers the text processor expects.
TEST(Tw8plSymbols, HostFunctionNumbersOfThePrelude) {
    tw8::tw8pl e;
    ASSERT_TRUE(compilechain(e, tw8test::readfile(tw8test::sourcedir() +
                                                  "/tests/fixtures/script/compile/prelude.src"))
                    .ok);
    std::vector<std::string> order;
    struct walker {
        static void walk(node* n, std::vector<std::string>& out) {
            for (unsigned i = 0; i < n->childcount; i++) {
                node* c = n->children[i];
                // A node is listed before its children, so path gets 64 + 15 = 79 and its methods
                // 80 to 83. Variables and classes take no number, but the walk still goes through
                // them, because functions may stand below.
                if (c->kind == tw8::node_function || c->kind == tw8::node_instance) out.push_back(c->qname);
                walk(c, out);
            }
        }
    };
    walker::walk(e.root, order);
    const char* expected[] = {"graphic",  "vectorgraphic", "document", "drawline", "drawlineto",
                              "drawrect", "fillrect",      "setpixel", "gprintf",  "drawarc",
                              "fillarc",  "setfont",       "textlen",  "clear",    "getfontsize",
                              "path",     "path.open",     "path.fill", "path.draw", "path.line"};
    // 64 built-ins and the 20 names above make 84. This has to hold before order is indexed up to
    // 83.
    ASSERT_GE(order.size(), 84u);
    for (unsigned i = 0; i < 20; i++) EXPECT_EQ(order[64 + i], expected[i]) << 64 + i;
    for (const char* m : {"path.open", "path.fill", "path.draw", "path.line", "graphic"})
        EXPECT_TRUE(at(e, m)->flags & tw8::nodeflag_extern) << m;
    // The object takes a number in the walk although it is not extern itself; its methods are.
    EXPECT_FALSE(at(e, "path")->flags & tw8::nodeflag_extern);
    EXPECT_EQ(at(e, "path.open.x")->alias, at(e, "path.x"));
    EXPECT_EQ(at(e, "path.draw.w")->alias, at(e, "path.w"));
    EXPECT_EQ(at(e, "pp.open.y")->alias, at(e, "pp.y"));
    // The first global after the start variable is textrotation.
    unsigned sv = 0;
    while (sv < e.root->childcount && !tw8::streq(e.root->children[sv]->name, "textprocessorstartvar")) sv++;
    ASSERT_LT(sv, e.root->childcount);
    // Nodes of other kinds may follow the start variable, so the search goes on to the next
    // variable.
    unsigned k = sv + 1;
    while (e.root->children[k]->kind != tw8::node_variable) k++;
    EXPECT_STREQ(e.root->children[k]->name, "textrotation");
}

TEST(Tw8plSymbols, NameLengths) {
    std::string n63(63, 'n');
    tw8::tw8pl e;
    auto r = compilelines(e, "f()\n{\n" + n63 + "=1;\n}\nf();\n");
    ASSERT_TRUE(r.ok);
    // 63 characters is the longest name accepted. With "f." in front the qualified name has 65, so
    // the limit applies to the bare name and not to the path.
    EXPECT_NE(r.text.find("pop f." + n63 + "\n"), std::string::npos);
    EXPECT_EQ(std::string(at(e, "f." + n63)->qname), "f." + n63);
    EXPECT_FALSE(compilelines(std::string(64, 'n') + "=1;\n").ok);
}

TEST(Tw8plSymbols, ChildArraysGrow) {
    std::string src;
    for (int i = 0; i < 1000; i++) src += "v" + std::to_string(i) + "=" + std::to_string(i) + ";\n";
    tw8::tw8pl e;
    ASSERT_TRUE(compilelines(e, src).ok);
    // 64 built-ins and 1000 globals. New nodes are appended in source order, so v999 has the last
    // index, 1063.
    EXPECT_EQ(e.root->childcount, 1064u);
    EXPECT_STREQ(e.root->children[1063]->name, "v999");
    EXPECT_EQ(at(e, "v500")->kind, (unsigned)tw8::node_variable);
    EXPECT_EQ(at(e, "v1000"), nullptr);

    // Large scopes keep the first match, and the first visible one.
    node* f = e.compile_createobj(e.root, "f", 1, tw8::node_function, true, nullptr);
    // The hidden d gets index 0, w0 to w49 get 1 to 50, and the two visible ones follow at 51 and
    // 52.
    node* hidden = e.compile_createobj(f, "d", 1, tw8::node_variable, false, nullptr);
    for (int i = 0; i < 50; i++) {
        std::string n = "w" + std::to_string(i);
        e.compile_createobj(f, n.c_str(), (unsigned)n.size(), tw8::node_variable, true, nullptr);
    }
    node* shown = e.compile_createobj(f, "d", 1, tw8::node_variable, true, nullptr);
    e.compile_createobj(f, "d", 1, tw8::node_variable, true, nullptr);
    EXPECT_EQ(e.findchild(f, "d", 1, false), hidden);
    // The hidden d is skipped, and of the two visible ones the earlier wins.
    EXPECT_EQ(e.findchild(f, "d", 1, true), shown);
    EXPECT_EQ(e.findchild(f, "w49", 3, true), f->children[50]);
    // Names begin at index 1, so w5 is child 6, as w49 is child 50 above.
    EXPECT_EQ(e.findchild(f, "w5", 2, false), f->children[6]);
    // Every w name starts with this letter, but a prefix is not a match; the lengths must agree
    // too.
    EXPECT_EQ(e.findchild(f, "w", 1, false), nullptr);
}

TEST(Tw8plSymbols, DebugDump) {
    tw8::tw8pl e;
    ASSERT_TRUE(compilelines(e, "pt(x)\n{\nint a[4];\nget()\n{\nreturn x;\n}\n}\npt o;\n").ok);
    tw8test::capture cap;
    e.printcompstructure(at(e, "o"), 1);
    std::string out = cap.text();
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < out.size()) {
        size_t q = out.find('\n', p);
        lines.push_back(out.substr(p, q - p));
        p = q + 1;
    }
    // Six nodes, each on a line of its own, and the closing rule.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines.back(), "--------------------");
    // After the assembler sorted the members by kind: o, o.x, o.a, then the
    // method o.get with its views o.get.x and o.get.a.
    EXPECT_EQ(lines[0].substr(0, 4), "    ");
    EXPECT_EQ(lines[0].substr(13, 8), "t= 2 o  ");
    EXPECT_EQ(lines[0].substr(48, 9), " class=pt");
    EXPECT_EQ(lines[0].substr(80, 1), "o");
    EXPECT_EQ(lines[0].substr(96, 5), " (pt)");
    EXPECT_EQ(lines[1].substr(17, 6), "t= 1 x");
    EXPECT_EQ(lines[2].substr(17, 6), "t= 1 a");
    // Without a length substr runs to the end of the line, so nothing may follow the t2 entry.
    EXPECT_EQ(lines[2].substr(160), "t2=1");
    EXPECT_EQ(lines[3].substr(0, 8), "        ");
    EXPECT_EQ(lines[3].substr(17, 8), "t= 3 get");
    EXPECT_EQ(lines[4].substr(0, 12), std::string(12, ' '));
    EXPECT_EQ(lines[4].substr(21, 6), "t= 1 x");
    EXPECT_EQ(lines[4].substr(80, 7), "o.get.x");
    EXPECT_EQ(lines[4].substr(96, 12), " (pt.get.x) ");
    // The brackets name the node the view is an alias of: the object's o.x, not the class's pt.x.
    EXPECT_EQ(lines[4].substr(144, 10), "pv (o.x)  ");
    EXPECT_EQ(lines[5].substr(144, 10), "pv (o.a)  ");
    EXPECT_EQ(lines[5].substr(160), "t2=1");
}

}  // namespace

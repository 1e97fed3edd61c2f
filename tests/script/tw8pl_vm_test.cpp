// The script virtual machine and its built-ins: raw code images for the
// instruction rules and the bounds (stack, indexes, opcodes, image header),
// compiled scripts for the built-ins, and a recording host for the extern
// calls of the host interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/sysprocess.h"
#include "tests/script/tw8pl_vmtestutil.h"

namespace {

using tw8::u32;
using vmtest::raw;
using vmtest::runonce;
using vmtest::runscript;

// Runs code on the script machine and checks what was printed, whether a task is left and what the
// globals hold. A raw image is built instruction by instruction, closed with done and passed to
// runonce, while runscript and assemble start from source text. Further passes call run on the
// same engine, so tasks and globals carry over from one pass to the next. The host tests attach a
// recording host before running and then read its list of calls. Floats enter an image as bit
// patterns.
u32 bits(float f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return v;
}

TEST(Machine, AnEndlessLoopRunsAMillionInstructionsAndStops) {
    raw r;
    // The header fills words 0 to 7, so the first instruction stands at word 8 and the jump leads
    // back to it. Two instructions a round turn the million into 500000 increments.
    r.op(tw8::opc_incg, 0).op(tw8::opc_jmp, 8);
    tw8::tw8pl e;
    bool alive = false;
    EXPECT_EQ(runonce(e, r.done(), &alive), "vm error! endless loop? vm stopped!");
    // The pass that hits the bound still reports a task; the next one finds none and leaves the
    // global alone.
    EXPECT_TRUE(alive);
    EXPECT_EQ(e.vm_getint(0u), 500000);
    EXPECT_FALSE(e.run(0, 0));
    EXPECT_EQ(e.vm_getint(0u), 500000);
}

TEST(Machine, ASleepingTaskSkipsPasses) {
    raw r;
    r.op(tw8::opc_incg, 0).op(tw8::opc_sleep, 3).op(tw8::opc_incg, 0).op(tw8::opc_return);
    tw8::tw8pl e;
    runonce(e, r.done());
    EXPECT_EQ(e.vm_getint(0u), 1);
    // After the pass that went to sleep, two passes do nothing and the third continues behind the
    // sleep, which makes 3 in all.
    EXPECT_TRUE(e.run(0, 0));
    EXPECT_TRUE(e.run(0, 0));
    EXPECT_EQ(e.vm_getint(0u), 1);
    EXPECT_TRUE(e.run(0, 0));
    EXPECT_EQ(e.vm_getint(0u), 2);
    // The pass that reached the return still answered true; false comes with the next one.
    EXPECT_FALSE(e.run(0, 0));

    // The built-in sleep with 0 sleeps one pass.
    tw8::tw8pl f;
    EXPECT_EQ(runscript(f, "n=0;\nsleep(n);\nputs(\"x\");\n"), "");
    tw8test::capture cap;
    EXPECT_TRUE(f.run(0, 0));
    EXPECT_EQ(cap.text(), "x\n");
}

TEST(Machine, OpcodesOutsideTheSetEndTheTask) {
    struct {
        // A word holds its opcode in the low byte and its operand in the 24 bits above, so 8u << 8
        // is operand 8.
        std::vector<u32> code;
        // The message gives the opcode in decimal and its word in hexadecimal. A missing second
        // word is reported at the instruction it belongs to, while running off the end reads as
        // opcode 0 at the next word, 9.
        const char* printed;
    } cases[] = {
        {{10u << 0 | 8u << 8}, "vm error 10 at 8\n"},  // jnz
        {{0}, "vm error 0 at 8\n"},
        {{104}, "vm error 104 at 8\n"},
        {{255}, "vm error 255 at 8\n"},
        {{(u32)tw8::opc_incg}, "vm error 0 at 9\n"},  // runs off the end of the image
        {{(u32)tw8::opc_pushn}, "vm error 2 at 8\n"},  // its second word is missing
    };
    for (auto& c : cases) {
        raw r;
        for (u32 w : c.code) r.w.push_back(w);
        tw8::tw8pl e;
        bool alive;
        EXPECT_EQ(runonce(e, r.done(), &alive), c.printed);
        EXPECT_FALSE(e.run(0, 0));
    }
}

// A value to push or to expect. The flag is needed because the 32 bits alone do not tell an
// integer from a float.
struct operand {
    bool real;
    u32 v;
};
operand I(tw8::i32 v) { return {false, (u32)v}; }
operand R(float f) { return {true, bits(f)}; }

TEST(Machine, Arithmetic) {
    struct {
        // a is pushed first and is the left operand: 7 and 2 with div give 3.
        operand a, b;
        // An integer meeting a real is converted in arithmetic and ordering, so 1 + 1.5 is 2.5 and
        // 1.5 < 2 holds. Equality compares the raw bits instead: integer 1 and real 1.0 differ.
        tw8::u8 op;
        // Integers wrap, and division truncates toward zero, -7 / 2 being -3. A zero divisor gives
        // 0, and INT32_MIN / -1 stays INT32_MIN; in plain C++ both are undefined. Shift counts are
        // taken modulo 32, so 1 shifted left by 33 is 2.
        operand want;
    } cases[] = {
        {I(1), R(1.0f), tw8::opc_eq, I(0)},  // raw values compare
        {I(1), R(1.5f), tw8::opc_add, R(2.5f)},
        {R(1.5f), I(2), tw8::opc_lt, I(1)},
        {I(7), I(2), tw8::opc_div, I(3)},
        {I(-7), I(2), tw8::opc_div, I(-3)},
        {I(-7), I(2), tw8::opc_mod, I(-1)},
        {I(5), I(0), tw8::opc_div, I(0)},
        {I(5), I(0), tw8::opc_mod, I(0)},
        {I(INT32_MIN), I(-1), tw8::opc_div, I(INT32_MIN)},
        {I(INT32_MIN), I(-1), tw8::opc_mod, I(0)},
        {I(INT32_MAX), I(1), tw8::opc_add, I(INT32_MIN)},
        {I(INT32_MIN), I(1), tw8::opc_sub, I(INT32_MAX)},
        {I(0x10000), I(0x10000), tw8::opc_mul, I(0)},
        {I(1), I(33), tw8::opc_shl, I(2)},
        {I(-16), I(2), tw8::opc_shr, I(-4)},
        {I(-1), I(28), tw8::opc_lsr, I(15)},
        {I(3), I(0), tw8::opc_andand, I(0)},
        {I(0), I(5), tw8::opc_oror, I(1)},
        {I(6), I(3), tw8::opc_and, I(2)},
        {I(6), I(3), tw8::opc_or, I(7)},
        {I(2), I(2), tw8::opc_ge, I(1)},
        {R(2.0f), R(2.5f), tw8::opc_le, I(1)},
        {R(1.0f), R(0.0f), tw8::opc_div, R(INFINITY)},
        {R(3.0f), I(2), tw8::opc_ne, I(1)},
    };
    for (auto& c : cases) {
        raw r;
        // The two-word push carries a full 32-bit value. INT32_MIN and float patterns would not
        // fit the 24 operand bits of a one-word push.
        for (const operand& o : {c.a, c.b}) r.op2(o.real ? tw8::opc_pushnr : tw8::opc_pushn, 0, o.v);
        r.op(c.op).op(tw8::opc_popg, 0).op(tw8::opc_return);
        tw8::tw8pl e;
        EXPECT_EQ(runonce(e, r.done()), "") << (int)c.op;
        // A comparison of reals still yields an integer, so the type is checked apart from the
        // bits.
        EXPECT_EQ(e.globals[0].type, c.want.real ? (u32)tw8::vt_real : (u32)tw8::vt_int) << (int)c.op;
        EXPECT_EQ((u32)e.globals[0].value, c.want.v) << (int)c.op << " " << c.a.v << " " << c.b.v;
    }
}

TEST(Machine, ConstantsAndConversions) {
    raw r;
    r.op(tw8::opc_pushn24, 0xFFFFFF).op(tw8::opc_popg, 0);
    // 3e9 and -3e9 lie outside the 32-bit range and are clamped to its ends when read as integers.
    // Plain C++ leaves such a conversion undefined, and that of NaN as well.
    r.op2(tw8::opc_setgr, 1, bits(3e9f)).op2(tw8::opc_setgr, 2, bits(-3e9f)).op2(tw8::opc_setgr, 3, 0x7FC00000);
    r.op2(tw8::opc_setgr, 4, bits(-2.75f)).op(tw8::opc_return);
    tw8::tw8pl e;
    runonce(e, r.done());
    EXPECT_EQ(e.vm_getint(0u), 0xFFFFFF);  // one-word constants are never negative
    EXPECT_EQ(e.vm_getint(1u), INT32_MAX);
    EXPECT_EQ(e.vm_getint(2u), INT32_MIN);
    EXPECT_EQ(e.vm_getint(3u), 0);  // NaN
    // The fraction is cut off toward zero; rounding down would give -3.
    EXPECT_EQ(e.vm_getint(4u), -2);
    EXPECT_FLOAT_EQ(e.vm_getreal(&e.globals[4]), -2.75f);
    // 16777215 is 2^24 - 1, which a float still holds exactly.
    EXPECT_FLOAT_EQ(e.vm_getreal(&e.globals[0]), 16777215.0f);
    // A number beyond the last global answers 0.
    EXPECT_EQ(e.vm_getint(100000u), 0);
}

TEST(Machine, FusedJumps) {
    struct {
        operand a, b;
        tw8::u8 op;
        // These instructions jump when their condition is false: 1 < 2 holds, so jzsm falls
        // through, and 2 < 1 does not, so it jumps. jzeq compares raw bits like eq and therefore
        // jumps for 1 and 1.0.
        bool jumps;
    } cases[] = {
        {I(1), I(2), tw8::opc_jzsm, false}, {I(2), I(1), tw8::opc_jzsm, true},
        {R(2.5f), I(2), tw8::opc_jzgr, false}, {I(2), I(2), tw8::opc_jzgreq, false},
        {I(3), I(2), tw8::opc_jzsmeq, true}, {I(1), R(1.0f), tw8::opc_jzeq, true},
        {I(4), I(4), tw8::opc_jzneq, true}, {I(1), I(0), tw8::opc_jzandand, true},
        {I(0), I(0), tw8::opc_jzoror, true}, {I(0), I(7), tw8::opc_jzoror, false},
    };
    for (auto& c : cases) {
        raw r;
        for (const operand& o : {c.a, c.b}) r.op2(o.real ? tw8::opc_pushnr : tw8::opc_pushn, 0, o.v);
        // The target lies behind code not yet written, so the place of the jump is kept and
        // patched once the incg has been added. Global 0 ends at 1 only if the jump was not taken.
        u32 j = r.here();
        r.op(c.op).op(tw8::opc_incg, 0);
        r.patch(j, r.here());
        r.op(tw8::opc_return);
        tw8::tw8pl e;
        runonce(e, r.done());
        EXPECT_EQ(e.vm_getint(0u), c.jumps ? 0 : 1) << (int)c.op;
    }
}

TEST(Machine, IntArraysGrowInSteps) {
    // Index 10 needs 44 bytes and gets 512, index 100 needs 404 and gets 768, so room is left for
    // later stores.
    for (auto [index, bytes] : {std::pair<u32, u32>{10, 512}, {100, 768}}) {
        raw r;
        // The index is pushed before the value; the store expects the value on top.
        r.op(tw8::opc_pushn24, index).op(tw8::opc_pushn24, 7).op(tw8::opc_popig_idx, 0).op(tw8::opc_return);
        tw8::tw8pl e;
        EXPECT_EQ(runonce(e, r.done()), "");
        const tw8::tw8pl::varstruct& a = e.globals[0];
        EXPECT_EQ(a.type, (u32)tw8::vt_intarray);
        EXPECT_EQ(a.capacity, bytes);
        const tw8::i32* el = (const tw8::i32*)a.buffer;
        // Every other element must read 0, so the whole buffer has to be cleared when allocated,
        // not just the part up to the index.
        for (u32 i = 0; i < bytes / 4; i++) EXPECT_EQ(el[i], i == index ? 7 : 0) << i;
    }
}

TEST(Machine, TheStackIsBounded) {
    // 127 values fit above the end frame; the next push ends the task.
    raw r;
    for (int i = 0; i < 128; i++) r.op(tw8::opc_pushn24, 1);
    r.op(tw8::opc_return);
    tw8::tw8pl e;
    // The 128th push stands at word 8 + 127 = 135, which is 87 in hexadecimal.
    EXPECT_EQ(runonce(e, r.done()), "vm error 94 at 87\n");
    EXPECT_FALSE(e.run(0, 0));

    raw u;
    // Only the end frame is on the stack, so add has no operands to take.
    u.op(tw8::opc_add).op(tw8::opc_return);
    tw8::tw8pl f;
    EXPECT_EQ(runonce(f, u.done()), "vm error 13 at 8\n");

    // Endless recursion runs out of frames.
    raw c;
    // The call's target is its own word, so every round adds a frame and none is ever taken off.
    c.op2(tw8::opc_callg, 8, 0);
    tw8::tw8pl g;
    EXPECT_EQ(runonce(g, c.done()), "vm error 18 at 8\n");

    // A value where return expects its frame.
    raw v;
    // The 5 lies above the end frame, so return at word 9 meets a value and stops instead of using
    // it as a place to go back to.
    v.op(tw8::opc_pushn24, 5).op(tw8::opc_return);
    tw8::tw8pl h;
    EXPECT_EQ(runonce(h, v.done()), "vm error returntype 0 at 9 stk 1\n");
}

TEST(Machine, HugeOrNegativeIndexesAreErrors) {
    struct {
        tw8::u8 store;
        // Read as signed numbers, 0xFFFFFFFF is -1 and 0x80000000 is INT32_MIN. 1 << 20 is
        // positive but still beyond what an array may hold.
        u32 index;
    } cases[] = {
        {tw8::opc_popg_idx, 0xFFFFFFFFu}, {tw8::opc_popg_idx, 1u << 20},
        {tw8::opc_popig_idx, 1u << 20},   {tw8::opc_popig_idx, 0x80000000u},
    };
    for (auto& c : cases) {
        raw r;
        r.op2(tw8::opc_pushn, 0, c.index).op(tw8::opc_pushn24, 1).op(c.store, 0).op(tw8::opc_return);
        tw8::tw8pl e;
        // The two-word push fills words 8 and 9 and the value's push word 10, so the store stands
        // at 11, hexadecimal b.
        EXPECT_EQ(runonce(e, r.done()), "vm error " + std::to_string(c.store) + " at b\n");
    }
    // A string written far beyond its text.
    tw8::tw8pl e;
    // Opcode and position depend on the compiled code, so only the start of the message is
    // compared. Had the store gone through, the output would begin with "after".
    EXPECT_EQ(runscript(e, "s=\"ab\";\ni=4000000;\ns[i]=65;\nputs(\"after\");\n").substr(0, 9), "vm error ");
    // A character read beyond the text gives 0.
    EXPECT_EQ(runscript("s=\"ab\";\nprintf(\"%d %d %d\\n\", s[1], s[2], s[5000]);\n"), "98 0 0\n");
}

TEST(Machine, WorkOnLargeTextsCountsAgainstTheBound) {
    // A text of 2^20 units measured again and again: the pass ends like an
    // endless loop long before a million instructions.
    tw8::tw8pl e;
    EXPECT_EQ(runscript(e, "s=\"x\";\nfor(i=0;i<20;i++)\n{\nstrcat(s,s);\n}\nwhile(1)\n{\nn=strlen(s);\n}\n"),
              "vm error! endless loop? vm stopped!");
    // Twenty doublings of one character make 2^20, and strlen ran at least once before the stop.
    // Slots 0 to 114 match the 115 parameters of the built-ins.
    EXPECT_EQ(e.vm_getint(117u), 1 << 20);  // n, after s and i
    // Texts end at 2^21 units: one more doubling is a vm error.
    EXPECT_EQ(runscript("s=\"x\";\nfor(i=0;i<25;i++)\n{\nstrcat(s,s);\n}\nputs(\"after\");\n").substr(0, 14),
              "vm error 17 at");
}

TEST(Machine, ReferencesAndArrayReads) {
    // g1[0] = 5; g2 becomes a reference to g1; a frame based at g2 reads
    // through the reference, a global read uses g2's own table.
    raw r;
    r.op(tw8::opc_pushn24, 0).op(tw8::opc_pushn24, 5).op(tw8::opc_popg_idx, 1);
    r.op2(tw8::opc_pushog, 1, 1).op(tw8::opc_popg, 2);
    u32 call = r.here();
    // The target 0 is filled in by the patch below. The 2 is the frame's base, so slot 0 inside
    // the called code is g2.
    r.op2(tw8::opc_callg, 0, 2);
    r.op(tw8::opc_pushn24, 0).op(tw8::opc_pushg_idx, 2).op(tw8::opc_popg, 3).op(tw8::opc_return);
    r.patch(call, r.here());
    r.op(tw8::opc_pushn24, 0).op(tw8::opc_pushr_idx, 0).op(tw8::opc_popg, 4).op(tw8::opc_return);
    tw8::tw8pl e;
    EXPECT_EQ(runonce(e, r.done()), "");
    EXPECT_EQ(e.vm_getint(4u), 5);
    EXPECT_EQ(e.vm_getint(3u), 0);
    // The indexed global read left g2 with a table of its own, which is where the 0 in g3 comes
    // from.
    EXPECT_EQ(e.globals[2].type, (u32)tw8::vt_slotarray);
}

TEST(Machine, Strings) {
    // Assigning a string shares the buffer.
    EXPECT_EQ(runscript("sprintf(a, \"abc\");\nb=a;\na[0]=0x41;\nputs(b);\n"), "Abc\n");
    // A character stored into a pool string copies the pool text first.
    EXPECT_EQ(runscript("s=\"xyz\";\ns[0]=0x58;\nputs(s);\n"), "Xyz\n");
    // list[i]=s stores the string, not its value.
    EXPECT_EQ(runscript("s=\"one\";\nlist[2]=s;\nputs(list[2]);\n"), "one\n");
    // A text appended to itself.
    EXPECT_EQ(runscript("s=\"ab\";\nstrcat(s,s);\nstrcat(s,s);\nputs(s);\nstrcpy(t,s);\nstrcat(t,\"!\");\nputs(t);\nputs(s);\n"),
              "abababab\nabababab!\nabababab\n");
}

TEST(Machine, AFunctionWithoutValueGivesZero) {
    // The addition pops two operands, so the call must leave something on the stack even though f
    // returns nothing: 0 + 5 prints 5.
    EXPECT_EQ(runscript("f()\n{\nx=1;\n}\ny=f()+5;\nprintf(\"%d\\n\",y);\n"), "5\n");
}

TEST(Machine, ExitEndsTheScriptButNotTheProgram) {
    tw8::tw8pl e;
    // f goes on as a thread of its own and falls asleep, while the caller continues and prints
    // "before". exit then ends the sleeping thread too, so "thread" never appears.
    EXPECT_EQ(runscript(e, "f()\n{\nstartthread();\nsleep(1);\nputs(\"thread\");\n}\nf();\nputs(\"before\");\nexit();\nputs(\"after\");\n"),
              "before\n");
    // Only the script's tasks end; the process is not asked to stop.
    EXPECT_EQ(tw8::process->stop, 0);
    EXPECT_FALSE(e.run(0, 0));
}

TEST(Machine, TasksStartedBySleepingThreads) {
    tw8::tw8pl e;
    // startthread lets the caller go on while the rest of f becomes a second task. The main script
    // finishes in the first pass, yet the engine stays alive for the sleeper, which wakes on the
    // second pass after it.
    EXPECT_EQ(runscript(e, "f()\n{\nstartthread();\nsleep(2);\nputs(\"t\");\n}\nf();\nputs(\"main\");\n"), "main\n");
    tw8test::capture cap;
    EXPECT_TRUE(e.run(0, 0));
    EXPECT_EQ(cap.text(), "");
    EXPECT_TRUE(e.run(0, 0));
    EXPECT_EQ(cap.text(), "t\n");
    EXPECT_FALSE(e.run(0, 0));
}

TEST(Machine, LoadRejectsBrokenHeaders) {
    raw good;
    good.op(tw8::opc_return);
    // Eight header words and the return make nine words, 36 bytes.
    std::vector<u32> img = good.done();
    struct {
        // Word 2 is the length in bytes, word 3 the number of slots and word 5 the start of the
        // pool, counted in words. The error names the word that was refused.
        unsigned word;
        u32 value;
        unsigned bytes;
        const char* printed;
    } cases[] = {
        {2, 36, 20, "vm error 0 at 2\n"},       // shorter than a header
        {2, 16, 36, "vm error 0 at 2\n"},       // a length word below the header
        {5, 4, 36, "vm error 0 at 5\n"},        // a pool inside the header
        {5, 100, 36, "vm error 0 at 5\n"},      // a pool beyond the end
        {3, 1u << 21, 36, "vm error 0 at 3\n"}, // more slots than a script may have
    };
    for (auto& c : cases) {
        std::vector<u32> bad = img;
        // Each case spoils a fresh copy of the valid image, so no error can come from an earlier
        // case. The first case leaves the word correct and shortens the byte count instead.
        bad[c.word] = c.value;
        tw8::tw8pl e;
        tw8test::capture cap;
        e.load(bad.data(), c.bytes);
        // A refused image leaves no task, so running the engine afterwards is harmless and adds no
        // output.
        EXPECT_FALSE(e.run(0, 0));
        EXPECT_EQ(cap.text(), c.printed) << c.word;
    }
    // A length word beyond the bytes given: the bytes count.
    std::vector<u32> longer = img;
    longer[2] = 400;
    tw8::tw8pl e;
    EXPECT_EQ(runonce(e, longer), "");
}

TEST(Machine, ImagesInTheOtherByteOrderAreConverted) {
    tw8::tw8pl e;
    vmtest::assembled r = vmtest::assemble(e, "puts(\"hi\");\nx=258;\n");
    ASSERT_TRUE(r.ok);
    e.load(r.image.data(), (unsigned)r.image.size() * 4);
    // Converts the loaded code in place to the other byte order; the copy taken next serves as the
    // foreign image.
    e.convertcode(false);
    std::vector<u32> foreign(e.code, e.code + e.codelen / 4);
    // Word 4 marks the byte order: all bits set in a foreign image, 0 in a native one.
    EXPECT_EQ(foreign[4], 0xFFFFFFFFu);
    EXPECT_EQ(foreign[8], __builtin_bswap32(r.image[8]));
    u32 pool = r.image[5];
    // The pool holds 16-bit units, so bytes are swapped within each half and the halves keep their
    // places: 0x00690068 becomes 0x69006800. Swapping whole words, as for the code, would exchange
    // neighbouring characters.
    EXPECT_EQ(foreign[pool], (r.image[pool] >> 8 & 0x00FF00FF) | (r.image[pool] << 8 & 0xFF00FF00));
    for (u32 i = 0; i < 8; i++)
        if (i != 4) { EXPECT_EQ(foreign[i], r.image[i]); }
    tw8::tw8pl f;
    EXPECT_EQ(runonce(f, foreign), "hi\n");
    // Loading noticed the mark, converted the code back and cleared the mark.
    EXPECT_EQ(f.code[4], 0u);
}

// ---------------------------------------------------------------- host interface

TEST(Host, ExternCallsReachTheHost) {
    tw8::tw8pl e;
    vmtest::assembled r = vmtest::assemble(
        e, "ext(a,b) {}\nx=ext(3,4);\nprintf(\"%d\\n\",x);\ny=ext(5,6);\nprintf(\"%d\\n\",y);\nz=\"\xc3\xa9t\xc3\xa9\";\next(z);\n",
        true);
    ASSERT_TRUE(r.ok) << r.printed;
    vmtest::host h(e);
    h.answers = true;
    h.answer = 42;
    // Only the first call gets an answer, so the second 42 shows that the result is kept.
    h.answercount = 1;
    // The result stays until the next vm_return.
    EXPECT_EQ(runonce(e, r.image), "42\n42\n");
    ASSERT_EQ(h.calls.size(), 3u);
    // The 64 built-ins take numbers 0 to 63, so the script's first extern function is 64.
    EXPECT_EQ(h.calls[0].fn, 64);
    EXPECT_EQ(h.calls[0].ints[0], 3);
    EXPECT_EQ(h.calls[0].ints[1], 4);
    EXPECT_EQ(h.calls[1].ints[0], 5);
    // The text reaches the host as UTF-8 again.
    EXPECT_EQ(h.calls[2].text, "\xc3\xa9t\xc3\xa9");

    // Without a peer nothing is sent and the result is the last one.
    tw8::tw8pl f;
    r = vmtest::assemble(f, "ext(a) {}\nx=ext(1);\nprintf(\"%d\\n\",x);\n", true);
    // Sets the result beforehand, so the unanswered call has something to return.
    f.vm_return(7);
    EXPECT_EQ(runonce(f, r.image), "7\n");
}

TEST(Host, CallbacksNotifyTheHost) {
    tw8::tw8pl e;
    vmtest::assembled r = vmtest::assemble(
        e, "cb()\n{\nputs(\"cb\");\n}\nsetcallback(cb, 5);\ndelcallback(cb);\ndelcallback(cb);\n", true);
    ASSERT_TRUE(r.ok) << r.printed;
    vmtest::host h(e);
    EXPECT_EQ(runonce(e, r.image), "");
    // Three calls in the script but two at the host: once the callback is removed, the second
    // delcallback has nothing to report.
    ASSERT_EQ(h.calls.size(), 2u);
    EXPECT_EQ(h.calls[0].fn, 11);
    EXPECT_EQ(h.calls[0].ints[0], 1);  // the function reference became the id
    EXPECT_EQ(h.calls[0].ints[1], 5);
    EXPECT_EQ(h.calls[1].fn, 17);
    EXPECT_EQ(h.calls[1].ints[0], 1);
}

TEST(Host, ThePrintPinTakesTheOutput) {
    tw8::tw8pl e;
    vmtest::assembled r = vmtest::assemble(e, "printf(\"a%d\", 1);\nputs(\"b\");\nprinttimestamp(\"t\");\n", true);
    tw8::textbuffer out;
    // The pin must be connected before the run; the output then goes to the buffer and runonce
    // captures nothing.
    tw8::connect(&e.printpin, out.inpin);
    std::string printed = runonce(e, r.image);
    EXPECT_EQ(printed, "");
    std::string text(out.text, out.textlen);
    // The text behind the "t " is a time and changes from run to run, so only the first six
    // characters are compared.
    EXPECT_EQ(text.substr(0, 6), "a1b\nt ") << text;
}

// ---------------------------------------------------------------- built-ins

TEST(Builtins, Table) {
    struct {
        // Each source is a whole script run on a fresh engine, so no variables carry over between
        // rows.
        const char* source;
        // After getline has reported the end, the next call starts over with the first line. A
        // length of 0 makes substring take the rest. printf has 16 parameters, one being the
        // format, so twenty %d print 15 values and the others nothing. sprintf cuts the 2048
        // characters of %s to 960.
        const char* printed;
    } cases[] = {
        {"t=\"a\\r\\nb\\r\\nc\";\nwhile(getline(t,l))\n{\nputs(l);\n}\nr=getline(t,l);\nprintf(\"%d %s\\n\",r,l);\n",
         "a\nb\nc\n1 a\n"},
        {"t=\"a,,b\";\nwhile(getcomma(t,l))\n{\nprintf(\"<%s>\",l);\n}\nputs(\"\");\n", "<a><><b>\n"},
        {"s=\"abcd\";\nputs(substring(s,2,0));\nx=substring(s,4,0);\nprintf(\"%d\\n\",x);\ny=substring(s,9,2);\n"
         "printf(\"[%s]\\n\",y);\nputs(substring(s,1,2));\n",
         "cd\n0\n[]\nbc\n"},
        {"printf(\"%d %d %d\\n\", charpos(\"xA\", 0x141), charpos(\"x\\x80\", 0x80), charpos(\"ab\", 0x62));\n", "1 -1 1\n"},
        {"printf(\"%d %d %f %d\\n\", floor(0-1.5), abs(0-3), real(2), floor(7));\n", "-2 3 2.0 7\n"},
        {"printf(\"%f %f\\n\", abs(0-2.5), sin(0)+cos(0));\n", "2.5 1.0\n"},
        {"printf(\"%5d|%s\\n\", 42, \"x\");\n", "   42|x\n"},
        {"printf(\"%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d|\\n\");\n", "000000000000000|\n"},
        {"printf(\"100%% %c\\n\", 65);\n", "100% A\n"},
        {"printf(\"%d %d %d\\n\", strlen(\"\"), strlen(\"abc\"), strlen(\"\xc3\xa9\"));\n", "0 3 1\n"},
        {"printf(\"%d %d %d\\n\", stringpos(\"aaab\",\"ab\"), stringpos(\"abc\",\"x\"), stringpos(\"abc\",\"\"));\n",
         "2 -1 0\n"},
        {"printf(\"%d %d %d\\n\", streq(\"a\",\"a\"), streq(\"a\",\"ab\"), streqbegin(\"ab\",\"a\"));\n", "1 0 1\n"},
        {"printf(\"%d\\n\", atoi(\"-42x\")+1);\n", "-41\n"},
        {"s=\"ABC\";\nstr_tolower(s);\nputs(s);\nputs(\"ABC\");\n", "abc\nabc\n"},
        {"int a[4];\na[2]=5;\na[3]=6;\nset0(a,3);\nprintf(\"%d %d\\n\", a[2], a[3]);\n", "0 6\n"},
        {"printf(\"%d\\n\", random(0));\n", "0\n"},
        {"x=random(5);\nif(x<6)\n{\nputs(\"ok\");\n}\n", "ok\n"},
        {"printf(\"%d\\n\", tw8plinfo(2)>0);\n", "1\n"},
        {"print(1);\nstr_makecleanandsmall(1);\n", "callb 0\ncallb 32\n"},
        {"benchtime(\"\");\n", ""},
        {"s=\"x\";\nfor(i=0;i<11;i++)\n{\nstrcat(s,s);\n}\nsprintf(t,\"%s\",s);\nprintf(\"%d %d\\n\",strlen(s),strlen(t));\n",
         "2048 960\n"},
        {"sprintf(t,\"%d-%s\",7,\"a\");\nasprintf(t,\"+%d\",8);\nasprintf(t,\"+%d\",9);\nputs(t);\n", "7-a+8+9\n"},
    };
    for (auto& c : cases) EXPECT_EQ(runscript(c.source), c.printed) << c.source;
}

TEST(Builtins, FormattingIsBounded) {
    std::string out = runscript("s=\"x\";\nfor(i=0;i<11;i++)\n{\nstrcat(s,s);\n}\nprintf(\"%s\\n\", s);\nputs(\"\");\n");
    // Eleven doublings give 2048 characters, and printf's output is cut at 1000, its own line
    // break included. The one expected here comes from puts.
    EXPECT_EQ(out, std::string(1000, 'x') + "\n");
    // A long text reaches puts whole.
    out = runscript("s=\"y\";\nfor(i=0;i<11;i++)\n{\nstrcat(s,s);\n}\nputs(s);\n");
    EXPECT_EQ(out, std::string(2048, 'y') + "\n");
}

}  // namespace

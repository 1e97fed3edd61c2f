// The module framework: calls through pins, the current pin, connect and its
// '@' order, life cycle of the pins, and the data record defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/module.h"
#include "runtime/bytebuffer.h"
#include "runtime/textbuffer.h"

namespace {

// mock::concb appends one record for each callback it gets, and the tests read the vector back as
// an ordered trace of which module was told what. ptr and curpin are only compared as addresses,
// since the pins behind them go away with their modules. The vector outlives each test, so a test
// clears it before it looks at entries.
struct callrecord {
    std::string module;
    unsigned cmd;
    const void* ptr;
    const tw8::pin* curpin;
};
std::vector<callrecord> calls;

struct mock : tw8::module {
    // curpin is copied while the callback runs because it is null again after the call has
    // returned. 'J' answers with its first int, which lets a caller see that the argument went out
    // and the answer came back; other commands answer 0.
    static tw8::u32 concb(void* m, unsigned cmd, int a, int, const void* ptr) {
        mock* k = (mock*)m;
        calls.push_back({k->name, cmd, ptr, k->curpin});
        return cmd == 'J' ? (tw8::u32)a : 0;
    }
    explicit mock(const char* n) { moduleinit(nullptr, n, concb); }
};

TEST(module, unconnected_pin_answers_zero_and_calls_nothing) {
    calls.clear();
    mock a("a");
    // A mock that heard this would answer 5, so 0 shows that nobody was reached.
    EXPECT_EQ(a.outpin.call('J', 5, 0, "hello"), 0u);
    EXPECT_EQ(a.outpin.writef("%d", 3), 0u);
    EXPECT_TRUE(calls.empty());
}

TEST(module, connect_tells_both_ends_in_order) {
    calls.clear();
    mock a("a"), b("b");
    tw8::connect(&a, &b);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].module, "a");
    EXPECT_EQ(calls[0].cmd, (unsigned)'@');
    EXPECT_EQ(calls[0].ptr, &b.inpin);
    EXPECT_EQ(calls[0].curpin, &a.outpin);
    EXPECT_EQ(calls[1].module, "b");
    EXPECT_EQ(calls[1].ptr, &a.outpin);
    EXPECT_EQ(calls[1].curpin, &b.inpin);
    EXPECT_EQ(a.curpin, nullptr);
    EXPECT_EQ(b.curpin, nullptr);
}

TEST(module, a_tells_before_b_is_joined) {
    // When a hears '@', b's input pin does not name a yet.
    static const tw8::pin* seen;
    // A local class cannot use the automatic variables of its function, which is why seen is
    // static.
    struct probe : tw8::module {
        tw8::pin* other;
        static tw8::u32 concb(void* m, unsigned cmd, int, int, const void* ptr) {
            if (cmd == '@' && ((probe*)m)->name[0] == 'a') seen = ((const tw8::pin*)ptr)->peer;
            return 0;
        }
    };
    probe a, b;
    a.moduleinit(nullptr, "a", probe::concb);
    b.moduleinit(nullptr, "b", probe::concb);
    // Starts as a real address, so the null expected below can only come from a's callback having
    // run.
    seen = &a.inpin;
    tw8::connect(&a, &b);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(b.inpin.peer, &a.outpin);
}

TEST(module, six_module_chain_makes_five_connections) {
    calls.clear();
    mock m1("1"), m2("2"), m3("3"), m4("4"), m5("5"), m6("6");
    tw8::connect(&m1, &m2, &m3, &m4, &m5, &m6);
    ASSERT_EQ(calls.size(), 10u);
    std::string order;
    for (auto& c : calls) order += c.module;
    // Pairs are joined from left to right and each tells its left end first: 12, 23, 34, 45, 56.
    EXPECT_EQ(order, "1223344556");
    EXPECT_EQ(m3.inpin.peer, &m2.outpin);
    EXPECT_EQ(m5.outpin.peer, &m6.inpin);
}

TEST(module, current_pin_set_for_the_call_only) {
    calls.clear();
    mock a("a"), b("b");
    tw8::connect(&a, &b);
    // connect has already logged two '@' calls; without this clear calls[0] would be one of them.
    calls.clear();
    EXPECT_EQ(a.outpin.call('J', 4, 0, "abcd"), 4u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].curpin, &b.inpin);
    EXPECT_EQ(b.curpin, nullptr);
    calls.clear();
    b.inpin.call('B', 0, 0, nullptr);  // b calls its source through its input
    EXPECT_EQ(calls[0].module, "a");
    EXPECT_EQ(calls[0].curpin, &a.outpin);
}

TEST(module, writef_hands_formatted_text_to_peer) {
    tw8::textbuffer src, dst;
    tw8::connect(&src, &dst);
    EXPECT_EQ(src.outpin.writef("x=%d %s", 42, "ok"), 7u);
    EXPECT_STREQ(dst.text, "x=42 ok");
}

TEST(module, exit_empties_own_pins_only) {
    tw8::textbuffer a, b;
    tw8::connect(&a, &b);
    a.exit(false);
    EXPECT_EQ(a.outpin.peer, nullptr);
    // The pin keeps its owner and loses only its peer.
    EXPECT_EQ(a.outpin.owner, &a);
    EXPECT_EQ(b.inpin.peer, &a.outpin);  // the neighbour still names it
}

TEST(module, checkdefaults) {
    tw8::data d;
    tw8::memset0(&d, sizeof d);
    d.type = tw8::type_file;
    d.u.file.perm[0] = 6;
    d.u.file.perm[1] = 4;
    d.u.file.perm[2] = 4;
    d.u.file.kind = '7';
    // Both permissions checked below and the kind held other nonzero values before, so a file
    // record has them overwritten. The sound record further down keeps its nonzero rate and gets
    // only its zero fields filled in.
    EXPECT_EQ(d.checkdefaults(), tw8::type_file);
    EXPECT_EQ(d.u.file.perm[0], 7);
    EXPECT_EQ(d.u.file.perm[2], 7);
    EXPECT_EQ(d.u.file.kind, '8');
    tw8::memset0(&d, sizeof d);
    d.type = tw8::type_sound;
    d.u.sound.rate = 22050;
    d.checkdefaults();
    EXPECT_EQ(d.u.sound.rate, 22050u);
    EXPECT_EQ(d.u.sound.channels, 2u);
    EXPECT_EQ(d.u.sound.bits, 16u);
    tw8::memset0(&d, sizeof d);
    d.type = 99;
    EXPECT_EQ(d.checkdefaults(), 99);
}

}  // namespace

namespace {

TEST(module, answers_to_letters_without_action) {
    tw8::textbuffer t;
    tw8::bytebuffer b;
    b.init(nullptr);
    for (tw8::module* m : {(tw8::module*)&t, (tw8::module*)&b}) {
        for (unsigned c : {'>', 'S', 'W', '^'}) EXPECT_EQ(m->command(c), 1u) << m->name << " " << (char)c;
        // 87 'W' and 94 '^' are left out of this run of codes because they answer 1 above.
        for (unsigned c : {65u, 88u, 89u, 90u, 91u, 93u, 95u, 97u, 200u}) EXPECT_EQ(m->command(c), 0u) << m->name << " " << c;
        // Any non-null address will do: 'E' has to write null through the pointer it is given,
        // although its answer is 0.
        tw8::data* d = (tw8::data*)&t;
        EXPECT_EQ(m->command('E', 0, 0, &d), 0u);
        EXPECT_EQ(d, nullptr);
    }
    b.exit(true);
}

}  // namespace

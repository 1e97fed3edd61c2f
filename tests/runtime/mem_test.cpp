// Memory pools: a randomized model test against a shadow map, the pool's
// edge cases, scratch buffers, child pools and arenas.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "runtime/mem.h"
#include "runtime/sysprocess.h"

namespace {

// A child pool of its own for each test, so that the root pool's history does
// not matter.
struct pool {
    tw8::mem m;
    explicit pool(unsigned size = 0x10000, unsigned step = 0x10000) { m.init(size, step, nullptr); }
    // Runs even when a failed ASSERT leaves the test body early, so a test need not free its
    // pieces before it ends.
    ~pool() { m.exit(); }
};

TEST(mem, randomized_against_shadow_map) {
    pool p(0x8000, 0x8000);
    std::mt19937 rng(12345);
    struct piece {
        unsigned size;
        unsigned char fill;
    };
    // Live pieces by start address, with the size asked for and the byte that fills them. The keys
    // vector below holds the same addresses, so that a random one can be picked by index; the two
    // must change together.
    std::map<uintptr_t, piece> live;
    auto check_fill = [](void* ptr, const piece& pc) {
        const unsigned char* b = (const unsigned char*)ptr;
        for (unsigned i = 0; i < pc.size; i++)
            if (b[i] != pc.fill) return false;
        return true;
    };
    // Live pieces do not overlap each other, so two neighbours settle it: the first start above a,
    // and the last start at or below it. With a live piece of 0x20 bytes at 0x100, a = 0x110
    // overlaps because 0x120 lies past it.
    auto overlaps = [&](uintptr_t a, unsigned n) {
        auto it = live.upper_bound(a);
        if (it != live.end() && it->first < a + n) return true;
        if (it != live.begin()) {
            --it;
            if (it->first + it->second.size > a) return true;
        }
        return false;
    };
    std::vector<uintptr_t> keys;
    for (int op = 0; op < 100000; op++) {
        // Of ten kinds, five allocate, three free and two resize, so the number of live pieces
        // tends to rise during the run and the pool has to grow.
        int kind = rng() % 10;
        if (kind < 5 || live.empty()) {
            unsigned n = 1 + rng() % (rng() % 8 == 0 ? 20000 : 300);
            void* q = p.m.getmem(n);
            ASSERT_NE(q, nullptr);
            ASSERT_EQ((uintptr_t)q % 16, 0u);
            ASSERT_FALSE(overlaps((uintptr_t)q, n)) << "op " << op;
            unsigned char f = (unsigned char)rng();
            memset(q, f, n);
            live[(uintptr_t)q] = {n, f};
            keys.push_back((uintptr_t)q);
        } else {
            size_t idx = rng() % keys.size();
            uintptr_t k = keys[idx];
            auto it = live.find(k);
            ASSERT_NE(it, live.end());
            ASSERT_TRUE(check_fill((void*)k, it->second)) << "contents lost at op " << op;
            if (kind < 8) {
                p.m.freemem((void*)k);
                live.erase(it);
                // The last key fills the gap, which costs the same at any index. The order of keys
                // carries no meaning.
                keys[idx] = keys.back();
                keys.pop_back();
            } else {
                piece pc = it->second;
                // The new size is never below the old one, so all of the old bytes must survive
                // and can be compared below.
                unsigned n = pc.size + rng() % 5000;
                // The old range has to leave the map before the overlap check, or a piece grown in
                // place would collide with itself. The iterator is dead from here on, hence the
                // copy in pc.
                live.erase(it);
                void* q = p.m.resize((void*)k, n);
                ASSERT_NE(q, nullptr);
                ASSERT_FALSE(overlaps((uintptr_t)q, n));
                const unsigned char* b = (const unsigned char*)q;
                for (unsigned i = 0; i < pc.size; i++) ASSERT_EQ(b[i], pc.fill) << "resize lost data";
                // Fills the grown part too, since later checks compare the full new size.
                memset(q, pc.fill, n);
                live[(uintptr_t)q] = {n, pc.fill};
                keys[idx] = (uintptr_t)q;
            }
        }
        if (op % 10000 == 0) {
            uint64_t sum = 0;
            // Rounds to what a piece takes, as in 17 to 32. The sum is a lower bound, not an exact
            // figure.
            for (auto& e : live) sum += (e.second.size + 15) / 16 * 16;
            // Registered bytes are the live pieces plus the pool's own tables.
            ASSERT_GE(p.m.getdynused(), sum);
            ASSERT_LE(p.m.getused(), p.m.gettotal());
        }
    }
    for (auto& e : live) {
        ASSERT_TRUE(check_fill((void*)e.first, e.second));
        p.m.freemem((void*)e.first);
    }
    p.m.sortemptylist();
    // Everything is given back: what stays registered is the pool's own
    // tables, and what stays in use besides them is the free-region
    // descriptors (31 at the start, 16 per growth of the list) and the first
    // descriptor behind the tables.
    tw8::u64 tables = p.m.piecesize(p.m.blocktable) + p.m.piecesize(p.m.reglist) + p.m.piecesize(p.m.freelist);
    EXPECT_EQ(p.m.getdynused(), tables);
    // With freecap still 32, this is the tables plus 16 + 496 bytes; one growth to 48 adds 256.
    // Regions the pool had to drop for want of a list slot count as used, so getlost is part of
    // the sum.
    EXPECT_EQ(p.m.getused(), tables + 16 + 31 * 16 + 16 * (p.m.freecap - 32) + p.m.getlost());
}

TEST(mem, piece_sizes_round_to_16) {
    pool p;
    struct {
        // A request for 0 still takes 16 bytes, so it gets an address of its own. 1000 goes up to
        // 1008, the next multiple of 16.
        unsigned ask, takes;
    } cases[] = {{1, 16}, {16, 16}, {17, 32}, {0, 16}, {1000, 1008}};
    for (auto& c : cases) {
        tw8::u64 before = p.m.getused();
        void* q = p.m.getmem(c.ask);
        EXPECT_EQ(p.m.getused() - before, c.takes) << c.ask;
        EXPECT_EQ(p.m.piecesize(q), c.takes);
    }
}

TEST(mem, adjacent_frees_merge_in_either_order) {
    for (int order = 0; order < 2; order++) {
        pool p;
        // Merges what already touches, so that the count taken next changes through the frees
        // below and not through older neighbours.
        p.m.sortemptylist();
        tw8::u32 regions = p.m.freeused;
        void* a = p.m.getmem(100);
        void* b = p.m.getmem(100);
        // Stands between b and the free tail. Without it the freed pair would melt into the tail
        // and the count would not rise by one.
        void* guard = p.m.getmem(100);
        (void)guard;
        if (order) {
            p.m.freemem(a);
            p.m.freemem(b);
        } else {
            p.m.freemem(b);
            p.m.freemem(a);
        }
        p.m.sortemptylist();
        EXPECT_EQ(p.m.freeused, regions + 1) << order;
    }
}

TEST(mem, exact_fit_turns_region_into_spare) {
    pool p;
    void* a = p.m.getmem(64);
    void* guard = p.m.getmem(64);
    (void)guard;
    // The size matters: a hole of 80 bytes would leave a region of 16 behind, and the count at the
    // end would stay the same.
    p.m.freemem(a);  // a hole of exactly 64 bytes
    tw8::u32 regions = p.m.freeused;
    // An unregistered piece searches from the first region; the hole is it or
    // lies before the big tail after a sort.
    p.m.sortemptylist();
    regions = p.m.freeused;
    void* c = p.m.sgetmem(64);
    EXPECT_EQ(c, a);
    EXPECT_EQ(p.m.freeused, regions - 1);
}

TEST(mem, resize_keeps_pointer_when_possible) {
    pool p;
    void* a = p.m.getmem(100);
    // The piece takes 112 bytes, so 50 fits where it is. A smaller size does not give memory back.
    EXPECT_EQ(p.m.resize(a, 50), a);
    // a is the last piece before the free tail: it grows in place.
    void* b = p.m.resize(a, 1000);
    EXPECT_EQ(b, a);
    EXPECT_EQ(p.m.piecesize(a), 1008u);
    // Not a piece of the pool: null.
    int local;
    EXPECT_EQ(p.m.resize(&local, 10), nullptr);
    // A blocked piece moves and keeps its contents.
    memset(a, 0x5a, 1000);
    // Takes the bytes right behind a, so the next resize cannot grow in place and has to copy.
    void* guard = p.m.getmem(16);
    (void)guard;
    void* c = p.m.resize(a, 5000);
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(((unsigned char*)c)[i], 0x5a);
}

TEST(mem, resize0_zeroes_growth) {
    pool p;
    unsigned char* a = (unsigned char*)p.m.getmem(32);
    memset(a, 0xff, 32);
    // The second argument is the size in use so far: bytes below 32 are kept, those from 32 up to
    // 4000 are cleared.
    unsigned char* b = (unsigned char*)p.m.resize0(a, 32, 4000);
    for (int i = 0; i < 32; i++) ASSERT_EQ(b[i], 0xff);
    for (int i = 32; i < 4000; i++) ASSERT_EQ(b[i], 0);
    // A null pointer with old size 0 acts as a fresh allocation that is zeroed throughout.
    unsigned char* z = (unsigned char*)p.m.resize0(nullptr, 0, 100);
    for (int i = 0; i < 100; i++) ASSERT_EQ(z[i], 0);
}

TEST(mem, step_doubles_when_block_table_grows) {
    pool p(0x4000, 0x4000);
    tw8::u32 step0 = p.m.step;
    // Force 16 blocks: each request larger than any free region.
    std::vector<void*> v;
    while (p.m.blockused < 16) v.push_back(p.m.getmem(0x3000));
    EXPECT_EQ(p.m.step, step0);
    while (p.m.blockused < 17) v.push_back(p.m.getmem(0x3000));
    EXPECT_EQ(p.m.blockcap, 32u);
    EXPECT_EQ(p.m.step, step0 * 2);
}

TEST(mem, scratch_buffers_in_stack_order) {
    pool p;
    char* a = p.m.gettmp1k();
    char* b = p.m.gettmp1k();
    char* c = p.m.gettmp1k();
    // Buffers made and buffers in use are counted apart: three takes leave four made.
    EXPECT_EQ(p.m.scratchmade, 4u);
    EXPECT_EQ(p.m.scratchinuse, 3u);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    memset(a, 1, 1024);
    memset(b, 2, 1024);
    memset(c, 3, 1024);
    // The call names no buffer; it gives back the one taken last. Callers therefore have to give
    // back in reverse order of taking.
    p.m.freetmp1k();
    p.m.freetmp1k();
    p.m.freetmp1k();
    EXPECT_EQ(p.m.scratchinuse, 0u);
    p.m.freetmp1k();  // a give-back without a take changes nothing
    EXPECT_EQ(p.m.scratchinuse, 0u);
    // Buffers given back are kept for reuse, so the first take after an empty stack yields the
    // first buffer again.
    EXPECT_EQ(p.m.gettmp1k(), a);
}

TEST(mem, child_pool_returns_blocks_to_parent) {
    pool parent(0x10000, 0x10000);
    tw8::u64 before = parent.m.getdynused();
    {
        tw8::mem child;
        child.init(0x2000, 0x2000, &parent.m);
        // 50 pieces of 1008 bytes come to 50400, far more than a block of 0x2000, so the child
        // must fetch further blocks from its parent. None is freed singly: exit alone has to
        // return them all.
        for (int i = 0; i < 50; i++) child.getmem(1000);
        EXPECT_GT(parent.m.getdynused(), before);
        child.exit();
    }
    EXPECT_EQ(parent.m.getdynused(), before);
}

TEST(mem, free_null_and_foreign_pointers) {
    pool p;
    {
        void* a = p.m.getmem(10);
        int local;
        // Already counts the 16 bytes that a takes. After both frees the figure is lower by 16
        // once, not twice.
        tw8::u64 used = p.m.getdynused();
        p.m.freemem(&local);  // not a piece: ignored
        EXPECT_EQ(p.m.getdynused(), used);
        p.m.freemem(a);
        p.m.freemem(a);  // twice: the second is ignored
        EXPECT_EQ(p.m.getdynused(), used - 16);
    }
}

TEST(smem, chunk_sizes) {
    tw8::smem s;
    s.init(nullptr);
    s.getmem(300);
    ASSERT_NE(s.current, nullptr);
    // On 64 bits the 300 bytes round to 304, and with 32 for the chunk 336 of 384 are taken. The
    // remaining 48 cannot hold the next piece, so that one opens a second chunk.
    EXPECT_EQ(tw8::rootmem()->piecesize(s.current), 384u);
    s.getmem(100);
    EXPECT_EQ(tw8::rootmem()->piecesize(s.current), 512u);
    // Pieces round to the pointer size.
    EXPECT_EQ(s.used, (sizeof(void*) == 8 ? 304u + 104 : 300u + 100) + 32 + 32);
    s.maxchunksize = 100000;
    // Beyond freeing the chunks, exit puts the settings back to their defaults, which the changed
    // maxchunksize shows.
    s.exit(false);
    EXPECT_EQ(s.maxchunksize, 8192u);
    EXPECT_EQ(s.used, 0u);
    EXPECT_EQ(s.current, nullptr);
}

// rewind empties the arena into its first chunk; later chunks and a first
// chunk made larger for one piece go back to the pool.
TEST(smem, rewind_keeps_the_first_chunk) {
    tw8::mem* root = tw8::rootmem();
    tw8::smem s;
    s.init(nullptr);
    // With all three sizes equal the chunks do not grow from one to the next, so the totals below
    // can be exact.
    s.firstchunksize = s.chunksize = s.maxchunksize = 8192;
    s.rewind();  // nothing yet
    EXPECT_EQ(s.current, nullptr);
    void* a = s.getmem(100);
    tw8::smemchunk* first = s.current;
    // Taken while the first chunk is the arena's sole chunk, so it is the figure that each rewind
    // has to come back to.
    tw8::u32 dyn = root->getdynused();
    for (int round = 0; round < 3; round++) {
        // 200 pieces of at least 100 bytes exceed 8192 more than once, so every round leaves
        // chunks behind the first for rewind to return.
        for (int i = 0; i < 200; i++) s.getmem0(100);  // into further chunks
        EXPECT_NE(s.current, first);
        s.rewind();
        EXPECT_EQ(s.current, first);
        EXPECT_EQ(first->next, nullptr);
        EXPECT_EQ(s.used, 32u);
        EXPECT_EQ(root->getdynused(), dyn) << "only the first chunk kept";
        EXPECT_EQ(s.getmem(100), a) << "pieces start at its front again";
        EXPECT_EQ(first->used + first->free, 8192);
    }
    s.freemem();
    // The piece does not fit in 8192 bytes, so its chunk is made larger. Rewind does not keep such
    // a chunk, and the arena ends up empty.
    s.getmem(20000);  // a first chunk larger than the first chunk size
    s.rewind();
    EXPECT_EQ(s.current, nullptr);
    EXPECT_EQ(s.used, 0u);
}

TEST(smem, pieces_stay_valid_and_strings_copy) {
    tw8::smem s;
    s.init(nullptr);
    std::vector<char*> strs;
    for (int i = 0; i < 5000; i++) {
        std::string t = "name" + std::to_string(i);
        // The string t dies at the end of each pass, so the later comparison holds only if setstr
        // copied the text, and if new chunks leave the older ones where they are.
        strs.push_back(s.setstr(t.c_str()));
    }
    for (int i = 0; i < 5000; i++) ASSERT_EQ(std::string(strs[i]), "name" + std::to_string(i));
    EXPECT_EQ(s.setstr(nullptr), nullptr);
    s.freemem();
}

TEST(memcpy, overlapping_forward_copy) {
    char buf[300];
    for (int i = 0; i < 300; i++) buf[i] = (char)i;
    tw8::memcpy(buf, buf + 3, 250);  // dst below src: a correct move
    for (int i = 0; i < 250; i++) ASSERT_EQ(buf[i], (char)(i + 3));
    char small[10] = "abcdefghi";
    // Each step reads the byte written just before: index 1 gets the 'a' of index 0, index 2 gets
    // that copy, and so on up to index 5. From index 6 on the text is untouched.
    tw8::memcpy(small + 1, small, 5);  // dst above src: repeats like a forward copy
    EXPECT_EQ(std::string(small, 9), "aaaaaaghi");
}

// Sizes that are products: the exact value up to the limit, and the end of
// the run for a product or a sum past it, also one that wraps 32 or 64 bits.
// The root pool counts in the process record what it holds from the system:
// a large piece adds its pages, growing it adds the difference, freeing it
// gives them back; the peak stays at the highest figure.
TEST(mem, root_pool_counts_system_memory) {
    tw8::mem* root = tw8::rootmem();
    tw8::u32 before = tw8::process->sysmem;
    char* p = (char*)root->getmem(0x200001);
    // 0x200001 bytes need one byte more than 0x200000, so the count rises to the next page
    // boundary, 0x201000.
    tw8::u32 taken = 0x201000;
    EXPECT_EQ(tw8::process->sysmem, before + taken);
    // Not an equality, because earlier work in the process may have set a higher peak.
    EXPECT_GE(tw8::process->sysmempeak, before + taken);
    p = (char*)root->resize(p, 0x300000);
    taken = 0x300000;
    EXPECT_EQ(tw8::process->sysmem, before + taken);
    tw8::u32 peak = tw8::process->sysmempeak;
    EXPECT_GE(peak, before + taken);
    root->freemem(p);
    EXPECT_EQ(tw8::process->sysmem, before);
    EXPECT_EQ(tw8::process->sysmempeak, peak);
}

// A run that memory cannot serve prints its cause, then runs the failure hook
// once: a hook that fails itself does not run again.
void failingagain(const char* cause) {
    fprintf(stderr, "hook %s\n", cause);
    // Fails from within the hook. If the hook were run again for this, it would recurse without
    // end.
    tw8::outofmemory();
}

TEST(mem, failure_hook_runs_once) {
    EXPECT_EXIT(
        {
            tw8::process->failurehook = failingagain;
            tw8::toolarge();
        },
        ::testing::ExitedWithCode(1), "^hook document too large\n$");
    EXPECT_EXIT(
        {
            tw8::process->failurehook = nullptr;
            tw8::outofmemory();
        },
        ::testing::ExitedWithCode(1), "^$");
}

TEST(checkedsize, products_up_to_the_limit) {
    const struct {
        unsigned long long count, each, extra, value;
    } fits[] = {
        {0, 48, 0, 0},
        {1u << 20, 48, 0, 48u << 20},
        {1u << 24, 64, 16, (1u << 30) + 16},
        {tw8::maxmemsize, 1, 0, tw8::maxmemsize},
        {tw8::maxmemsize / 16, 16, tw8::maxmemsize % 16, tw8::maxmemsize},
    };
    for (const auto& c : fits) EXPECT_EQ(c.value, tw8::checkedsize(c.count, c.each, c.extra)) << c.count;
    EXPECT_EQ(4096u, tw8::checkedsize(4096));
}

TEST(checkedsize, past_the_limit_the_run_ends) {
    const struct {
        unsigned long long count, each, extra;
    } past[] = {
        {1u << 25, 64, 0},             // a list of 2^25 records of 64 bytes: as an int, negative
        {(1ull << 32) / 48 + 1, 48, 0},  // wraps 32 bits to a small size
        {tw8::maxmemsize, 1, 1},
        {1ull << 63, 4, 0},            // wraps 64 bits
        {16, 16, ~0ull},               // the sum wraps 64 bits
        {(1ull << 40), 0, 1ull << 40},
    };
    for (const auto& c : past)
        EXPECT_EXIT(tw8::checkedsize(c.count, c.each, c.extra), ::testing::ExitedWithCode(1), "") << c.count;
    EXPECT_EXIT(tw8::checkedsize(1ull << 31), ::testing::ExitedWithCode(1), "");
}

}  // namespace

namespace {

// The allocation rules written out plainly, with linear scans over a free
// list in slot order and a registered list. The pool must make exactly the
// same choices. Block addresses are taken from the pool under test when the
// model grows, so both work on the same addresses.
struct model {
    // Addresses are plain numbers: the model compares and adds them but does not read or write the
    // pieces behind them.
    typedef unsigned long long addr;
    struct region {
        addr start;
        unsigned size;
    };
    struct entry {
        addr piece;
        unsigned size;
    };
    // Slot order is part of the rules, since the searches run from one end or the other. New
    // regions go to the end, and a sort puts them in address order.
    std::vector<region> slots;
    // An entry whose piece is 0 is empty and can be reused.
    std::vector<entry> reg;
    unsigned freecap = 32, blockused = 1, blockcap = 16, step;
    addr blocktable, reglist, freelist;
    tw8::mem* real;
    unsigned long long lost = 0;

    // 17 becomes 32 and 16 stays 16. 0 would stay 0, which is why take asks for at least 1.
    static unsigned r16(unsigned long long n) { return (unsigned)((n + 15) & ~15ull); }

    // Has to run before the pool serves its first request, as it assumes the layout of a fresh
    // pool.
    explicit model(tw8::mem* m) : real(m) {
        addr base = (addr)(uintptr_t)m->blocktable[0].base;
        unsigned size = m->blocktable[0].size;
        step = m->step;
        blocktable = base;
        reglist = base + 256;
        freelist = base + 256 + 512;
        // The three tables take 256 + 512 + 256 bytes and one descriptor of 16 follows, which
        // makes 1040. The 31 descriptors taken below move the first free byte on to 1536.
        slots.push_back({base + 1040, size - 1040});
        reg.assign(32, entry{0, 0});
        reg[0] = {blocktable, 256};
        reg[1] = {reglist, 512};
        reg[2] = {freelist, 256};
        take(31 * 16, false);
    }
    int findreg(addr p) {
        for (size_t i = 0; i < reg.size(); i++)
            if (reg[i].piece == p) return (int)i;
        return -1;
    }
    // Reuses the entry in place, so exchanging a table never needs a new entry and cannot make the
    // registered list grow. The old address must be registered.
    void replacereg(addr oldp, addr newp, unsigned size) {
        int i = findreg(oldp);
        reg[i] = {newp, size};
    }
    // Cuts from the front, so the remainder keeps its slot. A region used up is erased and later
    // slots move down by one, which makes indexes held from before invalid.
    addr cut(size_t i, unsigned n) {
        addr p = slots[i].start;
        slots[i].start += n;
        slots[i].size -= n;
        if (!slots[i].size) slots.erase(slots.begin() + i);
        return p;
    }
    long firstfit(unsigned n) {
        for (size_t i = 0; i < slots.size(); i++)
            if (slots[i].size >= n) return (long)i;
        return -1;
    }
    long lastfit(unsigned n) {
        // Tests before it counts down, so slot 0 is still looked at and the unsigned index is not
        // used after it wraps.
        for (size_t i = slots.size(); i-- > 0;)
            if (slots[i].size >= n) return (long)i;
        return -1;
    }
    addr take(unsigned n0, bool registered) {
        unsigned n = r16(n0 ? n0 : 1);
        long i = registered ? lastfit(n) : firstfit(n);
        if (i < 0) {
            // Sorting merges regions, which may yield a fit, but it also changes the slot order
            // for later choices. It must therefore happen at this point and not earlier.
            sort();
            i = registered ? lastfit(n) : firstfit(n);
        }
        addr p = i >= 0 ? cut((size_t)i, n) : grow(n);
        // Comes after the cut because a full registered list makes setreg take memory of its own;
        // the other way round the addresses would differ.
        if (registered) setreg(p, n);
        return p;
    }
    // Serves from the first slot that fits. With fromrest it falls back on the remainder of a new
    // block that is not in the list yet, and moves rest forward. The result 0 means neither had
    // room.
    addr cutfirst(unsigned n, addr& rest, unsigned& restsize, bool fromrest) {
        long i = firstfit(n);
        if (i >= 0) return cut((size_t)i, n);
        if (!fromrest || restsize < n) return 0;
        addr p = rest;
        rest += n;
        restsize -= n;
        return p;
    }
    addr grow(unsigned n) {
        unsigned long long needed = n;
        // Room for the larger array, 8 * freecap + 128, and 256 for descriptors, with 16 to spare.
        // At freecap 32 that is 656 for 640 needed. The block table below is reckoned the same
        // way.
        if (slots.size() >= freecap) needed += 8ull * freecap + 400;
        if (blockused >= blockcap) needed += 16ull * blockcap + 272;
        // Whole steps: 0x3000 bytes with a step of 0x2000 give a block of 0x4000.
        unsigned long long size = (needed + step - 1) / step * step;
        // The pool must have served the same request first, since the new block's address is read
        // from its table. If it did not grow, returning 0 avoids reading past its last entry.
        EXPECT_LT(blockused, real->blockused) << "the model grows where the pool did not";
        if (blockused >= real->blockused) return 0;
        EXPECT_EQ(real->blocktable[blockused].size, size);
        addr base = (addr)(uintptr_t)real->blocktable[blockused].base;
        addr rest = base + n;
        unsigned restsize = (unsigned)size - n;
        if (restsize) {
            if (slots.size() < freecap) {
                slots.push_back({rest, restsize});
            } else {
                unsigned asize = r16(8ull * (freecap + 16));
                addr arr = cutfirst(asize, rest, restsize, true);
                // Descriptors for 16 more regions. They are neither registered nor given back, so
                // the model just removes their space and drops the address.
                cutfirst(256, rest, restsize, true);
                freecap += 16;
                addr old = freelist;
                // Has to be read before replacereg, after which the old address is no longer
                // found.
                unsigned oldsize = reg[findreg(old)].size;
                replacereg(old, arr, asize);
                freelist = arr;
                if (restsize) slots.push_back({rest, restsize});
                // Follows the entry for the rest, because the order decides which slot the old
                // array joins or takes.
                freeregion(old, oldsize);
            }
        }
        if (blockused >= blockcap) {
            unsigned tsize = r16(16ull * (blockcap + 16));
            addr none = 0;
            unsigned zero = 0;
            // Cut from the list alone, as the rest of the new block has already been entered
            // there.
            addr nt = cutfirst(tsize, none, zero, false);
            addr old = blocktable;
            unsigned oldsize = reg[findreg(old)].size;
            replacereg(old, nt, tsize);
            blocktable = nt;
            blockcap += 16;
            freeregion(old, oldsize);
            // From 0x2000 the step doubles up to 0x400000 and then stays.
            if (step <= 0x3fffff) step *= 2;
        }
        blockused++;
        return base;
    }
    void setreg(addr p, unsigned size) {
        for (size_t i = 0; i < reg.size(); i++)
            if (!reg[i].piece) {
                reg[i] = {p, size};
                return;
            }
        size_t oldcap = reg.size();
        unsigned lsize = r16(16ull * (oldcap + 32));
        // Unregistered, because a registered take would call setreg again on a list that is still
        // full. Its entry is written by hand below. For 32 entries the new list takes 16 * 64 =
        // 1024 bytes.
        addr nl = take(lsize, false);
        reg.resize(oldcap + 32, entry{0, 0});
        reg[oldcap] = {nl, lsize};
        addr old = reglist;
        reglist = nl;
        freepiece(old);
        // The entry after the new list's own. The freed old list leaves an empty entry further
        // down for the next caller.
        reg[oldcap + 1] = {p, size};
    }
    void freepiece(addr p) {
        int i = findreg(p);
        // An unknown address, such as one freed twice, is passed over without change.
        if (i < 0) return;
        unsigned size = reg[i].size;
        reg[i] = {0, 0};
        freeregion(p, size);
    }
    void freeregion(addr p, unsigned size) {
        // The first slot that touches the freed piece on either side takes it in.
        for (size_t i = 0; i < slots.size(); i++) {
            region& r = slots[i];
            if (r.start == p + size) {
                r.start = p;
                r.size += size;
            } else if (r.start + r.size == p) {
                r.size += size;
            } else {
                continue;
            }
            // Looks at the next slot alone. A touching region elsewhere in the list stays separate
            // until a sort, and that affects which slot later requests find.
            if (i + 1 < slots.size() && slots[i + 1].start == r.start + r.size) {
                r.size += slots[i + 1].size;
                slots.erase(slots.begin() + i + 1);
            }
            return;
        }
        if (slots.size() < freecap) {
            slots.push_back({p, size});
            return;
        }
        unsigned asize = r16(8ull * (freecap + 16));
        long ra = firstfit(asize);
        long rd = firstfit(256);
        // Both searches hit the same slot, but it cannot hold both: at freecap 32 it needs 384 +
        // 256 = 640 bytes. The descriptors then need another slot, and those before ra are known
        // to be too small.
        if (ra >= 0 && rd == ra && slots[ra].size < asize + 256) {
            rd = -1;
            for (size_t j = ra + 1; j < slots.size(); j++)
                if (slots[j].size >= 256) {
                    rd = (long)j;
                    break;
                }
        }
        if (ra < 0 || rd < 0) {
            // No block is added while freeing. The region is dropped and counted, and the test
            // compares the total with getlost.
            lost += size;
            return;
        }
        addr none = 0;
        unsigned zero = 0;
        addr arr = cutfirst(asize, none, zero, false);
        cutfirst(256, none, zero, false);
        freecap += 16;
        addr old = freelist;
        unsigned oldsize = reg[findreg(old)].size;
        replacereg(old, arr, asize);
        freelist = arr;
        // Appended without looking for neighbours, as the sort that follows merges whatever
        // touches.
        slots.push_back({p, size});
        slots.push_back({old, oldsize});
        sort();
    }
    void sort() {
        std::sort(slots.begin(), slots.end(), [](const region& a, const region& b) { return a.start < b.start; });
        std::vector<region> m;
        for (auto& r : slots) {
            if (!m.empty() && m.back().start + m.back().size == r.start)
                m.back().size += r.size;
            else
                m.push_back(r);
        }
        slots = m;
    }
    addr resize(addr p, unsigned n) {
        int i = findreg(p);
        if (i < 0) return 0;
        unsigned old = reg[i].size;
        // Compares with the rounded size, so growth within the padding keeps the address too, as
        // does any smaller size.
        if (old >= n) return p;
        unsigned n16 = r16(n);
        unsigned diff = n16 - old;
        for (size_t j = 0; j < slots.size(); j++) {
            // In place only when a free region begins right at the piece's end and covers the
            // whole difference; a smaller one is not combined with anything else.
            if (slots[j].start == p + old && slots[j].size >= diff) {
                cut(j, diff);
                reg[i].size = n16;
                return p;
            }
        }
        // Taken while the old piece is still held, so the new one cannot lie over bytes that are
        // yet to be copied. The take may also grow the registered list, so freepiece looks up the
        // entry afresh.
        addr np = take(n16, true);
        freepiece(p);
        return np;
    }
};

TEST(mem, same_choices_as_the_plain_rules) {
    for (unsigned seed : {1u, 2u, 3u}) {
        pool p(0x4000, 0x2000);
        model m(&p.m);
        std::mt19937 rng(seed);
        std::vector<void*> live;
        for (int op = 0; op < 20000; op++) {
            unsigned kind = rng() % 10;
            if (kind < 5 || live.empty()) {
                unsigned n = 1 + rng() % (rng() % 6 == 0 ? 6000 : 200);
                bool registered = rng() % 8 != 0;
                // Pieces from sgetmem are not registered, so they stay out of live and are never
                // freed or resized here.
                void* q = registered ? p.m.getmem(n) : p.m.sgetmem(n);
                // The pool goes first in each pair of calls, since the model reads new blocks from
                // it.
                model::addr e = m.take(n, registered);
                ASSERT_EQ((model::addr)(uintptr_t)q, e) << "seed " << seed << " op " << op;
                if (registered) live.push_back(q);
            } else if (kind < 8) {
                size_t k = rng() % live.size();
                p.m.freemem(live[k]);
                m.freepiece((model::addr)(uintptr_t)live[k]);
                live[k] = live.back();
                live.pop_back();
            } else {
                size_t k = rng() % live.size();
                unsigned n = p.m.piecesize(live[k]) + rng() % 3000;
                void* q = p.m.resize(live[k], n);
                model::addr e = m.resize((model::addr)(uintptr_t)live[k], n);
                ASSERT_EQ((model::addr)(uintptr_t)q, e) << "resize, seed " << seed << " op " << op;
                live[k] = q;
            }
            if (op % 2000 == 0) {
                // Both sides sort at the same operation. Sorting one of them alone would change
                // its slot order and make the next addresses differ.
                p.m.sortemptylist();
                m.sort();
                ASSERT_EQ(p.m.freeused, m.slots.size());
            }
            // Checked after each operation, so a difference in growth shows up where it begins.
            ASSERT_EQ(p.m.blockused, m.blockused);
            ASSERT_EQ(p.m.freecap, m.freecap);
        }
        EXPECT_EQ(p.m.getlost(), m.lost);
    }
}

}  // namespace

// The swap-backed handle store: handle numbers, closing unknown and closed
// handles, the growth of the handle table, and the swap file's areas above
// the usage limit (reused, appended, merged when given back).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "runtime/mem.h"
#include "runtime/os.h"
#include "runtime/swapmem.h"
#include "tests/testsupport.h"

namespace {

using tw8::swaphandle;
using tw8::swapmem;

// A store of its own, cleared like the process record's.
struct store {
    swapmem s;
    store() { tw8::memset0(&s, sizeof s); }
    ~store() {
        for (tw8::u32 i = 0; i < s.handlecap; i++)
            if (s.handles[i] && s.handles[i]->state) s.close(s.handles[i]->number);
        if (s.fd) tw8::os_close(s.fd);
    }
    swaphandle* find(unsigned number) {
        for (tw8::u32 i = 0; i < s.handlecap; i++)
            if (s.handles[i] && s.handles[i]->state && s.handles[i]->number == number) return s.handles[i];
        return nullptr;
    }
    unsigned inuse() {
        unsigned n = 0;
        for (tw8::u32 i = 0; i < s.handlecap; i++) n += s.handles[i] && s.handles[i]->state;
        return n;
    }
};

TEST(swapmem, numbers_count_up_and_records_are_reused) {
    store st;
    tw8::u64 before = tw8::rootmem()->getused();
    EXPECT_EQ(st.s.open(100), 1u);
    EXPECT_EQ(st.s.open(200), 2u);
    swaphandle* one = st.find(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->state, 1u);
    EXPECT_EQ(one->size, 100u);
    ASSERT_NE(one->block, nullptr);
    EXPECT_GE(tw8::rootmem()->getused(), before + 300);
    tw8::memset0(one->block, 100);  // the block is usable memory of its size

    st.s.close(1);
    EXPECT_EQ(st.find(1), nullptr);
    EXPECT_EQ(one->state, 0u);
    EXPECT_EQ(one->block, nullptr);
    // The freed record takes the next number; numbers are never reused.
    EXPECT_EQ(st.s.open(50), 3u);
    EXPECT_EQ(st.find(3), one);
    EXPECT_EQ(st.s.handlecap, 8u);
}

TEST(swapmem, closing_unknown_or_closed_handles_changes_nothing) {
    store st;
    st.s.close(1);  // an empty table
    unsigned a = st.s.open(16), b = st.s.open(16);
    for (unsigned bogus : {0u, 3u, 0xFFFFFFFFu}) st.s.close(bogus);
    EXPECT_EQ(st.inuse(), 2u);
    st.s.close(a);
    st.s.close(a);
    EXPECT_EQ(st.inuse(), 1u);
    ASSERT_NE(st.find(b), nullptr);
    EXPECT_EQ(st.find(b)->size, 16u);
    EXPECT_EQ(st.s.lasthandle, 2u);
}

TEST(swapmem, table_grows_by_eight_slots) {
    store st;
    for (unsigned i = 1; i <= 8; i++) EXPECT_EQ(st.s.open(8), i);
    EXPECT_EQ(st.s.handlecap, 8u);
    EXPECT_EQ(st.s.open(8), 9u);
    EXPECT_EQ(st.s.handlecap, 16u);
    // Every handle still names its own record and block.
    for (unsigned i = 1; i <= 9; i++) {
        swaphandle* h = st.find(i);
        ASSERT_NE(h, nullptr) << i;
        for (unsigned k = i + 1; k <= 9; k++) EXPECT_NE(h->block, st.find(k)->block);
    }
    for (unsigned i = 1; i <= 17; i++) st.s.open(8);
    EXPECT_EQ(st.s.handlecap, 32u);
    EXPECT_EQ(st.inuse(), 26u);
}

TEST(swapmem, blocks_above_the_limit_live_in_the_swap_file) {
    tw8test::tempdir d;
    std::string path = d.file("swp");
    store st;
    st.s.path = path.c_str();
    st.s.limit = 1;  // every block goes to the file
    auto filesize = [&]() {
        struct stat sb;
        return ::stat(path.c_str(), &sb) == 0 ? (long long)sb.st_size : -1;
    };

    unsigned a = st.s.open(100);
    swaphandle* ha = st.find(a);
    ASSERT_NE(ha, nullptr);
    EXPECT_EQ(ha->state, 2u);
    EXPECT_EQ(ha->block, nullptr);
    EXPECT_EQ(ha->offset, 0u);
    EXPECT_EQ(filesize(), 100);
    unsigned b = st.s.open(50);  // no free area: appended
    EXPECT_EQ(st.find(b)->offset, 100u);
    EXPECT_EQ(filesize(), 150);
    EXPECT_EQ(st.s.swapsize, 150u);

    st.s.close(a);  // [0, 100) is free again
    unsigned c = st.s.open(40);
    EXPECT_EQ(st.find(c)->offset, 0u);
    // [40, 100) stays free; giving back [100, 150) merges with it.
    st.s.close(b);
    unsigned big = st.s.open(110);
    EXPECT_EQ(st.find(big)->offset, 40u);
    EXPECT_EQ(st.s.swapsize, 150u);
    unsigned more = st.s.open(10);
    EXPECT_EQ(st.find(more)->offset, 150u);
    EXPECT_EQ(filesize(), 160);
}

}  // namespace

// The byte-stream skeleton through small codecs: pull and push with random
// chunk sizes, re-entry from the output peer, records of the module's own,
// lines, give-back, gathering, the input states and the callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime/streamcodec.h"
#include "runtime/textbuffer.h"
#include "tests/runtime/identitycodec.h"
#include "tests/testsupport.h"

namespace {

using tw8::data;
using tw8::u32;
using tw8test::identitycodec;
using tw8test::linecodec;

// A source that serves its text in pieces of at most `piece` bytes and keeps
// a log of what it was asked. `open` makes it answer "nothing now" instead of
// its end; `greedy` makes it ignore the size asked.
struct source : tw8::module {
    // Payloads point straight into this string, so a test that appends to it may move the storage
    // and leave earlier payloads dangling. What a codec still needs from an earlier pull has to be
    // in its own memory by then.
    std::string text;
    size_t pos = 0;
    // The largest size_t value, so by default a pull is limited only by the size asked and by the
    // text left.
    size_t piece = ~(size_t)0;
    bool open = false;
    bool greedy = false;
    // Pairs of command and size in order of arrival, for 'D' and 'G' only. The size is logged as
    // asked, before any limit is applied, so tests can check how a codec words its requests.
    std::vector<std::pair<unsigned, int>> calls;

    source() { moduleinit(nullptr, "source", concb); }
    static u32 concb(void* m, unsigned cmd, int a, int, const void* ptr) {
        source* s = (source*)m;
        if (cmd == 'D' || cmd == 'G') s->calls.push_back({cmd, a});
        if (cmd == 'G') {
            // No more can come back than was served: with pos at 3, a give-back of 5 moves back 3
            // and answers 3.
            size_t k = std::min((size_t)a, s->pos);
            s->pos -= k;
            return (u32)k;
        }
        if (cmd != 'D') return 0;
        *(data**)ptr = s;
        s->type = tw8::type_bytestream;
        s->len = 0;
        // The end mark is set by the pull that finds nothing left, not by the one that serves the
        // last byte. A reader therefore sees data without the mark first, then a 0 answer with it.
        // With `open` the 0 answer carries no mark, which means "try again later".
        if (s->pos >= s->text.size()) {
            if (!s->open) s->flags |= tw8::flag_end;
            return 0;
        }
        size_t k = std::min(s->piece, s->text.size() - s->pos);
        // A greedy source can hand over more than was asked, which forces the reader to give the
        // surplus back through 'G'.
        if (!s->greedy) k = std::min(k, (size_t)a);
        s->payload = &s->text[s->pos];
        s->len = (u32)k;
        s->pos += k;
        return (u32)k;
    }
};

// A consumer or feeder without behaviour of its own: the test calls through
// its pins.
struct probe : tw8::module {
    probe() { moduleinit(nullptr, "probe", concb); }
    static u32 concb(void*, unsigned, int, int, const void*) { return 0; }
};

// An output peer that keeps what is pushed to it; with `reenter` it answers
// every 'J' by sending 'N' back into the module that pushed.
struct sink : tw8::module {
    std::string bytes;
    std::vector<std::string> records;
    std::vector<int> types;
    bool reenter = false;
    // Counts the 'N' calls sent back, so a test can prove that re-entry really took place.
    int nested = 0;

    sink() { moduleinit(nullptr, "sink", concb); }
    static u32 concb(void* m, unsigned cmd, int a, int, const void* ptr) {
        sink* s = (sink*)m;
        if (cmd == 'J') {
            // The bytes are stored before 'N' goes out. If the nested call pushes again, its bytes
            // land behind these and the order in `bytes` stays that of the stream.
            s->bytes.append((const char*)ptr, (size_t)a);
            if (s->reenter) {
                s->nested++;
                s->inpin.call('N');
            }
            return (u32)a;
        }
        if (cmd == 'K') {
            const data* r = (const data*)ptr;
            // The payload is copied because the pushed record and its memory belong to the caller
            // and may be gone when the test compares.
            s->records.push_back(std::string((const char*)r->payload, r->len));
            s->types.push_back(r->type);
            return 1;
        }
        return 0;
    }
};

// A codec whose step the test writes.
u32 scripted_concb(void* m, unsigned command, int a, int b, const void* ptr);
struct scripted;
// The step gets the module and the size hint, and its result becomes the result of proc: true
// after it made output, false when it had none to add.
typedef std::function<bool(scripted&, unsigned)> stepfunction;
bool exitsawbuffers;  // what the class's own exit found still allocated

struct scripted : tw8::streamcodec<scripted> {
    // Borrowed, not owned: the function object must outlive the module. The tests declare it first
    // in the same scope, so it is destroyed last.
    stepfunction* step;
    // No constructor here sets this or lasthint. Tests that expect 1 after the first step depend
    // on init leaving the class's own fields zero.
    int steps;
    unsigned lasthint;

    scripted() { init(nullptr); }
    explicit scripted(stepfunction* f) {
        init(nullptr);
        // Assigned after init, because init prepares the whole object and has to leave this
        // pointer null for modules built without a step; proc tests for that null.
        step = f;
    }
    ~scripted() { exit(true); }
    void init(tw8::mem* m) { streaminit(m, "scripted", scripted_concb); }
    // Looks at the buffers while they may still exist. The restart test expects true here, so this
    // hook has to run before the skeleton releases them; one surviving buffer is enough.
    void mexit() { exitsawbuffers = outbuf || copybuf; }
    bool proc(unsigned hint) {
        // Counted before the step is called, so a step sees steps == 1 on its first run and can
        // branch on it.
        steps++;
        lasthint = hint;
        return step && (*step)(*this, hint);
    }
    void put(const char* s) {
        // The length comes from strlen, so a step can't emit zero bytes this way. mgetmem reserves
        // the room in the output and the copy must fill all of it.
        size_t n = strlen(s);
        tw8::memcpy(mgetmem((unsigned)n), s, (unsigned)n);
    }
};
u32 scripted_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return tw8::streamcodec_concb<scripted>(m, command, a, b, ptr);
}

// A byte record over bytes that the caller keeps.
data byterecord(const char* p, size_t n) {
    data r;
    // Clearing the whole record first gives the fields not set below, such as the line number in
    // the union, a defined value of zero.
    tw8::memset0(&r, sizeof r);
    r.type = tw8::type_bytestream;
    r.len = (u32)n;
    r.payload = (void*)p;
    return r;
}
data byterecord(const char* s) { return byterecord(s, strlen(s)); }

std::string bytesof(const data* d) { return std::string((const char*)d->payload, d->len); }

std::string randombytes(std::mt19937& rng, size_t n) {
    std::string s(n, 0);
    for (auto& c : s) c = (char)(rng() & 0xFF);
    return s;
}

// Single bytes, an odd size that doesn't divide the powers of two, the inpiece of a fresh module,
// and a size far above it. The mixed mode of roundtrip picks with rng() % 4, so the count there
// must change with this list.
const unsigned chunksizes[] = {1, 7, 1024, 65536};

// Pulls everything out of a module through `call` with chunks from `pick`,
// giving back now and then; checks that the end mark shows exactly with the
// final 0 answer.
template <class Call, class Pick>
std::string pullall(tw8::module* m, Call call, Pick pick, std::mt19937& rng) {
    std::string out;
    for (;;) {
        unsigned chunk = pick();
        const unsigned char* p = nullptr;
        u32 r;
        // A coin decides between 'C', which yields a bare pointer, and 'D', which yields a record.
        // Mixing them within one stream shows that both advance the same read position.
        if (rng() & 1) {
            unsigned char* q = nullptr;
            r = call('C', (int)chunk, &q);
            p = q;
        } else {
            data* d = nullptr;
            r = call('D', (int)chunk, &d);
            // Checked before the answer is looked at: the module names itself as the record even
            // when it answers 0.
            EXPECT_EQ(d, (data*)m);
            if (r) {
                EXPECT_EQ(d->type, tw8::type_bytestream);
                EXPECT_EQ(r, d->len);
                p = (const unsigned char*)d->payload;
            }
        }
        // Taken right after the pull and before any give-back below, so it describes this answer
        // alone.
        bool end = m->flags & tw8::flag_end;
        if (!r) {
            EXPECT_TRUE(end) << "a 0 answer before the end, after " << out.size() << " bytes";
            break;
        }
        EXPECT_FALSE(end) << "end mark with data, after " << out.size() << " bytes";
        EXPECT_LE(r, chunk);
        out.append((const char*)p, r);
        if (rng() % 8 == 0) {
            // Between 1 and r bytes, so the whole answer can go back but nothing older. For r = 7
            // a remainder of 6 gives g = 7. The same count is cut from `out`, since those bytes
            // will be delivered a second time.
            u32 g = (u32)(rng() % r) + 1;
            EXPECT_EQ(call('G', (int)g, nullptr), g);
            out.resize(out.size() - g);
        }
    }
    // The end has to be stable: one more pull after the final 0 gives 0 again and leaves the mark
    // set.
    unsigned char* q = nullptr;
    EXPECT_EQ(call('C', 100, &q), 0u);
    EXPECT_TRUE(m->flags & tw8::flag_end);
    return out;
}

// The last entry is the count of the modes before it and bounds the loop in the property test.
// modenames is indexed by these values, so both lists must keep the same order.
enum mode { pullpins, pulldirect, pushpeer, pushnopeer, pushfeeder, modes };
const char* modenames[] = {"pull through pins", "pull by direct call", "push to an output peer",
                           "push, then read", "push through a feeder pin, then read"};

void roundtrip(mode md, const std::string& input, unsigned fixedchunk, std::mt19937& rng) {
    SCOPED_TRACE(std::string(modenames[md]) + ", " + std::to_string(input.size()) + " bytes, chunk " +
                 (fixedchunk ? std::to_string(fixedchunk) : std::string("mixed")));
    // A fixedchunk of 0 stands for "mixed": each call then draws a new size from chunksizes.
    auto pick = [&]() { return fixedchunk ? fixedchunk : chunksizes[rng() % 4]; };
    identitycodec codec;
    // Bypasses the pins and calls the codec itself, with the same argument order that pullall uses
    // for a pin call.
    auto direct = [&](unsigned c, int a, void* p) { return codec.command(c, a, 0, p); };
    std::string out;
    if (md == pullpins || md == pulldirect) {
        tw8::textbuffer src;
        src.write(input.data(), (unsigned)input.size());
        probe dst;
        tw8::connect(&src, &codec, &dst);
        if (md == pullpins)
            out = pullall(&codec, [&](unsigned c, int a, void* p) { return dst.inpin.call(c, a, 0, p); },
                          pick, rng);
        else
            out = pullall(&codec, direct, pick, rng);
    } else if (md == pushpeer) {
        tw8::textbuffer dst;
        tw8::connect(&codec, &dst);
        for (size_t pos = 0; pos < input.size();) {
            size_t k = std::min((size_t)pick(), input.size() - pos);
            // A copy that dies at the end of this round. The codec may not hold on to its address
            // after the push, and later comparisons would show it if it did.
            std::string piece = input.substr(pos, k);
            if (rng() & 1) {
                data rec = byterecord(piece.data(), piece.size());
                data* reply = nullptr;
                EXPECT_EQ(codec.write(&rec, &reply), (u32)k);
                EXPECT_EQ(reply, (data*)&codec);
            } else {
                EXPECT_EQ(codec.command('J', (int)k, 0, piece.data()), (u32)k);
            }
            pos += k;
            // Everything written is passed on before the write returns.
            ASSERT_EQ(dst.textend, pos);
            // While the stream is open, an emptied output is not an end. Only the 'N' after the
            // loop may set the mark, and with a peer it does so at once because nothing is left to
            // deliver.
            EXPECT_FALSE(codec.flags & tw8::flag_end);
        }
        EXPECT_EQ(codec.command('N'), 1u);
        EXPECT_TRUE(codec.flags & tw8::flag_end);
        // For the empty input of trial 0 nothing reaches the buffer and its text may be null,
        // which assign must not be given.
        out.assign(dst.text ? dst.text : "", dst.textend);
    } else {
        // Without an output peer the pushed bytes collect in the codec until pullall fetches them
        // after the close.
        probe feeder;
        if (md == pushfeeder) tw8::connect(&feeder, &codec);
        for (size_t pos = 0; pos < input.size();) {
            size_t k = std::min((size_t)pick(), input.size() - pos);
            if (md == pushfeeder)
                EXPECT_EQ(feeder.outpin.call('J', (int)k, 0, input.data() + pos), (u32)k);
            else
                EXPECT_EQ(codec.command('J', (int)k, 0, input.data() + pos), (u32)k);
            pos += k;
        }
        if (md == pushfeeder)
            feeder.outpin.call('N');
        else
            codec.close();
        // Closing the input doesn't mark the end by itself here, not even for empty input: the
        // mark has to wait for the read that answers 0, as pullall demands.
        EXPECT_FALSE(codec.flags & tw8::flag_end);
        out = pullall(&codec, direct, pick, rng);
    }
    EXPECT_EQ(out.size(), input.size());
    // Compared as a bool, so that a failure doesn't print both strings of up to 300000 random
    // bytes.
    EXPECT_TRUE(out == input);
}

TEST(streamcodec, identity_round_trip_property) {
    // A fixed seed makes the data, the chunk sizes and the give-backs the same on each run, so a
    // failure can be repeated.
    std::mt19937 rng(20240611);
    for (int md = 0; md < modes; md++) {
        for (unsigned fixed : chunksizes) {
            // Small chunks get less data to keep the number of calls down. The sizes also leave a
            // short last piece: 20000 is 2857 chunks of 7 and 1 byte, 200000 is 3 chunks of 65536
            // and 3392 bytes.
            size_t n = fixed == 1 ? 3000 : fixed == 7 ? 20000 : 200000;
            roundtrip((mode)md, randombytes(rng, n), fixed, rng);
        }
        for (int trial = 0; trial < 6; trial++) {
            // The first two trials pin the edge sizes 0 and 1; the others draw a length below
            // 300000.
            size_t n = trial == 0 ? 0 : trial == 1 ? 1 : rng() % 300000;
            roundtrip((mode)md, randombytes(rng, n), 0, rng);
        }
    }
}

// The sink answers the push with 'N' while the codec is still inside that push. The nested close
// must not send the same bytes again, and later pushes must still get through although a close has
// already been asked for.
TEST(streamcodec, peer_closing_from_inside_a_push_gets_each_byte_once) {
    std::mt19937 rng(7);
    for (unsigned chunk : chunksizes) {
        std::string input = randombytes(rng, chunk == 1 ? 2000 : 100000);
        identitycodec codec;
        sink dst;
        dst.reenter = true;
        tw8::connect(&codec, &dst);
        for (size_t pos = 0; pos < input.size(); pos += chunk) {
            size_t k = std::min((size_t)chunk, input.size() - pos);
            codec.command('J', (int)k, 0, input.data() + pos);
            // Checked after each push, so lost or doubled bytes show at the chunk that caused
            // them; the content is compared once at the end.
            ASSERT_EQ(dst.bytes.size(), pos + k) << "chunk " << chunk;
        }
        codec.close();
        EXPECT_GT(dst.nested, 0);
        EXPECT_TRUE(dst.bytes == input) << "chunk " << chunk;
        EXPECT_TRUE(codec.flags & tw8::flag_end);
    }
}

// ---- records of the module's own ----

std::vector<std::string> testlines() {
    // Holds an empty line, and one of 5000 bytes that is longer than the largest source piece of
    // 4096 and so must be put together from several pulls.
    return {"alpha", "", "beta gamma", std::string(5000, 'L'), "x", "last"};
}

TEST(streamcodec, line_records_under_pull) {
    std::vector<std::string> lines = testlines();
    std::string text;
    // The last line gets no newline, so the end of the input has to complete it.
    for (size_t i = 0; i < lines.size(); i++) text += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    for (size_t piece : {(size_t)1, (size_t)3, (size_t)4096}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        source src;
        src.text = text;
        src.piece = piece;
        linecodec codec;
        probe dst;
        tw8::connect(&src, &codec, &dst);
        std::vector<std::string> got;
        for (int i = 0;; i++) {
            data* d = nullptr;
            // The size of 10 does not cut a record: the line of 5000 bytes comes whole in one
            // answer.
            u32 r = dst.inpin.call('D', 10, 0, &d);
            ASSERT_EQ(d, (data*)&codec);
            if (!r) {
                EXPECT_TRUE(codec.flags & tw8::flag_end);
                break;
            }
            EXPECT_FALSE(codec.flags & tw8::flag_end);
            EXPECT_EQ(d->type, tw8::type_scanline);
            EXPECT_EQ(d->u.scan.ln, (int)got.size());
            // An empty line answers 1 although its length is 0, because a 0 answer would read as
            // the end of the stream.
            EXPECT_EQ(r, d->len ? d->len : 1u);
            got.push_back(bytesof(d));
            if (i == 2) {  // a record given back comes again
                // The 1 counts records here, not bytes: the whole of "beta gamma" comes back, with
                // the same answer of 10.
                EXPECT_EQ(dst.inpin.call('G', 1), 1u);
                ASSERT_EQ(dst.inpin.call('D', 10, 0, &d), r);
                EXPECT_EQ(bytesof(d), got.back());
            }
        }
        EXPECT_EQ(got, lines);
        // The finished module keeps its pins and its record type.
        EXPECT_EQ(codec.inpin.peer, &src.outpin);
        EXPECT_EQ(codec.outpin.peer, &dst.inpin);
        EXPECT_EQ(codec.type, tw8::type_scanline);
        EXPECT_TRUE(codec.sflags & tw8::sflag_inputended);
        EXPECT_EQ(src.pos, text.size());
    }
}

TEST(streamcodec, line_records_under_push) {
    std::vector<std::string> lines = testlines();
    std::string text;
    // Each line is ended here, unlike in the pull test, so no record has to wait for the close and
    // 'N' must add none.
    for (auto& l : lines) text += l + "\n";
    for (unsigned chunk : chunksizes) {
        linecodec codec;
        sink dst;
        tw8::connect(&codec, &dst);
        for (size_t pos = 0; pos < text.size(); pos += chunk)
            codec.command('J', (int)std::min((size_t)chunk, text.size() - pos), 0, text.data() + pos);
        EXPECT_EQ(dst.records.size(), lines.size());  // all lines ended: all out before close
        codec.command('N');
        EXPECT_EQ(dst.records, lines) << "chunk " << chunk;
        // Records travel by 'K' only; a single 'J' would have left something in `bytes`.
        EXPECT_TRUE(dst.bytes.empty());
        for (int t : dst.types) EXPECT_EQ(t, tw8::type_scanline);
        EXPECT_TRUE(codec.flags & tw8::flag_end);
    }
}

TEST(streamcodec, pushed_record_passes_on_as_a_record) {
    identitycodec codec;
    sink dst;
    tw8::connect(&codec, &dst);
    data rec = byterecord("row");
    rec.type = tw8::type_scanline;
    rec.u.scan.ln = 41;
    // The answer is the record's length, 3, and not the 1 that the sink returns for its 'K'.
    EXPECT_EQ(codec.command('K', 0, 0, &rec), 3u);
    ASSERT_EQ(dst.records.size(), 1u);
    EXPECT_EQ(dst.records[0], "row");
    EXPECT_EQ(dst.types[0], tw8::type_scanline);
    codec.command('J', 2, 0, "ab");
    EXPECT_EQ(dst.bytes, "ab");
    codec.close();
    data* d = nullptr;
    // The peer has already received all of the output, so a direct read after the close finds
    // nothing.
    EXPECT_EQ(codec.read(&d, 10), 0u);
}

// ---- read, rewind and the pending block ----

TEST(streamcodec, read_hands_out_what_one_step_made_in_pieces) {
    stepfunction f = [](scripted& m, unsigned) {
        if (m.steps > 1) return false;
        m.put("abcdefghijklmnopqrstuvwxy");
        return true;
    };
    scripted s(&f);
    data* d = nullptr;
    EXPECT_EQ(s.read(&d, 10), 10u);
    EXPECT_EQ(d, (data*)&s);
    EXPECT_EQ(bytesof(d), "abcdefghij");
    EXPECT_EQ(s.lasthint, 10u);
    EXPECT_EQ(s.read(&d, 10), 10u);
    EXPECT_EQ(bytesof(d), "klmnopqrst");
    EXPECT_EQ(s.read(&d, 10), 5u);
    EXPECT_EQ(bytesof(d), "uvwxy");
    EXPECT_EQ(s.steps, 1);
    EXPECT_EQ(s.read(&d, 10), 0u);
    EXPECT_EQ(s.steps, 2);

    scripted t(&f);
    EXPECT_EQ(t.read(&d, 10), 10u);
    EXPECT_EQ(t.rewind(50), 10u);  // only what was delivered
    EXPECT_EQ(t.read(&d, 10), 10u);
    EXPECT_EQ(bytesof(d), "abcdefghij");
    // After a to j were read, giving back 4 puts the position before g, so the next 10 letters are
    // g to p.
    EXPECT_EQ(t.rewind(4), 4u);
    EXPECT_EQ(t.read(&d, 10), 10u);
    EXPECT_EQ(bytesof(d), "ghijklmnop");
    EXPECT_EQ(t.steps, 1);
}

// The give-back leaves 3 bytes where 8 are asked. Unlike a plain short read, this one runs the
// step to fill up: 3 old and 10 new bytes make 13, of which 8 go out. The give-back flag is then
// clear.
TEST(streamcodec, short_read_after_give_back_runs_the_step_once_more) {
    stepfunction f = [](scripted& m, unsigned) {
        m.put(m.steps == 1 ? "0123456789" : "ABCDEFGHIJ");
        return true;
    };
    scripted s(&f);
    data* d = nullptr;
    EXPECT_EQ(s.read(&d, 10), 10u);
    EXPECT_EQ(s.rewind(3), 3u);
    EXPECT_EQ(s.read(&d, 8), 8u);
    EXPECT_EQ(bytesof(d), "789ABCDE");
    EXPECT_EQ(s.steps, 2);
    EXPECT_FALSE(s.sflags & tw8::sflag_givenback);
}

TEST(streamcodec, compaction_keeps_unread_bytes) {
    stepfunction f = [](scripted& m, unsigned) {
        // Each step writes its own letter, 'b' for the first and 'c' for the second, so the seam
        // between old and new bytes can be checked.
        std::string s(m.steps == 1 ? 200 : 5000, (char)('a' + m.steps));
        m.put(s.c_str());
        return true;
    };
    scripted s(&f);
    data* d = nullptr;
    // Of 200 bytes 150 are read, leaving 50; giving back 1 makes it 51.
    EXPECT_EQ(s.read(&d, 150), 150u);
    EXPECT_EQ(s.rewind(1), 1u);
    // 51 < 100 after a give-back: one more step, which needs the room that
    // moving the unread bytes to the front makes, and more.
    EXPECT_EQ(s.read(&d, 100), 100u);
    EXPECT_EQ(bytesof(d), std::string(51, 'b') + std::string(49, 'c'));
    EXPECT_EQ(s.steps, 2);
    // 100 bytes took the 51 old ones and 49 of the 5000 new ones, so 4951 remain. The read is
    // short again, but nothing was given back since, so no further step fills it up.
    EXPECT_EQ(s.read(&d, 100000), 4951u);
    EXPECT_EQ(bytesof(d), std::string(4951, 'c'));
}

TEST(streamcodec, pending_block_goes_before_the_output_buffer) {
    static const unsigned char header[] = "HDR";
    stepfunction f = [](scripted& m, unsigned) {
        if (m.steps > 1) {
            // The end may be marked only when both the buffer and the pending block are empty, or
            // bytes still waiting would be cut off.
            if (!m.outavail && !m.pending) m.flags |= tw8::flag_end;
            return false;
        }
        // The block is referenced, not copied, so its memory must stay valid until it is read;
        // here it is static. The size of 3 leaves out the literal's closing zero.
        m.pendbuf = header;
        m.pendpos = 0;
        m.pendsize = m.pending = 3;
        m.put("body");
        return true;
    };
    {
        scripted s(&f);
        data* d = nullptr;
        EXPECT_EQ(s.read(&d, 2), 2u);
        EXPECT_EQ(bytesof(d), "HD");
        EXPECT_EQ(s.rewind(5), 2u);
        // A read serves one block at a time: 10 are asked and "body" is ready, yet only the 3
        // header bytes come.
        EXPECT_EQ(s.read(&d, 10), 3u);
        EXPECT_EQ(bytesof(d), "HDR");
        EXPECT_EQ(s.read(&d, 10), 4u);
        EXPECT_EQ(bytesof(d), "body");
        EXPECT_EQ(s.read(&d, 10), 0u);
        EXPECT_TRUE(s.flags & tw8::flag_end);
    }
    {
        scripted s(&f);
        sink dst;
        tw8::connect(&s, &dst);
        // Nothing was pushed before; the close alone runs the step and sends both blocks to the
        // peer, the pending one first.
        s.close();
        EXPECT_EQ(dst.bytes, "HDRbody");
        EXPECT_EQ(s.pending, 0u);
        EXPECT_EQ(s.outavail, 0u);
    }
}

TEST(streamcodec, give_back_stays_in_the_block_read_last) {
    // A trailer in the pending block after the output buffer was read empty:
    // bytes given back come from the trailer, not from the old buffer.
    static const unsigned char trailer[] = "XYZ";
    stepfunction f = [](scripted& m, unsigned) {
        if (m.steps == 1) {
            m.put("abc");
            return true;
        }
        if (m.steps == 2) {
            m.pendbuf = trailer;
            m.pendpos = 0;
            m.pendsize = m.pending = 3;
            return true;
        }
        // A later step can run while given-back bytes of the trailer still wait, so the end
        // depends on both counters.
        if (!m.outavail && !m.pending) m.flags |= tw8::flag_end;
        return false;
    };
    scripted s(&f);
    data* d = nullptr;
    EXPECT_EQ(s.read(&d, 10), 3u);
    EXPECT_EQ(bytesof(d), "abc");
    EXPECT_EQ(s.read(&d, 10), 3u);
    EXPECT_EQ(bytesof(d), "XYZ");
    EXPECT_EQ(s.rewind(2), 2u);
    EXPECT_EQ(s.read(&d, 10), 2u);
    EXPECT_EQ(bytesof(d), "YZ");
}

TEST(streamcodec, end_of_source_during_a_read) {
    // A step that does not hold the end back: the read still delivers, the
    // next one does not.
    stepfunction f = [](scripted& m, unsigned) {
        unsigned char* p = nullptr;
        u32 n = m.mread(&p, 100, 0);
        if (!n) return false;
        // Copied before the next mread, since p refers to memory the module doesn't own for longer
        // than that.
        tw8::memcpy(m.mgetmem(n), p, n);
        // The result is dropped on purpose: this pull finds the source empty and so sets the
        // module's end mark while the output still holds all 5 bytes.
        m.mread(&p, 100, 0);
        return true;
    };
    tw8::textbuffer src;
    src.write("hello", 5);
    scripted s(&f);
    tw8::connect(&src, &s);
    data* d = nullptr;
    EXPECT_EQ(s.read(&d, 3), 3u);
    EXPECT_TRUE(s.flags & tw8::flag_end);
    EXPECT_TRUE(s.sflags & tw8::sflag_inputended);
    EXPECT_EQ(bytesof(d), "hel");
    // With the mark set before the call, the read answers 0 although 2 bytes are left. They are
    // kept, not discarded.
    EXPECT_EQ(s.read(&d, 3), 0u);
    EXPECT_EQ(s.outavail, 2u);
    // '@' clears the end mark; the rest is then there.
    EXPECT_EQ(s.command('@'), 1u);
    EXPECT_EQ(s.read(&d, 3), 2u);
    EXPECT_EQ(bytesof(d), "lo");
}

TEST(streamcodec, errors_stop_delivery) {
    // A source that answers a pull with 0 and no record.
    probe bad;
    identitycodec codec;
    tw8::connect(&bad, &codec);
    data* d = nullptr;
    EXPECT_EQ(codec.read(&d, 10), 0u);
    EXPECT_TRUE(codec.flags & tw8::flag_error);
    // With the error set nothing is delivered, even what is pushed.
    codec.command('J', 3, 0, "abc");
    EXPECT_EQ(codec.read(&d, 10), 0u);
    char* line = nullptr;
    EXPECT_EQ(codec.getline(&line), 0u);
    // 'H' restarts keeping the connection.
    EXPECT_EQ(codec.command('H'), 1u);
    EXPECT_FALSE(codec.flags & tw8::flag_error);
    EXPECT_EQ(codec.inpin.peer, &bad.outpin);
    // '^' sets the error; the message only with the verbose flag.
    {
        tw8test::capture cap;
        EXPECT_EQ(codec.command('^', 7), 1u);
        EXPECT_TRUE(codec.flags & tw8::flag_error);
        EXPECT_EQ(cap.text(), "");
        // The flag affects the message only: the first '^' set the error in silence, and the
        // number passed to the second one appears in the text.
        codec.flags |= tw8::flag_verbose;
        codec.command('^', 7);
        EXPECT_EQ(cap.text(), "identitycodec error 7\n");
    }
}

TEST(streamcodec, callback_answers) {
    identitycodec codec;
    // Preset to something other than null, so the check below proves that 'E' writes a null
    // itself.
    data* r = (data*)&codec;
    EXPECT_EQ(codec.command('E', 0, 0, &r), 0u);  // empty output: null
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(codec.command('F'), 0xFFFFFFFFu);
    EXPECT_EQ(codec.command('A'), 0u);
    EXPECT_EQ(codec.command('L', 'x'), 0u);
    std::string big(300, 'q');
    codec.command('J', (int)big.size(), 0, big.data());
    codec.close();
    EXPECT_EQ(codec.command('E', 0, 0, &r), 1u);
    ASSERT_EQ(r, (data*)&codec);
    // 'E' takes 128 of the 300 bytes and leaves 172. 'I' then adds the 3 bytes of its string, even
    // after the close, which is why 'C' gets 175.
    EXPECT_EQ(r->len, 128u);
    EXPECT_EQ(codec.command('I', 0, 0, "xyz"), 3u);
    unsigned char* p = nullptr;
    EXPECT_EQ(codec.command('C', 1000, 0, &p), 175u);
    EXPECT_EQ(codec.command('C', 1000, 0, &p), 0u);
    EXPECT_TRUE(codec.flags & tw8::flag_end);
}

// ---- getline ----

struct linecase {
    std::string input;
    std::vector<std::string> lines;
    std::string rest;  // what read still hands out after the last line
};

TEST(streamcodec, getline_line_ends) {
    // A pair of different end characters counts as one line end, two equal ones as two: "\r\r"
    // hides an empty line. In "a\n\r\n" the first two characters pair up and the last "\n" ends an
    // empty line. A zero byte ends a line too, which is why that case passes its length. Text
    // without a line end isn't a line and stays for read.
    const linecase cases[] = {
        {std::string("a\r\nb\n\rc\n"), {"a", "b", "c"}, ""},
        {std::string("x\r\ry\n"), {"x", "", "y"}, ""},
        {std::string("one\ntwo"), {"one"}, "two"},
        {std::string("p\0q\n", 4), {"p", "q"}, ""},
        {std::string("\n\n"), {"", ""}, ""},
        {std::string("a\n\r\n"), {"a", ""}, ""},
        {std::string("\r\n\r\nz\r"), {"", "", "z"}, ""},
        {std::string(""), {}, ""},
    };
    for (const linecase& c : cases) {
        // With pieces of 1 byte the two characters of a line end arrive in separate pulls, so the
        // pairing must work across pieces and at the end of the input.
        for (size_t piece : {(size_t)1, (size_t)2, (size_t)3, (size_t)1024}) {
            SCOPED_TRACE("case \"" + c.input + "\" piece " + std::to_string(piece));
            source src;
            src.text = c.input;
            src.piece = piece;
            identitycodec codec;
            tw8::connect(&src, &codec);
            std::vector<std::string> got;
            for (;;) {
                char* line = nullptr;
                u32 n = codec.command('B', 0, 0, &line);
                // The null pointer ends the loop, not the length, since an empty line also answers
                // 0.
                if (!line) {
                    EXPECT_EQ(n, 0u);
                    break;
                }
                EXPECT_EQ(n, strlen(line));
                got.push_back(line);
                // Stops a getline that would hand out lines forever; no case expects more than 3.
                ASSERT_LT(got.size(), 10u);
            }
            EXPECT_EQ(got, c.lines);
            std::string rest;
            data* d = nullptr;
            while (codec.read(&d, 1000)) rest += bytesof(d);
            EXPECT_EQ(rest, c.rest);
            EXPECT_TRUE(codec.flags & tw8::flag_end);
        }
    }
}

TEST(streamcodec, getline_over_one_long_line_in_small_pieces) {
    std::string line(300000, 'w');
    // Letters at every 997th place make a lost, doubled or misplaced piece visible, which a run of
    // equal letters would hide. None of them is a line end.
    for (size_t i = 0; i < line.size(); i += 997) line[i] = (char)('a' + i % 26);
    source src;
    src.text = line + "\nnext\n";
    // The line needs 4688 pulls of at most 64 bytes, so the collected part has to grow many times
    // and stay whole.
    src.piece = 64;
    identitycodec codec;
    tw8::connect(&src, &codec);
    char* got = nullptr;
    ASSERT_EQ(codec.getline(&got), line.size());
    EXPECT_TRUE(std::string(got) == line);
    ASSERT_EQ(codec.getline(&got), 4u);
    EXPECT_STREQ(got, "next");
}

// ---- input side: mread, gathering, mrewind, push states ----

TEST(streamcodec, mread_gathers_a_minimum_and_returns_the_surplus) {
    for (bool greedy : {false, true}) {
        SCOPED_TRACE(greedy ? "source ignores the size asked" : "source keeps to the size asked");
        source src;
        src.text = "abc";
        src.open = true;
        src.u.bytes.mime = 10;
        identitycodec codec;
        tw8::connect(&src, &codec);
        unsigned char* p = nullptr;
        // The minimum is 8 but only 3 bytes exist: the first pull asks for 100, the second for the
        // 5 still missing. The source has nothing and isn't at its end, so mread answers 0 and
        // keeps the 3 bytes for the next call.
        EXPECT_EQ(codec.mread(&p, 100, 8), 0u);
        EXPECT_EQ(codec.instate, (u32)tw8::instate_gather);
        EXPECT_EQ(codec.gathered, 3u);
        ASSERT_EQ(src.calls.size(), 2u);
        EXPECT_EQ(src.calls[0], std::make_pair((unsigned)'D', 100));
        EXPECT_EQ(src.calls[1], std::make_pair((unsigned)'D', 5));
        src.greedy = greedy;
        src.text += "0123456789";
        // Gathering delivers exactly the minimum, not the 100 allowed. The greedy source hands
        // over 10 bytes where 5 were asked, and the surplus of 5 goes back by 'G'; either way the
        // source stands at 8 afterwards.
        EXPECT_EQ(codec.mread(&p, 100, 8), 8u);
        EXPECT_EQ(std::string((char*)p, 8), "abc01234");
        EXPECT_EQ(codec.instate, (u32)tw8::instate_pull);
        EXPECT_EQ(codec.inmime, 10u);
        EXPECT_EQ(src.calls[2], std::make_pair((unsigned)'D', 5));
        if (greedy) {
            ASSERT_EQ(src.calls.size(), 4u);
            EXPECT_EQ(src.calls[3], std::make_pair((unsigned)'G', 5));
        } else {
            EXPECT_EQ(src.calls.size(), 3u);
        }
        EXPECT_EQ(src.pos, 8u);
        EXPECT_EQ(codec.mread(&p, 100, 0), 5u);
        EXPECT_EQ(std::string((char*)p, 5), "56789");
    }
}

TEST(streamcodec, mread_from_pieces_completes_the_minimum_in_one_call) {
    source src;
    src.text = "0123456789abcdef";
    src.piece = 3;
    identitycodec codec;
    tw8::connect(&src, &codec);
    unsigned char* p = nullptr;
    // Pieces of 3, 3 and 3 bytes leave 1 missing, so the fourth pull completes the 10 and all of
    // it happens within one call.
    EXPECT_EQ(codec.mread(&p, 100, 10), 10u);
    EXPECT_EQ(std::string((char*)p, 10), "0123456789");
    EXPECT_EQ(codec.mread(&p, 100, 10), 0u);  // 6 left: waits until the end
    EXPECT_TRUE(codec.flags & tw8::flag_end);
    EXPECT_FALSE(codec.flags & tw8::flag_error);
}

TEST(streamcodec, mread_without_input) {
    identitycodec codec;
    data* d = (data*)&codec;
    EXPECT_EQ(codec.mread(&d, 100, 0), 0u);
    // Having no source is no failure and no end: neither flag word may change, so that input can
    // still be connected or pushed later.
    EXPECT_EQ(codec.flags, 0);
    EXPECT_EQ(codec.sflags, 0);
    // A closed input side hands out nothing and pulls nothing.
    tw8::textbuffer src;
    src.write("data", 4);
    tw8::connect(&src, &codec);
    codec.close();
    EXPECT_EQ(codec.instate, (u32)tw8::instate_closed);
    EXPECT_EQ(codec.mread(&d, 100, 0), 0u);
    EXPECT_EQ(d, nullptr);
    // The source is connected and has data, but after the close it must not even be asked.
    EXPECT_EQ(src.readpos, 0u);
}

TEST(streamcodec, mrewind_of_records_and_bytes) {
    identitycodec codec;
    data rec = byterecord("xyz");
    rec.type = tw8::type_scanline;
    data* reply = nullptr;
    EXPECT_EQ(codec.write(&rec, &reply), 3u);
    EXPECT_EQ(reply, (data*)&codec);
    data* d = nullptr;
    EXPECT_EQ(codec.mread(&d, 100, 0), 1u);
    // The codec passes on the caller's record itself, so a record written without an output peer
    // must stay alive until it is consumed.
    EXPECT_EQ(d, &rec);
    EXPECT_EQ(codec.mread(&d, 100, 0), 0u);
    EXPECT_EQ(d, nullptr);
    // A record goes back as a whole, so the count of 0 doesn't matter here.
    codec.mrewind(0);
    EXPECT_EQ(codec.mread(&d, 100, 0), 1u);
    EXPECT_EQ(d, &rec);
    unsigned char* p = nullptr;
    codec.mrewind(0);
    EXPECT_EQ(codec.mread(&p, 100, 0), 0u);  // the byte form takes no record

    // Pushed bytes: handed out from the copy buffer, given back by count.
    identitycodec bytes;
    bytes.command('J', 6, 0, "abcdef");
    EXPECT_EQ(bytes.mread(&p, 4, 0), 4u);
    bytes.mrewind(2);
    EXPECT_EQ(bytes.mread(&p, 100, 0), 4u);
    EXPECT_EQ(std::string((char*)p, 4), "cdef");
    // The count is limited to what was handed out: all 6 bytes come back, as the answers of 5 and
    // 1 below add up to.
    bytes.mrewind(100);
    EXPECT_EQ(bytes.mread(&p, 100, 7), 0u);  // fewer than the minimum: they stay
    EXPECT_EQ(bytes.mread(&p, 100, 5), 5u);  // the minimum, not more
    EXPECT_EQ(bytes.mread(&p, 100, 0), 1u);

    // A record pulled from a source goes out once more after mrewind.
    struct recsource : tw8::module {
        // Counts real pulls, which tells a record fetched anew from one that the codec repeats by
        // itself.
        int asked = 0;
        static u32 concb(void* m, unsigned cmd, int, int, const void* ptr) {
            recsource* s = (recsource*)m;
            if (cmd != 'D') return 0;
            s->asked++;
            *(data**)ptr = s;
            return 1;
        }
    } rs;
    rs.moduleinit(nullptr, "recsource", recsource::concb, tw8::type_scanline);
    identitycodec pulled;
    tw8::connect(&rs, &pulled);
    EXPECT_EQ(pulled.mread(&d, 100, 0), 1u);
    EXPECT_EQ(d, (data*)&rs);
    pulled.mrewind(0);
    EXPECT_EQ(pulled.instate, (u32)tw8::instate_again);
    EXPECT_EQ(pulled.mread(&d, 100, 0), 1u);
    // Still 1: the repeated record came from the codec's own state, and the source was not asked
    // again. The next mread does ask it.
    EXPECT_EQ(rs.asked, 1);
    EXPECT_EQ(pulled.mread(&d, 100, 0), 1u);
    EXPECT_EQ(rs.asked, 2);
}

TEST(streamcodec, record_is_refused_while_pushed_bytes_wait) {
    identitycodec codec;
    data rec = byterecord("row");
    rec.type = tw8::type_scanline;
    EXPECT_EQ(codec.command('J', 3, 0, "abc"), 3u);
    // The answer 0 means that the record was not taken and the waiting bytes are untouched. The
    // caller has to offer it again after the bytes are read, as happens below.
    EXPECT_EQ(codec.command('K', 0, 0, &rec), 0u);
    EXPECT_EQ(codec.instate, (u32)tw8::instate_copy);
    data* d = nullptr;
    EXPECT_EQ(codec.read(&d, 100), 3u);
    EXPECT_EQ(bytesof(d), "abc");
    // Once the bytes are taken, the record is welcome.
    EXPECT_EQ(codec.command('K', 0, 0, &rec), 3u);
    EXPECT_EQ(codec.read(&d, 100), 3u);
    EXPECT_EQ(d->type, tw8::type_scanline);
    EXPECT_EQ(bytesof(d), "row");
}

TEST(streamcodec, putline_appends_line_ends_and_keeps_no_pointer) {
    for (bool crlf : {false, true}) {
        identitycodec codec;
        if (crlf) {
            codec.lineend[0] = '\r';
            codec.lineend[1] = '\n';
        }
        // An array rather than a literal, because it is overwritten below to show that the line
        // was copied.
        char first[] = "a";
        EXPECT_EQ(codec.putline(first), 1u);
        first[0] = 'X';  // the caller's buffer is free again at once
        EXPECT_EQ(codec.command('M', 0, 0, "b"), 1u);
        codec.close();
        std::string out;
        data* d = nullptr;
        while (codec.read(&d, 1)) out += bytesof(d);
        EXPECT_EQ(out, crlf ? "a\nb\r\n" : "a\nb\n");
    }
    // With an output peer each line is passed on within the call.
    identitycodec codec;
    sink dst;
    tw8::connect(&codec, &dst);
    std::string line = "to the peer";
    codec.putline(line.c_str());
    EXPECT_EQ(dst.bytes, "to the peer\n");
    // An empty line still produces its line end.
    codec.putline("");
    EXPECT_EQ(dst.bytes, "to the peer\n\n");
}

TEST(streamcodec, restart_keeps_three_pins_and_exit_order) {
    tw8::textbuffer src;
    src.write("abc", 3);
    probe dst, side;
    scripted s;
    tw8::connect(&src, &s, &dst);
    // connect takes only the input and output neighbours, so the third pin is set by hand, and in
    // one direction only.
    s.sidepin.peer = &side.inpin;
    // Pushed bytes bring the module out of its initial state and make it hold a copy buffer, so
    // the restart has something to reset.
    s.command('J', 3, 0, "xyz");
    EXPECT_EQ(s.instate, (u32)tw8::instate_copy);
    // A global that earlier objects may have written, so it is cleared for the result to come from
    // this restart.
    exitsawbuffers = false;
    EXPECT_EQ(s.command('H'), 1u);
    EXPECT_TRUE(exitsawbuffers);  // the class's own exit runs first
    EXPECT_EQ(s.inpin.peer, &src.outpin);
    EXPECT_EQ(s.outpin.peer, &dst.inpin);
    EXPECT_EQ(s.sidepin.peer, &side.inpin);
    EXPECT_EQ(s.sidepin.owner, (tw8::module*)&s);
    EXPECT_EQ(s.instate, (u32)tw8::instate_pull);
    EXPECT_EQ(s.copybuf, nullptr);
    EXPECT_EQ(s.inpiece, 1024u);

    // Restart after end: the read that finds the end re-initialises.
    identitycodec codec;
    tw8::connect(&src, &codec);
    data* d = nullptr;
    while (codec.read(&d, 100)) {
    }
    EXPECT_TRUE(codec.flags & tw8::flag_end);
    // Set only after the first end was seen. The next read still answers 0, but it leaves a fresh
    // module with the end mark cleared and the source still connected.
    codec.flags |= tw8::flag_restartafterend;
    EXPECT_EQ(codec.read(&d, 100), 0u);
    EXPECT_FALSE(codec.flags & tw8::flag_end);
    EXPECT_EQ(codec.inpin.peer, &src.outpin);
}

}  // namespace

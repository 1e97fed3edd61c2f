// The text processor's input side: records read into the store from each of
// its sources and in pieces of any size, streams it refuses, generated text,
// the page-size queries, the callback and the output buffer's give-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "document/textprocessor.h"
#include "runtime/file.h"
#include "runtime/textbuffer.h"
#include "tests/document/bintexttest.h"
#include "tests/testsupport.h"

using tw8::textprocessor;
using tw8test::dumprecords;
using tw8test::dumpstream;
using tw8test::encodepushed;

namespace {

std::string storeof(const textprocessor& tp) { return std::string((const char*)tp.store, tp.storelen); }

// Records with their layout words cleared: what arrived, whatever the
// layout has since written into them.
std::string withoutlayoutwords(std::string records) {
    for (size_t at = 0; at + tw8::bintextheadsize <= records.size();) {
        tw8::bintextobject* r = (tw8::bintextobject*)&records[at];
        tw8::u32 length = r->length();
        r->setworda(0);
        r->setwordb(0);
        if (length < tw8::bintextheadsize) break;
        at += length;
    }
    return records;
}

// The store holds the stream's records, layout words aside.
bool storeholds(const textprocessor& tp, const std::string& stream) {
    return withoutlayoutwords(storeof(tp)) == withoutlayoutwords(stream.substr(32));
}

// What a text processor prints while it reads a stream from memory, lays it
// out and writes its PDF.
std::string printedfor(const std::string& stream);

// Pulls the text processor to its end.
void runtoend(textprocessor& tp) {
    for (int guard = 0; guard < 1000000; guard++) {
        tw8::data* d = nullptr;
        if (!tp.read(&d, 128)) break;
    }
}

std::string rawrecord(unsigned length, unsigned kind, unsigned flags, const std::string& payload = "") {
    std::string r(14, '\0');
    tw8::bintextobject* o = (tw8::bintextobject*)&r[0];
    o->setlength(length);
    o->setkind((tw8::u8)kind);
    o->setflags((tw8::u8)flags);
    r += payload;
    return r;
}

std::string streamhead() {
    unsigned char head[32];
    tw8::bintext_putstreamhead(head);
    return std::string((const char*)head, 32);
}

const char* document =
    "<mediaxs 842><mediays 595><pagecode><b>Head</b></pagecode>\n"
    "Text with <i>italics</i>, a\ttab &hellip; and &#x41;.\n\n"
    "<pre>\n  int x;\n</pre>\n<script>\nx = 1;\n</script>\n<rawpdfvector>0 0 m</rawpdfvector>\n";

// file -> bintext -> text processor keeps every record as the codec wrote
// it, in order, and lays the document out at the end; what it prints is the
// layout's and the writer's, as for the same stream from memory.
TEST(textprocessor, stores_the_records_of_a_file) {
    tw8test::tempdir dir;
    dir.write("doc.txt", document);
    std::string stream = encodepushed(document);
    tw8test::capture c;
    tw8::file in;
    ASSERT_TRUE(in.open(dir.file("doc.txt").c_str()));
    tw8::bintext codec;
    textprocessor tp;
    tw8::connect(&in, &codec, &tp);
    runtoend(tp);
    EXPECT_FALSE(tp.flags & tw8::flag_error);
    EXPECT_TRUE(tp.flags & tw8::flag_end);
    EXPECT_TRUE(tp.tpflags & textprocessor::tpflag_inputended);
    EXPECT_TRUE(tp.tpflags & textprocessor::tpflag_layoutdone);
    EXPECT_EQ(tp.mode, (tw8::u32)textprocessor::mode_pdf);
    EXPECT_TRUE(storeholds(tp, stream));
    EXPECT_EQ(dumprecords(tp.store, tp.storelen), dumpstream(stream));
    // The records are walked by offset, each one where the one before ends.
    size_t count = 0, expect = 0;
    for (tw8::u32 at = 0; at < tp.storelen; at = tp.nextrecord(at)) count++;
    for (size_t at = 32; at < stream.size(); at += ((const tw8::bintextobject*)(stream.data() + at))->length())
        expect++;
    EXPECT_EQ(count, expect);
    EXPECT_GT(count, 30u);
    EXPECT_EQ(tp.currecord, tp.storelen - 14);
    // A line per line closed, the tab that the layout does not place.
    std::string printed = c.text();
    EXPECT_EQ(printed, printedfor(stream));
    EXPECT_EQ(printed.rfind("nl 0\ncalcobj 3 tab\nnl 0\nnl 0\nnl 0\nnl 0\n", 0), 0u) << printed;
}

std::string printedfor(const std::string& stream) {
    std::string copy = stream;
    tw8test::piecesource src;
    src.init(&copy, 0);
    textprocessor tp;
    tw8::connect(&src, &tp);
    tw8test::capture c;
    runtoend(tp);
    return c.text();
}

std::string fixture(const std::string& name) { return tw8test::sourcedir() + "/tests/fixtures/document/" + name; }

// The sample document from its file, through the codec.
TEST(textprocessor, reads_the_sample_document) {
    tw8test::capture c;
    std::string text = tw8test::readfile(fixture("sample.txt"));
    ASSERT_FALSE(text.empty());
    std::string stream = encodepushed(text);
    std::string printed = c.text();
    EXPECT_NE(printed.find("bintext unknown tag unknowntag"), std::string::npos);
    EXPECT_NE(printed.find("unknown;"), std::string::npos);
    c.clear();
    tw8::file in;
    ASSERT_TRUE(in.open(fixture("sample.txt").c_str()));
    tw8::bintext codec;
    textprocessor tp;
    tw8::connect(&in, &codec, &tp);
    runtoend(tp);
    // The codec's messages again, then the layout's and the writer's.
    std::string all = c.text();
    EXPECT_EQ(all.substr(0, printed.size()), printed);
    EXPECT_EQ(all.substr(printed.size()), printedfor(stream));
    for (const char* line : {"nl 0\n", "calcobj 4 ?\n"}) EXPECT_NE(all.find(line), std::string::npos) << line;
    EXPECT_FALSE(tp.flags & tw8::flag_error);
    // The store holds the stream's records, and behind the over record (now
    // passed over) the script generated from it.
    std::string dump = dumprecords(tp.store, tp.storelen);
    std::string expect = dumpstream(stream);
    size_t over = expect.find("_<over \"one,two\">\n");
    ASSERT_NE(over, std::string::npos);
    size_t after = over + std::string("_<over \"one,two\">\n").size();
    EXPECT_EQ(dump.substr(0, over), expect.substr(0, over));
    EXPECT_EQ(dump.substr(over, 23), "_<? \"one,two\">\n_<script");
    EXPECT_NE(dump.find("s1=\"one\";", over), std::string::npos);
    std::string rest = expect.substr(after);
    ASSERT_GE(dump.size(), rest.size());
    EXPECT_EQ(dump.substr(dump.size() - rest.size()), rest);
    for (const char* part : {"<script \"", "<rawpdfvector \"0 0 m 10 10 l S\n\">", "<pre>", "_w\"\ttabbed line\"",
                             "<nobr>\n_w\"no break here\"", "w\"M\xc3\xbcller\"", "_w\"<b>\""})
        EXPECT_NE(dump.find(part), std::string::npos) << part;
}

// Latin-1 bytes: bytes that are no UTF-8 pass as the character of their
// value, and nothing after them is lost.
TEST(textprocessor, latin1_text) {
    tw8::file in;
    ASSERT_TRUE(in.open(fixture("latin1.txt").c_str()));
    tw8::bintext codec;
    textprocessor tp;
    tw8::connect(&in, &codec, &tp);
    runtoend(tp);
    EXPECT_EQ(dumprecords(tp.store, tp.storelen),
              "w\"Gr\xc3\xbc\xc3\x9f" "e\"\n_w\"aus\"\n_w\"M\xc3\xbcnchen,\"\n_w\"caf\xc3\xa9\"\n_w\"cr\xc3\xa8me.\"\nbr\n");
}

// Hostile streams from files, read by the text processor and by the codec.
TEST(textprocessor, hostile_stream_files) {
    const struct {
        const char* name;
        const char* tpdump;     // start of the text processor's message
        const char* bintext;    // the codec's message
        bool bintexterror;
    } table[] = {
        {"badlength.bin", "textprocessor in: dumpmem 14 bytes", "bintext bad record length 13\n", true},
        {"hugelength.bin", "textprocessor in: dumpmem 14 bytes", "bintext bad record length 4294967280\n", true},
        {"truncated.bin", "textprocessor in: dumpmem 14 bytes", "bintext truncated record\n", false},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        {
            tw8test::capture c;
            tw8::file in;
            ASSERT_TRUE(in.open(fixture(t.name).c_str()));
            textprocessor tp;
            tw8::connect(&in, &tp);
            runtoend(tp);
            EXPECT_TRUE(tp.flags & tw8::flag_error);
            EXPECT_EQ(c.text().rfind(t.tpdump, 0), 0u) << c.text();
            EXPECT_EQ(dumprecords(tp.store, tp.storelen), "w\"ab\"\n");
        }
        {
            tw8test::capture c;
            tw8::file in;
            ASSERT_TRUE(in.open(fixture(t.name).c_str()));
            tw8::bintext codec;
            tw8::connect(&in, &codec);
            std::string text = tw8test::pullall(&codec, 100);
            EXPECT_EQ(c.text(), t.bintext);
            EXPECT_EQ((codec.flags & tw8::flag_error) != 0, t.bintexterror);
            // An error stops the output at once; a cut record only ends it.
            EXPECT_EQ(text, t.bintexterror ? "" : "ab ");
        }
    }
}

// A stream pushed in pieces of any size, across record boundaries, fills
// the store the same way; and so does a stream pulled in pieces.
TEST(textprocessor, pieces_of_every_size) {
    std::string stream = encodepushed(document);
    tw8test::capture c;  // the layout's lines
    for (size_t piece = 1; piece <= 64; piece++) {
        SCOPED_TRACE(piece);
        {
            textprocessor tp;
            for (size_t i = 0; i < stream.size(); i += piece)
                tp.write(stream.data() + i, (unsigned)std::min(piece, stream.size() - i));
            EXPECT_EQ(tp.state, (tw8::u32)textprocessor::state_recordhead);
            EXPECT_TRUE(storeof(tp) == stream.substr(32));  // not laid out: no end yet
        }
        {
            tw8test::piecesource src;
            src.init(&stream, piece);
            textprocessor tp;
            tw8::connect(&src, &tp);
            runtoend(tp);
            EXPECT_TRUE(storeholds(tp, stream));
            EXPECT_TRUE(tp.tpflags & textprocessor::tpflag_layoutdone);
            EXPECT_EQ(src.giveback, 0);
        }
    }
}

// The document road when the codec is fed: its output is pushed into the
// text processor, and a reader pulls the rest after the end.
TEST(textprocessor, fed_through_the_codec) {
    std::string out;
    tw8test::collectsink sink;
    sink.init(&out);
    tw8::bintext codec;
    textprocessor tp;
    tw8::connect(&codec, &tp, &sink);
    std::string text = document;
    tw8test::capture c;  // the layout's lines
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        codec.putline(text.substr(at, nl - at).c_str());
        at = nl + 1;
    }
    codec.close();
    EXPECT_FALSE(tp.flags & tw8::flag_error);
    runtoend(tp);
    EXPECT_TRUE(tp.tpflags & textprocessor::tpflag_layoutdone);
    EXPECT_TRUE(storeholds(tp, encodepushed(text)));
}

TEST(textprocessor, an_empty_document) {
    for (bool pushed : {false, true}) {
        textprocessor tp;
        std::string stream = encodepushed("");
        ASSERT_EQ(stream, streamhead());
        tw8test::piecesource src;
        src.init(&stream, 0);
        if (pushed) {
            // The end comes from the source of the pushed bytes.
            std::string none;
            tw8test::piecesource ended;
            ended.init(&none, 0);
            tw8::connect(&ended, &tp);
            ended.flags |= tw8::flag_end;
            tp.write(stream.data(), (unsigned)stream.size());
        } else {
            tw8::connect(&src, &tp);
        }
        runtoend(tp);
        EXPECT_EQ(tp.storelen, 0u);
        EXPECT_TRUE(tp.tpflags & textprocessor::tpflag_layoutdone);
        EXPECT_EQ(tp.pagecount, 1u);
        EXPECT_TRUE(tp.flags & tw8::flag_end);
        EXPECT_FALSE(tp.flags & tw8::flag_error);
    }
}

// A bad stream: the message, a dump of what came, the error flag, no output
// and no further reading.
TEST(textprocessor, refuses_what_is_no_stream) {
    std::string version = streamhead() + rawrecord(14, 2, 0);
    version[6] = '4';
    const struct {
        const char* name;
        std::string stream;
        const char* dumped;  // the start of the dump
    } table[] = {
        {"tagged text", std::string("<b>plain text, not a stream of records</b>\n"), "dumpmem 32 bytes"},
        {"version", version, "dumpmem 32 bytes"},
        {"short", std::string("tw8 "), "dumpmem 4 bytes"},
        {"empty", std::string(), "dumpmem 0 bytes"},
        {"length 0", streamhead() + rawrecord(0, 1, 0) + rawrecord(14, 2, 0), "dumpmem 14 bytes"},
        {"length 13", streamhead() + rawrecord(13, 1, 0) + rawrecord(14, 2, 0), "dumpmem 14 bytes"},
        {"length above 64 MiB", streamhead() + rawrecord((64u << 20) + 8, 1, 0), "dumpmem 14 bytes"},
        {"length 0xFFFFFFFF", streamhead() + rawrecord(0xFFFFFFFFu, 1, 0), "dumpmem 14 bytes"},
        {"cut payload", streamhead() + rawrecord(24, 1, 0, "abc"), "dumpmem 14 bytes"},
        {"cut header", streamhead() + rawrecord(14, 2, 0).substr(0, 9), "dumpmem 9 bytes"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        for (size_t piece : {0, 1, 3}) {
            tw8test::capture c;
            std::string in = t.stream;
            tw8test::piecesource src;
            src.init(&in, piece);
            textprocessor tp;
            tw8::connect(&src, &tp);
            tw8::data* d = nullptr;
            EXPECT_EQ(tp.read(&d, 128), 0u);
            EXPECT_TRUE(tp.flags & tw8::flag_error);
            EXPECT_EQ(tp.state, (tw8::u32)textprocessor::state_finished);
            EXPECT_EQ(c.text().rfind(std::string("textprocessor in: ") + t.dumped, 0), 0u) << c.text();
            size_t taken = src.pos;
            EXPECT_EQ(tp.read(&d, 128), 0u);
            EXPECT_EQ(src.pos, taken);
        }
    }
}

TEST(textprocessor, record_boundaries_and_internal_kinds) {
    // Exactly 14: no payload read; the next record follows at once.
    std::string words(8, '\0');
    words[0] = 'a';
    std::string a = rawrecord(14, 17, 1) + rawrecord(24, 1, 0, words + std::string(2, '\0'));
    // Layout words in the stream and the kinds only the text processor makes.
    std::string b = rawrecord(14, 254, 1) + rawrecord(14, 255, 2);
    tw8::bintextobject* o = (tw8::bintextobject*)&b[0];
    o->setworda(0x12345678);
    o->setwordb(0x9abcdef0);
    textprocessor tp;
    std::string stream = streamhead() + a + b;
    tp.write(stream.data(), (unsigned)stream.size());
    ASSERT_EQ(tp.storelen, 14u + 24 + 14 + 14);
    EXPECT_EQ(dumprecords(tp.store, tp.storelen), "_<b>\nw\"a\"\n_<?>\n/<?>\n");
    EXPECT_EQ(tp.record(38)->kind(), tw8::bt_none);
    EXPECT_EQ(tp.record(52)->kind(), tw8::bt_none);
    EXPECT_EQ(tp.record(38)->worda(), 0u);
    EXPECT_EQ(tp.record(38)->wordb(), 0u);
    EXPECT_EQ(tp.record(14)->unit(0), 'a');
}

// The store grows by an eighth more than it needs, in whole 64 KiB, and
// holds exactly what arrived.
TEST(textprocessor, the_store_grows) {
    std::string text;
    for (int i = 0; i < 40000; i++) text += "word" + std::to_string(i) + (i % 13 ? " " : "\n");
    text += "\n";
    std::string stream = encodepushed(text);
    textprocessor tp;
    std::vector<tw8::u32> caps;
    for (size_t i = 0; i < stream.size(); i += 4096) {
        tp.write(stream.data() + i, (unsigned)std::min<size_t>(4096, stream.size() - i));
        if (caps.empty() || caps.back() != tp.storecap) caps.push_back(tp.storecap);
    }
    EXPECT_TRUE(storeof(tp) == stream.substr(32));
    ASSERT_GE(caps.size(), 4u);
    for (size_t i = 1; i < caps.size(); i++) {
        EXPECT_EQ(caps[i] % textprocessor::storegranule, 0u) << caps[i];
        EXPECT_GT(caps[i], caps[i - 1]);
    }
    EXPECT_LE(tp.storecap, tp.storelen + tp.storelen / 8 + textprocessor::storegranule);

    // Copies of records, one from the store itself.
    tw8::u32 length = tp.storelen;
    tw8::u32 first = tp.duplicatebintextobject(tp.record(0));
    EXPECT_EQ(first, length);
    EXPECT_EQ(tp.storelen, length + tp.record(0)->length());
    std::string outside = rawrecord(14, 255, 0);
    tw8::u32 second = tp.duplicatebintextobject((const tw8::bintextobject*)outside.data());
    EXPECT_EQ(second, tp.storelen - 14);
    EXPECT_EQ(tp.record(tp.storelen - 14)->kind(), 255);
    EXPECT_EQ(std::string((const char*)tp.record(first), tp.record(0)->length()),
              std::string((const char*)tp.record(0), tp.record(0)->length()));
}

// Generated text lands behind the record that caused it, which the layout
// then passes over; the first generated record takes its blank flag. An over
// tag makes its script so as it arrives.
TEST(textprocessor, generated_text) {
    for (bool blank : {false, true}) {
        textprocessor tp;
        std::string stream = encodepushed(blank ? "a <b>" : "a<b>");
        tp.write(stream.data(), (unsigned)stream.size());
        ASSERT_EQ(dumprecords(tp.store, tp.storelen), std::string("w\"a\"\n") + (blank ? "_" : "") + "<b>\n");
        tw8::u32 before = tp.storelen;
        tw8::textbuffer tb;
        tb.putline("<b>x</b> &hellip;");
        tb.putline("<script>");
        tb.putline("y = 2 ;");
        tb.putline("</script>");
        // The record read last is the one passed over.
        tw8::u32 last = tp.currecord;
        EXPECT_EQ(tp.record(last)->kind(), tw8::bt_b);
        tp.generatecode_send(tb);
        EXPECT_EQ(tp.record(last)->kind(), tw8::bt_none);
        EXPECT_EQ(tp.record(before)->blank(), blank);
        std::string generated = dumprecords(tp.store + before, tp.storelen - before);
        std::string expect = dumpstream(encodepushed("<b>x</b> &hellip;\n<script>\ny = 2 ;\n</script>\n"));
        EXPECT_EQ(generated, (blank ? "_" : "") + expect);
        EXPECT_EQ(tp.source, (tw8::u32)textprocessor::source_direct);
        EXPECT_EQ(tp.state, (tw8::u32)textprocessor::state_recordhead);
        EXPECT_FALSE(tp.tpflags & textprocessor::tpflag_layoutdone);

        textprocessor over;
        std::string s = encodepushed(blank ? "a <over x,y>" : "a<over x,y>");
        over.write(s.data(), (unsigned)s.size());
        std::string dump = dumprecords(over.store, over.storelen);
        std::string head = std::string("w\"a\"\n") + (blank ? "_" : "") + "<? \"x,y\">\n" + (blank ? "_" : "") + "<script \"";
        EXPECT_EQ(dump.substr(0, head.size()), head);
        EXPECT_NE(dump.find("s1=\"x\";"), std::string::npos);
        EXPECT_NE(dump.find("s2=\"y\";"), std::string::npos);
    }
}

TEST(textprocessor, page_sizes) {
    std::string stream = encodepushed("text\n");
    tw8test::piecesource src;
    src.init(&stream, 5);
    textprocessor tp;
    tw8::connect(&src, &tp);
    EXPECT_EQ(tp.getpagexs(0), 0u);
    EXPECT_EQ(tp.mode, (tw8::u32)textprocessor::mode_layout);
    EXPECT_TRUE(tp.tpflags & textprocessor::tpflag_layoutdone);
    EXPECT_EQ(tp.getpagexs(1), 595u);
    EXPECT_EQ(tp.getpageys(1), 842u);
    EXPECT_EQ(tp.pageindex, 0u);
    EXPECT_EQ(tp.getpagexs(2), 0u);
    EXPECT_EQ(tp.getpageys(99), 0u);
    // Only the layout: no PDF follows.
    EXPECT_EQ(tp.state, (tw8::u32)textprocessor::state_recordhead);
    tw8::data* d = nullptr;
    EXPECT_EQ(tp.read(&d, 128), 0u);
    EXPECT_EQ(tp.state, (tw8::u32)textprocessor::state_recordhead);
    // Without input that ends there is no layout to ask.
    textprocessor waiting;
    EXPECT_EQ(waiting.getpagexs(1), 0u);
    EXPECT_FALSE(waiting.tpflags & textprocessor::tpflag_layoutdone);
}

TEST(textprocessor, callback) {
    tw8test::capture c;
    textprocessor tp;
    for (unsigned cmd : {'>', 'S', 'W', '^'}) EXPECT_EQ(tp.callback(&tp, cmd, 0, 0, nullptr), 1u) << cmd;
    for (unsigned cmd : {'B', 'H', 'L', 'M', 'N', '_', '`', 'a', '@', 'A', (char)92})
        EXPECT_EQ(tp.callback(&tp, cmd, 0, 0, nullptr), 0u) << cmd;
    EXPECT_EQ(c.text(), "");
    EXPECT_EQ(tp.callback(&tp, 'F', 0, 0, nullptr), 0xFFFFFFFFu);
    tw8::data* d = &tp;
    EXPECT_EQ(tp.callback(&tp, 'E', 0, 0, &d), 0u);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(tp.callback(&tp, 'K', 0, 0, &tp), 0u);
    EXPECT_EQ(tp.callback(&tp, 'Z', 0, 0, nullptr), 0u);
    EXPECT_EQ(tp.callback(&tp, 200, 0, 0, nullptr), 0u);
    EXPECT_EQ(c.text(), "wdcmd 90\ncmd 200\n");
    // 'I' and 'J' write: the records arrive.
    std::string stream = encodepushed("a b\n");
    EXPECT_EQ(tp.callback(&tp, 'J', 20, 0, stream.data()), 20u);
    EXPECT_EQ(tp.callback(&tp, 'J', (int)stream.size() - 20, 0, stream.data() + 20), stream.size() - 20);
    EXPECT_EQ(dumprecords(tp.store, tp.storelen), "w\"a\"\n_w\"b\"\nbr\n");
    EXPECT_EQ(tp.u.bytes.mime, 10);
    EXPECT_EQ(tp.type, tw8::type_bytestream);
}

// Giving back output: never more than was handed out.
TEST(textprocessor, rewind) {
    tw8test::capture c;
    textprocessor tp;
    EXPECT_EQ(tp.callback(&tp, 'G', 5, 0, nullptr), 0u);
    EXPECT_EQ(c.text(), "tp rewind 5!\n");
    tp.state = textprocessor::state_finished;
    tp.outstring("abcdefgh");
    EXPECT_EQ(tp.fileoffset, 8u);
    unsigned char* p = nullptr;
    ASSERT_EQ(tp.read(&p, 6), 6u);
    EXPECT_EQ(std::string((char*)p, 6), "abcdef");
    c.clear();
    EXPECT_EQ(tp.callback(&tp, 'G', 7, 0, nullptr), 0u);
    EXPECT_EQ(c.text(), "tp rewind 7!\n");
    EXPECT_EQ(tp.callback(&tp, 'G', 3, 0, nullptr), 3u);
    ASSERT_EQ(tp.read(&p, 100), 5u);
    EXPECT_EQ(std::string((char*)p, 5), "defgh");
    EXPECT_EQ(tp.read(&p, 100), 0u);
    EXPECT_EQ(tp.len, 0u);
}

// Output nobody drains grows the buffer by half again at least.
TEST(textprocessor, output_buffer_growth) {
    textprocessor tp;
    std::string piece(100, 'x');
    unsigned grows = 0;
    tw8::u32 cap = 0;
    for (int i = 0; i < 100000; i++) {
        tp.outbytes((const unsigned char*)piece.data(), 100);
        if (tp.outcap != cap) grows++, cap = tp.outcap;
    }
    EXPECT_EQ(tp.outunread, 10000000u);
    EXPECT_LT(grows, 40u);
}

TEST(textprocessor, exact_reads_from_each_source) {
    std::string stream = encodepushed("one two\n");
    // The caller's buffer.
    textprocessor tp;
    tp.source = textprocessor::source_direct;
    tp.direct = (const tw8::u8*)stream.data();
    tp.directlen = 10;
    unsigned char* p = nullptr;
    EXPECT_EQ(tp.mread(&p, 100, 11), 0u);
    EXPECT_EQ(tp.mread(&p, 100, 4), 4u);
    EXPECT_EQ(tp.mread(&p, 100, 0), 6u);
    EXPECT_EQ(tp.mread(&p, 100, 0), 0u);
    EXPECT_FALSE(tp.tpflags & textprocessor::tpflag_inputended);
    // The input pin: a short exact read is given back.
    tw8test::piecesource src;
    src.init(&stream, 7);
    textprocessor pulled;
    tw8::connect(&src, &pulled);
    EXPECT_EQ(pulled.mread(&p, 100, 10), 0u);
    EXPECT_EQ(src.pos, 0u);
    EXPECT_EQ(src.giveback, 7);
    EXPECT_EQ(pulled.mread(&p, 100, 0), 7u);
    EXPECT_EQ(pulled.mread(&p, 5, 0), 5u);
    // The nested codec.
    tw8::textbuffer tb;
    textprocessor gen;
    gen.nested.init(nullptr);
    tw8::connect(&tb, &gen.nested);
    gen.source = textprocessor::source_generated;
    EXPECT_EQ(gen.mread(&p, 100, 33), 0u);
    EXPECT_EQ(gen.mread(&p, 100, 32), 32u);
    EXPECT_TRUE(tw8::bintext_streamheadok(p));
    gen.nested.exit(true);
}

// A source that fails stops the text processor: its reader must not wait.
TEST(textprocessor, a_failing_source_stops_it) {
    std::string stream = streamhead() + rawrecord(14, 2, 0);
    stream[6] = '9';
    tw8test::piecesource src;
    src.init(&stream, 0);
    tw8::bintext codec;
    textprocessor tp;
    tw8::connect(&src, &codec, &tp);
    tw8::data* d = nullptr;
    EXPECT_EQ(tp.read(&d, 128), 0u);
    EXPECT_TRUE(codec.flags & tw8::flag_error);
    EXPECT_TRUE(tp.flags & tw8::flag_error);
}

TEST(textprocessor, exit_and_init_again) {
    textprocessor tp;
    std::string stream = encodepushed("a\n");
    tp.write(stream.data(), (unsigned)stream.size());
    tw8test::collectsink sink;
    std::string out;
    sink.init(&out);
    tw8::connect(&tp, &sink);
    tp.exit(false);
    EXPECT_EQ(tp.store, nullptr);
    EXPECT_EQ(tp.storelen, 0u);
    EXPECT_EQ(tp.outpin.peer, nullptr);
    EXPECT_EQ(tp.state, 0u);
    EXPECT_EQ(tp.u.bytes.mime, 10);
    tp.write(stream.data(), (unsigned)stream.size());
    EXPECT_EQ(tp.storelen, 24u + 14);
}

}  // namespace

namespace {

TEST(textprocessor, gives_back_its_memory) {
    tw8::mem* root = tw8::rootmem();
    std::string stream = encodepushed(document);
    std::string hostile = streamhead() + rawrecord(24, 1, 0, std::string(10, '\0')) + rawrecord(40u << 20, 1, 0, "abc");
    auto once = [&]() {
        tw8test::capture c;
        {
            tw8test::piecesource src;
            src.init(&stream, 100);
            textprocessor tp;
            tw8::connect(&src, &tp);
            runtoend(tp);
            tp.outstring("output");
            tw8::textbuffer tb;
            tb.putline("<b>generated</b>");
            tp.generatecode_send(tb);
            EXPECT_EQ(tp.getpagexs(1), 842u);  // the document's mediaxs
        }
        {
            tw8test::piecesource src;
            src.init(&hostile, 7);
            textprocessor tp;
            tw8::connect(&src, &tp);
            runtoend(tp);
            EXPECT_TRUE(tp.flags & tw8::flag_error);
        }
    };
    once();  // what the runtime sets up on first use stays
    tw8::u64 before = root->getdynused();
    for (int i = 0; i < 3; i++) once();
    EXPECT_EQ(root->getdynused(), before);
}

}  // namespace

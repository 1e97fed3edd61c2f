// The tagged-text codec: record lengths and flags, a table of tagged-text
// inputs and the records they give (tags, entities, modes, bodies through
// the script filters), independence of how the input is cut, decoding back
// to text as the inverse of encoding, and hostile streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/textbuffer.h"
#include "script/cblocks.h"
#include "script/define.h"
#include "script/cfilters.h"
#include "tests/document/bintexttest.h"
#include "tests/testsupport.h"

using tw8test::dumpstream;
using tw8test::encodepulled;
using tw8test::encodepushed;

namespace {

// Drives the codec through a few small helpers that the tests share. enc pushes a text and gives
// back the raw stream, dumpstream turns that into the readable notation kept in records, and dec
// leads a stream back to text. The inverse test therefore chains enc, dec and enc and compares the
// results. Streams that the encoder would not write are built from streamof and rawrecord. The
// rows of cases also feed alltext and the inverse test, so a row added for one test runs in those
// too.
struct encodecase {
    const char* name;
    std::string input;
    std::string records;  // dumpstream of the result
    std::string printed;  // diagnostics
};

// The capture must exist before the text is pushed, because it collects what the codec prints
// meanwhile. With a null printed the messages are collected and dropped, so callers that care only
// about the records pass nothing.
std::string enc(const std::string& text, std::string* printed = nullptr) {
    tw8test::capture c;
    std::string s = encodepushed(text);
    if (printed) *printed = c.text();
    return s;
}

// What the script filters make of a body, for the expected records.
std::string filtered(const std::string& body) {
    // The body passes removeboundary, removecspaces and cblocks in that order. Expected script
    // records are computed with the filters themselves, so the tests pin that the codec sends a
    // body through this chain, not what the filters make of it.
    tw8::textbuffer in;
    in.write(body.data(), (unsigned)body.size());
    tw8::removeboundary rb;
    tw8::removecspaces rs;
    tw8::cblocks cb;
    tw8::textbuffer out;
    tw8::connect(&in, &rb);
    tw8::connect(&rb, &rs);
    tw8::connect(&rs, &cb);
    tw8::connect(&cb, &out);
    // The last buffer pulls the whole chain: each step that returns 1 has moved something, and the
    // work is done in the condition, which is why the loop body is empty.
    while (out.step() == 1) {
    }
    // When nothing reached the buffer its text may still be null, and a std::string must not be
    // built from a null pointer; such a body counts as empty.
    return out.text ? std::string(out.text, out.textlen) : std::string();
}

// In the expected records a leading underscore is flag 1, a blank before the record; w is a word,
// a slash marks a closing tag, and a bare br is a line end, unlike the br tag, which is dumped in
// angle brackets. Words that touch have no underscore: "x-y:" gives "x-" with one and "y:"
// without.
std::vector<encodecase> cases() {
    // Some rows sit on a limit. The entity number 65601 is 65536 + 65, and 16 bits of it leave 65,
    // an A. A name of 10 bytes and its semicolon is looked up and reported as unknown, while a
    // longer one becomes text without a message. The row with 0 bytes passes its length, 11, since
    // a plain literal would end at the first 0. Literals are split after some hex escapes because
    // a following b or e would be read as another hex digit.
    return {
        {"words and blanks", "one two  three\n", "w\"one\"\n_w\"two\"\n_w\"three\"\nbr\n", ""},
        {"no blank around tags", "word<b>x</b>y\n", "w\"word\"\n<b>\nw\"x\"\n/<b>\nw\"y\"\nbr\n", ""},
        {"tags pass the blank on", "a <b>c <i>d <color red>e <size 9>f <u>g\n",
         "w\"a\"\n_<b>\n_w\"c\"\n_<i>\n_w\"d\"\n_<color \"red\">\n_w\"e\"\n_<size \"9\">\n_w\"f\"\n_<u>\n_w\"g\"\nbr\n",
         ""},
        {"placed tags and x keep their blank", "a <page>b <pages>c <x 9>d <image p>e\n",
         "w\"a\"\n_<page>\nw\"b\"\n_<pages>\nw\"c\"\n_<x \"9\">\nw\"d\"\n_<image \"p\">\nw\"e\"\nbr\n", ""},
        {"closing b passes the blank on", "a </b>c\n", "w\"a\"\n_/<b>\n_w\"c\"\nbr\n", ""},
        {"punctuation ends a word", "3.14, x-y: z;q\n",
         "w\"3.\"\nw\"14,\"\n_w\"x-\"\nw\"y:\"\n_w\"z;\"\nw\"q\"\nbr\n", ""},
        {"parameter forms", "<size=14><size 14><SIZE 14><size  14><size\n14>\n",
         "<size \"14\">\n<size \"14\">\n<size \"14\">\n<size \" 14\">\n<size \"14\">\nbr\n", ""},
        {"parameters keep line ends and tabs", "<font a\nb\tc>\n", "<font \"a\nb\tc\">\nbr\n", ""},
        {"empty parameters", "<size ><size=>\n", "<size>\n<size>\nbr\n", ""},
        {"> outside a tag is text", "a > b>c &gt;\n", "w\"a\"\n_w\">\"\n_w\"b>c\"\n_w\">\"\nbr\n", ""},
        {"< that begins no tag is text", "x < y, a <= b <3 <>\n<\n",
         "w\"x\"\n_w\"<\"\n_w\"y,\"\n_w\"a\"\n_w\"<=\"\n_w\"b\"\n_w\"<3\"\n_w\"<>\"\nbr\n_w\"<\"\nbr\n", ""},
        {"a 0 unit after < decides nothing", std::string("<\0\0" "1 <\0b>x\n", 11),
         "w\"<1\"\n_<b>\n_w\"x\"\nbr\n", "gt 0000\ngt 0000\ngt 0000\n"},
        {"< as text joins its word", "3<4 a<b>c\n", "w\"3<4\"\n_w\"a\"\n<b>\nw\"c\"\nbr\n", ""},
        {"pre: < as text stays in the line", "<pre>if (a < b) x<y>\n</pre>",
         "<pre>\nw\"if (a < b) x\"\n<y>\nbr\n_/<pre>\n", ""},
        {"line ends", "a\nb\n\nc\n", "w\"a\"\nbr\n_w\"b\"\nbr\nbr\n_w\"c\"\nbr\n", ""},
        {"CR LF, LF CR and CR", "a\r\nb\n\rc\rd\r\r\n", "w\"a\"\nbr\n_w\"b\"\nbr\n_w\"c\"\nbr\n_w\"d\"\nbr\nbr\n", ""},
        {"tabs", "a\tb \tc\n", "w\"a\"\ntab\n_w\"b\"\n_tab\n_w\"c\"\nbr\n", ""},
        {"nobr", "<nobr>a b, c</nobr> d\n", "<nobr>\nw\"a b, c\"\n/<nobr>\n_w\"d\"\nbr\n", ""},
        {"nobr: a line end ends the word", "<nobr>a b\nc d</nobr>\n", "<nobr>\nw\"a b\"\nw\"c d\"\n/<nobr>\nbr\n", ""},
        {"nobr ends at any tag", "<nobr>a b<b>c d\n", "<nobr>\nw\"a b\"\n<b>\nw\"c\"\n_w\"d\"\nbr\n", ""},
        {"nobr: &lt; stays text", "<nobr>a&lt;b c</nobr>\n", "<nobr>\nw\"a<b c\"\n/<nobr>\nbr\n", ""},
        {"pre", "<pre>\n  x  y\n\tz\n</pre>\n",
         "<pre>\nbr\n_w\"  x  y\"\nbr\n_w\"\tz\"\nbr\n_/<pre>\nbr\n", ""},
        {"pre: a tag inside a line", "<pre>a <b>b</b> c\n</pre>",
         "<pre>\nw\"a \"\n<b>\nw\"b\"\n/<b>\nw\" c\"\nbr\n_/<pre>\n", ""},
        {"pre keeps control characters", "<pre>a\x01\x1b" "b\n</pre>", "<pre>\nw\"a\x01\x1b" "b\"\nbr\n_/<pre>\n",
         "gt 0001\n"},
        {"raw body", "<rawpdfvector>\n\n\n1 0 0 RG\n</rawpdfvector>\n", "<rawpdfvector \"\n1 0 0 RG\n\">\nbr\n", ""},
        {"raw body: a < that is not the end", "<rawpdfvector>a<b </rawpdfvector>\n", "<rawpdfvector \"a<b \">\nbr\n", ""},
        {"raw body: the end is case-sensitive", "<rawpdfvector>a</RAWPDFVECTOR></rawpdfvector>\n",
         "<rawpdfvector \"a</RAWPDFVECTOR>\">\nbr\n", ""},
        {"raw body: << before the end", "<rawpdfvector>a<</rawpdfvector>\n", "<rawpdfvector \"a<\">\nbr\n", ""},
        {"raw body: a broken end before the end", "<rawpdfvector>a</raw</rawpdfvector>\n",
         "<rawpdfvector \"a</raw\">\nbr\n", ""},
        {"raw body: parameters stand in front", "<rawpdfvector q >b</rawpdfvector>\n",
         "<rawpdfvector \"q b\">\nbr\n", ""},
        {"raw body: entities are decoded", "<rawpdfvector>a&lt;/rawpdfvector>b</rawpdfvector>\n",
         "<rawpdfvector \"a</rawpdfvector>b\">\nbr\n", ""},
        {"empty bodies make no record", "x <rawpdfvector></rawpdfvector>y\n", "w\"x\"\n_w\"y\"\nbr\n", ""},
        {"script body through the filters", "a <script>\nx = 1 ;\n  if ( x )   y=2;\n</script>\n",
         "w\"a\"\n_<script \"" + filtered("x = 1 ;\n  if ( x )   y=2;\n") + "\">\nbr\n", ""},
        {"stray closing script", "</script> x\n", "_w\"x\"\nbr\n", ""},
        {"notags", "<notags><b>x</b> &lt; <i></notags>\n", "w\"<b>x</b>\"\n_w\"<\"\n_w\"<i></notags>\"\nbr\n", ""},
        {"unknown tags", "<foo bar=1>x</foo><-x>\n",
         "<? \"foo bar=1\">\nw\"x\"\n/<? \"/foo \">\n<? \"-x \">\nbr\n",
         "bintext unknown tag foo\nbintext unknown tag /foo\nbintext unknown tag -x\n"},
        {"named entities", "&auml;&szlig; &hellip;&euro; &amp;&quot;&apos;\n",
         "w\"\xc3\xa4\xc3\x9f\"\n_w\"\xe2\x80\xa6\xe2\x82\xac\"\n_w\"&\"'\"\nbr\n", ""},
        {"numeric entities", "&#65;&#x41;&#x263a;&#8364;\n", "w\"AA\xe2\x98\xba\xe2\x82\xac\"\nbr\n", ""},
        {"numeric entities keep 16 bits", "&#65601;\n", "w\"A\"\nbr\n", ""},
        {"unknown entity", "&foo; x\n", "w\"&foo;\"\n_w\"x\"\nbr\n", "foo;\n"},
        {"entities are case-sensitive", "&AMP;\n", "w\"&AMP;\"\nbr\n", "AMP;\n"},
        {"11 bytes without ;", "&abcdefghijkl;\n", "w\"&abcdefghijkl;\"\nbr\n", ""},
        {"10 bytes and ;", "&abcdefghij;\n", "w\"&abcdefghij;\"\nbr\n", "abcdefghij;\n"},
        {"replayed entity bytes are not decoded", "&\xc3\xa9;\n", "w\"&\xc3\x83\xc2\xa9;\"\nbr\n", "\xc3\xa9;\n"},
        {"entity &lt; in a tag name", "<a&gt;b>\n", "<? \"a>b \">\nbr\n", "bintext unknown tag a>b\n"},
        {"dropped characters", "a\x1b\xc2\xad" "b\xef\xbb\xbf" "c\n", "w\"abc\"\nbr\n", ""},
        {"control characters end a word", "a\x01" "b\n", "w\"a\"\nw\"b\"\nbr\n", "gt 0001\n"},
        {"UTF-8", "\xc3\xa4\xe2\x82\xac\n", "w\"\xc3\xa4\xe2\x82\xac\"\nbr\n", ""},
        {"Latin-1 byte before a letter", "\xe9t\n", "w\"\xc3\xa9t\"\nbr\n", ""},
        {"broken 2-byte sequence", "\xc3(\n", "w\"\xc3\x83(\"\nbr\n", ""},
        {"broken 3-byte sequence", "\xe2\x82x\n", "w\"\xc3\xa2\xc2\x82x\"\nbr\n", ""},
        {"a 4-byte character is not carried", "\xf0\x9f\x98\x80" "a\n", "w\"a\"\nbr\n", ""},
        {"Latin-1 bytes that look like leads", "a \xfc" "bcd K\xf6ln, Stra\xdf" "e, \xab" "q\xbb\n",
         "w\"a\"\n_w\"\xc3\xbc" "bcd\"\n_w\"K\xc3\xb6ln,\"\n_w\"Stra\xc3\x9f" "e,\"\n_w\"\xc2\xab" "q\xc2\xbb\"\nbr\n", ""},
        {"a bad byte uses only itself", "x\xf0<b>bold</b> \xe2\x82<i>y\n",
         "w\"x\xc3\xb0\"\n<b>\nw\"bold\"\n/<b>\n_w\"\xc3\xa2\xc2\x82\"\n<i>\nw\"y\"\nbr\n", ""},
        {"over-long forms and surrogates are no UTF-8", "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\n",
         "w\"\xc3\x80\xc2\xaf\xc3\xa0\xc2\x80\xc2\xaf\xc3\xad\xc2\xa0\xc2\x80\"\nbr\n", ""},
        {"lone continuation byte", "\x80" "a\n", "w\"\xc2\x80" "a\"\nbr\n", ""},
        {"a last word without line end", "a b", "w\"a\"\n", ""},
    };
}

// The records of every case pushed whole.
TEST(bintext, encodes_the_tagged_text_language) {
    // Records and messages are compared separately, so a case fails when the records are right but
    // the codec printed something the row doesn't list. An empty printed field demands silence.
    for (const encodecase& c : cases()) {
        SCOPED_TRACE(c.name);
        std::string printed;
        std::string s = enc(c.input, &printed);
        EXPECT_EQ(dumpstream(s), c.records);
        EXPECT_EQ(printed, c.printed);
    }
}

TEST(bintext, every_tag_of_the_table) {
    // The loop runs over the tag kinds from 6 to 57 and sends each through the same text, opened
    // once plain and once with the parameter 7, then closed. A new tag inside this range is tested
    // automatically and needs its own case only if it changes how the following text is read.
    for (unsigned kind = tw8::bt_br; kind <= tw8::bt_rawpdfvector; kind++) {
        std::string name = tw8test::utf8(tw8::bintext::gettagname(kind));
        SCOPED_TRACE(name);
        std::string printed;
        std::string s = enc("<" + name + ">x <" + name + " 7>y </" + name + "> z\n", &printed);
        EXPECT_EQ(printed, "");
        std::string expect;
        switch (kind) {
        case tw8::bt_notags:
            // The opening tag makes no record and turns the rest into plain text, so the second
            // opening and the closing tag come out as words, cut only at the blanks.
            expect = "w\"x\"\n_w\"<notags\"\n_w\"7>y\"\n_w\"</notags>\"\n_w\"z\"\nbr\n";
            break;
        case tw8::bt_script:
            // A body runs to the first closing tag, so the second opening tag is part of the body
            // and goes through the script filters with it. The raw vector below takes its body the
            // same way but unfiltered.
            expect = "<script \"" + filtered("x <script 7>y ") + "\">\n_w\"z\"\nbr\n";
            break;
        case tw8::bt_rawpdfvector:
            expect = "<rawpdfvector \"x <rawpdfvector 7>y \">\n_w\"z\"\nbr\n";
            break;
        case tw8::bt_nobr:
            // The parameter text of an opening nobr is read in nobr mode:
            // its ">" is text, and the next "<" ends the mode.
            expect = "<nobr>\nw\"x \"\n<nobr \"7>y </nobr\">\n_w\"z\"\nbr\n";
            break;
        case tw8::bt_pre:
            // Blanks stay inside the words here: "x " holds its own blank, so the tag behind it
            // has no blank flag. The blank before z comes after the closing tag and is a flag
            // again.
            expect = "<pre>\nw\"x \"\n<pre \"7\">\nw\"y \"\n/<pre>\n_w\"z\"\nbr\n";
            break;
        default: {
            // A blank before a tag is always flagged on the tag. Tags that pass it on repeat it on
            // the next word, so y gets an underscore although it touches the tag; placed ones such
            // as page or image leave y without.
            std::string pass = tw8::bintext_passesblank((tw8::u8)kind) ? "_" : "";
            expect = "<" + name + ">\nw\"x\"\n_<" + name + " \"7\">\n" + pass + "w\"y\"\n_/<" + name + ">\n_w\"z\"\nbr\n";
            break;
        }
        }
        EXPECT_EQ(dumpstream(s), expect);
    }
}

TEST(bintext, tag_names) {
    EXPECT_EQ(tw8test::utf8(tw8::bintext::gettagname(1)), "word");
    EXPECT_EQ(tw8test::utf8(tw8::bintext::gettagname(2)), "linebreak");
    EXPECT_EQ(tw8test::utf8(tw8::bintext::gettagname(3)), "tab");
    EXPECT_EQ(tw8test::utf8(tw8::bintext::gettagname(6)), "br");
    EXPECT_EQ(tw8test::utf8(tw8::bintext::gettagname(34)), "script");
    EXPECT_EQ(tw8test::utf8(tw8::bintext::gettagname(57)), "rawpdfvector");
    EXPECT_EQ(tw8test::utf8(tw8::bintext::gettagname(255)), "code 255");
    // Unused numbers inside and just behind the table give a question mark instead of an empty
    // name, so 58, one past the last tag, must not read beyond the table.
    for (unsigned k : {0u, 4u, 5u, 58u, 254u}) EXPECT_EQ(tw8test::utf8(tw8::bintext::gettagname(k)), "?");
    // The name table ends with a null pointer at index bintexttagcount; code that walks the table
    // until null depends on it.
    EXPECT_EQ(tw8::_bintexttags[tw8::bintexttagcount], nullptr);
}

TEST(bintext, every_named_entity) {
    const struct {
        const char* name;
        unsigned short ch;
    } table[] = {
        {"auml", 0xE4},    {"ouml", 0xF6},    {"uuml", 0xFC},    {"Auml", 0xC4},    {"Ouml", 0xD6},
        {"Uuml", 0xDC},    {"szlig", 0xDF},   {"amp", '&'},      {"nbsp", 0xA0},    {"copy", 0xA9},
        {"deg", 0xB0},     {"micro", 0xB5},   {"quot", 0x22},    {"hellip", 0x2026}, {"mdash", 0x2014},
        {"bdquo", 0x201E}, {"ldquo", 0x201C}, {"ndash", 0x2013}, {"euro", 0x20AC},  {"infin", 0x221E},
        {"laquo", 0xAB},   {"raquo", 0xBB},   {"times", 0xD7},   {"apos", 0x27},    {"rdquo", 0x201D},
        {"rsquo", 0x2019}, {"lsquo", 0x2018}, {"sbquo", 0x201A}, {"eacute", 0xE9},  {"larr", 0x2190},
        {"lt", '<'},       {"gt", '>'},
    };
    for (const auto& e : table) {
        SCOPED_TRACE(e.name);
        // The letters on both sides show that an entity neither ends the word nor takes in its
        // neighbours. Even nbsp stays inside the word, and the characters of lt and gt don't open
        // or close a tag here.
        std::string s = enc(std::string("x&") + e.name + ";y\n");
        // The expected word is written as 16-bit units with a closing 0, the form in which the
        // utf8 helper takes its text.
        const unsigned short w[] = {'x', e.ch, 'y', 0};
        EXPECT_EQ(dumpstream(s), "w\"" + tw8test::utf8(w) + "\"\nbr\n");
    }
}

// The length rule, and where the next record begins.
TEST(bintext, record_lengths) {
    // A record has a 14-byte head, its payload and a terminating zero, rounded up to 8 bytes. A
    // word of n units takes 14 + 2 * (n + 1): 4 units make exactly 24, 5 make 26 and so 32. Tag
    // text of n bytes takes 14 + n + 1: 9 bytes make 24, 10 make 25 and so 32.
    const struct {
        unsigned long long n;
        unsigned word, text;
    } rule[] = {{1, 24, 16}, {2, 24, 24}, {4, 24, 24}, {5, 32, 24}, {8, 32, 24}, {9, 40, 24}, {10, 40, 32}, {100, 216, 120}};
    for (const auto& r : rule) {
        EXPECT_EQ(tw8::bintext_wordlength(r.n), r.word) << r.n;
        EXPECT_EQ(tw8::bintext_textlength(r.n), r.text) << r.n;
    }
    // The largest record is 64 MiB, and 0 stands for a length that doesn't fit. A word of 32 Mi -
    // 11 units needs 6 bytes less than the limit and rounds up to it exactly, while 32 Mi - 7
    // units need 2 bytes more. For tag text one single byte decides, as it has no factor of 2.
    EXPECT_EQ(tw8::bintext_wordlength((32u << 20) - 11), 64u << 20);
    EXPECT_EQ(tw8::bintext_wordlength((32u << 20) - 7), 0u);
    EXPECT_EQ(tw8::bintext_textlength((64u << 20) - 15), 64u << 20);
    EXPECT_EQ(tw8::bintext_textlength((64u << 20) - 14), 0u);

    std::string s = enc("a abcd abcde <b><size 14>x\n");
    ASSERT_GE(s.size(), 32u);
    // The stream begins with 32 bytes: this mark of 8 bytes, then 24 zero bytes. The digit in the
    // seventh byte is the version that the decoder checks.
    const unsigned char head[8] = {'t', 'w', '8', ' ', 0xCD, 0xEF, '5', 0};
    EXPECT_EQ(s.substr(0, 8), std::string((const char*)head, 8));
    EXPECT_EQ(s.substr(8, 24), std::string(24, '\0'));
    // The blank before the b tag is passed on twice, through b and through size, so x has flag 1
    // although it touches the tag in front of it. Kind 2 at the end is the line end.
    const struct {
        unsigned length, kind, flags;
    } expect[] = {{24, 1, 0}, {24, 1, 1}, {32, 1, 1}, {14, 17, 1}, {24, 20, 1}, {24, 1, 1}, {14, 2, 0}};
    size_t at = 32;
    for (const auto& e : expect) {
        // The 14 bytes of the head must be there before the view is laid over them; the assertion
        // stops the test instead of letting it read past the stream.
        ASSERT_LE(at + 14, s.size());
        const tw8::bintextobject* r = (const tw8::bintextobject*)(s.data() + at);
        EXPECT_EQ(r->worda(), 0u);
        EXPECT_EQ(r->wordb(), 0u);
        EXPECT_EQ(r->length(), e.length) << "at " << at;
        EXPECT_EQ(r->kind(), e.kind) << "at " << at;
        EXPECT_EQ(r->flags(), e.flags) << "at " << at;
        // Zero fill behind the payload.
        for (unsigned i = 14; i < r->length(); i++)
            if (i >= 14 + (r->kind() == 1 ? 2 * r->units() : r->textlength())) { EXPECT_EQ(r->head[i], 0) << at; }
        // The step uses the length stored in the record, as a reader of the stream does. A wrong
        // length thus also spoils the position of the following records and the final check that
        // the last one ends with the stream.
        at += r->length();
    }
    EXPECT_EQ(at, s.size());
    // The parameterless b leaves the size record off the 8-byte grid.
    EXPECT_EQ(((const tw8::bintextobject*)(s.data() + 126))->kind(), tw8::bt_size);
}

// A tag's parameter text is cut at 999 bytes, never inside a character.
TEST(bintext, long_parameters_are_cut_on_a_character) {
    // The three lengths put the cut at different places. After 997 letters the 2-byte character
    // ends exactly at 999 and stays. After 998 it would end at 1000, so it is dropped whole and
    // 998 bytes remain. After 999 letters there is no room for any of it.
    for (unsigned ascii : {997u, 998u, 999u}) {
        SCOPED_TRACE(ascii);
        std::string params = std::string(ascii, 'a') + "\xc3\xa9\xe2\x82\xac" + "tail";
        std::string s = enc("<font " + params + ">\n");
        const tw8::bintextobject* r = (const tw8::bintextobject*)(s.data() + 32);
        ASSERT_EQ(r->kind(), tw8::bt_font);
        std::string text((const char*)r->payload(), r->textlength());
        size_t keep = ascii == 997 ? 999 : ascii == 998 ? 998 : 999;
        EXPECT_EQ(text, params.substr(0, keep));
        EXPECT_EQ(r->length(), tw8::bintext_textlength(keep));
    }
}

TEST(bintext, input_that_ends_inside_a_tag_or_body_is_reported) {
    // What was complete before the end is kept, and the unfinished rest is left out of the
    // records. "foo bar" gives two messages: the name is found unknown at the blank, and the tag
    // is found open at the end. "siz" gives one, because its name never ended. An entity cut off
    // at the end goes without a message.
    const struct {
        const char* input;
        const char* records;
        const char* printed;
    } table[] = {
        {"x\n<size 14", "w\"x\"\nbr\n", "bintext unclosed tag size\n"},
        {"x\n<siz", "w\"x\"\nbr\n", "bintext unclosed tag siz\n"},
        {"<foo bar", "", "bintext unknown tag foo\nbintext unclosed tag foo bar\n"},
        {"<script>\nx=1;\n", "", "bintext unclosed script\n"},
        {"<script>\nx=1;</scr", "", "bintext unclosed script\n"},
        {"<rawpdfvector>q", "", "bintext unclosed rawpdfvector\n"},
        {"<notags x>", "", "bintext unclosed tag notags\n"},
        {"word &amp", "w\"word\"\n", ""},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.input);
        for (bool pulled : {false, true}) {
            // A new capture for each way of feeding keeps the messages of the pushed run out of
            // the pulled one, so both must print the same text on their own.
            tw8test::capture c;
            std::string s = pulled ? encodepulled(t.input, 3) : encodepushed(t.input, 3);
            EXPECT_EQ(dumpstream(s), t.records);
            EXPECT_EQ(c.text(), t.printed);
        }
    }
}

// A word longer than the word buffer goes out in pieces; a body or tag that
// does not fit loses its end with a message.
TEST(bintext, the_word_buffer_limit) {
    tw8test::capture c;
    std::string out;
    tw8test::collectsink sink;
    sink.init(&out);
    tw8::bintext b;
    // The limit counts 16-bit units and is lowered to 16 so that short input reaches it. The word
    // of 20 letters becomes 16 and 4, and the second piece has no blank flag, which shows that
    // both belong together. The font parameter of 17 letters and the body of 18 are cut to 16,
    // each with a message.
    b.unitlimit = 16;
    tw8::connect(&b, &sink);
    b.putline("abcdefghijklmnopqrst <font abcdefghijklmnopq> <rawpdfvector>0123456789abcdefgh</rawpdfvector>");
    b.close();
    EXPECT_EQ(dumpstream(out), "w\"abcdefghijklmnop\"\nw\"qrst\"\n_<font \"abcdefghijklmnop\">\n_<rawpdfvector "
                               "\"0123456789abcdef\">\nbr\n");
    EXPECT_EQ(c.text(), "bintext too long font\nbintext too long rawpdfvector\n");
}

TEST(bintext, writef_and_putline) {
    std::string out;
    tw8test::collectsink sink;
    sink.init(&out);
    tw8::bintext b;
    tw8::connect(&b, &sink);
    // writef returns the number of bytes of the formatted text, here 9 + 14 + 5 = 28, and adds no
    // line end. putline adds one, which is why a br record follows c and x but not the tags.
    // Because pre is on, the leading blanks of the next line stay in its word.
    EXPECT_EQ(b.writef("<size %d><font courier><pre>", 12), 28u);
    b.putline("  a<b>c");
    b.putline("x");
    b.close();
    EXPECT_EQ(dumpstream(out), "<size \"12\">\n<font \"courier\">\n<pre>\nw\"  a\"\n<b>\nw\"c\"\nbr\n_w\"x\"\nbr\n");
}

// ---- pieces ----

std::string alltext() {
    std::string all;
    // Rows are joined only if they end in a line end, so that the last word of one doesn't grow
    // into the first of the next. Rows with notags are left out, since nothing ends that mode and
    // the rest of the text would lose its tags. The test on the last character requires that no
    // row has an empty input.
    for (const encodecase& c : cases())
        if (c.input.back() == '\n' && c.input.find("notags") == std::string::npos) all += c.input;
    all += "<b>bold</b> &hellip; &#x41;&#65; \xe2\x82\xac <script>\nif (a<b) { x = 1; }\n</script>\n";
    all += "<rawpdfvector>\n0 0 m 10 10 l S\n</rawpdfvector>\n";
    // This line has to stay last, because everything behind it is plain text.
    all += "<notags> <b> & </b>\n";
    return all;
}

// The same records whatever the size of the pieces the input comes in,
// pushed or pulled, and whatever the size of the reads.
TEST(bintext, pieces_of_every_size_give_the_same_records) {
    tw8test::capture c;
    std::string text = alltext();
    std::string whole = encodepushed(text);
    std::string printed = c.text();
    // These two checks guard the comparison itself: without a script record, or with records
    // dumped as bad, equal streams would prove little.
    ASSERT_NE(dumpstream(whole).find("<script"), std::string::npos);
    ASSERT_EQ(dumpstream(whole).find("bad"), std::string::npos);
    for (size_t piece = 1; piece <= 64; piece++) {
        SCOPED_TRACE(piece);
        c.clear();
        EXPECT_TRUE(encodepushed(text, piece) == whole);
        EXPECT_EQ(c.text(), printed);
        c.clear();
        // The read size changes along with the piece size, so that the two don't stay in step. It
        // runs from 1 to 61 and is never 0: piece 9 gives 63 % 61 + 1 = 3, and piece 61 gives 1.
        EXPECT_TRUE(encodepulled(text, piece, (unsigned)(piece * 7 % 61 + 1)) == whole);
        EXPECT_EQ(c.text(), printed);
    }
}

// ---- decoding ----

std::string dec(const std::string& stream) {
    // Messages printed while decoding are caught and dropped, so a test that wants to compare them
    // must call decodestream under a capture of its own.
    tw8test::capture c;
    return tw8test::decodestream(stream);
}

TEST(bintext, decodes_records_as_tagged_text) {
    // The decoder writes text that encodes to the same records, not the text that was typed. "last
    // word" loses its unfinished word when encoded, and the other one comes back as "last "
    // because without the blank it would be dropped next time. Two words split by a tag that made
    // no record are parted by a stray closing script tag, which makes none either. A text that
    // would begin with the stream mark gets its t as an entity.
    const struct {
        std::string text;
        std::string decoded;
    } table[] = {
        {"one two\n\nthree\n", "one two\n\nthree\n"},
        {"a <b>c</b> d\n", "a <b>c</b> d\n"},
        {"x <i>y</i>, <color #ff0000>z</color>\n", "x <i>y</i>, <color #ff0000>z</color>\n"},
        {"<size=14>a<mediaxs 842><underlinewidth 2><overline>o</overline>\n",
         "<size 14>a<mediaxs 842><underlinewidth 2><overline>o</overline>\n"},
        {"a\tb \tc\n", "a\tb \tc\n"},
        {"&lt;tag&gt; #1 a&amp;b\n", "&lt;tag&gt; &#35;1 a&amp;b\n"},
        {"<font a&gt;b&amp;c>\n", "<font a&gt;b&amp;c>\n"},
        {"3.14 a>b\n", "3.14 a&gt;b\n"},
        {"<nobr>a b\nc</nobr>\n", "<nobr>a b\nc</nobr>\n"},
        {"<foo x>y</foo>\n", "<foo x>y</foo >\n"},
        {"</size 14>\n", "</size 14>\n"},
        {"<rawpdfvector>\n\n\nq&amp;<Q</rawpdfvector>\n", "<rawpdfvector>\n\n\nq&amp;&lt;Q</rawpdfvector>\n"},
        {"<script>x = 1;</script>\n", "<script>\n" + filtered("x = 1;") + "</script>\n"},
        {"last word", "last "},
        {"\x01tw8 and more words, longer than a stream header\n", "&#116;w8 and more words, longer than a stream header\n"},
        {"<nobr 7>y </nobr> z\n", "<nobr 7&gt;y </nobr> z\n"},
        {"<pre>a<notags>b\n", "<pre>a</script>b\n"},
        {"<nobr>last", "<nobr>"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(dec(enc(t.text)), t.decoded);
    }
}

// Encoding the decoded text gives the records again, for every kind the
// encoder writes.
TEST(bintext, decoding_is_the_inverse_of_encoding) {
    std::vector<std::string> inputs;
    for (const encodecase& c : cases()) inputs.push_back(c.input);
    inputs.push_back(alltext());
    inputs.push_back("a <b><i>b</i></b> <color red><nobr>c d</nobr>\n<pre>\n<b>x</b> y\n</pre>\n");
    inputs.push_back("<rawpdfvector>\r&#13;\nq</rawpdfvector><rawpdfvector>&#13;&#10;x</rawpdfvector>\n");
    inputs.push_back("<pre>\n&#0;a\n</pre>\n<size &#0;>\n");
    // Mode changes that make no record of their own.
    inputs.push_back("<nobr 7>y </nobr> z <nobr =a<b>x\n");
    inputs.push_back("<nobr>a<nobr 7<x>d\x01" "e f\n");
    inputs.push_back("<pre>a<notags>b\n");
    inputs.push_back("<pre>a<rawpdfvector></rawpdfvector>b\n</pre>\n");
    inputs.push_back("<nobr>a<rawpdfvector></rawpdfvector> b\tc\nd\n");
    // The blank before a raw vector passes on, as behind the other tags.
    inputs.push_back(" <rawpdfvector>S</rawpdfvector> a\n");
    inputs.push_back("x <rawpdfvector>S</rawpdfvector>y\n");
    // In pre and nobr together a line end is text: only a "<" ends a word.
    inputs.push_back("<pre><nobr>\n</rawpdfvector>a\n");
    inputs.push_back("<pre>\nlast word<x");
    inputs.push_back("<nobr>x</script>y.\n<nobr>last.");
    // Text that would begin like a stream once decoded.
    inputs.push_back("\x01tw8 and more words to make it long enough\n");
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in);
        std::string s1 = enc(in);
        std::string text = dec(s1);
        std::string s2 = enc(text);
        // The dumps come first because their difference can be read when a case fails. The
        // comparison of the raw bytes after it also covers what a dump needn't show, such as the
        // zero fill.
        EXPECT_EQ(dumpstream(s2), dumpstream(s1)) << "decoded: " << text;
        EXPECT_TRUE(s1 == s2);
    }
}

std::string streamof(const std::vector<std::string>& records) {
    unsigned char head[32];
    tw8::bintext_putstreamhead(head);
    std::string s((const char*)head, 32);
    for (const std::string& r : records) s += r;
    return s;
}

// Length, kind and flags are stored as given and the payload is appended without a terminating
// zero or fill, so the length can contradict the bytes that follow. The fields must be set before
// the payload is added: the string may move its bytes when it grows, and the pointer into it would
// dangle.
std::string rawrecord(unsigned length, unsigned kind, unsigned flags, const std::string& payload = "") {
    std::string r(14, '\0');
    tw8::bintextobject* o = (tw8::bintextobject*)&r[0];
    o->setlength(length);
    o->setkind((tw8::u8)kind);
    o->setflags((tw8::u8)flags);
    r += payload;
    return r;
}

// The direction is known from the first 32 bytes, however they arrive.
TEST(bintext, a_stream_in_pieces_is_decoded) {
    std::string s = enc(alltext());
    std::string whole = dec(s);
    // The sizes lie around the borders that matter: 31, 32 and 33 around the length of the stream
    // head, 14 at the length of a record head, and small ones that split both.
    for (size_t piece : {1, 2, 3, 7, 14, 31, 32, 33, 100}) {
        SCOPED_TRACE(piece);
        tw8test::capture c;
        EXPECT_TRUE(tw8test::decodestream(s, piece, 5) == whole);
        // The same push helper that encodes text decodes here, because the codec chooses its
        // direction from the stream head in the input.
        EXPECT_TRUE(encodepushed(s, piece) == whole);
    }
}

TEST(bintext, hostile_streams) {
    // Two kinds of damage are told apart. A length below the 14-byte head or above 64 MiB sets the
    // error flag and nothing is handed out. A stream that merely ends too early, such as a record
    // that claims 24 bytes but has 16, gives a message without the flag. The rows without a
    // message only need to pass quietly, and their output isn't compared.
    const struct {
        const char* name;
        std::string stream;
        bool error;
        std::string printed;
    } table[] = {
        {"length 0", streamof({rawrecord(0, 1, 0)}), true, "bintext bad record length 0\n"},
        {"length 13", streamof({rawrecord(13, 2, 0)}), true, "bintext bad record length 13\n"},
        {"length above 64 MiB", streamof({rawrecord((64u << 20) + 1, 1, 0)}), true,
         "bintext bad record length 67108865\n"},
        {"length 0xFFFFFFFF", streamof({rawrecord(0xFFFFFFFFu, 1, 0)}), true,
         "bintext bad record length 4294967295\n"},
        {"cut payload", streamof({rawrecord(24, 1, 0, "ab")}), false, "bintext truncated record\n"},
        {"cut header", streamof({rawrecord(14, 2, 0)}).substr(0, 40), false, "bintext truncated record\n"},
        {"word without its 0 unit", streamof({rawrecord(16, 1, 0, std::string("A\0", 2))}), false, ""},
        {"odd word payload", streamof({rawrecord(17, 1, 0, std::string("A\0B", 3))}), false, ""},
        {"tag text without zero byte", streamof({rawrecord(16, 20, 0, "12")}), false, ""},
        {"kinds the encoder never writes", streamof({rawrecord(14, 5, 1), rawrecord(14, 52, 1), rawrecord(14, 254, 1),
                                                     rawrecord(14, 255, 3), rawrecord(14, 0, 0)}),
         false, ""},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        for (size_t piece : {0, 1, 5}) {
            tw8test::capture c;
            // The source is given the address of the string, so the copy has to live until
            // everything is pulled.
            std::string in = t.stream;
            tw8test::piecesource src;
            src.init(&in, piece);
            tw8::bintext b;
            tw8::connect(&src, &b);
            std::string out = tw8test::pullall(&b, 64);
            EXPECT_EQ((b.flags & tw8::flag_error) != 0, t.error);
            EXPECT_EQ(c.text(), t.printed);
            if (t.error) { EXPECT_EQ(out, ""); }
        }
    }
    // A stream of another version is refused.
    std::string other = streamof({rawrecord(14, 2, 0)});
    // Byte 6 of the head is the version digit, 5 in the streams that the encoder writes; the
    // record behind it is valid, so only the digit can cause the refusal.
    other[6] = '4';
    tw8::bintext b;
    tw8test::piecesource src;
    src.init(&other, 0);
    tw8::connect(&src, &b);
    EXPECT_EQ(tw8test::pullall(&b, 64), "");
    EXPECT_TRUE(b.flags & tw8::flag_error);
}

TEST(bintext, a_pushed_stream_is_decoded_and_ends) {
    std::string s = enc("a <b>b</b>\n");
    std::string out;
    tw8test::collectsink sink;
    sink.init(&out);
    tw8::bintext b;
    tw8::connect(&b, &sink);
    tw8::data rec;
    tw8::memset0(&rec, sizeof rec);
    rec.type = tw8::type_bytestream;
    rec.len = (tw8::u32)s.size();
    rec.payload = (void*)s.data();
    b.write(&rec, nullptr);
    // The pushed record has no end flag, so the codec can't know that the stream is complete. Only
    // close ends it, and the flag follows then.
    EXPECT_FALSE(b.flags & tw8::flag_end);
    b.close();
    EXPECT_EQ(out, "a <b>b</b>\n");
    EXPECT_TRUE(b.flags & tw8::flag_end);
}

// The end of the input shows in the flags only once all output is taken.
TEST(bintext, the_end_waits_for_the_output) {
    std::string text = "a b c d e f g h i j\n";
    tw8test::piecesource src;
    src.init(&text, 0);
    tw8::bintext b;
    tw8::connect(&src, &b);
    std::string out;
    tw8::data* d = nullptr;
    // Reads of 3 bytes leave finished output waiting long after the 20 bytes of input are used up.
    // The total is 32 for the head, 10 words of 24 and a line end of 14, which makes 286; as long
    // as fewer bytes were taken, the end flag must be off.
    while (b.read(&d, 3)) {
        out.append((const char*)d->payload, d->len);
        if (out.size() < 32 + 10 * 24 + 14) { EXPECT_FALSE(b.flags & tw8::flag_end) << out.size(); }
    }
    EXPECT_EQ(out.size(), 32u + 10 * 24 + 14);
    EXPECT_TRUE(b.flags & tw8::flag_end);
    // A read after the end gives 0 again instead of starting over.
    EXPECT_EQ(b.read(&d, 3), 0u);
}

// Script bodies that come from a line filter chain, as in the document
// road: preprocessor -> define -> bintext.
TEST(bintext, pulled_from_a_line_filter) {
    // putline ends each line, so the script body reaches the codec spread over several lines, and
    // the codec has to gather it across them until the closing tag.
    tw8::textbuffer tb;
    tb.putline("first line <b>bold</b>");
    tb.putline("<script>");
    tb.putline("  x = 1 ;");
    tb.putline("</script>");
    tw8::removeboundary rb;
    tw8::bintext b;
    tw8::connect(&tb, &rb);
    tw8::connect(&rb, &b);
    std::string s = tw8test::pullall(&b, 100);
    EXPECT_EQ(dumpstream(s), "w\"first\"\n_w\"line\"\n_<b>\n_w\"bold\"\n/<b>\nbr\n_<script \"" + filtered("\nx = 1 ;\n") +
                                 "\">\nbr\n");
}

}  // namespace

namespace {

// Everything the codec and the text processor take from their pool goes
// back to it.
TEST(bintext, gives_back_its_memory) {
    tw8::mem* root = tw8::rootmem();
    std::string text = alltext();
    std::string stream = enc(text);
    std::string hostile = streamof({rawrecord(24, 1, 0, "ab"), rawrecord(40u << 20, 1, 0)});
    // The baseline is taken after the codec and the filters have run once, so memory they may keep
    // from their first use isn't counted as a loss.
    tw8::u64 before = root->getdynused();
    for (int i = 0; i < 3; i++) {
        enc(text);
        dec(stream);
        tw8test::capture c;
        encodepulled(text, 7);
        tw8test::decodestream(hostile, 5);
        // This codec is destroyed at the end of each round with an open tag, a cut body and
        // records that nobody took, so its destructor has to give all of that back.
        tw8::bintext cut;
        cut.unitlimit = 4;
        cut.putline("abcdefgh <rawpdfvector>abcdefgh</rawpdfvector> <size 1");
    }
    EXPECT_EQ(root->getdynused(), before);
}

}  // namespace

namespace {

// A line longer than bintext's read size, pulled out of a line filter: the
// codec takes the whole line (a line filter answers a give-back with its
// whole line again, so giving the surplus back would never end).
// A line and "end" out of a line filter into the codec.
struct fromlinefilter {
    tw8::textbuffer src;
    tw8::define def;
    tw8::bintext b;
    explicit fromlinefilter(const std::string& line) {
        src.putline(line.c_str());
        // The second line shows that the filter goes on behind the first one: a codec that kept
        // asking for the long line again would never reach it.
        src.putline("end");
        tw8::connect(&src, &def, &b);
    }
};

TEST(bintext, long_line_from_a_line_filter) {
    std::string line;
    // The line has 2290 bytes, and its words are numbered so that a lost part and a repeated part
    // can both be recognised in the decoded text.
    for (int i = 0; i < 300; i++) line += "word" + std::to_string(i) + " ";
    fromlinefilter road(line);
    std::string stream = tw8test::pullall(&road.b, 1024);
    std::string text = tw8test::decodestream(stream);
    EXPECT_NE(text.find("word0 "), std::string::npos);
    EXPECT_NE(text.find("word299"), std::string::npos);
    EXPECT_NE(text.find("end"), std::string::npos);
    // Searching again behind the first hit finds a second copy of the last word, which would
    // appear if the line had been handed out twice.
    EXPECT_EQ(text.find("word299", text.find("word299") + 1), std::string::npos) << "read twice";
}

// A line of 100,000 tags out of a line filter, which hands out its lines
// whole: the codec makes its records a piece at a time as they are taken,
// not all of the line's 1.4 MB at once, and they are the records of the line
// pushed.
TEST(bintext, a_long_line_of_tags_is_made_in_pieces) {
    std::string line;
    for (int i = 0; i < 100000; i++) line += "<b>";
    line += "word";
    fromlinefilter road(line);
    std::string stream;
    tw8::u32 most = 0;
    for (int guard = 0; guard < 10000000; guard++) {
        tw8::data* d = nullptr;
        // The command is called directly with a limit of 4096 bytes, and the capacity of the
        // output buffer is noted after every read, including the last. The largest value is what
        // tells records made piece by piece from records made all at once, since the stream would
        // be the same.
        tw8::u32 n = road.b.command(tw8::cmd_readdata, 4096, 0, &d);
        most = std::max(most, road.b.outcap);
        if (!n) break;
        stream.append((const char*)d->payload, d->len);
    }
    // The bytes are compared within EXPECT_TRUE, so a failure doesn't print 1.4 MB of binary data.
    EXPECT_TRUE(stream == encodepushed(line + "\nend\n"));
    EXPECT_LT(most, 256u * 1024);
}

// Pushed bytes that a step leaves (a long word made its record) go back to
// the copy buffer, so a push that moves that buffer loses none of them.
TEST(bintext, pushed_bytes_left_by_a_step_survive_the_next_push) {
    // The record of this word takes 14 + 2 * 50001 = 100016 bytes. Reading up to 100000 bytes
    // therefore stops near its end, while most of the 300 tags behind it haven't been taken yet.
    std::string first = std::string(50000, 'x') + " ";
    for (int i = 0; i < 300; i++) first += "<i>";
    std::string second = "tail words\n";
    tw8::bintext b;
    // The codec isn't closed after a push, so the next one continues the same input. The bytes
    // belong to the caller and are only sure to exist during the call.
    auto push = [&](const std::string& t) {
        tw8::data rec;
        tw8::memset0(&rec, sizeof rec);
        rec.type = tw8::type_bytestream;
        rec.len = (tw8::u32)t.size();
        rec.payload = (void*)t.data();
        b.write(&rec, nullptr);
    };
    push(first);
    std::string stream;
    while (stream.size() < 100000) {
        tw8::data* d = nullptr;
        tw8::u32 n = b.command(tw8::cmd_readdata, 1024, 0, &d);
        if (!n) break;
        stream.append((const char*)d->payload, d->len);
    }
    // The 100000 blanks make this push larger than the first, so the copy buffer has to grow while
    // it still holds leftover bytes. The argument is a temporary that is gone after the call, so
    // whatever the codec hasn't used by then must lie in its own buffer.
    push(second + std::string(100000, ' '));
    stream += tw8test::pullall(&b, 1024);
    EXPECT_TRUE(stream == encodepushed(first + second + std::string(100000, ' ')));
}

}  // namespace

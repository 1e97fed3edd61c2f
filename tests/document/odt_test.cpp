// The ODT writer: the package's entries, their order and headers; content.xml
// for the cases of the language (paragraphs, blanks, spans, tables, skipped
// records, escaping); hostile documents that must still give well-formed
// XML; and pdf -odt end to end, checked by unzip, zipinfo, file, xmllint
// and LibreOffice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "compression/zip.h"
#include "tests/document/apptest.h"
#include "tests/document/bintexttest.h"
#include "tests/fonts/fontbuilder.h"

namespace {

using tw8test::runpdf;

// One file of a package. unpack opens an entry when the zip module hands over a name and then
// grows its bytes block by block, so entries stand in package order.
struct entry {
    std::string name;
    std::string bytes;
};

// The entries of a package, read back by the zip module.
std::vector<entry> unpack(const std::string& package, tw8::u16* flags = nullptr) {
    // The package is fed through a piecesource into the zip module, so the tests see what a zip
    // reader makes of the finished bytes, not what the writer believes it wrote.
    tw8test::piecesource src;
    src.init(&package, 1000);
    tw8::zip z;
    tw8::connect(&src, &z);
    std::vector<entry> got;
    // The loop ends when read returns zero. The guard bounds it, so a reader that never finishes
    // gives a failed comparison instead of a test that hangs.
    for (int guard = 0; guard < 1000000; guard++) {
        tw8::data* d = nullptr;
        if (!z.read(&d, 65536)) break;
        // A block of type_file carries the entry's name as a C string and starts a new entry. The
        // blocks after it are data of the entry opened last; data that comes before the first name
        // has no owner and is dropped.
        if (d->type == tw8::type_file)
            got.push_back({(const char*)d->payload, ""});
        else if (!got.empty())
            got.back().bytes.append((const char*)d->payload, d->len);
    }
    if (flags) *flags = z.flags;
    return got;
}

// A document laid out and written as ODT by a text processor of its own;
// the document is tagged text, or a binary stream when raw.
struct odtrun {
    // A member and not a local: src is given its address, and tp reads through src in both loops
    // of the constructor.
    std::string stream;
    tw8test::piecesource src;
    tw8::textprocessor tp;
    std::string package;
    std::string printed;
    std::vector<entry> entries;
    // Copy of the text processor's flags after the last read. The tests expect flag_end set and
    // flag_error clear.
    tw8::u16 flags = 0;

    // Works in two phases on one text processor: the first loop pulls until the layout is
    // complete, then startodt turns the same processor to ODT output and the second loop collects
    // the package. The package is unpacked last, so the tests can look at entries by index.
    explicit odtrun(const std::string& doc, bool raw = false) {
        // Stands before the layout, so that printed holds the messages of both phases, among them
        // the "odt fnt missing" that two tests look for.
        tw8test::capture c;
        // Raw input goes past the tag encoder. characters_of_words needs this to put chosen 16-bit
        // units, such as lone surrogates, into word records.
        stream = raw ? doc : tw8test::encodepushed(doc);
        src.init(&stream, 0);
        tw8::connect(&src, &tp);
        tp.mode = tw8::textprocessor::mode_layout;
        // Reading drives the layout; the blocks handed back in d are not looked at. An error ends
        // the loop early, and so does the guard if tpflag_layoutdone never appears.
        for (int guard = 0; guard < 100000 && !(tp.tpflags & tw8::textprocessor::tpflag_layoutdone); guard++) {
            tw8::data* d = nullptr;
            tp.read(&d, 4096);
            if (tp.flags & tw8::flag_error) break;
        }
        // Must come after the layout loop, since the pages laid out there are what gets written.
        tp.startodt();
        for (int guard = 0; guard < 1000000; guard++) {
            unsigned char* p = nullptr;
            // This read fills a byte pointer and returns a count, unlike the data block form used
            // for the layout. Zero means the package has ended, by success or by failure; flags
            // tells which.
            tw8::u32 k = tp.read(&p, 65536);
            if (!k) break;
            package.append((const char*)p, k);
        }
        flags = tp.flags;
        printed = c.text();
        entries = unpack(package);
    }
    // Takes the entry by position, which package_entries checks against entrynames. With fewer
    // than two entries the result is empty, so a broken package shows up as missing text and not
    // as an index out of range.
    std::string content() const { return entries.size() > 1 ? entries[1].bytes : ""; }
    // content.xml from the body on.
    std::string body() const {
        // A missing body tag gives an empty string, which makes a search for expected text fail
        // cleanly.
        std::string c = content();
        size_t at = c.find("<office:body>");
        return at == std::string::npos ? "" : c.substr(at);
    }
    // The automatic styles with their opening tag but without the closing one. A style's
    // definition can be counted here without the places in the body that refer to it.
    std::string styles() const {
        std::string c = content();
        size_t a = c.find("<office:automatic-styles>");
        size_t b = c.find("</office:automatic-styles>");
        return a == std::string::npos || b == std::string::npos ? "" : c.substr(a, b - a);
    }
};

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". The part must not be
// empty, because the search position would then never advance.
size_t count(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) n++;
    return n;
}

// The order is part of what is tested. mimetype has to lead the package, and other code relies on
// the positions: content() reads index 1.
const char* const entrynames[5] = {"mimetype", "content.xml", "styles.xml", "meta.xml", "META-INF/manifest.xml"};

TEST(odt, package_entries) {
    odtrun r("Some <b>words</b>.\n");
    ASSERT_EQ(r.entries.size(), 5u);
    for (int i = 0; i < 5; i++) EXPECT_EQ(r.entries[i].name, entrynames[i]);
    EXPECT_EQ(r.entries[0].bytes, "application/vnd.oasis.opendocument.text");
    // Masking with both flags and comparing with flag_end checks two things at once: the end was
    // reached and no error was raised.
    EXPECT_EQ(r.flags & (tw8::flag_end | tw8::flag_error), tw8::flag_end);
    const std::string& p = r.package;
    // The first entry: stored, no flags, no extra field, the media type at 38.
    EXPECT_EQ(p.substr(0, 4), "PK\x03\x04");
    // In a zip local header the two bytes at 6 are the general flags and the two at 8 the method.
    // Four zero bytes therefore mean no flags and method 0, stored.
    EXPECT_EQ(tw8test::hex(p.substr(6, 4)), "00 00 00 00 ");
    // Bytes 28 and 29 hold the length of the extra field. Any extra field would push the media
    // type away from byte 38.
    EXPECT_EQ(tw8test::hex(p.substr(28, 2)), "00 00 ");
    // The fixed header takes 30 bytes, the name 8 and the media type 39. The data thus starts at
    // 38, and the next local header at 30 + 8 + 39 = 77, the offset used below.
    EXPECT_EQ(p.substr(30, 8 + 39), "mimetypeapplication/vnd.oasis.opendocument.text");
    // The second: deflated and streamed.
    EXPECT_EQ(p.substr(77, 4), "PK\x03\x04");
    // Flag value 8 is bit 3: sizes and checksum follow the data, as a writer needs that cannot go
    // back to fill in the header. Method 8 is deflate.
    EXPECT_EQ(tw8test::hex(p.substr(77 + 6, 4)), "08 00 08 00 ");
    EXPECT_EQ(r.content().find('\n'), std::string::npos);
    // rfind with position 0 can match at the start alone, so this is a prefix test that does not
    // search the whole text.
    EXPECT_EQ(r.content().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content", 0), 0u);
    EXPECT_NE(r.entries[3].bytes.find("<meta:generator>\ntw8 lib (J. Orvand)</meta:generator>"), std::string::npos);
    for (int i = 1; i < 5; i++) EXPECT_NE(r.entries[i].bytes.back(), '\n') << entrynames[i];
    // The blank between two words belongs to the word after it, which is why it sits inside the
    // bold span. The full stop goes back to T2: a style met again keeps its number.
    EXPECT_NE(r.body().find("<text:span text:style-name=\"T2\">Some</text:span><text:span "
                            "text:style-name=\"T3\"> words</text:span><text:span text:style-name=\"T2\">.</text:span>"),
              std::string::npos)
        << r.body();
}

// One document and what its content.xml must and must not hold. The parts in present are searched
// in the whole entry, where styles come before the text, so a case can list a style first and its
// use after it. The parts in absent are searched from the body on.
struct contentcase {
    const char* what;
    const char* doc;
    std::vector<std::string> present;  // in content.xml, in this order
    std::vector<std::string> absent;
};

TEST(odt, content) {
    // P1 and T2 are the styles that plain text gets in these documents. Cases that change the
    // paragraph or the text style name higher numbers, such as P3 or T3.
    const std::string P = "<text:p text:style-name=\"P1\">";
    const std::string span = "<text:span text:style-name=\"T2\">";
    const std::string endp = "</text:span></text:p>";
    // Two cases need working out. In "column shares" one column takes 20, the other two split the
    // remaining 80 into 40 each, and the file holds the shares times 1000: 20000* and 40000*. In
    // "cells" the four digits of the cell style follow the cell's place in the two by two table:
    // the first digit is 1 in the first column, the second is 1 in the first row, so a is 1111, b
    // 0111, c 1011 and d 0011.
    const contentcase cases[] = {
        {"first paragraph", "one two\nthree\n", {"<office:text>" + P + span + "one two three" + endp + "</office:text>"}, {}},
        {"breaks at the start leave no paragraph", "<br><br>text", {"<office:text>" + P + span + "text" + endp}, {}},
        {"two breaks keep one empty paragraph", "a<br><br>b",
         {P + span + "a" + endp + P + "</text:p>" + P + span + "b" + endp}, {}},
        {"an empty line is a paragraph end", "a\n\nb\nc", {span + "a" + endp + P + span + "b c" + endp}, {}},
        {"pre lines", "<pre>x  y\nz</pre>",
         {span + "x<text:s text:c=\"1\"/><text:s text:c=\"1\"/>y" + endp + P + span + "z" + endp}, {}},
        {"blanks after b and color", "a <b>b</b> <color #ff0000>c</color>",
         {"a</text:span><text:span text:style-name=\"T3\"> b</text:span>", "<text:span text:style-name=\"T4\"> c"},
         {}},
        {"escaped", "x &amp; y &lt;z&gt;", {span + "x &amp; y &lt;z&gt;" + endp}, {}},
        {"skipped records", "a<over \"p\",\"q\"><image none.png><script>x=1;</script>b<pagecode>hidden</pagecode>c",
         {span + "ab" + endp + P + span + "c" + endp}, {"hidden", ">p<", "none"}},
        {"list items", "Items:<item>one<item>two</item>after",
         {span + "Items:" + endp + P + span + "\xE2\x80\xA2 one" + endp + P + span + "\xE2\x80\xA2 two" + endp + P +
          span + "after" + endp},
         {}},
        {"typewriter items", "<typewriter><item>x</item></typewriter>", {span + "* x" + endp}, {}},
        // Blank lines are the page's: a line that ends empty is one, a line
        // end after a change of paragraph style is none.
        {"band then br", "a<background #ff0000>b</background><br>c",
         {span + "a" + endp + "<text:p text:style-name=\"P3\">" + span + "b" + endp + P + span + "c" + endp},
         {P + "</text:p>"}},
        {"line spacing then newpage", "<linespace 2>a</linespace><newpage>b",
         {span + "a" + endp + P + span + "b" + endp}, {"</text:p><text:p text:style-name=\"P1\"></text:p>"}},
        {"empty line after an aligned block", "<align right>a</align><br>b",
         {span + "a" + endp + P + "</text:p>" + P + span + "b" + endp}, {}},
        {"three line ends", "a\n\n\nb", {span + "a" + endp + P + "</text:p>" + P + span + "b" + endp}, {}},
        {"cells", "<table><column><column><cell>a<cell>b<cell>c<cell>d</table>after",
         {"<table:table table:name=\"tab1\" table:style-name=\"tab1\">", "cell_1111", ">a<", "cell_0111", ">b<",
          "</table:table-row><table:table-row>", "cell_1011", ">c<", "cell_0011", ">d<",
          "</table:table>" + P + span + "after" + endp},
         {}},
        {"column shares", "<table><column 20><column><column><cell>x</table>",
         {"tab1.w20\" style:family", "rel-column-width=\"20000*\"", "tab1.w40\" style:family",
          "rel-column-width=\"40000*\"", "<table:table-column table:style-name=\"tab1.w20\"/>"
                                         "<table:table-column table:style-name=\"tab1.w40\"/>"
                                         "<table:table-column table:style-name=\"tab1.w40\"/>"},
         {}},
        {"a cell's first word has no blank", "<table><cell> x <cell> y</table>", {span + "x<", span + "y<"}, {}},
        {"paragraph styles", "<background #0000ff>blue</background>",
         {"<style:style style:name=\"P3\" style:family=\"paragraph\" style:parent-style-name=\"Standard\">"
          "<style:paragraph-properties fo:background-color=\"#0000ff\" fo:line-height=\"150%\"/>"
          "<style:text-properties style:font-name=\"Arial\" fo:font-size=\"12pt\"/></style:style>",
          "<text:p text:style-name=\"P3\">" + span + "blue"},
         {}},
        {"text styles", "<size 10.5><b>x</b></size><font courier>y</font>",
         {"<style:text-properties style:font-name=\"Arial\" fo:font-size=\"10.5pt\" fo:font-weight=\"bold\" "
          "fo:color=\"#000000\"/>",
          "<style:text-properties style:font-name=\"Courier\" fo:font-size=\"12pt\" fo:color=\"#000000\"/>"},
         {}},
        {"faces of the standard fonts", "<font times>r<b>b</b><i>i</i></font><font courier><b><i>c</i></b></font>",
         {"style:font-name=\"Times\" fo:font-size=\"12pt\" fo:color",
          "style:font-name=\"Times\" fo:font-size=\"12pt\" fo:font-weight=\"bold\" fo:color",
          "style:font-name=\"Times\" fo:font-size=\"12pt\" fo:font-style=\"italic\" fo:color",
          "style:font-name=\"Courier\" fo:font-size=\"12pt\" fo:font-weight=\"bold\" fo:font-style=\"italic\""},
         {}},
        {"typewriter text is Courier", "<typewriter><font times>t<b>b</b></font></typewriter>",
         {"style:font-name=\"Courier\" fo:font-size=\"12pt\" fo:color",
          "style:font-name=\"Courier\" fo:font-size=\"12pt\" fo:font-weight=\"bold\""},
         {"Times\" fo:font-size"}},
        {"fixed1x1 as the page draws it", "<font fixed1x1>f</font>",
         {"style:font-name=\"Courier\" fo:font-size=\"1.66796pt\""}, {}},
    };
    for (const contentcase& c : cases) {
        odtrun r(std::string(c.doc) + "\n");
        std::string body = r.content();
        // Each part is searched from the end of the one found before, which checks the order as
        // well as the presence. After a miss the position stays, so one missing part does not make
        // the later ones fail too.
        size_t at = 0;
        for (const std::string& part : c.present) {
            size_t found = body.find(part, at);
            EXPECT_NE(found, std::string::npos) << c.what << ": " << part << "\n" << r.body();
            if (found != std::string::npos) at = found + part.size();
        }
        for (const std::string& part : c.absent) EXPECT_EQ(r.body().find(part), std::string::npos) << c.what;
        // No span is left empty.
        EXPECT_EQ(std::regex_search(body, std::regex("<text:span[^>]*></text:span>")), false) << c.what;
    }
    // A column width is defined once however many columns have it.
    odtrun shared("<table><column 20><column><column><cell>x</table>");
    // Both free columns get the share 40. They name the same style in the body, while the
    // definition may stand here once.
    EXPECT_EQ(count(shared.styles(), "style:name=\"tab1.w40\""), 1u);
    // Every font has its family: nothing is left to Courier.
    odtrun times("<font times>t</font><font fixed1x1>f</font>");
    EXPECT_EQ(times.printed.find("odt fnt missing"), std::string::npos) << times.printed;
}

// TrueType fonts by their families: a font face for each family, the text
// styles naming it with the faces the fonts declare; a family name that
// markup would break is escaped, a font that names none goes by its file.
TEST(odt, families_of_truetype_fonts) {
    tw8test::tempdir d;
    // Builds a small font that can show "x" and a blank, writes it to the test's directory and
    // returns its path, which the document uses as the font name. In macstyle bit 0 is bold and
    // bit 1 italic.
    auto font = [&](const char* file, const char* family, unsigned macstyle) {
        tw8test::fontbuilder f;
        f.addglyph(tw8test::simpleglyph({{{100, 0, true}, {100, 1400, true}, {900, 1400, true}, {900, 0, true}}}), 1100, 100);
        f.addglyph({}, 651, 0);
        // The blank is glyph 1 and x is glyph 0, in the order of the addglyph calls above.
        f.codes = {{' ', 1}, {'x', 0}};
        // Name id 4 is the full name and id 1 the family, both for platform 3. Without a family
        // the full name is still there, and the test expects the file's name "Anonymous" to be
        // used, not "Full Name".
        std::vector<tw8test::namerecord> names = {{3, 4, "Full Name"}};
        if (family) names.push_back({3, 1, family});
        f.tables["name"] = tw8test::nametable(names);
        tw8test::bytes b = f.build();
        // macStyle in the head table
        std::string bytes(b.begin(), b.end());
        size_t head = 0;
        // The table directory starts at byte 12 with 16 bytes a table: tag, checksum, offset,
        // length. The offset at byte 8 of the entry is big-endian; the casts to unsigned char keep
        // bytes from 0x80 up from being sign-extended.
        for (size_t i = 12; i + 16 <= bytes.size(); i += 16)
            if (bytes.compare(i, 4, "head") == 0) head = (unsigned char)bytes[i + 8] << 24 | (unsigned char)bytes[i + 9] << 16 |
                                                         (unsigned char)bytes[i + 10] << 8 | (unsigned char)bytes[i + 11];
        // macStyle is a big-endian 16-bit field at offset 44 of the head table, so its low byte,
        // with the bold and italic bits, is at 45.
        bytes[head + 45] = (char)macstyle;
        d.write(file, bytes);
        return d.file(file);
    };
    // Bold and italic share one family on purpose: two font files must lead to a single font face
    // and to two text styles that differ in weight and slant.
    std::string bold = font("bold.ttf", "Odd & <Sans> \"Q\"", 1);
    std::string italic = font("italic.ttf", "Odd & <Sans> \"Q\"", 2);
    std::string anonymous = font("Anonymous.ttf", nullptr, 0);
    // An installed font as a real example: its file name says DejaVuSans-Bold, but its family is
    // "DejaVu Sans" and the weight has to appear as an attribute.
    std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    odtrun r("<font " + bold + ">x</font><font " + italic + ">x</font><font " + anonymous + ">x</font><font " +
             dejavu + ">x</font>\n");
    const std::string odd = "Odd &amp; &lt;Sans&gt; &quot;Q&quot;";
    std::string c = r.content();
    // The name stands in attribute values, so the quotation marks have to be escaped as well as
    // the ampersand and the angle brackets.
    EXPECT_EQ(count(c, "<style:font-face style:name=\"" + odd + "\" svg:font-family=\"" + odd + "\"/>"), 1u) << c;
    EXPECT_EQ(count(c, "<style:font-face style:name=\"Anonymous\" svg:font-family=\"Anonymous\"/>"), 1u) << c;
    EXPECT_EQ(count(c, "<style:font-face style:name=\"DejaVu Sans\" svg:font-family=\"DejaVu Sans\"/>"), 1u) << c;
    EXPECT_LT(c.find("DejaVu Sans\"/>"), c.find("</office:font-face-decls><office:automatic-styles>")) << c;
    // Three of the four strings run on to fo:color. A weight or slant that the font does not
    // declare would stand in between and break the match; this is how Anonymous is checked to be
    // neither bold nor italic.
    for (const std::string& style : {"style:font-name=\"" + odd + "\" fo:font-size=\"12pt\" fo:font-weight=\"bold\" fo:color",
                                     "style:font-name=\"" + odd + "\" fo:font-size=\"12pt\" fo:font-style=\"italic\" fo:color",
                                     std::string("style:font-name=\"Anonymous\" fo:font-size=\"12pt\" fo:color"),
                                     std::string("style:font-name=\"DejaVu Sans\" fo:font-size=\"12pt\" fo:font-weight=\"bold\"")})
        EXPECT_NE(c.find(style), std::string::npos) << style << "\n" << c;
    EXPECT_EQ(r.printed.find("odt fnt missing"), std::string::npos) << r.printed;
    d.write("c.odt", r.package);
    std::string report;
    // The status of a shell pipe is that of its last command, here xmllint. If unzip finds
    // nothing, xmllint gets empty input and fails too.
    EXPECT_EQ(tw8test::run("unzip -p " + d.file("c.odt") + " content.xml | xmllint --noout - 2>&1", &report), 0)
        << report;
}

// A binary stream of words: the units that XML does not allow become
// U+FFFD, surrogate pairs one character.
TEST(odt, characters_of_words) {
    // Puts one word record together by hand: its length at bytes 8 and 9, the kind at 12, the
    // flags at 13, then the units from 14 on, low byte first. The remaining bytes stay zero.
    auto word = [](std::vector<unsigned> units, bool blank) {
        tw8::u32 n = tw8::bintext_wordlength(units.size());
        std::string r(n, '\0');
        r[8] = (char)n;
        r[9] = (char)(n >> 8);
        r[12] = tw8::bt_word;
        r[13] = blank ? tw8::btflag_blank : 0;
        for (size_t i = 0; i < units.size(); i++) {
            r[14 + 2 * i] = (char)units[i];
            r[15 + 2 * i] = (char)(units[i] >> 8);
        }
        return r;
    };
    // The stream head takes 32 bytes and has to come before the first record.
    std::string stream(32, '\0');
    tw8::bintext_putstreamhead((tw8::u8*)&stream[0]);
    // The tab 0x09 is replaced like the two control characters beside it, although XML would allow
    // it: three units, three U+FFFD.
    stream += word({'a', 0x01, 0x09, 0x1F, 'b'}, false);
    // 0xD83D and 0xDE00 form a pair: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in
    // UTF-8. The next two surrogates stand in the wrong order, so each becomes U+FFFD by itself.
    // The last one has no unit after it, which tests the end of the word.
    stream += word({0xD83D, 0xDE00, 'c', 0xDC00, 0xD800, 'd', 0xD800}, true);
    // 0xFFFE and 0xFFFF are replaced and 0xFFFD passes as it is, so the three look alike in the
    // output. The markup characters at the end must come out as entities.
    stream += word({0xFFFE, 0xFFFF, 0xFFFD, 0xE9, 0x20AC, '<', '&', '>'}, true);
    odtrun r(stream, true);
    const std::string fffd = "\xef\xbf\xbd";
    // The leading ">" and the closing "<" pin the text to one span: the three words share a style,
    // and the blanks of the second and third are kept inside it.
    EXPECT_NE(r.body().find(">a" + fffd + fffd + fffd + "b \xf0\x9f\x98\x80" "c" + fffd + fffd + "d" + fffd + " " + fffd +
                            fffd + fffd + "\xc3\xa9\xe2\x82\xac&lt;&amp;&gt;<"),
              std::string::npos)
        << r.body();
}

// Documents that break the ordinary structure: nesting, stray and missing
// tags, limits, characters that XML does not allow, markup in words.
std::vector<std::pair<const char*, std::string>> hostiledocs() {
    // Far more columns than the 128 that hostile_documents expects to be kept, and more cells than
    // columns, so rows have to wrap as well.
    std::string many = "<table>";
    for (int i = 0; i < 200; i++) many += "<column 1>";
    for (int i = 0; i < 300; i++) many += "<cell>c" + std::to_string(i);
    many += "</table>";
    // Forty tables, each opened in a cell of the one before, and all of them closed again at the
    // end.
    std::string deep;
    for (int i = 0; i < 40; i++) deep += "<table><column><cell>level" + std::to_string(i);
    for (int i = 0; i < 40; i++) deep += "</table>";
    return {
        {"nested", "<table><column 50><column><cell>a<table><column><cell>in<cell>ner</table>after<cell>b</table>x"},
        {"deep", deep},
        {"stray", "<cell>stray<column 20></table>text</cell>"},
        {"left open", "<table><column><cell>open <table><cell>inner"},
        {"many columns", many},
        {"percentages", "<table><column 250><column 300><column><cell>a<cell>b<cell>c</table>"},
        {"no columns", "<table><cell>a<cell>b</table><table></table>"},
        {"no cells", "<table>inside <b>bold</table>after<table><column></table>"},
        {"columns after cells", "<table><column><cell>a<column><column><cell>b</table>"},
        {"controls", std::string("a\x01\x02\x1b b\x7f c\xed\xa0\x80 d\xef\xbf\xbe e\xf0\x9f\x98\x80 <b\x01>x</b>")},
        {"markup in words", "]]> <!-- --> <?pi?> &quot; &apos; \"'"},
        {"unbalanced", "</b></size></color></background></linespace></font><b><b><size 1><size -5><linespace -3>x"},
        {"sizes", "<size 0>a<size 99999999>b<linespace 999999>c<color zzzzzz>d<background #1>e"},
        {"pagecode open", "<pagecode>never closed <b>x"},
        {"empty", ""},
    };
}

// Hostile documents still give well-formed XML
// in a package that zipfile reads; xmllint checks every entry.
TEST(odt, hostile_documents) {
    // The order of this list matters: the checks at the end of the test take entries 0, 4 and 5 by
    // index for nesting, column count and shares.
    const std::vector<std::pair<const char*, std::string>> docs = hostiledocs();
    tw8test::tempdir dir;
    std::string list;
    for (size_t i = 0; i < docs.size(); i++) {
        odtrun r(docs[i].second);
        // Broken structure in the document is no error for the writer: even the empty document
        // must reach the end with the error flag clear.
        EXPECT_EQ(r.flags & (tw8::flag_end | tw8::flag_error), tw8::flag_end) << docs[i].first;
        ASSERT_EQ(r.entries.size(), 5u) << docs[i].first;
        std::string name = "h" + std::to_string(i) + ".odt";
        dir.write(name, r.package);
        list += dir.file(name) + "\n";
    }
    dir.write("list", list);
    // One script goes through all packages. It prints nothing for a good one: Python reports a bad
    // checksum or a first entry other than mimetype, and xmllint's messages are cut to three lines
    // and prefixed with file and entry. The sed command uses "|" as its delimiter because paths
    // and entry names contain slashes.
    dir.write("check.sh",
              "while read f; do\n"
              "  /usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
              "assert z.testzip() is None; assert z.namelist()[0] == \"mimetype\"' \"$f\" || echo \"$f zip\"\n"
              "  for e in content.xml styles.xml meta.xml META-INF/manifest.xml; do\n"
              "    unzip -p \"$f\" \"$e\" | xmllint --noout - 2>&1 | head -3 | sed \"s|^|$f $e: |\"\n"
              "  done\n"
              "done < \"$1\"\n");
    std::string report;
    EXPECT_EQ(tw8test::run("sh " + dir.file("check.sh") + " " + dir.file("list") + " 2>&1", &report), 0);
    // This comparison carries the verdict. The status checked above is that of the script's last
    // commands and does not tell whether xmllint complained.
    EXPECT_EQ(report, "");
    // The tables' own checks: a nested table lies inside its cell, the
    // column count stops at 128, shares above 100 shrink.
    odtrun nested(docs[0].second);
    // The expected text runs without a gap from the cell's start through the paragraph "a" to the
    // second table. The inner table thus follows a closed paragraph inside the same cell, since a
    // table may not stand within a paragraph.
    EXPECT_NE(nested.body().find("office:value-type=\"string\"><text:p text:style-name=\"P1\"><text:span "
                                 "text:style-name=\"T2\">a</text:span></text:p><table:table table:name=\"tab2\""),
              std::string::npos)
        << nested.body();
    odtrun columns(docs[4].second);
    // The document asks for 200 columns. The blank at the end of the search text keeps longer
    // element names that begin the same way out of the count.
    EXPECT_EQ(count(columns.body(), "<table:table-column "), 128u);
    odtrun shares(docs[5].second);
    EXPECT_NE(shares.styles().find("tab1.w49\""), std::string::npos) << shares.styles();
    EXPECT_NE(shares.styles().find("tab1.w1\""), std::string::npos) << shares.styles();
}

// The tags of the language, each at least once.
const char* const everytag =
    "<pagecode><size 8>Header <page> of <pages></pagecode>\n"
    "<contents>\n"
    "<header><b>Chapter one</b></header><br>\n"
    "Plain words with <b>bold</b>, <i>italic</i>, <u>underlined</u>, <overline>overlined</overline> and\n"
    "<typewriter>typewriter</typewriter> text.<br>\n"
    "<size 16>Big</size> <font courier>courier</font> <font helvetica>helvetica</font> <color #ff0000>red</color><br>\n"
    "<linespace 2>Double spaced.</linespace><br>\n"
    "<background #eeeeee>Shaded paragraph.</background><br>\n"
    "<align center>Centred</align> <align right>right</align> <align block>block text</align><br>\n"
    "<item>An item</item><br>\n"
    "<hr><hr 2><image missing.png><imagewidth 50%>\n"
    "<pageleft 60><pageright 60><pagetop 60><pagebottom 60><mediaxs 595><mediays 842>\n"
    "<x 100>at x<y 300>at y <drawline 0,0,100,100,1>\n"
    "<cellspace 4><cellxspace 4><cellyspace 4><tablelinewidth 1><tableborderwidth 2>\n"
    "<table><column 30><column><cell>one<cell>two<cell>three<cell>four</table>\n"
    "<nobr>no break here</nobr> <id 5>linked</id>\n"
    "<over \"top\",\"bottom\"><rotate 90>rotated</rotate>\n"
    "<underlinewidth 2><overlinewidth 2><columnparameter_font courier><columnparameter_size 10>"
    "<columnparameter_align left>\n"
    "<pre>  pre line one\n"
    "   pre line two</pre>\n"
    "<script>drawline(0,0,10,10,0,1);</script><rawpdfvector>q Q</rawpdfvector>\n"
    "<newpage>\n"
    "Last page &amp; &lt;escaped&gt; words.\n";

// Visible words of everytag in reading order. A word that occurs several times, such as "one", is
// listed at each place, because the search goes on behind the previous match. A new word in the
// document need not be added, but one listed out of order fails the test.
const char* const everytagwords[] = {
    "Chapter", "one", "Plain", "words", "with", "bold", "italic", "underlined", "overlined", "and", "typewriter",
    "text", "Big", "courier", "helvetica", "red", "Double", "spaced", "Shaded", "paragraph", "Centred", "right",
    "block", "text", "An", "item", "at", "x", "at", "y", "one", "two", "three", "four", "no", "break", "here",
    "linked", "rotated", "pre", "line", "one", "pre", "line", "two", "Last", "page", "escaped", "words",
};

// The text of content.xml as a reader sees it: paragraphs on lines of their
// own, entities decoded.
std::string contenttext(const std::string& content) {
    // The content must have a body tag: without one, find gives npos and substr throws.
    std::string body = content.substr(content.find("<office:body>"));
    // Blanks and paragraph ends are turned into characters before the remaining tags are deleted,
    // otherwise words and lines would run together.
    std::string text = std::regex_replace(body, std::regex("<text:s text:c=\"1\"/>"), " ");
    text = std::regex_replace(text, std::regex("</text:p>"), "\n");
    text = std::regex_replace(text, std::regex("<[^>]*>"), "");
    text = std::regex_replace(text, std::regex("&lt;"), "<");
    text = std::regex_replace(text, std::regex("&gt;"), ">");
    // The ampersand is decoded last. Done first, "&amp;lt;" would become "&lt;" and then "<",
    // while the reader sees "&lt;".
    return std::regex_replace(text, std::regex("&amp;"), "&");
}

// Reduces a text to what two programs must agree on, whatever they do with blanks and line ends.
// The three bytes of the byte order mark are dropped wherever they occur, so U+FFFD (EF BF BD)
// shrinks to BD; both sides of the comparison pass through here, so they still match.
std::string withoutspace(const std::string& s) {
    std::string r;
    // Unsigned, because the bytes of characters above ASCII would be negative as signed char and
    // count as blanks.
    for (unsigned char c : s)
        if (c > ' ' && c != 0xEF && c != 0xBB && c != 0xBF) r += (char)c;  // the byte order mark too
    return r;
}

TEST(odt, pdf_odt_end_to_end) {
    tw8test::tempdir d;
    d.write("doc.txt", everytag);
    std::string out;
    ASSERT_EQ(runpdf(d.path(), "doc.txt silent -odt -nopreview", &out), 0) << out;
    // Times, memory and sizes vary from run to run, so the pattern fixes their form alone: one
    // number for the PDF and one for the ODT where a slash stands.
    std::regex line("generated doc\\.pdf/odt       time \\d+/\\d+ms  memory used \\d+k  filesize \\d+k/\\d+k\n");
    EXPECT_TRUE(std::regex_search(tw8test::withoutnl(out), line)) << out;
    std::string odt = d.file("doc.odt");
    std::string report;
    EXPECT_EQ(tw8test::run("unzip -tq " + odt + " 2>&1", &report), 0) << report;
    // The file program knows the format by the media type near the start of the package, so this
    // fails if the mimetype entry is compressed or moved.
    EXPECT_EQ(tw8test::run("file -b " + odt, &report), 0);
    EXPECT_EQ(report, "OpenDocument Text\n");
    // zipinfo: mimetype first and stored, every entry mode 644; no extra field on it.
    tw8test::run("zipinfo " + odt + " 2>&1", &report);
    // The fields after the mode are the size 39, "b-" for binary data with neither extra field nor
    // trailing sizes, and "stor" for stored. The pattern excludes line ends, so that all of it has
    // to stand on the line of mimetype.
    std::regex first("\n-rw-r--r-- +2\\.0 unx +39 b- stor [^\n]* mimetype\n");
    EXPECT_TRUE(std::regex_search(report, first)) << report;
    EXPECT_EQ(count(report, "-rw-r--r--"), 5u) << report;
    tw8test::run("zipinfo -v " + odt + " 2>&1", &report);
    std::regex noextra("length of extra field: +0 bytes");
    // The verbose report describes the entries one after another, each closing with a remark on
    // its file comment. Cutting at the first such remark leaves the first entry, so an extra field
    // length of another entry cannot satisfy the pattern.
    EXPECT_TRUE(std::regex_search(report.substr(0, report.find("There is no file comment")), noextra)) << report;
    for (const char* e : {"content.xml", "styles.xml", "meta.xml", "META-INF/manifest.xml"})
        EXPECT_EQ(tw8test::run("unzip -p " + odt + " " + e + " | xmllint --noout - 2>&1", &report), 0)
            << e << report;
    std::string content;
    tw8test::run("unzip -p " + odt + " content.xml", &content);
    std::string text = contenttext(content);
    size_t at = 0;
    for (const char* w : everytagwords) {
        size_t found = text.find(w, at);
        EXPECT_NE(found, std::string::npos) << w << " in\n" << text;
        if (found != std::string::npos) at = found + strlen(w);
    }
    // Text of the page overlay, the script, the over tag and the raw PDF code has no place in the
    // running text and must leave no trace there.
    for (const char* hidden : {"Header", "drawline", "top", "bottom", "q Q"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;

}

// LibreOffice opens the every-tag document and the hostile ones (all in one
// run, with a profile of its own) and shows the text that content.xml holds.
TEST(odt, libreoffice_reads_every_word) {
    // The test depends on an installed program, so without it the result is a skip and not a
    // failure.
    if (tw8test::run("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "soffice is not installed";
    tw8test::tempdir d;
    d.write("doc.txt", everytag);
    std::string out;
    ASSERT_EQ(runpdf(d.path(), "doc.txt silent -odt -nopreview", &out), 0) << out;
    // The every-tag document is names[0], which shifts the hostile ones by one: names[i] belongs
    // to docs[i - 1], as the message of the last check uses it.
    std::vector<std::string> names = {"doc"};
    std::vector<std::pair<const char*, std::string>> docs = hostiledocs();
    for (size_t i = 0; i < docs.size(); i++) {
        names.push_back("h" + std::to_string(i));
        d.write(names.back() + ".odt", odtrun(docs[i].second + "\n").package);
    }
    // HOME and the profile lie in the test's directory. With the user's own profile a LibreOffice
    // already open could take over the request, and its settings could change the result.
    std::string cmd = "cd " + d.path() + " && HOME=" + d.path() + " soffice -env:UserInstallation=file://" +
                      d.path() + "/profile --headless --convert-to txt:Text --outdir " + d.path() + "/txt";
    // All documents go into a single command, since starting the program takes much longer than
    // converting one of these small files.
    for (const std::string& n : names) cmd += " " + n + ".odt";
    ASSERT_EQ(tw8test::run(cmd + " >/dev/null 2>&1"), 0);
    for (size_t i = 0; i < names.size(); i++) {
        std::string content;
        tw8test::run("unzip -p " + d.file(names[i] + ".odt") + " content.xml", &content);
        std::string seen = tw8test::readfile(d.file("txt/" + names[i] + ".txt"));
        // Blanks and line ends are left out of the comparison because the text export places them
        // by its own rules, for example around table cells. What remains must agree character by
        // character, hidden or lost words included.
        EXPECT_EQ(withoutspace(seen), withoutspace(contenttext(content))) << (i ? docs[i - 1].first : "every tag");
    }
}

// Each case checks the exit status and the message, and where the input is at risk also that its
// bytes are unchanged.
TEST(odt, failures) {
    tw8test::tempdir d;
    d.write("doc.txt", "<b>Text</b>\n");
    std::string out;
    // The ODT never overwrites the input: a source named x.odt, a link to the input.
    d.write("notes.odt", "int x;\n");
    EXPECT_EQ(runpdf(d.path(), "notes.odt silent -odt -nopreview", &out), 1);
    EXPECT_NE(out.find("notes.odt is the input file\n"), std::string::npos) << out;
    EXPECT_NE(out.find("error generating notes.odt ==> notes.odt\n"), std::string::npos) << out;
    EXPECT_EQ(d.read("notes.odt"), "int x;\n");
    // The names differ but lead to one file, so comparing names would not notice it. Writing
    // through the link would replace doc.txt.
    ASSERT_EQ(::symlink("doc.txt", d.file("doc.odt").c_str()), 0);
    EXPECT_EQ(runpdf(d.path(), "doc.txt silent -odt -nopreview", &out), 1);
    EXPECT_NE(out.find("doc.odt is the input file\n"), std::string::npos) << out;
    EXPECT_EQ(d.read("doc.txt"), "<b>Text</b>\n");
    ::unlink(d.file("doc.odt").c_str());
    // An ODT that cannot be made, or not all written: failure, status 1.
    ::mkdir(d.file("doc.odt").c_str(), 0755);
    // A directory in the output's place cannot be opened for writing even by root, whom a missing
    // write permission would not stop.
    EXPECT_EQ(runpdf(d.path(), "doc.txt silent -odt -nopreview", &out), 1);
    EXPECT_NE(out.find("error generating doc.txt ==> doc.odt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pdf: cannot create doc.odt: "), std::string::npos) << out;
    ::rmdir(d.file("doc.odt").c_str());
    // A file size limit between the two: the PDF is written, the ODT not.
    ASSERT_EQ(runpdf(d.path(), "doc.txt silent -odt -nopreview", &out), 0) << out;
    long long pdf = tw8test::filesize(d.file("doc.pdf")), odt = tw8test::filesize(d.file("doc.odt"));
    // Precondition of the limit below, which lies up to 1023 bytes above the PDF's size. The ODT
    // has to be larger than that, or it would fit and nothing would fail.
    ASSERT_LT(pdf + 1024, odt);
    // ulimit counts blocks of 512 bytes. For a PDF of 3000 bytes (3000 + 1023) / 512 gives 7
    // blocks, 3584 bytes: enough for the PDF, too little for an ODT above 4024. The ignored XFSZ
    // signal is inherited by the program, so a write past the limit returns an error that it can
    // report, where the signal would otherwise kill it.
    std::string limit = "trap '' XFSZ; ulimit -f " + std::to_string((pdf + 1023) / 512) + ";";
    EXPECT_EQ(runpdf(d.path(), "doc.txt silent -odt -nopreview", &out, "", limit), 1) << out;
    EXPECT_NE(out.find("error generating doc.txt ==> doc.odt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pdf: cannot write doc.odt"), std::string::npos) << out;
}

}  // namespace

// The binary tagged-text stream and its codec. A stream is a 32-byte header
// and records (`bintextobject`): one per word, line break, tab or tag.
// `bintext` turns tagged text into such a stream, and a stream back into
// tagged text; it is a byte-stream module.
#pragma once
#include "runtime/byteorder.h"
#include "runtime/streamcodec.h"

namespace tw8 {

// ---- the stream ----

const u32 bintextstreamheadsize = 32;
const u32 bintextheadsize = 14;          // a record without payload
const u32 bintextmaxlength = 64u << 20;  // longer records are a stream error
const u8 bintextversion = '5';

// Record kinds: 1 to 4, the tags at their table position + 6, and two that
// only the text processor makes.
enum : u8 {
    bt_none = 0,  // a record the layout passes over
    bt_word = 1,
    bt_linebreak = 2,
    bt_tab = 3,
    bt_unknowntag = 4,
    bt_br = 6,
    bt_hr,
    bt_image,
    bt_imagewidth,
    bt_newpage,
    bt_pageleft,
    bt_pageright,
    bt_pagetop,
    bt_pagebottom,
    bt_page,
    bt_pages,
    bt_b,
    bt_pagecode,
    bt_linespace,
    bt_size,
    bt_font,
    bt_align,
    bt_nobr,
    bt_x,
    bt_y,
    bt_drawline,
    bt_header,
    bt_table,
    bt_column,
    bt_cell,
    bt_item,
    bt_pre,
    bt_contents,
    bt_script,
    bt_background,
    bt_columnparameter_font,
    bt_columnparameter_size,
    bt_columnparameter_align,
    bt_i,
    bt_color,
    bt_mediaxs,
    bt_mediays,
    bt_cellspace,
    bt_cellxspace,
    bt_cellyspace,
    bt_tablelinewidth,
    bt_tableborderwidth,
    bt_rotate,
    bt_u,
    bt_typewriter,
    bt_id,
    bt_notags,
    bt_over,
    bt_overline,
    bt_underlinewidth,
    bt_overlinewidth,
    bt_rawpdfvector,  // 57
    bt_piece = 254,          // the layout's piece of a split word
    bt_contentsentry = 255,  // a contents line of the table of contents
};
const u32 bintexttagcount = 52;
static_assert(bt_rawpdfvector == 57, "tag kinds");

// Record flags.
enum : u8 {
    btflag_blank = 0x01,    // a blank stood before the record
    btflag_closing = 0x02,  // a closing tag
};

// Whether a tag passes a blank that stood before it on to the record after
// it (both then carry the flag): every tag but those that place something on
// the line themselves, and x, which places what follows.
inline bool bintext_passesblank(u8 kind) {
    if (kind != bt_unknowntag && (kind < bt_br || kind > bt_rawpdfvector)) return false;
    return kind != bt_image && kind != bt_page && kind != bt_pages && kind != bt_script && kind != bt_over &&
           kind != bt_x;
}

// A view of one record in memory: the 14 header bytes, the payload behind.
// Take it as (bintextobject*)(base + offset); it has no alignment.
struct bintextobject {
    u8 head[14];

    // Layout word A: a word's measured width (bit 31: split over lines), or
    // a tag's evaluated value. Word B: the size at which a word was measured.
    u32 worda() const { return getle32(head); }
    void setworda(u32 v) { putle32(head, v); }
    u32 wordb() const { return getle32(head + 4); }
    void setwordb(u32 v) { putle32(head + 4, v); }
    u32 length() const { return getle32(head + 8); }
    void setlength(u32 v) { putle32(head + 8, v); }
    u8 kind() const { return head[12]; }
    void setkind(u8 k) { head[12] = k; }
    u8 flags() const { return head[13]; }
    void setflags(u8 f) { head[13] = f; }
    bool blank() const { return (head[13] & btflag_blank) != 0; }
    bool closing() const { return (head[13] & btflag_closing) != 0; }

    // Payload: length() - 14 bytes; none for a 14-byte record. Only valid on
    // a record whose length was checked against the memory it lies in.
    u32 payloadsize() const { return length() > bintextheadsize ? length() - bintextheadsize : 0; }
    u8* payload() { return (u8*)this + bintextheadsize; }
    const u8* payload() const { return (const u8*)this + bintextheadsize; }
    // A word's units up to its 0 unit, bounded by the payload.
    u32 units() const;
    u16 unit(u32 i) const { return getle16(payload() + 2 * i); }
    // The payload as text: at most payloadsize() bytes, up to the zero byte.
    u32 textlength() const;
    // What the layout made of a script or raw PDF record (in its arena), in
    // layout words A and B.
    void setpointer(const void* p) {
        u64 v = (u64)(uptr)p;
        setworda((u32)v);
        setwordb((u32)(v >> 32));
    }
    void* pointer() const { return (void*)(uptr)((u64)worda() | (u64)wordb() << 32); }
};
static_assert(sizeof(bintextobject) == 14 && alignof(bintextobject) == 1, "record view");

// Lengths of records with payload: 14 + payload + its terminator, rounded up
// to 8. Zero when the record would exceed the largest length.
u32 bintext_wordlength(u64 units);
u32 bintext_textlength(u64 bytes);
inline bool bintext_lengthok(u32 length) {
    return length >= bintextheadsize && length <= bintextmaxlength;
}

void bintext_putstreamhead(u8* out);  // the 32 header bytes
// The three letters a stream begins with; and whether 32 bytes are a header
// that a reader accepts.
bool bintext_streamletters(const u8* p, u32 n);
bool bintext_streamheadok(const u8* p);

// The tag names, at kind - 6, and a null entry.
extern const char16_t* const _bintexttags[bintexttagcount + 1];

// ---- the codec ----

u32 bintext_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct bintext : streamcodec<bintext> {
    enum : u32 {  // procstate
        start = 0,
        encoding = 1,
        needinput = 2,
        readhead = 11,
        readpayload = 12,
        finished = 20,  // input ended; the end shows once all output is out
    };
    enum : u32 {  // decstate, the byte decoder
        dec_normal = 3,
        dec_entity = 4,
        dec_sequence = 5,  // inside a UTF-8 sequence: the bytes so far in decacc
        dec_replay = 8,    // the held entity bytes go out as text
        dec_afterlf = 9,
        dec_aftercr = 10,
    };
    enum : u32 {  // tokstate, the tokenizer
        tok_between = 3,
        tok_word = 13,
        tok_name = 14,
        tok_params = 15,
        tok_endscript = 16,
        tok_endraw = 17,
        tok_open = 18,  // after a "<": the next character tells a tag from text
    };
    enum : u8 {  // mode
        mode_literal = 0x01,
        mode_pre = 0x02,
        mode_nobr = 0x04,
        mode_script = 0x08,
        mode_raw = 0x10,
        mode_notags = 0x20,
    };
    enum : u32 {  // character classes
        ch_none = 0,
        ch_blank = 18,
        ch_break = 19,
        ch_text = 20,
        ch_punct = 21,
        ch_open = 22,
        ch_close = 23,
        ch_tab = 24,
        ch_dropped = 25,
    };
    enum : u32 { maxunits = 1u << 24 };  // the word buffer: about 32 MiB
    enum : u32 { bigbuffer = 1u << 16 };  // units of a word buffer kept between records
    enum : u32 { outputpiece = 1u << 16 };  // record bytes a step makes before the consumer takes them

    u32 procstate;
    const u8* chunk;  // the input being encoded; a pulled record's rest waits here between steps
    u32 chunkleft;
    u32 decstate;
    u32 decacc;  // the bytes of a UTF-8 sequence (count in the top byte), or the entity name length
    char entity[12];
    u32 replaylen;  // bytes of entity to replay, after the "&"
    u32 replaypos;  // 0: the "&" is next
    u32 tokstate;
    u32 matchidx;
    unsigned short matchbuf[16];
    u8 mode;
    unsigned short* ubuf;  // word buffer: a word, a tag's name and parameters, a body
    u32 ucount;
    u32 ucap;
    u32 unitlimit;  // maxunits; lowered by the tests
    char parbuf[1000];
    u8 head[14];  // the record being built: kind and flags
    u32 records;  // records emitted
    u8 overflow;  // the body or tag being collected lost characters
    u8 reported;  // the end of the input was seen and reported
    u8 endseen;   // the input has ended; the end flag waits for the output
    u32 starthave;
    u8 startbuf[32];  // the first bytes, until the direction is known
    // decoding
    u8 dechead[14];
    u8 prevkind;     // last record written as text, 0 at the start
    u8 prevpassed;   // it was a b, i or color tag that passed a blank on
    u8 prevword;     // it was a word: 1, ended with punctuation: 2
    u8 decnobr;      // the text written so far is inside nobr
    u8 decpre;       // and inside pre

    bintext() { init(nullptr); }
    ~bintext() { exit(true); }
    void init(mem* m);
    void mexit();
    void mclosefirst() { flags |= flag_end; }

    bool proc(unsigned wanted);
    u32 writef(const char* fmt, unsigned value);

    bool encode();
    void encode(unsigned short c);
    unsigned gettype(unsigned short c);
    void sendword();
    void sendbreak();
    void sendtab();
    void decodetag();
    void sendtag();
    void sendscript();
    void sendrawpdfvector();
    void checkubuf();

    void decode(unsigned char* payload);
    void decodeouttag(char* payload);
    static const char16_t* gettagname(unsigned kind);

private:
    bool startstream();
    bool encodeinput(unsigned wanted);
    void encodechunk(const u8* p, u32 n, u32 enough);
    bool encodeheld(u32 enough);
    bool decodeinput(unsigned wanted);
    bool inputended();
    bool truncated();
    void reportopen();
    bool wordopen() const;
    void decodebyte(u8 b);
    u32 encoderun();
    void pass(unsigned short c);
    void passliteral(unsigned short c);
    void entityend();
    bool addunit(unsigned short c);
    void addwordunit(unsigned short c);
    void addbody(const unsigned short* s, u32 n);
    u8* emit(u8 kind, u32 length);
    void endrecord();
    void sendbody(u8 kind, bool filtered);
    void outtext(const u8* p, u32 n, u32 escapes);
    void outword(const u8* p, u32 n);
    void out(const char* s);
};
TW8_MODULE_LAYOUT(bintext)

}  // namespace tw8

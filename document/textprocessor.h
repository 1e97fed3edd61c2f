// The text processor module: it takes the binary tagged-text stream into its
// record store, lays the document out once the input has ended, and then
// writes its output (the PDF) into an output buffer that its consumer drains.
#pragma once
#include "compression/compressor.h"
#include "document/bintext.h"
#include "runtime/bytebuffer.h"
#include "runtime/file.h"
#include "runtime/module.h"
#include "runtime/textbuffer.h"

namespace tw8 {

// A page of the layout (in the layout arena). The layout owns its fields.
struct pagestruct {
    u32 flags;
    i32 mediaxs;  // 24.8 points
    i32 mediays;
};

u32 textprocessor_concb(void* m, unsigned command, int a, int b, const void* ptr);

struct textprocessor : module {
    enum : u8 {  // tpflags
        tpflag_inputended = 0x01,
        tpflag_pdf10 = 0x02,
        tpflag_small = 0x04,  // Flate streams with the smaller, slower setting
        tpflag_layoutdone = 0x08,
        tpflag_script = 0x10,
        tpflag_odtreading = 0x20,
        tpflag_odtstyles = 0x40,
        tpflag_raw = 0x80,
    };
    enum : u32 {  // state
        state_streamhead = 0,
        state_recordhead = 1,
        state_payload = 2,
        state_finished = 3,
        state_pdfhead = 4,  // 4 to 18 the PDF writer, 19 and 20 the ODT output
    };
    enum : u32 { mode_unset = 0, mode_pdf = 51, mode_layout = 52 };
    enum : u32 { source_pin = 0, source_direct = 57, source_generated = 58 };
    enum : u8 { mime_pdf = 10 };
    static const u32 storemax = 0xFFFFF000u;

    u8 tpflags;
    u32 state;
    u32 mode;
    u32 source;
    // The record store: the records as they arrived, one after another;
    // offsets name them.
    u8* store;
    u32 storecap;
    u32 storelen;
    // The output buffer, drained by read.
    u8* outbuf;
    u32 outcap;
    u32 outread;    // where the consumer's next bytes begin
    u32 outwrite;   // where the writer appends
    u32 outunread;  // outwrite - outread
    u32 fileoffset;    // bytes of output so far
    u32 streamlength;  // bytes since it was last set to 0
    u32 pageindex;
    u32 pagecount;
    u32 linebreaks;     // consecutive line-break records
    u32 pagecodedepth;
    u32 userfont;  // the user font the file module holds, 0 none
    const u8* direct;  // the buffer given to write
    u32 directlen;
    u32 directused;
    smem layoutmem;  // pages, lines and other layout data
    smem tablemem;   // table records, released when a table ends
    compressor compress;
    bytebuffer bytes;
    file filemodule;  // images and font files
    textbuffer text;  // generated text
    bintext nested;   // generated text back into records, while it is fed
    // Reading the stream.
    u32 currecord;   // offset of the record read last
    u32 recordhave;  // bytes of the record being read that have arrived
    u32 streamhave;
    u8 streamhead[32];
    u8 genblank;  // the next record takes the blank flag of genflag
    u8 genflag;
    // Layout.
    pagestruct** pages;  // the page list
    u32 pagecap;
    pagestruct* page;  // the current page

    textprocessor() { init(nullptr); }
    ~textprocessor() { exit(true); }
    void init(mem* m);
    void minit();
    void exit(bool final);

    u32 mread(unsigned char** out, unsigned max, unsigned exact);
    bool proc(unsigned wanted);
    u32 read(unsigned char** out, unsigned n);
    u32 read(data** out, unsigned n);
    u32 write(const void* buf, unsigned n);
    u32 command(unsigned cmd, int a, int b, const void* ptr);
    u32 giveback(int n);

    // The record store.
    bintextobject* record(u32 offset) { return (bintextobject*)(store + offset); }
    // The record behind one; storelen at the end.
    u32 nextrecord(u32 offset) { return offset + record(offset)->length(); }
    // Appends a copy of a record (one of the store too) and answers its
    // offset.
    u32 duplicatebintextobject(const bintextobject* r);
    void storereserve(u32 extra);

    void generatecode_send(textbuffer& tb);
    u32 getpagexs(unsigned n);
    u32 getpageys(unsigned n);

    // The output buffer.
    void checkoutmem(unsigned len);
    void outstring(const char* s);
    void outbytes(const unsigned char* p, unsigned n);

    // Later stages.
    void calc();
    void generatecode_over(char* params);
    bool pdfproc(unsigned wanted);

private:
    bool readstreamhead();
    bool readrecordhead();
    bool readpayload();
    bool endofinput();
    bool streamerror(const u8* bytes, u32 n);
    bool sourcefailed();
    pagestruct* getpage(unsigned n);
};
TW8_MODULE_LAYOUT(textprocessor)

}  // namespace tw8

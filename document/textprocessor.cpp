// The text processor module: its life cycle and callback, the three input
// sources, reading the binary stream into the record store, text that the
// text processor generates itself, the page-size queries and the output
// buffer that its readers drain.
#include "document/textprocessor.h"

#include "runtime/dir.h"
#include "runtime/printf.h"
#include "runtime/str.h"
#include "runtime/sysprocess.h"

namespace tw8 {

void textprocessor::init(mem* m) {
    memset0(this, sizeof *this);
    moduleinit(m, "textprocessor", textprocessor_concb);
    storelimit = recordlimit;
    minit();
}

void textprocessor::minit() {
    memset0(&u, sizeof u);
    type = type_bytestream;
    checkdefaults();
    u.bytes.mime = mime_pdf;
    layoutmem.init(mm);
    layoutmem.chunksize = layoutmem.maxchunksize = 65536;
    tablemem.init(mm);
    compress.init(mm);
    maskcompress.init(mm);
    bytes.init(mm);
    filemodule.init(mm);
    fontreader.init(mm);
    rasteriser.init(mm);
    zipmodule.init(mm);
    imgreader.init(mm);
    imgexpand.init(mm);
    imgflip.init(mm);
    text.init(mm);
}

void textprocessor::exit(bool final) {
    if (flags & flag_registered) {
        process->stopthread(this);
        flags &= (u16)~flag_registered;
    }
    if (store) mm->freemem(store);
    if (outbuf) mm->freemem(outbuf);
    store = outbuf = nullptr;
    pages = nullptr;
    page = nullptr;
    layoutmem.exit(true);
    tablemem.exit(true);
    compress.exit(true);
    maskcompress.exit(true);
    bytes.exit(true);
    filemodule.exit(true);
    fontreader.exit(true);
    rasteriser.exit(true);
    imgreader.exit(true);
    imgexpand.exit(true);
    imgflip.exit(true);
    if (pdf.imagerow) mm->freemem(pdf.imagerow);
    pdf.imagerow = nullptr;
    if (linecalc) mm->freemem(linecalc);
    linecalc = nullptr;
    linecalccap = 0;
    if (fontcache) mm->freemem(fontcache);
    fontcache = nullptr;
    if (filedir) mm->freemem(filedir);
    filedir = nullptr;
    zipmodule.exit(true);
    text.exit(true);
    nested.exit(true);
    if (!final) init(mm);
}

u32 textprocessor_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    textprocessor* t = (textprocessor*)m;
    switch (command) {
    case cmd_tick:
    case cmd_lineend:
    case cmd_advance:
    case cmd_seterror:
        return 1;
    case cmd_read:
        return ptr ? t->read((unsigned char**)ptr, a > 0 ? (unsigned)a : 0) : 0;
    case cmd_readdata:
        return ptr ? t->read((data**)ptr, a > 0 ? (unsigned)a : 0) : 0;
    case cmd_readpacket:
        if (ptr) *(data**)ptr = nullptr;
        return 0;
    case cmd_getline:
    case cmd_restart:
    case cmd_writebyte:
    case cmd_writeline:
    case cmd_endofinput:
    case '_':
    case '`':
    case 'a':
        return 0;
    case cmd_readbyte:
        return nobyte;
    case cmd_giveback:
        return t->giveback(a);
    case cmd_writestring:
        if (!ptr) return 0;
        t->write(ptr, strlen((const char*)ptr));
        return (u32)a;
    case cmd_write:
        if (ptr && a > 0) t->write(ptr, (unsigned)a);
        return (u32)a;
    case cmd_writedata:
        printf("wd");
        return 0;
    default:
        return t->command(command, a, b, ptr);
    }
}

u32 textprocessor::giveback(int n) {
    // While the zip module reads the package, bytes go back into the entry.
    if ((tpflags & tpflag_odtreading) && n >= 0) {
        u32 k = tmin((u32)n, odt.piecepos);
        odt.piecepos -= k;
        return k;
    }
    if (n < 0 || (u32)n > outread) {
        printf("tp rewind %d!\n", n);
        return 0;
    }
    outread -= (u32)n;
    outunread += (u32)n;
    return (u32)n;
}

// ---- input ----

// A source that stopped with an error stops the text processor too: its
// readers would otherwise wait for an end that never comes.
bool textprocessor::sourcefailed() {
    module* provider = inpin.peer ? inpin.peer->owner : nullptr;
    if (provider && (provider->flags & flag_error)) flags |= flag_error;
    return (flags & flag_error) != 0;
}

u32 textprocessor::mread(unsigned char** out, unsigned max, unsigned exact) {
    if (exact && max < exact) max = exact;
    switch (source) {
    case source_generated: {
        unsigned char* p = nullptr;
        u32 n = nested.read(&p, exact ? exact : max);
        if (!n || !p) return 0;
        if (exact && n < exact) {
            nested.rewind(n);
            return 0;
        }
        *out = p;
        return n;
    }
    case source_direct: {
        u32 left = directlen - directused;
        if (!left) {
            module* provider = inpin.peer ? inpin.peer->owner : nullptr;
            if (provider && (provider->flags & flag_end)) tpflags |= tpflag_inputended;
            sourcefailed();
            return 0;
        }
        u32 k = exact ? (left >= exact ? exact : 0) : tmin(left, max);
        if (!k) return 0;
        *out = (unsigned char*)direct + directused;
        directused += k;
        return k;
    }
    default: {
        if (!inpin.peer) {
            tpflags &= (u8)~tpflag_inputended;
            return 0;
        }
        unsigned char* p = nullptr;
        u32 want = exact ? exact : max;
        u32 n = inpin.call(cmd_read, streamcount(want), 0, &p);
        if (!p) n = 0;
        if (n > want) {  // never more than asked: the rest goes back
            inpin.call(cmd_giveback, streamcount(n - want));
            n = want;
        }
        if (!n) {
            module* provider = inpin.peer ? inpin.peer->owner : nullptr;
            if (provider) {
                if (provider->flags & flag_end)
                    tpflags |= tpflag_inputended;
                else
                    tpflags &= (u8)~tpflag_inputended;
            }
            sourcefailed();
            return 0;
        }
        if (exact && n < exact) {
            inpin.call(cmd_giveback, (int)n);
            return 0;
        }
        *out = p;
        return n;
    }
    }
}

bool textprocessor::streamerror(const u8* bytes, u32 n) {
    printf("textprocessor in: ");
    dumpmem(bytes, (int)n, 16);
    flags |= flag_error;
    state = state_finished;
    return false;
}

bool textprocessor::proc(unsigned wanted) {
    if (flags & flag_error) return false;
    // A stop (a signal) ends the work wherever it is; the reader sees no
    // more output.
    if (process->stop) return false;
    switch (state) {
    case state_streamhead:
        return readstreamhead();
    case state_recordhead:
        return readrecordhead();
    case state_payload:
        return readpayload();
    case state_finished:
        return false;
    case state_odtstart:
    case state_odtarchive:
        return odtproc();
    default:
        return pdfproc(wanted);
    }
}

// Every state takes only the bytes it still lacks, so pieces of any size
// (a record cut between two writes) make the same records.
bool textprocessor::readstreamhead() {
    unsigned char* p = nullptr;
    u32 n = mread(&p, bintextstreamheadsize - streamhave, 0);
    if (!n) {
        if (flags & flag_error) {
            state = state_finished;
            return false;
        }
        if (source == source_generated || !(tpflags & tpflag_inputended)) return false;
        return streamerror(streamhead, streamhave);
    }
    memcpy(streamhead + streamhave, p, n);
    streamhave += n;
    if (streamhave < bintextstreamheadsize) return true;
    streamhave = 0;
    if (!bintext_streamheadok(streamhead)) return streamerror(streamhead, bintextstreamheadsize);
    if (!store) storereserve(storeinitial);
    storelen = 0;
    recordhave = 0;
    if (mode == mode_unset) mode = mode_pdf;
    state = state_recordhead;
    return true;
}

// A large store is a piece of its own that the system grows in place where
// it can: an eighth more than needed each time keeps it close to the size of
// the records, and the growth linear.
void textprocessor::storereserve(u32 extra) {
    u64 need = (u64)storelen + extra;
    if (need <= storecap) return;
    if (need > storelimit) toolarge();
    u64 cap = (need + need / 8 + storegranule - 1) / storegranule * storegranule;
    if (cap > storeownblockfrom && cap < storeownblock) cap = storeownblock;
    if (cap > storelimit) cap = storelimit;
    store = (u8*)mm->resize(store, (u32)cap);
    storecap = (u32)cap;
}

// Whole records that lie in a written piece go into the store one copy
// each, with what readrecordhead and readpayload do to them; anything else
// (a record cut by the piece's end, a bad length, a generated text's blank)
// takes the step by step road. False when none was taken.
bool textprocessor::readwholerecords() {
    bool taken = false;
    while (!genblank) {
        u32 left = directlen - directused;
        if (left < bintextheadsize) break;
        const bintextobject* in = (const bintextobject*)(direct + directused);
        u32 length = in->length();
        if (!bintext_lengthok(length) || length > left) break;
        storereserve(length);
        memcpy(store + storelen, in, length);
        directused += length;
        bintextobject* r = record(storelen);
        r->setworda(0);
        r->setwordb(0);
        if (r->kind() == bt_piece || r->kind() == bt_contentsentry) r->setkind(bt_none);
        u32 at = currecord = storelen;
        storelen += length;
        taken = true;
        if (length > bintextheadsize && record(at)->kind() == bt_over) generatecode_over((char*)record(at)->payload());
    }
    return taken;
}

bool textprocessor::readrecordhead() {
    if (source == source_direct && !recordhave && readwholerecords()) return true;
    if (!recordhave) storereserve(bintextheadsize);
    unsigned char* p = nullptr;
    u32 n = mread(&p, bintextheadsize - recordhave, 0);
    if (!n) return endofinput();
    memcpy(store + storelen + recordhave, p, n);
    recordhave += n;
    if (recordhave < bintextheadsize) return true;
    bintextobject* r = record(storelen);
    u32 length = r->length();
    if (!bintext_lengthok(length)) return streamerror(r->head, bintextheadsize);
    // The layout words belong to the layout, and the kinds that only the
    // text processor makes cannot come from outside.
    r->setworda(0);
    r->setwordb(0);
    if (r->kind() == bt_piece || r->kind() == bt_contentsentry) r->setkind(bt_none);
    if (genblank) {
        r->setflags((u8)((r->flags() & ~btflag_blank) | (genflag & btflag_blank)));
        genblank = 0;
    }
    currecord = storelen;
    if (length == bintextheadsize) {
        storelen += bintextheadsize;
        recordhave = 0;
        return true;
    }
    storereserve(length);
    state = state_payload;
    return true;
}

bool textprocessor::readpayload() {
    u32 length = record(storelen)->length();
    unsigned char* p = nullptr;
    u32 n = mread(&p, length - recordhave, 0);
    if (!n) {
        if (flags & flag_error) {
            state = state_finished;
            return false;
        }
        if (source == source_generated || !(tpflags & tpflag_inputended)) return false;
        return streamerror(store + storelen, bintextheadsize);  // cut short
    }
    memcpy(store + storelen + recordhave, p, n);
    recordhave += n;
    if (recordhave < length) return true;
    u32 at = storelen;
    storelen += length;
    recordhave = 0;
    state = state_recordhead;
    // Generated text is not fed back into itself.
    if (record(at)->kind() == bt_over && source != source_generated)
        generatecode_over((char*)record(at)->payload());
    return true;
}

// No record header came: wait for more, or lay the document out once the
// input has ended.
bool textprocessor::endofinput() {
    if (flags & flag_error) {
        state = state_finished;
        return false;
    }
    if (source == source_generated || !(tpflags & tpflag_inputended)) return false;
    if (recordhave) return streamerror(store + storelen, recordhave);
    if (!(tpflags & tpflag_layoutdone)) {
        if (inpin.peer) inpin.call(cmd_endofinput);
        calc();
    }
    if (mode != mode_pdf) return false;
    state = state_pdfhead;
    return true;
}

u32 textprocessor::duplicatebintextobject(const bintextobject* r) {
    u32 length = r->length();
    u32 offset = storelen;
    if (!bintext_lengthok(length)) return offset;  // no record: nothing is copied
    // The record may lie in the store itself, which can move as it grows.
    bool inside = (const u8*)r >= store && (const u8*)r < store + storecap;
    u32 from = inside ? (u32)((const u8*)r - store) : 0;
    storereserve(length);
    const u8* src = inside ? store + from : (const u8*)r;
    memcpy(store + offset, src, length);
    storelen += length;
    return offset;
}

void textprocessor::generatecode_send(textbuffer& tb) {
    genflag = 0;
    if (currecord < storelen) {
        bintextobject* cur = record(currecord);
        genflag = cur->flags() & btflag_blank;
        cur->setkind(bt_none);
    }
    nested.init(mm);
    connect(&tb, &nested);
    u32 saved = source;
    source = source_generated;
    unsigned char* p = nullptr;
    mread(&p, bintextstreamheadsize, bintextstreamheadsize);
    genblank = 1;
    while (!(nested.flags & (flag_end | flag_error))) {
        if (!proc(1024)) break;
    }
    genblank = 0;
    source = saved;
    nested.exit(true);
}

// ---- output ----

u32 textprocessor::read(unsigned char** out, unsigned n) {
    data* d = nullptr;
    u32 k = read(&d, n);
    *out = d && d->type == type_bytestream ? (unsigned char*)d->payload : nullptr;
    return *out ? k : 0;
}

u32 textprocessor::read(data** out, unsigned n) {
    if (tpflags & tpflag_odtreading) return odtread(out, n);
    *out = this;
    if (tpflags & tpflag_raw) return 0;
    while (outunread < n && proc(n)) {
    }
    u32 k = tmin(outunread, n);
    payload = outbuf ? outbuf + outread : nullptr;
    len = k;
    outread += k;
    outunread -= k;
    return k;
}

u32 textprocessor::write(const void* buf, unsigned n) {
    source = source_direct;
    direct = (const u8*)buf;
    directlen = buf ? n : 0;
    directused = 0;
    if (!outpin.peer) {
        while (proc(1024)) {
        }
        return n;
    }
    for (;;) {
        unsigned char* p = nullptr;
        u32 k = read(&p, 1024);
        if (!k) break;
        outpin.call(cmd_write, (int)k, 0, p);
    }
    return n;
}

void textprocessor::checkoutmem(unsigned len) {
    if (!outunread) outread = outwrite = 0;
    if (outcap - outwrite < len && outread > 512) {
        memcpy(outbuf, outbuf + outread, outunread);
        outwrite = outunread;
        outread = 0;
    }
    if (outcap - outwrite < len) {
        // At least half again, so that output that nobody drains (a write
        // without output peer) stays linear.
        u64 cap = (u64)outcap + (len & ~255u) + 1024;
        u64 half = (u64)outcap + outcap / 2;
        if (cap < half) cap = half;
        outbuf = (u8*)mm->resize(outbuf, checkedsize(cap));
        outcap = (u32)cap;
    }
}

void textprocessor::outbytes(const unsigned char* p, unsigned n) {
    checkoutmem(n);
    memcpy(outbuf + outwrite, p, n);
    outadvance(n);
}

void textprocessor::outstring(const char* s) { outbytes((const unsigned char*)s, strlen(s)); }

// ---- page sizes ----

pagestruct* textprocessor::getpage(unsigned n) {
    mode = mode_layout;
    while (!(tpflags & tpflag_layoutdone) && !(flags & flag_error)) {
        u32 before = state;
        u32 had = storelen + recordhave;
        data* d = nullptr;
        read(&d, 128);
        if (state == before && storelen + recordhave == had && !(tpflags & tpflag_layoutdone)) break;
    }
    if (!(tpflags & tpflag_layoutdone) || !n || n > pagecount || !pages) return nullptr;
    pageindex = n - 1;
    page = pages[n - 1];
    return page;
}

u32 textprocessor::getpagexs(unsigned n) {
    pagestruct* p = getpage(n);
    return p ? (u32)(p->mediaxs >> 8) : 0;
}

u32 textprocessor::getpageys(unsigned n) {
    pagestruct* p = getpage(n);
    return p ? (u32)(p->mediays >> 8) : 0;
}

}  // namespace tw8

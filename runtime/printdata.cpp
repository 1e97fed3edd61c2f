// Printable names of record types and mime codes, and the one-line console
// form of any data record.
#include "calendar.h"
#include "module.h"
#include "printf.h"

namespace tw8 {

// The returned pointers are string literals, so a caller must neither free nor change them. A
// number without a case gives "---" and never null, which lets printdata pass the result straight
// to %s.
const char* data::gettypestring() {
    switch (type) {
    case 6: return "bytestream";
    case 7: return "file";
    case 8: return "record";
    case 9: return "IP";
    case 10: return "time";
    case 11: return "terminal";
    case 12: return "rdbin";
    case 13: return "scanline";
    case 14: return "tone";
    case 15: return "sound";
    case 16: return "json";
    case 17: return "http error";
    case 18: return "tree";
    case 19: return "aac";
    case 20: return "gui";
    case 21: return "ui message";
    case 22: return "table row";
    case 23: return "table end";
    case 24: return "login request";
    case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 32: return "";
    case 33: return "new connection";
    case 34: return "http";
    case 35: return "email";
    case 36: return "mqtt";
    case 37: return "subscribe";
    case 38: return "connected";
    case 39: return "disconnected";
    case 40: return "message";
    case 41: return "filesystem";
    case 42: return "usb";
    case 43: return "register16bit read ";
    case 44: return "register16bit write";
    case 45: return "single bit write";
    case 46: return "dns request";
    case 215: return "";
    default: return "---";
    }
}

// The codes have gaps: 4, 5 and 7, for example, have no case and give "?". The result is never
// null.
const char* data::getmimestring(unsigned code) {
    switch (code) {
    case 2: return "directory";
    case 3: return "html";
    case 6: return "text";
    case 8: return "image";
    case 9: return "binary";
    case 10: return "pdf";
    case 11: return "cso";
    case 12: return "audio";
    case 13: return "audio aac";
    case 14: return "audio mpeg";
    case 15: return "search";
    case 16: return "gz";
    case 17: return "tgz";
    case 18: return "zip";
    case 20: return "json";
    case 35: return "ods";
    case 36: return "xlsx";
    case 37: return "xls";
    default: return "?";
    }
}

namespace {

// The record printer of the raw-mode text objects is the text processor's;
// until it registers one, such a record prints its name only.
void (*textobjectprinter)(void*) = nullptr;

// Reads u.file, so the record must be of type_file. The payload must start with a NUL-terminated
// name, and when fileflag_link is set a second NUL-terminated string must follow it directly.
void printfileinfo(data* d) {
    const fileinfofields& f = d->u.file;
    // The width pads on the right and also cuts, so a name longer than 64 bytes loses its end here
    // and the columns after it stay in place.
    printf("%64s ", (const char*)d->payload);
    bool link = f.fileflags & fileflag_link;
    // Both texts are eight characters long, which keeps the kind column aligned.
    printf(link ? "link to " : "        ");
    switch (f.kind) {
    case kind_dir: printf("dir   "); break;
    case kind_file: printf("file  "); break;
    case kind_blockdev: printf("bldev "); break;
    case kind_chardev: printf("chdev "); break;
    case kind_fifo: printf("pipe  "); break;
    case kind_socket: printf("sock  "); break;
    case kind_other: printf("?     "); break;
    default: printf("type %u ", f.kind); break;
    }
    // A regular file shows its size even when that is 0; the other kinds do so only when it is
    // nonzero. All the branches below fill 18 columns, so a new one must do the same to keep the
    // permissions aligned.
    bool sizetext = f.size != 0 || f.kind == kind_file;
    if (sizetext) {
        if (f.fileflags & fileflag_sizeunknown)
            printf("size unknown      ");
        else
            printf("size %12u ", f.size);
    } else if (f.kind == kind_blockdev || f.kind == kind_chardev) {
        // Reached only when a device reports size 0; one with a nonzero size shows that instead of
        // its numbers.
        printf("          %3u,%3u ", f.devmajor, f.devminor);
    } else {
        printf("                  ");
    }
    printf("perm %u%u%u ", f.perm[0], f.perm[1], f.perm[2]);
    unsigned day, month, year, hour, minute, second;
    time_decode1970(f.mtime, day, month, year, hour, minute, second);
    printf("%02u.%02u.%04u %02u:%02u:%02u", day, month, year, hour, minute, second);
    if (link) {
        // The link target starts one byte after the name's NUL. With the name "ab", n stops at 2
        // and printing starts at offset 3.
        const char* path = (const char*)d->payload;
        unsigned n = 0;
        while (path[n]) n++;
        printf(" %s", path + n + 1);
    }
}

}  // namespace

// The last registered printer wins, and passing null brings back the name-only form.
void data_settextobjectprinter(void (*printer)(void*)) { textobjectprinter = printer; }

void data::printdata() {
    printf("%s ", gettypestring());
    switch (type) {
    case type_bytestream:
        printf("data %u bytes ", len);
        if (u.bytes.source == source_file) printf("file pos %u size %u ", u.bytes.pos, u.bytes.size);
        if (u.bytes.mime) printf("mime %s ", getmimestring(u.bytes.mime));
        if (u.bytes.charset == charset_latin1) printf("latin-1 ");
        break;
    case type_file:
        printfileinfo(this);
        break;
    case type_scanline:
        printf("%ux%u ln %d format %u ", u.scan.xs, u.scan.ys, u.scan.ln, u.scan.format);
        // The flag bits are independent, so 0x05 prints both "upsidedown " and "analog ".
        if (u.scan.scanflags & 0x01) printf("upsidedown ");
        if (u.scan.scanflags & 0x02) printf("interlaced ");
        if (u.scan.scanflags & 0x04) printf("analog ");
        break;
    case type_textobject:
        if (textobjectprinter && payload) textobjectprinter(payload);
        break;
    default:
        break;
    }
    // Types 35 and 40, which gettypestring names email and message, leave the line open, so
    // whatever is printed next continues on it.
    if (type != 35 && type != 40) printf("\n");
}

}  // namespace tw8

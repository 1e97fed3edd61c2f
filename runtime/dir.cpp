// The directory listing and file filter modules, the path helpers and the
// whole-file loaders.
#include "dir.h"

#include "file.h"
#include "os.h"
#include "printf.h"
#include "str.h"

namespace tw8 {

// ---------------------------------------------------------------- dir

void dir::init(mem* m) {
    memset0(this, sizeof(*this));
    moduleinit(m, "dir", dir_concb);
    arena.init(mm);
}

// Releases names, path and line together with the arena, so a line handed out earlier is gone
// after this. With final false the object is set up afresh and can be opened again; mm goes to
// init by value and so outlives the wipe there.
void dir::exit(bool final) {
    leavescheduler();
    arena.exit(true);
    if (!final) init(mm);
}

// Reopening goes through exit, which wipes the whole object, so the connections to other modules
// are held in peers meanwhile. The arena is released before dirpath is read, hence dirpath must
// not point into this object's own path or line.
bool dir::open(const char* dirpath) {
    savedpeers peers(this);
    exit(false);
    peers.restore(this);
    if (dirpath) {
        path = arena.setstr(dirpath);
        names = os_getdirentries(dirpath, arena, count);
    }
    // A null path, an unreadable directory and one without entries all end here. With count at 0,
    // getline stops before it touches line, which is still null.
    if (!names || !count) {
        count = 0;
        flags |= flag_error;
        return false;
    }
    line = (char*)arena.getmem(linesize);
    line[0] = 0;
    qsort(names, count);
    flags |= flag_open;
    return true;
}

// Hands out the next entry as "directory/name". The answer is the length with its NUL, while len
// leaves the NUL out: "src" and "a.c" give "src/a.c" with len 7 and answer 8. 0 means that no
// entry is left.
unsigned dir::getline(char** out) {
    memset0(&u, sizeof(u));
    type = type_bytestream;
    checkdefaults();
    for (;;) {
        if (next >= count) {
            flags |= flag_end;
            len = 0;
            return 0;
        }
        // One byte stays free for the line end that 'C' appends; an entry
        // whose path does not fit the line is passed over.
        if (combinepath(line, linesize - 1, path, names[next++])) break;
    }
    unsigned n = strlen(line);
    len = n;
    payload = line;
    if (out) *out = line;
    return n + 1;
}

// Turns the line into a byte run by putting '\n' over the NUL and a new NUL behind it. The longest
// path getline lets through has 1022 characters, so n is 1023 and the last write lands on l[1023],
// the final byte of line.
unsigned dir::read(unsigned char** p) {
    char* l;
    unsigned n = getline(&l);
    if (!n) return 0;
    l[n - 1] = '\n';
    l[n] = 0;
    len = n;
    if (p) *p = (unsigned char*)l;
    return n;
}

// Builds on getline for the path, then turns the same record into file information. len is set to
// the whole buffer to tell os_fileinfo how much room there is. A null answer with flag_end clear
// means that the entry was taken but its information could not be had.
data* dir::readpacket() {
    char* l;
    if (!getline(&l)) return nullptr;
    type = type_file;
    checkdefaults();
    payload = line;
    len = linesize;
    return os_fileinfo(*this) ? this : nullptr;
}

// Starts over on the names already listed and sorted; the directory itself is not read again.
void dir::restart() {
    next = 0;
    flags &= (u16)~flag_end;
}

u32 dir_concb(void* m, unsigned command, int, int, const void* ptr) {
    dir* d = (dir*)m;
    switch (command) {
    case cmd_getline:
        return d->getline((char**)ptr);
    case cmd_read:
        return d->read((unsigned char**)ptr);
    case cmd_readdata: {
        data* r = d->readpacket();
        // The record is handed out even when the answer is 0, so that a caller such as file::step
        // can look at its flags and see flag_end.
        if (ptr) *(data**)ptr = d;
        return r ? 1 : 0;
    }
    case cmd_readpacket: {
        data* r = d->readpacket();
        if (ptr) *(data**)ptr = r;
        return r ? 1 : 0;
    }
    case cmd_giveback:
        // Before the first entry there is nothing to step back over. Otherwise an entry is
        // available again, so the end flag has to go.
        if (!d->next) return 0;
        d->next--;
        d->flags &= (u16)~flag_end;
        return 1;
    case cmd_restart:
        d->restart();
        return 1;
    default:
        return module_plainanswer(command, ptr);
    }
}

// ---------------------------------------------------------------- filefilter

void filefilter::init(mem* m) {
    memset0(this, sizeof(*this));
    moduleinit(m, "filefilter", filefilter_concb, type_file);
}

void filefilter::exit(bool final) {
    leavescheduler();
    if (pattern) mm->freemem(pattern);
    pattern = nullptr;
    if (!final) init(mm);
}

// Splits text at its last ',': the words before it set bits in kinds, the rest is the pattern.
// "dir,nolink,*.cpp" gives kinds 0x05 and the pattern "*.cpp"; "file," gives 0x02 and "*". Unknown
// words are passed over, and a pattern cannot itself contain a ','.
bool filefilter::open(const char* text) {
    savedpeers peers(this);
    exit(false);
    peers.restore(this);
    const char* t = text ? text : "";
    const char* last = strrchr(t, ',');
    // A ',' never matches a letter, so a prefix test cannot run into the
    // next item.
    for (const char* s = t; last && s < last;) {
        if (streqbegin(s, "dir")) kinds |= want_dir;
        else if (streqbegin(s, "file")) kinds |= want_file;
        else if (streqbegin(s, "nolink") || streqbegin(s, "nosymlink")) kinds |= want_nolink;
        while (s < last && *s != ',') s++;
        s++;
    }
    const char* p = last ? last + 1 : t;
    pattern = mm->getstring(*p ? p : "*");
    return true;
}

// The room behind a line for os_fileinfo: the whole line buffer when the
// line is a dir's own, else only the line itself (no link target).
u32 filefilter::recordsize(const char* l) {
    module* src = inpin.peer ? inpin.peer->owner : nullptr;
    // The callback shows that the source really is a dir before the cast reads its line field.
    if (src && src->callback == dir_concb && l == ((dir*)src)->line) return dir::linesize;
    return strlen(l) + 1;
}

char* filefilter::ingetline() {
    char* l = nullptr;
    if (!inpin.call(cmd_getline, 0, 0, &l) || !l) {
        // The end is taken over only when the source reports it, so a source that merely has
        // nothing at the moment does not end the filter.
        if (inpin.peer && (inpin.peer->owner->flags & flag_end)) flags |= flag_end;
        return nullptr;
    }
    flags &= (u16)~flag_end;
    return l;
}

// Takes one line from the source and judges it. True means that a line was consumed, accepted or
// not; only the ready bit tells that it passed. The callers therefore loop until ready is set or
// the source has no line.
bool filefilter::proc() {
    char* l = ingetline();
    if (!l) return false;
    const char* slash = strrchr(l, '/');
    // Only the last component is matched: "src/a.c" is tested as "a.c".
    const char* nm = slash ? slash + 1 : l;
    if (kinds) {
        // Cleared so that the tests below cannot see the kind or flags of the previous line.
        memset0(&u, sizeof(u));
        type = type_file;
        checkdefaults();
        payload = l;
        len = recordsize(l);
        os_fileinfo(*this);
        // The wishes add up: a line must meet every one whose bit is set.
        if ((kinds & want_nolink) && (u.file.fileflags & fileflag_link)) return true;
        if ((kinds & want_dir) && u.file.kind != kind_dir) return true;
        if ((kinds & want_file) && u.file.kind != kind_file) return true;
    }
    if (pattern && !str_patterncaseeq(pattern, nm)) return true;
    // Only the pointer is kept, into the source's buffer. The ready bit keeps proc from drawing
    // another line over it until this one has been taken.
    readyline = l;
    state |= ready;
    return true;
}

// Answers 1 for a line, not its length as dir::getline does; the length is in len.
unsigned filefilter::getline(char** out) {
    while (!(state & ready))
        if (!proc()) return 0;
    state &= (u8)~ready;
    memset0(&u, sizeof(u));
    type = type_bytestream;
    payload = readyline;
    len = strlen(readyline);
    if (out) *out = readyline;
    return 1;
}

data* filefilter::readpacket() {
    while (!(state & ready))
        if (!proc()) return nullptr;
    state &= (u8)~ready;
    // With kinds set, proc has already filled this record for the accepted line; without them the
    // file information is fetched only now, for lines that matched.
    if (!kinds) {
        memset0(&u, sizeof(u));
        type = type_file;
        checkdefaults();
        payload = readyline;
        len = recordsize(readyline);
        os_fileinfo(*this);
    }
    return this;
}

u32 filefilter_concb(void* m, unsigned command, int, int, const void* ptr) {
    filefilter* f = (filefilter*)m;
    switch (command) {
    case cmd_getline:
        return f->getline((char**)ptr);
    case cmd_readdata:
    case cmd_readpacket: {
        data* r = f->readpacket();
        if (ptr) *(data**)ptr = r;
        return r ? 1 : 0;
    }
    case cmd_lineend:
        if (ptr) {
            const char* e = (const char*)ptr;
            f->lineend[0] = e[0];
            // An empty string ends at e[0], so e[1] is read only behind a character.
            f->lineend[1] = e[0] ? e[1] : 0;
            f->lineend[2] = 0;
        }
        return 1;
    default:
        return module_plainanswer(command, ptr);
    }
}

// ---------------------------------------------------------------- whole files

bool fileexists(const char* path) { return os_fileexists(path) || resourceexists(path); }

// A single read must bring everything wanted: for a file of 100 bytes and max 64 that is 64 bytes,
// and a shorter read counts as failure. A file whose size is reported as 0 also answers 0.
unsigned loadfile_complete(const char* path, void* buf, unsigned max) {
    if (!buf) return 0;
    if (max) ((char*)buf)[0] = 0;
    // Regular files only: opening a FIFO would wait for a writer.
    int fd = os_fopenregular(path);
    if (!fd) return 0;
    u64 size = os_fsize(fd);
    os_setfilenonblock(fd);
    unsigned want = size < max ? (unsigned)size : max;
    int r = want ? os_read(fd, buf, want) : 0;
    os_close(fd);
    return r > 0 && (unsigned)r == want ? want : 0;
}

unsigned loadfile(const char* path, void* buf, unsigned max) {
    if (!buf || !max) return 0;
    char* b = (char*)buf;
    // One byte of the bound is kept for the terminator.
    unsigned n = loadfile_complete(path, buf, max - 1);
    // The file module also serves built-in resources and files that report size 0 yet have
    // content, which the direct read above cannot. p points into f's own buffer, so the bytes are
    // copied while f is alive.
    if (!n && max > 1) {
        file f;
        if (f.open(path)) {
            unsigned char* p = nullptr;
            n = f.read(&p, max - 1);
            if (n > max - 1) n = max - 1;
            if (n) memcpy(b, p, n);
        }
    }
    b[n] = 0;
    return n;
}

// ---------------------------------------------------------------- paths

namespace {

bool isdotdot(const char* s, unsigned n) { return n == 2 && s[0] == '.' && s[1] == '.'; }

// Resolves the components of path in place: "." and empty components go,
// ".." takes away the name before it. At the root of an absolute path ".."
// stays at the root; a relative path keeps a ".." that has no name before it.
// A trailing '/' is kept, a relative path that comes to nothing becomes ".".
// The result is never longer than the path: the writer stays behind the
// reader, so the work is done in place.
void resolvecomponents(char* path) {
    if (!path[0]) return;
    bool absolute = path[0] == '/';
    unsigned total = strlen(path);
    bool trailing = total > 1 && path[total - 1] == '/';
    // The leading '/' lies before base and is never overwritten or taken away.
    char* base = absolute ? path + 1 : path;
    char* w = base;
    const char* r = path;
    while (*r) {
        while (*r == '/') r++;
        if (!*r) break;
        const char* s = r;
        while (*r && *r != '/') r++;
        unsigned n = (unsigned)(r - s);
        if (n == 1 && s[0] == '.') continue;
        if (isdotdot(s, n)) {
            if (w > base) {
                char* c = w;
                while (c > base && c[-1] != '/') c--;
                // A ".." already kept is no name to take away, so "../.." stays whole. For
                // "a/b/../c" the writer goes back from "a/b" to "a", dropping the separator too,
                // and then appends "/c".
                if (!isdotdot(c, (unsigned)(w - c))) {
                    w = c > base ? c - 1 : base;
                    continue;
                }
            } else if (absolute) {
                continue;
            }
        }
        if (w > base) *w++ = '/';
        memcpy(w, s, n);
        w += n;
    }
    if (trailing && w > base) *w++ = '/';
    // Only a relative path can bring w back to path itself, as "a/.." does. The path had at least
    // one character, so '.' and the NUL fit.
    if (w == path) *w++ = '.';
    *w = 0;
}

// The absolute, resolved form of path into out; out is written only when the
// result fits, and may be the path itself.
bool makeabsolute(const char* path, char* out, unsigned size) {
    if (!path || !out || !size) return false;
    char wd[os_maxpath];
    unsigned wdlen = 0;
    if (path[0] != '/') {
        os_getwd(wd);
        wdlen = strlen(wd);
    }
    unsigned plen = strlen(path);
    // Summed in 64 bits, so that the length cannot wrap before the bound is tested: working
    // directory, '/', path and NUL.
    u64 need = (u64)wdlen + 1 + plen + 1;
    if (need > 0xFFFFF000u) return false;
    mem* root = rootmem();
    char* t = (char*)root->getmem((unsigned)need);
    t[0] = 0;
    if (wdlen) {
        memcpy(t, wd, wdlen);
        t[wdlen] = '/';
        memcpy(t + wdlen + 1, path, plen + 1);
    } else {
        memcpy(t, path, plen + 1);
    }
    resolvecomponents(t);
    unsigned n = strlen(t);
    bool fits = n < size;
    if (fits) memcpy(out, t, n + 1);
    root->freemem(t);
    return fits;
}

}  // namespace

bool combinepath(char* out, unsigned size, const char* directory, const char* name) {
    if (!out || !size) return false;
    const char* d = directory ? directory : "";
    const char* nm = name ? name : "";
    unsigned dl = strlen(d), nl = strlen(nm);
    // A separator is added only behind a non-empty directory that lacks one, so an empty directory
    // leaves the name relative. "src" and "a.c" need 3 + 1 + 3 + 1 = 8 bytes.
    bool slash = dl && d[dl - 1] != '/';
    u64 need = (u64)dl + (slash ? 1 : 0) + nl + 1;
    if (need > size) {
        out[0] = 0;
        return false;
    }
    memcpy(out, d, dl);
    if (slash) out[dl++] = '/';
    memcpy(out + dl, nm, nl);
    out[dl + nl] = 0;
    return true;
}

bool getabsolutepath(const char* path, char* out, unsigned size) {
    if (makeabsolute(path, out, size)) return true;
    // makeabsolute leaves out alone on failure, so it is emptied here; a path passed as its own
    // out is lost then.
    if (out && size) out[0] = 0;
    return false;
}

bool cleanpath(char* path, unsigned size) {
    if (!path) return false;
    // Leading ".." components can only be resolved against the working directory, which may
    // lengthen the path, so size counts here alone. Other paths are resolved in place: "a/../../b"
    // becomes "../b" and stays relative.
    if (streqbegin(path, "./../") || streqbegin(path, "../")) return makeabsolute(path, path, size);
    resolvecomponents(path);
    return true;
}

// ---------------------------------------------------------------- dump

void dumpmem(const void* p, int n, unsigned perline) {
    printf("dumpmem %d bytes at %x:\n", n, p);
    if (n <= 0) return;
    if (!perline) perline = 16;
    if (perline > 200) perline = 200;  // a line stays within the scratch buffer
    const u8* b = (const u8*)p;
    mem* root = rootmem();
    char* out = root->gettmp1k();
    char chars[201];
    unsigned pos = 0, k = 0;
    for (int i = 0; i < n; i++) {
        if (!k) pos = vprinter(out, 64, "%8x: ", (unsigned)i);
        pos += vprinter(out + pos, 64, "%02x ", (unsigned)b[i]);
        chars[k++] = b[i] >= ' ' && b[i] <= '~' ? (char)b[i] : '.';
        // A short last line is padded so that its characters line up with those above. The offset
        // takes 10 columns and each byte 3, so 16 bytes a line end at column 58. At 200 a line
        // takes 610 + 1 + 200 characters and the NUL, 812 bytes.
        if (k == perline || i == n - 1) {
            while (pos < perline * 3 + 10) out[pos++] = ' ';
            out[pos++] = ' ';
            memcpy(out + pos, chars, k);
            out[pos + k] = 0;
            puts(out);
            k = 0;
        }
    }
    root->freetmp1k();
}

}  // namespace tw8

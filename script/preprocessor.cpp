// Comment removal and the include preprocessor.
#include "script/preprocessor.h"

#include "runtime/dir.h"
#include "runtime/printf.h"
#include "runtime/str.h"

namespace tw8 {

// ---- removeccomments -----------------------------------------------------

namespace {

// The order of the members matters: procline steps through the "<pre" and "</pre" runs with st + 1
// and uses the distance from cs_lt or cs_prelt as an index into the expected text.
enum commentstate {
    cs_normal,
    cs_slash,      // after a "/"
    cs_block,      // inside /* */
    cs_blockstar,  // inside /* */ after a "*"
    cs_string,
    cs_char,
    cs_escape,
    cs_lt,         // "<", "<p", "<pr", "<pre" seen
    cs_ltp,
    cs_ltpr,
    cs_ltpre,
    cs_pre,        // inside a pre region
    cs_prelt,      // "<", "</", "</p", "</pr", "</pre" seen inside it
    cs_prelts,
    cs_preltsp,
    cs_preltspr,
    cs_preltspre,
};

// A "/" that belongs to the "://" of a URL starts no comment: the scheme ends
// in a letter, the slashes stand at position 5 or later and a non-blank
// follows them. c is a "/" read in the normal state.
bool urlslash(const char* base, const char* c) {
    if (c - base < 5) return false;
    if (c[-1] == ':') return isletter(c[-2]) && c[1] == '/' && (u8)c[2] > 32;
    // The second slash: the first one was kept, so this one is kept too.
    return c[-1] == '/' && c[-2] == ':';
}

// The text after the "*/" that closes a block comment, or null.
const char* aftercomment(const char* p) {
    // The star is not carried over from the line before, so "*" and "/" split by a line end do not
    // close the comment.
    bool star = false;
    for (; *p; p++) {
        if (star && *p == '/') return p + 1;
        star = *p == '*';
    }
    return nullptr;
}

}  // namespace

void removeccomments::init(mem* m) {
    clearinit(m, "removeccomments", removeccomments_concb);
}

// The buffers go before init, which clears the whole record and with it the pointers to them and
// the mode flags.
void removeccomments::exit(bool final) {
    lfexit();
    if (outline) mm->freemem(outline);
    outline = nullptr;
    outlinecap = outlinelen = 0;
    if (!final) init(mm);
}

// True means that a line was read, not that one was made; getline goes on calling until a line is
// ready or the input gives none.
bool removeccomments::proc() {
    char* line = ingetline();
    if (!line) return false;
    procline(line);
    return true;
}

// Appends to the output line. With partial set the line stays open for more text; otherwise it is
// ended and becomes the current line. The 4 spare bytes hold the terminator or the line end that
// packet writes in place.
void removeccomments::writeout(const char* text, unsigned n, bool partial) {
    u64 need = (u64)outlinelen + n + 4;
    if (need > outlinecap) {
        u64 cap = (need & ~(u64)255) + 512;
        outline = (char*)mm->resize(outline, checkedsize(cap));
        outlinecap = (u32)cap;
    }
    if (n) memcpy(outline + outlinelen, text, n);
    outlinelen += n;
    if (!partial) {
        outline[outlinelen] = 0;
        setline(outline, true);
    }
}

// Makes at most one output line from one input line. What reaches over line ends is kept in
// linestate and the inpre flag; the scanner state st is local, so a string left open ends with its
// line.
void removeccomments::procline(char* line) {
    outlinelen = 0;
    const char* p = line;
    if (linestate == inblockcomment) {
        p = aftercomment(line);
        if (!p) return;
        linestate = normallines;
    } else if (linestate == inifzero) {
        if (streqbegin(line, "#endif")) linestate = normallines;
        return;
    }
    if (streqbegin(p, "#if 0")) {
        linestate = inifzero;
        return;
    }
    if (!*p) {
        writeout("", 0, false);
        return;
    }
    const char* base = p;  // positions count from here
    const char* seg = p;   // the text not yet appended begins here
    // Set by a non-blank outside comments. Without it the blanks before a comment are dropped, and
    // a line holding only a "//" comment gives no line at all.
    bool content = false;
    bool written = false;
    int st = (modeflags & inpre) ? cs_pre : cs_normal;
    const char* c = p;
    while (*c) {
        char ch = *c;
        switch (st) {
        case cs_normal:
            if (ch == '/') {
                if (!(modeflags & keepcomments) && !urlslash(base, c)) st = cs_slash;
                break;
            }
            if ((u8)ch > 32) content = true;
            if (ch == '"') st = cs_string;
            else if (ch == '\'') st = cs_char;
            else if (ch == '<') st = cs_lt;
            else if (ch == '\\') st = cs_escape;
            break;
        case cs_slash:
            if (ch == '*') {
                if (content) {
                    writeout(seg, (unsigned)(c - 1 - seg), true);
                    written = true;
                }
                st = cs_block;
                break;
            }
            if (ch == '/') {
                if (content) writeout(seg, (unsigned)(c - 1 - seg), false);
                return;
            }
            // The character is looked at again in the normal state without moving on, so a quote
            // right after a lone "/" still opens a string.
            st = cs_normal;
            continue;
        case cs_block:
            if (ch == '*') st = cs_blockstar;
            break;
        case cs_blockstar:
            if (ch == '/') {
                st = cs_normal;
                // The text behind the comment starts a new segment, and urlslash counts its
                // positions from here.
                base = seg = c + 1;
            } else if (ch != '*') {
                st = cs_block;
            }
            break;
        case cs_string:
            if (ch == '"' && c[-1] != '\\') st = cs_normal;
            break;
        case cs_char:
            if (ch == '\'' && c[-1] != '\\') st = cs_normal;
            break;
        // The character after a backslash outside a literal is passed over, so \" opens no string.
        case cs_escape:
            st = cs_normal;
            break;
        case cs_lt:
        case cs_ltp:
        case cs_ltpr: {
            static const char want[] = "pre";
            if (ch == want[st - cs_lt]) {
                st++;
                break;
            }
            st = cs_normal;
            continue;
        }
        case cs_ltpre:
            if (ch == '>') {
                st = cs_pre;
                // The flag outlives the line: following lines start in cs_pre, where comment marks
                // are plain text, until "</pre>" clears it.
                modeflags |= inpre;
                break;
            }
            st = cs_normal;
            continue;
        case cs_pre:
            if (ch == '<') st = cs_prelt;
            break;
        case cs_prelt:
        case cs_prelts:
        case cs_preltsp:
        case cs_preltspr: {
            static const char want[] = "/pre";
            st = ch == want[st - cs_prelt] ? st + 1 : (int)cs_pre;
            break;
        }
        case cs_preltspre:
            if (ch == '>') {
                st = cs_normal;
                modeflags &= (u8)~inpre;
            } else {
                st = cs_pre;
            }
            break;
        }
        c++;
    }
    if (st == cs_block || st == cs_blockstar) {
        linestate = inblockcomment;
        if (written) {
            // Partial writes leave the text without a terminator; writeout has reserved room for
            // it. If nothing was written, the line vanishes.
            outline[outlinelen] = 0;
            setline(outline, false);
        }
        return;
    }
    writeout(seg, (unsigned)(c - seg), false);
}

u32 removeccomments_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    return linefilter_concb<removeccomments>(m, command, a, b, ptr);
}

// ---- preprocessor --------------------------------------------------------

void preprocessor::init(mem* m) {
    // This has to come first, since it clears the embedded modules and the arena too.
    clearinit(m, "preprocessor", preprocessor_concb);
    remover.init(mm);
    infile.init(mm);
    arena.init(mm);
}

void preprocessor::exit(bool final) {
    lfexit();
    remover.exit(true);
    infile.exit(true);
    // The child lies in the arena, so it must release its own file, buffers and nested child
    // before the arena goes.
    if (child) child->exit(true);
    child = nullptr;
    arena.exit(true);
    if (strline) mm->freemem(strline);
    strline = nullptr;
    strlinecap = 0;
    if (!final) init(mm);
}

namespace {

// Device and inode of the file a module reads; a built-in resource is known
// by its bytes.
bool identity(const file& f, u64 id[2]) {
    // The first number marks a resource and the second is the address of its data, so two reads of
    // one resource compare equal.
    if (f.resourcemode) {
        id[0] = ~0ull;
        id[1] = (u64)(uptr)f.resourcedata;
        return true;
    }
    return f.fd && os_fileid(f.fd, id[0], id[1]);
}

}  // namespace

void preprocessor::notesource(const file& f) { hasfileid = identity(f, fileid) ? 1 : 0; }

bool preprocessor::open(const char* path) {
    // The verbose flag, the include level and the parent are settings, not
    // state.
    u16 verbose = flags & flag_verbose;
    u32 level = depth;
    preprocessor* up = parent;
    // This runs exit and init, which clear the record. The settings saved above are therefore put
    // back after it.
    restart();
    flags |= verbose;
    depth = level;
    parent = up;
    hasfileid = 0;
    if (!path || !infile.open(path)) {
        flags |= flag_error;
        return false;
    }
    notesource(infile);
    flags |= flag_open;
    connect(infile.outpin, remover.inpin);
    const char* slash = strrchr(path, '/');
    // Directories are searched in the order they are added: for "inc/a.h" first "inc", then the
    // current one. Those of an including file follow in checkinclude.
    if (slash) adddir(path, (u32)(slash - path));
    adddir(".", 1);
    return true;
}

bool preprocessor::open_nocomments(const char* path) {
    if (!open(path)) return false;
    // Set after open, which resets the remover and would clear it.
    remover.modeflags |= removeccomments::keepcomments;
    return true;
}

void preprocessor::includedir(const char* dir) {
    if (dir) adddir(dir, strlen(dir));
}

// Entries fill the table from the front and the first null ends it. Duplicates are ignored, and so
// is a directory that finds the table full. The text is copied because callers pass parts of
// temporary buffers.
void preprocessor::adddir(const char* dir, u32 n) {
    u32 i = 0;
    for (; i < maxdirs && dirs[i]; i++) {
        if (strlen(dirs[i]) == n && memeq(dirs[i], dir, n)) return;
    }
    if (i == maxdirs) return;
    char* copy = (char*)arena.getmem(checkedsize((u64)n + 1));
    memcpy(copy, dir, n);
    copy[n] = 0;
    dirs[i] = copy;
}

// Unlike restart, this keeps the open file and the include directories.
u32 preprocessor::rewind() {
    infile.restart();
    state = ownlines;
    flags |= flag_open;
    // Back at the start, the end seen before no longer holds.
    flags &= (u16)~flag_end;
    remover.flags &= (u16)~flag_end;
    lineflags &= (u8)~lineready;
    return 1;
}

char* preprocessor::nextownline() {
    if (inmode != pullinput) {
        // Fed lines pass the comment remover here.
        for (;;) {
            char* in = ingetline();
            if (!in) return nullptr;
            remover.procline(in);
            if (remover.lineflags & lineready) {
                // The line is taken here. Left set, the flag would return the old line again when
                // the next fed line is only a comment.
                remover.lineflags &= (u8)~lineready;
                return remover.curline;
            }
        }
    }
    // Without an opened file the remover reads directly from this module's source.
    if (!remover.inpin.peer) remover.inpin.peer = inpin.peer;
    char* line;
    if (remover.getline(&line)) return line;
    // The remover notes the end of the source; it is handed on so that this module's consumer sees
    // it.
    if (remover.flags & flag_end) flags |= flag_end;
    return nullptr;
}

bool preprocessor::proc() {
    if (state == ownlines) {
        char* line = nextownline();
        if (!line) return false;
        // The longer word is tested first because "#include" is a prefix of it.
        if (streqbegin(line, "#includestring")) {
            checkinclude(line + 14, true);
        } else if (streqbegin(line, "#include")) {
            checkinclude(line + 8, false);
        } else {
            setline(line, true);
        }
        return true;
    }
    char* line = nullptr;
    // The child runs its own proc, so nested includes are resolved inside this call.
    bool got = child->getline(&line) != 0;
    if (state == includelines) {
        if (got) {
            // The child's line can be the constant that ends a string, which must not be written
            // to, so its in-place bit is carried over.
            setline(line, (child->lineflags & lineinplace) != 0);
            return true;
        }
    } else {
        if (got) {
            makestringline(line);
            return true;
        }
        // Ends the declaration begun in checkinclude. The adjacent literals join, and a file
        // without lines still gives an empty string.
        setline("\"\";");
    }
    // Closes the file but leaves the child initialised for the next include at this level.
    child->exit(false);
    state = ownlines;
    return true;
}

char* preprocessor::reservestrline(u64 need) {
    if (strlinecap < need) {
        u64 cap = strlinecap ? strlinecap : 256;
        while (cap < need) cap += 256;
        strline = (char*)mm->resize(strline, checkedsize(cap));
        strlinecap = (u32)cap;
    }
    return strline;
}

void preprocessor::makestringline(const char* line) {
    u32 n = strlen(line);
    // Each character may need a backslash, which doubles it; the 16 cover the quotes, the \n, the
    // terminator and the line end.
    char* d = reservestrline(2 * (u64)n + 16);
    *d++ = '"';
    for (u32 i = 0; i < n; i++) {
        if (line[i] == '"') *d++ = '\\';
        *d++ = line[i];
    }
    *d++ = '\\';
    *d++ = 'n';
    *d++ = '"';
    *d = 0;
    setline(strline, true);
}

// Finds and opens the named file and switches state, so that the next proc calls read from the
// child. On failure the state stays ownlines and the directive line gives no output. Each return
// path must free both temporary buffers.
void preprocessor::checkinclude(char* rest, bool asstring) {
    const char* p = rest;
    while (*p && (u8)*p <= 32) p++;
    if (!*p) return;
    // Quotes and angle brackets are treated alike, and the opening mark may be missing.
    if (*p == '"') p++;
    if (*p == '<') p++;
    enum : u32 { scratch = 1024, maxname = 999 };
    // A name that does not fit is not cut to a shorter one (which could name
    // another file): it is not found.
    u32 n = 0;
    while (p[n] && p[n] != '"' && p[n] != '>') n++;
    char* name = mm->gettmp1k();
    char* path = mm->gettmp1k();
    u32 copied = n < maxname ? n : maxname;
    memcpy(name, p, copied);
    name[copied] = 0;

    bool found = false;
    bool toodeep = depth >= maxdepth;
    if (!toodeep && n <= maxname) {
        u32 nl = strlen(name);
        for (u32 i = 0; i < maxdirs && !found; i++) {
            if (!dirs[i]) continue;
            u32 dl = strlen(dirs[i]);
            // The sum leaves out the terminator: 23 + 1 + 999 = 1023 just fits, while a directory
            // of 24 bytes is passed over.
            if ((u64)dl + 1 + nl >= scratch) continue;
            memcpy(path, dirs[i], dl);
            path[dl] = '/';
            memcpy(path + dl + 1, name, nl + 1);
            cleanpath(path, scratch);
            found = fileexists(path);
        }
        // The name as written is tried last, which also serves absolute paths.
        if (!found && fileexists(name)) {
            strcpy(path, name, scratch - 1);
            found = true;
        }
    }
    if (!found) {
        if (toodeep)
            printf("include nested too deep: %s\n", name);
        else if (flags & flag_verbose)
            printf("include not found: %s\n", name);
        mm->freetmp1k();
        mm->freetmp1k();
        return;
    }
    if (!child) {
        // The arena keeps 4-byte alignment only; the child needs its own.
        uptr raw = (uptr)arena.getmem((int)(sizeof(preprocessor) + 15));
        // Rounds up to a multiple of 16: 1004 becomes 1008. The 15 extra bytes cover the largest
        // shift.
        child = (preprocessor*)((raw + 15) & ~(uptr)15);
        child->init(mm);
    }
    bool opened = asstring ? child->open_nocomments(path) : child->open(path);
    if (!opened) {
        if (flags & flag_verbose) printf("include error opening: %s\n", path);
        child->exit(false);
        mm->freetmp1k();
        mm->freetmp1k();
        return;
    }
    // Set anew for each include, since the child's exit has cleared them.
    child->flags |= flags & flag_verbose;
    child->depth = depth + 1;
    child->parent = this;
    // A file already being read would include itself for ever; and what the
    // includes of a document read is bounded.
    const char* refused = nullptr;
    // Only files on the way up to the document count, so including one file twice in a row is
    // allowed, while a file that includes its own includer is refused.
    for (preprocessor* p = this; p && !refused; p = p->parent)
        if (child->hasfileid && p->hasfileid && p->fileid[0] == child->fileid[0] && p->fileid[1] == child->fileid[1])
            refused = "include skipped, it is being read already: %s\n";
    preprocessor* top = this;
    while (top->parent) top = top->parent;
    u64 cost = child->infile.u.bytes.size + includecost;
    if (!refused && top->includebytes + cost > includebudget)
        refused = "include skipped, the includes of the document passed 64 MiB: %s\n";
    if (refused) {
        printf(refused, name);
        child->exit(false);
        mm->freetmp1k();
        mm->freetmp1k();
        return;
    }
    // Charged to the topmost preprocessor, so all levels share one budget; a refused include costs
    // nothing.
    top->includebytes += cost;
    if (asstring) {
        // The variable is named after the file without directory and last extension:
        // "data/page.html" gives "const char *page=".
        const char* base = strrchr(name, '/');
        base = base ? base + 1 : name;
        char* dot = strrchr((char*)base, '.');
        if (dot) *dot = 0;
        reservestrline(strlen(base) + 24);
        vprinter(strline, 1000, "const char *%s=", base);
        setline(strline, true);
        state = stringlines;
    } else {
        state = includelines;
    }
    // These come behind the child's own directories, and adddir drops the ones it already has.
    for (u32 i = 0; i < maxdirs; i++) {
        if (dirs[i]) child->includedir(dirs[i]);
    }
    mm->freetmp1k();
    mm->freetmp1k();
}

u32 preprocessor_concb(void* m, unsigned command, int a, int b, const void* ptr) {
    // Caught before the skeleton, whose restart would close the file and forget the directories.
    if (command == cmd_restart) return ((preprocessor*)m)->rewind();
    return linefilter_concb<preprocessor>(m, command, a, b, ptr);
}

}  // namespace tw8

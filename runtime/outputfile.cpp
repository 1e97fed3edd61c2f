// Output files put in place only when complete: a temporary file beside the
// final name, renamed over it on success and removed on failure.
#include "outputfile.h"

#include "os.h"
#include "printf.h"
#include "str.h"

namespace tw8 {

namespace {

// The temporary files that exist, newest first.
outputfile* live = nullptr;

void unlink(outputfile* o) {
    for (outputfile** p = &live; *p; p = &(*p)->next) {
        if (*p == o) {
            *p = o->next;
            o->next = nullptr;
            return;
        }
    }
}

// Attempts at a name of its own before giving up: another run may hold one.
const u32 nameattempts = 100;
// The most of the final name's extension that the temporary name repeats.
const u32 maxtempextension = 16;

}  // namespace

bool outputfile::create(file& f, const char* path, mem* m) {
    removetemp();
    mm = m ? m : rootmem();
    oserror = 0;
    if (!path || !*path) {
        oserror = os_error_notregular;
        return false;
    }
    if (int cause = os_canreplace(path)) {
        oserror = cause;
        return false;
    }
    u32 n = strlen(path);
    // A hidden name of its own in the same folder, so that the rename stays
    // on one file system: the folder, the final name's extension (".odt"),
    // the process id, a counter, ".tmp" (short, whatever the final name's
    // length).
    const char* slash = strrchr(path, '/');
    u32 dir = slash ? (u32)(slash - path) + 1 : 0;
    const char* dot = strrchr(path + dir, '.');
    u32 ext = dot ? n - (u32)(dot - path) : 0;
    if (ext > maxtempextension) ext = maxtempextension;
    u32 cap = dir + ext + 48;
    name = (char*)mm->getmem(n + 1);
    memcpy(name, path, n + 1);
    temp = (char*)mm->getmem(cap);
    memcpy(temp, path, dir);
    memcpy(temp + dir, dot, ext);
    for (u32 k = 0; k < nameattempts; k++) {
        vprinter(temp + dir + ext, cap - dir - ext - 1, ".%u.%u.tmp", os_getpid(), k);
        if (f.createnew(temp)) {
            // Before any byte is in it: a file the user keeps private stays so.
            os_fcopymode(f.fd, path);
            next = live;
            live = this;
            return true;
        }
        oserror = f.oserror;
        if (f.oserror != os_error_exists) break;
    }
    mm->freemem(temp);
    mm->freemem(name);
    temp = name = nullptr;
    return false;
}

bool outputfile::commit(file& f) {
    if (!temp) return false;
    f.close();
    bool complete = !f.failed() && !(f.flags & flag_open);
    if (!complete) {
        oserror = f.oserror;
        discard(f);
        return false;
    }
    if (!os_rename(temp, name)) {
        oserror = os_lasterror();
        discard(f);
        return false;
    }
    unlink(this);
    mm->freemem(temp);
    mm->freemem(name);
    temp = name = nullptr;
    return true;
}

void outputfile::discard(file& f) {
    f.exit(false);
    removetemp();
}

void outputfile::removetemp() {
    if (!temp) return;
    unlink(this);
    os_unlink(temp);
    mm->freemem(temp);
    mm->freemem(name);
    temp = name = nullptr;
}

void outputfile_removeall() {
    for (outputfile* o = live; o; o = o->next)
        if (o->temp) os_unlink(o->temp);
    live = nullptr;
}

}  // namespace tw8

// The program information record, its accessors on the process record, the
// environment lookup and the option queries over the argument vector.
#include "programinfo.h"

#include "mem.h"
#include "os.h"
#include "str.h"
#include "sysprocess.h"

namespace tw8 {

namespace {

const unsigned maxvalue = 999;  // longest argument or value handed out

// Prepares the argument vector: filled from the start record, or an empty
// vector when the process has none.
programinfo* preparedargs() {
    programinfo* info = getprograminfo();
    if (!info->argv) os_getprogramnameandargs();
    if (!info->argv) {
        info->argv = (char**)rootmem()->sgetmem0((unsigned)sizeof(char*));
        info->argc = 0;
    }
    if (info->argc < 0) info->argc = 0;
    return info;
}

// Argument i, "" for a missing one.
const char* argument(programinfo* info, i32 i) {
    if (i < 0 || i >= info->argc || !info->argv[i]) return "";
    return info->argv[i];
}

}  // namespace

namespace {

// A copy of the first n bytes of s in the root pool, never freed.
const char* rootcopy(const char* s, unsigned n) {
    char* p = (char*)rootmem()->sgetmem(n + 1);
    memcpy(p, s, n);
    p[n] = 0;
    return p;
}

}  // namespace

void fillprograminfo(programinfo* info) {
    const char* program = info->argv ? info->argv[0] : nullptr;
    if (info->argc <= 0 || !program) {
        info->argc = 0;
        return;
    }

    info->filename = program;
    const char* slash = strrchr(program, '/');
    const char* base = slash ? slash + 1 : program;
    if (slash)
        info->programdirectory = rootcopy(program, slash == program ? 1u : (unsigned)(slash - program));
    else
        info->programdirectory = ".";
    const char* dot = strrchr(base, '.');
    info->name = rootcopy(base, dot && dot != base ? (unsigned)(dot - base) : strlen(base));

    // USER and PWD: the last entry wins; HOME: the first.
    for (char** e = info->environment; e && *e; e++) {
        const char* v = *e;
        if (streqbegin(v, "USER=")) info->user = v + 5;
        if (streqbegin(v, "HOME=") && !info->home) info->home = v + 5;
        if (streqbegin(v, "PWD=")) info->workdir = v + 4;
    }

    if (!info->workdir) {
        mem* root = rootmem();
        char* buf = (char*)root->getmem(os_maxpath);
        info->workdir = os_getwd(buf) ? root->sgetstring(buf) : ".";
        root->freemem(buf);
    }

    i32 n = info->argc;
    if (n > 1) {
        char** v = info->argv;
        unsigned total = 0;
        for (i32 i = 1; i < n && total < 999; i++) total += (i > 1 ? 1u : 0u) + strlen(v[i] ? v[i] : "");
        if (total > 999) total = 999;
        char* joined = (char*)rootmem()->sgetmem(total + 1);
        joined[0] = 0;
        for (i32 i = 1; i < n; i++) {
            if (i > 1) strcat(joined, " ", total);
            strcat(joined, v[i] ? v[i] : "", total);
        }
        info->joinedargs = joined;
        for (i32 i = 0; i + 1 < n; i++) v[i] = v[i + 1];
        v[n - 1] = nullptr;
    } else {
        info->joinedargs = "";
    }
    info->argc = n - 1;

    if (info->home && streq(info->home, "/")) info->home = info->programdirectory;
    if (!info->user) info->user = "root";
}

programinfo* getprograminfo() {
    if (!process->info) process->info = (programinfo*)rootmem()->sgetmem0((unsigned)sizeof(programinfo));
    return process->info;
}

i32 sysprocess::getargc() { return preparedargs()->argc; }

const char* sysprocess::getargv(unsigned i) {
    programinfo* info = preparedargs();
    if (i >= (unsigned)info->argc) return "";
    return argument(info, (i32)i);
}

const char* sysprocess::getworkdir() {
    programinfo* info = getprograminfo();
    if (!info->workdir) os_getworkdir();
    return info->workdir ? info->workdir : "???";
}

bool sysprocess::getenv(const char* name, char* out, unsigned n) {
    programinfo* info = getprograminfo();
    if (!info->environment) os_getprogramnameandargs();
    if (!info->environment || !name || strlen(name) > 510) return false;
    char key[512];
    strcpy(key, name, 510);
    strcat(key, '=');
    for (char** e = info->environment; *e; e++) {
        if (!strcaseeqbegin(*e, key)) continue;
        if (n) strcpy(out, strchr(*e, '=') + 1, tmin(n - 1, maxvalue));
        return true;
    }
    return false;
}

bool argget(char* out, unsigned size) {
    if (!out || !size) return false;
    out[0] = 0;
    programinfo* info = preparedargs();
    if (info->argc < 1) return false;
    const char* a = argument(info, 0);
    unsigned len = strlen(a);
    // A cut file name would name another file: an argument that does not fit
    // counts as none.
    if (len > maxvalue || len > size - 1) return false;
    strcpy(out, a, len);
    return true;
}

bool arggetstring(const char* name, char* out, unsigned n) {
    if (!out) return false;
    // The "-name=" text is built apart from out, so out needs room only for
    // the value.
    char key[1024];
    key[0] = '-';
    key[1] = 0;
    strcat(key, name ? name : "", maxvalue);
    strcat(key, "=", maxvalue);
    out[0] = 0;
    programinfo* info = preparedargs();
    for (i32 i = 0; i < info->argc; i++) {
        const char* a = argument(info, i);
        if (!streqbegin(a, key)) continue;
        strcpy(out, strchr(a, '=') + 1, n);
        return true;
    }
    return false;
}

i32 arggetint(const char* name) {
    char buf[128];
    if (!arggetstring(name, buf, 120)) return 0;
    return atoi(buf);
}

bool arggetbool(const char* name) {
    if (!name) return false;
    programinfo* info = preparedargs();
    // Names without a dash are file names, the input among them: a file
    // odt-notes.txt must not turn on odt. Such an argument is the switch only
    // when it is the switch's name itself ("silent").
    const unsigned offsets[3] = {1, 2, 0};
    for (unsigned k = 0; k < 3; k++) {
        unsigned off = offsets[k];
        for (i32 i = 0; i < info->argc; i++) {
            const char* a = argument(info, i);
            if (a[0] != '-') {
                if (!off && streq(a, name)) return true;
                continue;
            }
            if (strlen(a) >= off && streqbegin(a + off, name)) return true;
        }
    }
    return false;
}

}  // namespace tw8

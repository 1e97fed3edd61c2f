// Helpers shared by the tests.
#include "testsupport.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "runtime/sysprocess.h"

namespace tw8test {

namespace {
// The innermost live capture, which alone receives the text; null when there is none.
capture* active = nullptr;
}

// Saves the hook and the capture it replaces, so captures can nest; they must end in reverse order
// of creation, as nested scopes do.
capture::capture() {
    head.moduleinit(nullptr, "capture", hook_concb);
    saved = tw8::process->outputhook;
    tw8::process->outputhook = &head;
    previous = active;
    active = this;
}

capture::~capture() {
    tw8::process->outputhook = saved;
    active = previous;
}

// Here a is the byte count of p, so the text needs no terminator; returning it reports everything
// as written.
tw8::u32 capture::hook_concb(void*, unsigned cmd, int a, int, const void* p) {
    if (cmd != tw8::cmd_write || !active) return 0;
    active->out.append((const char*)p, (size_t)a);
    return (tw8::u32)a;
}

tempdir::tempdir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tw8test.XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable copy of the template.
    char buf[4096];
    snprintf(buf, sizeof buf, "%s", tmpl.c_str());
    if (!mkdtemp(buf)) abort();
    dir = buf;
}

tempdir::~tempdir() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

void tempdir::write(const std::string& name, const std::string& content) const {
    std::ofstream f(file(name), std::ios::binary);
    f << content;
}

std::string tempdir::read(const std::string& name) const { return readfile(file(name)); }

// A file that cannot be opened reads as an empty string.
std::string readfile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> filesending(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // The strict comparison leaves out a name that is nothing but the suffix.
        if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(n);
    }
    closedir(d);
    // readdir promises no order; sorting keeps results repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string hex(const std::string& s) {
    std::string h;
    char pair[4];
    // With a signed char, byte 0xff would widen to ffffffff and overflow the two digits that pair
    // has room for.
    for (unsigned char c : s) {
        std::snprintf(pair, sizeof pair, "%02x ", c);
        h += pair;
    }
    return h;
}

int run(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    std::string text;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = pclose(p);
    if (out) *out = text;
    // Death by a signal is reported as shells do: signal 9 gives 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string sourcedir() {
    const char* s = std::getenv("TW8_SOURCE_DIR");
    // The environment takes precedence over the path compiled in.
    return s ? s : TW8_SOURCE_DIR;
}

}  // namespace tw8test

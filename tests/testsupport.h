// Helpers shared by the tests: capturing console output through the output
// hook, temporary directories, running programs.
#pragma once
#include <string>
#include <vector>

#include "runtime/module.h"

namespace tw8test {

// Collects everything printed through the system's console while alive.
class capture {
public:
    capture();
    ~capture();
    std::string text() const { return out; }
    void clear() { out.clear(); }

private:
    static tw8::u32 hook_concb(void* m, unsigned cmd, int a, int b, const void* p);
    tw8::module head;
    tw8::module* saved;
    capture* previous;
    std::string out;
};

// A fresh directory under the system's temporary directory, removed with its
// contents at the end.
class tempdir {
public:
    tempdir();
    ~tempdir();
    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

private:
    std::string dir;
};

// Runs a shell command; returns its exit status, collects stdout (and stderr
// when asked).
int run(const std::string& command, std::string* out = nullptr);

std::string sourcedir();
std::string readfile(const std::string& path);
// The names of the files in dir that end in suffix, sorted; empty when dir
// cannot be read.
std::vector<std::string> filesending(const std::string& dir, const std::string& suffix);
// The bytes of s as lower-case hexadecimal pairs, each followed by a space.
std::string hex(const std::string& s);

}  // namespace tw8test

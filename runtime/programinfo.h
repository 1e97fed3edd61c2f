// The program information record (arguments, environment, working directory)
// and the option queries that the application reads its switches with.
#pragma once
#include "types.h"

namespace tw8 {

// Filled once from the start record and the process environment; the texts
// point into the process's own strings or into the root pool, never freed.
struct programinfo {
    i32 argc;                     // arguments after the program name
    const char* user;             // USER, "root" when unset
    const char* name;             // program file name without directories and extension
    const char* filename;         // program file name as started
    const char* programdirectory; // directory of the program file
    const char* home;             // HOME ("/" becomes the program directory)
    const char* workdir;          // PWD, else the system's current directory, else "."
    char** argv;                  // the arguments, program name removed
    char** environment;           // null-terminated "name=value" entries
    const char* joinedargs;       // the arguments joined by blanks, at most 999 characters
};

// The record of the process, allocated zeroed on first use (not filled).
programinfo* getprograminfo();
// The platform-independent part of the fill: with the argument vector (still
// beginning with the program name), its count and the environment in place,
// derives the program's names, reads USER, HOME and PWD, finds the working
// directory, joins the arguments and removes the program name.
void fillprograminfo(programinfo* info);

// The first argument into out (size bytes, at most 999 characters); false and
// an empty out when there is none or when it does not fit.
bool argget(char* out, unsigned size);
// The value of the option "-name=value": at most n characters into out, which
// holds n + 1 bytes; false and an empty out when absent.
bool arggetstring(const char* name, char* out, unsigned n);
// arggetstring read as a decimal number; 0 when absent.
i32 arggetint(const char* name);
// The switch test: some argument that begins with '-', read from its second
// or third character, begins with name; or an argument without the dash is
// name itself. Other arguments without a dash are file names, never switches.
bool arggetbool(const char* name);

}  // namespace tw8

// The few fields of the process record that the layers below it use: the
// pools, the random generator and the module framework. The record holds the
// root pool and the swap store by value, so its header sits above theirs;
// they reach these fields through the functions here, which sysprocess.cpp
// defines over the record.
#pragma once
#include "types.h"

namespace tw8 {

class mem;
struct module;

// The process's root pool.
mem* rootmem();

// The bytes that the pools hold from the operating system (the record's
// system memory) and the highest that figure reached. Taking raises the peak.
void sysmemtaken(u32 n);
void sysmemgiven(u32 n);
u32 sysmemnow();
u32 sysmemhighest();

// Takes the failure hook out of the record, so that it runs only once, also
// should it fail itself. Null before the process exists or with no hook set.
using failurehookfunction = void (*)(const char* cause);
failurehookfunction takefailurehook();

// The random generator's state: its seeded flag and its four xorshift words,
// and the calendar seconds that seed it.
u8& randomseeded();
u32* randomstate();
u32 calendarseconds();

// Removes a module's registration with the scheduler.
void unregisterthread(module* m);

}  // namespace tw8

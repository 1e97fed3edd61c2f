// An output file that takes its final name only once it is complete: the
// bytes go to a new temporary file in the same folder, which commit renames
// over the name and discard removes, so that a file of that name stays as it
// was until a run has written all of its successor.
#pragma once
#include "file.h"

namespace tw8 {

struct outputfile {
    char* name;        // the final name (a copy), while created
    char* temp;        // the temporary file's name, while it exists
    mem* mm;
    i32 oserror;       // the cause of a failed create or commit (os_lasterror)
    outputfile* next;  // the list of temporary files that exist

    outputfile() { memset0(this, sizeof *this); }
    ~outputfile() { removetemp(); }
    outputfile(const outputfile&) = delete;
    outputfile& operator=(const outputfile&) = delete;

    // Opens f on a new temporary file beside path, with the permission bits
    // and group of the file it will replace (a new name: mode 0666 less the
    // umask); false, with the cause, when path may not be replaced (a
    // directory, a file the process may not write) or the file cannot be
    // made.
    bool create(file& f, const char* path, mem* m = nullptr);
    // Closes f and, when every byte reached the file, renames it to the
    // final name; otherwise, or when the rename fails, removes it. True when
    // the final name now holds the new file.
    bool commit(file& f);
    // Closes f and removes the temporary file; the final name is untouched.
    void discard(file& f);

private:
    void removetemp();
};

// Removes every temporary file that still exists, without allocating: for a
// run that must end at once.
void outputfile_removeall();

}  // namespace tw8

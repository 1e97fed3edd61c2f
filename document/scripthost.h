// The text processor's host of script runs: the script whose engine is
// running and the phase it runs in, the pen of drawlineto, and the drawing
// state of a vector script's run. The records it names are in script.h.
#pragma once
#include "runtime/types.h"

namespace tw8 {

struct tw8pl;
struct scriptstruct;
struct pdfvectorstruct;
struct imgvectorstruct;

// The run of an engine in progress, which a host call comes back to while
// the run is on the stack; zeroed with the text processor.
struct scripthost {
    scriptstruct* script;  // the script the engine runs
    tw8pl* engine;
    u32 phase;  // scriptphase_*
    i32 penx, peny;  // of drawlineto; tpflag_script is the pen flag
    pdfvectorstruct* pdfvector;  // layout arena, zeroed for every run
    imgvectorstruct* imgvector;  // layout arena, set up for every preview run
};

}  // namespace tw8

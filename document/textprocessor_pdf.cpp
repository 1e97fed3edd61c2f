// The PDF writer states of the text processor. Until the writer is built,
// the output ends at once, empty.
#include "document/textprocessor.h"

namespace tw8 {

bool textprocessor::pdfproc(unsigned) {
    flags |= flag_end;
    state = state_finished;
    return false;
}

}  // namespace tw8

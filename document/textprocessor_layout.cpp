// Page and line layout of the text processor. Until the layout is built, a
// document is laid out as one empty page of the default size.
#include "document/textprocessor.h"

namespace tw8 {

void textprocessor::calc() {
    pagecap = 8;
    pages = (pagestruct**)layoutmem.getmem0((int)(pagecap * sizeof(pagestruct*)));
    pagestruct* first = (pagestruct*)layoutmem.getmem0((int)sizeof(pagestruct));
    first->mediaxs = 595 << 8;
    first->mediays = 842 << 8;
    pages[0] = first;
    page = first;
    pageindex = 0;
    pagecount = 1;
    tpflags |= tpflag_layoutdone;
}

void textprocessor::generatecode_over(char*) {}

}  // namespace tw8

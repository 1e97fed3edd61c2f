// Records of the text processor's ODT writer: the automatic styles it
// defines, the tables it has open, and the states of the package and of the
// content's body.
#pragma once
#include "runtime/types.h"

namespace tw8 {

enum : u32 {  // textprocessor::odtentry, the entry being handed to the zip module
    odtentry_mimetypehead = 21,
    odtentry_mimetype = 22,
    odtentry_end = 23,
    odtentry_contenthead = 24,
    odtentry_contenttemplate = 25,
    odtentry_manifesthead = 26,
    odtentry_manifesttemplate = 27,
    odtentry_styleshead = 28,
    odtentry_stylestemplate = 29,
    odtentry_metahead = 30,
    odtentry_metatemplate = 31,
    odtentry_contentbody = 32,
};

enum : u32 {  // textprocessor::odtstep, the step of content.xml's body
    odtstep_done = 3,
    odtstep_styles = 33,
    odtstep_text = 36,
    odtstep_closing = 37,
};

enum : u32 {  // odtstylestruct::kind
    odtstyle_text = 1,       // "T" + number
    odtstyle_paragraph = 2,  // "P" + number
    odtstyle_column = 3,
};

// An automatic style (layout arena). Styles share one numbering, from 1.
struct odtstylestruct {
    u32 kind;
    u32 number;
    u32 flags;  // text: bit 0 underline
    u32 font;
    i32 size;
    u32 colour;  // text colour, or paragraph background
    i32 linespace;
};

const u32 odtmaxcolumns = 128;
// Tables nested deeper are read as part of the one around them: each level
// is three levels of XML, and readers limit the depth of a document.
const u32 odtmaxtabledepth = 16;

enum : u32 {  // odttablestruct::flags
    odttable_started = 0x01,  // the first cell came: the table is numbered and written
    odttable_cell = 0x02,     // a cell is open
};

// An open table (layout arena; closed ones are kept for reuse).
struct odttablestruct {
    u32 flags;
    u32 columncount;
    u32 column;  // of the next cell; 0 starts a row
    u32 rows;
    u32 number;
    odttablestruct* outer;
    u32 percent[odtmaxcolumns];
};

enum : u32 {  // textprocessor::odtparflags
    odtpar_span = 0x01,
    odtpar_open = 0x02,
    odtpar_content = 0x04,
};

}  // namespace tw8

// Records of the text processor's ODT writer: the automatic styles it
// defines, the tables it has open, the states of the package and of the
// content's body, and the writer's own state.
#pragma once
#include "runtime/module.h"
#include "runtime/types.h"

namespace tw8 {

struct pagestruct;

enum : u32 {  // odtwriter::entry, the entry being handed to the zip module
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

enum : u32 {  // odtwriter::step, the step of content.xml's body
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

enum : u32 {  // odtwriter::parflags
    odtpar_span = 0x01,
    odtpar_open = 0x02,
    odtpar_content = 0x04,
};

// The ODT writer's state (textprocessor_odt.cpp): the entry being handed
// to the zip module and its bytes, the automatic styles, the open tables
// and the cursors of the two passes over the record store, which replay the
// state on a page record of their own. It is zeroed with the text
// processor; its styles, tables and pages are in the layout arena.
struct odtwriter {
    u32 entry;  // odtentry_*
    u32 step;  // odtstep_*
    data record;  // what odtread hands out
    const u8* piece;  // bytes of the current entry
    u32 piecelen;
    u32 piecepos;
    odtstylestruct** styles;  // in number order
    u32 stylecount;
    u32 stylecap;
    u32* hash;  // 1 + index of a style, by its key
    u32 hashcap;
    u32 textstyle;  // number of the current text style
    u32 spanstyle;  // of the open span
    u32 tablecount;
    odttablestruct* table;  // innermost open table
    odttablestruct* freetables;
    u32 tabledepth;
    u32 deeptables;  // tables opened beyond the depth limit
    u32 parflags;  // odtpar_*
    u32 parat;   // where the open paragraph's start tag begins in text; none: all ones
    u32 at;      // the next record of the text pass
    u32 breaks;  // consecutive line breaks
    // A tag that sets the words apart on the page (x, item, ...) came since
    // the last word.
    u8 apart;
    u8 started;  // the text pass has begun
    u8 linefilled;  // something stands on the page's current line
    pagestruct* page;  // the state the passes replay
    pagestruct* savedpage;
    u32 savedindex;
};

}  // namespace tw8

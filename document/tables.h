// Records of the text processor's tables: an open table with its columns,
// and the lookup that lets a page's table lines be recorded once each.
// Lengths are 24.8 points, y measured downward from the page top.
#pragma once
#include "document/layout.h"

namespace tw8 {

enum : u32 {  // tablestruct::flags
    tableflag_columns = 0x01,  // column positions computed
    tableflag_cell = 0x02,     // a cell has been started
    tableflag_nobreak = 0x04,  // the page's no-break flag before the table
};

struct tablecolumnstruct {
    u32 percent;  // from the column tag; 0 shares the rest
    i32 left, right;
};

// An open table (table arena, zeroed).
struct tablestruct {
    u32 flags;
    u32 columncount;
    u32 column;  // column of the next cell, 0 starts a row
    i32 left;        // cellxspace + the left edge it starts from
    i32 rightinset;  // cellxspace + pageright, or the enclosing cell's right inset
    i32 cellleft, cellrightinset;  // the current cell, for an inner table
    u32 columncapacity;
    i32 rowbottom;  // lowest line bottom of the current row
    u32 rows;       // rows whose lines are recorded
    i32 savedpageleft, savedpageright, savedmediaxs;
    i32 cellx;
    i32 rowtop;
    i32 cellwidth;
    i32 rowheight;
    i32 top;
    i32 height;
    i32 innerheight;  // of inner tables in the current row
    i32 cellxspace, cellyspace;
    tablecolumnstruct* columns;
    tablestruct* outer;
    tablestruct* inner;
    linestruct* rowline;  // first line of the current row
    // What the page had recorded when the current row began: a row that
    // moves to the next page takes everything after these with it.
    pagestruct* rowpage;
    fillrectstruct* rowfill;     // the last rectangle then, null none
    drawlinestruct* rowdrawline;  // the last table line then, null none
    u32 rowentries;  // contents entries then
    // The row's background so far: one rectangle from the row's top down
    // to the lowest line's, which later lines only lengthen.
    i32 fillbottom;
    u32 fillcolour;
    u32 filled;
};

// One table line in the lookup by its points (layout arena).
struct drawlinenode {
    drawlinestruct* line;
    pagestruct* page;
    drawlinenode* next;
};

}  // namespace tw8

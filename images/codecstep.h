// Steps the image codecs on the byte-stream skeleton share: how an encoder
// takes the scanline records it is given.
#pragma once
#include "runtime/streamcodec.h"

namespace tw8 {

// A producer's first answer is its header, which answers 0: the first row
// is pulled behind it. False when no row came.
inline bool codec_firstrow(streamfields& s, data*& rec, u32& r) {
    if (r) return true;
    if (!(rec->flags & flag_header) || (rec->flags & (flag_end | flag_error))) return false;
    r = s.mread(&rec, 128, 0);
    return r && rec && rec->type == type_scanline;
}

// The next row for an encoder; null when none came (the source's end
// becomes the module's) or when the record is no scanline (printed, and
// the error flag set).
inline data* codec_nextrow(streamfields& s) {
    data* rec = nullptr;
    u32 r = s.mread(&rec, 128, 0);
    if (!r || !rec) {
        if (rec && (rec->flags & flag_end)) {
            s.flags |= flag_end;
            s.sflags |= sflag_inputended;
        }
        return nullptr;
    }
    if (rec->type != type_scanline) {
        rec->printdata();
        s.flags |= flag_error;
        return nullptr;
    }
    return rec;
}

}  // namespace tw8

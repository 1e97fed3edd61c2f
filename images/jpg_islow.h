// The islow inverse DCT's constants and its last butterfly, shared by the
// scalar transform of jpg.cpp and the vector one of jpg_vectors.cpp.
#pragma once
#include "runtime/types.h"

namespace tw8 {

// The constants, 13 fraction bits.
enum : i32 {
    fix_0_298631336 = 2446,
    fix_0_390180644 = 3196,
    fix_0_541196100 = 4433,
    fix_0_765366865 = 6270,
    fix_0_899976223 = 7373,
    fix_1_175875602 = 9633,
    fix_1_501321110 = 12299,
    fix_1_847759065 = 15137,
    fix_1_961570560 = 16069,
    fix_2_053119869 = 16819,
    fix_2_562915447 = 20995,
    fix_3_072711026 = 25172,
};
const int islowconstbits = 13, islowpass1bits = 2;

// The even sums tmp0 to tmp3 and the odd sums t0 to t3 into the eight
// outputs, in output order.
template <class T>
inline void islowoutputs(T tmp0, T tmp1, T tmp2, T tmp3, T t0, T t1, T t2, T t3, T o[8]) {
    T tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    o[0] = tmp10 + t3;
    o[7] = tmp10 - t3;
    o[1] = tmp11 + t2;
    o[6] = tmp11 - t2;
    o[2] = tmp12 + t1;
    o[5] = tmp12 - t1;
    o[3] = tmp13 + t0;
    o[4] = tmp13 - t0;
}

}  // namespace tw8

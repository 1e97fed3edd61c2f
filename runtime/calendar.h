// Calendar conversions, fixed-point sine and cosine, the own float parser and
// the pseudo-random generator.
#pragma once
#include "types.h"

namespace tw8 {

unsigned time_datetoscalar1900(unsigned year, unsigned month, unsigned day);
void time_decode1900(unsigned daynumber, unsigned& day, unsigned& month, unsigned& year);
u32 time_encode1970(unsigned day, unsigned month, unsigned year, unsigned hour,
                    unsigned minute, unsigned second);
void time_decode1970(unsigned seconds, unsigned& day, unsigned& month, unsigned& year,
                     unsigned& hour, unsigned& minute, unsigned& second);

void fsincos(float angle, float& sine, float& cosine);
void cordic_f7d24_zto0(int& x, int& y, int& z);
int ftof7d24(float f);
float f7d24tof(int v);

float atof(const char* text);

u32 random(unsigned n);
void randominit(unsigned seed);

}  // namespace tw8

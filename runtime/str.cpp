// Own string functions over C strings (UTF-8) and UTF-16 strings, the
// UTF-8/UTF-16 conversions, the case-insensitive sort of string arrays, the
// wildcard match of the file filter and the line iterator `getstringline`.
#include "str.h"

#include "mem.h"

namespace tw8 {

namespace {

// Only A to Z change ('A' 65 becomes 'a' 97). Bytes from 0x80 up pass through, so folding leaves
// UTF-8 sequences intact and keeps the length.
inline char fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }
inline unsigned short fold16(unsigned short c) {
    return c >= 'A' && c <= 'Z' ? (unsigned short)(c + 32) : c;
}
}  // namespace

// ---------------------------------------------------------------- length, equality

unsigned strlen(const char* s) {
    // A null pointer counts as an empty string, which lets callers such as streqend and strrstr
    // pass null on without a test of their own.
    if (!s) return 0;
    const char* p = s;
    // Four bytes a round, never one beyond the terminator.
    while (p[0] && p[1] && p[2] && p[3]) p += 4;
    while (*p) p++;
    return (unsigned)(p - s);
}

unsigned strlen(const unsigned short* s) {
    if (!s) return 0;
    const unsigned short* p = s;
    while (*p) p++;
    return (unsigned)(p - s);
}

// Null equals nothing, not even another null. The loop stops at the first difference or at the
// common end, so the final comparison is true only when both strings ended together.
bool streq(const char* a, const char* b) {
    if (!a || !b) return false;
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

bool streq(const unsigned short* a, const unsigned short* b) {
    if (!a || !b) return false;
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

// Compares the whole of a with the first n characters of b, so b may be a slice without a
// terminator at n. With a "ab" and b "abc", n = 2 gives true and n = 3 gives false, because a ends
// too early.
bool streq(const char* a, const char* b, unsigned n) {
    if (!a || !b) return false;
    for (unsigned i = 0; i < n; i++) {
        if (!a[i] || a[i] != b[i]) return false;
    }
    return a[n] == 0;
}

// True when the first n characters agree. Both strings must really have n characters: "ab" against
// "ab" with n = 3 is false. With n of 0 or less the answer is true even for null pointers.
bool strneq(const char* a, const char* b, int n) {
    if (n <= 0) return true;
    if (!a || !b) return false;
    for (int i = 0; i < n; i++) {
        if (!a[i] || a[i] != b[i]) return false;
    }
    return true;
}

// A null or empty prefix matches any string, and a null string matches only such a prefix. If a is
// the shorter one, its terminator differs from *p and ends the loop before anything behind it is
// read.
bool streqbegin(const char* a, const char* p) {
    if (!p) return true;
    if (!a) return !*p;
    while (*p) {
        if (*a++ != *p++) return false;
    }
    return true;
}

bool streqbegin(const unsigned short* a, const unsigned short* p) {
    if (!p) return true;
    if (!a) return !*p;
    while (*p) {
        if (*a++ != *p++) return false;
    }
    return true;
}

bool streqbegin(const char16_t* a, const unsigned short* p) {
    if (!p) return true;
    if (!a) return !*p;
    while (*p) {
        // The cast brings both sides to the same 16-bit type; apart from that the rules are those
        // of the other overloads.
        if ((unsigned short)*a++ != *p++) return false;
    }
    return true;
}

bool streqend(const char* a, const char* s) {
    unsigned la = strlen(a), ls = strlen(s);
    if (ls == 0) return true;
    // Must come before the memeq call: la - ls is unsigned and would wrap for a suffix longer than
    // the string.
    if (la < ls) return false;
    return memeq(a + la - ls, s, ls);
}

// Same null and prefix rules as streqbegin, with ASCII case ignored. sysprocess::getenv relies on
// it, so environment names are found in either case.
bool strcaseeqbegin(const char* a, const char* p) {
    if (!p) return true;
    if (!a) return !*p;
    while (*p) {
        if (fold(*a++) != fold(*p++)) return false;
    }
    return true;
}

bool strcaseeq(const unsigned short* a, const char16_t* b) {
    if (!a || !b) return false;
    for (;; a++, b++) {
        unsigned short x = fold16(*a), y = fold16((unsigned short)*b);
        if (x != y) return false;
        if (!x) return true;
    }
}

// The order used by qsort: ASCII case is ignored and a proper prefix sorts before the longer
// string. A null on either side gives false both ways round, so null ranks as equal to everything.
bool strcasegreater(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; a++, b++) {
        if (!*a) return false;  // a ends first or both end: not greater
        if (!*b) return true;   // b is a proper prefix of a
        // The comparison is signed, so bytes from 0x80 up are negative and sort before all ASCII
        // characters: a string starting with 0xC3 (-61) comes before one starting with 'a' (97).
        signed char x = (signed char)fold(*a), y = (signed char)fold(*b);
        if (x != y) return x > y;
    }
}

bool memeq(const void* a, const void* b, unsigned n) {
    const u8* x = (const u8*)a;
    const u8* y = (const u8*)b;
    for (unsigned i = 0; i < n; i++) {
        if (x[i] != y[i]) return false;
    }
    return true;
}

// buf is raw memory of n bytes and may contain zeros; only t is NUL-terminated. The first byte
// screens the positions, and the comparison then goes on from the second.
unsigned char* memstr(unsigned char* buf, const char* t, int n) {
    if (!buf || !t || n <= 0) return nullptr;
    unsigned lt = strlen(t);
    if (lt == 0 || lt >= (unsigned)n) return nullptr;
    int first = (signed char)t[0];  // a lead byte from 0x80 up never equals a buffer byte
    // lt is below n here, so the bound is positive and buf[i + k] stays inside the buffer.
    for (int i = 0; i < n - (int)lt; i++) {
        if (buf[i] != first) continue;
        unsigned k = 1;
        while (k < lt && buf[(unsigned)i + k] == (u8)t[k]) k++;
        if (k == lt) return buf + i;
    }
    return nullptr;
}

// ---------------------------------------------------------------- searching

char* strchr(char* s, char c) { return (char*)strchr((const char*)s, c); }

// Looking for the character 0 gives null, not the position of the terminator as in the C library.
const char* strchr(const char* s, char c) {
    if (!s || !c) return nullptr;
    for (; *s; s++) {
        if (*s == c) return s;
    }
    return nullptr;
}

unsigned short* strchr(unsigned short* s, char c) {
    if (!s || c <= 0) return nullptr;  // a character from 0x80 up is negative here
    for (; *s; s++) {
        if (*s == (unsigned short)c) return s;
    }
    return nullptr;
}

char* strrchr(char* s, char c) { return (char*)strrchr((const char*)s, c); }

const char* strrchr(const char* s, char c) {
    if (!s || !c) return nullptr;
    // One forward pass that remembers the latest hit, so the length need not be known first.
    const char* r = nullptr;
    for (; *s; s++) {
        if (*s == c) r = s;
    }
    return r;
}

// An empty t gives null here, whereas the C library returns s. The inner loop can't run past s,
// because the terminator of s differs from any character of t still to be matched.
const char* strstr(const char* s, const char* t) {
    if (!s || !t || !*s || !*t) return nullptr;
    for (; *s; s++) {
        unsigned k = 0;
        while (t[k] && s[k] == t[k]) k++;
        if (!t[k]) return s;
        if (!s[k]) return nullptr;  // s ran out: no later start can fit t
    }
    return nullptr;
}

char* strstr(char* s, const char* t) { return (char*)strstr((const char*)s, t); }

unsigned short* strstr(unsigned short* s, const unsigned short* t) {
    if (!s || !t || !*s || !*t) return nullptr;
    for (; *s; s++) {
        unsigned k = 0;
        while (t[k] && s[k] == t[k]) k++;
        if (!t[k]) return s;
        if (!s[k]) return nullptr;
    }
    return nullptr;
}

const char* strcasestr(const char* s, const char* t) {
    if (!s || !t || !*t) return nullptr;
    for (; *s; s++) {
        unsigned k = 0;
        while (t[k] && fold(s[k]) == fold(t[k])) k++;
        if (!t[k]) return s;
        if (!s[k]) return nullptr;
    }
    return nullptr;
}

char* strcasestr(char* s, const char* t) { return (char*)strcasestr((const char*)s, t); }

char* strrstr(char* s, const char* t) {
    unsigned ls = strlen(s), lt = strlen(t);
    if (!ls || !lt || lt >= ls) return nullptr;
    // Starts at the last position where t still fits and walks down; the test before the decrement
    // lets the unsigned index reach 0 and stop. With lengths 5 and 2 the starts tried are 3, 2, 1,
    // 0.
    for (unsigned i = ls - lt + 1; i-- > 0;) {
        if (memeq(s + i, t, lt)) return s + i;
    }
    return nullptr;
}

// ---------------------------------------------------------------- copying

unsigned strcpy(char* d, const char* s, unsigned n) {
    if (!d || !s) return 0;
    // A limit of 0 is raised to 1, so even then d must have room for one character and the
    // terminator.
    if (n == 0) n = 1;
    unsigned i = 0;
    while (i < n && s[i]) {
        d[i] = s[i];
        i++;
    }
    d[i] = 0;
    return i;
}

unsigned strcpy(unsigned short* d, const unsigned short* s, unsigned n) {
    if (!d || !s) return 0;
    if (n == 0) n = 1;
    unsigned i = 0;
    while (i < n && s[i]) {
        d[i] = s[i];
        i++;
    }
    d[i] = 0;
    return i;
}

unsigned strcpy(unsigned short* d, const char* s, unsigned n) {
    if (!d) return 0;
    // Here n limits the UTF-8 characters read, and the result is the number of 16-bit units
    // written.
    return str_utf82unicode(s, d, n);
}

// d needs n + 1 bytes, since d[n] is written whatever the length of s. For a longer s that zero is
// the terminator: "abc" with n = 2 gives "ab". After a shorter s the bytes between its terminator
// and d[n] keep their old contents.
void strncpyaddzero(char* d, const char* s, int n) {
    if (!d || n < 0) return;
    int i = 0;
    if (s) {
        while (i < n) {
            char c = s[i];
            d[i++] = c;
            if (!c) break;
        }
    }
    d[n] = 0;
}

// n limits the total length of the result, not the part appended, so d needs n + 1 bytes. "abc"
// plus "defg" with n = 5 gives "abcde". fillprograminfo uses this to cap the joined arguments.
void strcat(char* d, const char* s, unsigned n) {
    if (!d || !s) return;
    unsigned l = 0;
    while (l < n && d[l]) l++;
    if (l == n) {  // full already, or longer: cut to n
        d[n] = 0;
        return;
    }
    while (l < n && *s) d[l++] = *s++;
    d[l] = 0;
}

// There is no limit here: the caller must leave room for one more character and the terminator.
// sysprocess::getenv does so by limiting the name to 510 characters in a buffer of 512.
void strcat(char* d, char c) {
    if (!d) return;
    unsigned l = strlen(d);
    d[l] = c;
    d[l + 1] = 0;
}

void strcat(unsigned short* d, const unsigned short* s) {
    if (!d || !s) return;
    unsigned short* e = d + strlen(d);
    while (*s) *e++ = *s++;
    *e = 0;
}

void strcat(unsigned short* d, const char* s) {
    if (!d) return;
    // 999 limits what is read from s and says nothing about the room in d: up to 1000 units,
    // terminator included, may be written from the old end of d.
    str_utf82unicode(s, d + strlen(d), 999);
}

// A null part counts as empty. d needs room for both parts and the terminator, and b must not lie
// in d, because the start of d is overwritten before b is read.
void str_combine(char* d, const char* a, const char* b) {
    if (!d) return;
    char* e = d;
    if (a)
        while (*a) *e++ = *a++;
    if (b)
        while (*b) *e++ = *b++;
    *e = 0;
}

void str_combine(char* d, const char* a, const char* b, const char* c) {
    if (!d) return;
    // The first two parts are complete before c is read, so c must not point into d either.
    str_combine(d, a, b);
    char* e = d + strlen(d);
    if (c)
        while (*c) *e++ = *c++;
    *e = 0;
}

// Cuts blanks, tabs and line breaks from the end only; a text made up of nothing else becomes
// empty.
void str_removetrailing(char* s) {
    if (!s) return;
    unsigned l = strlen(s);
    while (l > 0) {
        char c = s[l - 1];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
        l--;
    }
    s[l] = 0;
}

void str_removelinebreak(char* s) {
    if (!s) return;
    for (; *s; s++) {
        if (*s == '\r' || *s == '\n') {
            *s = 0;
            return;
        }
    }
}

// Passing 0 for to is possible: the loop steps on before it tests again, so it goes through the
// whole original text. "a,b,c" with ',' and 0 becomes three terminated strings in place.
void str_changechars(char* s, char from, char to) {
    if (!s || !from) return;
    for (; *s; s++) {
        if (*s == from) *s = to;
    }
}

char str_chartolower(char c) { return fold(c); }

unsigned short str_chartolower_unicode(unsigned short c) { return fold16(c); }

void str_tolower(char* s) {
    if (!s) return;
    for (; *s; s++) *s = fold(*s);
}

void str_tolower(unsigned short* s) {
    if (!s) return;
    for (; *s; s++) *s = fold16(*s);
}

// ---------------------------------------------------------------- numbers

int atoi(const char* s) {
    // Skips blanks but not tabs, takes an optional '-', and stops at the first character that is
    // no digit. Text without digits gives 0, so arggetint can't tell it from a real 0.
    if (!s) return 0;
    while (*s == ' ') s++;
    bool neg = false;
    if (*s == '-') {
        neg = true;
        s++;
    }
    u32 v = 0;  // unsigned, so that overflow wraps instead of being undefined
    while (isdigit(*s)) v = v * 10u + (u32)(*s++ - '0');
    // Negating in unsigned arithmetic also handles the smallest int, whose positive counterpart
    // doesn't fit an int.
    if (neg) v = 0u - v;
    return (int)v;
}

// p is a reference and ends up on the first character not used. "1F;" with max 4 gives 31 and
// leaves p on the ';'. Beyond eight digits the upper ones are shifted out.
unsigned readhex(const char*& p, unsigned max) {
    u32 v = 0;
    for (unsigned k = 0; k < max; k++) {
        int d = hexdigit(*p);
        if (d < 0) break;
        v = v << 4 | (u32)d;
        p++;
    }
    return v;
}

unsigned hexstring2int(const char* s) {
    if (!s) return 0;
    return readhex(s, ~0u);
}

// out needs 11 bytes: ten digits and the terminator. Digits come out lowest first and are then
// reversed: 305 fills tmp with "503". The do loop makes 0 yield "0" instead of an empty string.
unsigned uint32tostring(unsigned v, char* out) {
    char tmp[12];
    unsigned n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    for (unsigned i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
    out[n] = 0;
    return n;
}

unsigned uint32tohexstring(unsigned v, char* out) {
    char tmp[8];
    unsigned n = 0;
    do {
        tmp[n++] = hexupper[v & 15];
        v >>= 4;
    } while (v);
    for (unsigned i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
    out[n] = 0;
    return n;
}

// ---------------------------------------------------------------- UTF-8 / UTF-16

unsigned str_utf82unicode_ch(unsigned char b0, unsigned char b1, unsigned char b2,
                             unsigned char b3, int& extra) {
    // extra reports how many bytes follow the lead byte. The result 0 goes with -1 for an ASCII
    // byte and with 0 for a stray continuation byte, so a caller has to look at extra to tell
    // these apart.
    u32 v;
    if (b0 < 0x80) {
        extra = -1;
        return 0;
    }
    if (b0 < 0xC0) {
        extra = 0;
        return 0;
    }
    if (b0 < 0xE0) {
        extra = 1;
        v = (u32)(b0 & 0x1F) << 6 | (b1 & 0x3F);
    } else if (b0 < 0xF0) {
        extra = 2;
        // The bytes E2 82 AC give 0x2000 | 0x80 | 0x2C = 0x20AC.
        v = (u32)(b0 & 0x0F) << 12 | (u32)(b1 & 0x3F) << 6 | (b2 & 0x3F);
    } else {
        extra = 3;
        // F0 9F 98 80 gives 0x1F600, which is above 0xFFFF and therefore returns 0xFFFD.
        v = (u32)(b0 & 0x0F) << 18 | (u32)(b1 & 0x3F) << 12 | (u32)(b2 & 0x3F) << 6 |
            (b3 & 0x3F);
    }
    // One unit per character: what does not fit becomes the replacement character.
    return v > 0xFFFF ? 0xFFFD : v;
}

// n counts rounds, and a round writes at most one unit, so n + 1 units in d are enough. Dropped
// bytes use up a round too, so the result can be shorter than n although more text follows.
unsigned str_utf82unicode(const char* s, unsigned short* d, unsigned n) {
    if (!d) return 0;
    unsigned w = 0;
    if (s) {
        const u8* p = (const u8*)s;
        for (unsigned k = 0; k < n && *p; k++) {
            u8 b0 = *p;
            if (b0 < 0x80) {
                d[w++] = b0;
                p++;
                continue;
            }
            if (b0 < 0xC0) {
                // Of the continuation bytes without a lead byte, only 0xB0 is kept, as the unit of
                // the same value; the others are dropped.
                if (b0 == 0xB0) d[w++] = 0xB0;
                p++;
                continue;
            }
            unsigned need = b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
            u8 b[3] = {0, 0, 0};
            unsigned got = 0;
            // Testing for zero before taking a byte keeps a truncated sequence at the end of the
            // text from being read past its terminator.
            while (got < need && p[1 + got]) {
                b[got] = p[1 + got];
                got++;
            }
            if (got < need) break;  // cut short by the terminator: the text ends here
            int extra;
            unsigned v = str_utf82unicode_ch(b0, b[0], b[1], b[2], extra);
            // Writing a zero unit would end the result early. For C0 80 the lead byte is skipped
            // here, and the next round drops the 80 as a stray byte.
            if (v == 0) {  // over-long NUL: only the lead byte is used
                p++;
                continue;
            }
            d[w++] = (unsigned short)v;
            p += 1 + need;
        }
    }
    d[w] = 0;
    return w;
}

unsigned str_unicode2utf81byte(unsigned short u, char* d) {
    // Nothing for 0xFFFF, which is no character.
    unsigned n = u == 0 || u == 0xFFFF ? 0 : str_utf8put(u, d);
    d[n] = 0;
    return n;
}

// n limits the units read, not the bytes written, so d needs up to 3 * n + 1 bytes. The terminator
// set after each unit is overwritten by the next one.
unsigned str_unicode2utf8(const unsigned short* s, char* d, unsigned n) {
    if (!d) return 0;
    unsigned w = 0;
    if (s) {
        for (unsigned i = 0; i < n && s[i]; i++) w += str_unicode2utf81byte(s[i], d + w);
    }
    d[w] = 0;
    return w;
}

// ---------------------------------------------------------------- sorting

namespace {

// Ascending by strcasegreater. Quicksort with a median-of-three pivot and a
// partition that splits runs of equal strings evenly, the smaller part taken
// first so the stack stays logarithmic, and heapsort for a range whose depth
// budget is spent: O(n log n) in every case.

inline void swapstr(char** v, u32 i, u32 j) {
    char* t = v[i];
    v[i] = v[j];
    v[j] = t;
}

// Both bounds are inclusive. Only strictly greater strings move up, so equal ones keep their order
// within the range.
void insertionsort(char** v, u32 lo, u32 hi) {
    for (u32 i = lo + 1; i <= hi; i++) {
        char* x = v[i];
        u32 j = i;
        while (j > lo && strcasegreater(v[j - 1], x)) {
            v[j] = v[j - 1];
            j--;
        }
        v[j] = x;
    }
}

// Restores the heap below root, provided both subtrees are heaps already: the greater child moves
// up until neither child is greater than its parent.
void siftdown(char** v, u32 root, u32 count) {  // v is the heap's base
    for (;;) {
        u32 child = 2 * root + 1;
        if (child >= count) return;
        if (child + 1 < count && strcasegreater(v[child + 1], v[child])) child++;
        if (!strcasegreater(v[child], v[root])) return;
        swapstr(v, root, child);
        root = child;
    }
}

void heapsort(char** v, u32 lo, u32 hi) {
    char** h = v + lo;
    u32 count = hi - lo + 1;
    // Slots from count / 2 on have no children, so building the heap starts at the last parent.
    // Afterwards the greatest string sits at slot 0 and is swapped behind the shrinking heap.
    for (u32 i = count / 2; i-- > 0;) siftdown(h, i, count);
    for (u32 end = count - 1; end > 0; end--) {
        swapstr(h, 0, end);
        siftdown(h, 0, end);
    }
}

// Bounds are inclusive; depth is the number of further splits allowed before the range goes to
// heapsort.
struct sortrange {
    u32 lo, hi, depth;
};

}  // namespace

void qsort(char** values, unsigned count) {
    if (!values || count < 2) return;
    bool sorted = true;
    for (unsigned i = 0; i + 1 < count; i++) {
        if (!strcasegreater(values[i + 1], values[i])) {
            sorted = false;
            break;
        }
    }
    if (sorted) return;

    u32 log2 = 0;
    while ((count >> log2) > 1) log2++;
    // Only the larger part of a split is pushed, so at most log2 + 1 ranges wait.
    u32 cap = log2 + 2;
    sortrange* stack = (sortrange*)rootmem()->getmem(checkedsize(cap, sizeof(sortrange)));
    u32 top = 0;
    stack[top++] = {0, count - 1, 2 * log2 + 2};
    while (top) {
        sortrange r = stack[--top];
        while (r.hi > r.lo) {
            u32 lo = r.lo, hi = r.hi;
            if (hi - lo < 16) {
                insertionsort(values, lo, hi);
                break;
            }
            if (r.depth == 0) {
                heapsort(values, lo, hi);
                break;
            }
            r.depth--;
            // Median of three, moved to the last slot where the pivot is taken
            // from; v[lo] is not above it, so it stops the downward scan.
            u32 mid = lo + (hi - lo) / 2;
            if (strcasegreater(values[lo], values[mid])) swapstr(values, lo, mid);
            if (strcasegreater(values[mid], values[hi])) swapstr(values, mid, hi);
            if (strcasegreater(values[lo], values[mid])) swapstr(values, lo, mid);
            swapstr(values, mid, hi);
            const char* pivot = values[hi];
            // Both scans stop at strings equal to the pivot, so runs of equal
            // strings split in the middle instead of all going to one side.
            u32 i = lo - 1, j = hi;
            for (;;) {
                while (strcasegreater(pivot, values[++i])) {
                }
                while (strcasegreater(values[--j], pivot)) {
                }
                if (i >= j) break;
                swapstr(values, i, j);
            }
            swapstr(values, i, hi);
            // Left part [lo, i - 1], right part [i + 1, hi].
            u32 leftn = i - lo, rightn = hi - i;
            sortrange left = {lo, i - 1, r.depth};
            sortrange right = {i + 1, hi, r.depth};
            if (leftn < 2 && rightn < 2) break;
            if (leftn < 2) {
                r = right;
            } else if (rightn < 2) {
                r = left;
            } else if (leftn < rightn) {
                stack[top++] = right;
                r = left;
            } else {
                stack[top++] = left;
                r = right;
            }
        }
    }
    rootmem()->freemem(stack);
}

// ---------------------------------------------------------------- wildcards

namespace {

// Pattern and name are NUL-terminated lower-case copies. Every step moves the
// name position forward, so the match is linear in the name (times the walk
// back to a '*').
bool wildmatch(const char* pat, const char* name) {
    if (pat[0] == '*' && pat[1] == 0) return true;
    u32 i = 0, j = 0;
    for (;;) {
        if (!name[i]) return !pat[j] || pat[j] == '*';
        if (!pat[j]) return false;
        if (pat[j] == '?' || pat[j] == name[i]) {
            i++;
            j++;
            continue;
        }
        // A mismatch falls back to the nearest '*' before j and lets it take more. For "*.txt" and
        // "a.b.txt" the first '.' is tried, 't' fails against 'b', the search resumes from there
        // and finds the second '.', and "txt" then matches to the end.
        u32 star = j;
        if (pat[j] != '*') {
            while (star > 0 && pat[star] != '*') star--;
            if (pat[star] != '*') return false;
        }
        // The '*' takes name[i] (at least one character); the character after
        // it is looked for from i + 1 on.
        char next = pat[star + 1];
        if (!next) return true;
        u32 k = i + 1;
        while (name[k] && name[k] != next) k++;
        if (!name[k]) return false;
        i = k + 1;
        j = star + 2;
    }
}

void copylower(char* d, const char* s) {  // d holds 512 bytes
    strcpy(d, s ? s : "", 511);
    str_tolower(d);
}

}  // namespace

// Works on lower-case copies, so the arguments stay unchanged; only the first 511 characters of
// each take part.
bool str_patterncaseeq_single(const char* pattern, const char* name) {
    char p[512], n[512];
    copylower(p, pattern);
    copylower(n, name);
    return wildmatch(p, n);
}

// The list is separated by commas, as in "*.txt,*.doc", and one matching item is enough. Blanks
// next to a comma belong to the item. A null or empty list matches nothing.
bool str_patterncaseeq(const char* list, const char* name) {
    if (!list || !*list) return false;
    getstringline items(list);
    items.lineend = ',';
    char item[1024];
    // Passing the same list pointer makes getline carry on where it stopped. The separator 0 can't
    // occur inside the text, so only the comma splits.
    while (items.getline(list, item, 1023, 0)) {
        if (str_patterncaseeq_single(item, name)) return true;
    }
    return false;
}

// ---------------------------------------------------------------- line iterator

getstringline::getstringline() : text(nullptr), pos(0), lineend(0) {}

// Only the pointer is kept, so the text must stay in place while the iterator is used.
getstringline::getstringline(const char* t) : text(t), pos(0), lineend(0) {}

getstringline::~getstringline() {
    text = nullptr;
    pos = 0;
    lineend = 0;
}

void getstringline::reset(const char* t) {
    text = t;
    pos = 0;
    // A line end set by the caller is lost here and must be set again, unlike in getline, which
    // keeps it when it switches to another text.
    lineend = 0;
}

// Returns a slice of the text that is not NUL-terminated, and ignores lineend. pos stays on the
// line break, which the next call skips as CR, LF or CR LF. "a\n\nb" gives "a", an empty line and
// "b"; a final line break adds no further line.
bool getstringline::getline(const char** start, unsigned& length) {
    if (!text) return false;
    if (text[pos] == '\r') pos++;
    if (text[pos] == '\n') pos++;
    if (!text[pos]) return false;
    const char* p = text + pos;
    unsigned n = 0;
    while (p[n] && p[n] != '\r' && p[n] != '\n') n++;
    *start = p;
    length = n;
    pos += (i32)n;
    return true;
}

// out needs n + 1 bytes. What does not fit into n characters is returned by the next call. At the
// end of the text out is empty and the result false.
bool getstringline::getline(const char* t, char* out, int n, char separator) {
    if (out) *out = 0;
    char end = lineend ? (char)lineend : '\n';
    // Compared by address: new contents in the same buffer go on from the old position unless
    // reset is called.
    if (t != text) {
        text = t;
        pos = 0;
    }
    if (!text || !out || !text[pos] || n <= 0) return false;
    int consumed = 0, w = 0;
    while (consumed < n) {
        char c = text[pos];
        if (!c) break;
        if (c == end) {
            pos++;
            break;
        }
        // Only a single separator splits, and it stays in the text to begin the next piece;
        // requiring consumed > 0 guarantees progress and makes text[pos - 1] valid. With ';' the
        // text "a;b;;c" gives "a" and then ";b;;c".
        if (consumed > 0 && c == separator && text[pos + 1] != separator &&
            text[pos - 1] != separator)
            break;
        pos++;
        consumed++;
        // A dropped '\r' still counts as consumed, so w can't exceed n.
        if (c != '\r') out[w++] = c;
    }
    out[w] = 0;
    return true;
}

}  // namespace tw8

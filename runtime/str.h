// Own string functions over C strings (UTF-8) and UTF-16 strings, UTF-8/UTF-16
// conversion, the case-insensitive sort of string arrays, wildcard matching
// and the line iterator `getstringline`, and the ASCII character classes that
// every parser of the system shares. Case folding is ASCII only.
#pragma once
#include "types.h"

namespace tw8 {

// ASCII character classes; any byte outside them, a negative char included,
// is in none.
inline bool isdigit(int c) { return c >= '0' && c <= '9'; }
inline bool isletter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The characters of a C identifier.
inline bool isidentstart(int c) { return isletter(c) || c == '_'; }
inline bool isidentchar(int c) { return isidentstart(c) || isdigit(c); }
// The hexadecimal digits by value, in either case.
inline constexpr char hexlower[17] = "0123456789abcdef";
inline constexpr char hexupper[17] = "0123456789ABCDEF";
// The value of a hexadecimal digit of either case, -1 for any other character.
inline int hexdigit(int c) {
    if (isdigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Reads at most max hexadecimal digits at p and moves p past them; the value
// keeps the low 32 bits of a longer number.
unsigned readhex(const char*& p, unsigned max);
inline unsigned readhex(const unsigned char*& p, unsigned max) {
    const char* q = (const char*)p;
    unsigned v = readhex(q, max);
    p = (const unsigned char*)q;
    return v;
}

unsigned strlen(const char* s);
unsigned strlen(const unsigned short* s);
bool streq(const char* a, const char* b);
bool streq(const unsigned short* a, const unsigned short* b);
bool streq(const char* a, const char* b, unsigned n);
bool strneq(const char* a, const char* b, int n);
bool streqbegin(const char* a, const char* p);
bool streqbegin(const unsigned short* a, const unsigned short* p);
bool streqbegin(const char16_t* a, const unsigned short* p);
bool streqend(const char* a, const char* s);
bool strcaseeqbegin(const char* a, const char* p);
bool strcaseeq(const unsigned short* a, const char16_t* b);
bool strcasegreater(const char* a, const char* b);
bool memeq(const void* a, const void* b, unsigned n);
unsigned char* memstr(unsigned char* buf, const char* t, int n);
char* strchr(char* s, char c);
const char* strchr(const char* s, char c);
unsigned short* strchr(unsigned short* s, char c);
char* strrchr(char* s, char c);
const char* strrchr(const char* s, char c);
char* strstr(char* s, const char* t);
const char* strstr(const char* s, const char* t);
unsigned short* strstr(unsigned short* s, const unsigned short* t);
char* strcasestr(char* s, const char* t);
const char* strcasestr(const char* s, const char* t);
char* strrstr(char* s, const char* t);
unsigned strcpy(char* d, const char* s, unsigned n);
unsigned strcpy(unsigned short* d, const unsigned short* s, unsigned n);
unsigned strcpy(unsigned short* d, const char* s, unsigned n);
void strncpyaddzero(char* d, const char* s, int n);
void strcat(char* d, const char* s, unsigned n);
void strcat(char* d, char c);
void strcat(unsigned short* d, const unsigned short* s);
void strcat(unsigned short* d, const char* s);
void str_combine(char* d, const char* a, const char* b);
void str_combine(char* d, const char* a, const char* b, const char* c);
void str_removetrailing(char* s);
void str_removelinebreak(char* s);
void str_changechars(char* s, char from, char to);
char str_chartolower(char c);
unsigned short str_chartolower_unicode(unsigned short c);
void str_tolower(char* s);
void str_tolower(unsigned short* s);
int atoi(const char* s);
unsigned hexstring2int(const char* s);
unsigned uint32tostring(unsigned v, char* out);
unsigned uint32tohexstring(unsigned v, char* out);

// UTF-8 to UTF-16: at most n characters, then a 0 unit; returns the units written.
unsigned str_utf82unicode(const char* s, unsigned short* d, unsigned n);
unsigned str_utf82unicode_ch(unsigned char b0, unsigned char b1, unsigned char b2,
                             unsigned char b3, int& extra);
// UTF-16 to UTF-8: at most n units; returns the bytes written (NUL not counted).
unsigned str_unicode2utf8(const unsigned short* s, char* d, unsigned n);
unsigned str_unicode2utf81byte(unsigned short u, char* d);

// The UTF-8 encoder that every writer of UTF-8 shares: a character below
// 0x110000 as 1 to 4 bytes, with nothing behind them; answers their number.
// Every value is encoded as it is, a lone surrogate half or 0 too: what a
// text may hold is the caller's to decide.
inline unsigned str_utf8size(u32 c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }
inline unsigned str_utf8put(u32 c, char* d) {
    if (c < 0x80) {
        d[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        d[0] = (char)(0xC0 | c >> 6);
        d[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        d[0] = (char)(0xE0 | c >> 12);
        d[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        d[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    d[0] = (char)(0xF0 | c >> 18);
    d[1] = (char)(0x80 | ((c >> 12) & 0x3F));
    d[2] = (char)(0x80 | ((c >> 6) & 0x3F));
    d[3] = (char)(0x80 | (c & 0x3F));
    return 4;
}

void qsort(char** values, unsigned count);
bool str_patterncaseeq(const char* list, const char* name);
bool str_patterncaseeq_single(const char* pattern, const char* name);

struct getstringline {
    const char* text;
    i32 pos;      // offset of the next unread byte
    u8 lineend;   // 0 means '\n'

    getstringline();
    explicit getstringline(const char* text);
    ~getstringline();
    void reset(const char* text);
    bool getline(const char** start, unsigned& length);
    bool getline(const char* text, char* out, int n, char separator);
};

}  // namespace tw8

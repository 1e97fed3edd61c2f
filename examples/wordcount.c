/* wordcount.c: counts the lines, words and characters of its input,
   and the ten most frequent words, like a small wc with a tally. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAXWORDS 4096
#define MAXLEN 64

struct entry {
    char word[MAXLEN];
    long count;
};

static struct entry table[MAXWORDS];
static int used = 0;

// The entry of a word, added on first sight; NULL when the table is full.
static struct entry* lookup(const char* w) {
    for (int i = 0; i < used; i++)
        if (strcmp(table[i].word, w) == 0) return &table[i];
    if (used == MAXWORDS) return NULL;
    strncpy(table[used].word, w, MAXLEN - 1);
    return &table[used++];
}

static int bycount(const void* a, const void* b) {
    const struct entry* x = a;
    const struct entry* y = b;
    return (y->count > x->count) - (y->count < x->count);
}

int main(int argc, char** argv) {
    FILE* in = argc > 1 ? fopen(argv[1], "r") : stdin;
    if (!in) {
        fprintf(stderr, "wordcount: cannot open \"%s\"\n", argv[1]);
        return 1;
    }
    long lines = 0, words = 0, chars = 0;
    char word[MAXLEN];
    int n = 0, c;
    while ((c = getc(in)) != EOF) {
        chars++;
        if (c == '\n') lines++;
        if (isalpha(c) || c == '\'') {
            if (n < MAXLEN - 1) word[n++] = (char)tolower(c);
            continue;
        }
        if (n) {  /* the end of a word */
            word[n] = '\0';
            struct entry* e = lookup(word);
            if (e) e->count++;
            words++;
            n = 0;
        }
    }
    qsort(table, used, sizeof table[0], bycount);
    printf("%ld lines, %ld words, %ld characters\n", lines, words, chars);
    for (int i = 0; i < used && i < 10; i++)
        printf("%8ld\t%s\n", table[i].count, table[i].word);
    return 0;
}

/* hello.c: a short C program to try the listing with:
   pdf examples/hello.c */
#include <stdio.h>

#define GREETING "Hello, \"world\""

int main(void) {
	for (int i = 0; i < 3 && GREETING[0]; i++)
		printf("%d: %s\n", i, GREETING);  // one line per round
	return 0;
}

/*
 * Mixes preprocessor lines, two continued by backslashes, with code; the last "#" begins no line.
 */
#include <stdio.h>
#define MAX(a, b) \
  ((a) > (b) ? (a) : (b))
#define BLOCK { x; \
  y; }
  #  if defined(A) /* note */
int a;
#else
int b;
#endif
x = 1; # not at the start

/* A small sample to re-indent. */
#include <stdio.h>

int count(const char *s, int ch)
{
int n = 0;
      while (*s)
  {
/* Tested first, so newlines are counted, not stopped at, when ch is '\n'. */
if (*s == ch)
n++;
else
    if (*s == '\n')
break;
s++;
}
return n;
}

int main(void)
{
  /* The count is 2, so default runs. */
  switch (count("hello, world", 'o')) {
  case 0: puts("none"); break;
  default:
      puts("some");
  }
for (int i = 0; i < 3; i++) printf("%d\n", i);
return 0;
}

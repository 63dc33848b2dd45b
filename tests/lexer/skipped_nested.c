/* Conditionals nested inside a group that #if 0 skips, and an #elif false after it:
   the group ends at its own #else, the code there is laid out again. */
#include <stdio.h>

int count(const char *s)
{
int n = 0;
#if 0
    // the old loop, it's gone {
#  ifdef UNICODE
    while (*s) { n += *s++ == '\'';
#  else
    while (*s) { n += *s++ == '"';
#  endif
#elif false
    don't { look
#else
while (*s)
if (*s++ == '{')
n++;
#endif
return n;
}

int main(void)
{
printf("%d\n", count("{'}{"));
return 0;
}

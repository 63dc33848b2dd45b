/* A group that #if 0 skips, with an apostrophe and braces in it, before code with
   character literals: none of it may change what the compiler reads. */
#include <stdio.h>

#if 0
It's an old note about braces { that never close, and a quote " too.
#endif

static int is_brace(int c)
{
if (c == '{' || c == '}')
return 1;
#if 0 /* kept for the record */
    it's half-written { "
#else
printf("a; b { c }\n");
#endif
return c == '\'';
}

int main(void)
{
int n = 0;
for (int c = 0;
#if 0
     c < '(' isn't it;
#endif
     c < 128; c++)
n += is_brace(c);
printf("%d\n", n);
return 0;
}

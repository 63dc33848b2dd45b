/* A line comment that a backslash continues: the next line is comment too, with its
   apostrophe and brace. */
#include <stdio.h>

int main(void)
{
int c = '{'; // files go to C:\tmp\
it's where the logs { are
if (c == '{')
printf("%c\n", c);
return 0;
}

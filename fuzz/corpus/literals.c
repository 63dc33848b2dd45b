/* Hides braces, semicolons, comment marks and escaped quotes in literals, where they are plain
   text. */
void f()
{
s = "it's { ; } /* not */ // not";
c = '"';
d = '\'';
e = "ab\
   cd";
t = "abc"   /* part 1 */
"def";
puts("a"
"b");
u = "\\";
}

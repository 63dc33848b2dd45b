int f()
{
// indro-fmt off
  a  =  1;
s = R"x(
// indro-fmt on
)x";
/* indro-fmt on */
if (a) {
#if 0
// indro-fmt off
#endif
x;
}
}

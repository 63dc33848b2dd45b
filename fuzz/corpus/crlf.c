int f()
{
if (a)
x = 1;
}

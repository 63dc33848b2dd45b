/* Chains if and else without braces, then with them, then nests an if under a while. */
int f(int a, int b)
{
if (a)
x = 1;
else if (b)
x = 2;
else
x = 3;
if (a) {
y = 1;
} else {
y = 2;
}
while (a--)
if (b)
z();
return x;
}

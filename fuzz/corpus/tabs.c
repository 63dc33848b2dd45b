/* Starts from tab-indented lines, with the braceless if and else bodies one tab deeper. */
int f()
{
	if (a)
		b;
	else
		c;
}

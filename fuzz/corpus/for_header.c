/* Puts semicolons and parentheses inside quotes, where they must not end a for header. */
void g(char *s)
{
for (i = 0; s[i] != ';' && s[i] != ')'; i++)
n++;
for (p = "a;b)"; *p; p++) {
q = '\'';
}
for (;;)
break;
for (i = 0;
i < (n + 1);
i++)
t += f(i);
}

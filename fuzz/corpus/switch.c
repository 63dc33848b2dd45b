/* Sets label colons beside a quoted ':' and the colon of a conditional. */
int h(int c)
{
switch (c) {
case 'a':
case ':':
return 1;
default:
break;
}
again:
c = c ? c : 1;
goto again;
}

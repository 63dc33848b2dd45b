/*************
 * Title     *
 *************/
void f()
{
  /* first line
     second line

  */
x = 1;   /* trailing */
y = 2; /* spans
   two lines */
	/*
	 * text
	 */
x = 1;	/* c */
z = a /* why */ + b;
w = a // note
+ b;
} /* end */ // close
/**/ /* a */ /* b */

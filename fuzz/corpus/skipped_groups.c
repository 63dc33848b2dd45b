int f(int c)
{
#if 0
    it's off: { "quote
#  ifdef A
    } /* #endif */ 'x' // #else \
#endif
    #  endif
#elif false /* none */
    don't
#else
    if (c)
        return c == '{';
#endif
    for (c = 0;
#if 0
         c < '(';
#endif
         c++)
        g(); // C:\tmp\
it's a comment too {
    return '}';
}

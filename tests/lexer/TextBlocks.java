// Text blocks where Java code puts them: assigned, passed, concatenated, in a for header,
// with escaped quotes, an escaped line end, blanks after the opening quotes and tabs.
package fixture;

class TextBlocks {
static final String HELLO = """
    Hello, "{0}";
      { not a block }
    """;

String query(int id) {
if (id > 0)
return """
        SELECT * FROM t WHERE id = %d; -- "quoted" \"""
        """.formatted(id);
String s = """   
	tab;
    one \
    line
    \"""; ""\""
    """ + """
  x""";
for (String rest = """
    a;
    b)
    """; !rest.isEmpty(); rest = rest.substring(1)) {
s += rest.charAt(0);
}
char c = '"';
String t = "not \"\"\" a block";
return s + c + t + """
    /* not a comment */ // nor this
    """;
}
}

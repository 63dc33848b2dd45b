#!/usr/bin/env python3
"""Writes real-looking C, C++ and Java source for the benchmarks, the same bytes for the same seed.

  gen_corpus.py --mb 100 -o big.cpp                   one file of about 100 MB
  gen_corpus.py --lines 2000 --lang c -o typical.c    one C file of about 2,000 lines
  gen_corpus.py --files 2000 --dir small/             2,000 small files (.c, .cpp, .java)

The code has functions, nested blocks, if/else chains without braces, for headers, switch and
case, both kinds of comments, string and character literals with escapes, preprocessor lines,
classes, templates and Java classes, statements broken over several lines, indented in several
styles (and sometimes not at all), a few units with CR LF line ends.
Every line is shorter than 200 characters, no literal spans a line and no line outside a
preprocessor line ends in a backslash, so a formatter's limit on the length of a literal is
never reached.
"""

import argparse
import os
import random
import sys

MAX_LINE = 199

NOUNS = ("count buf len size node list item key value index table entry name path file line "
         "state flags mode pos offset width height total result status error data next prev "
         "head tail root parent child depth level limit start end first last cursor block "
         "chunk page frame token word text input output source target cache queue stack").split()
VERBS = ("get set find read write parse load store push pop init free open close check "
         "update reset apply merge split copy move scan emit build visit insert remove "
         "lookup resolve flush drain fill grow shrink sort hash compare").split()
CTYPES = ("int unsigned long size_t char double float short int32_t uint8_t uint32_t "
          "int64_t ssize_t off_t").split()
CXXTYPES = ("int std::size_t double bool char std::string std::uint32_t long auto "
            "std::vector<int> std::string_view").split()
JTYPES = "int long double boolean char String Object byte short float".split()
JCLASSES = ("List<String> Map<String, Integer> Set<Long> Optional<String> StringBuilder "
            "ArrayList<Integer> Deque<Node>").split()
WORDS = ("the a of to in is it for on with as this that be by are from at not or we can "
         "if when then each every one two new old next last first check value buffer "
         "state count line file name input output result error case block loop table "
         "entry list node keep skip stop start end move copy read write free sort hash "
         "return here must only never always still again before after until while").split()
MACROS = "MAX_LEN BUF_SIZE DEBUG NDEBUG HAVE_CONFIG_H USE_THREADS TABLE_SIZE VERSION".split()
HEADERS_C = ("stdio.h stdlib.h string.h ctype.h errno.h stddef.h stdint.h assert.h "
             "limits.h unistd.h fcntl.h").split()
HEADERS_CXX = ("vector string map memory algorithm iostream sstream unordered_map "
               "cstdint cstring functional utility").split()
JIMPORTS = ("java.util.List java.util.Map java.util.HashMap java.util.ArrayList "
            "java.io.IOException java.io.InputStream java.util.Optional "
            "java.util.concurrent.ConcurrentHashMap java.nio.file.Path").split()

# Literals with escapes of every common kind; the generator picks from these and from
# sentences of WORDS.
C_FORMATS = ('"%d\\n"', '"%s: %d\\n"', '"error: %s\\n"', '"\\t%-8s %5lu\\n"', '"\\"%s\\"\\n"',
             '"path\\\\to\\\\file"', '"a\\tb\\tc"', '"\\x1b[0m"', '"\\101\\102"', '""',
             '"{ not a brace }"', '"; not an end"', '"/* not a comment */"',
             '"// not a comment either"', '"it\'s"', '"(unbalanced"', '"case 1:"')
CHARS = ("'a'", "'\\n'", "'\\t'", "'\\''", "'\"'", "'\\\\'", "'\\0'", "'{'", "'}'", "';'",
         "'('", "')'", "':'", "'/'", "'*'", "'#'", "'\\x7f'", "' '", "'?'")


class Gen:
    def __init__(self, seed, only=None):
        self.r = random.Random(seed)
        self.only = only  # "c", "cpp" or "java": every unit in that language
        self.out = []  # (depth, text); depth -1: column 0 whatever the style
        self.lang = "c"

    # ------------------------------------------------------------ words

    def ident(self):
        r = self.r
        k = r.random()
        if k < 0.4:
            return r.choice(NOUNS)
        if k < 0.7:
            return r.choice(VERBS) + "_" + r.choice(NOUNS) if self.lang == "c" else \
                r.choice(VERBS) + r.choice(NOUNS).capitalize()
        if k < 0.85:
            return r.choice(NOUNS) + str(r.randrange(10))
        return r.choice("ijknpqsxyz")

    def func_name(self):
        r = self.r
        if self.lang == "c":
            return r.choice(VERBS) + "_" + r.choice(NOUNS)
        return r.choice(VERBS) + r.choice(NOUNS).capitalize()

    def sentence(self, lo=2, hi=10):
        r = self.r
        return " ".join(r.choice(WORDS) for _ in range(r.randint(lo, hi)))

    def string_lit(self):
        r = self.r
        k = r.random()
        if self.lang == "java":
            if k < 0.6:
                return '"' + self.sentence(1, 6).capitalize() + r.choice(("", ": ", "\\n", "\\t")) + '"'
            return r.choice(('"\\"quoted\\""', '"tab\\there"', '"C:\\\\temp"', '"{}"', '"; "',
                             '"a/b"', '"x == y ? 1 : 0"', '"\\u00e9t\\u00e9"', '""'))
        if k < 0.5:
            return r.choice(C_FORMATS)
        return '"' + self.sentence(1, 7) + r.choice(("", "\\n", ": %d\\n", "\\t", " (%s)")) + '"'

    def char_lit(self):
        return self.r.choice(CHARS)

    # ------------------------------------------------------------ expressions

    def atom(self):
        r = self.r
        k = r.random()
        if k < 0.45:
            return self.ident()
        if k < 0.65:
            return str(r.choice((0, 1, 2, 8, 16, 42, 100, 255, 1024)))
        if k < 0.75:
            return self.ident() + "[" + self.ident() + "]"
        if k < 0.85:
            if self.lang == "java":
                return self.ident() + "." + self.ident()
            return self.ident() + ("->" if self.lang == "c" else ".") + self.ident()
        if k < 0.92:
            return self.char_lit()
        return r.choice(MACROS) if self.lang != "java" else r.choice(("null", "true", "false", "this.count"))

    def expr(self, d=0):
        r = self.r
        k = r.random()
        if d > 1 or k < 0.35:
            return self.atom()
        if k < 0.65:
            return self.expr(d + 1) + " " + r.choice(("+", "-", "*", "/", "%", "&", "|", "<<", ">>")) + " " + self.atom()
        if k < 0.8:
            return self.call(d + 1)
        if k < 0.9:
            return "(" + self.expr(d + 1) + ")"
        return self.cond(d + 1) + " ? " + self.atom() + " : " + self.atom()

    def callee(self):
        r = self.r
        name = self.func_name()
        if self.lang == "java" and r.random() < 0.5:
            return self.ident() + "." + name
        if self.lang == "cpp" and r.random() < 0.3:
            return r.choice(("std::min", "std::max", "std::move", "util::" + name, "detail::" + name))
        return name

    def arg(self, d=0):
        return self.string_lit() if self.r.random() < 0.2 else self.expr(d + 1)

    def call(self, d=0):
        args = [self.arg(d) for _ in range(self.r.randrange(4))]
        return self.callee() + "(" + ", ".join(args) + ")"

    def short(self, make, limit):
        while True:
            text = make()
            if len(text) <= limit:
                return text

    def cond(self, d=0):
        # Kept short so that a header with its indentation stays well inside a line.
        return self.short(lambda: self._cond(d), 80)

    def _cond(self, d=0):
        r = self.r
        k = r.random()
        if k < 0.5:
            return self.atom() + " " + r.choice(("==", "!=", "<", ">", "<=", ">=")) + " " + self.atom()
        if k < 0.65:
            return "!" + self.ident()
        if k < 0.8 and d < 2:
            return self._cond(d + 1) + r.choice((" && ", " || ")) + self._cond(d + 1)
        if k < 0.9:
            return self.call(d + 1)
        if self.lang == "java":
            return self.ident() + ".equals(" + self.string_lit() + ")"
        return "strcmp(" + self.ident() + ", " + self.string_lit() + ") == 0"

    def decl_type(self):
        r = self.r
        if self.lang == "c":
            return r.choice(CTYPES) + r.choice(("", "", "", " *"))
        if self.lang == "cpp":
            return r.choice(CXXTYPES) + r.choice(("", "", "&", "*"))
        return r.choice(JTYPES) if r.random() < 0.7 else r.choice(JCLASSES)

    # ------------------------------------------------------------ statements

    def emit(self, depth, text):
        self.out.append((depth, text))

    def trailing(self, text):
        r = self.r
        k = r.random()
        if len(text) > 90:
            return text
        if k < 0.08:
            return text + "  // " + self.sentence(1, 6)
        if k < 0.12:
            return text + " /* " + self.sentence(1, 5) + " */"
        return text

    def simple(self, decl=True):
        # decl False: no declaration, for the one statement under a header.
        return self.short(lambda: self._simple(decl), 100)

    def _simple(self, decl):
        r = self.r
        k = r.random()
        if not decl and (0.25 <= k < 0.4 or k >= 0.94):
            k = 0.1
        lang = self.lang
        if k < 0.25:
            return self.ident() + " " + r.choice(("=", "+=", "-=", "|=", "&=")) + " " + self.expr() + ";"
        if k < 0.4:
            init = self.string_lit() if r.random() < 0.2 else self.expr()
            return self.decl_type() + " " + self.ident() + " = " + init + ";"
        if k < 0.55:
            return self.call() + ";"
        if k < 0.65:
            if lang == "c":
                return "printf(" + r.choice(C_FORMATS) + ", " + self.ident() + ");"
            if lang == "cpp":
                return "std::cout << " + self.string_lit() + " << " + self.ident() + " << '\\n';"
            return "System.out.println(" + self.string_lit() + " + " + self.ident() + ");"
        if k < 0.72:
            return r.choice(("++", "--")) + self.ident() + ";" if r.random() < 0.5 else self.ident() + r.choice(("++", "--")) + ";"
        if k < 0.78:
            return "return " + self.expr() + ";"
        if k < 0.82:
            return r.choice(("break;", "continue;", "return;"))
        if k < 0.88:
            return self.ident() + " = " + self.cond() + " ? " + self.atom() + " : " + self.atom() + ";"
        if k < 0.94:
            if lang == "java":
                return "throw new IllegalStateException(" + self.string_lit() + " + " + self.ident() + ");"
            return self.ident() + "[" + self.ident() + "++] = " + self.char_lit() + ";"
        return self.decl_type() + " " + self.ident() + ";"

    def open_brace(self, depth, head):
        if self.allman:
            self.emit(depth, head)
            self.emit(depth, "{")
        else:
            self.emit(depth, head + " {")

    def block(self, depth, budget):
        n = self.r.randint(1, max(1, min(budget, 8)))
        for _ in range(n):
            self.statement(depth, budget - n)

    def body_or_single(self, depth, head, budget):
        # A header with a braced body, or with one statement on the next line.
        if self.r.random() < 0.4 or budget <= 0:
            self.emit(depth, head)
            self.emit(depth + 1, self.trailing(self.simple(False)))
        else:
            self.open_brace(depth, head)
            self.block(depth + 1, budget - 1)
            self.emit(depth, "}")

    def statement(self, depth, budget):
        r = self.r
        lang = self.lang
        if budget <= 0 or depth > 9:
            self.emit(depth, self.trailing(self.simple()))
            return
        k = r.random()
        if k < 0.35:
            self.emit(depth, self.trailing(self.simple()))
        elif k < 0.45:
            # an if/else chain without braces
            self.emit(depth, "if (" + self.cond() + ")")
            self.emit(depth + 1, self.simple(False))
            for _ in range(r.randrange(3)):
                self.emit(depth, "else if (" + self.cond() + ")")
                self.emit(depth + 1, self.simple(False))
            if r.random() < 0.6:
                self.emit(depth, "else")
                self.emit(depth + 1, self.simple(False))
        elif k < 0.52:
            self.emit(depth, "if (" + self.short(self.cond, 50) + ") " + self.short(lambda: self.simple(False), 60))
        elif k < 0.62:
            self.body_or_single(depth, "if (" + self.cond() + ")", budget)
            if r.random() < 0.5:
                if self.allman or self.out[-1] != (depth, "}") or r.random() < 0.3:
                    self.body_or_single(depth, "else", budget - 1)
                else:
                    self.out[-1] = (depth, "} else {")
                    self.block(depth + 1, budget - 1)
                    self.emit(depth, "}")
        elif k < 0.7:
            # Only counted loops: a header without ";" (a range-based for) has the formatter
            # read on to the next unbalanced ")" as part of the header, which would make the
            # rest of the file one header.
            v = r.choice("ijk")
            t = "int " if lang != "c" or r.random() < 0.5 else ""
            k = r.random()
            if k < 0.6:
                head = "for (" + t + v + " = 0; " + v + " < " + self.atom() + "; " + v + "++)"
            elif k < 0.8:
                head = "for (" + t + v + " = " + self.atom() + "; " + v + " > 0; " + v + " -= " + self.atom() + ")"
            else:
                head = "for (;;)"
            self.body_or_single(depth, head, budget)
        elif k < 0.75:
            self.body_or_single(depth, "while (" + self.cond() + ")", budget)
        elif k < 0.78:
            self.open_brace(depth, "do")
            self.block(depth + 1, budget - 1)
            self.emit(depth, "} while (" + self.cond() + ");")
        elif k < 0.85:
            self.switch(depth, budget)
        elif k < 0.9:
            self.comment(depth)
            self.statement(depth, budget - 1)
        elif k < 0.93 and lang != "java":
            self.emit(-1, r.choice(("#ifdef ", "#ifndef ", "#if defined ")) + r.choice(MACROS))
            self.emit(depth, self.simple())
            if r.random() < 0.3:
                self.emit(-1, "#else")
                self.emit(depth, self.simple())
            self.emit(-1, "#endif")
        elif k < 0.96 and lang == "java":
            self.open_brace(depth, "try")
            self.block(depth + 1, budget - 1)
            self.open_brace(depth, "} catch (" + r.choice(("IOException", "RuntimeException", "Exception")) + " e)")
            self.emit(depth + 1, self.simple())
            self.emit(depth, "}")
        elif k < 0.96 and lang == "cpp":
            self.emit(depth, "auto " + self.ident() + " = [&](int " + self.ident() + ") { return " + self.expr() + "; };")
        elif r.random() < 0.7:
            self.wrapped(depth)
        else:
            self.emit(depth, "")
            self.emit(depth, self.simple())

    def wrapped(self, depth):
        # One statement over several lines, broken after a comma or an operator, the
        # continuation lines indented two levels deeper.
        r = self.r
        cont = depth + 2
        k = r.random()
        if k < 0.35:
            args = [self.short(self.arg, 40) for _ in range(r.randint(3, 6))]
            cut = r.randint(1, len(args) - 1)
            self.emit(depth, self.callee() + "(" + ", ".join(args[:cut]) + ",")
            self.emit(cont, ", ".join(args[cut:]) + ");")
        elif k < 0.55:
            self.emit(depth, "if (" + self.cond() + r.choice((" &&", " ||")))
            self.emit(cont, self.cond() + ")")
            self.emit(depth + 1, self.simple(False))
        elif k < 0.7:
            self.emit(depth, self.decl_type() + " " + self.ident() + " = " + self.atom() + ",")
            self.emit(cont, self.ident() + " = " + self.expr() + ";")
        elif k < 0.85:
            parts = [self.string_lit() if r.random() < 0.5 else self.atom() for _ in range(r.randint(2, 4))]
            self.emit(depth, self.ident() + " = " + parts[0] + " +")
            for p in parts[1:-1]:
                self.emit(cont, p + " +")
            self.emit(cont, parts[-1] + ";")
        elif self.lang == "java":
            self.emit(depth, "return " + self.ident() + "." + self.func_name() + "(" + self.atom() + ")")
            for _ in range(r.randint(1, 3)):
                self.emit(cont, "." + self.func_name() + "(" + self.arg() + ")")
            self.emit(cont, ".build();")
        else:
            self.emit(depth, "static const int " + self.ident() + "[] = {")
            for _ in range(r.randint(1, 4)):
                self.emit(depth + 1, ", ".join(str(r.randrange(1000)) for _ in range(r.randint(1, 8))) + ",")
            self.emit(depth, "};")

    def switch(self, depth, budget):
        r = self.r
        self.open_brace(depth, "switch (" + self.ident() + ")")
        for _ in range(r.randint(1, 5)):
            lab = r.choice((str(r.randrange(64)), self.char_lit(), r.choice(MACROS) if self.lang != "java" else "KIND_" + str(r.randrange(9))))
            self.emit(depth + self.case_in, "case " + lab + ":")
            for _ in range(r.randint(0, 3)):
                self.emit(depth + self.case_in + 1, self.simple())
            if r.random() < 0.2 and budget > 1:
                self.statement(depth + self.case_in + 1, budget - 2)
            self.emit(depth + self.case_in + 1, "break;")
        if r.random() < 0.6:
            self.emit(depth + self.case_in, "default:")
            self.emit(depth + self.case_in + 1, self.simple())
        self.emit(depth, "}")

    def comment(self, depth):
        r = self.r
        k = r.random()
        if k < 0.5:
            self.emit(depth, "// " + self.sentence(2, 12))
        elif k < 0.75:
            self.emit(depth, "/* " + self.sentence(2, 10) + " */")
        else:
            self.emit(depth, "/*")
            for _ in range(r.randint(1, 4)):
                self.emit(depth, " * " + self.sentence(3, 12))
            self.emit(depth, " */")

    def doc_comment(self, depth):
        r = self.r
        self.emit(depth, "/**")
        self.emit(depth, " * " + self.sentence(4, 12).capitalize() + ".")
        for _ in range(r.randrange(3)):
            self.emit(depth, " * " + r.choice(("@param ", "@return ", "")) + self.sentence(2, 8))
        self.emit(depth, " */")

    # ------------------------------------------------------------ units

    def params(self):
        r = self.r
        return ", ".join(self.decl_type() + " " + self.ident() for _ in range(r.randrange(4)))

    def function(self, depth, head_prefix=""):
        r = self.r
        if r.random() < 0.4:
            self.comment(depth) if self.lang != "java" else self.doc_comment(depth)
        if self.lang == "java" and r.random() < 0.2:
            self.emit(depth, "@Override")
        ret = "void" if r.random() < 0.3 else self.decl_type()
        head = head_prefix + ret + " " + self.func_name() + "(" + self.params() + ")"
        if self.lang == "cpp" and r.random() < 0.2:
            head += " const"
        if self.lang == "java" and r.random() < 0.15:
            head += " throws IOException"
        self.open_brace(depth, head)
        for _ in range(r.randint(2, 9)):
            self.statement(depth + 1, r.randint(1, 7))
        self.emit(depth, "}")
        self.emit(depth, "")

    def c_unit(self):
        r = self.r
        self.lang = "c"
        if r.random() < 0.3:
            self.comment(0)
        for h in r.sample(HEADERS_C, r.randint(0, 3)):
            self.emit(-1, "#include <" + h + ">")
        if r.random() < 0.3:
            m = r.choice(MACROS)
            self.emit(-1, "#define " + m + "(a, b) \\")
            self.emit(-1, "    do { if ((a) > (b)) (a) = (b); } while (0)")
        if r.random() < 0.3:
            self.emit(-1, "#define " + r.choice(MACROS) + " " + str(r.choice((64, 256, 4096))))
        if r.random() < 0.25:
            name = r.choice(NOUNS)
            self.emit(0, "struct " + name + " {")
            for _ in range(r.randint(1, 5)):
                self.emit(1, self.decl_type() + r.choice((" ", "\t", "\t\t")) + self.ident() + ";" + r.choice(("", "\t/* " + self.sentence(1, 4) + " */")))
            self.emit(0, "};")
            self.emit(0, "")
        if r.random() < 0.2:
            self.emit(0, "static const char *" + self.ident() + "_names[] = {")
            for _ in range(r.randint(1, 4)):
                self.emit(1, self.string_lit() + ", " + self.string_lit() + ",")
            self.emit(0, "};")
        if r.random() < 0.2:
            names = [r.choice(NOUNS).upper() + "_" + str(i) for i in range(r.randint(2, 6))]
            if r.random() < 0.5:
                self.emit(0, "enum " + r.choice(NOUNS) + "_kind { " + ", ".join(names) + " };")
            else:
                self.emit(0, "enum " + r.choice(NOUNS) + "_kind {")
                for n in names[:-1]:
                    self.emit(1, n + r.choice(("", " = " + str(r.randrange(100)))) + ",")
                self.emit(1, names[-1])
                self.emit(0, "};")
        for _ in range(r.randint(1, 3)):
            self.function(0, r.choice(("", "", "static ", "static inline ")))

    def cpp_unit(self):
        r = self.r
        self.lang = "cpp"
        for h in r.sample(HEADERS_CXX, r.randint(0, 3)):
            self.emit(-1, "#include <" + h + ">")
        ns = r.random() < 0.5
        if ns:
            self.emit(0, "namespace " + r.choice(("util", "detail", "core", "io", "text")) + " {")
            self.emit(0, "")
        cls = r.choice(NOUNS).capitalize() + r.choice(("", "Table", "Reader", "Writer", "Cache"))
        if r.random() < 0.4:
            self.emit(0, "template <typename T" + r.choice(("", ", typename U", ", std::size_t N")) + ">")
        self.open_brace(0, "class " + cls + r.choice(("", " : public Base", " final")))
        self.emit(self.access_in, "public:")
        self.emit(1, "explicit " + cls + "(int " + self.ident() + ") : " + self.ident() + "_(0), " + self.ident() + "_(nullptr) {}")
        self.emit(1, "~" + cls + "() = default;")
        for _ in range(r.randint(1, 3)):
            self.function(1, r.choice(("", "", "virtual ", "static ", "inline ")))
        self.emit(self.access_in, "private:")
        for _ in range(r.randint(1, 4)):
            self.emit(1, self.decl_type() + " " + self.ident() + "_;" + r.choice(("", "", "  // " + self.sentence(1, 5))))
        self.emit(0, "};")
        self.emit(0, "")
        for _ in range(r.randint(0, 2)):
            self.function(0, cls + "::" if r.random() < 0.3 else "")
        if ns:
            self.emit(0, "}  // namespace")
            self.emit(0, "")

    def java_unit(self):
        r = self.r
        self.lang = "java"
        self.emit(0, "package com.example." + r.choice(NOUNS) + ";")
        self.emit(0, "")
        for imp in r.sample(JIMPORTS, r.randint(1, 4)):
            self.emit(0, "import " + imp + ";")
        self.emit(0, "")
        self.doc_comment(0)
        cls = r.choice(NOUNS).capitalize() + r.choice(("Service", "Handler", "Parser", "Util", ""))
        self.open_brace(0, "public " + r.choice(("", "final ", "abstract ")) + "class " + cls + r.choice(("", " extends Base", " implements Runnable")))
        for _ in range(r.randint(1, 4)):
            init = r.choice((" = 0", " = null", " = new HashMap<>()", " = " + self.string_lit(), ""))
            self.emit(1, r.choice(("private ", "private static final ", "protected ", "")) + self.decl_type() + " " + self.ident() + init + ";")
        self.emit(1, "")
        for _ in range(r.randint(1, 4)):
            self.function(1, r.choice(("public ", "private ", "protected static ", "public synchronized ")))
        self.emit(0, "}")
        self.emit(0, "")

    def unit(self):
        # A unit with a line too long for the limit is dropped and another one made.
        while True:
            lang, lines = self.one_unit()
            if max(len(line) for line in lines) <= MAX_LINE:
                return lang, lines

    def one_unit(self):
        r = self.r
        # A style per unit: width and brace placement, and now and then no indentation
        # at all or ragged indentation, as in pasted or generated code.
        style = r.random()
        self.allman = r.random() < 0.3
        self.case_in = r.choice((0, 1))
        self.access_in = r.choice((0, 0, 1))
        self.out = []
        lang = self.only or r.choice(("c", "c", "cpp", "cpp", "java"))
        if lang == "c":
            self.c_unit()
        elif lang == "cpp":
            self.cpp_unit()
        else:
            self.java_unit()
        if style < 0.55:
            unit_s = "    "
        elif style < 0.7:
            unit_s = "\t"
        elif style < 0.85:
            unit_s = "  "
        else:
            unit_s = None
        lines = []
        for depth, text in self.out:
            if depth <= 0 or not text:
                lines.append(text)
                continue
            if r.random() < 0.03:
                text += r.choice((" ", "   ", "\t", " \t", "\t ", "\t\t"))
            if unit_s is None:
                lines.append(" " * r.randrange(0, 9) + text if style < 0.95 else text)
            else:
                lines.append(unit_s * depth + text)
        if r.random() < 0.05:
            lines = [line + "\r" for line in lines]
        return lang, lines


def check(lines):
    for n, line in enumerate(lines):
        if len(line) > MAX_LINE:
            raise SystemExit("generated line %d is %d characters long" % (n + 1, len(line)))


def write_size(path, seed, nbytes=None, nlines=None, only=None):
    g = Gen(seed, only)
    total = 0
    count = 0
    f = sys.stdout.buffer if path == "-" else open(path, "wb")
    try:
        while (nbytes is not None and total < nbytes) or (nlines is not None and count < nlines):
            _, lines = g.unit()
            check(lines)
            data = ("\n".join(lines) + "\n").encode()
            f.write(data)
            total += len(data)
            count += len(lines)
    finally:
        if f is not sys.stdout.buffer:
            f.close()
    return total


def write_files(directory, seed, nfiles):
    os.makedirs(directory, exist_ok=True)
    g = Gen(seed)
    ext = {"c": ".c", "cpp": ".cpp", "java": ".java"}
    for i in range(nfiles):
        lang, lines = g.unit()
        check(lines)
        with open(os.path.join(directory, "f%04d%s" % (i, ext[lang])), "wb") as f:
            f.write(("\n".join(lines) + "\n").encode())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--mb", type=float, help="size of the one file in MB (10^6 bytes)")
    ap.add_argument("--lines", type=int, help="length of the one file in lines")
    ap.add_argument("--files", type=int, help="number of small files to write into --dir")
    ap.add_argument("--dir", help="directory for --files")
    ap.add_argument("--lang", choices=("mixed", "c", "cpp", "java"), default="mixed",
                    help="language of the one file (default: C, C++ and Java units mixed)")
    ap.add_argument("-o", "--output", default="-", help="file for --mb or --lines (default: stdout)")
    a = ap.parse_args()
    if a.files is not None:
        if not a.dir:
            ap.error("--files needs --dir")
        write_files(a.dir, a.seed, a.files)
    elif a.mb is not None or a.lines is not None:
        write_size(a.output, a.seed, None if a.mb is None else int(a.mb * 1e6), a.lines,
                   None if a.lang == "mixed" else a.lang)
    else:
        ap.error("give --mb, --lines or --files")


if __name__ == "__main__":
    main()

// Whole runs of the engine on text in memory: how a run ends, unbounded nesting and
// line length, unusual bytes, and the literal limit.
#include <gtest/gtest.h>

#include <string>

#include "formatter.h"
#include "rig.h"

using indro::format_text;
using indro::Outcome;
using indro::Status;

namespace {

// Formats one text with the settings 4 and 0 that the tests here share; the expected texts below
// indent by 4 blanks a level. The outcome goes to a local first, so a test that looks at the text
// alone can leave out the pointer, and a null pointer is not written through.
std::string run(const std::string& in, Outcome* o = nullptr) {
    Outcome local;
    std::string out = format_text(in, 4, 0, &local);
    if (o) *o = local;
    return out;
}

// Input and expected text are std::string and not C strings because a row may hold a NUL byte.
// That row gives its length, 6, explicitly; without it the text would be cut after the 0xFF byte.
struct RunCase {
    const char* label;
    std::string input;
    std::string expected;
};

// One instance runs for each row of the table below, so a failing row does not keep the others
// from running.
class RunTable : public testing::TestWithParam<RunCase> {};

// Checks the text and the way the run ended. Input that stops inside a comment, a for header or a
// skipped group must still end as done, so a row that expects overflow or another status does not
// belong in this table.
TEST_P(RunTable, FormatsAndEnds) {
    const RunCase& t = GetParam();
    Outcome o;
    EXPECT_EQ(run(t.input, &o), t.expected) << t.label;
    EXPECT_EQ(o.status, Status::done) << t.label;
}

// Some rows differ by details that are easy to lose. A line comment after code gets a line end at
// the end of input, while one alone on its line does not. The body of a for header written on one
// line is indented by 4 blanks, but by 8 when a line end falls inside the header, as in the two
// rows with line comments there. The last row is the longest literal that passes: the opening
// quote and 246 characters make 247, and the closing quote does not push it over.
INSTANTIATE_TEST_SUITE_P(
    Engine, RunTable,
    testing::Values(
        RunCase{"empty input", "", ""},
        RunCase{"a last line without a line end is indented",
                "int f()\n{\nx = 1", "int f()\n{\n    x = 1"},
        RunCase{"end of input inside a preprocessor line", "#define A 1", "#define A 1"},
        RunCase{"end of input inside a block comment", "f()\n{\n/* abc", "f()\n{\n    /* abc"},
        RunCase{"end of input inside a line comment", "x;\n// c", "x;\n// c"},
        RunCase{"end of input in a line comment after code", "x; // c", "x; // c\n"},
        RunCase{"end of input inside a for header", "for (i = 0; i <", "for (i = 0; i <"},
        RunCase{"end of input inside the first half of a for header", "for (i = 0", "for (i = 0"},
        RunCase{"end of input after a backslash", "x = \\", "x = \\"},
        RunCase{"a ; and ) in a block comment of a for header count for nothing",
                "for (i = 0 /* ; */; /* it's ) */ i < n; i++)\nx;\n",
                "for (i = 0 /* ; */; /* it's ) */ i < n; i++)\n    x;\n"},
        RunCase{"a line comment in a for header ends at its line end",
                "for (i = 0; // it's )\ni < n; i++)\nx;\n", "for (i = 0; // it's )\ni < n; i++)\n        x;\n"},
        RunCase{"a backslash continues a line comment in a for header",
                "for (i = 0; // a \\\n) it's\ni < n; i++)\nx;\n",
                "for (i = 0; // a \\\n) it's\ni < n; i++)\n        x;\n"},
        RunCase{"end of input inside a block comment in a for header", "for (i = 0; /* it's", "for (i = 0; /* it's"},
        RunCase{"end of input inside a line comment in a for header", "for (x : v // it's", "for (x : v // it's"},
        RunCase{"a quote after a backslash in code opens a literal",
                "x = \\\"a; b {\";\ny;\n", "x = \\\"a; b {\";\ny;\n"},
        RunCase{"a quote after a backslash in a for header opens a literal",
                "for (s = \\\"; \"; *s; s++)\nx;\n", "for (s = \\\"; \"; *s; s++)\n    x;\n"},
        RunCase{"a /= after a ; stays whole", "x; /= 2;\n", "x; /=\n2;\n"},
        RunCase{"a /= after a label or a } stays whole", "l: /= 3;\n{ } /=4;\n", "l: /=\n3;\n{ \n} /=\n4;\n"},
        RunCase{"a lone closing brace stays at depth 0",
                "}\n{\nx;\n}\n", "}\n{\n    x;\n}\n"},
        RunCase{"many closing braces without opening ones", "}}}\nx;\n", "}\n}\n}\nx;\n"},
        RunCase{"NUL and 0xFF bytes are copied", std::string("a\xff\0b;\n", 6), std::string("a\xff\0b;\n", 6)},
        RunCase{"0xFF at the start of a line after a header",
                "int f()\n{\nif (a)\n\xff;\n}\n", "int f()\n{\n    if (a)\n        \xff;\n}\n"},
        RunCase{"lone carriage returns end lines", "a;\rb;\r", "a;\nb;\n"},
        RunCase{"a line comment ends at a lone carriage return", "// c\rx;\r", "// c\nx;\n"},
        RunCase{"CRs before line feeds are dropped", "a;\r\nb;\r\n", "a;\nb;\n"},
        RunCase{"CR LF lines are no continuation lines",
                "int f()\r\n{\r\nx = a\r\n+ b;\r\n}\r\n", "int f()\n{\n    x = a\n    + b;\n}\n"},
        RunCase{"a continued directive is copied whole",
                "#define M(x) { \\\n  a; \\\n}\nint y;\n", "#define M(x) { \\\n  a; \\\n}\nint y;\n"},
        RunCase{"a double backslash continues a directive", "#define S \\\\\nx;\n", "#define S \\\\\nx;\n"},
        RunCase{"blanks after a backslash: the directive goes on",
                "#define M { \\ \n  a; }\nx;\n", "#define M { \\ \n  a; }\nx;\n"},
        RunCase{"blanks after a backslash: the code line goes on",
                "f()\n{\nx = ab\\\t\n  cd;\n}\n", "f()\n{\n    x = ab\\\t\n  cd;\n}\n"},
        RunCase{"the next line of a literal is written as it stands",
                "int f()\n{\ns = \"ab\\\n   cd\";\n}\n", "int f()\n{\n    s = \"ab\\\n   cd\";\n}\n"},
        RunCase{"a comment after a literal: no first margin",
                "int f()\n{\ns = \"abc\"   /* part 1 */\n\"def\";\n}\n",
                "int f()\n{\n    s = \"abc\"   /* part 1 */\n    \"def\";\n}\n"},
        RunCase{"a comment after a tab: only later margins",
                "int f()\n{\nx = 1;\t/* c\nd */\n}\n", "int f()\n{\n    x = 1;    \t/* c\n     * d */\n}\n"},
        RunCase{"a literal line before a comment keeps blanks",
                "f()\n{\ns = \"a\\\n  b\" /* c */;\n}\n", "f()\n{\n    s = \"a\\\n  b\" /* c */;\n}\n"},
        RunCase{"a two-line literal in a for header is copied",
                "for (s = \"a\\\n  b\"; *s; s++)\nx;\n", "for (s = \"a\\\n  b\"; *s; s++)\n    x;\n"},
        RunCase{"a for header literal survives an escaped quote",
                "for (c = '\\''; c; c++)\nx;\n", "for (c = '\\''; c; c++)\n    x;\n"},
        RunCase{"end of input inside a skipped group", "#if 0\n{ it's", "#if 0\n{ it's"},
        RunCase{"end of input in the line that ends a group", "#if 0\nx\n  #endif", "#if 0\nx\n#endif"},
        RunCase{"a # after a line end that a backslash joined opens no group",
                "x = \\\n#if 0\n{\ny;\n#endif\n", "x = \\\n#if 0\n{\n    y;\n#endif\n"},
        RunCase{"end of input inside a continued line comment", "x;\n// a \\\n  b", "x;\n// a \\\n  b"},
        RunCase{"a literal of 246 characters is copied",
                "\"" + std::string(246, 'a') + "\";\n", "\"" + std::string(246, 'a') + "\";\n"}),
    LabelName());

// The opening quote takes the first place, so the 247th letter would be character 248 and is
// refused. The message therefore holds the quote and 246 letters, 247 characters in all, followed
// by the report. The earlier line must already be in the sink, since an overflow does not take
// back finished output.
TEST(Engine, LiteralOf247CharactersOverflows) {
    Outcome o;
    std::string out = run("x;\n\"" + std::string(247, 'a') + "\";\n", &o);
    EXPECT_EQ(o.status, Status::overflow);
    EXPECT_EQ(o.message, "\"" + std::string(246, 'a') + "\n\nString exceeding MAXLEN=256\n");
    EXPECT_EQ(out, "x;\n") << "output written before the overflow reaches the sink";
}

// The limit applies to the buffered line, not to the literal alone. The text up to and including
// the opening quote is 7 characters: with 241 letters that makes 248 and overflows, with 240 it
// makes 247 and passes.
TEST(Engine, TextBeforeALiteralCountsAgainstTheLimit) {
    Outcome o;
    run("xyz = \"" + std::string(241, 'a') + "\";\n", &o);
    EXPECT_EQ(o.status, Status::overflow);
    run("xyz = \"" + std::string(240, 'a') + "\";\n", &o);
    EXPECT_EQ(o.status, Status::done);
}

// Byte 26 stands at index 7, counted from 0: five characters up to and including the quote, then a
// and b. The offset must name that byte, not the start of the literal.
TEST(Engine, Byte26InsideAnUnclosedLiteralIsReportedAsSuch) {
    Outcome o;
    // The string is split after the escape because a hex escape takes in every hex digit that
    // follows; joined, c and d would become part of it.
    run("x = \"ab\x1a" "cd\";\n", &o);
    EXPECT_EQ(o.status, Status::stray_eof);
    EXPECT_EQ(o.offset, 7);
}

TEST(Engine, LinesOfALiteralInAForHeaderAreWrittenAsTheyCome) {
    // The literal never closes before the end; each of its lines is written at its
    // line end, so the buffer holds one line, not the whole file.
    std::string in = "for (;\"";
    // Each round adds 9 bytes, so the literal grows to 18000 bytes, far beyond the 1024 allowed
    // for the buffer below.
    for (int i = 0; i < 2000; ++i) in += "xxxxxxxx\n";
    indro::Formatter f;
    // With the check on, a literal that stays open would end in an overflow, as the next test
    // shows, and the copy could not be compared.
    f.maxlen_check = false;
    indro::MemorySource s(in);
    indro::StringSink k;
    f.run(s, k);
    EXPECT_EQ(k.text, in);
    // Capacity is compared, not size, because it still shows how far the buffer grew after its
    // text has been written out.
    EXPECT_LE(f.line.capacity(), 1024u);
}

// The input has just 8 characters, yet the run ends with a full buffer, because a literal still
// open at the end of input goes on until the limit stops it. The message is the 247 buffered
// characters, 2 line ends and the 28 characters of the report with its own line end. What follows
// the first 8 characters is checked by length alone.
TEST(Engine, UnterminatedLiteralOverflows) {
    Outcome o;
    run("x = \"abc", &o);
    EXPECT_EQ(o.status, Status::overflow);
    EXPECT_EQ(o.message.substr(0, 8), "x = \"abc");
    EXPECT_EQ(o.message.size(), 247u + 2 + 28);
}

// The same two kinds of input that overflow above must come out unchanged and end as done. One
// formatter serves both runs, so the switched-off check has to last beyond the first run.
TEST(Engine, WithoutTheLimitLongAndUnterminatedLiteralsAreCopied) {
    indro::Formatter f;
    f.maxlen_check = false;
    std::string lit = "s = \"" + std::string(300, 'a') + "\";\n";
    indro::MemorySource s(lit);
    indro::StringSink k;
    EXPECT_EQ(f.run(s, k).status, Status::done);
    EXPECT_EQ(k.text, lit);

    std::string open = "x = \"abc";
    indro::MemorySource s2(open);
    indro::StringSink k2;
    EXPECT_EQ(f.run(s2, k2).status, Status::done);
    EXPECT_EQ(k2.text, open);
}

// The lines of raw strings and text blocks count against the limit as the lines of any
// literal do: the buffer may hold 247 characters, the store after that overflows. Lines
// that backslashes join count each on its own.
struct LimitCase {
    const char* label;
    std::string input;
    Status status;
};

class LimitTable : public testing::TestWithParam<LimitCase> {};

// Inputs that pass are written in their final layout, so the input doubles as the expected text
// and the table needs no column for it.
TEST_P(LimitTable, EndsAsTheLimitSays) {
    const LimitCase& t = GetParam();
    Outcome o;
    std::string out = run(t.input, &o);
    EXPECT_EQ(o.status, t.status) << t.label;
    // After an overflow the output stops short of the input, so the text is compared for rows that
    // end as done.
    if (t.status == Status::done) EXPECT_EQ(out, t.input) << t.label;
}

// Rows come in pairs on either side of 247. In a raw string the opening R"( and the closing
// parenthesis count: 3 + 243 + 1 = 247. In a text block the line end counts too: 246 letters and a
// line end make 247, and the opening line is 237 + 3 + 3 quotes + 3 blanks + 1. The rows with a
// joined line end hold 243 characters before the literal, so they would overflow at once if the
// two lines were added up. The last three overflow because nothing closes the literal: )" does not
// match the delimiter a, and two quotes do not end a text block.
INSTANTIATE_TEST_SUITE_P(
    Engine, LimitTable,
    testing::Values(
        LimitCase{"a raw string's first line of 247 characters", "R\"(" + std::string(243, 'a') + ")\";\n", Status::done},
        LimitCase{"a raw string's first line of 248 characters", "R\"(" + std::string(244, 'a') + ")\";\n",
                  Status::overflow},
        LimitCase{"a raw string's later line of 247 characters",
                  "x = R\"(\n" + std::string(246, 'a') + ")\";\n", Status::done},
        LimitCase{"a raw string's later line of 248 characters",
                  "x = R\"(\n" + std::string(247, 'a') + ")\";\n", Status::overflow},
        LimitCase{"a text block's line of 247 characters", "x = \"\"\"\n" + std::string(246, 'a') + "\n\"\"\";\n",
                  Status::done},
        LimitCase{"a text block's line of 248 characters", "x = \"\"\"\n" + std::string(247, 'a') + "\n\"\"\";\n",
                  Status::overflow},
        LimitCase{"a text block's opening line of 247 characters",
                  std::string(237, 'x') + " = \"\"\"   \nb\"\"\";\n", Status::done},
        LimitCase{"a text block's opening line of 248 characters",
                  std::string(238, 'x') + " = \"\"\"   \nb\"\"\";\n", Status::overflow},
        LimitCase{"a literal of 246 characters after a joined line end",
                  std::string(240, 'x') + " \\\n\"" + std::string(246, 'a') + "\";\n", Status::done},
        LimitCase{"a literal of 247 characters after a joined line end",
                  std::string(240, 'x') + " \\\n\"" + std::string(247, 'a') + "\";\n", Status::overflow},
        LimitCase{"an unclosed raw string overflows", "x = R\"(abc\n", Status::overflow},
        LimitCase{"a raw string closed by another delimiter overflows", "x = R\"a(b)\";\n", Status::overflow},
        LimitCase{"an unclosed text block overflows", "x = \"\"\"\nabc\"\";\n", Status::overflow}),
    LabelName());

// Each input stops one step short of its end mark: the raw string lacks the quote after the
// parenthesis, the text block has two quotes of three. The blanks before b must survive, as they
// belong to the literal.
TEST(Engine, WithoutTheLimitAnUnclosedRawStringOrTextBlockIsCopied) {
    for (std::string in : {"x = R\"(a\n  b)", "x = \"\"\"\n  b\"\""}) {
        indro::Formatter f;
        f.maxlen_check = false;
        indro::MemorySource s(in);
        indro::StringSink k;
        EXPECT_EQ(f.run(s, k).status, Status::done) << in;
        EXPECT_EQ(k.text, in);
    }
}

// Brace d stands at 4 * d blanks, so the innermost of the 300 is at 1196 and the x inside it at
// 1200. The second loop counts down so that each closing brace lines up with its opening one.
TEST(Engine, BracesNestWithoutBound) {
    const int depth = 300;
    std::string in, expected;
    for (int d = 0; d < depth; ++d) {
        in += "{\n";
        expected += std::string(static_cast<std::size_t>(4 * d), ' ') + "{\n";
    }
    in += "x;\n";
    expected += std::string(4 * depth, ' ') + "x;\n";
    for (int d = depth - 1; d >= 0; --d) {
        in += "}\n";
        expected += std::string(static_cast<std::size_t>(4 * d), ' ') + "}\n";
    }
    EXPECT_EQ(run(in), expected);
}

// The function's brace puts the first header at level 1 and the last at level 30. So x is at 31
// levels, or 124 blanks.
TEST(Engine, IfHeadersNestWithoutBound) {
    // 30 nested headers at one brace depth, then an else for the innermost one.
    const int n = 30;
    std::string in = "int f()\n{\n", expected = "int f()\n{\n";
    for (int d = 1; d <= n; ++d) {
        in += "if (a)\n";
        expected += std::string(static_cast<std::size_t>(4 * d), ' ') + "if (a)\n";
    }
    in += "x;\nelse\ny;\nz;\n}\n";
    expected += std::string(4 * (n + 1), ' ') + "x;\n";
    // The else lines up with the innermost header, at 120 blanks, and not with an outer one.
    expected += std::string(4 * n, ' ') + "else\n";
    expected += std::string(4 * (n + 1), ' ') + "y;\n";
    // The statement after the else completes all 30 headers at once, so z falls back to the level
    // of the function body.
    expected += "    z;\n}\n";
    EXPECT_EQ(run(in), expected);
}

// Each round adds two levels: round k puts the while at 2k + 1 and both the if and its brace at 2k
// + 2. After 15 rounds x is at level 31. Closing the outermost brace also ends the while around
// it, which brings y back to level 1.
TEST(Engine, FramesNestWithoutBound) {
    // A brace after two headers takes one level back and keeps the other in a frame
    // of its own; 15 of them nest 15 frames.
    const int n = 15;
    auto sp = [](int levels) { return std::string(static_cast<std::size_t>(4 * levels), ' '); };
    std::string in = "f()\n{\n", expected = "f()\n{\n";
    for (int k = 0; k < n; ++k) {
        in += "while (a)\nif (b)\n{\n";
        expected += sp(2 * k + 1) + "while (a)\n" + sp(2 * k + 2) + "if (b)\n" + sp(2 * k + 2) + "{\n";
    }
    in += "x;\n";
    expected += sp(2 * n + 1) + "x;\n";
    for (int k = n - 1; k >= 0; --k) {
        in += "}\n";
        expected += sp(2 * k + 2) + "}\n";
    }
    in += "y;\n}\n";
    expected += "    y;\n}\n";
    EXPECT_EQ(run(in), expected);
}

// The limit is in force here, yet neither line overflows, because it counts while a literal is
// open and these lines hold none.
TEST(Engine, LongLinesAreCopiedWhole) {
    std::string line(100000, 'x');
    EXPECT_EQ(run(line + ";\n"), line + ";\n");
    std::string comment = "// " + std::string(5000, 'c') + "\n";
    EXPECT_EQ(run(comment), comment);
}

// The second run on a used formatter must give what a new one gives. The comparison goes through
// run(), so it also relies on a default Formatter laying text out as the settings 4 and 0 do.
TEST(Engine, OneObjectFormatsSeveralInputsAlike) {
    struct Pair {
        std::string first, second;
    };
    // The empty second input shows leftovers most plainly: any text in the sink then comes from
    // the first run. With b; as second input, a wrong indent left from the first run would show as
    // well.
    const Pair pairs[] = {
        // Leaves depth, frames and slots behind.
        {"if (a) {\nif (b)\nx;\n", "int f()\n{\nif (a)\nx;\nelse\ny;\n}\n"},
        // Stops at a literal past the limit, its text still in the input block.
        {"    int a;\n    \"" + std::string(300, 'x') + "\";\n", ""},
        {"    int a;\n    \"" + std::string(300, 'x') + "\";\n", "b;\n"},
    };
    for (const Pair& p : pairs) {
        indro::Formatter f;
        indro::MemorySource s1(p.first), s2(p.second);
        indro::StringSink k1, k2;
        // The outcome is ignored on purpose, since two of the first inputs end in an overflow;
        // what counts is the state they leave.
        f.run(s1, k1);
        f.run(s2, k2);
        EXPECT_EQ(k2.text, run(p.second)) << "after: " << p.first;
    }
}

// Refuses each write by returning false, which is how a sink tells the formatter that the output
// was not taken.
struct RefusingSink : indro::Sink {
    bool write(const char*, long) override { return false; }
};

// One finished line is enough to make the formatter write. The refusal has to show in the outcome,
// not end as done with the text lost.
TEST(Engine, RefusedWriteIsReported) {
    indro::Formatter f;
    std::string text = "x;\n";
    indro::MemorySource s(text);
    RefusingSink k;
    EXPECT_EQ(f.run(s, k).status, Status::write_error);
}

}  // namespace

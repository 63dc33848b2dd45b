// The driver: the banner, the command-line checks, the options, one run of the engine
// from the input into the temporary file, and the checked replacement of the input by
// the result. Every way a run ends is a row of one table: exit code and message.
#include "driver.h"

#include <climits>
#include <initializer_list>

#include "indro/indro.h"
#include "platform.h"

namespace indro {

namespace {

const char banner[] = "Kemptor for C/C++/Java        Version 2.1n Aug 14, 1997\n";
const char temp_name[] = "QX.$$$";
const char program[] = "indro";

// Every way a run ends.
enum class End {
    done,           // the input replaced, the original in the backup
    usage,          // too few or too many words
    indent_range,   // the indent option outside 1 to 8
    bak_input,      // the input is a backup file, or its backup name names it
    not_found,      // the input can not be opened
    not_regular,    // the input is not a regular file
    no_temp,        // the temporary file can not be created
    temp_input,     // the input is the temporary file
    no_write,       // the temporary file can not be written in full
    no_read,        // the input can not be read to its end
    early_eof,      // a byte 26 ends the input before its end
    no_backup,      // the backup can not be made
    no_replace,     // the result can not take the input's name
    overflow,       // a literal overflowed the line buffer
};

// Exit code and message of each end, in the order of End. Each "%s" takes the next
// argument as it stands, byte for byte.
struct EndRow {
    int code;
    const char* text;
};
const EndRow ends[] = {
    {0, ""},
    {1,
     "\nUsage: %s input.fil [indent] [tab]\n"
     "(Executing:  %s)\n\n"
     "input.fil - input source file in current directory\n"
     "          - enclose long file name with space in double quotes\n"
     "indent    - where 'indent' is a number from 1 to 8 equal\n"
     "            to number of spaces for each indent level\n"
     "            Default 4 if not supplied on cmd line\n"
     "tab       - output tabs when 't' is supplied on the cmd line\n\n"
     "EXAMPLES:\n"
     "- %s hello.c\n"
     "- %s hello.cpp 6\n"
     "- %s hello.java 8 t\n"
     "- %s \"hello world.cxx\"\n\n"
     "NOTES:\n"
     "- at normal end-of-processing, original source is in input.bak\n"
     "- if abnormal end, original source is not changed\n"},
    {10, "Indent option value out of range, valid from 1 to 8."},
    {20, "Input file can not be a .bak file!\n"},
    {21, "File not found: %s\n"},
    {24, "Could not read %s: not a regular file\n"},
    {22, "Could not create QX.$$$, the temp output file\n"},
    {22, "Input file can not be QX.$$$, the temp output file\n"},
    {23, "Could not write QX.$$$, the temp output file\n"},
    {24, "Could not read %s\n"},
    {24, "Could not read %s: a byte 26 at offset %s ends the text early\n"},
    {25, "Could not make the backup %s: %s\n"},
    {25, "Could not replace %s by QX.$$$: %s\n"},
    {90, "%s"},
};
static_assert(sizeof ends / sizeof ends[0] == static_cast<int>(End::overflow) + 1, "one row per end");

// Prints the message of an end with its arguments and returns its exit code.
int finish(End e, std::initializer_list<std::string> args = {}) {
    const EndRow& row = ends[static_cast<int>(e)];
    std::string text;
    const std::string* arg = args.begin();
    for (const char* p = row.text; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
            text += *arg++;
            ++p;
        } else {
            text += *p;
        }
    }
    if (!text.empty()) write_stdout(text);
    return row.code;
}

bool is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// 1 when the first character of the word, or its second when it has one, is "t".
int names_tab(const std::string& word) {
    return (word.size() >= 1 && word[0] == 't') || (word.size() >= 2 && word[1] == 't');
}

}  // namespace

// Decision: the value saturates instead of wrapping, so that a number too large for
// the machine is out of range rather than some small number.
long long leading_number(const std::string& word) {
    std::size_t i = 0;
    while (i < word.size() && is_space(word[i])) ++i;
    bool minus = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) minus = word[i++] == '-';
    long long v = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
        int d = word[i] - '0';
        v = v > (LLONG_MAX - d) / 10 ? LLONG_MAX : v * 10 + d;
    }
    return minus ? -v : v;
}

Words read_options(const std::vector<std::string>& words) {
    Words o;
    if (words.size() >= 3) {
        long long v = leading_number(words[2]);
        if (v == 0 && words.size() >= 4) v = leading_number(words[3]);
        if (v < 0) v = -v;
        if (v < 1 || v > 8) {
            o.in_range = false;
            return o;
        }
        o.indent = static_cast<int>(v);
    }
    if (words.size() == 4) {
        if (names_tab(words[3])) o.use_tabs = 1;
        if (names_tab(words[2])) o.use_tabs = 1;
    }
    return o;
}

#ifdef _WIN32
const char name_separators[] = "/\\:";
#else
const char name_separators[] = "/";
#endif

std::size_t last_extension(const std::string& name, const char* separators) {
    std::size_t own = name.find_last_of(separators);
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos || (own != std::string::npos && dot < own) ? std::string::npos : dot;
}

// Decision: a backup file is a name whose last extension is ".bak" or ".BAK", the part
// that the backup name replaces: such a name would be its own backup. So x.y.bak and
// v1.2/foo.bak are refused, while x.bak.c and x.Bak pass.
bool is_bak_name(const std::string& name, const char* separators) {
    std::size_t dot = last_extension(name, separators);
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    return ext == ".BAK" || ext == ".bak";
}

// Decision: the backup lies beside the input, with the last extension of the file's own
// name replaced (v1.2/foo.c gives v1.2/foo.bak, ../x.c gives ../x.bak). Cut at the first
// "." of the whole name and put in the current directory, it would be named after a
// directory (v1.2/foo.c would give v1.bak, ../x.c the bare .bak), one for every file there.
std::string backup_name(const std::string& name, const char* separators) {
    return name.substr(0, last_extension(name, separators)) + ".bak";
}

int run_driver(const std::vector<std::string>& words) {
    write_stdout(banner);
    if (words.size() < 2 || words.size() > 4)
        return finish(End::usage, {program, words.empty() ? "" : words[0], program, program, program, program});
    // The name is a string of its own, not kept in the line buffer: any length works.
    const std::string& name = words[1];

    // Decision: where case is ignored, the backup name of x.Bak names the input itself;
    // such an input is refused like a backup file, before anything is touched.
    if (is_bak_name(name) || same_file(name, backup_name(name))) return finish(End::bak_input);

    // Decision: runs in one directory take turns with QX.$$$; the lock is taken before
    // the input is opened, so that a run that waited reads the text as the run before
    // it left it, and held to the end. An input that is QX.$$$ under any name is
    // refused before the removal, which would delete it.
    std::unique_ptr<DirLock> lock = lock_current_directory();
    std::string reason;
    bool regular = true;
    std::unique_ptr<InputFile> in = open_input(name, regular, reason);
    // Decision: only a regular file is formatted. A directory, named pipe, device or
    // socket (which can not even be opened) is refused before a byte is read and before
    // anything is created or removed.
    if (!in && !regular) return finish(End::not_regular, {name});
    if (!in) return finish(End::not_found, {name});

    if (same_file(name, temp_name)) return finish(End::temp_input);
    remove_file(temp_name);
    std::unique_ptr<TempFile> out = create_temp(temp_name, *in, reason);
    if (!out) return finish(End::no_temp);

    Words opt = read_options(words);
    if (!opt.in_range) return finish(End::indent_range);

    indro::Options eo;
    eo.indent = opt.indent;
    eo.tabs = opt.use_tabs != 0;
    eo.layout = Layout::exact;
    eo.literal_limit = true;
    eo.line_ends = LineEnds::as_is;
    Outcome o = format(*in, *out, eo);

    // Decision: after a read error or an early byte 26 the incomplete result is removed,
    // as after a failed write; only the overflow keeps its partial output.
    switch (o.status) {
    case Status::done:
    case Status::overflow:
        break;
    case Status::bad_options:  // the indent was checked above; kept for completeness
        out.reset();
        remove_file(temp_name);
        return finish(End::indent_range);
    case Status::write_error:
        out.reset();
        remove_file(temp_name);
        return finish(End::no_write);
    case Status::read_error:
        out.reset();
        remove_file(temp_name);
        return finish(End::no_read, {name});
    case Status::stray_eof:
        out.reset();
        remove_file(temp_name);
        return finish(End::early_eof, {name, std::to_string(o.offset)});
    }
    // Decision: the result carries the input's access ACL and extended attributes, given
    // before the sync so that the input's name never holds the text without its rights.
    // When they can not all be given, the input is not replaced.
    std::string lost;
    bool kept = o.status == Status::overflow || out->keep_attributes(*in, lost);
    if (!out->finish(reason)) {
        remove_file(temp_name);
        return finish(End::no_write);
    }
    if (o.status == Status::overflow) return finish(End::overflow, {o.message});

    // Decision: the final steps are checked; after a failure QX.$$$ stays, holding the
    // whole result, while the input and an earlier backup are as they were.
    in.reset();
    if (!kept) return finish(End::no_replace, {name, lost});
    std::string backup = backup_name(name);
    switch (replace_input(name, backup, temp_name, reason)) {
    case Step::none:
        break;
    case Step::backup:
        return finish(End::no_backup, {backup, reason});
    case Step::replace:
        return finish(End::no_replace, {name, reason});
    }
    return finish(End::done);
}

}  // namespace indro

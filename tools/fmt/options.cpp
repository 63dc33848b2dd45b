// indro-fmt's options through the C library's getopt_long: short options that may be
// bundled (-tw) and take their value attached or as the next word (-i4, -i 4), long
// options with "=" or the next word, unambiguous abbreviations of long names, options
// among the files, and "--" to end the options. The table below and the help text are
// the only places that name an option.
#include "options.h"

#include <getopt.h>

#include <cctype>
#include <cstring>

#include "ignore.h"

namespace indro_fmt {

const char help_text[] =
    "Usage: indro-fmt [OPTION]... [FILE]...\n"
    "Re-indent C, C++ and Java source files.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input and write the result to\n"
    "standard output as it is produced.  With FILE..., write the re-indented text of\n"
    "each file to standard output, unless -w, --check or --diff is given.\n"
    "\n"
    "  -i, --indent=N        indent each level by N columns, 1 to 8 (default: 4; in\n"
    "                        the keep layout the file's own, 4 where it shows none)\n"
    "  -t, --tabs            write a tab for each full 8 columns of indentation\n"
    "      --layout=NAME     keep (the default): every line break stays, and only\n"
    "                        indentation that disagrees with the file's own ways\n"
    "                        changes; stable: indro's layout, with no blanks at line\n"
    "                        ends, and formatting the result again changes nothing\n"
    "      --exact           write indro's layout byte for byte\n"
    "      --assume-filename=PATH\n"
    "                        format standard input as the file PATH would be (its\n"
    "                        language from the extension: .java is Java)\n"
    "  -w, --in-place        replace each file by its re-indented text\n"
    "      --backup=SUFFIX   with -w, keep the old text under the name FILE+SUFFIX\n"
    "      --break-links     with -w, also replace files that have several hard links\n"
    "      --check           change nothing; list the files that would change\n"
    "  -z, --null            with --check, end each name with a NUL, not a line end\n"
    "      --diff            change nothing; print a unified diff of what would change\n"
    "  -r, --recursive       format the files found in directories, by extension\n"
    "      --ext=LIST        extensions taken by -r, separated by commas, each as\n"
    "                        c, .c or *.c (default .c,.h,.cc,.cpp,.cxx,.hpp,.hh,.java)\n"
    "      --exclude=PATTERN with -r, pass over what PATTERN matches (gitignore's\n"
    "                        syntax, as in a .indro-fmt-ignore file of each directory\n"
    "                        given); may be given several times\n"
    "  -j, --jobs=N          format N files at once (default: number of processors)\n"
    "      --lines=FIRST:LAST\n"
    "                        re-indent only lines FIRST to LAST (counted from 1) of\n"
    "                        each input, with the whole text as context; may be\n"
    "                        given several times\n"
    "      --lsp             serve the Language Server Protocol on standard input and\n"
    "                        output: editors send the text and the indentation\n"
    "  -h, --help            print this help and exit\n"
    "      --version         print the version and exit\n"
    "\n"
    "Each file keeps its own line ends (LF, CR LF or CR).  To re-indent only the\n"
    "lines changed since a git commit, run 'git indro-fmt' (see git-indro-fmt(1)).\n"
    "Exit status: 0 when all went well, 1 when a file could not be formatted or\n"
    "replaced, or when --check or --diff found a file that would change, 2 for bad usage.\n"
    "A closed pipe on standard output ends the run at once by SIGPIPE.\n";

std::vector<std::string> default_exts() {
    return {".c", ".h", ".cc", ".cpp", ".cxx", ".hpp", ".hh", ".java"};
}

namespace {

enum Id { o_indent, o_tabs, o_layout, o_exact, o_assume, o_in_place, o_backup, o_break_links, o_check, o_diff,
          o_recursive, o_ext, o_exclude, o_jobs, o_lines, o_lsp, o_help, o_version, o_null };

struct OptionDef {
    const char* name;  // long name
    char letter;       // short letter, 0 for none
    bool value;        // takes a value
    Id id;
};

const OptionDef option_defs[] = {
    {"indent", 'i', true, o_indent},
    {"tabs", 't', false, o_tabs},
    {"layout", 0, true, o_layout},
    {"exact", 0, false, o_exact},
    {"assume-filename", 0, true, o_assume},
    {"in-place", 'w', false, o_in_place},
    {"backup", 0, true, o_backup},
    {"break-links", 0, false, o_break_links},
    {"check", 0, false, o_check},
    {"diff", 0, false, o_diff},
    {"recursive", 'r', false, o_recursive},
    {"ext", 0, true, o_ext},
    {"exclude", 0, true, o_exclude},
    {"jobs", 'j', true, o_jobs},
    {"lines", 0, true, o_lines},
    {"lsp", 0, false, o_lsp},
    {"help", 'h', false, o_help},
    {"version", 0, false, o_version},
    {"null", 'z', false, o_null},
};

// The value getopt_long returns for an option: its letter, or a code past every letter.
int code(const OptionDef& d) {
    return d.letter ? static_cast<unsigned char>(d.letter) : 256 + static_cast<int>(d.id);
}

const OptionDef* find_code(int c) {
    for (const OptionDef& d : option_defs)
        if (code(d) == c) return &d;
    return nullptr;
}

const OptionDef* find_letter(int letter) {
    for (const OptionDef& d : option_defs)
        if (d.letter && static_cast<unsigned char>(d.letter) == letter) return &d;
    return nullptr;
}

bool word_is_long(const std::string& w) {
    return w.compare(0, 2, "--") == 0;
}


// "FIRST:LAST", both whole numbers with 1 <= FIRST <= LAST; false otherwise.
bool line_range(const std::string& s, indro::LineRange& r) {
    std::size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    long v[2] = {0, 0};
    std::string part[2] = {s.substr(0, colon), s.substr(colon + 1)};
    for (int k = 0; k < 2; ++k) {
        if (part[k].empty() || part[k].size() > 15) return false;
        for (char ch : part[k]) {
            if (ch < '0' || ch > '9') return false;
            v[k] = v[k] * 10 + (ch - '0');
        }
    }
    r.first = v[0];
    r.last = v[1];
    return r.first >= 1 && r.last >= r.first;
}

std::string trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Splits "c, .cpp,*.h" into {".c", ".cpp", ".h"}: each item trimmed, with or without
// its "." or "*."; false, with the item in bad, on anything else.
// Decision: an extension is letters, digits and "_+-.~"; any other character (a blank, a
// ";", a "*" elsewhere) is refused, since the list would silently take nothing.
bool split_exts(const std::string& s, std::vector<std::string>& out, std::string& bad) {
    out.clear();
    std::size_t i = 0;
    for (;;) {
        std::size_t k = s.find(',', i);
        bad = trimmed(s.substr(i, k == std::string::npos ? std::string::npos : k - i));
        std::string e = bad.compare(0, 2, "*.") == 0 ? bad.substr(2) : bad[0] == '.' ? bad.substr(1) : bad;
        if (e.empty() || e[0] == '.' || e.back() == '.') return false;
        for (char ch : e)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && !std::strchr("_+-.~", ch)) return false;
        out.push_back("." + e);
        if (k == std::string::npos) return true;
        i = k + 1;
    }
}

struct Parser {
    Options& o;
    std::string& err;
    bool help = false, version = false;
    int modes = 0;        // how many of -w, --check, --diff were given
    bool ext_flg = false;
    bool layout_flg = false;  // -i, -t, --layout or --exact was given

    // Applies one option with its value; false, with err set, when the value is bad.
    bool apply(const OptionDef& s, const std::string& shown, const std::string& v) {
        std::string bad;
        switch (s.id) {
        case o_indent:
            layout_flg = true;
            o.indent = whole_number(v, 1, 8);
            o.indent_given = true;
            if (o.indent < 0) return fail("invalid indent '" + v + "' for " + shown + ": give a number from 1 to 8");
            break;
        case o_tabs: o.use_tabs = 1; o.tabs_given = true; layout_flg = true; break;
        case o_layout:
            layout_flg = true;
            o.layout_given = true;
            if (v == "keep") o.layout = indro::Layout::keep;
            else if (v == "stable" || v == "indro") o.layout = indro::Layout::stable;
            else return fail("invalid layout '" + v + "' for --layout: give keep or stable");
            break;
        case o_exact: o.exact = true; layout_flg = true; break;
        case o_assume: o.assume_filename = v; break;
        case o_in_place: set_mode(Mode::in_place); break;
        case o_backup:
            if (v.empty()) return fail("the suffix of --backup must not be empty");
            if (v.find('/') != std::string::npos) return fail("the suffix of --backup must not contain '/'");
            o.backup = v;
            break;
        case o_break_links: o.break_links = true; break;
        case o_check: set_mode(Mode::check); break;
        case o_diff: set_mode(Mode::diff); break;
        case o_recursive: o.recursive = true; break;
        case o_ext:
            if (!split_exts(v, o.exts, bad))
                return fail("invalid extension '" + bad + "' in --ext: give extensions such as c,h or .c,.h");
            ext_flg = true;
            break;
        case o_exclude: {
            Pattern p;
            if (!read_pattern(v, "", false, p)) return fail("invalid pattern '" + v + "' for --exclude: it matches nothing");
            o.excludes.push_back(v);
            break;
        }
        case o_jobs:
            // Decision: -j takes 1 to 1024; 0 is not a spelling of the default.
            o.jobs = whole_number(v, 1, 1024);
            if (o.jobs < 0) return fail("invalid number of jobs '" + v + "' for " + shown + ": give a number from 1 to 1024");
            break;
        case o_lines: {
            indro::LineRange r;
            if (!line_range(v, r))
                return fail("invalid line range '" + v + "' for --lines: give FIRST:LAST with 1 <= FIRST <= LAST");
            o.lines.push_back(r);
            break;
        }
        case o_lsp: o.lsp = true; break;
        case o_help: help = true; break;
        case o_version: version = true; break;
        case o_null: o.null_ends = true; break;
        }
        return true;
    }

    void set_mode(Mode m) {
        if (modes == 0 || o.mode != m) ++modes;
        o.mode = m;
    }

    bool fail(const std::string& text) {
        err = text;
        return false;
    }

    // Says what is wrong with a word that getopt_long refused. The word is looked up
    // in the table again rather than read from getopt_long's return code, which the C
    // libraries set differently for these errors.
    bool refuse(const std::string& word, int letter) {
        if (!word_is_long(word)) {
            const OptionDef* d = find_letter(letter);
            if (d && d->value) return fail(std::string("option requires an argument -- '") + char(letter) + "'");
            return fail(std::string("invalid option -- '") + char(letter) + "'");
        }
        std::size_t eq = word.find('=');
        std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        if (name.empty()) return fail("unrecognized option '" + word + "'");
        std::vector<const OptionDef*> hits;
        for (const OptionDef& d : option_defs) {
            if (name == d.name) {
                hits.assign(1, &d);
                break;
            }
            if (std::strncmp(d.name, name.c_str(), name.size()) == 0) hits.push_back(&d);
        }
        if (hits.empty()) return fail("unrecognized option '--" + name + "'");
        if (hits.size() > 1) {
            std::string all;
            for (const OptionDef* d : hits) all += std::string(" '--") + d->name + "'";
            return fail("option '--" + name + "' is ambiguous; possibilities:" + all);
        }
        std::string shown = std::string("--") + hits[0]->name;
        if (!hits[0]->value && eq != std::string::npos) return fail("option '" + shown + "' doesn't allow an argument");
        if (hits[0]->value && eq == std::string::npos) return fail("option '" + shown + "' requires an argument");
        return fail("invalid option '" + word + "'");
    }

    // The combinations that make no sense, once every word has been read.
    // Decision: an option that only works with another (--backup, --break-links, --ext,
    // --exclude) is refused without it rather than ignored: the user most likely forgot
    // -w or -r.
    bool check_all() {
        // Decision: --lsp refuses files and the other options rather than ignoring
        // them: the editor sends the text, and the indentation with every request.
        if (o.lsp && (modes > 0 || o.recursive || layout_flg || !o.lines.empty() || !o.files.empty()))
            return fail("--lsp takes no files and no other options: the editor sends the text and the indentation");
        if (modes > 1) return fail("only one of -w, --check and --diff may be given");
        if (o.mode != Mode::in_place) {
            if (!o.backup.empty()) return fail("--backup needs -w (--in-place)");
            if (o.break_links) return fail("--break-links needs -w (--in-place)");
        }
        if (ext_flg && !o.recursive) return fail("--ext needs -r (--recursive)");
        if (!o.excludes.empty() && !o.recursive) return fail("--exclude needs -r (--recursive)");
        // Decision: -z only changes the list of --check; elsewhere it is refused like the
        // other options that need another.
        if (o.null_ends && o.mode != Mode::check) return fail("-z (--null) needs --check");
        bool has_stdin = false;
        for (const std::string& f : o.files) has_stdin |= f == "-";
        if (o.mode == Mode::in_place && (o.files.empty() || has_stdin))
            return fail("-w (--in-place) needs files: standard input cannot be replaced");
        if (o.recursive && o.files.empty()) return fail("-r (--recursive) needs directories or files");
        return true;
    }
};

}  // namespace

// A whole word of decimal digits within lo..hi, else -1.
int whole_number(const std::string& s, int lo, int hi) {
    if (s.empty() || s.size() > 6) return -1;
    int v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return -1;
        v = v * 10 + (ch - '0');
    }
    return v < lo || v > hi ? -1 : v;
}

Parsed parse_options(const std::vector<std::string>& args, Options& o, std::string& err) {
    Parser p{o, err};
    o.exts = default_exts();

    // The table as getopt_long takes it. A long option's value is its letter, or a code
    // past every letter for one without a short form.
    // Decision: the optstring starts with "-", so that file names come back in their
    // place among the options and options after them still count, whether or not
    // POSIXLY_CORRECT is set; ":" makes a missing value an error we word ourselves.
    std::string shorts = "-:";
    std::vector<option> longs;
    for (const OptionDef& d : option_defs) {
        longs.push_back({d.name, d.value ? required_argument : no_argument, nullptr, code(d)});
        if (d.letter) shorts += d.value ? std::string(1, d.letter) + ":" : std::string(1, d.letter);
    }
    longs.push_back({nullptr, 0, nullptr, 0});

    std::vector<std::string> words(1, "indro-fmt");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());

    opterr = 0;  // every message is ours, the same on every C library
    optind = 0;  // start afresh
    int word = 1;             // the word getopt_long is working on
    bool in_bundle = false;   // it is inside a word of joined short options
    for (;;) {
        if (!in_bundle) word = optind > 0 ? optind : 1;
        int c = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr);
        if (c == -1) break;
        in_bundle = optind == word;
        const std::string& w = words[static_cast<std::size_t>(word)];
        if (c == 1) {  // a file name
            o.files.push_back(optarg);
            continue;
        }
        if (c == '?' || c == ':') {
            p.refuse(w, optopt);
            return Parsed::error;
        }
        const OptionDef* d = find_code(c);
        if (!d) {
            p.fail("invalid option '" + w + "'");
            return Parsed::error;
        }
        std::string shown = word_is_long(w) ? std::string("--") + d->name : std::string("-") + d->letter;
        if (!p.apply(*d, shown, optarg ? optarg : "")) return Parsed::error;
    }
    // After "--", every word is a file.
    for (int i = optind; i < argc; ++i) o.files.push_back(words[static_cast<std::size_t>(i)]);

    // Help and version win over every other word, as in other GNU programs.
    if (p.help) return Parsed::help;
    if (p.version) return Parsed::version;
    if (!p.check_all()) return Parsed::error;
    return Parsed::run;
}

}  // namespace indro_fmt

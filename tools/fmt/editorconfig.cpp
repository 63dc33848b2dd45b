// .editorconfig settings through libeditorconfig. The library gives each key and value that
// applies to a path; where a value is bad, the line that set it is looked for in the
// .editorconfig files from the file's directory up, the nearest first (they win in that order).
#include "editorconfig.h"
#include "options.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#if INDRO_EDITORCONFIG
#include <editorconfig/editorconfig.h>
#endif

namespace indro_fmt {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char outside ASCII can hold.
std::string lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Dropping "\r" lets lines with CRLF ends compare equal to plain ones; a text of blanks alone
// gives an empty string.
std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// "FILE:LINE" of the line that sets key to value in the nearest .editorconfig above path
// (the last such line in it, as later sections win), else of the first line there that
// sets key at all; path when none does.
std::string where(const std::string& path, const std::string& key, const std::string& value) {
    std::string dir = path;
    for (;;) {
        std::size_t slash = dir.rfind('/');
        if (slash == std::string::npos) break;
        // Cutting at the last slash removes the file name first, then one directory a round:
        // "/a/b/c.cpp" tries "/a/b/.editorconfig", "/a/.editorconfig" and "/.editorconfig", and
        // the empty dir then ends the loop.
        dir.erase(slash);
        std::string name = (dir.empty() ? std::string() : dir) + "/.editorconfig";
        std::ifstream f(name);
        std::string line;
        int set = 0, same = 0;
        for (int n = 1; std::getline(f, line); ++n) {
            std::size_t eq = line.find('=');
            // Only the text from the file is lowered here, so key and value must arrive in lower
            // case, as the caller's do.
            if (eq == std::string::npos || lower(trim(line.substr(0, eq))) != key) continue;
            if (set == 0) set = n;
            if (lower(trim(line.substr(eq + 1))) == value) same = n;
        }
        if (same || set) return name + ":" + std::to_string(same ? same : set);
        if (dir.empty()) break;
    }
    return path;
}

}  // namespace

bool editorconfig_built() { return INDRO_EDITORCONFIG != 0; }

// Most settings go into e as they are met, so after a false return e may already hold some of
// them; the indent width and tab width are written only once every value has passed.
bool editorconfig_settings(const std::string& path, const Options& opt, indro::Options& e, std::string& why) {
#if INDRO_EDITORCONFIG
    if (path.empty() || path == "-") return true;
    std::string full = path;
    // The path must be absolute both for the library and for where(), which climbs it slash by
    // slash up to the root.
    if (full[0] != '/') {
        // With a null buffer getcwd allocates the result itself, hence the free once it has been
        // copied.
        char* cwd = getcwd(nullptr, 0);
        if (!cwd) return true;
        full = std::string(cwd) + "/" + path;
        std::free(cwd);
    }
    editorconfig_handle h = editorconfig_handle_init();
    if (!h) return true;
    int rc = editorconfig_parse(full.c_str(), h);
    if (rc != 0) {
        // A file the library cannot read is reported, as a bad value is.
        const char* file = editorconfig_handle_get_err_file(h);
        // A positive rc is the number of the line that failed to parse, a negative one an error
        // code with a message. The text is built before the handle is destroyed because the file
        // name belongs to the handle.
        why = rc > 0 ? std::string(file ? file : ".editorconfig") + ":" + std::to_string(rc) + ": cannot be read"
                     : std::string(".editorconfig: ") + editorconfig_get_error_msg(rc);
        editorconfig_handle_destroy(h);
        return false;
    }
    int n = editorconfig_handle_get_name_value_count(h);
    bool ok = true;
    // Both widths are held back until the loop ends, since indent_size = tab depends on tab_width
    // and the two may come in either order; -1 means not set.
    int size = -1, tab = -1;
    bool size_tab = false;
    auto bad = [&](const std::string& key, const std::string& v, const char* allowed) {
        why = where(full, key, v) + ": " + key + ": \"" + v + "\" is not one of " + allowed;
        ok = false;
    };
    // The loop stops at the first bad value, so why describes that one and is not overwritten by a
    // later one.
    for (int i = 0; i < n && ok; ++i) {
        const char* name_c = nullptr;
        const char* value_c = nullptr;
        editorconfig_handle_get_name_value(h, i, &name_c, &value_c);
        std::string key = lower(name_c ? name_c : ""), v = lower(value_c ? value_c : "");
        if (key == "indent_size") {
            if (v == "tab") size_tab = true;
            else if ((size = whole_number(v, 1, 8)) < 0) bad(key, v, "1 to 8, tab");
        } else if (key == "tab_width") {
            if ((tab = whole_number(v, 1, 16)) < 0) bad(key, v, "1 to 16");
        } else if (key == "indent_style") {
            // The value is checked even when the command line has already settled the matter, so a
            // bad one is still reported.
            if (v != "space" && v != "tab") bad(key, v, "space, tab");
            else if (!opt.tabs_given) e.tabs = v == "tab";
        } else if (key == "indro_layout") {
            if (v == "keep" || v == "stable" || v == "indro") {
                // Both "stable" and "indro" select the stable layout.
                if (!opt.layout_given && !opt.exact) e.layout = v == "keep" ? indro::Layout::keep : indro::Layout::stable;
            } else {
                bad(key, v, "keep, stable");
            }
        } else if (key == "indro_namespace_indent") {
            if (v == "auto") e.namespace_indent = indro::Offset::learned;
            else if (v == "none") e.namespace_indent = indro::Offset::none;
            else if (v == "one") e.namespace_indent = indro::Offset::level;
            else bad(key, v, "auto, none, one");
        } else if (key == "indro_case_indent") {
            if (v == "auto") e.case_indent = indro::Offset::learned;
            else if (v == "none") e.case_indent = indro::Offset::none;
            else if (v == "half") e.case_indent = indro::Offset::half;
            else if (v == "one") e.case_indent = indro::Offset::level;
            else bad(key, v, "auto, none, half, one");
        } else if (key == "indro_access_offset") {
            if (v == "auto") e.access_offset = indro::Offset::learned;
            else if (v == "0") e.access_offset = indro::Offset::none;
            else if (v == "1") e.access_offset = indro::Offset::column;
            else if (v == "half") e.access_offset = indro::Offset::half;
            else if (v == "one") e.access_offset = indro::Offset::level;
            else bad(key, v, "auto, 0, 1, half, one");
        } else if (key == "indro_brace_indent") {
            if (v == "auto") e.brace_indent = indro::Offset::learned;
            else if (v == "0") e.brace_indent = indro::Offset::none;
            else if (v == "half") e.brace_indent = indro::Offset::half;
            else if (v == "one") e.brace_indent = indro::Offset::level;
            else bad(key, v, "auto, 0, half, one");
        } else if (key == "indro_continuation") {
            // The number is tried before the words are compared; as the range starts at 1, a
            // positive c is enough to tell a valid number.
            int c = whole_number(v, 1, 16);
            if (v == "auto") e.continuation = indro::Options::continuation_learned;
            else if (v == "align") e.continuation = indro::Options::continuation_align;
            else if (c > 0) e.continuation = c;
            else bad(key, v, "auto, align, 1 to 16");
        } else if (key == "indro_keep_generated") {
            if (v == "true" || v == "false") e.keep_generated = v == "true";
            else bad(key, v, "true, false");
        } else if (key == "indro_comment_star") {
            // Zero is a valid setting here, so the test is c >= 0, and -1 is free to stand for
            // "auto".
            int c = whole_number(v, 0, 3);
            if (v == "auto") e.comment_star = -1;
            else if (c >= 0) e.comment_star = c;
            else bad(key, v, "auto, 0 to 3");
        }
    }
    editorconfig_handle_destroy(h);
    if (!ok) return false;
    if (tab > 0) e.tab_width = tab;
    if (!opt.indent_given) {
        // An explicit number comes first. For "tab" the tab width is used if it is at most 8, the
        // largest indent accepted above: tab_width 4 gives 4, while 12 or no tab_width gives 8.
        if (size > 0) e.indent = size;
        else if (size_tab) e.indent = tab > 0 && tab <= 8 ? tab : 8;
    }
    return true;
#else
    (void)path;
    (void)opt;
    (void)e;
    (void)why;
    return true;
#endif
}

}  // namespace indro_fmt

// The settings of a file from the .editorconfig files above it (through libeditorconfig,
// where the build has it): indent_size, indent_style, tab_width and the keep layout's
// indro_* keys. An option given on the command line wins over the file's setting.
#pragma once

#include <string>

#include "indro/indro.h"
#include "options.h"

namespace indro_fmt {

// Applies the settings for the file at path to e; false, with why set to
// "EDITORCONFIG:LINE: KEY: \"VALUE\" is not one of ..." (or the file's path when the line is
// not found), when a value is bad. Without libeditorconfig it changes nothing.
bool editorconfig_settings(const std::string& path, const Options& opt, indro::Options& e, std::string& why);

// Whether this build reads .editorconfig files.
bool editorconfig_built();

}  // namespace indro_fmt

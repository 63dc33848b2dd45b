// The modes over FILE operands: finding the files (-r), formatting them on several
// threads (-j) and reporting in the order the files were named.
#pragma once

#include "options.h"

namespace indro_fmt {

// Runs every file of o.files in o.mode. Returns the exit code: 0, or 1 when a file
// failed or, for --check and --diff, when a file would change.
int run_files(const Options& o);

}  // namespace indro_fmt

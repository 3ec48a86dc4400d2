// Runs of tonekit2 with the fault shim (tests/support/fail_io.c) preloaded, for the
// end-to-end tests (which know the shim's path as TONEKIT2_FAIL_IO_PRELOAD).
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace tk {

// A run in `d` with the reads of `path` failing after `after` bytes.
inline RunSpec failing_reads(const TempDir& d, const std::vector<std::string>& args, const std::string& path,
                             size_t after)
{
    RunSpec s;
    s.args = args;
    s.cwd = d.path;
    s.env["LD_PRELOAD"] = TONEKIT2_FAIL_IO_PRELOAD;
    s.env["TONEKIT2_FAIL_READ_PATH"] = path;
    s.env["TONEKIT2_FAIL_READ_AFTER"] = std::to_string(after);
    return s;
}

}  // namespace tk

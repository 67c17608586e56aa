// What a run checks before it creates any file, so that a run that cannot
// finish fails at once and leaves every file as it was, instead of after
// gigabytes written into outputs that look complete.
#pragma once

#include <string>
#include <vector>

// Refuses a run whose `written` files (outputs, tables, the statistics
// file), one descriptor each, and the few more a run needs besides (see
// readiness.cpp) do not fit among the descriptors still free under the
// limit (ulimit -n). The GetStreamOut message names the first file written
// that would not have one.
void CheckDescriptorsFor(const std::vector<std::string>& written);

// Refuses, with the GetStreamIn message and the system's reason, an input
// that names a file that is missing, cannot be opened for reading or is a
// folder; and one whose name gives a kind (.bz2, .xz, .zst) whose program is
// not on PATH. Descriptor names (/dev/stdin, /dev/fd/N), FIFOs and devices
// are left to be opened when reached, as is a kind told by content.
void CheckInputsCanBeOpened(const std::vector<std::string>& paths);

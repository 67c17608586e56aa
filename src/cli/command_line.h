// The command line: the options, the input paths and the usage line.
#pragma once

#include "run/run.h"

// Parses the whole command line before anything is opened. A usage error
// (no argument, help, an unknown option, a malformed value, no -o) writes
// the C library's diagnostic, if any, and the usage line to standard error
// and ends the process with status 1.
RunOptions ParseCommandLine(int argc, char** argv);

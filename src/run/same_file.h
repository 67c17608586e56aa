// The checks that keep a run from destroying its own inputs or writing two
// outputs into one file: through any hard or symbolic link, whether the file
// exists yet or not. They open and create nothing, so a refused run leaves
// every file as it was.
#pragma once

#include <optional>
#include <string>
#include <vector>

// A run's files by what it does with them, as named on its command line.
struct RunFileNames {
  std::vector<std::string> read;  // known files, inputs and input lists
  std::vector<std::string> outputs;
  std::vector<std::string> tables;
  std::optional<std::string> stats;
};

// Refuses, before anything is opened, a file the run would write that is
// also one it reads (the "is also an input" messages) or one it writes in
// another role: an output that is an earlier output, a table that is an
// earlier table ("is also output file"), a table that is an output ("is also
// the cluster table"), a statistics file that is an output or a table. The
// reason says which path both names lead to. Two names are one file when
// they lead to the same regular file, or to the same entry a create would
// make (`out.fa`, `./out.fa`, `d/../out.fa`, a dangling link to it).
// Devices, pipes and terminals are not compared (/dev/stdout may well be the
// same terminal as an input); the same name is refused for two outputs.
void CheckFilesAreDistinct(const RunFileNames& files);

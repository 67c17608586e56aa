// The checks that keep a run from destroying its own inputs: an output that
// is an input, or the cluster table that is the output, through any hard or
// symbolic link, whether the file exists yet or not. They open and create
// nothing, so a refused run leaves every file as it was.
#pragma once

#include <string>
#include <vector>

// Refuses, with the "is also an input" message, an output, table or
// statistics file that is one of `inputs` (known files included); with the
// "is also the cluster table" message, a table that is an output; and a
// statistics file (if not empty) that is an output or a table. Two names are
// one file when they lead to the same regular file, or to the same entry a
// create would make (`out.fa`, `./out.fa`, `d/../out.fa`, a dangling link to
// it). Devices, pipes and terminals are not compared (/dev/stdout may well be
// the same terminal as an input); the same name is refused for both outputs.
void CheckOutputsAreNoInputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                             const std::vector<std::string>& tables, const std::string& stats);

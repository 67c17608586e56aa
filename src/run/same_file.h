// The checks that keep a run from destroying its own inputs: an output that
// is an input, or the cluster table that is the output, through any link.
#pragma once

#include <string>
#include <vector>

// Throws the "is also an input" message when `output` is the same regular
// file as one of `inputs`: opening it would empty that input before it is
// read. Devices, pipes and terminals are not compared (/dev/stdout may well
// be the same terminal as an input).
void CheckOutputIsNoInput(const std::vector<std::string>& inputs, const std::string& output);

// Throws the "is also the cluster table" message when `table` is `output`
// by the same name or, if it exists, the same file.
void CheckTableIsNotOutput(const std::string& output, const std::string& table);

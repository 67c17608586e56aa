// The merge's rules, line by line, as the README states them: a model that
// shares nothing with the program's parser or pipeline, to hold them to.
#pragma once

#include <string>
#include <vector>

// The output of merging `inputs`, in order.
std::string ModelMerge(const std::vector<std::string>& inputs, bool revcomp);

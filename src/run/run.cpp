#include "run/run.h"

#include <memory>

#include "io/streams.h"
#include "run/progress.h"
#include "run/same_file.h"

void RunMerge(const RunOptions& options) {
  std::vector<std::string> paths = options.known;
  paths.insert(paths.end(), options.inputs.begin(), options.inputs.end());
  CheckOutputIsNoInput(paths, options.output);
  bool has_table = !options.clusters.empty();
  if (has_table) {
    CheckOutputIsNoInput(paths, options.clusters);
    CheckTableIsNotOutput(options.output, options.clusters);
  }
  std::unique_ptr<ByteSink> out = OpenOutput(options.output, options.merge.threads);
  std::unique_ptr<ByteSink> table;
  if (has_table) {
    CheckTableIsNotOutput(options.output, options.clusters);  // the output exists now
    table = OpenOutput(options.clusters, options.merge.threads);
  }
  StopSignal stop;
  MergeSources sources{paths.size(), options.known.size(),
                       [&paths, &options](size_t index) { return OpenInput(paths[index], options.merge.threads); },
                       paths};
  Progress progress(options.progress, sources.labels, sources.known);
  MergeStreams(sources, *out, table.get(), options.merge, stop, &progress);
  progress.Summarize();
}

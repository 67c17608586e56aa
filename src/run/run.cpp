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
  std::unique_ptr<OutputStream> out = OpenOutput(options.output);
  std::unique_ptr<OutputStream> table;
  if (has_table) {
    CheckTableIsNotOutput(options.output, options.clusters);  // the output exists now
    table = OpenOutput(options.clusters);
  }
  StopSignal stop;
  MergeSources sources{paths.size(), options.known.size(),
                       [&paths](size_t index) -> std::unique_ptr<ByteSource> { return OpenInput(paths[index]); },
                       paths};
  Progress progress(options.progress, sources.labels, sources.known);
  MergeStreams(sources, *out, table.get(), options.merge, stop, &progress);
  progress.Summarize();
}

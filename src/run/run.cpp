#include "run/run.h"

#include <memory>
#include <optional>

#include "io/streams.h"
#include "run/progress.h"
#include "run/same_file.h"

void RunMerge(const RunOptions& options) {
  std::vector<std::string> paths = options.known;
  paths.insert(paths.end(), options.inputs.begin(), options.inputs.end());
  CheckOutputIsNoInput(paths, options.output);
  bool has_table = options.has_clusters;
  if (has_table) {
    CheckOutputIsNoInput(paths, options.clusters);
    CheckTableIsNotOutput(options.output, options.clusters);
  }
  // Both resolved before either is created: a missing compressor leaves no file behind.
  OutputPlan out_plan = PlanOutput(options.output, options.closed);
  std::optional<OutputPlan> table_plan;
  if (has_table) table_plan = PlanOutput(options.clusters, options.closed);
  std::unique_ptr<ByteSink> out = OpenOutput(std::move(out_plan), options.merge.threads);
  std::unique_ptr<ByteSink> table;
  if (has_table) {
    CheckTableIsNotOutput(options.output, options.clusters);  // the output exists now
    table = OpenOutput(std::move(*table_plan), options.merge.threads);
  }
  StopSignal stop;
  MergeSources sources{
      paths.size(), options.known.size(),
      [&paths, &options](size_t index) { return OpenInput(paths[index], options.merge.threads, options.closed); },
      paths};
  Progress progress(options.progress, sources.labels, sources.known);
  MergeStreams(sources, *out, table.get(), options.merge, stop, &progress);
  progress.Summarize();
}

#include "run/run.h"

#include <memory>

#include "io/streams.h"
#include "run/progress.h"
#include "run/same_file.h"

void RunMerge(const RunOptions& options) {
  std::vector<std::string> paths = options.known;
  paths.insert(paths.end(), options.inputs.begin(), options.inputs.end());
  // Every name is compared before anything is opened: a refused run leaves
  // every file as it was.
  CheckOutputsAreNoInputs(paths, options.output, options.clusters);
  std::unique_ptr<OutputStream> out = OpenOutput(options.output);
  std::unique_ptr<OutputStream> table;
  if (!options.clusters.empty()) table = OpenOutput(options.clusters);
  StopSignal stop;
  MergeSources sources{paths.size(), options.known.size(),
                       [&paths](size_t index) -> std::unique_ptr<ByteSource> { return OpenInput(paths[index]); },
                       paths};
  Progress progress(options.progress, sources.labels, sources.known,
                    options.progress ? FileSizes(paths) : std::vector<int64_t>());
  MergeStreams(sources, *out, table.get(), options.merge, stop, &progress);
  progress.Summarize();
}

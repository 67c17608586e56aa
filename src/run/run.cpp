#include "run/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/failure.h"
#include "io/file_descriptor.h"
#include "io/gzip_reader.h"
#include "io/streams.h"
#include "run/interrupts.h"
#include "run/progress.h"
#include "run/readiness.h"
#include "run/run_stats.h"
#include "run/same_file.h"

namespace {

// Appends the paths listed in `list` (see ListedPaths). It reads like an
// input, so it fails like one.
void AppendListedPaths(const std::string& list, const ClosedDescriptors& closed, std::vector<std::string>& paths) {
  std::unique_ptr<ByteSource> in = OpenInput(list, {}, closed);
  std::string content;
  char block[1 << 16];
  while (size_t got = in->Read(block, sizeof block)) content.append(block, got);
  in->Close();
  for (std::string& path : ListedPaths(content)) paths.push_back(std::move(path));
}

// Whether `path` is worth opening before its turn: a regular file its name
// says is compressed, whose inflating is what a merge waits on. A plain
// file is read faster than it is merged, a BGZF file already inflates on
// every thread of the run (read ahead too, it only took memory: 160 MB
// against 106 for the three protein files), and a FIFO or a descriptor must
// not be opened before its turn.
bool WorthReadingAhead(const std::string& path) {
  Compression kind = CompressionOf(path);
  struct stat info;
  if (kind == Compression::kPlain || DescriptorNamed(path) || ::stat(path.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode))
    return false;
  if (kind != Compression::kGzip) return true;
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char start[64];
  ssize_t got = file.IsOpen() ? ::pread(file.Get(), start, sizeof start, 0) : -1;
  return got > 0 && !StartsAsBgzf(std::string_view(start, static_cast<size_t>(got)));
}

void WriteStats(const std::string& path, const std::string& json, const ClosedDescriptors& closed) {
  std::unique_ptr<ByteSink> out = OpenOutput(PlanOutput(path, closed), nullptr);
  out->Write(json.data(), json.size());
  out->Close();
}

}  // namespace

std::vector<std::string> ListedPaths(std::string_view list) {
  bool nul_ended = list.find('\0') != std::string_view::npos;
  char end_of_path = nul_ended ? '\0' : '\n';
  std::vector<std::string> paths;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(end_of_path, start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view path = list.substr(start, end - start);
    if (!nul_ended && path.ends_with('\r')) path.remove_suffix(1);
    if (!path.empty()) paths.emplace_back(path);
    start = end + 1;
  }
  return paths;
}

std::vector<std::string> PartitionNames(const std::string& pattern, uint32_t count) {
  std::vector<std::string> names;
  for (uint32_t partition = 1; partition <= count; ++partition) {
    std::string name;
    for (char c : pattern) name += c == '%' ? std::to_string(partition) : std::string(1, c);
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> MateNames(const std::string& pattern, uint32_t partitions) {
  std::vector<std::string> names;
  for (uint32_t partition = 1; partition <= std::max<uint32_t>(partitions, 1); ++partition) {
    for (char mate : {'1', '2'}) {
      std::string name;
      bool first = partitions > 0;
      for (char c : pattern) {
        if (c != '%') {
          name += c;
        } else if (first) {
          name += std::to_string(partition);
          first = false;
        } else {
          name += mate;
        }
      }
      names.push_back(std::move(name));
    }
  }
  return names;
}

void RunMerge(const RunOptions& options) {
  bool partitioned = options.partitions > 0;
  std::vector<std::string> outputs = options.merge.paired ? MateNames(options.output, options.partitions)
                                     : partitioned        ? PartitionNames(options.output, options.partitions)
                                                          : std::vector<std::string>{options.output};
  std::vector<std::string> tables;
  if (options.has_clusters)
    tables =
        partitioned ? PartitionNames(options.clusters, options.partitions) : std::vector<std::string>{options.clusters};
  std::optional<std::string> stats_file;
  if (options.has_stats) stats_file = options.stats;
  std::vector<std::string> written = outputs;
  written.insert(written.end(), tables.begin(), tables.end());
  if (stats_file) written.push_back(*stats_file);
  // Before the stop and the signal watcher take their own descriptors.
  CheckDescriptorsFor(written);

  // Before anything is opened, and before any other thread starts.
  StopSignal stop;
  InterruptWatcher interrupts(stop);
  // The threads every stage and stream shares, started as they are needed.
  WorkerPool workers(SharedThreadsFor(options.merge.threads), DeciderThreadsFor(options.merge.threads));
  std::vector<std::string> inputs = options.inputs;
  for (const std::string& list : options.inputs_from) AppendListedPaths(list, options.closed, inputs);
  if (options.merge.paired && inputs.size() % 2 != 0)
    Fail(msg::kOddMatesListed, std::to_string(inputs.size()), msg::kWhyOddMates);
  std::vector<std::string> paths = options.known;
  paths.insert(paths.end(), inputs.begin(), inputs.end());

  // Every name is compared before anything is opened: a refused run leaves
  // every file as it was.
  RunFileNames names{.read = paths, .outputs = outputs, .tables = tables, .stats = stats_file};
  names.read.insert(names.read.end(), options.inputs_from.begin(), options.inputs_from.end());
  CheckFilesAreDistinct(names);

  // Every output resolved and every input checked before any output is
  // created: a missing compressor, or a missing input at the end of the
  // list, leaves no file behind.
  std::vector<OutputPlan> plans;
  plans.reserve(outputs.size() + tables.size());
  for (const std::string& output : outputs) plans.push_back(PlanOutput(output, options.closed, options.merge.threads));
  for (const std::string& table : tables) plans.push_back(PlanOutput(table, options.closed, options.merge.threads));
  if (stats_file) PlanOutput(*stats_file, options.closed);
  CheckInputsCanBeOpened(paths);
  MergeOptions merge = options.merge;
  merge.output_format = OutputFormatOf(options.output);
  if (merge.output_format == SequenceFormat::kFastq) CheckInputsAreFastq(inputs, options.closed);
  std::vector<std::unique_ptr<ByteSink>> streams;
  MergeSinks sinks;
  for (size_t i = 0; i < plans.size(); ++i) {
    streams.push_back(OpenOutput(std::move(plans[i]), &workers, &stop));
    (i < outputs.size() ? sinks.outputs : sinks.tables).push_back(streams.back().get());
  }

  stop.ThrowIfStopped();  // a signal while the files were opened
  // A stretch reader serves one thread at a time: in paired mode each mate's
  // files are read by a thread of their own, and have one each.
  std::unique_ptr<StretchReader> stretches[2] = {
      StretchReaderFor(options.merge.threads, workers),
      options.merge.paired ? StretchReaderFor(options.merge.threads, workers) : nullptr};
  MergeSources sources{
      .count = paths.size(),
      .known = options.known.size(),
      .open = [&paths, &options, &workers, &stretches, &stop](size_t index) -> std::unique_ptr<ByteSource> {
        StretchReader* reader = stretches[options.merge.paired ? index % 2 : 0].get();
        return OpenInput(paths[index], {&workers, options.merge.threads}, options.closed, reader, &stop);
      },
      .open_early = nullptr,
      .labels = paths};
  // bzip2's input takes three descriptors (the file, the pipes to and from
  // its program), and two more while a program starts.
  constexpr rlim_t kDescriptorsAhead = 3 * InputReader::kInputsAhead + 2;
  if (options.merge.threads > 1 && !options.merge.paired && DescriptorsFreeFor(kDescriptorsAhead)) {
    // An input that cannot be opened early is opened in its turn, and
    // fails then if it still cannot.
    sources.open_early = [&paths, &options, &workers, &stop](size_t index) -> std::unique_ptr<ByteSource> {
      if (!WorthReadingAhead(paths[index])) return nullptr;
      try {
        return OpenInput(paths[index], {&workers, options.merge.threads}, options.closed, nullptr, &stop);
      } catch (const VemoFailure&) {
        return nullptr;
      }
    };
  }
  Progress progress(options.progress, sources.labels, sources.known,
                    options.progress ? FileSizes(paths) : std::vector<int64_t>());
  RunStats stats(paths, options.known.size());
  Observers observers({&progress, &stats});
  merge.workers = &workers;
  MergeStreams(sources, sinks, merge, stop, &observers);
  progress.Summarize();
  if (stats_file) WriteStats(*stats_file, stats.Json(options), options.closed);
}

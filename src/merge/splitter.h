// Cuts the inputs into batches at header lines, so that workers can parse
// them apart.
#pragma once

#include <cstddef>

#include "merge/input_reader.h"
#include "merge/merge_observer.h"
#include "merge/pipeline.h"

// Feeds every block of `reader` into batches of about `batch_bytes`, each
// submitted to `pipeline`. A failure of an input goes into the batch being
// filled, after its complete records: what follows the last header may be a
// record cut short, and is dropped. Returns once the inputs end, fail, or
// the run stops.
void SplitInputs(InputReader& reader, BatchPipeline& pipeline, MergeObserver* observer, size_t batch_bytes);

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

// The same for pairs: `first` reads mate 1 of each of the `pairs` pairs of
// inputs, `second` mate 2 (their blocks' `input` is the pair's index), in
// step. Each batch holds as many records of both mates, the same pairs
// (KeyedBatch::mate), and is cut only between pairs. A mate that ends,
// fails, or stops at a line its parser reports, ends the splitting once the
// other holds one record more than it has begun, or ends too: the key stage
// then tells what ends the run.
void SplitPairs(InputReader& first, InputReader& second, size_t pairs, BatchPipeline& pipeline, MergeObserver* observer,
                size_t batch_bytes);

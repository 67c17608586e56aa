// The work done on the worker threads: a batch's piece of input parsed in
// place into records, and the key of each record computed.
#pragma once

#include "merge/batch.h"

// With `keep_headers`, each record keeps its whole header line. Memory that
// runs out ends the run after the records parsed before it.
void ParseAndKey(KeyedBatch& batch, bool revcomp, bool keep_headers);

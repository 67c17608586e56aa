# The one list of sources, folder by folder, for the program, the tests and
# the fuzzer. Two libraries:
# - the engine (base/, fasta/, hash/, merge/): spawns no process and opens no
#   file by name, so the fuzzer builds it alone;
# - the system (io/, run/, cli/): opens files, runs compressors, watches
#   signals and reads the command line.
# scripts/lint fails when an engine folder includes a system folder.
set(VEMO_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../src)

# base/: messages, failures, buffers, queues, the stop, byte streams, a pool
# of worker threads.
set(VEMO_BASE_SOURCES
  ${VEMO_SOURCE_DIR}/base/failure.cpp
  ${VEMO_SOURCE_DIR}/base/stop_signal.cpp
  ${VEMO_SOURCE_DIR}/base/worker_pool.cpp)

# fasta/: the sequence formats, bytes to records.
set(VEMO_FASTA_SOURCES
  ${VEMO_SOURCE_DIR}/fasta/fasta_parser.cpp
  ${VEMO_SOURCE_DIR}/fasta/fastq_parser.cpp
  ${VEMO_SOURCE_DIR}/fasta/input_lead.cpp)

# hash/: MD5 digests and the canonical key of a sequence.
set(VEMO_HASH_SOURCES
  ${VEMO_SOURCE_DIR}/hash/digest.cpp
  ${VEMO_SOURCE_DIR}/hash/md5_lanes.cpp)

# merge/: reading ahead, cutting, keying, deciding, emitting, writing behind.
set(VEMO_MERGE_SOURCES
  ${VEMO_SOURCE_DIR}/merge/background_writer.cpp
  ${VEMO_SOURCE_DIR}/merge/batch.cpp
  ${VEMO_SOURCE_DIR}/merge/cut_back.cpp
  ${VEMO_SOURCE_DIR}/merge/input_reader.cpp
  ${VEMO_SOURCE_DIR}/merge/key_decider.cpp
  ${VEMO_SOURCE_DIR}/merge/key_set.cpp
  ${VEMO_SOURCE_DIR}/merge/key_stage.cpp
  ${VEMO_SOURCE_DIR}/merge/merge.cpp
  ${VEMO_SOURCE_DIR}/merge/packed_keys.cpp
  ${VEMO_SOURCE_DIR}/merge/pipeline.cpp
  ${VEMO_SOURCE_DIR}/merge/read_ahead.cpp
  ${VEMO_SOURCE_DIR}/merge/record_emitter.cpp
  ${VEMO_SOURCE_DIR}/merge/shard.cpp
  ${VEMO_SOURCE_DIR}/merge/splitter.cpp)

# io/: descriptors, child processes, compressors, files as streams.
set(VEMO_IO_SOURCES
  ${VEMO_SOURCE_DIR}/io/bgzf_file.cpp
  ${VEMO_SOURCE_DIR}/io/bgzf_writer.cpp
  ${VEMO_SOURCE_DIR}/io/child_process.cpp
  ${VEMO_SOURCE_DIR}/io/compression.cpp
  ${VEMO_SOURCE_DIR}/io/file_descriptor.cpp
  ${VEMO_SOURCE_DIR}/io/gzip_reader.cpp
  ${VEMO_SOURCE_DIR}/io/stretch_reader.cpp
  ${VEMO_SOURCE_DIR}/io/pipe_feeder.cpp
  ${VEMO_SOURCE_DIR}/io/raw_input.cpp
  ${VEMO_SOURCE_DIR}/io/streams.cpp)

# run/: one run, its files opened and checked, signals, progress, summary.
set(VEMO_RUN_SOURCES
  ${VEMO_SOURCE_DIR}/run/interrupts.cpp
  ${VEMO_SOURCE_DIR}/run/progress.cpp
  ${VEMO_SOURCE_DIR}/run/readiness.cpp
  ${VEMO_SOURCE_DIR}/run/run.cpp
  ${VEMO_SOURCE_DIR}/run/run_stats.cpp
  ${VEMO_SOURCE_DIR}/run/same_file.cpp)

# cli/: the command line (main.cpp is the program's alone).
set(VEMO_CLI_SOURCES
  ${VEMO_SOURCE_DIR}/cli/command_line.cpp)

set(VEMO_ENGINE_SOURCES ${VEMO_BASE_SOURCES} ${VEMO_FASTA_SOURCES} ${VEMO_HASH_SOURCES} ${VEMO_MERGE_SOURCES})
set(VEMO_SYSTEM_SOURCES ${VEMO_IO_SOURCES} ${VEMO_RUN_SOURCES} ${VEMO_CLI_SOURCES})
set(VEMO_MAIN_SOURCE ${VEMO_SOURCE_DIR}/cli/main.cpp)

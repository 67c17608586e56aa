# The one list of sources, by layer, for the program, the tests and the
# fuzzer. The engine spawns no process and opens no file by name, so the
# fuzzer builds it alone; the rest opens files and runs compressors.
set(VEMO_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../src)

set(VEMO_ENGINE_SOURCES
  ${VEMO_SOURCE_DIR}/base/failure.cpp
  ${VEMO_SOURCE_DIR}/base/stop_signal.cpp
  ${VEMO_SOURCE_DIR}/io/background_writer.cpp
  ${VEMO_SOURCE_DIR}/io/input_reader.cpp
  ${VEMO_SOURCE_DIR}/fasta/digest.cpp
  ${VEMO_SOURCE_DIR}/fasta/fasta_parser.cpp
  ${VEMO_SOURCE_DIR}/fasta/fastq_parser.cpp
  ${VEMO_SOURCE_DIR}/fasta/md5_lanes.cpp
  ${VEMO_SOURCE_DIR}/merge/batch.cpp
  ${VEMO_SOURCE_DIR}/merge/key_decider.cpp
  ${VEMO_SOURCE_DIR}/merge/key_set.cpp
  ${VEMO_SOURCE_DIR}/merge/key_stage.cpp
  ${VEMO_SOURCE_DIR}/merge/merge.cpp
  ${VEMO_SOURCE_DIR}/merge/pipeline.cpp
  ${VEMO_SOURCE_DIR}/merge/record_emitter.cpp
  ${VEMO_SOURCE_DIR}/merge/shard.cpp
  ${VEMO_SOURCE_DIR}/merge/splitter.cpp)

set(VEMO_SYSTEM_SOURCES
  ${VEMO_SOURCE_DIR}/io/bgzf_writer.cpp
  ${VEMO_SOURCE_DIR}/io/child_process.cpp
  ${VEMO_SOURCE_DIR}/io/compression.cpp
  ${VEMO_SOURCE_DIR}/io/file_descriptor.cpp
  ${VEMO_SOURCE_DIR}/io/gzip_reader.cpp
  ${VEMO_SOURCE_DIR}/io/parts_reader.cpp
  ${VEMO_SOURCE_DIR}/io/pipe_feeder.cpp
  ${VEMO_SOURCE_DIR}/io/raw_input.cpp
  ${VEMO_SOURCE_DIR}/io/streams.cpp
  ${VEMO_SOURCE_DIR}/io/worker_pool.cpp
  ${VEMO_SOURCE_DIR}/run/interrupts.cpp
  ${VEMO_SOURCE_DIR}/run/progress.cpp
  ${VEMO_SOURCE_DIR}/run/run.cpp
  ${VEMO_SOURCE_DIR}/run/run_stats.cpp
  ${VEMO_SOURCE_DIR}/run/same_file.cpp
  ${VEMO_SOURCE_DIR}/cli/command_line.cpp)

set(VEMO_MAIN_SOURCE ${VEMO_SOURCE_DIR}/cli/main.cpp)

// SPDX-License-Identifier: Zlib
// Compressor mode: gzip files and the standard streams.
#pragma once

#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "gzip_reader.h"

namespace quorvendalis {

// What the compressor options record while the command line is read.
struct CompressorOptions {
  char mode[5] = {'w', 'b', '6', ' ', '\0'};
  bool decompress = false;
};

// Records the effect of a compressor option word; false if arg is none.
bool record_compressor_option(const char* arg, CompressorOptions* options);

// What a compressor routine came to. On failure, message is the line the
// program prints on standard error, without its line feed.
struct CompressorResult {
  bool ok = true;
  std::string message;
};

// A failure told as prog, ": " and text.
CompressorResult compressor_failure(const std::string& text);

// A failure told as perror tells errno after name.
CompressorResult system_failure(const char* name);

// A gzip stream open for writing: its descriptor, and the name that zlib's
// texts give it in place of the descriptor (nullptr to keep zlib's).
struct GzipSink {
  gzFile gz;
  int fd;
  const char* name;
};

// Compresses all of in to out and closes both. A failed stream is left
// unfinished, so that no reader takes it for a whole one.
CompressorResult gz_compress(FILE* in, GzipSink out);

// Decompresses all of in to out and closes both; fails also when in ends
// inside a gzip member.
CompressorResult gz_uncompress(GzipReader* in, FILE* out);

// Compresses name to name.gz with the output mode string mode.
CompressorResult file_compress(const char* name, const char* mode);

// Decompresses name.gz (or name, if it ends in .gz) beside it.
CompressorResult file_uncompress(const char* name);

// Where a file job writes: a temporary file beside the output name, renamed
// over it (over a symbolic link too, never through one) once the job is
// complete, or the output itself where a rename would change what the name
// stands for: a FIFO, a device, a file of several links.
struct JobOutput {
  std::string name;  // the output name of the job
  std::string temp;  // empty when the output is written in place
  int fd = -1;
};

// Opens the output of a job whose input is described by input; false, with
// errno set, when it cannot be created.
bool open_job_output(const std::string& name, const struct stat& input, JobOutput* out);

// Puts a complete output under its name; false, with errno set, when that
// fails, and then nothing is left of it.
bool keep_job_output(JobOutput* out);

// Removes what a failed job wrote under a temporary name.
void discard_job_output(JobOutput* out);

// Creates a temporary file from tmpl, whose name ends in XXXXXX, and names it
// for the interrupt handler; returns its descriptor, or -1 with errno set.
int make_partial_output(char* tmpl);

// Forgets the temporary file named by make_partial_output.
void forget_partial_output();

// Removes the temporary file named as partial, if any; async-signal-safe,
// for the interrupt handler.
void remove_partial_output();

// Runs the jobs for the file names, or the standard-stream filter when there
// are none; prints the failure, if any, and returns the exit status.
int run_compressor(CompressorOptions options, int count, char** names);

}  // namespace quorvendalis

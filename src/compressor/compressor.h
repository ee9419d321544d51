// SPDX-License-Identifier: Zlib
// Compressor mode: gzip files and the standard streams.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>

#include "gzip_reader.h"

namespace quorvendalis {

// What the compressor options record while the command line is read.
struct CompressorOptions {
  char mode[5] = {'w', 'b', '6', ' ', '\0'};
  bool decompress = false;
};

// Records the effect of a compressor option word; false if arg is none.
bool record_compressor_option(const char* arg, CompressorOptions* options);

// Prints prog and text on standard error and ends with status 1.
[[noreturn]] void compressor_failure(const char* text);

// Compresses all of in to out and closes both; ends the process on failure.
void gz_compress(FILE* in, gzFile out);

// Decompresses all of in to out and closes both; ends the process on failure,
// also when in ends inside a gzip member.
void gz_uncompress(GzipReader* in, FILE* out);

// Compresses name to name.gz with the output mode string mode.
void file_compress(const char* name, const char* mode);

// Decompresses name.gz (or name, if it ends in .gz) beside it.
void file_uncompress(const char* name);

// Names the output file that a file job has created and is writing, or
// nullptr once it is complete; an interrupt removes a named one, if it is a
// regular file.
void name_partial_output(const char* name);

// Removes the output file named as partial, if any; async-signal-safe, for
// the interrupt handler.
void remove_partial_output();

// Runs the jobs for the file names, or the standard-stream filter when there
// are none; returns the exit status.
int run_compressor(CompressorOptions options, int count, char** names);

}  // namespace quorvendalis

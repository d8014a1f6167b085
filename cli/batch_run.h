#pragma once

#include "cli_options.h"

class InterruptionWatch;

#include <cstdio>

// Repairs every file of `options`, `options.jobs` at a time, and prints one
// report line per file in input order. `diagnostics` takes the tool's own
// messages (the progress line, fatal errors). Returns the process exit
// status: 0 when every file gave a main image, 1 otherwise, 2 when the output
// folder cannot be made or the sample cannot be read, 3 when the report could
// not be written to standard output, 128 + the signal's number when a signal
// (`interruption`) ended the run: the files finished by then are reported and
// written, nothing else.
int runBatch(const CliOptions& options, InterruptionWatch& interruption, std::FILE* diagnostics);

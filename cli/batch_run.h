#pragma once

#include "cli_options.h"

// Repairs every file of `options`, `options.jobs` at a time, and prints one
// report line per file in input order. Returns the process exit status: 0 when
// every file gave a main image, 1 otherwise, 2 when the output folder cannot
// be made.
int runBatch(const CliOptions& options);

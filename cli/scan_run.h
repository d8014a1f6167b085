#pragma once

#include "cli_options.h"

#include <cstdio>

// quillon-repair --scan SOURCE --output DIR: every photo found on a card or
// disk image written into DIR. Returns the exit status: 0 the scan completed
// and found photos, 1 it found none, 2 the source or DIR cannot be used.
int runScan(const CliOptions& options, std::FILE* diagnostics);

#pragma once

#include "cli_options.h"

#include <cstdio>

class InterruptionWatch;

// quillon-repair --scan SOURCE --output DIR: every photo found on a card or
// disk image written into DIR. Returns the exit status: 0 the scan completed
// and found photos, 1 it found none, 2 the source cannot be read or DIR
// cannot be made or take a photo found; 128 + the signal when SIGINT,
// SIGTERM or SIGHUP stopped it (the photos reported so far are written).
int runScan(const CliOptions& options, InterruptionWatch& interruption, std::FILE* diagnostics);

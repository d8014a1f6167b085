#pragma once

// Exiv2 for the metadata files only: its headers (which use std::auto_ptr in
// the 0.27 series) with their deprecation warnings kept out of our build.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
#include <exiv2/exiv2.hpp>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Makes Exiv2 ready once per process, before any thread uses it: its XMP
// toolkit set up, its messages silenced (a damaged file is expected here, and
// the command-line tool's output stays ours), ISO base media files (HEIC)
// read.
void prepareExiv2();

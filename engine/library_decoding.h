#pragma once

// Whether the image libraries (libheif, libde265, LibRaw) are run at all. Off,
// HEVC pictures "decode" to grey stand-ins of the size their parameter sets
// give and RAW sensor data is not opened: the fuzz targets use this to fuzz
// our own parsing and assembly, never the libraries', whose runs on a user's
// file belong in the isolated workers. On by default.
void setLibraryDecoding(bool on);
bool libraryDecoding();

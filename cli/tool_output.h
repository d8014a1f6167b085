#pragma once

#include <cstdio>

// Where the tool's own messages go. The engine's progress notes are debug
// lines and the decoders' libraries print their warnings ("Corrupt JPEG
// data...") on standard error themselves, thousands for one hostile file:
// unless the user asks for them (`verbose`), standard error goes to
// /dev/null, for this process and the repair processes it starts, and the
// tool's own messages to a copy of it. Returns that stream.
std::FILE* setUpToolOutput(bool verbose);

#pragma once

#include <QString>

// File names on Linux are bytes, not always valid UTF-8. Qt turns names into
// text with the locale's codec, which replaces the invalid bytes for good:
// such a file can then be neither opened nor named in an output. This codec,
// installed as the locale's before any name is read, decodes UTF-8 and keeps
// each invalid byte as a lone surrogate (U+DC80-U+DCFF) that it encodes back
// to the same byte, so every name survives the round trip.
void installFileNameCodec();

// The name for people to read: every kept invalid byte shown as U+FFFD.
QString readableFileName(const QString& name);

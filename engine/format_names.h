#pragma once

#include <QString>

// The name of the repair a file starts with, by its suffix alone, without
// the formats' code: the tool's own process, which holds no codec, names the
// repair planned for a file whose repair process ended before it answered.
// `withSample`: rebuilt from a sample (empty for a format that has no such
// repair). Agrees with the format table's handlers.
QString plannedStrategyName(const QString& path, bool withSample);

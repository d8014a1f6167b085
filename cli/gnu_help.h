#pragma once

#include <QString>

// The texts of --help and --version in the form GNU programs give them (usage
// line, option list, exit status, where to report bugs; name and version,
// copyright, licence), which is also the form help2man turns into the manual
// page.

// Rewrites QCommandLineParser's help text: a usage line with the program's
// plain name, "--option=VALUE" for options that take a value, GNU wording
// for --help and --version, and the exit status and bug report lines.
QString gnuHelpText(const QString& parserHelp);

QString gnuVersionText();

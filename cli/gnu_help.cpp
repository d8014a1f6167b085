#include "gnu_help.h"

#include "quillon_version.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const char* const kProgram = "quillon-repair";

// Qt's descriptions of the options it adds itself, and the GNU wording.
const struct { const char* qt; const char* gnu; } kBuiltInOptions[] = {
    {"Displays help on commandline options.", "Display this help and exit."},
    {"Displays version information.", "Output version information and exit."},
};

} // namespace

QString gnuHelpText(const QString& parserHelp)
{
    QStringList lines = parserHelp.split('\n');
    QStringList out;
    for (QString line : lines) {
        if (line.startsWith(QLatin1String("Usage: "))) {
            // The parser names the program as it was called (a path); the
            // manual page and scripts want the plain name.
            line.replace(QRegularExpression(QStringLiteral("^Usage: \\S+ \\[options\\]")),
                         QStringLiteral("Usage: %1 [OPTION]...").arg(QLatin1String(kProgram)));
        }
        // "--help-all" shows the same text here: one line less to read.
        if (line.trimmed().startsWith(QLatin1String("--help-all ")))
            continue;
        for (const auto& option : kBuiltInOptions)
            line.replace(QLatin1String(option.qt), QLatin1String(option.gnu));
        // "--output <DIR>" becomes "--output=DIR", padded to the same width (the
        // columns stay aligned): the form GNU tools and shell completion read.
        line.replace(QRegularExpression(QStringLiteral("^(\\s+(?:-\\w, )?--[\\w-]+) <([^>]+)>")),
                     QStringLiteral("\\1=\\2  "));
        out << line;
    }
    while (!out.isEmpty() && out.last().trimmed().isEmpty())
        out.removeLast();
    out << QString()
        << QStringLiteral("Exit status:")
        << QStringLiteral("  0  if every FILE gave its main image,")
        << QStringLiteral("  1  if any FILE did not (its report line says why),")
        << QStringLiteral("  2  if the command line is wrong or the sample unreadable,")
        << QStringLiteral("  3  if the report could not be written.")
        << QString()
        << QStringLiteral("Report bugs to: <https://quillon.app/support>")
        << QStringLiteral("Quillon Photo Repair home page: <https://quillon.app/>");
    return out.join('\n');
}

QString gnuVersionText()
{
    return QStringLiteral("%1 " QUILLON_VERSION "\n"
                          "Copyright (C) 2026 Quillon.\n"
                          "License: the Quillon Photo Repair user licence <https://quillon.app/terms>.")
        .arg(QLatin1String(kProgram));
}

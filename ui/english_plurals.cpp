/*
 * Answers Qt's request for a translation by rewriting the "(s)" in the source text to suit the
 * count. The %n stays in the text, and Qt puts the number in afterwards.
 */
#include "english_plurals.h"

#include <QHash>

#include <cstring>

QString EnglishPlurals::form(const QString& sourceText, int n)
{
    // Where the singular is more than the words without their "s".
    static const QHash<QString, QString> singulars{
        {QStringLiteral("%n file(s) that are not photos left out"),
         QStringLiteral("%n file that is not a photo left out")},
    };
    if (n == 1) {
        const auto found = singulars.constFind(sourceText);
        if (found != singulars.constEnd())
            return found.value();
        QString text = sourceText;
        text.remove(QStringLiteral("(s)"));
        // The spaces keep the match to the whole word: "%n file(s) were moved" becomes "%n file
        // was moved".
        text.replace(QStringLiteral(" were "), QStringLiteral(" was "));
        return text;
    }
    QString text = sourceText;
    return text.replace(QStringLiteral("(s)"), QStringLiteral("s"));
}

QString EnglishPlurals::translate(const char* /*context*/, const char* sourceText, const char* /*disambiguation*/,
                                  int n) const
{
    // Qt passes -1 for a text without a count.
    if (n < 0 || sourceText == nullptr || std::strstr(sourceText, "(s)") == nullptr)
        return QString(); // not ours: the text as written
    return form(QString::fromUtf8(sourceText), n);
}

#pragma once

#include <QTranslator>

// English plural forms for the window's counted texts. A counted text is
// written once, as tr("%n photo(s)", nullptr, n); this reads it as "1 photo"
// or "3 photos" (and "1 file was", "3 files were"). Texts without a count, or
// without "(s)", pass through unchanged.
class EnglishPlurals : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

    // `sourceText` in the English form for the count `n`.
    static QString form(const QString& sourceText, int n);
};

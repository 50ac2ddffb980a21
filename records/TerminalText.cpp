/*
 * Escapes text in two steps: a scan returns it as it is when nothing needs a look, else a copy is
 * built from the first control character or backslash on.
 */
#include "records/TerminalText.h"

namespace {
bool IsControl(char16_t C) { return C < 0x20 || (C >= 0x7F && C <= 0x9F); }

// A backslash before one of these would be read as an escape of its own.
bool NeedsDoubling(const QString& Text, qsizetype Next)
{
    // A final backslash stays single, so two at the end of the text become three: only the first
    // has a backslash after it.
    if (Next >= Text.size())
        return false;
    const char16_t c = Text[Next].unicode();
    return c == u'r' || c == u'n' || c == u't' || c == u'x' || c == u'\\' || IsControl(c);
}
}  // namespace

QString TerminalText(const QString& Text)
{
    qsizetype i = 0;
    while (i < Text.size() && !IsControl(Text[i].unicode()) && Text[i] != QLatin1Char('\\'))
        ++i;
    if (i == Text.size())
        return Text;
    QString out = Text.left(i);
    for (; i < Text.size(); ++i) {
        const char16_t c = Text[i].unicode();
        // CR, LF and TAB are tested before IsControl, which also matches them and would turn LF
        // into \x0A.
        if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else if (IsControl(c))
            out += QLatin1String("\\x") +
                   QString::number(c, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else if (c == u'\\')
            out += NeedsDoubling(Text, i + 1) ? QLatin1String("\\\\") : QLatin1String("\\");
        else
            out += Text[i];
    }
    return out;
}

#include "logcore/LineModel.h"

#include <QByteArray>
#include <QString>

namespace {
// True when Text can go into a log as it stands: ASCII, and no CR or LF outside a CR LF.
bool IsPlain(std::string_view Text)
{
    for (size_t i = 0; i < Text.size(); ++i) {
        const auto c = static_cast<unsigned char>(Text[i]);
        if (c >= 0x80 || c == '\n')
            return false;
        if (c == '\r') {
            if (i + 1 >= Text.size() || Text[i + 1] != '\n')
                return false;
            ++i;
        }
    }
    return true;
}

// Texts are 8-bit in the user's character set, which is UTF-8 here (a locale's decimal
// separator need not be ASCII); a text that is not UTF-8 is read as Latin-1. Only a CR LF pair
// ends a line: a lone CR or LF stays inside its line, where it is kept as LF and shown as a
// break within the line.
std::string Normalised(std::string_view Text)
{
    QString decoded = QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
    if (decoded.contains(QChar::ReplacementCharacter) &&
        Text.find("\xEF\xBF\xBD") == std::string_view::npos)
        decoded = QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size()));
    const QByteArray utf8 = decoded.toUtf8();
    std::string out;
    out.reserve(static_cast<size_t>(utf8.size()));
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') {
            out += "\r\n";
            ++i;
        } else {
            out += c == '\r' ? '\n' : c;
        }
    }
    return out;
}

// Cuts Text at each CR LF pair: k pairs give k + 1 lines.
void CutLines(std::string_view Text, std::vector<std::string_view>& Out)
{
    size_t start = 0;
    for (;;) {
        const size_t at = Text.find("\r\n", start);
        if (at == std::string_view::npos) {
            Out.push_back(Text.substr(start));
            return;
        }
        Out.push_back(Text.substr(start, at - start));
        start = at + 2;
    }
}
}  // namespace

std::vector<std::string_view> ModelLines(const std::vector<std::string_view>& Texts,
                                         std::deque<std::string>& Scratch)
{
    std::vector<std::string_view> lines;
    for (const auto text : Texts)
        CutLines(IsPlain(text) ? text : std::string_view(Scratch.emplace_back(Normalised(text))),
                 lines);
    return lines;
}

std::vector<std::string_view> LineWithSuffix(std::string_view Line, std::string_view Suffix,
                                             std::deque<std::string>& Scratch)
{
    std::vector<std::string_view> pieces = ModelLines({Suffix}, Scratch);
    pieces.front() = Scratch.emplace_back(std::string(Line) + std::string(pieces.front()));
    return pieces;
}

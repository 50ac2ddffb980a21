/*
 * Splits one raw script line into words in a single pass from left to right, resolving quotes and
 * escapes and noting where each word ends. The offsets refer to the stored copy of the line, which
 * is only ever shortened behind the last word, so they stay valid.
 */
#include "script/ScriptLine.h"

#include <utility>

namespace {
bool IsBlank(char C) { return C == ' ' || C == '\t'; }
}  // namespace

bool SplitScriptLine(std::string_view Raw, TScriptLine& Line, std::string& Error)
{
    Line.Text.assign(Raw);
    Line.Words.clear();
    const std::string& text = Line.Text;
    size_t pos = 0;
    for (;;) {
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
        if (pos >= text.size())
            break;
        // Tested only where a word would start: "a#b" is one word, and a # inside quotes is text.
        if (text[pos] == '#') {  // a comment runs to the end of the line
            Line.Text.resize(pos);
            break;
        }
        TScriptWord word{{}, pos};
        if (text[pos] == '"') {
            ++pos;
            while (pos < text.size() && text[pos] != '"') {
                // A backslash before any other character stays as it is, so "C:\dir" needs no
                // doubling.
                if (text[pos] == '\\' && pos + 1 < text.size() &&
                    (text[pos + 1] == '"' || text[pos + 1] == '\\'))
                    ++pos;
                word.Text += text[pos++];
            }
            if (pos >= text.size()) {
                Error = "malformed line: unterminated quote";
                return false;
            }
            ++pos;
            if (pos < text.size() && !IsBlank(text[pos])) {
                Error = "malformed line: no blank after a closing quote";
                return false;
            }
        } else {
            while (pos < text.size() && !IsBlank(text[pos])) {
                if (text[pos] == '"') {
                    Error = "malformed line: a quote inside a word";
                    return false;
                }
                word.Text += text[pos++];
            }
        }
        word.End = pos;
        Line.Words.push_back(std::move(word));
    }
    while (!Line.Text.empty() && IsBlank(Line.Text.back()))
        Line.Text.pop_back();
    return true;
}

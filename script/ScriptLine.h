#pragma once
// One line of a bench script split into words: `#` starts a comment, words are separated by
// blanks, and a word with blanks is written in double quotes (\" and \\ inside them).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct TScriptWord {
    std::string Text;
    size_t End = 0;  // offset just past the word (and its closing quote) in the line
};

struct TScriptLine {
    std::string Text;  // without its comment and trailing blanks
    std::vector<TScriptWord> Words;
};

// False with the reason in Error when the line cannot be read.
bool SplitScriptLine(std::string_view Raw, TScriptLine& Line, std::string& Error);

#pragma once
// A word a person wrote, quoted back in an error the way the bench words every error: between
// double quotes, as written.
#include <string>
#include <string_view>

inline std::string Quoted(std::string_view Word)
{
    std::string text;
    text.reserve(Word.size() + 2);
    text += '"';
    text += Word;
    text += '"';
    return text;
}

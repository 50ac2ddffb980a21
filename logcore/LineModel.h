#pragma once
// The logs' line model: a text added is cut at each CR LF pair, so a text with k pairs adds
// k + 1 lines, and the empty text adds one empty line. Texts are 8-bit in the user's character
// set (UTF-8 here); a text that is not UTF-8 is read as Latin-1. A lone CR or LF stays inside
// its line, kept as LF.
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// The lines of Texts, as UTF-8; Scratch keeps any converted text alive as long as the result.
std::vector<std::string_view> ModelLines(const std::vector<std::string_view>& Texts,
                                         std::deque<std::string>& Scratch);
// The lines that replace Line when Suffix is appended to it in place: one, or more when Suffix
// holds CR LF pairs.
std::vector<std::string_view> LineWithSuffix(std::string_view Line, std::string_view Suffix,
                                             std::deque<std::string>& Scratch);

#pragma once
// Upper-case hexadecimal without prefix, the one way the logs write it.
#include <cstdint>
#include <string>

namespace HexText {
inline constexpr char Digits[] = "0123456789ABCDEF";
}

// Exactly Width digits, with leading zeros (4 for stream words, 8 for port words).
inline void AppendHexDigits(std::string& Text, uint32_t Value, int Width)
{
    for (int shift = (Width - 1) * 4; shift >= 0; shift -= 4)
        Text += HexText::Digits[(Value >> shift) & 0xF];
}

// As few digits as needed, at least one.
inline void AppendHex(std::string& Text, uint32_t Value)
{
    int width = 1;
    while (width < 8 && (Value >> (width * 4)) != 0)
        ++width;
    AppendHexDigits(Text, Value, width);
}

inline std::string Hex(uint32_t Value)
{
    std::string text;
    AppendHex(text, Value);
    return text;
}
inline std::string Hex4(uint16_t Word)
{
    std::string text;
    AppendHexDigits(text, Word, 4);
    return text;
}
inline std::string Hex8(uint32_t Value)
{
    std::string text;
    AppendHexDigits(text, Value, 8);
    return text;
}

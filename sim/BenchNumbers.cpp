/*
 * Turns typed words into numbers and tells a malformed word from one that is too large. Both
 * readers check the characters first and leave the conversion to std::from_chars. Value is written
 * only on success, so a caller's earlier value survives an error.
 */
#include "sim/BenchNumbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

bool IsHexWord(std::string_view Word)
{
    // A bare "0x" is not hexadecimal; it is then read as decimal, where the x makes it NotANumber.
    return Word.size() > 2 && Word[0] == '0' && (Word[1] == 'x' || Word[1] == 'X');
}

TNumberRead ReadWholeNumber(std::string_view Word, uint64_t Max, uint64_t& Value)
{
    const bool hex = IsHexWord(Word);
    const std::string_view digits = hex ? Word.substr(2) : Word;
    if (digits.empty())
        return TNumberRead::NotANumber;
    // from_chars stops at the first bad digit and would read 12z as 12, so every character is
    // checked beforehand.
    for (const char c : digits) {
        const bool decimal = c >= '0' && c <= '9';
        const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!decimal && !(hex && letter))
            return TNumberRead::NotANumber;
    }
    uint64_t value = 0;
    const auto [end, status] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    // On overflow from_chars leaves value at 0, which would pass the Max test, so the status is
    // needed too. With Max 31, 32 is TooLarge.
    if (status == std::errc::result_out_of_range || value > Max)
        return TNumberRead::TooLarge;
    if (status != std::errc() || end != digits.data() + digits.size())
        return TNumberRead::NotANumber;
    Value = value;
    return TNumberRead::Ok;
}

TNumberRead ReadDecimalNumber(std::string_view Word, double& Value)
{
    size_t digits = 0, points = 0;
    for (const char c : Word) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return TNumberRead::NotANumber;
    }
    // A lone "." has no digit and is refused, while "5." and ".5" pass.
    if (digits == 0 || points > 1)
        return TNumberRead::NotANumber;
    // from_chars ignores the C locale, which the window toolkit sets from the environment.
    double value = 0;
    const auto [end, status] = std::from_chars(Word.data(), Word.data() + Word.size(), value,
                                               std::chars_format::fixed);
    if (status == std::errc::result_out_of_range || !std::isfinite(value))
        return TNumberRead::TooLarge;
    if (status != std::errc() || end != Word.data() + Word.size())
        return TNumberRead::NotANumber;
    Value = value;
    return TNumberRead::Ok;
}

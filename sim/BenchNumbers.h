#pragma once
// How the bench reads numbers, wherever a person writes one: in a script, a fault and the
// bench window. Each caller words its own errors.
#include <cstdint>
#include <string_view>

enum class TNumberRead { Ok, NotANumber, TooLarge };

// A whole number: decimal digits, or hexadecimal digits after 0x or 0X; no sign, no blanks.
// A bad digit anywhere makes it NotANumber, even in a number that is also too large.
TNumberRead ReadWholeNumber(std::string_view Word, uint64_t Max, uint64_t& Value);

// A decimal number: digits with at most one point; no sign, exponent, infinity or NaN.
// TooLarge when it does not fit a double.
TNumberRead ReadDecimalNumber(std::string_view Word, double& Value);

// Whether Word is written as hexadecimal (0x followed by something).
bool IsHexWord(std::string_view Word);

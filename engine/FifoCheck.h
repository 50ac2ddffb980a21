#pragma once
// The FIFO size check of the board under test, after a passing run of all listed steps.
#include <cstdint>
#include <string>

class QLocale;
struct TStation;

void CheckFifoSizes(TStation& Station, uint32_t Reader, uint32_t Writer);

// The locale's general number format: the shortest text with at most 15 significant digits,
// no exponent at ordinary magnitudes, no group separators, a leading "-", and the locale's
// decimal separator.
std::string FormatGeneral(double Value, const QLocale& Locale);

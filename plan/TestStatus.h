#pragma once
#include <cstdint>

// What the status indicator shows, and the verdict of a run.
enum TTestStatus : uint8_t { tsIdle = 0, tsTesting = 1, tsPass = 2, tsFail = 3 };

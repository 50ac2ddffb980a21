#pragma once
// The program's high-resolution counter: steady-clock ticks and their frequency. The simulated
// bench can make it run N times as fast, so that the fast test's 4 s notice and 32 s lock-up,
// and the bench's own pacing, can be tried in milliseconds. Thread-safe.
#include <cstdint>

int64_t QueryPerformanceFrequency();  // ticks per counter second; constant
int64_t QueryPerformanceCounter();    // current value, monotonic across speed changes

// From now on the counter advances Factor counter seconds per real second (Factor > 0).
void SetCounterSpeed(double Factor);
double CounterSpeed();

// Real seconds that the counter needs to advance by Ticks at the current speed.
double CounterTicksToRealSeconds(int64_t Ticks);

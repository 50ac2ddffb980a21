/*
 * Computes the counter as a straight line: its value at a base moment plus the real nanoseconds
 * since then times Speed. SetCounterSpeed moves the base to the present before it changes the
 * slope, so time already counted keeps its old speed. One mutex guards the base and the speed
 * together.
 */
#include "board/PerfCounter.h"

#include <chrono>
#include <mutex>

namespace {
using Clock = std::chrono::steady_clock;

struct TCounterState {
    std::mutex Lock;
    int64_t BaseReal = 0;     // steady-clock nanoseconds at the last speed change
    int64_t BaseCounter = 0;  // counter value at that moment
    double Speed = 1.0;
};

TCounterState& State()
{
    static TCounterState* state = new TCounterState;  // lives until the process ends
    return *state;
}

int64_t RealNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

int64_t CounterAt(const TCounterState& s, int64_t real)
{
    // At Speed 1000, 2,000,000 real nanoseconds after the base add 2,000,000,000 ticks, or 2
    // counter seconds.
    return s.BaseCounter + static_cast<int64_t>(static_cast<double>(real - s.BaseReal) * s.Speed);
}
}  // namespace

int64_t QueryPerformanceFrequency() { return 1'000'000'000; }

int64_t QueryPerformanceCounter()
{
    auto& s = State();
    const int64_t real = RealNanoseconds();
    std::lock_guard lock(s.Lock);
    // Both bases at zero mean the counter has not started; it then starts at the steady clock's
    // own value.
    if (s.BaseReal == 0 && s.BaseCounter == 0) {
        s.BaseReal = real;
        s.BaseCounter = real;
    }
    return CounterAt(s, real);
}

void SetCounterSpeed(double Factor)
{
    // Written as a negation so that NaN is refused too.
    if (!(Factor > 0))
        return;
    auto& s = State();
    const int64_t real = RealNanoseconds();
    std::lock_guard lock(s.Lock);
    if (s.BaseReal == 0 && s.BaseCounter == 0)
        s.BaseCounter = real;
    else
        s.BaseCounter = CounterAt(s, real);
    s.BaseReal = real;
    s.Speed = Factor;
}

double CounterSpeed()
{
    auto& s = State();
    std::lock_guard lock(s.Lock);
    return s.Speed;
}

double CounterTicksToRealSeconds(int64_t Ticks)
{
    // 4,000,000,000 ticks at speed 1000 take 0.004 real seconds.
    return static_cast<double>(Ticks) / static_cast<double>(QueryPerformanceFrequency()) /
           CounterSpeed();
}

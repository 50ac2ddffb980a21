/*
 * Times paced transfers between two cabled boards on a bench of its own and returns how far each
 * pair overran its wire time. The boards are plugged, cabled, clocked and opened, then each round
 * writes one frame and reads it back. A failing call at any step gives an empty result, dropping
 * the samples taken so far.
 */
#include "sim/PacingProbe.h"

#include "sim/SimBench.h"
#include "board/PerfCounter.h"

#include <chrono>
#include <optional>
#include <string>

std::vector<double> MeasurePacingOvershoot(const TPacingProbe& Probe)
{
    constexpr uint32_t Writer = 0;
    constexpr uint32_t Reader = 1;
    TSimBench bench;
    std::string error;
    if (!bench.Plug(Writer, 0x800F, true, std::nullopt, error) ||
        !bench.Plug(Reader, 0x800C, false, std::nullopt, error) ||
        !bench.SetCable(Writer, Reader, error))
        return {};
    double none = 0.0;
    double clock = Probe.ClockHz;
    if (bench.DIO_StreamSetClocks(Writer, &none, &clock) != ERROR_SUCCESS ||
        bench.DIO_StreamSetClocks(Reader, &none, &none) != ERROR_SUCCESS ||
        bench.DIO_StreamOpen(Writer, 0) != ERROR_SUCCESS ||
        bench.DIO_StreamOpen(Reader, 0xFFFFFFFF) != ERROR_SUCCESS)
        return {};

    // The words' time on the wire in real seconds, at the counter's present speed.
    const double wire = static_cast<double>(Probe.Words) / Probe.ClockHz / CounterSpeed();
    std::vector<uint16_t> sent(Probe.Words);
    std::vector<uint16_t> received(Probe.Words);
    std::vector<double> overshoots;
    overshoots.reserve(Probe.Transfers);
    for (uint32_t i = 0; i < Probe.Transfers; ++i) {
        // Each frame starts one higher than the last, wrapping at 16 bits, so successive frames
        // differ.
        for (uint32_t w = 0; w < Probe.Words; ++w)
            sent[w] = static_cast<uint16_t>(i + w);
        uint32_t bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        if (bench.DIO_StreamFrame(Writer, Probe.Words, sent.data(), &bytes) != ERROR_SUCCESS ||
            bench.DIO_StreamFrame(Reader, Probe.Words, received.data(), &bytes) != ERROR_SUCCESS)
            return {};
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // With the defaults, 1024 / 41943040 is about 24.4 microseconds at counter speed 1; a pair
        // that took 30 gives 5.6.
        overshoots.push_back(took.count() - wire);
    }
    return overshoots;
}

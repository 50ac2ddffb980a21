#pragma once
// How much later than its words a paced transfer returns on the simulated bench: the bench's
// own overhead per transfer, for the benchmark program. A private bench with two cabled boards;
// the counter runs at whatever speed it has.
#include <cstdint>
#include <vector>

struct TPacingProbe {
    uint32_t Transfers = 101;
    uint32_t Words = 1024;              // the fast test's frame
    double ClockHz = 40.0 * 1048576;    // the fastest rate the operator can choose
};

// Runs Probe.Transfers pairs of a write and a read of Probe.Words words, one after the other on
// the calling thread, and gives for each the real seconds by which the read returned later than
// the words' time on the wire (Words / ClockHz after the write began), in the order run.
// Empty when the bench refused the set-up.
std::vector<double> MeasurePacingOvershoot(const TPacingProbe& Probe);

#pragma once
#include <array>
#include <cstdint>
#include <memory>

// One frame of the fast tests: 1024 16-bit words.
using TWordBuffer = std::array<uint16_t, 1024>;
// Shared by the run and by every worker given it: a worker left running after a lock-up keeps
// the storage alive until its body ends.
using TWordBufferPtr = std::shared_ptr<TWordBuffer>;

#pragma once
// One fast streaming test: the pattern from one board to the other on two worker threads.
#include "engine/WordBuffer.h"

#include <cstdint>

struct TRunContext;

// Reads the track bar through the run's controls before the test.
void RunFastTest(TRunContext& Context, int32_t N);

// The test's pattern, with 16-bit wrap-around: word 0 = writer << 4 | reader, word 1 =
// word 0 << 4 | 1, word i = word 1 * i.
void FillStreamPattern(TWordBuffer& Buffer, uint32_t WriterDevice, uint32_t ReaderDevice);

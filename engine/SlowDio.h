#pragma once
// The slow DIO test: 320 patterns through the port registers, in two directions.
#include <cstdint>

struct TRunContext;

uint32_t SlowPattern(uint32_t Step);
// Returns true when a disconnection aborted the run.
bool RunSlowDirection(TRunContext& Context, const char* Title, uint32_t AbcDriver,
                      uint32_t DDriver);
void RecordMismatch(TRunContext& Context, uint32_t Received, uint32_t Driven);
void ReportStuckBits(TRunContext& Context);

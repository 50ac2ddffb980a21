#pragma once
// The detection poll: which boards are attached, run ten times a second on the window thread.
#include <atomic>
#include <cstdint>

// Written only by the poll. RefIndex is also read by workers (through BoardName), possibly
// while a later poll writes it, so it is atomic. The others are read on the window thread only.
extern std::atomic<uint32_t> RefIndex;
extern uint32_t UutIndex;
extern bool UutCanRead;
extern bool UutCanWrite;
extern uint8_t LastDetectState;

constexpr uint8_t RefEepromTag[4] = {0x01, 0xD0, 0x01, 0x61};

class TMainForm;
// One tick of the poll on Form's controls.
void RunDetectionPoll(TMainForm& Form);

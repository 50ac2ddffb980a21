/* What the stand-in device library saw on its last call, for the loader's tests to read
   through StandInLastCall. Shared by the stand-in (C) and the tests (C++). */
#pragma once
#include <stdint.h>

struct StandInRecord {
    const char* Operation;     /* entry point called last */
    uint32_t Calls;            /* calls into any entry point so far */
    uint32_t DeviceIndex;      /* index argument; 0 for the two calls without one */
    uint32_t Scalars[2];       /* further by-value arguments, in order */
    const void* Pointers[5];   /* pointer arguments as received, in order */
    uint32_t ReadWord;         /* the 32-bit value read through a data pointer */
    uint8_t ReadBytes[4];      /* 8-bit values read: out mask and tristate mask, or EEPROM bytes */
    uint16_t ReadFrame[2];     /* first and last word of a frame */
    double ReadClocks[2];      /* read clock, write clock */
};

/* Values the stand-in hands back, so a test sees them pass through unchanged. */
#define STANDIN_DEVICE_MASK 0x5u
#define STANDIN_EEPROM_MATCH 3u
#define STANDIN_PID 0x800Cu
#define STANDIN_READ_WORD 0x12345678u

/* Statuses depend on the entry point and the index: base + index. */
#define STANDIN_STATUS_QUERY_INFO 1100u
#define STANDIN_STATUS_CLOSE_DEVICE 1200u
#define STANDIN_STATUS_CLEAR_FIFO 1300u
#define STANDIN_STATUS_CONFIGURE 1400u
#define STANDIN_STATUS_WRITE_ALL 1500u
#define STANDIN_STATUS_READ_ALL 1600u
#define STANDIN_STATUS_STREAM_OPEN 1700u
#define STANDIN_STATUS_STREAM_CLOSE 1800u
#define STANDIN_STATUS_STREAM_FRAME 1900u
#define STANDIN_STATUS_SET_CLOCKS 2000u

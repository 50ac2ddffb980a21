/* A stand-in for the board maker's shared library: the twelve entry points with the
   signatures the loader resolves. Each remembers its arguments and answers with values the
   tests can recognise, so a swapped entry point or argument shows. Nothing here is real. */
#include "StandInVornex.h"

#include <stddef.h>
#include <string.h>

/* Keeps the entry points visible to dlsym even when the library is built with hidden symbols as
   the default. */
#define STANDIN_EXPORT __attribute__((visibility("default")))

/* The single record for the whole library, holding the latest call only. Its address never
   changes, so a pointer to it obtained once shows each later call as well. */
static struct StandInRecord Record;

/* Has to come first in each entry point, because it wipes the record: anything stored before it
   would be lost. The wipe keeps an argument of an earlier call from passing for one of this call. */
static void Begin(const char* Operation, uint32_t DeviceIndex)
{
    /* The count is carried over the wipe, so a test can tell that exactly one call was made. */
    uint32_t calls = Record.Calls + 1;
    memset(&Record, 0, sizeof Record);
    Record.Operation = Operation;
    Record.Calls = calls;
    Record.DeviceIndex = DeviceIndex;
}

/* Does not go through Begin, so looking at the record neither changes it nor counts as a call. */
STANDIN_EXPORT const struct StandInRecord* StandInLastCall(void) { return &Record; }

STANDIN_EXPORT uint32_t GetDevices(void)
{
    Begin("GetDevices", 0);
    return STANDIN_DEVICE_MASK;
}

/* Only pPID is written through; the other four pointers are stored for comparison and never
   followed. */
STANDIN_EXPORT uint32_t QueryDeviceInfo(uint32_t DeviceIndex, uint32_t* pPID, void* pNameSize,
                                        void* pName, void* pDIOBytes, void* pCounters)
{
    Begin("QueryDeviceInfo", DeviceIndex);
    Record.Pointers[0] = pPID;
    Record.Pointers[1] = pNameSize;
    Record.Pointers[2] = pName;
    Record.Pointers[3] = pDIOBytes;
    Record.Pointers[4] = pCounters;
    *pPID = STANDIN_PID;
    /* Adding the index to a base value of its own makes the status show both which function
       answered and for which device: index 1 gives STANDIN_STATUS_QUERY_INFO + 1. */
    return STANDIN_STATUS_QUERY_INFO + DeviceIndex;
}

STANDIN_EXPORT uint32_t GetDeviceByEEPROMData(uint32_t StartAddress, uint32_t DataSize,
                                              uint8_t* pData)
{
    Begin("GetDeviceByEEPROMData", 0);
    Record.Scalars[0] = StartAddress;
    Record.Scalars[1] = DataSize;
    Record.Pointers[0] = pData;
    /* Copies at most 4 bytes, the part the record keeps: a size of 2 copies 2, a size of 10 copies
       4. */
    memcpy(Record.ReadBytes, pData, DataSize < 4 ? DataSize : 4);
    return STANDIN_EEPROM_MATCH;
}

STANDIN_EXPORT uint32_t VORNEX_CloseDevice(uint32_t DeviceIndex)
{
    Begin("VORNEX_CloseDevice", DeviceIndex);
    return STANDIN_STATUS_CLOSE_DEVICE + DeviceIndex;
}

STANDIN_EXPORT uint32_t VORNEX_ClearFIFO(uint32_t DeviceIndex, uint32_t Mode)
{
    Begin("VORNEX_ClearFIFO", DeviceIndex);
    Record.Scalars[0] = Mode;
    return STANDIN_STATUS_CLEAR_FIFO + DeviceIndex;
}

STANDIN_EXPORT uint32_t DIO_ConfigureEx(uint32_t DeviceIndex, uint8_t* pOutMask,
                                        uint32_t* pData, uint8_t* pTristateMask)
{
    Begin("DIO_ConfigureEx", DeviceIndex);
    Record.Pointers[0] = pOutMask;
    Record.Pointers[1] = pData;
    Record.Pointers[2] = pTristateMask;
    /* The two masks have the same type, so a swap would compile; they go to separate places,
       output mask in ReadBytes[0] and tristate mask in ReadBytes[1], where it shows. All three
       pointers are followed and must not be null. */
    Record.ReadBytes[0] = *pOutMask;
    Record.ReadWord = *pData;
    Record.ReadBytes[1] = *pTristateMask;
    return STANDIN_STATUS_CONFIGURE + DeviceIndex;
}

STANDIN_EXPORT uint32_t DIO_WriteAll(uint32_t DeviceIndex, uint32_t* pData)
{
    Begin("DIO_WriteAll", DeviceIndex);
    Record.Pointers[0] = pData;
    Record.ReadWord = *pData;
    return STANDIN_STATUS_WRITE_ALL + DeviceIndex;
}

STANDIN_EXPORT uint32_t DIO_ReadAll(uint32_t DeviceIndex, uint32_t* pData)
{
    Begin("DIO_ReadAll", DeviceIndex);
    Record.Pointers[0] = pData;
    *pData = STANDIN_READ_WORD;
    return STANDIN_STATUS_READ_ALL + DeviceIndex;
}

STANDIN_EXPORT uint32_t DIO_StreamOpen(uint32_t DeviceIndex, uint32_t Direction)
{
    Begin("DIO_StreamOpen", DeviceIndex);
    Record.Scalars[0] = Direction;
    return STANDIN_STATUS_STREAM_OPEN + DeviceIndex;
}

STANDIN_EXPORT uint32_t DIO_StreamClose(uint32_t DeviceIndex)
{
    Begin("DIO_StreamClose", DeviceIndex);
    return STANDIN_STATUS_STREAM_CLOSE + DeviceIndex;
}

STANDIN_EXPORT uint32_t DIO_StreamFrame(uint32_t DeviceIndex, uint32_t WordCount,
                                        uint16_t* pData, uint32_t* pBytesTransferred)
{
    Begin("DIO_StreamFrame", DeviceIndex);
    Record.Scalars[0] = WordCount;
    Record.Pointers[0] = pData;
    Record.Pointers[1] = pBytesTransferred;
    /* With no words, WordCount - 1 would wrap round to 4294967295 and read far outside the buffer. */
    if (WordCount > 0) {
        Record.ReadFrame[0] = pData[0];
        /* The first and the last word are enough to show that buffer and count arrived together:
           with 3 words these are pData[0] and pData[2], and the byte count becomes 6. */
        Record.ReadFrame[1] = pData[WordCount - 1];
    }
    *pBytesTransferred = 2 * WordCount;
    return STANDIN_STATUS_STREAM_FRAME + DeviceIndex;
}

#ifndef STANDIN_WITHOUT_SET_CLOCKS
/* Left out when STANDIN_WITHOUT_SET_CLOCKS is defined, which gives a library that lacks just this
   symbol. Both clocks are read through their pointers, each into its own slot, so swapped
   arguments show. */
STANDIN_EXPORT uint32_t DIO_StreamSetClocks(uint32_t DeviceIndex, double* pReadClockHz,
                                            double* pWriteClockHz)
{
    Begin("DIO_StreamSetClocks", DeviceIndex);
    Record.Pointers[0] = pReadClockHz;
    Record.Pointers[1] = pWriteClockHz;
    Record.ReadClocks[0] = *pReadClockHz;
    Record.ReadClocks[1] = *pWriteClockHz;
    return STANDIN_STATUS_SET_CLOCKS + DeviceIndex;
}
#endif

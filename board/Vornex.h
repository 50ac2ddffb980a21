#pragma once
// The boundary to the board maker's device library: its twelve operations, callable by name
// from anywhere in the system. Behind them sits one process-wide implementation chosen at
// program start: the shared library on real boards, or the simulated bench.
#include <cstdint>

// Statuses the system gives a meaning to; any other non-zero value is a plain failure.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;     // stream not open in that direction
constexpr uint32_t ERROR_SEM_TIMEOUT = 121;      // a transfer moved nothing for too long
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;  // pending transfer ended by a close
constexpr uint32_t ERROR_DEVICE_REMOVED = 1617;  // the board was unplugged

constexpr uint32_t NoDevice = 0xFFFFFFFFu;  // "-1": no board

// One implementation of the device library. Every operation may be called from several
// threads at once; a blocked frame transfer must not keep the other operations waiting.
class TDeviceLibrary {
public:
    virtual ~TDeviceLibrary() = default;

    virtual uint32_t GetDevices() = 0;
    virtual uint32_t QueryDeviceInfo(uint32_t DeviceIndex, uint32_t* pPID, void* pNameSize,
                                     void* pName, void* pDIOBytes, void* pCounters) = 0;
    virtual uint32_t GetDeviceByEEPROMData(uint32_t StartAddress, uint32_t DataSize,
                                           uint8_t* pData) = 0;
    virtual uint32_t VORNEX_CloseDevice(uint32_t DeviceIndex) = 0;
    virtual uint32_t VORNEX_ClearFIFO(uint32_t DeviceIndex, uint32_t Mode) = 0;
    virtual uint32_t DIO_ConfigureEx(uint32_t DeviceIndex, uint8_t* pOutMask, uint32_t* pData,
                                     uint8_t* pTristateMask) = 0;
    virtual uint32_t DIO_WriteAll(uint32_t DeviceIndex, uint32_t* pData) = 0;
    virtual uint32_t DIO_ReadAll(uint32_t DeviceIndex, uint32_t* pData) = 0;
    virtual uint32_t DIO_StreamOpen(uint32_t DeviceIndex, uint32_t Direction) = 0;
    virtual uint32_t DIO_StreamClose(uint32_t DeviceIndex) = 0;
    virtual uint32_t DIO_StreamFrame(uint32_t DeviceIndex, uint32_t WordCount, uint16_t* pData,
                                     uint32_t* pBytesTransferred) = 0;
    virtual uint32_t DIO_StreamSetClocks(uint32_t DeviceIndex, double* pReadClockHz,
                                         double* pWriteClockHz) = 0;
};

// Chooses the implementation; set once at program start (and by tests), before any call.
void SetDeviceLibrary(TDeviceLibrary* Library);
TDeviceLibrary& DeviceLibrary();

// The twelve operations as functions of the system.
inline uint32_t GetDevices() { return DeviceLibrary().GetDevices(); }
inline uint32_t QueryDeviceInfo(uint32_t DeviceIndex, uint32_t* pPID, void* pNameSize,
                                void* pName, void* pDIOBytes, void* pCounters)
{
    return DeviceLibrary().QueryDeviceInfo(DeviceIndex, pPID, pNameSize, pName, pDIOBytes,
                                           pCounters);
}
inline uint32_t GetDeviceByEEPROMData(uint32_t StartAddress, uint32_t DataSize, uint8_t* pData)
{
    return DeviceLibrary().GetDeviceByEEPROMData(StartAddress, DataSize, pData);
}
inline uint32_t VORNEX_CloseDevice(uint32_t DeviceIndex)
{
    return DeviceLibrary().VORNEX_CloseDevice(DeviceIndex);
}
inline uint32_t VORNEX_ClearFIFO(uint32_t DeviceIndex, uint32_t Mode)
{
    return DeviceLibrary().VORNEX_ClearFIFO(DeviceIndex, Mode);
}
inline uint32_t DIO_ConfigureEx(uint32_t DeviceIndex, uint8_t* pOutMask, uint32_t* pData,
                                uint8_t* pTristateMask)
{
    return DeviceLibrary().DIO_ConfigureEx(DeviceIndex, pOutMask, pData, pTristateMask);
}
inline uint32_t DIO_WriteAll(uint32_t DeviceIndex, uint32_t* pData)
{
    return DeviceLibrary().DIO_WriteAll(DeviceIndex, pData);
}
inline uint32_t DIO_ReadAll(uint32_t DeviceIndex, uint32_t* pData)
{
    return DeviceLibrary().DIO_ReadAll(DeviceIndex, pData);
}
inline uint32_t DIO_StreamOpen(uint32_t DeviceIndex, uint32_t Direction)
{
    return DeviceLibrary().DIO_StreamOpen(DeviceIndex, Direction);
}
inline uint32_t DIO_StreamClose(uint32_t DeviceIndex)
{
    return DeviceLibrary().DIO_StreamClose(DeviceIndex);
}
inline uint32_t DIO_StreamFrame(uint32_t DeviceIndex, uint32_t WordCount, uint16_t* pData,
                                uint32_t* pBytesTransferred)
{
    return DeviceLibrary().DIO_StreamFrame(DeviceIndex, WordCount, pData, pBytesTransferred);
}
inline uint32_t DIO_StreamSetClocks(uint32_t DeviceIndex, double* pReadClockHz,
                                    double* pWriteClockHz)
{
    return DeviceLibrary().DIO_StreamSetClocks(DeviceIndex, pReadClockHz, pWriteClockHz);
}

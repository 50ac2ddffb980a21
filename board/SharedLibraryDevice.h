#pragma once
// The device library on real boards: the board maker's shared library, opened once at start
// and called through its twelve C entry points.
#include "board/Vornex.h"

#include <memory>
#include <string>

// The file brenlo-fast-test opens. A bare name, so the loader's normal search finds it.
inline constexpr const char* DefaultDeviceLibraryFile = "libvornex.so";

// The C signatures of the shared library's entry points.
extern "C" {
typedef uint32_t (*TGetDevicesFn)(void);
typedef uint32_t (*TQueryDeviceInfoFn)(uint32_t DeviceIndex, uint32_t* pPID, void* pNameSize,
                                       void* pName, void* pDIOBytes, void* pCounters);
typedef uint32_t (*TGetDeviceByEEPROMDataFn)(uint32_t StartAddress, uint32_t DataSize,
                                             uint8_t* pData);
typedef uint32_t (*TCloseDeviceFn)(uint32_t DeviceIndex);
typedef uint32_t (*TClearFIFOFn)(uint32_t DeviceIndex, uint32_t Mode);
typedef uint32_t (*TConfigureExFn)(uint32_t DeviceIndex, uint8_t* pOutMask, uint32_t* pData,
                                   uint8_t* pTristateMask);
typedef uint32_t (*TWriteAllFn)(uint32_t DeviceIndex, uint32_t* pData);
typedef uint32_t (*TReadAllFn)(uint32_t DeviceIndex, uint32_t* pData);
typedef uint32_t (*TStreamOpenFn)(uint32_t DeviceIndex, uint32_t Direction);
typedef uint32_t (*TStreamCloseFn)(uint32_t DeviceIndex);
typedef uint32_t (*TStreamFrameFn)(uint32_t DeviceIndex, uint32_t WordCount, uint16_t* pData,
                                   uint32_t* pBytesTransferred);
typedef uint32_t (*TStreamSetClocksFn)(uint32_t DeviceIndex, double* pReadClockHz,
                                       double* pWriteClockHz);
}

class TSharedLibraryDevice final : public TDeviceLibrary {
public:
    // Opens File with the loader's normal search (a name without a slash is never looked up
    // in the current directory) and resolves all twelve entry points. On failure returns
    // null and sets Error to one line naming the file and the loader's reason.
    static std::unique_ptr<TSharedLibraryDevice> Load(const std::string& File,
                                                      std::string& Error);

    // Leaves the library loaded: see Handle.
    ~TSharedLibraryDevice() override = default;

    uint32_t GetDevices() override;
    uint32_t QueryDeviceInfo(uint32_t DeviceIndex, uint32_t* pPID, void* pNameSize,
                             void* pName, void* pDIOBytes, void* pCounters) override;
    uint32_t GetDeviceByEEPROMData(uint32_t StartAddress, uint32_t DataSize,
                                   uint8_t* pData) override;
    uint32_t VORNEX_CloseDevice(uint32_t DeviceIndex) override;
    uint32_t VORNEX_ClearFIFO(uint32_t DeviceIndex, uint32_t Mode) override;
    uint32_t DIO_ConfigureEx(uint32_t DeviceIndex, uint8_t* pOutMask, uint32_t* pData,
                             uint8_t* pTristateMask) override;
    uint32_t DIO_WriteAll(uint32_t DeviceIndex, uint32_t* pData) override;
    uint32_t DIO_ReadAll(uint32_t DeviceIndex, uint32_t* pData) override;
    uint32_t DIO_StreamOpen(uint32_t DeviceIndex, uint32_t Direction) override;
    uint32_t DIO_StreamClose(uint32_t DeviceIndex) override;
    uint32_t DIO_StreamFrame(uint32_t DeviceIndex, uint32_t WordCount, uint16_t* pData,
                             uint32_t* pBytesTransferred) override;
    uint32_t DIO_StreamSetClocks(uint32_t DeviceIndex, double* pReadClockHz,
                                 double* pWriteClockHz) override;

private:
    TSharedLibraryDevice() = default;

    // Never closed: a worker given up after a lock-up may still be inside a transfer of the
    // library when everything else has gone, and unloading the code under it would crash.
    void* Handle = nullptr;

    // Set once by Load and never changed, so every thread may call through them unlocked.
    TGetDevicesFn GetDevicesFn = nullptr;
    TQueryDeviceInfoFn QueryDeviceInfoFn = nullptr;
    TGetDeviceByEEPROMDataFn GetDeviceByEEPROMDataFn = nullptr;
    TCloseDeviceFn CloseDeviceFn = nullptr;
    TClearFIFOFn ClearFIFOFn = nullptr;
    TConfigureExFn ConfigureExFn = nullptr;
    TWriteAllFn WriteAllFn = nullptr;
    TReadAllFn ReadAllFn = nullptr;
    TStreamOpenFn StreamOpenFn = nullptr;
    TStreamCloseFn StreamCloseFn = nullptr;
    TStreamFrameFn StreamFrameFn = nullptr;
    TStreamSetClocksFn StreamSetClocksFn = nullptr;
};

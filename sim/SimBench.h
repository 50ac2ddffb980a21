#pragma once
// The simulated bench: a thread-safe, in-process model of up to 32 boards and one cable,
// standing behind the device library boundary exactly like the real library. It paces stream
// transfers on the program's high-resolution counter, injects the faults of its catalogue and
// keeps a trace of every call the program made.
#include "sim/SimBenchFaults.h"
#include "board/Vornex.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TSimBenchState;

constexpr uint32_t BenchBoardCount = 32;

// The stream FIFO a board has when nobody says otherwise: the product ID implies it. The bench's
// own copy of the rule, as the boards are built; the program keeps its own.
constexpr uint32_t ImpliedFifoBytes(uint32_t ProductId)
{
    return ProductId == 0x800C ? 131072 : 8192;
}

// What the bench window and scripts show of one board.
struct TBenchBoardInfo {
    bool Attached = false;
    uint32_t ProductId = 0;
    bool Reference = false;      // EEPROM starts with the reference tag
    uint32_t FifoBytes = 0;      // the board's real stream FIFO
    uint32_t OwnFifoBytes = 0;   // its size as plugged or set, whatever a fifo fault says
    std::vector<std::string> Faults;  // each as written after "fault INDEX"
    uint32_t WaitingTransfers = 0;    // transfers inside DIO_StreamFrame on this board now
};

class TSimBench final : public TDeviceLibrary {
public:
    TSimBench();
    ~TSimBench() override;
    TSimBench(const TSimBench&) = delete;
    TSimBench& operator=(const TSimBench&) = delete;

    // ---- Setting up the bench (any thread). Each returns false and sets Error on bad input.
    // Attaches a board. FifoBytes defaults to ImpliedFifoBytes(ProductId).
    // Plugging an index that is attached already replaces that board.
    bool Plug(uint32_t Index, uint32_t ProductId, bool Reference,
              std::optional<uint32_t> FifoBytes, std::string& Error);
    // Detaches a board; its pending transfers return 1617. Its faults are kept.
    bool Unplug(uint32_t Index, std::string& Error);
    // The bench as a person finds it at start: the reference board (0x800F) at 0, a board
    // under test (0x800C) at 1 and the cable between them.
    void PlugDefaultBoards();
    // Joins two boards line for line; replaces any earlier cable.
    bool SetCable(uint32_t A, uint32_t B, std::string& Error);
    void RemoveCable();
    // Sets a fault of the catalogue: Words are KIND ARGS..., as written after "fault INDEX".
    bool SetFault(uint32_t Index, const std::vector<std::string>& Words, std::string& Error);
    void ClearFaults();                 // every board
    bool ClearFaults(uint32_t Index, std::string& Error);
    // Real-time transfer time-out in seconds; 0 means never.
    bool SetTimeout(double Seconds, std::string& Error);
    // Writes bytes into a board's EEPROM (the reference tag lives at address 0).
    bool SetEeprom(uint32_t Index, uint32_t Address, const std::vector<uint8_t>& Bytes,
                   std::string& Error);
    // Changes the product ID or FIFO size of an attached board; Reference sets or clears the tag.
    bool SetProductId(uint32_t Index, uint32_t ProductId, std::string& Error);
    bool SetReference(uint32_t Index, bool Reference, std::string& Error);
    bool SetFifoBytes(uint32_t Index, uint32_t FifoBytes, std::string& Error);

    // ---- Looking at the bench.
    TBenchBoardInfo Board(uint32_t Index) const;
    std::optional<std::pair<uint32_t, uint32_t>> Cable() const;
    // The call trace since the last clear, one "call| ..." line per call, in return order.
    std::vector<std::string> Calls() const;
    void ClearCalls();

    // ---- The device library.
    uint32_t GetDevices() override;
    uint32_t QueryDeviceInfo(uint32_t DeviceIndex, uint32_t* pPID, void* pNameSize, void* pName,
                             void* pDIOBytes, void* pCounters) override;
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
    uint32_t CloseStream(uint32_t DeviceIndex, TBenchOp Op, const char* TraceName);
    template <typename TChange>
    bool ChangeAttachedBoard(uint32_t Index, std::string& Error, TChange Change);

    std::unique_ptr<TSimBenchState> State;
};

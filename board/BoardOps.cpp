/*
 * Wraps the device library's configure, write, read and stream-open calls so that a caller has
 * just a bool to test: true means the call failed and has already been reported. The four wrappers
 * pass the status to Checked with a lambda for the end of the error line, and Checked records a
 * removed board in the shared TBoardState. FifoSizeFromPid stands apart: it logs nothing, and a
 * failed query shows only in its return value.
 */
#include "board/BoardOps.h"

#include "board/Vornex.h"
#include "logcore/HexText.h"
#include "logcore/Logs.h"

const char* TBoardState::BoardName(uint32_t Index) const
{
    // While RefIndex is still NoDevice, any real index reads as the board under test.
    return Index == RefIndex.load() ? "REFERENCE board" : "board under test";
}

void TBoardState::ClearDisconnections()
{
    RefDisconnected = false;
    UutDisconnected = false;
}

void TBoardState::NoteDisconnect(uint32_t Index)
{
    // The side is decided by RefIndex at the moment of this call, not when the failed operation
    // began.
    if (Index == RefIndex.load())
        RefDisconnected = true;
    else
        UutDisconnected = true;
}

namespace {
// The common end of every checked operation: one line and, for 1617, the disconnection. The
// tail is built only on failure; the slow test makes 1280 successful calls per direction.
template <typename TTail>
bool Checked(TBoardState& Boards, uint32_t Status, uint32_t Index, TTail Tail)
{
    if (Status == 0)
        return false;
    AddResultLine("Error " + std::to_string(Status) + Tail());
    if (Status == ERROR_DEVICE_REMOVED)
        Boards.NoteDisconnect(Index);
    return true;
}
}  // namespace

bool ConfigureDio(TBoardState& Boards, uint32_t Index, uint8_t OutMask, uint32_t Data,
                  uint8_t TristateMask)
{
    // The library gets non-const pointers to the parameters, so the message is built from copies
    // that still hold the requested masks after the call.
    const uint8_t outMask = OutMask, tristateMask = TristateMask;
    return Checked(Boards, DIO_ConfigureEx(Index, &OutMask, &Data, &TristateMask), Index, [&] {
        if (tristateMask != 0)
            return std::string(" tristating ") + Boards.BoardName(Index) + ".";
        return std::string(" configuring ") + Boards.BoardName(Index) + "(" + Hex(outMask) + ").";
    });
}

bool WriteDio(TBoardState& Boards, uint32_t Index, uint32_t Data)
{
    return Checked(Boards, DIO_WriteAll(Index, &Data), Index,
                   [&] { return std::string(" writing ") + Boards.BoardName(Index) + " DIO."; });
}

bool ReadDio(TBoardState& Boards, uint32_t Index, uint32_t& Data)
{
    // Zeroed first, so a failed read that stores nothing leaves 0 and not the caller's old value.
    Data = 0;
    return Checked(Boards, DIO_ReadAll(Index, &Data), Index,
                   [&] { return std::string(" reading ") + Boards.BoardName(Index) + " DIO."; });
}

bool OpenStream(TBoardState& Boards, uint32_t Index, bool Read)
{
    return Checked(Boards, DIO_StreamOpen(Index, Read ? 0xFFFFFFFFu : 0u), Index, [&] {
        return std::string(" opening stream on ") + Boards.BoardName(Index) + ".";
    });
}

int32_t FifoSizeFromPid(uint32_t Index, uint32_t* Pid)
{
    uint32_t pid = 0;
    // On failure *Pid is left untouched, so a caller must test the result before using it.
    if (QueryDeviceInfo(Index, &pid, nullptr, nullptr, nullptr, nullptr) != 0)
        return FifoSizeUnknown;
    if (Pid)
        *Pid = pid;
    return pid == 0x800C ? 131072 : 8192;
}

/*
 * Holds the process-wide device library pointer and aborts with a message when a board call comes
 * before SetDeviceLibrary.
 */
#include "board/Vornex.h"

#include <cstdio>
#include <cstdlib>

namespace {
TDeviceLibrary* TheLibrary = nullptr;  // written at start, before any thread exists
}

// The object is never deleted here, and must outlive the last board call.
void SetDeviceLibrary(TDeviceLibrary* Library) { TheLibrary = Library; }

TDeviceLibrary& DeviceLibrary()
{
    if (!TheLibrary) {
        std::fputs("brenlo: no device library was chosen before the first board call\n", stderr);
        std::abort();
    }
    return *TheLibrary;
}

/*
 * Opens the board maker's shared library, looks up its entry points and forwards each
 * TDeviceLibrary operation to the matching function pointer. Load does all the work that can fail:
 * it checks the search path for a bare file name, opens the file and resolves every symbol before
 * it hands out an object. The forwarders can therefore call through their pointers without testing
 * them, and they pass arguments and statuses on unchanged.
 */
#include "board/SharedLibraryDevice.h"

#include <cstdlib>
#include <dlfcn.h>
#include <string_view>

namespace {
// The loader treats an empty or relative entry of LD_LIBRARY_PATH as the current directory
// (or a folder below it), where anyone can leave a file of the library's name. Returns "" when
// the search path is safe, else why it is not and how to mend it.
std::string UnsafeSearchPath()
{
    const char* path = std::getenv("LD_LIBRARY_PATH");
    if (!path)
        return {};
    std::string_view rest(path);
    std::string safe;  // the absolute entries, which are what the user meant
    bool empty = false;
    std::string relative;
    while (true) {
        // The loader accepts both the colon and the semicolon as separators.
        const size_t end = rest.find_first_of(":;");
        const std::string_view entry = rest.substr(0, end);
        // For "/a::lib:/b" the loop sets empty, keeps "lib" as relative and builds "/a:/b" in
        // safe. Only the first relative entry is kept for the message.
        if (entry.empty())
            empty = true;
        else if (entry.front() != '/' && relative.empty())
            relative = entry;
        else if (entry.front() == '/')
            safe.append(safe.empty() ? "" : ":").append(entry);
        // This must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed
        // and the loop would never end. After a trailing colon, as in "/a:", one more pass sees
        // the empty entry.
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    const std::string variable = std::string("LD_LIBRARY_PATH=") + path;
    // A relative entry is reported ahead of an empty one, so a path with both gives only this
    // message.
    if (!relative.empty())
        return variable + " has the relative entry " + relative +
               ", which the loader looks up from the current directory; write it as an "
               "absolute path or remove it";
    if (!empty)
        return {};
    // No relative entry was found by now, so safe holds every non-empty entry and the suggested
    // value drops none of them: "/a::/b" becomes "/a:/b".
    return variable + " has an empty entry, which makes the loader search the current "
                      "directory; remove it (" +
           (safe.empty() ? std::string("unset LD_LIBRARY_PATH") : "LD_LIBRARY_PATH=" + safe) +
           ")";
}

// Looks Name up in the opened library. dlerror is cleared first so that its text afterwards
// belongs to this lookup.
template <typename TFn>
bool ResolveSymbol(void* Handle, const std::string& File, const char* Name, TFn& Fn,
                   std::string& Error)
{
    dlerror();
    void* symbol = dlsym(Handle, Name);
    const char* reason = dlerror();
    // A null from dlsym alone does not prove a failed lookup, which is why dlerror is asked as
    // well; a null address is still refused, because the pointer is going to be called.
    if (reason || !symbol) {
        Error = "the device library " + File + " has no symbol " + Name + ": " +
                (reason ? reason : "it resolves to a null address");
        return false;
    }
    // The loader knows just the name, so nothing checks that the symbol really has the signature
    // TFn; Load must pair each name with the right field.
    Fn = reinterpret_cast<TFn>(symbol);
    return true;
}
}  // namespace

std::unique_ptr<TSharedLibraryDevice> TSharedLibraryDevice::Load(const std::string& File,
                                                                 std::string& Error)
{
    // File goes to dlopen as given: prefixing "./" or a folder would make the loader take
    // the current directory, where anyone can leave a file of that name.
    if (const std::string unsafe = File.find('/') == std::string::npos ? UnsafeSearchPath() : "";
        !unsafe.empty()) {
        // Reached only for a File without a slash; a name with one is a path that dlopen opens
        // directly, without consulting LD_LIBRARY_PATH.
        Error = "cannot load the device library " + File + ": " + unsafe;
        return nullptr;
    }
    // RTLD_NOW binds the library's undefined functions here, so a missing dependency fails at load
    // and not in the middle of a test. RTLD_LOCAL keeps its symbols from being used to resolve
    // libraries loaded later.
    void* handle = dlopen(File.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Reading dlerror also clears it, so the text is fetched once and kept.
        const char* reason = dlerror();
        Error = "cannot load the device library " + File + ": " +
                (reason ? reason : "no reason given");
        return nullptr;
    }

    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<TSharedLibraryDevice> library(new TSharedLibraryDevice);
    library->Handle = handle;
    // The chain stops at the first missing symbol, so Error names that one and the later pointers
    // stay null.
    const bool resolved =
        ResolveSymbol(handle, File, "GetDevices", library->GetDevicesFn, Error) &&
        ResolveSymbol(handle, File, "QueryDeviceInfo", library->QueryDeviceInfoFn, Error) &&
        ResolveSymbol(handle, File, "GetDeviceByEEPROMData", library->GetDeviceByEEPROMDataFn,
                      Error) &&
        ResolveSymbol(handle, File, "VORNEX_CloseDevice", library->CloseDeviceFn, Error) &&
        ResolveSymbol(handle, File, "VORNEX_ClearFIFO", library->ClearFIFOFn, Error) &&
        ResolveSymbol(handle, File, "DIO_ConfigureEx", library->ConfigureExFn, Error) &&
        ResolveSymbol(handle, File, "DIO_WriteAll", library->WriteAllFn, Error) &&
        ResolveSymbol(handle, File, "DIO_ReadAll", library->ReadAllFn, Error) &&
        ResolveSymbol(handle, File, "DIO_StreamOpen", library->StreamOpenFn, Error) &&
        ResolveSymbol(handle, File, "DIO_StreamClose", library->StreamCloseFn, Error) &&
        ResolveSymbol(handle, File, "DIO_StreamFrame", library->StreamFrameFn, Error) &&
        ResolveSymbol(handle, File, "DIO_StreamSetClocks", library->StreamSetClocksFn, Error);
    if (!resolved) {
        // Nothing has called into the library yet, so it can go again.
        dlclose(handle);
        // The partly filled object is destroyed here; its destructor does not touch Handle, so the
        // library is closed only once.
        return nullptr;
    }
    return library;
}

uint32_t TSharedLibraryDevice::GetDevices() { return GetDevicesFn(); }

uint32_t TSharedLibraryDevice::QueryDeviceInfo(uint32_t DeviceIndex, uint32_t* pPID,
                                               void* pNameSize, void* pName, void* pDIOBytes,
                                               void* pCounters)
{
    return QueryDeviceInfoFn(DeviceIndex, pPID, pNameSize, pName, pDIOBytes, pCounters);
}

uint32_t TSharedLibraryDevice::GetDeviceByEEPROMData(uint32_t StartAddress, uint32_t DataSize,
                                                     uint8_t* pData)
{
    return GetDeviceByEEPROMDataFn(StartAddress, DataSize, pData);
}

uint32_t TSharedLibraryDevice::VORNEX_CloseDevice(uint32_t DeviceIndex)
{
    return CloseDeviceFn(DeviceIndex);
}

uint32_t TSharedLibraryDevice::VORNEX_ClearFIFO(uint32_t DeviceIndex, uint32_t Mode)
{
    return ClearFIFOFn(DeviceIndex, Mode);
}

uint32_t TSharedLibraryDevice::DIO_ConfigureEx(uint32_t DeviceIndex, uint8_t* pOutMask,
                                               uint32_t* pData, uint8_t* pTristateMask)
{
    return ConfigureExFn(DeviceIndex, pOutMask, pData, pTristateMask);
}

uint32_t TSharedLibraryDevice::DIO_WriteAll(uint32_t DeviceIndex, uint32_t* pData)
{
    return WriteAllFn(DeviceIndex, pData);
}

uint32_t TSharedLibraryDevice::DIO_ReadAll(uint32_t DeviceIndex, uint32_t* pData)
{
    return ReadAllFn(DeviceIndex, pData);
}

uint32_t TSharedLibraryDevice::DIO_StreamOpen(uint32_t DeviceIndex, uint32_t Direction)
{
    return StreamOpenFn(DeviceIndex, Direction);
}

uint32_t TSharedLibraryDevice::DIO_StreamClose(uint32_t DeviceIndex)
{
    return StreamCloseFn(DeviceIndex);
}

// No lock is held around the call, so a transfer that blocks here does not keep other threads out
// of the other forwarders.
uint32_t TSharedLibraryDevice::DIO_StreamFrame(uint32_t DeviceIndex, uint32_t WordCount,
                                               uint16_t* pData, uint32_t* pBytesTransferred)
{
    return StreamFrameFn(DeviceIndex, WordCount, pData, pBytesTransferred);
}

uint32_t TSharedLibraryDevice::DIO_StreamSetClocks(uint32_t DeviceIndex, double* pReadClockHz,
                                                   double* pWriteClockHz)
{
    return StreamSetClocksFn(DeviceIndex, pReadClockHz, pWriteClockHz);
}

// The loader of the board maker's shared library, run against stand-in libraries built from
// this folder: calls and their arguments must pass through the boundary unchanged, and a
// library that cannot be used must give one error naming the file and the reason.
#include "app/ExitStatus.h"
#include "board/SharedLibraryDevice.h"
#include "board/Vornex.h"

#include "StandInVornex.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// The record of the stand-in loaded by the device under test: dlopen of the same path hands
// back the same loaded copy.
const StandInRecord& LastCall()
{
    void* handle = dlopen(STANDIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    using TLastCallFn = const StandInRecord* (*)();
    const auto lastCall = reinterpret_cast<TLastCallFn>(dlsym(handle, "StandInLastCall"));
    EXPECT_NE(lastCall, nullptr) << dlerror();
    return *lastCall();
}

// What the loader itself says about File, for comparing with the error text.
std::string LoaderReason(const std::string& File)
{
    void* handle = dlopen(File.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
        dlclose(handle);
        return "";
    }
    return dlerror();
}

// A fresh empty folder, removed again at the end of the test.
class TTempDir {
public:
    TTempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "brenlo-loader-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            Path = pattern;
    }
    ~TTempDir()
    {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    fs::path Path;
};

// Runs the test's body with the current directory changed, and changes it back.
class TChangeDir {
public:
    explicit TChangeDir(const fs::path& Dir) : Saved(fs::current_path()) { fs::current_path(Dir); }
    ~TChangeDir()
    {
        std::error_code ignored;
        fs::current_path(Saved, ignored);
    }

private:
    fs::path Saved;
};

// The loader's reason for the default name when no folder of its search holds the file, or
// empty when one does (a machine with the board maker's library installed).
std::string ReasonDefaultLibraryMissing()
{
    TTempDir empty;
    TChangeDir inEmpty(empty.Path);
    return LoaderReason(DefaultDeviceLibraryFile);
}

class SharedLibraryDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        Library = TSharedLibraryDevice::Load(STANDIN_LIBRARY, error);
        ASSERT_NE(Library, nullptr) << error;
        SetDeviceLibrary(Library.get());
    }
    void TearDown() override { SetDeviceLibrary(nullptr); }

    std::unique_ptr<TSharedLibraryDevice> Library;
};

TEST_F(SharedLibraryDeviceTest, EachOperationReachesItsEntryPointWithItsArgumentsAndResult)
{
    // Buffers the calls below pass; each row reads back what the stand-in did with them.
    uint32_t pid = 0;
    int nameSize = 0, name = 0, dioBytes = 0, counters = 0;
    uint8_t eeprom[4] = {0xB7, 0x0E, 0x5A, 0x11};
    uint8_t outMask = 0x0F, tristate = 0xA0;
    uint32_t configData = 0xCAFEF00D, writeData = 0x89ABCDEF, readData = 0;
    uint16_t frame[3] = {0x1111, 0x2222, 0x3333};
    uint32_t bytes = 0;
    double readClock = 24.0e6, writeClock = 0.0;

    struct TCase {
        const char* Operation;
        std::function<uint32_t()> Call;
        uint32_t Result;
        uint32_t DeviceIndex;
        std::function<void(const StandInRecord&)> Check;
    };
    const TCase cases[] = {
        {"GetDevices", [] { return GetDevices(); }, STANDIN_DEVICE_MASK, 0,
         [](const StandInRecord&) {}},
        {"QueryDeviceInfo",
         [&] { return QueryDeviceInfo(1, &pid, &nameSize, &name, &dioBytes, &counters); },
         STANDIN_STATUS_QUERY_INFO + 1, 1,
         [&](const StandInRecord& r) {
             EXPECT_EQ(pid, STANDIN_PID);
             EXPECT_EQ(r.Pointers[0], &pid);
             EXPECT_EQ(r.Pointers[1], &nameSize);
             EXPECT_EQ(r.Pointers[2], &name);
             EXPECT_EQ(r.Pointers[3], &dioBytes);
             EXPECT_EQ(r.Pointers[4], &counters);
         }},
        {"GetDeviceByEEPROMData", [&] { return GetDeviceByEEPROMData(0, 4, eeprom); },
         STANDIN_EEPROM_MATCH, 0,
         [&](const StandInRecord& r) {
             EXPECT_EQ(r.Scalars[0], 0u);
             EXPECT_EQ(r.Scalars[1], 4u);
             EXPECT_EQ(r.Pointers[0], eeprom);
             EXPECT_EQ(0, std::memcmp(r.ReadBytes, eeprom, 4));
         }},
        {"VORNEX_CloseDevice", [] { return VORNEX_CloseDevice(31); },
         STANDIN_STATUS_CLOSE_DEVICE + 31, 31, [](const StandInRecord&) {}},
        {"VORNEX_ClearFIFO", [] { return VORNEX_ClearFIFO(2, 1); },
         STANDIN_STATUS_CLEAR_FIFO + 2, 2,
         [](const StandInRecord& r) { EXPECT_EQ(r.Scalars[0], 1u); }},
        {"DIO_ConfigureEx", [&] { return DIO_ConfigureEx(3, &outMask, &configData, &tristate); },
         STANDIN_STATUS_CONFIGURE + 3, 3,
         [&](const StandInRecord& r) {
             EXPECT_EQ(r.ReadBytes[0], 0x0F);
             EXPECT_EQ(r.ReadWord, 0xCAFEF00Du);
             EXPECT_EQ(r.ReadBytes[1], 0xA0);
             EXPECT_EQ(r.Pointers[0], &outMask);
             EXPECT_EQ(r.Pointers[1], &configData);
             EXPECT_EQ(r.Pointers[2], &tristate);
         }},
        {"DIO_WriteAll", [&] { return DIO_WriteAll(4, &writeData); },
         STANDIN_STATUS_WRITE_ALL + 4, 4,
         [&](const StandInRecord& r) {
             EXPECT_EQ(r.ReadWord, 0x89ABCDEFu);
             EXPECT_EQ(r.Pointers[0], &writeData);
         }},
        {"DIO_ReadAll", [&] { return DIO_ReadAll(5, &readData); }, STANDIN_STATUS_READ_ALL + 5,
         5,
         [&](const StandInRecord& r) {
             EXPECT_EQ(readData, STANDIN_READ_WORD);
             EXPECT_EQ(r.Pointers[0], &readData);
         }},
        {"DIO_StreamOpen", [] { return DIO_StreamOpen(6, 0xFFFFFFFFu); },
         STANDIN_STATUS_STREAM_OPEN + 6, 6,
         [](const StandInRecord& r) { EXPECT_EQ(r.Scalars[0], 0xFFFFFFFFu); }},
        {"DIO_StreamClose", [] { return DIO_StreamClose(7); }, STANDIN_STATUS_STREAM_CLOSE + 7,
         7, [](const StandInRecord&) {}},
        {"DIO_StreamFrame", [&] { return DIO_StreamFrame(8, 3, frame, &bytes); },
         STANDIN_STATUS_STREAM_FRAME + 8, 8,
         [&](const StandInRecord& r) {
             EXPECT_EQ(r.Scalars[0], 3u);
             EXPECT_EQ(r.ReadFrame[0], 0x1111);
             EXPECT_EQ(r.ReadFrame[1], 0x3333);
             EXPECT_EQ(bytes, 6u);
             EXPECT_EQ(r.Pointers[0], frame);
             EXPECT_EQ(r.Pointers[1], &bytes);
         }},
        {"DIO_StreamSetClocks", [&] { return DIO_StreamSetClocks(9, &readClock, &writeClock); },
         STANDIN_STATUS_SET_CLOCKS + 9, 9,
         [&](const StandInRecord& r) {
             EXPECT_EQ(r.ReadClocks[0], 24.0e6);
             EXPECT_EQ(r.ReadClocks[1], 0.0);
             EXPECT_EQ(r.Pointers[0], &readClock);
             EXPECT_EQ(r.Pointers[1], &writeClock);
         }},
    };

    const StandInRecord& record = LastCall();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Operation);
        const uint32_t callsBefore = record.Calls;
        EXPECT_EQ(c.Call(), c.Result);
        EXPECT_EQ(record.Calls, callsBefore + 1);  // exactly one call into the library
        ASSERT_NE(record.Operation, nullptr);
        EXPECT_STREQ(record.Operation, c.Operation);
        EXPECT_EQ(record.DeviceIndex, c.DeviceIndex);
        c.Check(record);
    }
}

TEST(SharedLibraryDeviceLoad, UnusableFileGivesOneLineNamingTheFileAndTheLoadersReason)
{
    TTempDir dir;
    const fs::path notALibrary = dir.Path / "libvornex.so";
    std::ofstream(notALibrary) << "not a shared library\n";

    for (const std::string& file : {(dir.Path / "absent" / "libvornex.so").string(),
                                   notALibrary.string()}) {
        SCOPED_TRACE(file);
        const std::string reason = LoaderReason(file);
        ASSERT_FALSE(reason.empty());
        std::string error;
        EXPECT_EQ(TSharedLibraryDevice::Load(file, error), nullptr);
        EXPECT_EQ(error, "cannot load the device library " + file + ": " + reason);
    }
}

TEST(SharedLibraryDeviceLoad, MissingEntryPointIsNamed)
{
    std::string error;
    EXPECT_EQ(TSharedLibraryDevice::Load(MISSING_SYMBOL_LIBRARY, error), nullptr);
    const std::string expected = std::string("the device library ") + MISSING_SYMBOL_LIBRARY +
                                 " has no symbol DIO_StreamSetClocks: ";
    EXPECT_EQ(error.substr(0, expected.size()), expected);
    EXPECT_NE(error.find("undefined symbol"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// A library file planted in the working folder must never be taken for the board maker's.
TEST(SharedLibraryDeviceLoad, BareNameIsNotLookedUpInTheCurrentDirectory)
{
    const std::string missingReason = ReasonDefaultLibraryMissing();
    if (missingReason.empty())
        GTEST_SKIP() << "a libvornex.so is installed on this machine";

    TTempDir dir;
    fs::copy_file(STANDIN_LIBRARY, dir.Path / DefaultDeviceLibraryFile);
    TChangeDir inDir(dir.Path);

    std::string error;
    EXPECT_EQ(TSharedLibraryDevice::Load(DefaultDeviceLibraryFile, error), nullptr);
    EXPECT_EQ(error, std::string("cannot load the device library libvornex.so: ") + missingReason);

    // The planted copy is a usable library: only the search kept it out.
    std::string plantedError;
    EXPECT_NE(TSharedLibraryDevice::Load("./libvornex.so", plantedError), nullptr)
        << plantedError;
}

TEST(ProductionProgram, WithoutTheLibraryReportsOneLineAndExitsWithStatusSix)
{
    const std::string missingReason = ReasonDefaultLibraryMissing();
    if (missingReason.empty())
        GTEST_SKIP() << "a libvornex.so is installed on this machine";
    const fs::path program = fs::path(SIM_PROGRAM).parent_path() / "brenlo-fast-test";
    ASSERT_TRUE(fs::exists(program)) << program;

    // Started in a folder that holds a usable libvornex.so, which it must not take, also when
    // an empty entry of LD_LIBRARY_PATH would make the loader search that folder.
    TTempDir dir;
    fs::copy_file(STANDIN_LIBRARY, dir.Path / DefaultDeviceLibraryFile);
    const std::pair<const char*, std::string> cases[] = {
        {nullptr, missingReason},
        {":/nonexistent", "LD_LIBRARY_PATH=:/nonexistent has an empty entry, which makes the "
                          "loader search the current directory; remove it "
                          "(LD_LIBRARY_PATH=/nonexistent)"},
        {"lib", "LD_LIBRARY_PATH=lib has the relative entry lib, which the loader looks up "
                "from the current directory; write it as an absolute path or remove it"},
    };
    for (const auto& [searchPath, reason] : cases) {
        SCOPED_TRACE(searchPath ? searchPath : "no LD_LIBRARY_PATH");
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        if (searchPath)
            environment.insert("LD_LIBRARY_PATH", searchPath);
        else
            environment.remove("LD_LIBRARY_PATH");
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(dir.Path.string()));
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QString::fromStdString(program.string()), {});
        // A program that waits for a click nobody can give never ends by itself.
        const bool finished = process.waitForFinished(30000);
        if (!finished) {
            process.kill();
            process.waitForFinished();
        }
        ASSERT_TRUE(finished) << "brenlo-fast-test did not exit within 30 s";

        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), ExitLibraryError);  // 6, never a FAIL verdict's 1
        EXPECT_EQ(process.readAllStandardError().toStdString(),
                  "brenlo-fast-test: cannot load the device library libvornex.so: " + reason +
                      "\n");
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
}
}  // namespace

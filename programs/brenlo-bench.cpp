// The benchmark of the operator window on the simulated bench. It drives the real window
// offscreen and prints each figure next to its floor or goal as a ratio:
//   brenlo-bench [--runs N] [--whole K] [--lines M] [--find F]
//     --whole K   whole runs timed from the click to the verdict (default 30)
//     --runs N    whole runs of the four fast tests before the memory figures (default 1000)
//     --lines M   detail lines in Memo1 for the second append figure (default 4000000)
//     --find F    detail lines in Memo1 for the find figure (default 8000000)
// Figures depend on the machine's load; the output says nothing about it, the reader must.
#include "app/AppStart.h"
#include "app/MainForm.h"
#include "script/RuntimeFolder.h"
#include "script/ScriptRunner.h"
#include "sim/SimBench.h"
#include "board/Vornex.h"
#include "ui/LogView.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {
using TClock = std::chrono::steady_clock;

constexpr double ClockUnitHz = 1048576.0;
constexpr int FastMhz = 40;
constexpr int FastTests = 4;
constexpr int TransferWords = 1024;
constexpr double ReaderLeadMs = 1.0;  // the reader starts 1 ms before the writer
constexpr double WatchSleepMs = 1.0;  // at least one 1 ms sleep of the watch loop per test

double Ms(TClock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

double Percentile(std::vector<double> Values, double P)
{
    if (Values.empty())
        return 0.0;
    std::sort(Values.begin(), Values.end());
    const auto at = static_cast<size_t>(P * static_cast<double>(Values.size() - 1) + 0.5);
    return Values[std::min(at, Values.size() - 1)];
}

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

// The window thread's own processor time, in ns: what it spent working rather than waiting.
double NsToMs(int64_t Ns) { return static_cast<double>(Ns) / 1e6; }

int64_t CpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch())
        .count();
}

// Marks the span of each fast test as the engine's own device calls show it: from setting
// the stream clocks to tristating the ports again after the watch. It also notes when each
// phase of a whole run begins, as the device calls show it, and how long the window thread
// spends inside the device library itself.
// The phases of a run whose event-loop gaps are told apart, as the device calls show them.
enum TRunPhase : int {
    rpIdle,
    rpConfiguration,  // the click, the basic configuration and the stream check
    rpSlowDio,
    rpTest0,  // rpTest0 + N: the N-th fast test of the run (the run list holds 0-3 in order)
    rpFifoCheck = rpTest0 + FastTests,
    rpPhaseCount
};
const char* const PhaseNames[rpPhaseCount] = {"idle",   "configuration", "slow DIO",
                                              "test 0", "test 1",        "test 2",
                                              "test 3", "FIFO check"};
constexpr double FifoCheckClockHz = 2000000.0;  // the check's writer clock tells it apart

class TProbeLibrary final : public TDeviceLibrary {
public:
    explicit TProbeLibrary(TSimBench& Target) : Bench(Target), WindowThread(std::this_thread::get_id()) {}
    std::atomic<bool> InTest{false};
    std::atomic<int> TestSerial{0};
    // The phase under way; the window thread's calls move it, the gap probe reads it.
    int Phase = rpIdle;
    unsigned PhasesSeen = 0;  // every phase entered since the gap probe last looked
    int TestsInRun = 0;

    // Window thread: the phases of the run under way (times in ns of TClock).
    struct TTestMarks {
        int64_t Clocks = 0;       // the first clock setting of the test
        int64_t Tristate = 0;     // the first tristating after its watch
        int64_t ClocksCpu = 0;    // the window thread's processor time at those two
        int64_t TristateCpu = 0;
        int64_t WriterStart = 0;  // the writer's transfer called (writer thread)
        int64_t ReaderEnd = 0;    // the reader's last transfer returned (reader thread)
    };
    int64_t FirstWriteAll = 0;
    std::vector<TTestMarks> Tests;
    int64_t DeviceNs = 0;  // inside the library, window thread, over the run
    void StartRun()
    {
        FirstWriteAll = 0;
        Tests.clear();
        Tests.reserve(8);
        DeviceNs = 0;
        WriterStartNs = 0;
        ReaderEndNs = 0;
        Phase = rpConfiguration;
        PhasesSeen = 1u << rpConfiguration;
        TestsInRun = 0;
    }
    void EnterPhase(int Next)
    {
        Phase = Next;
        PhasesSeen |= 1u << Next;
    }

    uint32_t GetDevices() override { return Timed([&] { return Bench.GetDevices(); }); }
    uint32_t QueryDeviceInfo(uint32_t I, uint32_t* Pid, void* A, void* B, void* C,
                             void* D) override
    {
        return Timed([&] { return Bench.QueryDeviceInfo(I, Pid, A, B, C, D); });
    }
    uint32_t GetDeviceByEEPROMData(uint32_t Start, uint32_t Size, uint8_t* Data) override
    {
        return Timed([&] { return Bench.GetDeviceByEEPROMData(Start, Size, Data); });
    }
    uint32_t VORNEX_CloseDevice(uint32_t I) override
    {
        return Timed([&] { return Bench.VORNEX_CloseDevice(I); });
    }
    uint32_t VORNEX_ClearFIFO(uint32_t I, uint32_t Mode) override
    {
        return Timed([&] { return Bench.VORNEX_ClearFIFO(I, Mode); });
    }
    uint32_t DIO_ConfigureEx(uint32_t I, uint8_t* Out, uint32_t* Data, uint8_t* Tri) override
    {
        if (Tri && *Tri == 0xFF && InTest) {
            InTest = false;
            if (!Tests.empty()) {
                Tests.back().Tristate = NowNs();
                Tests.back().TristateCpu = CpuNs();
                Tests.back().WriterStart = WriterStartNs.exchange(0);
                Tests.back().ReaderEnd = ReaderEndNs.exchange(0);
            }
        }
        return Timed([&] { return Bench.DIO_ConfigureEx(I, Out, Data, Tri); });
    }
    uint32_t DIO_WriteAll(uint32_t I, uint32_t* Data) override
    {
        if (FirstWriteAll == 0)
            FirstWriteAll = NowNs();
        if (Phase == rpConfiguration && std::this_thread::get_id() == WindowThread)
            EnterPhase(rpSlowDio);
        return Timed([&] { return Bench.DIO_WriteAll(I, Data); });
    }
    uint32_t DIO_ReadAll(uint32_t I, uint32_t* Data) override
    {
        return Timed([&] { return Bench.DIO_ReadAll(I, Data); });
    }
    uint32_t DIO_StreamOpen(uint32_t I, uint32_t Dir) override
    {
        return Timed([&] { return Bench.DIO_StreamOpen(I, Dir); });
    }
    uint32_t DIO_StreamClose(uint32_t I) override
    {
        return Timed([&] { return Bench.DIO_StreamClose(I); });
    }
    uint32_t DIO_StreamFrame(uint32_t I, uint32_t Words, uint16_t* Data, uint32_t* Bytes) override
    {
        // The writer sends the whole pattern in one transfer; the reader asks for a frame.
        if (Words == TransferWords)
            WriterStartNs = NowNs();
        const uint32_t status = Bench.DIO_StreamFrame(I, Words, Data, Bytes);
        if (Words != TransferWords)
            ReaderEndNs = NowNs();
        return status;
    }
    uint32_t DIO_StreamSetClocks(uint32_t I, double* Read, double* Write) override
    {
        if (Write && *Write == FifoCheckClockHz) {
            EnterPhase(rpFifoCheck);
        } else if (Phase != rpFifoCheck && !InTest.exchange(true)) {
            ++TestSerial;
            Tests.push_back({NowNs(), 0, CpuNs(), 0, 0, 0});
            EnterPhase(std::min<int>(rpTest0 + TestsInRun++, rpFifoCheck - 1));
        }
        return Timed([&] { return Bench.DIO_StreamSetClocks(I, Read, Write); });
    }

private:
    template <typename TCall>
    uint32_t Timed(TCall Call)
    {
        if (std::this_thread::get_id() != WindowThread)
            return Call();
        const int64_t t0 = NowNs();
        const uint32_t status = Call();
        DeviceNs += NowNs() - t0;
        return status;
    }

    TSimBench& Bench;
    const std::thread::id WindowThread;
    std::atomic<int64_t> WriterStartNs{0}, ReaderEndNs{0};
};

// One posted event per pass of the window thread's event loop: each delivery posts the next,
// which Qt leaves for the following pass. The longest time between two passes around a fast
// test is what the operator feels as a stall.
class TGapProbe final : public QObject {
public:
    explicit TGapProbe(TProbeLibrary& Source) : Library(Source) {}
    static constexpr QEvent::Type ProbeEvent = static_cast<QEvent::Type>(QEvent::User + 700);

    // The longest gap that touched each phase, over every run since the start, and the most
    // processor time the window thread itself spent within one gap of that phase: a gap much
    // longer than the latter is the machine's load keeping the thread off the processor.
    double PhaseMaxMs[rpPhaseCount] = {};
    double PhaseMaxBusyMs[rpPhaseCount] = {};

    void Start()
    {
        Active = true;
        RunMaxMs = 0.0;
        LastSerial = -1;
        LastPhase = rpIdle;
        QCoreApplication::postEvent(this, new QEvent(ProbeEvent));
    }
    double Stop()
    {
        Active = false;
        QCoreApplication::removePostedEvents(this, ProbeEvent);
        return RunMaxMs;
    }

protected:
    void customEvent(QEvent* Event) override
    {
        if (Event->type() != ProbeEvent || !Active)
            return;
        // A gap counts when a fast test was under way at either end or started in between:
        // at 40 units a test's transfers end within its first 1 ms sleep, so most of its
        // lines are flushed and painted in the pass right after the test.
        const auto now = TClock::now();
        const int serial = Library.TestSerial.load();
        const bool inTest = Library.InTest || serial != LastSerial;
        if (LastSerial >= 0 && (inTest || LastInTest))
            RunMaxMs = std::max(RunMaxMs, Ms(now - LastPass));
        // A gap counts for every phase it touched: the one at its start, the one at its end,
        // and any that came and went in between (the slow DIO test is over in about a
        // millisecond on the bench, between two passes).
        const int phase = Library.Phase;
        const unsigned touched = Library.PhasesSeen | (1u << phase) | (1u << LastPhase);
        const int64_t cpu = CpuNs();
        if (LastSerial >= 0) {
            const double gap = Ms(now - LastPass);
            const double busy = NsToMs(cpu - LastCpu);
            for (int p = 0; p < rpPhaseCount; ++p) {
                if (touched & (1u << p)) {
                    PhaseMaxMs[p] = std::max(PhaseMaxMs[p], gap);
                    PhaseMaxBusyMs[p] = std::max(PhaseMaxBusyMs[p], busy);
                }
            }
        }
        LastCpu = cpu;
        Library.PhasesSeen = 0;
        LastPhase = phase;
        LastSerial = serial;
        LastInTest = inTest;
        LastPass = now;
        QCoreApplication::postEvent(this, new QEvent(ProbeEvent));
    }

private:
    TProbeLibrary& Library;
    bool Active = false;
    double RunMaxMs = 0.0;
    int LastSerial = -1;
    bool LastInTest = false;
    int LastPhase = rpIdle;
    int64_t LastCpu = 0;
    TClock::time_point LastPass;
};

// The longest event-loop gap of each phase against the window's 20 ms goal.
void PrintPhaseGaps(const TGapProbe& Probe)
{
    constexpr double GoalMs = 20.0;
    std::printf("longest event-loop gap of each phase (every run above); goal %.0f ms:\n", GoalMs);
    for (int phase = rpConfiguration; phase < rpPhaseCount; ++phase)
        std::printf("  %-14s %7.2f ms  %.2fx   (the window thread's own work in one gap: at "
                    "most %.2f ms)\n",
                    PhaseNames[phase], Probe.PhaseMaxMs[phase], Probe.PhaseMaxMs[phase] / GoalMs,
                    Probe.PhaseMaxBusyMs[phase]);
}

// The detail text of one received frame as the reader hands it over: its heading, a line
// per compared word (empty when the word matched) and the empty line after them: 258 lines.
std::string FrameItem()
{
    std::string text = "    StreamFrame read 512 from board under test\r\n";
    for (int i = 0; i < 256; ++i)
        text += "\r\n";
    return text;
}

// The bench drives the operator window as a person would, through its controls, found by name.
TLogView& Memo1Of(TMainForm& Form) { return NamedControl<TLogView>(Form, "Memo1"); }

// The cost of adding one frame item to Memo1, and of the repaint that follows it.
void MeasureAppend(TMainForm& Form, const char* Label, int Samples)
{
    TLogView& memo1 = Memo1Of(Form);
    const std::string item = FrameItem();
    std::vector<double> add, paint;
    for (int i = 0; i < Samples; ++i) {
        const auto t0 = TClock::now();
        memo1.AddTexts({item});
        const auto t1 = TClock::now();
        // The window paints at most once a frame (repaint() included), so the pass after the
        // addition need not paint: the view is rendered here at once, as its frame would.
        QCoreApplication::processEvents();
        (void)memo1.grab();
        const auto t2 = TClock::now();
        add.push_back(Ms(t1 - t0));
        paint.push_back(Ms(t2 - t1));
    }
    const double median = Percentile(add, 0.5);
    std::printf("append 258-line frame item at %-10s %8.3f ms median (max %.3f); goal 0.2 ms: "
                "%.2fx   then the next pass and a paint of the view %.3f ms\n",
                Label, median, Percentile(add, 1.0), median / 0.2, Percentile(paint, 0.5));
}

bool AddTestToRunList(TMainForm& Form, int N)
{
    auto& testsList = NamedControl<QListWidget>(Form, "TestsList");
    const QString name = QStringLiteral("Test %1").arg(N);
    const auto found = testsList.findItems(name, Qt::MatchExactly);
    if (found.isEmpty())
        return false;
    testsList.setCurrentItem(found.front());
    NamedControl<QPushButton>(Form, "AddButton").click();
    return true;
}

// Where a run's time goes, per run, in ms.
struct TPhases {
    std::vector<double> BeforeSlow, Slow, Setup, Transfer, WatchTail, Between, End, Device;
    std::vector<double> Cpu, TestCpu;  // the window thread's processor time: run, in the tests
};

struct TRunFigures {
    std::vector<double> WholeMs;
    std::vector<double> GapMs;  // per run: the longest gap inside a fast test
    TPhases Phases;
};

void NotePhases(const TProbeLibrary& Library, int64_t Start, int64_t End, int64_t Cpu,
                TPhases& Phases)
{
    const auto& tests = Library.Tests;
    if (tests.empty())
        return;
    const int64_t fastStart = tests.front().Clocks;
    const int64_t slowStart = Library.FirstWriteAll ? Library.FirstWriteAll : fastStart;
    Phases.BeforeSlow.push_back(NsToMs(slowStart - Start));
    Phases.Slow.push_back(NsToMs(fastStart - slowStart));
    int64_t setup = 0, transfer = 0, tail = 0, between = 0, testCpu = 0;
    for (size_t i = 0; i < tests.size(); ++i) {
        const auto& t = tests[i];
        if (!t.WriterStart || !t.ReaderEnd || !t.Tristate)
            return;  // a test without both transfers: no breakdown for this run
        setup += t.WriterStart - t.Clocks;
        transfer += t.ReaderEnd - t.WriterStart;
        tail += t.Tristate - t.ReaderEnd;
        testCpu += t.TristateCpu - t.ClocksCpu;
        if (i + 1 < tests.size())
            between += tests[i + 1].Clocks - t.Tristate;
    }
    Phases.Setup.push_back(NsToMs(setup));
    Phases.Transfer.push_back(NsToMs(transfer));
    Phases.WatchTail.push_back(NsToMs(tail));
    Phases.Between.push_back(NsToMs(between));
    Phases.End.push_back(NsToMs(End - tests.back().Tristate));
    Phases.Device.push_back(NsToMs(Library.DeviceNs));
    Phases.Cpu.push_back(NsToMs(Cpu));
    Phases.TestCpu.push_back(NsToMs(testCpu));
}

bool RunOnce(TMainForm& Form, TGapProbe& Probe, TProbeLibrary& Library, TRunFigures& Figures)
{
    Library.StartRun();
    Probe.Start();
    const int64_t cpu0 = CpuNs();
    const int64_t t0 = NowNs();
    NamedControl<QPushButton>(Form, "TestNewButton").click();
    const int64_t t1 = NowNs();
    const int64_t cpu = CpuNs() - cpu0;
    Figures.GapMs.push_back(Probe.Stop());
    Figures.WholeMs.push_back(NsToMs(t1 - t0));
    NotePhases(Library, t0, t1, cpu, Figures.Phases);
    QCoreApplication::processEvents();  // the idle loop's pass after the verdict
    return Form.Status() == tsPass;
}

void PrintPhases(const TPhases& P)
{
    const auto m = [](const std::vector<double>& V) { return Percentile(V, 0.5); };
    std::printf("  where it goes (medians, ms): click to slow DIO %.2f | slow DIO and the step to "
                "test 0 %.2f | 4 tests: clocks to writer's transfer %.2f, transfer to reader's "
                "end %.2f, reader's end to tristate %.2f | between tests %.2f | last tristate to "
                "verdict %.2f | inside the device library (window thread) %.2f\n",
                m(P.BeforeSlow), m(P.Slow), m(P.Setup), m(P.Transfer), m(P.WatchTail),
                m(P.Between), m(P.End), m(P.Device));
    std::printf("  the window thread's processor time (medians): %.2f ms in the run, %.2f ms of "
                "it inside the four tests\n",
                m(P.Cpu), m(P.TestCpu));
}

void PrintSpread(const char* What, const std::vector<double>& Values)
{
    std::printf("%s: min %.2f / median %.2f / max %.2f ms over %zu runs\n", What,
                Percentile(Values, 0.0), Percentile(Values, 0.5), Percentile(Values, 1.0),
                Values.size());
}

// A 1024-word transfer on a bench of its own: written, then read back once it has crossed
// at 40 units; whatever it takes beyond its paced time is the bench's own overhead.
void MeasureTransferOverhead(int Samples)
{
    TSimBench bench;
    bench.PlugDefaultBoards();
    double none = 0.0, rate = FastMhz * ClockUnitHz;
    std::vector<uint16_t> words(TransferWords, 0x5A5A), back(TransferWords);
    std::vector<double> overheadUs;
    const double pacedUs = TransferWords / rate * 1e6;
    for (int i = 0; i < Samples; ++i) {
        bench.DIO_StreamOpen(1, 1);
        bench.DIO_StreamOpen(0, 0);
        bench.DIO_StreamSetClocks(0, &none, &rate);
        uint32_t bytes = 0;
        const auto t0 = TClock::now();
        const uint32_t w = bench.DIO_StreamFrame(0, TransferWords, words.data(), &bytes);
        const uint32_t r = bench.DIO_StreamFrame(1, TransferWords, back.data(), &bytes);
        const auto t1 = TClock::now();
        if (w == 0 && r == 0)
            overheadUs.push_back(Ms(t1 - t0) * 1000.0 - pacedUs);
        bench.DIO_StreamClose(0);
        bench.DIO_StreamClose(1);
    }
    const double median = Percentile(overheadUs, 0.5);
    std::printf("bench: 1024-word transfer beyond its paced %.1f us: %.1f us median (p99 %.1f, "
                "%zu transfers); goal 10 us: %.2fx\n",
                pacedUs, median, Percentile(overheadUs, 0.99), overheadUs.size(), median / 10.0);
}

// Counts the passes of the window thread's event loop, as TGapProbe does, and keeps the
// longest time between two of them, and the most processor time the thread spent in one.
class TPassProbe final : public QObject {
public:
    static constexpr QEvent::Type ProbeEvent = static_cast<QEvent::Type>(QEvent::User + 701);
    double MaxGapMs = 0.0;
    double MaxBusyMs = 0.0;
    void Start(TClock::time_point From)
    {
        MaxGapMs = MaxBusyMs = 0.0;
        Last = From;
        LastCpu = CpuNs();
        Active = true;
        QCoreApplication::postEvent(this, new QEvent(ProbeEvent));
    }
    void Stop()
    {
        Active = false;
        QCoreApplication::removePostedEvents(this, ProbeEvent);
    }

protected:
    void customEvent(QEvent* Event) override
    {
        if (Event->type() != ProbeEvent || !Active)
            return;
        const auto now = TClock::now();
        const int64_t cpu = CpuNs();
        MaxGapMs = std::max(MaxGapMs, Ms(now - Last));
        MaxBusyMs = std::max(MaxBusyMs, NsToMs(cpu - LastCpu));
        Last = now;
        LastCpu = cpu;
        QCoreApplication::postEvent(this, new QEvent(ProbeEvent));
    }

private:
    bool Active = false;
    TClock::time_point Last;
    int64_t LastCpu = 0;
};

// Find in a full detail log: Memo1 filled with Lines lines of a failing board's frames (a
// line for every word), a text near the start, and a search backward from the end, so that
// it passes nearly every line. The window must go on answering meanwhile.
void MeasureFind(TMainForm& Form, long Lines)
{
    TLogView& memo = Memo1Of(Form);
    memo.ClearLines();
    memo.AddText("Memo1");
    memo.AddText("    the needle, near the start");
    std::string item = "    StreamFrame read 512 from board under test\r\n";
    for (int i = 0; i < 256; ++i)
        item += "got 5A5A expected 5A5B, --- fail\r\n";
    std::vector<std::string_view> block(64, item);
    while (memo.LineCount() + 64 * 258 <= Lines)
        memo.AddTexts(block);
    while (memo.LineCount() < Lines)
        memo.AddText("");
    memo.moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();

    TPassProbe probe;
    QEventLoop loop;
    bool found = false;
    const auto connection = QObject::connect(&memo, &TLogView::FindFinished, &loop,
                                             [&](bool Found) {
                                                 found = Found;
                                                 loop.quit();
                                             });
    const auto t0 = TClock::now();
    probe.Start(t0);
    memo.Find(QStringLiteral("THE NEEDLE"), true);
    if (memo.Finding())
        loop.exec();
    const double tookMs = Ms(TClock::now() - t0);
    probe.Stop();
    QObject::disconnect(connection);
    std::printf("find backward over %dk lines of Memo1 to a line near the start: %s in %.0f ms; "
                "longest event-loop gap %.2f ms; goal 20 ms: %.2fx   (the window thread's own "
                "work in one gap: at most %.2f ms)\n",
                memo.LineCount() / 1000, found ? "found" : "NOT FOUND", tookMs, probe.MaxGapMs,
                probe.MaxGapMs / 20.0, probe.MaxBusyMs);
    memo.ClearLines();
}

int Usage()
{
    std::fprintf(stderr, "usage: brenlo-bench [--runs N] [--whole K] [--lines M] [--find F]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    // Line by line, so that a run that is stopped still shows the figures it printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    long runs = 1000, whole = 30, lines = 4000000, findLines = 8000000;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        long* target = word == "--runs" ? &runs : word == "--whole" ? &whole
                     : word == "--lines"  ? &lines
                     : word == "--find"   ? &findLines : nullptr;
        if (!target || i + 1 >= argc)
            return Usage();
        char* end = nullptr;
        *target = std::strtol(argv[++i], &end, 10);
        if (!end || *end != '\0' || *target < 0 || *target > 100000000)
            return Usage();
    }
    const std::string runtimeDir = PrepareSimEnvironment(false);
    int status = 0;
    {
        QApplication app(argc, argv);
        InitialiseApplication(app, "brenlo-fast-test-sim");
        TSimBench bench;
        TProbeLibrary library(bench);
        SetDeviceLibrary(&library);
        bench.PlugDefaultBoards();
        auto form = std::make_unique<TMainForm>();
        TMainForm& f = *form;
        TLogView& memo1 = Memo1Of(f);
        // Memo1 drops its oldest lines past its bound, so it could never be filled beyond it.
        if (std::max(lines, findLines) > memo1.MaxLines()) {
            std::fprintf(stderr, "brenlo-bench: --lines %ld or --find %ld is more than Memo1 "
                         "keeps (%lld)\n", lines, findLines,
                         static_cast<long long>(memo1.MaxLines()));
            form.reset();
            SetDeviceLibrary(nullptr);
            RemovePrivateRuntimeDir(runtimeDir);
            return 2;
        }
        f.show();
        QCoreApplication::processEvents();
        RunDetectionPoll(f.Station(), f);  // one detection tick
        for (int n = 0; n < FastTests; ++n)
            AddTestToRunList(f, n);
        NamedControl<QSlider>(f, "TrackBar1").setValue(FastMhz);
        TGapProbe probe(library);

        std::printf("brenlo-bench: whole=%ld runs=%ld lines=%ld find=%ld (offscreen)\n", whole,
                    runs, lines, findLines);
        memo1.ClearLines();
        QCoreApplication::processEvents();
        MeasureAppend(f, "0 lines", 200);
        memo1.ClearLines();
        memo1.AddText("Memo1");
        QCoreApplication::processEvents();

        // Whole runs: basic configuration, slow DIO and the four fast tests.
        NamedControl<QCheckBox>(f, "CheckDioConfig").setChecked(true);
        NamedControl<QCheckBox>(f, "CheckSlowDio").setChecked(true);
        TRunFigures wholeRuns;
        int failed = 0;
        for (long i = 0; i < whole; ++i)
            failed += RunOnce(f, probe, library, wholeRuns) ? 0 : 1;
        const double floorMs =
            FastTests * (ReaderLeadMs + WatchSleepMs + TransferWords / (FastMhz * ClockUnitHz) * 1e3);
        PrintSpread("whole run click->verdict (config + slow DIO + tests 0-3 at 40)", wholeRuns.WholeMs);
        // The paced floor leaves out the time the device library itself takes for the window
        // thread's calls (the slow DIO test alone makes 2,560 of them); the program cannot
        // avoid it, so it belongs to the floor. It is measured in the same runs.
        const double deviceMs = Percentile(wholeRuns.Phases.Device, 0.5);
        const double wholeMedian = Percentile(wholeRuns.WholeMs, 0.5);
        std::printf("  paced floor %.2f ms; median / paced floor: %.2fx\n", floorMs,
                    wholeMedian / floorMs);
        std::printf("  floor with the device library's own time (%.2f ms median) %.2f ms; "
                    "median / floor: %.2fx; goal 1.5x\n",
                    deviceMs, floorMs + deviceMs, wholeMedian / (floorMs + deviceMs));
        PrintPhases(wholeRuns.Phases);

        // One whole run with the FIFO check on the largest path the bench models, two 16 MiB
        // FIFOs, at the bench's own pace: the fill alone takes about 8 s.
        {
            std::string error;
            const bool plugged = bench.SetFifoBytes(0, 16777216, error) &&
                                 bench.SetFifoBytes(1, 16777216, error);
            NamedControl<QCheckBox>(f, "CheckFifoSize").setChecked(true);
            TRunFigures fifoRun;
            const bool passed = plugged && RunOnce(f, probe, library, fifoRun);
            failed += passed ? 0 : 1;
            if (!fifoRun.WholeMs.empty())
                std::printf("whole run with the FIFO check, two 16 MiB FIFOs: %.0f ms\n",
                            fifoRun.WholeMs.front());
            NamedControl<QCheckBox>(f, "CheckFifoSize").setChecked(false);
            bench.SetFifoBytes(0, ImpliedFifoBytes(0x800F), error);
            bench.SetFifoBytes(1, ImpliedFifoBytes(0x800C), error);
        }
        PrintPhaseGaps(probe);
        {
            // What the slow DIO test's event cadence costs: processing events with nothing
            // pending, against one of its steps (four device calls) on the bench.
            constexpr int Passes = 20000;
            const auto t0 = TClock::now();
            for (int i = 0; i < Passes; ++i)
                QCoreApplication::processEvents();
            const double passUs = Ms(TClock::now() - t0) * 1000.0 / Passes;
            const double stepUs = Percentile(wholeRuns.Phases.Slow, 0.5) * 1000.0 / 640.0;
            std::printf("  processing events with nothing pending: %.2f us; a slow DIO step on the "
                        "bench: %.2f us (the test processes events every 5 ms, not every step)\n",
                        passUs, stepUs);
        }

        // Runs of the four fast tests only, for the shift's memory.
        NamedControl<QCheckBox>(f, "CheckDioConfig").setChecked(false);
        NamedControl<QCheckBox>(f, "CheckSlowDio").setChecked(false);
        const long rssBefore = ResidentKiB();
        const int linesBefore = memo1.LineCount();
        TRunFigures fastRuns;
        const auto t0 = TClock::now();
        for (long i = 0; i < runs; ++i)
            failed += RunOnce(f, probe, library, fastRuns) ? 0 : 1;
        const double tookS = Ms(TClock::now() - t0) / 1000.0;
        const long rssAfter = ResidentKiB();
        const int linesAfter = memo1.LineCount();

        std::vector<double> gaps = wholeRuns.GapMs;
        gaps.insert(gaps.end(), fastRuns.GapMs.begin(), fastRuns.GapMs.end());
        const double gapMedian = Percentile(gaps, 0.5);
        std::printf("longest event-loop gap inside a fast test: median of per-run maxima %.2f ms, "
                    "p99 %.2f ms, max %.2f ms over %zu runs; goal 5 ms: %.2fx\n",
                    gapMedian, Percentile(gaps, 0.99), Percentile(gaps, 1.0), gaps.size(),
                    gapMedian / 5.0);
        if (!fastRuns.WholeMs.empty())
            PrintSpread("fast-only run click->verdict", fastRuns.WholeMs);
        if (!fastRuns.WholeMs.empty())
            PrintPhases(fastRuns.Phases);
        const double addedLines = std::max(1, linesAfter - linesBefore);
        std::printf("%ld runs of four fast tests in %.1f s: Memo1 %d lines; process RSS %.1f MB "
                    "(%.1f MB before them); goal 100 MB: %.2fx\n",
                    runs, tookS, linesAfter, rssAfter / 1024.0, rssBefore / 1024.0,
                    rssAfter / 1024.0 / 100.0);
        std::printf("  growth per detail line %.1f bytes; per run %.1f KB\n",
                    (rssAfter - rssBefore) * 1024.0 / addedLines,
                    runs ? (rssAfter - rssBefore) / static_cast<double>(runs) : 0.0);

        // Top Memo1 up to the line count of the second append figure.
        const std::string item = FrameItem();
        std::vector<std::string_view> block(64, item);
        while (memo1.LineCount() + 64 * 258 <= lines)
            memo1.AddTexts(block);
        while (memo1.LineCount() < lines)
            memo1.AddText("");
        QCoreApplication::processEvents();
        const std::string label = std::to_string(memo1.LineCount() / 1000) + "k lines";
        MeasureAppend(f, label.c_str(), 200);
        std::printf("  process RSS now %.1f MB\n", ResidentKiB() / 1024.0);

        MeasureTransferOverhead(500);
        MeasureFind(f, findLines);
        if (failed) {
            std::printf("%d runs did not pass\n", failed);
            status = 1;
        }
        form.reset();
        SetDeviceLibrary(nullptr);
    }
    RemovePrivateRuntimeDir(runtimeDir);
    return status;
}

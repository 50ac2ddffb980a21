// The fault catalogue against every phase of a run, as a test engineer tries it: each row puts
// one fault on the bench (a device operation returning an error, a board unplugged at a given
// call, a transfer that never returns), runs the real simulator program on a generated script,
// and checks the verdict, the lines the run writes for that failure, and that the very next
// run after `clear-faults` (and re-plugging the boards) passes without a restart.
//
// Only the script language and the program's output are used, so the rows hold while the code
// behind them changes. Lines are matched as an ordered subsequence of the result log, and only
// lines whose order the run fixes are listed in order: a worker's lines keep their own order,
// but how the writer's and the reader's lines interleave is left to the threads ("Anywhere").
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------------ the bench of every row

// The window's settings a row runs with; the recovery run keeps them.
const std::string DioConfig = "check CheckDioConfig on\n";
const std::string SlowDio = "check CheckSlowDio on\n";
const std::string FifoSize = "check CheckFifoSize on\n";
const std::string Test0 = "select TestsList \"Test 0\"\nclick AddButton\n";
const std::string Test2 = "select TestsList \"Test 2\"\nclick AddButton\n";

// Test 0: the board under test writes to the reference board; test 2 the other way round.
const std::string Test0Line = "Test 0 => Test board writing to reference board (1MHz clock source).";
const std::string Test2Line = "Test 2 => Reference board writing to test board (1MHz clock source).";
const std::string Unplug = "PLEASE UNPLUG. The test can't continue.";
const std::string NotGoingToWork = "This isn't going to work.";

struct TRow {
    const char* Name;
    std::string Settings;  // check boxes and run list, before the boards are detected
    std::string Faults;    // after the first detection: faults, speed, time-out
    const char* Verdict;   // what `print status` says after the faulty run
    std::vector<std::string> Lines;     // in this order (not necessarily adjacent)
    std::vector<std::string> Anywhere;  // each somewhere in the result log
    std::vector<std::string> Absent;    // no result line begins with any of these
    // The faulty run's record, when the row says: its verdict and reason. A board that went
    // away makes it ABORTED, whatever the window shows.
    const char* Recorded = nullptr;
    std::string Reason = {};
};

std::ostream& operator<<(std::ostream& Out, const TRow& Row) { return Out << Row.Name; }

// Lock-ups come after 32 counter seconds; at 20-fold speed that is 1.6 s of real time, which
// leaves the worker that does not hang ample time to finish even on a busy machine.
const std::string LockUpSpeed = "speed 20\n";
// A reader whose writer sent nothing gives up on each frame after this long (real time).
const std::string QuickTimeout = "timeout 0.05\n";

std::string FifoMismatch(const std::string& Measured, const std::string& Expected)
{
    return "Board under test FIFO: " + Measured + "kB measured, expected " + Expected +
           "kB from PID.";
}

// A FIFO check that measured nothing claims no size: none of these lines follows.
const std::vector<std::string> NoFifoSize = {"Warning:", "FIFO size mismatch detected!",
                                             "Reference board FIFO: ", "Board under test FIFO: ",
                                             "FIFO sizes match."};
std::string FifoCallFailed(const std::string& Call, const std::string& Board, int Status)
{
    return "FIFO check: " + Call + " on " + Board + " returned " + std::to_string(Status) +
           "; no size measured.";
}
std::string FifoStoppedAfterNothing(const std::string& Board)
{
    return "FIFO check: writing frames to " + Board +
           " stopped after 0 bytes, no more than the reference board's FIFO and the endpoint "
           "buffers hold; no size measured.";
}
std::vector<std::string> NoFifoSizeAnd(std::vector<std::string> More)
{
    More.insert(More.begin(), NoFifoSize.begin(), NoFifoSize.end());
    return More;
}

const std::vector<TRow> Rows = {
    // ---- basic configuration check: any failure aborts the run
    {"BasicConfigReferenceStatus", DioConfig, "fault 0 status DIO_ConfigureEx 31 times 1\n",
     "fail", {"Basic Config: FAIL", "Error 31 tristating REFERENCE board.", NotGoingToWork},
     {}, {"Fast DIO"}},
    {"BasicConfigUutStatus", DioConfig, "fault 1 status DIO_ConfigureEx 31 times 1\n", "fail",
     {"Basic Config: FAIL", "Error 31 tristating board under test.", NotGoingToWork}, {},
     {"Fast DIO"}},
    {"BasicConfigUutUnplugged", DioConfig, "fault 1 unplug-after DIO_ConfigureEx 0\n", "fail",
     {"Basic Config: FAIL", "Error 1617 tristating board under test.", NotGoingToWork,
      "Error 1617 tristating board under test."},
     {}, {"Fast DIO", "DISCONNECTION:"}, "ABORTED",
     "Board under test disconnected during the basic configuration check."},
    {"BasicConfigReferenceUnplugged", DioConfig, "fault 0 unplug-after DIO_ConfigureEx 0\n",
     "fail",
     {"Basic Config: FAIL", "Error 1617 tristating REFERENCE board.", NotGoingToWork,
      "Error 1617 tristating REFERENCE board."},
     {}, {"Fast DIO", "DISCONNECTION:"}, "ABORTED",
     "Reference board disconnected during the basic configuration check."},

    // ---- stream open and close check: any failure aborts the run (Test 0 is listed so that
    // the plan tests something; the check stops the run before it)
    {"StreamOpenReferenceStatus", Test0, "fault 0 status DIO_StreamOpen 31\n", "fail",
     {"Error 31 opening stream on REFERENCE board.", NotGoingToWork}, {}, {"Fast DIO"}, "FAIL",
     "The stream check failed on REFERENCE board."},
    {"StreamOpenUutStatusAfterBasicConfig", DioConfig, "fault 1 status DIO_StreamOpen 31\n",
     "fail", {"Basic Config: FAIL", "Error 31 opening stream on board under test.", NotGoingToWork},
     {}, {"Fast DIO"}},
    {"StreamOpenUutUnplugged", Test0, "fault 1 unplug-after DIO_StreamOpen 0\n", "fail",
     {"Error 1617 opening stream on board under test.", NotGoingToWork}, {},
     {"Fast DIO", "DISCONNECTION:"}, "ABORTED",
     "Board under test disconnected during the stream check."},
    {"StreamCloseReferenceStatus", Test0, "fault 0 status DIO_StreamClose 31\n", "fail",
     {"Error 31 closing stream on REFERENCE board.", NotGoingToWork}, {}, {"Fast DIO"}},
    {"StreamCloseUutStatus", Test0, "fault 1 status DIO_StreamClose 5\n", "fail",
     {"Error 5 closing stream on board under test.", NotGoingToWork}, {}, {"Fast DIO"}},
    {"StreamCloseUutUnplugged", Test0, "fault 1 unplug-after DIO_StreamClose 0\n", "fail",
     {"Error 1617 closing stream on board under test.", NotGoingToWork}, {}, {"Fast DIO"},
     "ABORTED", "Board under test disconnected during the stream check."},

    // ---- slow DIO: a failed call fails its direction and skips the fast tests; a
    // disconnection ends the run after the step
    {"SlowWriteUutStatus", SlowDio + Test0, "fault 1 status DIO_WriteAll 31 times 1\n", "fail",
     {"Write ABC, Read D: FAIL", "Error 31 writing board under test DIO.",
      "Write D, Read ABC: PASS", "Skipping fast DIO because of previous failures."},
     {}, {"Fast DIO"}, "FAIL", "Write ABC, Read D failed: Error 31 writing board under test DIO."},
    {"SlowReadReferenceStatus", SlowDio, "fault 0 status DIO_ReadAll 31 times 1 after 100\n",
     "fail",
     {"Write ABC, Read D: FAIL", "Error 31 reading REFERENCE board DIO.", "Write D, Read ABC: PASS",
      "Skipping fast DIO because of previous failures."},
     {}, {"Fast DIO"}},
    {"SlowConfigureUutStatus", SlowDio, "fault 1 status DIO_ConfigureEx 31 times 1\n", "fail",
     {"Write ABC, Read D: FAIL", "Error 31 configuring board under test(7).",
      "Write D, Read ABC: PASS", "Skipping fast DIO because of previous failures."},
     {}, {"Fast DIO"}},
    {"SlowClosingConfigureReferenceStatus", SlowDio,
     "fault 0 status DIO_ConfigureEx 31 times 1 after 1\n", "fail",
     {"Write ABC, Read D: FAIL", "Error 31 tristating REFERENCE board.", "Write D, Read ABC: PASS",
      "Skipping fast DIO because of previous failures."},
     {}, {"Fast DIO"}},
    {"SlowUutUnplugged", SlowDio + Test0, "fault 1 unplug-after DIO_WriteAll 5\n", "fail",
     {"Write ABC, Read D: FAIL", "Error 1617 writing board under test DIO.", "", "DISCONNECTION:",
      "Board under test disconnected.", "Aborting test."},
     {}, {"Write D, Read ABC", "Skipping fast DIO", "Fast DIO", "Reference board disconnected."},
     "ABORTED", "Board under test disconnected during the slow DIO test."},
    {"SlowReferenceUnpluggedInSecondDirection", SlowDio, "fault 0 unplug-after DIO_ReadAll 330\n",
     "fail",
     {"Write ABC, Read D: PASS", "Write D, Read ABC: FAIL", "Error 1617 reading REFERENCE board DIO.",
      "DISCONNECTION:", "Reference board disconnected.", "Aborting test."},
     {}, {"Skipping fast DIO", "Fast DIO", "Board under test disconnected."}, "ABORTED",
     "Reference board disconnected during the slow DIO test."},

    // ---- fast tests: a failed call fails the test and the section; the workers' transfers
    {"FastWriterStatus", Test0, QuickTimeout + "fault 1 status DIO_StreamFrame 31\n", "fail",
     {"Fast DIO: FAIL", "FAIL", Test0Line, "  Error 31 writing frame to board under test."},
     {"  Error 121 reading frame from REFERENCE board."}, {}, "FAIL"},
    {"FastReaderStatus", Test2, "fault 1 status DIO_StreamFrame 31 times 1\n", "fail",
     {"Fast DIO: FAIL", "FAIL", Test2Line, "  for iReadFrame := 0 to 3 do begin: loop= 0",
      "  Error 31 reading frame from board under test.",
      "  for iReadFrame := 0 to 3 do begin: loop= 1"},
     {"    Successfully wrote 2048 to REFERENCE board."}, {}},
    {"FastWriterUnplugged", Test2, QuickTimeout + "fault 0 unplug-after DIO_StreamFrame 0\n",
     "fail", {"Fast DIO: FAIL", "FAIL", Test2Line, "  Error 1617 writing frame to REFERENCE board."},
     {"  Error 121 reading frame from board under test."}, {"DISCONNECTION:"}, "ABORTED",
     "Reference board disconnected during Test 2."},
    {"FastReaderUnplugged", Test0, "fault 0 unplug-after DIO_StreamFrame 1\n", "fail",
     {"Fast DIO: FAIL", "FAIL", Test0Line, "    StreamFrame read 512 from REFERENCE board",
      "  for iReadFrame := 0 to 3 do begin: loop= 1",
      "  Error 1617 reading frame from REFERENCE board."},
     // The closing tristate is written at once, the workers' last lines when it is done.
     {"    Successfully wrote 2048 to board under test.", "Error 1617 tristating REFERENCE board."},
     {"DISCONNECTION:"}, "ABORTED", "Reference board disconnected during Test 0."},
    {"FastSetClocksStatus", Test0, "fault 1 status DIO_StreamSetClocks 31\n", "fail",
     {"Fast DIO: FAIL", "FAIL", Test0Line, "Error 31 setting clocks on board under test."}, {},
     {}, "FAIL", "Test 0 failed: Error 31 setting clocks on board under test."},
    {"FastSetClocksUutUnplugged", Test0, "fault 1 unplug-after DIO_StreamSetClocks 0\n", "fail",
     {"Fast DIO: FAIL", "FAIL", Test0Line, "Error 1617 setting clocks on board under test."}, {},
     {}, "ABORTED", "Board under test disconnected during Test 0."},
    {"FastOpenReaderStatus", Test0, QuickTimeout + "fault 0 status DIO_StreamOpen 31 after 1\n",
     "fail",
     {"Fast DIO: FAIL", "FAIL", Test0Line, "Error 31 opening stream on REFERENCE board."},
     {"  Error 6 reading frame from REFERENCE board."}, {}},
    {"FastConfigureStatus", Test0, "fault 1 status DIO_ConfigureEx 31 times 1\n", "fail",
     {"Fast DIO: FAIL", "FAIL", Test0Line, "Error 31 tristating board under test."}, {}, {}},
    {"FastWriterHangs", Test0, LockUpSpeed + "timeout 0.02\nfault 1 hang\n", "fail",
     {"Fast DIO: FAIL", "FAIL", Test0Line, "DIO write thread locked up on board under test.", "",
      Unplug},
     {"  Error 121 reading frame from REFERENCE board."}, {}},
    {"FastReaderHangsFirstOfTwoTests", Test0 + Test2, LockUpSpeed + "fault 0 hang\n", "fail",
     {"Fast DIO: FAIL", "FAIL", Test0Line, "DIO read thread locked up on REFERENCE board.", "",
      Unplug},
     {"    Successfully wrote 2048 to board under test."}, {Test2Line}},
    {"FastUutReaderHangs", Test2, LockUpSpeed + "fault 1 hang\n", "fail",
     {"Fast DIO: FAIL", "FAIL", Test2Line, "DIO read thread locked up on board under test.", "",
      Unplug},
     {}, {}},
    // A reader whose transfers succeed with no whole word makes no progress: the lock-up
    // ends the test as before, and the result log stays short: the first transfers are logged
    // as any other, then one line stands for the rest.
    {"FastReaderMovesNothing", Test0, LockUpSpeed + "fault 0 short-transfer 0\n", "fail",
     {"Fast DIO: FAIL", "FAIL", Test0Line, "DIO read thread locked up on REFERENCE board.", "",
      Unplug},
     {"    StreamFrame read 0 from REFERENCE board", "    Bytes Remaining to transfer: 512",
      "    StreamFrame moves no data from REFERENCE board; retrying without logging each "
      "transfer."},
     {}},
    // An impossible byte count leaves the reader short of its frame, retrying: a lock-up.
    {"FastReaderOverReports", Test0, LockUpSpeed + "fault 0 over-report 0xFFFFFFFF\n", "fail",
     {"Fast DIO: FAIL", "FAIL", Test0Line, "DIO read thread locked up on REFERENCE board.", "",
      Unplug},
     {}, {}},
    {"FastBothHang", Test0, LockUpSpeed + "fault 0 hang\nfault 1 hang\n", "fail",
     {"Fast DIO: FAIL", "FAIL", Test0Line, "Both DIO threads locked up.", "", Unplug}, {}, {}},

    // ---- FIFO size check: its outcome never changes the verdict; the board under test writes
    // A failed call of the check gives one line naming the call, the board that made it and
    // the status, and no size; the writer's own failure is its "Error " line.
    {"FifoWriterStatusFirstFrame", FifoSize, QuickTimeout + "fault 1 status DIO_StreamFrame 31\n",
     "pass",
     {"Fast DIO: PASS", "Checking FIFO sizes...", "Error 31 writing frame to board under test."},
     {}, NoFifoSize, "PASS"},
    {"FifoWriterStatusFifthFrame", FifoSize,
     QuickTimeout + "fault 1 status DIO_StreamFrame 31 after 4\n", "pass",
     {"Checking FIFO sizes...", "Error 31 writing frame to board under test."}, {}, NoFifoSize},
    {"FifoWriterUnplugged", FifoSize, QuickTimeout + "fault 1 unplug-after DIO_StreamFrame 4\n",
     "pass", {"Checking FIFO sizes...", "Error 1617 writing frame to board under test."}, {},
     NoFifoSize, "ABORTED", "Board under test disconnected during the FIFO size check."},
    {"FifoReaderCannotOpen", FifoSize, "fault 0 status DIO_StreamOpen 31 after 1\n", "pass",
     {"Checking FIFO sizes...", FifoCallFailed("DIO_StreamOpen", "REFERENCE board", 31)}, {},
     NoFifoSizeAnd({"Error "})},
    {"FifoReaderCannotCloseFirstOpen", FifoSize, "fault 0 status DIO_StreamClose 31 after 1\n",
     "pass", {"Checking FIFO sizes...", FifoCallFailed("DIO_StreamClose", "REFERENCE board", 31)},
     {}, NoFifoSizeAnd({"Error "})},
    {"FifoWriterCannotOpen", FifoSize, "fault 1 status DIO_StreamOpen 31 after 1\n", "pass",
     {"Checking FIFO sizes...", FifoCallFailed("DIO_StreamOpen", "board under test", 31)}, {},
     NoFifoSizeAnd({"Error "})},
    {"FifoReaderCannotOpenToDrain", FifoSize, "fault 0 status DIO_StreamOpen 31 after 2\n",
     "pass", {"Checking FIFO sizes...", FifoCallFailed("DIO_StreamOpen", "REFERENCE board", 31)},
     {}, NoFifoSizeAnd({"Error "})},
    {"FifoWriterSetClocksStatus", FifoSize, "fault 1 status DIO_StreamSetClocks 31\n", "pass",
     {"Checking FIFO sizes...", FifoCallFailed("DIO_StreamSetClocks", "board under test", 31)},
     {}, NoFifoSizeAnd({"Error "})},
    {"FifoReaderSetClocksStatus", FifoSize, "fault 0 status DIO_StreamSetClocks 31\n", "pass",
     {"Checking FIFO sizes...", FifoCallFailed("DIO_StreamSetClocks", "REFERENCE board", 31)},
     {}, NoFifoSizeAnd({"Error "})},
    {"FifoReaderUnpluggedAtOpen", FifoSize, "fault 0 unplug-after DIO_StreamOpen 1\n", "pass",
     {"Checking FIFO sizes...", FifoCallFailed("DIO_StreamOpen", "REFERENCE board", 1617)}, {},
     NoFifoSize, "ABORTED", "Reference board disconnected during the FIFO size check."},
    // A board whose every transfer takes 0.3 s looks stalled before its first frame: nothing
    // was measured, and no size is claimed.
    {"FifoSlowWriter", FifoSize, "fault 1 slow 0.3\n", "pass",
     {"Checking FIFO sizes...", FifoStoppedAfterNothing("board under test")}, {},
     NoFifoSizeAnd({"Error "})},
    // A library time-out shorter than the check's stall wait: the write that times out on the
    // full path is the stall, no error.
    {"FifoCleanWithShortTimeout", FifoSize, "timeout 0.1\n", "pass",
     {"Checking FIFO sizes...", "FIFO sizes match."}, {}, {"Error ", "FIFO check:"}, "PASS"},
    {"FifoConfigureReferenceStatus", FifoSize, "fault 0 status DIO_ConfigureEx 31 times 1\n",
     "pass", {"Checking FIFO sizes...", "Error 31 tristating REFERENCE board."}, {}, {}},
    {"FifoConfigureUutStatus", FifoSize, "fault 1 status DIO_ConfigureEx 31 times 1 after 1\n",
     "pass", {"Checking FIFO sizes...", "Error 31 configuring board under test(4)."}, {}, {}},
    {"FifoReaderHangs", FifoSize, "timeout 0\nfault 0 hang\n", "pass",
     {"Checking FIFO sizes...",
      "FIFO check: gave up waiting for the read from REFERENCE board after 5 seconds."},
     {}, {}},
    {"FifoWriterHangs", FifoSize, QuickTimeout + "fault 1 hang\n", "pass",
     {"Checking FIFO sizes...",
      "FIFO check: gave up waiting for the write thread on board under test after 5 seconds.",
      FifoStoppedAfterNothing("board under test")},
     {}, NoFifoSize},

    // A writer whose transfers succeed without moving anything never stalls: the check must
    // end within seconds, at its frame bound or at the drain's time limit when a busy machine
    // paused the writer long enough to look like a stall, and never claim a match.
    {"FifoWriterMovesNothing", FifoSize, "fault 1 short-transfer 1\n", "pass",
     {"Fast DIO: PASS", "Checking FIFO sizes..."}, {}, {"FIFO sizes match."}},
    {"FifoWriterSucceedsWithoutMoving", FifoSize,
     "fault 1 status DIO_StreamFrame 0\n", "pass",
     {"Fast DIO: PASS", "Checking FIFO sizes..."}, {}, {"FIFO sizes match."}},
    // The reference board is gone by the time its product ID is asked for.
    {"FifoReferenceUnplugged", FifoSize, "fault 0 unplug-after DIO_StreamClose 2\n", "pass",
     {"Checking FIFO sizes...", "FIFO check: could not read the product ID of REFERENCE board."},
     {}, {"FIFO sizes match."}, "ABORTED",
     "Reference board disconnected during the FIFO size check."},
    // The largest path the bench models: two 16 MiB FIFOs, measured without a false stall.
    {"FifoSixteenMiB", FifoSize,
     "plug 0 0x800F reference fifo 16777216\nplug 1 0x800C fifo 16777216\ntick\nspeed 1000\n",
     "pass",
     {"Checking FIFO sizes...", "Warning:", "FIFO size mismatch detected!",
      "Reference board FIFO: 8kB", "Bytes assumed held in other EP buffers: 3.5kB",
      FifoMismatch("32760", "128")},
     {}, {}},

    // ---- the closing tristate fails a run that passed
    {"ClosingTristateUutStatus", DioConfig, "fault 1 status DIO_ConfigureEx 31 times 1 after 1\n",
     "fail", {"Basic Config: PASS", "Fast DIO: PASS", "Error 31 tristating board under test."}, {},
     {}},
    {"ClosingTristateUutUnplugged", DioConfig, "fault 1 unplug-after DIO_ConfigureEx 1\n", "fail",
     {"Basic Config: PASS", "Fast DIO: PASS", "Error 1617 tristating board under test."}, {}, {},
     "ABORTED", "Board under test disconnected during the closing tristate."},
    {"ClosingTristateAfterFifoCheck", DioConfig + FifoSize,
     "fault 0 status DIO_ConfigureEx 31 times 1 after 3\n", "fail",
     {"Basic Config: PASS", "Fast DIO: PASS", "Checking FIFO sizes...",
      "Error 31 tristating REFERENCE board."},
     {}, {}},

    // ---- detection: a board whose product query fails is not taken for a board under test,
    // so the run button does not start a run
    {"DetectionUutQueryStatus", Test0, "fault 1 status QueryDeviceInfo 31\ntick\n", "idle", {}, {},
     {"Overall"}},
};

// ------------------------------------------------------------------ running a row

const std::string FaultyRun = "== the faulty run";
const std::string NextRun = "== the next run";

std::string ScriptOf(const TRow& Row)
{
    return "records rec.sqlite\nplug 0 0x800F reference\nplug 1 0x800C\ncable 0 1\n" +
           Row.Settings + "tick\n" +
           Row.Faults +
           "click TestNewButton\n"
           "echo " + FaultyRun + "\n"
           // The status first: a later detection tick clears it when a board has gone.
           "print status\n"
           // Lines a worker queued as the run ended arrive once events are processed.
           "wait 50\n"
           "print result\n"
           "clear-faults\nspeed 1\ntimeout 1\n"
           // Plugging again releases any transfer left hanging and brings back an unplugged
           // board; the cable stays.
           "plug 0 0x800F reference\nplug 1 0x800C\n" +
           // A worker given up after a lock-up still closes its stream when its transfer ends;
           // the operator re-plugs and starts again only after that, as a person would.
           (Row.Faults.find("hang") != std::string::npos ? "wait-released\n" : "") +
           "tick\n"
           "click TestNewButton\n"
           "echo " + NextRun + "\n"
           "print status\nprint result\n";
}

struct TOutcome {
    bool Finished = false;
    bool Crashed = true;
    int Status = -1;
    std::vector<std::string> Out;
    std::string Err;
    QJsonArray Records;  // as --export json gives them, the most recent first
};

std::vector<std::string> SplitLines(const std::string& Text)
{
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs Script in the folder Folder (a folder of its own when empty).
TOutcome RunSimScript(const std::string& Script, const QString& Folder = {})
{
    TOutcome outcome;
    QTemporaryDir own;
    const QDir dir(Folder.isEmpty() ? own.path() : Folder);
    QFile file(dir.filePath(QStringLiteral("row.bench")));
    if (!file.open(QIODevice::WriteOnly))
        return outcome;
    file.write(Script.data(), static_cast<qint64>(Script.size()));
    file.close();

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(dir.path());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QString::fromUtf8(SIM_PROGRAM), {QStringLiteral("--script"),
                                                   QStringLiteral("row.bench")});
    // Generous for a sanitizer build on a busy machine; a hang is what this bound catches.
    if (!process.waitForFinished(150000)) {
        process.kill();
        process.waitForFinished();
        outcome.Out = SplitLines(process.readAllStandardOutput().toStdString());
        return outcome;
    }
    outcome.Finished = true;
    outcome.Crashed = process.exitStatus() != QProcess::NormalExit;
    outcome.Status = process.exitCode();
    outcome.Out = SplitLines(process.readAllStandardOutput().toStdString());
    outcome.Err = process.readAllStandardError().toStdString();

    QProcess exporter;
    exporter.setWorkingDirectory(dir.path());
    exporter.start(QString::fromUtf8(SIM_PROGRAM),
                   {QStringLiteral("--records=rec.sqlite"), QStringLiteral("--export"),
                    QStringLiteral("json"), QStringLiteral("rec.json")});
    if (exporter.waitForFinished(60000) && exporter.exitCode() == 0) {
        QFile exported(dir.filePath(QStringLiteral("rec.json")));
        if (exported.open(QIODevice::ReadOnly))
            outcome.Records = QJsonDocument::fromJson(exported.readAll()).array();
    }
    return outcome;
}

// The status and result lines printed after the echo Marker, up to the next echo.
struct TPrinted {
    std::string Status;
    std::vector<std::string> Result;
};

TPrinted PrintedAfter(const std::vector<std::string>& Out, const std::string& Marker)
{
    TPrinted printed;
    auto it = std::find(Out.begin(), Out.end(), Marker);
    if (it == Out.end())
        return printed;
    for (++it; it != Out.end() && it->rfind("== ", 0) != 0; ++it) {
        if (it->rfind("status| ", 0) == 0)
            printed.Status = it->substr(8);
        else if (it->rfind("result| ", 0) == 0)
            printed.Result.push_back(it->substr(8));
    }
    return printed;
}

std::string Listing(const std::vector<std::string>& Lines)
{
    std::string text;
    for (const auto& line : Lines)
        text += "  | " + line + "\n";
    return text;
}

class FaultMatrix : public ::testing::TestWithParam<TRow> {};

TEST_P(FaultMatrix, VerdictLinesAndRecovery)
{
    const TRow& row = GetParam();
    const std::string script = ScriptOf(row);
    const TOutcome outcome = RunSimScript(script);
    ASSERT_TRUE(outcome.Finished) << "no end within the bound; script:\n" << script;
    ASSERT_FALSE(outcome.Crashed) << outcome.Err;
    ASSERT_EQ(outcome.Status, 0) << outcome.Err;

    const TPrinted faulty = PrintedAfter(outcome.Out, FaultyRun);
    const std::string log = Listing(faulty.Result);
    EXPECT_EQ(faulty.Status, row.Verdict) << log;
    if (std::string(row.Verdict) != "idle") {
        ASSERT_FALSE(faulty.Result.empty());
        EXPECT_EQ(faulty.Result.front(),
                  std::string("Overall: ") + (row.Verdict == std::string("pass") ? "PASS" : "FAIL"));
    }
    // A failure is told in a few lines, however long the fault lasts.
    EXPECT_LE(faulty.Result.size(), 1000u) << "the result log grew without bound";
    auto at = faulty.Result.begin();
    for (const auto& line : row.Lines) {
        const auto found = std::find(at, faulty.Result.end(), line);
        EXPECT_NE(found, faulty.Result.end())
            << "missing, or out of order: \"" << line << "\"\n" << log;
        if (found == faulty.Result.end())
            break;
        at = found + 1;
    }
    for (const auto& line : row.Anywhere)
        EXPECT_NE(std::find(faulty.Result.begin(), faulty.Result.end(), line), faulty.Result.end())
            << "missing: \"" << line << "\"\n" << log;
    for (const auto& start : row.Absent)
        for (const auto& line : faulty.Result)
            EXPECT_NE(line.rfind(start, 0), 0u) << "unexpected: \"" << line << "\"\n" << log;

    // The faulty run's record: the older of the two.
    if (std::string(row.Verdict) != "idle") {
        ASSERT_EQ(outcome.Records.size(), 2) << outcome.Err;
        const QJsonObject record = outcome.Records.last().toObject();
        if (row.Recorded) {
            EXPECT_EQ(record.value(QStringLiteral("verdict")).toString().toStdString(),
                      row.Recorded);
            if (!row.Reason.empty() || std::string(row.Recorded) == "PASS") {
                EXPECT_EQ(record.value(QStringLiteral("reason")).toString().toStdString(),
                          row.Reason);
            }
        }
        // A FAIL always says why.
        if (record.value(QStringLiteral("verdict")).toString() == QLatin1String("FAIL")) {
            EXPECT_FALSE(record.value(QStringLiteral("reason")).toString().isEmpty());
        }
    }

    const TPrinted next = PrintedAfter(outcome.Out, NextRun);
    EXPECT_EQ(next.Status, "pass") << Listing(next.Result);
    ASSERT_FALSE(next.Result.empty());
    EXPECT_EQ(next.Result.front(), "Overall: PASS");
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<TRow>& Info) {
                             return std::string(Info.param.Name);
                         });

// ------------------------------------------------------------------ the next run at once

// A lock-up, then `clear-faults` and a click at once, as an operator who does not unplug does:
// the workers the lock-up gave up on may still be inside the library. Whatever they do when
// their transfers come back must not reach the next run: it passes on the good bench (after
// waiting for a transfer still out), or is refused with its line while one is held past the
// bound; either way no stale line shows and no second FAIL is recorded.
struct TAtOnceRow {
    const char* Name;
    std::string Faults;
    const char* NextStatus;  // "pass", or "fail" when the run is refused: the verdict stays
    std::vector<std::string> NextLines;  // in this order, at the start of the next run's log
    bool Waits;  // the click shows the waiting line first
};

std::ostream& operator<<(std::ostream& Out, const TAtOnceRow& Row) { return Out << Row.Name; }

const std::string WaitingOnUut =
    "Waiting for a transfer of an earlier run to return on board under test...";

const std::vector<TAtOnceRow> AtOnceRows = {
    // The board under test's transfer outlasts the lock-up; the lock-up's closes end it.
    {"SlowWriterClosedByTheLockUp", "fault 1 slow 40\n", "pass", {"Overall: PASS"}, false},
    // It comes back only after its time, closes or not: the next run waits for it, then runs
    // as usual.
    {"LateWriterReturnsWhileTheNextRunWaits", "fault 1 late 60\n", "pass", {"Overall: PASS"},
     true},
    // It is held past the bound: the next run is refused, the lock-up's FAIL stays shown.
    {"LateWriterHeldPastTheBound", "fault 1 late 400\n", "fail",
     {WaitingOnUut, "Run refused: a transfer of an earlier run still holds board under test "
                    "after 5 seconds. Unplug the board and plug it in again."},
     true},
};

// Lines only a worker of the locked-up run could have written into the next run's log.
const std::vector<std::string> StaleStarts = {"  Error", "Error", "DIO ", "Both DIO",
                                              "PLEASE UNPLUG"};

class NextRunAtOnce : public ::testing::TestWithParam<TAtOnceRow> {};

TEST_P(NextRunAtOnce, NoStaleLineAndNoSecondFail)
{
    const TAtOnceRow& row = GetParam();
    QTemporaryDir dir;
    const std::string script = "records runs.sqlite\nplug 0 0x800F reference\nplug 1 0x800C\n"
                               "cable 0 1\n" +
                               Test0 + Test2 + "tick\n" + LockUpSpeed + row.Faults +
                               "click TestNewButton\n"
                               "echo " + FaultyRun + "\nprint status\n"
                               "clear-faults\n"
                               // Reaches into the click's wait, or into the run when none.
                               "after 100 echo == waiting\nafter 100 print result\n"
                               "click TestNewButton\n"
                               "echo " + NextRun + "\nprint status\nprint result\n"
                               // Lines the given-up workers queue from now on must not show.
                               "wait 300\n"
                               "echo == later\nprint result\n"
                               // Re-plugging hands back any transfer still out.
                               "plug 0 0x800F reference\nplug 1 0x800C\nwait-released\n";
    const TOutcome outcome = RunSimScript(script, dir.path());
    ASSERT_TRUE(outcome.Finished) << "no end within the bound; script:\n" << script;
    ASSERT_FALSE(outcome.Crashed) << outcome.Err;
    ASSERT_EQ(outcome.Status, 0) << outcome.Err;

    EXPECT_EQ(PrintedAfter(outcome.Out, FaultyRun).Status, "fail");
    if (row.Waits) {
        EXPECT_EQ(PrintedAfter(outcome.Out, "== waiting").Result,
                  std::vector<std::string>{WaitingOnUut});
    }
    const TPrinted next = PrintedAfter(outcome.Out, NextRun);
    const std::string log = Listing(next.Result);
    EXPECT_EQ(next.Status, row.NextStatus) << log;
    const TPrinted later = PrintedAfter(outcome.Out, "== later");
    EXPECT_EQ(later.Result, next.Result) << "lines arrived after the run:\n"
                                         << Listing(later.Result);
    ASSERT_GE(next.Result.size(), row.NextLines.size()) << log;
    for (size_t i = 0; i < row.NextLines.size(); ++i)
        EXPECT_EQ(next.Result[i], row.NextLines[i]) << log;
    for (const auto& start : StaleStarts)
        for (const auto& line : later.Result)
            EXPECT_NE(line.rfind(start, 0), 0u) << "stale: \"" << line << "\"\n" << log;

    // The records: the lock-up's FAIL, and the next run's PASS when it ran; nothing else.
    QProcess history;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    history.setProcessEnvironment(environment);
    history.setWorkingDirectory(dir.path());
    history.start(QString::fromUtf8(SIM_PROGRAM),
                  {QStringLiteral("--records"), QStringLiteral("runs.sqlite"),
                   QStringLiteral("--history")});
    ASSERT_TRUE(history.waitForFinished(60000));
    const std::vector<std::string> lines =
        SplitLines(history.readAllStandardOutput().toStdString());
    int fails = 0, passes = 0;
    for (const auto& line : lines) {
        if (line.rfind("20", 0) != 0 || line.find('%') != std::string::npos)
            continue;  // a run's line starts with its date; a day's yield ends in %
        fails += line.find("  FAIL  ") != std::string::npos ? 1 : 0;
        passes += line.find("  PASS") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(fails, 1) << Listing(lines);
    EXPECT_EQ(passes, std::string(row.NextStatus) == "pass" ? 1 : 0) << Listing(lines);
}

INSTANTIATE_TEST_SUITE_P(Rows, NextRunAtOnce, ::testing::ValuesIn(AtOnceRows),
                         [](const ::testing::TestParamInfo<TAtOnceRow>& Info) {
                             return std::string(Info.param.Name);
                         });

}  // namespace

/*
 * Carries out the requests that touch the central database and turns their outcome into text and
 * an exit status. RunCentralRequest picks among migrate, partitions, grant and forward;
 * RunHistoryCommands chooses whether history and exports are read from the server or from the
 * station's own file. Commands that query the server themselves connect through ConnectForCommand,
 * work on the named connection inside an inner block and close it by name afterwards. RunForward
 * and ForwardAfterRun leave the connecting to ForwardWaiting, which starts from the path of the
 * records file.
 */
#include "app/CentralCommands.h"

#include "app/ExitStatus.h"
#include "app/StationCommands.h"
#include "central/CentralAggregates.h"
#include "central/CentralHistory.h"
#include "central/CentralRows.h"
#include "central/CentralSchema.h"
#include "central/ForwardMarks.h"
#include "central/Forwarder.h"
#include "central/StationLogins.h"
#include "records/Export.h"
#include "records/History.h"
#include "records/RecordSchema.h"
#include "records/RecordStore.h"
#include "records/TerminalText.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <ostream>
#include <vector>

namespace {
// A command waits this long for the server; a headless run's forwarding ends within
// AfterRunBound (the connection wait included), so a run never hangs on a lost server.
constexpr int CommandConnectSeconds = 10;
// The end of a run gets 3 seconds to connect where a typed command gets 10. The 10000 ms below
// bound the whole attempt, so a connection that takes all 3 seconds leaves about 7 for sending.
constexpr int AfterRunConnectSeconds = 3;
constexpr int AfterRunBoundMs = 10000;

// Lines quote paths, URIs and the server's own words: escaped, like every text from outside.
int Fail(const std::string& Program, const QString& Line, int Status, std::ostream& Err)
{
    Err << Program << ": " << TerminalText(Line).toStdString() << '\n' << std::flush;
    return Status;
}

QString Runs(int64_t N) { return QStringLiteral("%1 %2").arg(N).arg(N == 1 ? "run" : "runs"); }

// Parses Uri and opens a connection named Name for a command; on failure the command's exit
// status (ExitUsage for a bad URI, ExitCentralUnreachable for a server that does not answer)
// after one line on Err.
std::optional<int> ConnectForCommand(const QString& Uri, bool AllowUnverified,
                                     const std::string& Program, std::ostream& Err,
                                     TCentralTarget* Target, QString* Name)
{
    QString error;
    if (!ParseCentralUri(Uri, Target, &error, AllowUnverified))
        return Fail(Program, error, ExitUsage, Err);
    *Name = NewCentralConnectionName();
    TCentralFailure failure = cfNone;
    if (!OpenCentralDatabase(*Target, *Name, CommandConnectSeconds, &failure, &error))
        return Fail(Program, error, ExitCentralUnreachable, Err);
    // Nothing means the connection is open, and from here on the caller has to close it by the
    // name in Name.
    return std::nullopt;
}

// The schema a command needs, Oldest to this tool's own, on an open connection: nothing when
// it is there, else the command's exit status after one line, "central database: schema 3 on
// TARGET has no WHAT this tool knows (…)".
std::optional<int> NeedSchema(QSqlDatabase& Db, const TCentralTarget& Target, int Oldest,
                              const char* What, const std::string& Program, std::ostream& Err)
{
    QString error;
    const int version = CentralSchemaOf(Db, &error);
    // A negative version means the question itself failed and error holds the reason. Zero is an
    // answer: the database has no run tables yet.
    if (version < 0)
        return Fail(Program, QStringLiteral("central database: %1").arg(error.simplified()),
                    ExitCentralUnreachable, Err);
    // Both ends of the range are accepted. With Oldest 2 and a tool at schema 4, for example,
    // databases at 2, 3 and 4 pass, while 1 is too old and 5 too new; both are refused with the
    // same line.
    if (version < Oldest || version > CentralSchemaVersion)
        return Fail(Program,
                    QStringLiteral("central database: schema %1 on %2 has no %3 this tool knows "
                                   "(schema %4; --central-migrate makes or upgrades it)")
                        .arg(version)
                        .arg(Target.Display(), QLatin1String(What))
                        .arg(CentralSchemaVersion),
                    ExitCentralUnreachable, Err);
    return std::nullopt;
}
}  // namespace

std::optional<QString> CentralUriOf(const TStationRequest& Request, const QString& SettingsUri)
{
    if (Request.CentralUri)
        return Request.CentralUri;
    // An empty setting counts as no central database, so callers need to test only the optional.
    if (!SettingsUri.isEmpty())
        return SettingsUri;
    return std::nullopt;
}

int RunCentralMigrate(const QString& Uri, bool AllowUnverified, const std::string& Program,
                      std::ostream& Out, std::ostream& Err)
{
    TCentralTarget target;
    QString name;
    QString error;
    if (const std::optional<int> status =
            ConnectForCommand(Uri, AllowUnverified, Program, Err, &target, &name))
        return *status;
    int version = 0;
    bool ok = false;
    {
        // Qt wants no QSqlDatabase object left on a connection when it is removed, so the handle
        // lives in this block and is gone before CloseCentralDatabase. The false argument fetches
        // the connection ConnectForCommand opened without Qt trying to open it again.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        ok = MigrateCentralDatabase(db, &version, &error);
    }
    CloseCentralDatabase(name);
    if (!ok)
        return Fail(Program,
                    QStringLiteral("central database: the schema was not made (%1)")
                        .arg(error.simplified()),
                    ExitCentralUnreachable, Err);
    Out << "Central schema " << version << " ready on " << target.Display().toStdString()
        << ".\n" << std::flush;
    return ExitOk;
}

int RunCentralPartitions(const QString& Uri, bool AllowUnverified, const std::string& Program,
                         std::ostream& Out, std::ostream& Err)
{
    TCentralTarget target;
    QString name;
    QString error;
    if (const std::optional<int> status =
            ConnectForCommand(Uri, AllowUnverified, Program, Err, &target, &name))
        return *status;
    // Failures inside the block set status instead of returning, so that both outcomes still reach
    // CloseCentralDatabase below.
    int status = ExitOk;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        int made = 0;
        QString through;
        // The schema check heads the chain, so MakeCentralPartitions is not called on a database
        // whose schema has no partitions. NeedSchema has already written its line when it refuses,
        // so only the status is taken over.
        if (const std::optional<int> refused = NeedSchema(db, target, CentralPartitionedSchema,
                                                          "month partitions", Program, Err))
            status = *refused;
        else if (!MakeCentralPartitions(db, &made, &through, &error))
            status = Fail(Program,
                          QStringLiteral("central database: the partitions were not made (%1)")
                              .arg(error.simplified()),
                          ExitCentralUnreachable, Err);
        else
            Out << QStringLiteral("Central partitions ready through %1 on %2 (%3 made).")
                       .arg(through, target.Display(),
                            made == 1 ? QStringLiteral("1 month") : QStringLiteral("%1 months").arg(made))
                       .toStdString()
                << '\n' << std::flush;
    }
    CloseCentralDatabase(name);
    return status;
}

int RunCentralGrant(const QString& Uri, bool AllowUnverified, const QString& Login,
                    const QString& Station, const std::string& Program, std::ostream& Out,
                    std::ostream& Err)
{
    TCentralTarget target;
    QString name;
    QString error;
    if (const std::optional<int> status = ConnectForCommand(Uri, AllowUnverified, Program, Err, &target, &name))
        return *status;
    int status = ExitOk;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        // Tells a mistake in what was typed from trouble with the database: when GrantStationLogin
        // sets it, the failure ends in ExitUsage, otherwise in ExitCentralUnreachable.
        bool missing = false;
        if (const std::optional<int> refused = NeedSchema(db, target, CentralSchemaForForwarding,
                                                          "station grants", Program, Err))
            status = *refused;
        else if (!GrantStationLogin(db, Login, Station, &missing, &error))
            status = Fail(Program,
                          QStringLiteral("central database: the grant was not made (%1)").arg(error),
                          missing ? ExitUsage : ExitCentralUnreachable, Err);
        else
            Out << TerminalText(QStringLiteral("Login %1 stores its runs as station \"%2\" on %3.")
                                    .arg(Login, Station, target.Display()))
                       .toStdString()
                << '\n' << std::flush;
    }
    CloseCentralDatabase(name);
    return status;
}

int RunForward(const QString& Uri, bool AllowUnverified, const QString& Path,
               const QString& Station, const std::string& Program, std::ostream& Out,
               std::ostream& Err, bool RetrySetAside)
{
    TCentralTarget target;
    QString error;
    // Only the URI is checked here; the target is not used until ForwardWaiting, after the local
    // file has been looked at. A wrong path is therefore reported without waiting for the network.
    if (!ParseCentralUri(Uri, &target, &error, AllowUnverified))
        return Fail(Program, error, ExitUsage, Err);
    // Forwarding must not leave a new, empty database behind a mistyped path.
    if (!QFileInfo::exists(Path))
        return Fail(Program, QStringLiteral("no run records at %1").arg(Path), ExitUsage, Err);
    {
        // Brings the file to the current schema and takes in the fallback file's runs first.
        TRecordStore store;
        const TRecordStoreOpen opened = store.Open(Path);
        if (!opened.Ok)
            return Fail(Program,
                        QStringLiteral("cannot read the run records in %1: %2").arg(Path, opened.Error),
                        ExitUsage, Err);
        if (!opened.ImportMessage.isEmpty())
            Err << opened.ImportMessage.toStdString() << '\n';
    }
    // No Deadline is set, unlike in ForwardAfterRun: a forward that somebody asked for is not
    // given a fixed end here.
    TForwardOptions options;
    options.ConnectSeconds = CommandConnectSeconds;
    options.RetrySetAside = RetrySetAside;
    options.Station = Station;
    const TForwardResult result = ForwardWaiting(Path, target, options);
    // The counts are printed before the failure is looked at, so an interrupted forward still
    // shows what got through. A negative Waiting means the count is not known: Sent 3 with Waiting
    // -1 prints "3 runs sent, ? waiting."
    Out << Runs(result.Sent).toStdString() << " sent, "
        << (result.Waiting < 0 ? QStringLiteral("?") : QString::number(result.Waiting)).toStdString()
        << " waiting";
    if (result.SetAsideTotal > 0)
        Out << ", " << result.SetAsideTotal << " set aside";
    Out << ".\n";
    for (const auto& run : result.SetAside)
        Out << SetAsideLine(run).toStdString() << '\n';
    Out << std::flush;
    if (result.Failure != cfNone)
        return Fail(Program, result.Error, ExitCentralUnreachable, Err);
    // Without a failure, only a count of exactly 0 is success; an unknown count (-1) ends like
    // runs still waiting.
    return result.Waiting == 0 ? ExitOk : ExitCentralUnreachable;
}

int RunCentralRecordsCommands(const TStationRequest& Request, const QString& Uri,
                              bool AllowUnverified, const std::string& Program, std::ostream& Out,
                              std::ostream& Err)
{
    TCentralTarget target;
    QString name;
    QString error;
    if (const std::optional<int> status =
            ConnectForCommand(Uri, AllowUnverified, Program, Err, &target, &name))
        return *status;
    int status = ExitOk;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        const int version = CentralSchemaOf(db, &error);
        // One board's runs read in time order, across stations; otherwise the latest first.
        const bool oldestFirst = Request.Filter.Serial.has_value();
        // Reading accepts any schema from 1 to this tool's own. NeedSchema would give one line for
        // every mismatch; here no answer, no tables and a newer schema are told apart, because a
        // reader has to do something different about each.
        if (version <= 0 || version > CentralSchemaVersion) {
            status = Fail(Program,
                          version < 0 ? QStringLiteral("central database: %1").arg(error.simplified())
                          : version == 0
                              ? QStringLiteral("central database: %1 has no run tables yet (an "
                                               "engineer creates them with --central-migrate)")
                                    .arg(target.Display())
                              : QStringLiteral("central database: schema %1 is newer than this "
                                               "tool knows (%2)")
                                    .arg(version)
                                    .arg(CentralSchemaVersion),
                          ExitCentralUnreachable, Err);
        } else if (Request.History &&
                   !WriteCentralHistory(db, Request.Filter, Out, &error)) {
            // Part of the history may already be written when the read fails. Flushing Out first
            // keeps it ahead of the error line when both streams go to the same terminal.
            Out << std::flush;
            status = Fail(Program, QStringLiteral("central database: %1").arg(error.simplified()),
                          ExitCentralUnreachable, Err);
        }
        // Every format and the report, by the writers the station's own records use.
        if (status == ExitOk && (Request.ExportFormat || Request.ReportFile))
            status = WriteSelection(
                Request,
                [&](const THistoryFilter& Filter, std::vector<TRunRecord>* Records,
                    QString* Error) {
                    // These functions borrow db by reference, so they may be used only while this
                    // block lasts.
                    return SelectCentralRuns(db, Filter, oldestFirst, Records, Error);
                },
                [&](const THistoryFilter& Filter, const TRunPageSink& Sink, QString* Error) {
                    return SelectCentralRunPages(db, Filter, oldestFirst, Sink, Error);
                },
                [&](const QString& Error) {
                    return Fail(Program,
                                QStringLiteral("central database: %1").arg(Error.simplified()),
                                ExitCentralUnreachable, Err);
                },
                Program, Out, Err,
                // The figures counted on the server; only the failed runs it lists are read.
                [&](const THistoryFilter& Filter, TReportFigures* Figures,
                    std::vector<TReportFailedRun>* Failed, std::vector<TRunRecord>* Owner,
                    QString* Error) {
                    return SelectCentralReport(db, Filter, Figures, Failed, Owner, Error);
                });
    }
    CloseCentralDatabase(name);
    return status;
}

void ForwardAfterRun(const QString& Uri, bool AllowUnverified, const QString& Path,
                     const QString& Station,
                     std::ostream& Err)
{
    TCentralTarget target;
    QString error;
    if (!ParseCentralUri(Uri, &target, &error, AllowUnverified)) {
        Err << error.toStdString() << "; the run waits in " << Path.toStdString() << '\n'
            << std::flush;
        return;
    }
    TForwardOptions options;
    options.ConnectSeconds = AfterRunConnectSeconds;
    options.Station = Station;
    options.Deadline = QDeadlineTimer(AfterRunBoundMs);
    // Path goes straight to ForwardWaiting, without the store opening and fallback import that
    // RunForward does first.
    const TForwardResult result = ForwardWaiting(Path, target, options);
    for (const auto& run : result.SetAside)
        Err << SetAsideLine(run).toStdString() << '\n';
    // A failure is reported with its reason. No failure but runs left over means the attempt
    // stopped at its bound, so Waiting 2 gives "2 runs still waiting in" and the path. With
    // nothing left to send, neither line is written and a normal run ends quietly.
    if (result.Failure != cfNone)
        Err << "Not forwarded: " << TerminalText(result.Error).toStdString() << "; "
            << Runs(result.Waiting).toStdString() << " waiting in " << Path.toStdString() << ".\n";
    else if (result.Waiting > 0)
        Err << Runs(result.Waiting).toStdString() << " still waiting in " << Path.toStdString()
            << " (forwarding is bounded at the end of a run; --forward sends them).\n";
    Err << std::flush;
}

std::optional<QString> WaitingLine(const QString& Path)
{
    // Qt finds connections by name, and adding a second one under a name in use replaces the
    // first, so this one gets a fresh name with a suffix of its own.
    const QString name = NewCentralConnectionName() + QStringLiteral("-local");
    QString error;
    if (!OpenRecordsDatabase(Path, name, 5000, &error))
        return std::nullopt;
    // Starts at -1, the same range that stands for a failed count, so a failure gives no line
    // rather than a wrong number. A count of 0 still gives one: "0 runs waiting to be forwarded to
    // the central database."
    int64_t waiting = -1;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        waiting = CountWaiting(db, &error);
    }
    CloseRecordsDatabase(name);
    if (waiting < 0)
        return std::nullopt;
    return QStringLiteral("%1 waiting to be forwarded to the central database.").arg(Runs(waiting));
}

namespace {
// "Set aside (not forwarded)" and a row per run, or nothing when none is set aside (or the
// file cannot be read: the history above has said so).
QString SetAsideSection(const QString& Path)
{
    const QString name = NewCentralConnectionName() + QStringLiteral("-aside");
    QString error;
    // Read-only is enough, as this section just lists what the file holds.
    if (!OpenRecordsDatabaseReadOnly(Path, name, 5000, &error))
        return {};
    std::vector<TSetAsideRun> runs;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        ok = SelectSetAside(db, &runs, &error);
    }
    CloseRecordsDatabase(name);
    if (!ok || runs.empty())
        return {};
    std::vector<QStringList> rows{
        {QStringLiteral("Time (UTC)"), QStringLiteral("Serial"), QStringLiteral("Reason")}};
    for (const auto& run : runs)
        rows.push_back({run.StartUtc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                        run.Serial ? QString::fromStdString(*run.Serial) : QStringLiteral("-"),
                        run.Reason});
    return QStringLiteral("Set aside (not forwarded)\n") + TextTable(rows, {false, false, false});
}
}  // namespace

int RunHistoryCommands(const TStationRequest& Request, const QString& Path,
                       const TStationSettings& Settings, const std::string& Program,
                       std::ostream& Out, std::ostream& Err)
{
    // Only --central on the command line moves the reading to the server. A URI in the settings
    // leaves it on the station's file and merely adds the waiting line below.
    if (Request.CentralUri)
        return RunCentralRecordsCommands(Request, *Request.CentralUri,
                                         Settings.CentralAllowUnverified, Program, Out, Err);
    const int status = RunRecordsCommands(Request, Path, Program, Out, Err);
    if (status == ExitOk && Request.History && !Settings.CentralUri.isEmpty())
        if (const std::optional<QString> line = WaitingLine(Path))
            Out << '\n' << line->toStdString() << '\n' << std::flush;
    // Not tied to the settings' URI: runs set aside are listed even where no central database is
    // configured.
    if (status == ExitOk && Request.History)
        if (const QString section = SetAsideSection(Path); !section.isEmpty())
            Out << '\n' << section.toStdString() << std::flush;
    return status;
}

std::optional<int> RunCentralRequest(const TStationRequest& Request,
                                     const TStationSettings& Settings,
                                     const std::optional<QString>& Central,
                                     const QString& RecordsPath, const TCommandLine& CommandLine,
                                     int& Argc, char** Argv, const std::string& Program,
                                     std::ostream& Out, std::ostream& Err)
{
    // Leaving before the QCoreApplication below is built matters: Qt allows one application object
    // at a time, and a caller that gets nothing back can still make the kind its own work needs.
    if (!Request.CentralMigrate && !Request.CentralPartitions && !Request.Forward &&
        !Request.CentralGrant)
        return std::nullopt;
    // The migrate, partitions and grant branches read *Central without a test of their own, so
    // those requests must arrive with a URI.
    if (Request.Forward && !Central)
        return CommandLine.UsageError("--forward needs --central URI or [Central] Database "
                                      "in the settings",
                                      Err);
    // Qt loads its SQL drivers as plugins and expects an application object to exist first, so it
    // is built ahead of the commands and lives until their status is returned.
    QCoreApplication app(Argc, Argv);
    WriteSettingsWarnings(Settings, Program, Err);
    // One command runs per call. Should a request carry several, the order of these tests decides:
    // migrate, partitions, grant, then forward.
    if (Request.CentralMigrate)
        return RunCentralMigrate(*Central, Settings.CentralAllowUnverified, Program, Out, Err);
    if (Request.CentralPartitions)
        return RunCentralPartitions(*Central, Settings.CentralAllowUnverified, Program, Out, Err);
    if (Request.CentralGrant)
        return RunCentralGrant(*Central, Settings.CentralAllowUnverified,
                               Request.CentralGrant->Login, Request.CentralGrant->Station, Program,
                               Out, Err);
    return RunForward(*Central, Settings.CentralAllowUnverified, RecordsPath,
                      Settings.StationName, Program, Out, Err, Request.RetrySetAside);
}

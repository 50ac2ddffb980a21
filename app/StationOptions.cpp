/*
 * Declares the station's command line options and turns what was typed into a TStationRequest. The
 * calls go in order: AddTo registers the options, Read fills the request from the parsed line and
 * refuses bad values and combinations, and LoadSettings then reads the settings file and completes
 * the headless plan with it. Read hands the rules for the central database commands to
 * ReadCentral. The names collected in the plan's Given list are the link between Read and
 * LoadSettings: they tell a value that was typed from one left at its default.
 */
#include "app/StationOptions.h"

#include "app/ExitStatus.h"
#include "records/StationSettings.h"
#include "records/TerminalText.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <ostream>

namespace {
// Valued builds an option that takes a value, Flag below one that is only set or not; ValueName is
// the placeholder shown in the help.
QCommandLineOption Valued(const char* Name, const char* Help, const char* ValueName)
{
    return QCommandLineOption(QString::fromLatin1(Name), QString::fromLatin1(Help),
                              QString::fromLatin1(ValueName));
}

QCommandLineOption Flag(const char* Name, const char* Help)
{
    return QCommandLineOption(QString::fromLatin1(Name), QString::fromLatin1(Help));
}

// A whole decimal number in Min..Max written with digits only: "-0" and "+1" are refused.
bool ParseRange(const QString& Text, int Min, int Max, int* Value)
{
    return ParseWholeNumber(Text, Min, Max, Value);
}
}  // namespace

// A name from the command line wins over the settings. Read has already trimmed it and refused a
// blank one, so only the settings' name needs the test for empty, which gives no operator at all
// rather than an empty name.
std::optional<std::string> SessionOperator(const TStationRequest& Request,
                                           const TStationSettings& Settings)
{
    if (Request.Operator)
        return Request.Operator;
    if (Settings.Operator.isEmpty())
        return std::nullopt;
    return Settings.Operator.toStdString();
}

// Export and CentralGrant are options with one value each, the format and the login. Their second
// word, the file or the station name, arrives as a positional argument, which is why AddTo allows
// positionals with these two. WithNoRecords_ says whether the program offers --no-records at all.
TStationOptions::TStationOptions(bool WithNoRecords_)
    : Records(Valued("records", "Keep run records in the SQLite file PATH.", "PATH")),
      NoRecords(Flag("no-records", "Keep no run records.")),
      Config(Valued("config", "Read the station settings from the INI file FILE (default: "
                              "station.ini in the user's config folder).",
                    "FILE")),
      History(Flag("history", "Print the recorded runs and the yield per day, and exit.")),
      Since(Valued("since", "With --history, --export or --report: runs that started at or "
                            "after DATE (ISO 8601, UTC unless it says otherwise).",
                   "DATE")),
      Until(Valued("until", "With --history, --export or --report: runs that started before "
                            "DATE; a date without a time includes that whole day.",
                   "DATE")),
      Serial(Valued("serial", "With --history, --export or --report: runs of this serial "
                              "only. With --run-once: the serial of the board under test.",
                    "S")),
      Station(Valued("station", "With --history, --export or --report: runs of this station "
                                "only (its name exactly as recorded).",
                     "NAME")),
      Limit(Valued("limit", "With --history or --export: at most N runs, the most recent. "
                            "--central --history without it or --since/--until lists the 100 "
                            "most recent; its tables count every run of the range.",
                   "N")),
      Export(Valued("export", "Write the selected runs to FILE, and exit: --export "
                              "json|csv|csv-sections|junit FILE (FILE - is standard output).",
                    "FORMAT")),
      Report(Valued("report", "Write the selected runs' report as one self-contained HTML file "
                              "(charts of yield and failing sections, stations, failed boards), "
                              "and exit.",
                    "FILE")),
      Operator(Valued("operator", "The operator's name for the records of this session "
                                  "(instead of the settings' Operator).",
                      "NAME")),
      RunOnce(Flag("run-once", "Detect the boards once, run the station's [Plan] (or the "
                               "plan of --tests or --single) without a window, print the "
                               "result log and exit: 0 PASS, "
                               "1 FAIL, 3 boards not found, 8 its record could not be "
                               "kept.")),
      Tests(Valued("tests", "With --run-once: run all steps with these tests listed, in this "
                            "order (like 2,0).",
                   "LIST")),
      Single(Valued("single", "With --run-once: run the single test N (0..3).", "N")),
      Clock(Valued("clock", "With --run-once: the clock rate, 1..40 (units of 1,048,576 Hz; "
                            "default 1).",
                   "RATE")),
      DioConfig(Flag("dio-config", "With --run-once: tick CheckDioConfig.")),
      SlowDio(Flag("slow-dio", "With --run-once: tick Check Slow DIO.")),
      FifoSize(Flag("fifo-size", "With --run-once: tick CheckFifoSize.")),
      Central(Valued("central", "The central PostgreSQL database, a URI like "
                                "postgresql://user@host:5432/dbname?sslmode=require (no "
                                "password: libpq reads ~/.pgpass). The station forwards its runs "
                                "there; with --history, --export or --report, read it (every "
                                "station) instead of the station's file.",
                     "URI")),
      CentralMigrate(Flag("central-migrate", "With --central: create or upgrade the central "
                                             "schema (owner role), and exit.")),
      CentralPartitions(Flag("central-partitions",
                             "With --central: make the month partitions of the central tables "
                             "for this month and the next three (owner role; run it monthly), "
                             "and exit.")),
      CentralGrant(Valued("central-grant", "With --central: grant the station login LOGIN "
                                           "the station name its runs are stored under, "
                                           "--central-grant LOGIN \"STATION NAME\" (owner "
                                           "role), and exit.",
                          "LOGIN")),
      Forward(Flag("forward", "Forward every waiting run to the central database now, print how "
                              "many were sent and how many wait, and exit: 0 none wait, 7 the "
                              "server could not be reached. A run the server refuses for what "
                              "it holds is set aside and does not wait.")),
      RetrySetAside(Flag("retry-set-aside", "With --forward: send the runs set aside again "
                                            "first (once their cause is mended).")),
      WithNoRecords(WithNoRecords_)
{
}

void TStationOptions::AddTo(TCommandLine& CommandLine) const
{
    CommandLine.AddOption(Records);
    // The option object exists either way but is registered only on request; Read tests the same
    // flag before it asks whether the option was set.
    if (WithNoRecords)
        CommandLine.AddOption(NoRecords);
    // A new option must be added to this list as well as to the constructor, or the command line
    // will not know it.
    for (const QCommandLineOption* option :
         {&Config, &History, &Since, &Until, &Serial, &Station, &Limit, &Export, &Report, &Operator,
          &RunOnce, &Tests, &Single, &Clock, &DioConfig, &SlowDio, &FifoSize, &Central,
          &CentralMigrate, &CentralPartitions, &CentralGrant, &Forward, &RetrySetAside})
        CommandLine.AddOption(*option);
    CommandLine.AllowPositionalWith(Export);
    CommandLine.AllowPositionalWith(CentralGrant);
}

// Called from Read once the plain values are stored, since it judges combinations of them. Returns
// false with Error set at the first rule broken. The only thing it writes into the request is
// CentralGrant; Request is a read-only view of the same object.
bool TStationOptions::ReadCentral(const TCommandLine& CommandLine, TStationRequest* Request_,
                                  std::string* Error) const
{
    const TStationRequest& Request = *Request_;
    const bool selecting = Request.History || Request.ExportFormat || Request.ReportFile;
    const bool grant = CommandLine.IsSet(CentralGrant);
    const bool partitions = Request.CentralPartitions;
    // History, export and report count as one command because they may be given together. So
    // --history --export counts 1 and is accepted, while --history --forward counts 2 and is
    // refused below.
    int commands = (selecting ? 1 : 0) + (Request.RunOnce ? 1 : 0) +
                   (Request.CentralMigrate ? 1 : 0) + (partitions ? 1 : 0) +
                   (Request.Forward ? 1 : 0) + (grant ? 1 : 0);
    // --history with --run-once also counts 2 but passes here, since none of the four central
    // commands is involved; Read refuses that pair itself. The message names the first of the four
    // that is set, in the order listed. The returns in this file use the comma operator: the
    // message is assigned first, then false is the value returned.
    if (commands > 1 && (Request.CentralMigrate || partitions || Request.Forward || grant))
        return *Error = std::string(Request.CentralMigrate ? "--central-migrate"
                                    : partitions           ? "--central-partitions"
                                    : Request.Forward      ? "--forward"
                                                           : "--central-grant") +
                        " cannot be combined with another command",
               false;
    // Both schema commands work on the central database alone, so they share two rules: an address
    // is required, and an option about the station's own records file is refused.
    for (const auto& [set, name] : {std::pair{Request.CentralMigrate, "--central-migrate"},
                                    std::pair{partitions, "--central-partitions"}}) {
        if (set && !Request.CentralUri)
            return *Error = std::string(name) + " needs --central URI", false;
        if (set && (Request.RecordsPath || Request.NoRecords))
            return *Error = std::string(name) + " takes no records file", false;
    }
    if (grant) {
        if (!Request.CentralUri)
            return *Error = "--central-grant needs --central URI", false;
        if (Request.RecordsPath || Request.NoRecords)
            return *Error = "--central-grant takes no records file", false;
        std::string error;
        // SingleValue reports a problem through error, which is tested before login is used.
        const std::optional<QString> login = CommandLine.SingleValue(CentralGrant, error);
        if (!error.empty())
            return *Error = error, false;
        // Only the first positional is used, so a station name with spaces must be quoted to
        // arrive as one word.
        const QStringList positional = CommandLine.Positional();
        const QString station =
            positional.isEmpty() ? QString() : positional.constFirst().trimmed();
        // Both parts are judged after trimming: a login or station name of blanks alone is refused
        // like a missing one.
        if (!login || login->trimmed().isEmpty() || station.isEmpty())
            return *Error = "--central-grant takes a LOGIN and a STATION NAME: --central-grant "
                            "LOGIN \"STATION NAME\"",
                   false;
        Request_->CentralGrant = TCentralGrantRequest{login->trimmed(), station};
    }
    // Unlike the commands above, --forward is not refused here for lack of --central; only the
    // absence of records rules it out.
    if (Request.Forward && Request.NoRecords)
        return *Error = "--no-records leaves nothing for --forward", false;
    if (Request.RetrySetAside && !Request.Forward)
        return *Error = "--retry-set-aside goes with --forward", false;
    return true;
}

// Fills Request and returns true, or returns false with the first problem in Error; the request
// may then be partly filled and should not be used. Error must be empty on entry, because a text
// already in it reads as a failure.
bool TStationOptions::Read(const TCommandLine& CommandLine, TStationRequest* Request,
                           std::string* Error) const
{
    std::string& error = *Error;
    // Once one option has failed, the rest return nothing without being read. The first message is
    // therefore kept, and one test after the whole block of reads is enough.
    auto single = [&](const QCommandLineOption& Option) {
        return error.empty() ? CommandLine.SingleValue(Option, error) : std::nullopt;
    };
    // Gives the option as typed, "tests" becoming "--tests". LoadSettings looks for these exact
    // strings in Given, so a renamed option must be changed there too.
    const auto name = [](const QCommandLineOption& Option) {
        return "--" + Option.names().constFirst().toStdString();
    };

    Request->RecordsPath = single(Records);
    Request->NoRecords = WithNoRecords && CommandLine.IsSet(NoRecords);
    // An option not given becomes an empty string here, which LoadStationSettings receives as the
    // file name.
    Request->ConfigFile = single(Config).value_or(QString());
    Request->History = CommandLine.IsSet(History);
    Request->RunOnce = CommandLine.IsSet(RunOnce);
    const std::optional<QString> since = single(Since);
    const std::optional<QString> until = single(Until);
    Request->ReportFile = single(Report);
    const std::optional<QString> operatorName = single(Operator);
    const std::optional<QString> serial = single(Serial);
    const std::optional<QString> limit = single(Limit);
    const std::optional<QString> station = single(Station);
    Request->ExportFormat = single(Export);
    const std::optional<QString> tests = single(Tests);
    const std::optional<QString> singleTest = single(Single);
    const std::optional<QString> clock = single(Clock);
    Request->CentralUri = single(Central);
    Request->CentralMigrate = CommandLine.IsSet(CentralMigrate);
    Request->CentralPartitions = CommandLine.IsSet(CentralPartitions);
    Request->Forward = CommandLine.IsSet(Forward);
    Request->RetrySetAside = CommandLine.IsSet(RetrySetAside);
    // Must come before the rules below: after a failed read an absent value may mean only that the
    // option was skipped.
    if (!error.empty())
        return false;
    if (!ReadCentral(CommandLine, Request, &error))
        return false;

    if (Request->RecordsPath && Request->NoRecords)
        return error = "--records and --no-records exclude each other", false;
    // True when recorded runs are to be read rather than a test run. Much of what follows depends
    // on it, as the range and filter options have no meaning without it.
    const bool selecting = Request->History || Request->ExportFormat || Request->ReportFile;
    if (selecting && Request->RunOnce)
        return error = "--run-once cannot be combined with --history, --export or --report",
               false;
    if (operatorName) {
        if (selecting)
            return error = "--operator is for runs, not for --history, --export or --report",
                   false;
        if (operatorName->trimmed().isEmpty())
            return error = "--operator needs a name", false;
        // Stored trimmed, so " Ann " and "Ann" become the same operator in the records.
        Request->Operator = operatorName->trimmed().toStdString();
    }
    if (Request->ReportFile && Request->ReportFile->isEmpty())
        return error = "--report needs a FILE", false;

    if (Request->ExportFormat) {
        // The comparison is exact, including case: "JSON" is refused. A new export format needs
        // its name here as well as in the error text and the option's help.
        static const char* const formats[] = {"json", "csv", "csv-sections", "junit"};
        if (std::find_if(std::begin(formats), std::end(formats), [&](const char* Format) {
                return *Request->ExportFormat == QLatin1String(Format);
            }) == std::end(formats))
            return error = "--export takes json, csv, csv-sections or junit, not '" +
                           Request->ExportFormat->toStdString() + "'",
                   false;
        // For "--export csv runs.csv" the option's value is csv and the first positional is
        // runs.csv. The positional cannot be meant for --central-grant, since ReadCentral has
        // refused the two together.
        const QStringList positional = CommandLine.Positional();
        if (positional.isEmpty() || positional.constFirst().isEmpty())
            return error = "--export needs a FILE after the format", false;
        Request->ExportFile = positional.constFirst();
    }
    if (since) {
        if (!selecting)
            return error = "--since needs --history, --export or --report", false;
        QDateTime when;
        QString reason;
        // The reason comes from the parser; the prefix tells the operator which of the two dates
        // was wrong.
        if (!ParseHistorySince(*since, &when, &reason))
            return error = "--since: " + reason.toStdString(), false;
        Request->Filter.Since = when;
    }
    if (until) {
        if (!selecting)
            return error = "--until needs --history, --export or --report", false;
        QDateTime when;
        QString reason;
        // Until has its own parser because a date without a time must take in that whole day,
        // which --since does not need.
        if (!ParseHistoryUntil(*until, &when, &reason))
            return error = "--until: " + reason.toStdString(), false;
        Request->Filter.Until = when;
    }
    if (limit) {
        if (!selecting)
            return error = "--limit needs --history, --export or --report", false;
        int n = 0;
        // The upper bound fits in an int; 0 is refused, so a limit that is set lets at least one
        // run through.
        if (!ParseRange(*limit, 1, 1000000000, &n))
            return error = "--limit takes a whole number from 1, not '" + limit->toStdString() +
                           "'",
                   false;
        Request->Filter.Limit = n;
    }
    if (station) {
        if (!selecting)
            return error = "--station needs --history, --export or --report", false;
        if (station->isEmpty())
            return error = "--station needs a NAME", false;
        // Taken without trimming, because the filter looks for the name exactly as it was
        // recorded.
        Request->Filter.Station = station->toStdString();
    }
    // One option with two uses: a filter when runs are read, the board's serial when one is
    // tested. The order of the branches does not matter, as both at once were refused above.
    if (serial) {
        if (selecting)
            Request->Filter.Serial = serial->toStdString();
        else if (Request->RunOnce)
            Request->Plan.Serial = serial->toStdString();
        else
            return error = "--serial needs --history, --export, --report or --run-once", false;
    }

    // The headless run's plan.
    for (const QCommandLineOption* option : {&DioConfig, &SlowDio, &FifoSize})
        if (CommandLine.IsSet(*option) && !Request->RunOnce)
            return error = name(*option) + " needs --run-once", false;
    // These three take values that were read earlier, so presence is judged by the value and not
    // by asking the command line again.
    for (const auto& [option, value] : {std::pair{&Tests, tests}, std::pair{&Single, singleTest},
                                        std::pair{&Clock, clock}})
        if (value && !Request->RunOnce)
            return error = name(*option) + " needs --run-once", false;
    // Without --run-once the plan stays at its defaults; nothing below applies to the other
    // commands.
    if (!Request->RunOnce)
        return true;
    TRunOncePlan& plan = Request->Plan;
    plan.DioConfig = CommandLine.IsSet(DioConfig);
    plan.SlowDio = CommandLine.IsSet(SlowDio);
    plan.FifoSize = CommandLine.IsSet(FifoSize);
    // Collects the plan options that were typed, in this order and not in the order typed.
    // LoadSettings needs them to keep typed values over the station's, and names the first one
    // when the plan is locked. --serial is not among them, so a locked plan still accepts a
    // serial.
    for (const QCommandLineOption* option : {&Tests, &Single, &Clock, &DioConfig, &SlowDio, &FifoSize})
        if (CommandLine.IsSet(*option))
            plan.Given.push_back(name(*option));
    if (tests && singleTest)
        return error = "--tests and --single exclude each other", false;
    // Without --tests or --single the station's [Plan] says what to run (LoadSettings).
    if (tests) {
        // "2,0": each of 0..3 once; the empty list runs no fast test, as an empty RunList does.
        std::vector<int32_t> order;
        std::string reason;
        // The parser's own reason is added to the message, since the general sentence does not say
        // which part of the list was wrong.
        if (!ParseRunOrder(*tests, &order, &reason))
            return error = "--tests takes test numbers 0..3 separated by commas, not '" +
                           tests->toStdString() + "': " + reason,
                   false;
        // "2,0" becomes "Test 2", "Test 0": RunList holds names, and their order is the order of
        // the run.
        for (const int32_t n : order)
            plan.RunList.push_back("Test " + std::to_string(n));
    }
    if (singleTest) {
        int n = 0;
        if (!ParseRange(*singleTest, 0, 3, &n))
            return error = "--single takes 0..3, not '" + singleTest->toStdString() + "'", false;
        // Set only when --single was given; test 0 is a valid choice, so an unset value and 0 must
        // stay different.
        plan.SingleTest = n;
    }
    if (clock) {
        int rate = 0;
        if (!ParseRange(*clock, 1, 40, &rate))
            return error = "--clock takes 1..40, not '" + clock->toStdString() + "'", false;
        // The cast cannot change the value, as the range check has left only 1 to 40.
        plan.Rate = static_cast<uint32_t>(rate);
    }
    return true;
}

// Call it after Read has succeeded, since it relies on RunOnce, ConfigFile and Given. Returns
// nothing when the start can go on, otherwise the exit status, with the message already written to
// Err. The settings are loaded for every command; only the headless run has its request changed by
// them.
std::optional<int> TStationOptions::LoadSettings(const TCommandLine& CommandLine,
                                                 TStationRequest* RequestToComplete,
                                                 TStationSettings* Settings,
                                                 std::ostream& Err) const
{
    // A read-only view of the object that plan changes below, so the serial check at the end sees
    // the completed request.
    const TStationRequest& Request = *RequestToComplete;
    QString error;
    if (!LoadStationSettings(Request.ConfigFile, Settings, &error)) {
        Err << CommandLine.ProgramName() << ": " << error.toStdString() << '\n' << std::flush;
        return ExitUsage;
    }
    if (Request.RunOnce) {
        // The headless run is the station's plan, as the window starts with it: what the
        // command line gives changes it, unless the station locks it.
        TRunOncePlan& plan = RequestToComplete->Plan;
        const auto given = [&plan](const char* Name) {
            return std::find(plan.Given.begin(), plan.Given.end(), Name) != plan.Given.end();
        };
        // Either option settles which tests run. An empty --tests list counts as well, because it
        // is in Given even though it adds nothing to RunList.
        const bool order = given("--tests") || given("--single");
        if (const std::optional<TStationPlan>& station = Settings->Plan) {
            // One typed plan option is enough for a refusal, even if its value equals the
            // station's. With a locked plan "--run-once --clock 8" ends here naming --clock, while
            // plain "--run-once" goes on.
            if (station->Locked && !plan.Given.empty())
                return CommandLine.UsageError(
                    plan.Given.front() + ": the station's plan is locked ([Plan] Locked=true "
                                         "in the station settings); --run-once runs it as set",
                    Err);
            // The station's order is appended to RunList, so it must be skipped when --tests has
            // filled the list or --single has picked a test; otherwise both would be in the plan.
            if (!order)
                for (const int32_t test : station->RunOrder)
                    plan.RunList.push_back("Test " + std::to_string(test));
            // The ticks are joined with "or": the command line can add a check the station leaves
            // out but cannot take away one the station has set.
            plan.DioConfig = plan.DioConfig || station->CheckDioConfig;
            plan.SlowDio = plan.SlowDio || station->CheckSlowDio;
            plan.FifoSize = plan.FifoSize || station->CheckFifoSize;
            // The rate always holds some number, so Given is what tells a typed one from the
            // default. With a station clock of 8, no --clock runs at 8 and "--clock 1" runs at 1.
            if (!given("--clock"))
                plan.Rate = station->Clock;
            // Passed on so that RunOnce hands the station a locked plan; with Locked set and
            // nothing typed, that plan is the station's own.
            plan.Locked = station->Locked;
        } else if (!order) {
            // Neither the command line nor the settings say what to run, and the run is refused
            // rather than given a plan of its own choosing.
            return CommandLine.UsageError(
                "--run-once needs --tests LIST or --single N, or a [Plan] in the station "
                "settings",
                Err);
        }
    }
    // A serial goes into every record of the run and into the history's rows: one that the
    // prompt would refuse is refused here too.
    if (Request.RunOnce && Request.Plan.Serial)
        if (const std::optional<std::string> refused =
                RefuseSerial(QString::fromStdString(*Request.Plan.Serial), *Settings))
            return CommandLine.UsageError("--serial: " + *refused, Err);
    return std::nullopt;
}

// Warnings do not stop the start: they are printed one per line under the program's name, and the
// caller carries on.
void WriteSettingsWarnings(const TStationSettings& Settings, const std::string& Program,
                           std::ostream& Err)
{
    for (const QString& line : Settings.Warnings)
        Err << Program << ": " << TerminalText(line).toStdString() << '\n';  // quotes the file
    // One flush after the loop is enough, and it also runs when there were no warnings.
    Err << std::flush;
}

/*
 * Builds a station's settings from INI-style files and holds the checks and digests that go with
 * them. LoadStationSettings starts from defaults and runs the files one after another through
 * ReadFile into the same settings object, so a later file overrides an earlier one key by key.
 * ReadFile handles the line syntax and looks the key up in the SettingKeys table, whose reader
 * function checks and stores the value. A bad line or value becomes a warning and reading goes on,
 * while an unreadable file or a [Central] password ends the load with an error. RefuseSerial
 * applies the serial rules from the settings, and PlanDigest condenses a plan into a short text
 * for comparison.
 */
#include "records/StationSettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>

#include <algorithm>
#include <iterator>

namespace {
// Shared by the settings path and the records path, so changing it moves both: existing settings
// files and the default database would no longer be found.
constexpr const char* FolderName = "brenlo-fast-test";
constexpr const char* FileName = "station.ini";
// A settings file is a few hundred bytes; anything far larger is not one.
constexpr qint64 LargestFile = 1024 * 1024;

// Where a value is read: the file's folder, for relative paths.
struct TValueContext {
    QDir Folder;
};

// Reads Value into Settings; false with what the value has to be in Want ("true or false").
using TReadValue = bool (*)(const QString& Value, const TValueContext& Context,
                            TStationSettings& Settings, QString& Want);

// One key a settings file may hold. A new key is one row of SettingKeys.
struct TSettingKey {
    // Section and Key are compared exactly, including case: [station] or recordspath in a file
    // counts as unknown.
    const char* Section;
    const char* Key;
    // A plain function pointer, so the table's lambdas cannot capture; what they need comes in
    // through the context and the settings.
    TReadValue Read;
};

// Case does not matter: "ON" and "True" are taken, "yes" is refused. On refusal Out keeps its
// value and Want gets the text for the warning. The comma expressions below assign Out first and
// then return true, whichever value was assigned.
bool ReadBool(const QString& Value, bool& Out, QString& Want)
{
    const QString v = Value.toLower();
    if (v == QLatin1String("true") || v == QLatin1String("on") || v == QLatin1String("1"))
        return Out = true, true;
    if (v == QLatin1String("false") || v == QLatin1String("off") || v == QLatin1String("0"))
        return Out = false, true;
    Want = QStringLiteral("true or false");
    return false;
}

// An instruction to the operator: an empty one would leave the board with nobody told where.
bool ReadStep(const QString& Value, QString& Out, QString& Want)
{
    if (Value.trimmed().isEmpty()) {
        Want = QStringLiteral("an instruction (it is empty)");
        return false;
    }
    // Stored without outer blanks, which can still be there when the value stood in quotes.
    Out = Value.trimmed();
    return true;
}

TStationPlan& Plan(TStationSettings& Settings)
{
    if (!Settings.Plan)
        Settings.Plan.emplace();
    return *Settings.Plan;
}

// A row here is enough to make both its key and its section known, since FindKey, SectionOf and
// KnownSection all search this table. Readers may fill want before they know the result, because
// ReadFile looks at it only when the reader returns false.
const TSettingKey SettingKeys[] = {
    {"Station", "Name",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString&) {
         // An empty value keeps the name already there, at first the computer's host name.
         if (!v.isEmpty())
             s.StationName = v;
         return true;
     }},
    {"Station", "RecordsPath",
     [](const QString& v, const TValueContext& c, TStationSettings& s, QString&) {
         // A relative path counts from the settings file's folder, not from the program's working
         // directory: "data/runs.sqlite" in a file under /srv/cfg becomes
         // /srv/cfg/data/runs.sqlite. An absolute path stays as it is, and an empty value keeps
         // the earlier path.
         if (!v.isEmpty())
             s.RecordsPath = QDir::cleanPath(c.Folder.absoluteFilePath(v));
         return true;
     }},
    {"Station", "SerialPrompt",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         return ReadBool(v, s.SerialPrompt, want);
     }},
    {"Station", "SerialMaxLength",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         want = QStringLiteral("a whole number of characters from 1 to 1000");
         return ParseWholeNumber(v, 1, 1000, &s.SerialMaxLength);
     }},
    {"Station", "SerialPattern",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         // Compiled here just to find a syntax error while the file and line are known for the
         // warning. The text is stored as written; RefuseSerial compiles it again with anchors
         // around it.
         const QRegularExpression pattern(v);
         if (!pattern.isValid()) {
             want = QStringLiteral("a regular expression (%1)").arg(pattern.errorString());
             return false;
         }
         s.SerialPattern = v;
         return true;
     }},
    {"Station", "SerialHint",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString&) {
         s.SerialHint = v.trimmed();
         return true;
     }},
    {"Station", "Operator",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString&) {
         s.Operator = v.trimmed();
         return true;
     }},
    {"Station", "OperatorPromptHours",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         want = QStringLiteral("a whole number of hours from 0 to 168");
         return ParseWholeNumber(v, 0, 168, &s.OperatorPromptHours);
     }},
    {"Station", "DetailLogLineBound",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         want = QStringLiteral("a whole number of lines (0 for the default)");
         return ParseWholeNumber(v, 0, 1000000000, &s.DetailLogLineBound);
     }},
    {"Station", "ReferenceBoard",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString&) {
         s.ReferenceBoard = v.trimmed();
         return true;
     }},
    {"Station", "ReferenceBoardRuns",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         want = QStringLiteral("a whole number of runs (0: never warn)");
         return ParseWholeNumber(v, 0, 1000000000, &s.ReferenceBoardRuns);
     }},
    {"Operator", "OnPass",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         return ReadStep(v, s.OnPass, want);
     }},
    {"Operator", "OnFail",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         return ReadStep(v, s.OnFail, want);
     }},
    {"Operator", "OnAborted",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         return ReadStep(v, s.OnAborted, want);
     }},
    {"Plan", "Name",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString&) {
         Plan(s).Name = v.trimmed();
         return true;
     }},
    {"Plan", "RunOrder",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         // Parsed into a local list first, so that a faulty list leaves the plan's earlier order
         // in place.
         std::vector<int32_t> order;
         std::string reason;
         if (!ParseRunOrder(v, &order, &reason)) {
             want = QStringLiteral("a list of tests 0..3 like 2,0 (%1)")
                        .arg(QString::fromStdString(reason));
             return false;
         }
         Plan(s).RunOrder = std::move(order);
         return true;
     }},
    {"Plan", "CheckDioConfig",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         return ReadBool(v, Plan(s).CheckDioConfig, want);
     }},
    {"Plan", "CheckSlowDio",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         return ReadBool(v, Plan(s).CheckSlowDio, want);
     }},
    {"Plan", "CheckFifoSize",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         return ReadBool(v, Plan(s).CheckFifoSize, want);
     }},
    {"Plan", "Clock",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         // ParseWholeNumber writes an int while the plan keeps an unsigned clock; the range 1 to
         // 40 makes the cast below lossless.
         int rate = 0;
         want = QStringLiteral("a clock rate from 1 to 40");
         if (!ParseWholeNumber(v, 1, 40, &rate))
             return false;
         Plan(s).Clock = static_cast<uint32_t>(rate);
         return true;
     }},
    {"Plan", "Locked",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         return ReadBool(v, Plan(s).Locked, want);
     }},
    // The URI is checked where it is used, so a bad one stops forwarding and not the station.
    {"Central", "Database",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString&) {
         s.CentralUri = v;
         return true;
     }},
    {"Central", "AllowUnverified",
     [](const QString& v, const TValueContext&, TStationSettings& s, QString& want) {
         return ReadBool(v, s.CentralAllowUnverified, want);
     }},
};

// Returns the row for this exact pair, or null. Both parts are needed because a key name can occur
// in two sections, as Name does in [Station] and [Plan].
const TSettingKey* FindKey(const QString& Section, const QString& Key)
{
    for (const TSettingKey& k : SettingKeys)
        if (Section == QLatin1String(k.Section) && Key == QLatin1String(k.Key))
            return &k;
    return nullptr;
}

// The section that holds Key, when some section does.
const char* SectionOf(const QString& Key)
{
    // Used for hints in warnings. The first row wins, so for Name, which two sections have, this
    // gives Station.
    for (const TSettingKey& k : SettingKeys)
        if (Key == QLatin1String(k.Key))
            return k.Section;
    return nullptr;
}

// There is no separate list of sections: one is known when at least one row of the table names it.
bool KnownSection(const QString& Section)
{
    return std::any_of(std::begin(SettingKeys), std::end(SettingKeys),
                       [&](const TSettingKey& k) { return Section == QLatin1String(k.Section); });
}

// The text of a settings file, or nothing (with a warning) when it is not text.
std::optional<QString> ReadText(const QString& Path, QStringList& Warnings, QString* Error)
{
    // The two kinds of failure differ for the caller: no value means the file could not be opened
    // and the load stops, while an empty string means the content was rejected with a warning and
    // the load goes on as if the file were empty.
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) {
        *Error = QStringLiteral("%1: cannot be read: %2").arg(Path, file.errorString());
        return std::nullopt;
    }
    // One byte more than the limit is enough to tell that a file is too large, without reading the
    // rest of it into memory.
    const QByteArray bytes = file.read(LargestFile + 1);
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder works when its result is converted to a QString, so this line must come before
    // hasError() below, which would otherwise have nothing to report.
    const QString text = utf8(bytes);
    if (bytes.size() > LargestFile || bytes.contains('\0') || utf8.hasError()) {
        Warnings << QStringLiteral("%1: not a text file; its settings are not used").arg(Path);
        return QString();
    }
    return text;
}

// Reads one file into Settings; what cannot be taken goes to Settings->Warnings.
// PlanLockedBy: the system's file whose [Plan] is locked, if any; the [Plan] keys of a later
// file (the user's own, or a --config file) then do not change the plan.
bool ReadFile(const QString& Path, TStationSettings& Settings, QString* Error,
              const QString& PlanLockedBy = {})
{
    // Without text the reason is already in Error, so there is nothing to add before giving up.
    const std::optional<QString> text = ReadText(Path, Settings.Warnings, Error);
    if (!text)
        return false;
    const TValueContext context{QFileInfo(Path).absoluteDir()};
    QString section;
    bool sectionKnown = false;
    const QStringList lines = text->split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // File and line number for the warnings, counted from 1 as editors do.
        const QString where = QStringLiteral("%1:%2").arg(Path).arg(i + 1);
        // Trimming also removes the carriage return that a file with Windows line ends leaves
        // after the split at the line feed.
        const QString line = lines[i].trimmed();
        // A comment has to start its line. A ; or # after a value is part of that value.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // The section stays in force until the next header, and an unknown one too: its name
            // replaces the previous section, so its keys cannot land in the section before it.
            section = line.mid(1, line.size() - 2).trimmed();
            sectionKnown = KnownSection(section);
            if (!sectionKnown)
                Settings.Warnings << QStringLiteral("%1: unknown section [%2]; its keys are not used")
                                         .arg(where, section);
            else if (section == QLatin1String("Plan"))
                Plan(Settings);  // an empty [Plan] still sets the window's plan
            continue;
        }
        // The first = divides the line, so a value may contain more of them, as a database URI or
        // a pattern can. Position 0 means an empty key and -1 no = at all; both are refused below.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            Settings.Warnings << QStringLiteral("%1: not a KEY=VALUE line or a [Section]").arg(where);
            continue;
        }
        const QString key = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        // Takes off one pair of quotes, which lets a value keep blanks at its ends. The size check
        // stops a lone quote character from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        // Keys before the first header. If the table knows the key, the warning names the section
        // it should stand in.
        if (section.isEmpty()) {
            const char* home = SectionOf(key);
            Settings.Warnings << (home ? QStringLiteral("%1: %2 is outside its section [%3]; "
                                                        "it is not used")
                                             .arg(where, key, QLatin1String(home))
                                       : QStringLiteral("%1: unknown key %2 outside any section")
                                             .arg(where, key));
            continue;
        }
        if (!sectionKnown)
            continue;  // the section's one line said so
        // Comes before the lookup, so a [Plan] line from a file under a lock gets this warning
        // whether or not its key exists. The plan stays exactly as the system's files left it.
        if (section == QLatin1String("Plan") && !PlanLockedBy.isEmpty()) {
            Settings.Warnings << QStringLiteral("%1: [Plan] is locked by %2; %3 is not used")
                                     .arg(where, PlanLockedBy, key);
            continue;
        }
        // Must stay ahead of FindKey: the table has no Password row, so the line would otherwise
        // pass with a mere warning about an unknown key. The error names the file but not the
        // value.
        if (section == QLatin1String("Central") && key == QLatin1String("Password")) {
            // Refused outright, and never repeated: libpq reads it from its own files.
            *Error = QStringLiteral("%1: [Central] Password= is not read: keep the password in "
                                    "~/.pgpass (or PGPASSFILE) or the service file")
                         .arg(Path);
            return false;
        }
        // From here the section is known and open to this file; what remains is whether the key
        // belongs to it.
        const TSettingKey* known = FindKey(section, key);
        if (!known) {
            const char* home = SectionOf(key);
            Settings.Warnings << (home ? QStringLiteral("%1: %2 belongs in [%3], not [%4]; it is "
                                                        "not used")
                                             .arg(where, key, QLatin1String(home), section)
                                       : QStringLiteral("%1: unknown key %2 in [%3]")
                                             .arg(where, key, section));
            continue;
        }
        QString want;
        // The texts go into one arg() call, which fills the places in a single pass. With chained
        // calls, a value containing something like %5 would be taken for a place to fill.
        if (!known->Read(value, context, Settings, want))
            Settings.Warnings << QStringLiteral("%1: [%2] %3=%4 is not %5; the default is used")
                                     .arg(where, section, key, value, want);
    }
    return true;
}
}  // namespace

// The user's own file, whether or not it exists. LoadStationSettings compares against this path to
// tell the user's file from the system's.
QString DefaultStationConfigPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + QLatin1String(FolderName) + QLatin1Char('/') +
           QLatin1String(FileName);
}

// Where the records go when no file sets RecordsPath. It lies under the user's data folder, not
// beside the settings.
QString DefaultRecordsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QLatin1Char('/') + QLatin1String(FolderName) + QStringLiteral("/runs.sqlite");
}

// Lists existing files only, so the result may be empty, and a station without settings files runs
// on the defaults. With a user file U and system files A and B, locateAll gives U, A, B and the
// result is B, A, U: the more preferred a file, the later it is read.
QStringList StationConfigFiles()
{
    // locateAll lists the user's file first; the system's are read first so that the user's
    // keys win.
    QStringList files = QStandardPaths::locateAll(
        QStandardPaths::GenericConfigLocation,
        QLatin1String(FolderName) + QLatin1Char('/') + QLatin1String(FileName));
    std::reverse(files.begin(), files.end());
    return files;
}

// With File empty, the system's files and then the user's are merged. With File given, it is read
// alone, except that a plan locked by the system still applies. Returns false with Error set when
// a file cannot be used.
bool LoadStationSettings(const QString& File, TStationSettings* Settings, QString* Error)
{
    // Filled locally and copied out at the end, so a failed load leaves the caller's settings as
    // they were.
    TStationSettings s;
    // The defaults go in before any file is read, since the readers for these two keys skip empty
    // values and rely on something being there.
    s.StationName = QSysInfo::machineHostName();
    s.RecordsPath = DefaultRecordsPath();
    // The system's files are the station's own, written by whoever set it up: a plan they
    // lock stays locked, whatever the user's file or a --config file says of [Plan].
    const QString userFile = QFileInfo(DefaultStationConfigPath()).absoluteFilePath();
    // The system's files keep their reading order here. The list is needed in both cases below, to
    // decide which files may set or lock the plan.
    QStringList systemFiles;
    for (const QString& file : StationConfigFiles())
        if (QFileInfo(file).absoluteFilePath() != userFile)
            systemFiles << file;
    QStringList files;
    if (!File.isEmpty()) {
        // A file the user named must be there.
        const QFileInfo info(File);
        if (!info.exists()) {
            *Error = QStringLiteral("%1: no such file").arg(File);
            return false;
        }
        // Catches a folder, which exists but holds no settings to read.
        if (!info.isFile()) {
            *Error = QStringLiteral("%1: cannot be read: not a file").arg(File);
            return false;
        }
        files << File;
    } else {
        files = StationConfigFiles();
    }
    QString lockedBy;
    if (!File.isEmpty()) {
        // A scratch object: the system's files are read just to learn whether they lock a plan.
        // Their other settings and their warnings are dropped, though a file that fails to load
        // still ends everything.
        TStationSettings system;
        for (const QString& file : systemFiles) {
            if (!ReadFile(file, system, Error))
                return false;
            if (lockedBy.isEmpty() && system.Plan && system.Plan->Locked)
                lockedBy = file;
        }
        // Puts the locked plan in place before the named file is read; lockedBy then keeps that
        // file's [Plan] keys from changing it.
        if (!lockedBy.isEmpty())
            s.Plan = system.Plan;
    }
    for (const QString& file : files) {
        // A system file gets no lock path, so it may still change a plan that an earlier system
        // file locked. Other files get the path and lose their [Plan] keys: if a system file sets
        // RunOrder=2,0 and Locked=true, RunOrder=3 in the user's file yields a warning and the
        // order stays 2,0.
        if (!ReadFile(file, s, Error, systemFiles.contains(file) ? QString() : lockedBy))
            return false;
        // Tested after the file is read, so the lock applies to the files that follow, not to the
        // file that sets it. A user's own Locked=true does not count here, though it is kept in
        // the plan.
        if (lockedBy.isEmpty() && systemFiles.contains(file) && s.Plan && s.Plan->Locked)
            lockedBy = file;
    }
    *Settings = s;
    return true;
}

// Takes plain ASCII digits only: "007" gives 7, while "+5", "-1", " 5" and an empty text are
// refused. Value is written only on success, so callers can pass the setting itself and keep its
// old value on failure.
bool ParseWholeNumber(const QString& Text, int Min, int Max, int* Value)
{
    // Ten digits come to 9,999,999,999 at most, which fits the 64-bit conversion below, so it
    // cannot overflow. The range check then brings the number within int.
    if (Text.isEmpty() || Text.size() > 10)
        return false;
    for (const QChar c : Text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const qlonglong value = Text.toLongLong();
    if (value < Min || value > Max)
        return false;
    *Value = static_cast<int>(value);
    return true;
}

// Turns "2, 0" into {2, 0}. As the tests are 0 to 3 and none may repeat, a list has at most four
// entries. On failure Order is untouched and Reason says which item was wrong; "2,0,2" gives "test
// 2 is listed twice".
bool ParseRunOrder(const QString& Text, std::vector<int32_t>* Order, std::string* Reason)
{
    std::vector<int32_t> order;
    // An empty text is a valid, empty order. It needs its own case because split() would return
    // one empty item, which is not a number. For the same reason "2,,0" is refused.
    const QStringList items = Text.isEmpty() ? QStringList() : Text.split(QLatin1Char(','));
    for (const QString& item : items) {
        int n = 0;
        if (!ParseWholeNumber(item.trimmed(), 0, 3, &n)) {
            *Reason = "'" + item.trimmed().toStdString() + "' is not a test number 0..3";
            return false;
        }
        if (std::find(order.begin(), order.end(), n) != order.end()) {
            *Reason = "test " + std::to_string(n) + " is listed twice";
            return false;
        }
        order.push_back(n);
    }
    *Order = std::move(order);
    return true;
}

// Returns why the serial is not accepted, or no value when it is. The checks run from general to
// station-specific and the first that fails gives the message.
std::optional<std::string> RefuseSerial(const QString& Serial, const TStationSettings& Settings)
{
    if (Serial.trimmed().isEmpty())
        return "the serial is empty";
    // Refused, not trimmed: the caller's text is what gets judged, and it is not changed here.
    if (Serial.trimmed() != Serial)
        return "the serial begins or ends with a blank";
    // Goes by whole code points, not UTF-16 halves, so the category is that of the real character.
    // A tab inside the serial is reported as U+0009.
    for (const char32_t c : Serial.toUcs4())
        if (QChar::category(c) == QChar::Other_Control)
            return "the serial has a control character (" +
                   QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'))
                       .toUpper()
                       .toStdString() +
                   ")";
    // Counted in code points as well, so a character outside the basic plane, two units in a
    // QString, counts as one against SerialMaxLength.
    const qsizetype length = Serial.toUcs4().size();
    if (length > Settings.SerialMaxLength)
        return "the serial has " + std::to_string(length) + " characters, more than the " +
               std::to_string(Settings.SerialMaxLength) + " this station takes (SerialMaxLength)";
    if (!Settings.SerialPattern.isEmpty()) {
        // Anchored so that the whole serial has to match: with the pattern [0-9]{6}, "1234567" is
        // refused although it contains six digits in a row.
        const QRegularExpression pattern(
            QRegularExpression::anchoredPattern(Settings.SerialPattern));
        // The hint, when the station gives one, replaces the raw pattern in the message, since an
        // operator may not read regular expressions.
        if (!pattern.match(Serial).hasMatch())
            return Settings.SerialHint.isEmpty()
                       ? "the serial does not match this station's SerialPattern " +
                             Settings.SerialPattern.toStdString()
                       : "the serial must look like " + Settings.SerialHint.toStdString();
    }
    return std::nullopt;
}

// Equal plans give equal digests, and a different order of the same tests gives a different one.
// The plan's name is not an input, so renaming a plan keeps its digest. The texts, their order and
// the separators below are part of the result: changing one changes the digest of every plan, and
// it no longer matches digests already recorded.
std::string PlanDigest(const std::vector<int32_t>& RunOrder, std::optional<int32_t> Single,
                       bool CheckDioConfig, bool CheckSlowDio, bool CheckFifoSize,
                       uint32_t Clock, bool Locked)
{
    // One canonical line of what the plan makes a run do.
    std::string text;
    // Tests whether a single test is set, not its number, so test 0 counts. RunOrder is then left
    // out, as it has no effect on such a run.
    if (Single) {
        text = "singleTest=" + std::to_string(*Single);
    } else {
        text = "runOrder=";
        for (size_t i = 0; i < RunOrder.size(); ++i)
            text += (i ? "," : "") + std::to_string(RunOrder[i]);
    }
    // A bool becomes 1 or 0. A plan with order 2,0, the first and third check, clock 20 and no
    // lock reads "runOrder=2,0;checkDioConfig=1;checkSlowDio=0;checkFifoSize=1;clock=20;locked=0".
    text += ";checkDioConfig=" + std::to_string(CheckDioConfig);
    text += ";checkSlowDio=" + std::to_string(CheckSlowDio);
    text += ";checkFifoSize=" + std::to_string(CheckFifoSize);
    text += ";clock=" + std::to_string(Clock);
    text += ";locked=" + std::to_string(Locked);
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
    // Keeps the first 16 of the 64 hex digits, 8 bytes of the hash: short enough to show and ample
    // for telling plans apart, though not the full SHA-256.
    return "sha256:" + hash.toHex().left(16).toStdString();
}

// A station plan has a run order and no single test, so the digest of a single-test run differs
// from this one even when checks, clock and lock agree.
std::string StationPlanDigest(const TStationPlan& Plan)
{
    return PlanDigest(Plan.RunOrder, std::nullopt, Plan.CheckDioConfig, Plan.CheckSlowDio,
                      Plan.CheckFifoSize, Plan.Clock, Plan.Locked);
}

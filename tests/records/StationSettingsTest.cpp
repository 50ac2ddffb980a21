/*
 * Writes small settings files into the test's folder, loads them with LoadStationSettings and
 * compares the resulting fields, warnings and errors. Two outcomes are kept apart: a key or value
 * that cannot be taken leaves a warning and the load still succeeds, while a named file that is
 * missing or a password in [Central] makes the load fail with an error. The tests of the system's
 * and the user's files point the XDG variables into the folder before loading and unset them at
 * the end. The serial rules and the plan digest are checked on values built in code, without a
 * file.
 */
#include "records/StationSettings.h"

#include "RecordFixture.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace records_test {
namespace {

class StationSettingsTest : public TRecordsFolder {
protected:
    // Returns the full path, which the tests then hand to the loader or look for in its messages.
    // The file is closed, and so fully written, when the local QFile goes out of scope.
    QString Write(const QString& Name, const QByteArray& Bytes)
    {
        const QString path = FilePath(Name);
        // Opening a QFile does not create folders, and names such as
        // xdg/brenlo-fast-test/station.ini need two levels of them.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Bytes);
        return path;
    }
};

// What a file gives: the values it sets, and for whatever cannot be taken one warning line
// that names the file, the line and the key, while that setting keeps its default.
TEST_F(StationSettingsTest, ValuesOrDefaultsWithOneWarningForEachThingNotTaken)
{
    // A file that sets no Name leaves the station named after the machine, so most rows expect
    // this.
    const QString host = QSysInfo::machineHostName();
    const struct {
        const char* Name;
        // Bytes and not a C string, because the binary row holds two zero bytes. They are appended
        // as QByteArray(2, '\0'); a plain literal would end at the first one.
        QByteArray Ini;
        QString StationName;
        QString RecordsPath;  // relative to the test folder unless absolute; empty: default
        // Both true and on switch the prompt on; maybe is refused and leaves it false.
        bool SerialPrompt;
        // 0 is the default, which also stays when the file says -5.
        int Bound;
        // Empty when the file has no [Plan] section. The section alone is enough to set a plan, so
        // the row with bad values expects a default plan and not an absent one: RunOrder=2,2,
        // Clock=41 and CheckSlowDio=yes are each dropped, but the header counts.
        std::optional<TStationPlan> Plan;
        std::vector<const char*> Warnings;  // a part of each line, in order
    } cases[] = {
        {"an empty file gives the defaults", "", host, {}, false, 0, {}, {}},
        {"every station key",
         "; a comment\n[Station]\nName=Line 2, station A\nRecordsPath=/data/runs.sqlite\n"
         "SerialPrompt=true\nDetailLogLineBound=200000\nSerialMaxLength=20\n"
         "SerialPattern=SN-[0-9]+\n",
         QStringLiteral("Line 2, station A"), QStringLiteral("/data/runs.sqlite"), true, 200000,
         {}, {}},
        {"a relative records path is beside the file", "[Station]\nRecordsPath=db/runs.sqlite\n",
         host, QStringLiteral("db/runs.sqlite"), false, 0, {}, {}},
        {"a plan", "[Plan]\nRunOrder=2,0\nCheckDioConfig=true\nClock=40\nLocked=true\n", host, {},
         false, 0, TStationPlan{{2, 0}, true, false, false, 40, true, {}}, {}},
        {"an empty plan section still sets the plan", "[Plan]\n", host, {}, false, 0,
         TStationPlan{}, {}},
        {"a misspelt key", "[Station]\nSerialPromt=true\n", host, {}, false, 0, {},
         {":2: unknown key SerialPromt in [Station]"}},
        {"a key outside its section", "SerialPrompt=true\n[Station]\n", host, {}, false, 0, {},
         {":1: SerialPrompt is outside its section [Station]"}},
        {"a key in another section", "[Station]\nLocked=true\n", host, {}, false, 0, {},
         {":2: Locked belongs in [Plan], not [Station]"}},
        {"an unknown section", "[Operators]\nName=x\n[Station]\nSerialPrompt=on\n", host, {},
         true, 0, {}, {":1: unknown section [Operators]"}},
        {"bad values keep the defaults",
         "[Station]\nSerialPrompt=maybe\nDetailLogLineBound=-5\nSerialMaxLength=+8\n"
         "SerialPattern=([\n[Plan]\nRunOrder=2,2\nClock=41\nCheckSlowDio=yes\n",
         host, {}, false, 0, TStationPlan{},
         {":2: [Station] SerialPrompt=maybe is not true or false",
          ":3: [Station] DetailLogLineBound=-5 is not a whole number of lines",
          ":4: [Station] SerialMaxLength=+8 is not a whole number",
          ":5: [Station] SerialPattern=([ is not a regular expression",
          ":7: [Plan] RunOrder=2,2 is not a list of tests 0..3 like 2,0 (test 2 is listed twice)",
          ":8: [Plan] Clock=41 is not a clock rate from 1 to 40",
          ":9: [Plan] CheckSlowDio=yes is not true or false"}},
        {"a line that is not a setting", "[Station]\nSerialPrompt\n", host, {}, false, 0, {},
         {":2: not a KEY=VALUE line or a [Section]"}},
        {"binary garbage",
         QByteArray("\x7f" "ELF\x02\x01") + QByteArray(2, '\0') + "[Station]\nSerialPrompt=true\n",
         host, {}, false, 0, {}, {": not a text file; its settings are not used"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The rows share one folder, so each file is named after its row: "a plan" becomes
        // a-plan.ini. Row names must therefore stay distinct.
        const QString path = Write(QString::fromLatin1(c.Name).replace(' ', '-') + ".ini", c.Ini);
        // New for each row, so that no value or warning is carried over from the row before.
        TStationSettings settings;
        QString error;
        // Succeeds for the rows with refused values and for the binary one too; what was not taken
        // shows up only in Warnings.
        ASSERT_TRUE(LoadStationSettings(path, &settings, &error)) << error.toStdString();
        EXPECT_EQ(settings.StationName, c.StationName);
        // The empty case is tested first, as it stands for the default and not for a relative
        // path. A leading slash is taken as it is, and db/runs.sqlite becomes that path below the
        // test's folder, where the settings file also lies.
        const QString records = c.RecordsPath.isEmpty() ? DefaultRecordsPath()
                                : c.RecordsPath.startsWith('/') ? c.RecordsPath
                                                                : FilePath(c.RecordsPath);
        EXPECT_EQ(settings.RecordsPath, records);
        EXPECT_EQ(settings.SerialPrompt, c.SerialPrompt);
        EXPECT_EQ(settings.DetailLogLineBound, c.Bound);
        EXPECT_EQ(settings.Plan.has_value(), c.Plan.has_value());
        // The check above does not stop the test when it fails, so both plans must be present
        // before they are read.
        if (settings.Plan && c.Plan) {
            EXPECT_EQ(settings.Plan->RunOrder, c.Plan->RunOrder);
            EXPECT_EQ(settings.Plan->CheckDioConfig, c.Plan->CheckDioConfig);
            EXPECT_EQ(settings.Plan->CheckSlowDio, c.Plan->CheckSlowDio);
            EXPECT_EQ(settings.Plan->CheckFifoSize, c.Plan->CheckFifoSize);
            EXPECT_EQ(settings.Plan->Clock, c.Plan->Clock);
            EXPECT_EQ(settings.Plan->Locked, c.Plan->Locked);
        }
        // Fatal, because the loop below indexes Warnings by the number of expected lines and would
        // run past the end of a shorter list.
        ASSERT_EQ(settings.Warnings.size(), static_cast<qsizetype>(c.Warnings.size()))
            << settings.Warnings.join('\n').toStdString();
        for (size_t i = 0; i < c.Warnings.size(); ++i) {
            const QString& line = settings.Warnings[static_cast<qsizetype>(i)];
            EXPECT_TRUE(line.startsWith(path)) << line.toStdString();
            // Only a part is compared, so a row can leave out the path, which changes with every
            // run.
            EXPECT_TRUE(line.contains(QLatin1String(c.Warnings[i]))) << line.toStdString();
            EXPECT_FALSE(line.contains('\n')) << line.toStdString();
        }
    }
}

TEST_F(StationSettingsTest, TheOperatorAndHowOftenToAskForIt)
{
    const struct {
        const char* Ini;
        const char* Operator;
        // 0 is both the default and an accepted value, so the row with 0 expects no warning while
        // -1, shift and 169 each give one. The highest value taken is 168, the hours in a week.
        int Hours;
        const char* Warning;  // empty: none
    } cases[] = {
        {"[Station]\nOperator= J. Smith \nOperatorPromptHours=8\n", "J. Smith", 8, ""},
        {"[Station]\nName=A\n", "", 0, ""},
        {"[Station]\nOperatorPromptHours=0\n", "", 0, ""},
        {"[Station]\nOperatorPromptHours=-1\n", "", 0, "OperatorPromptHours=-1"},
        {"[Station]\nOperatorPromptHours=shift\n", "", 0,
         "[Station] OperatorPromptHours=shift is not a whole number of hours"},
        {"[Station]\nOperatorPromptHours=169\n", "", 0, "from 0 to 168"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ini);
        // A number and not the row's text, since that text has line breaks and brackets in it.
        const QString path = FilePath(QStringLiteral("operator-%1.ini").arg(n++));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.Ini);
        // Closing writes out what QFile still buffers; the loader opens the file by its path and
        // would otherwise find it empty or cut short.
        file.close();
        TStationSettings settings;
        QString error;
        ASSERT_TRUE(LoadStationSettings(path, &settings, &error)) << error.toStdString();
        // Looks at the first character: an empty string means that no warning may be given.
        if (*c.Warning) {
            ASSERT_EQ(settings.Warnings.size(), 1) << settings.Warnings.join('\n').toStdString();
            EXPECT_TRUE(settings.Warnings[0].contains(QLatin1String(c.Warning)))
                << settings.Warnings[0].toStdString();
        } else {
            EXPECT_TRUE(settings.Warnings.isEmpty()) << settings.Warnings.join('\n').toStdString();
        }
        EXPECT_EQ(settings.Operator, QString::fromLatin1(c.Operator));
        EXPECT_EQ(settings.OperatorPromptHours, c.Hours);
    }
}

// What the operator panel tells the operator to do after each verdict, and the example serial
// the prompt's refusal gives instead of the pattern.
TEST_F(StationSettingsTest, TheNextStepsAndTheSerialHint)
{
    const QString path = FilePath(QStringLiteral("steps.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Station]\nSerialPattern=SN-[0-9]{5}\nSerialHint= SN-12345 \n"
               "[Operator]\nOnPass=Into the green crate.\nOnFail=\n");
    file.close();
    TStationSettings settings;
    QString error;
    ASSERT_TRUE(LoadStationSettings(path, &settings, &error)) << error.toStdString();
    EXPECT_EQ(settings.OnPass, QStringLiteral("Into the green crate."));
    // Empty, it would tell the operator nothing: the default stays, with one line.
    EXPECT_EQ(settings.OnFail, QString::fromLatin1(DefaultOnFail));
    // Not in the file at all, so the default applies without a warning, unlike the empty OnFail.
    EXPECT_EQ(settings.OnAborted, QString::fromLatin1(DefaultOnAborted));
    ASSERT_EQ(settings.Warnings.size(), 1) << settings.Warnings.join('\n').toStdString();
    EXPECT_TRUE(settings.Warnings[0].endsWith(
        QStringLiteral(":6: [Operator] OnFail= is not an instruction (it is empty); the default "
                       "is used")))
        << settings.Warnings[0].toStdString();
    EXPECT_EQ(RefuseSerial(QStringLiteral("XX-1"), settings),
              std::optional<std::string>("the serial must look like SN-12345"));
    // Differs from the hint but matches the pattern: the hint only words the refusal and has no
    // part in the decision.
    EXPECT_EQ(RefuseSerial(QStringLiteral("SN-54321"), settings), std::nullopt);
}

TEST_F(StationSettingsTest, ANamedFileMustExist)
{
    TStationSettings settings;
    QString error;
    const QString path = FilePath(QStringLiteral("missing.ini"));
    // The same call with an empty path may find no file and still succeed; a path that is given
    // must be there.
    EXPECT_FALSE(LoadStationSettings(path, &settings, &error));
    EXPECT_EQ(error, path + QStringLiteral(": no such file"));
}

// Without --config: the system's file (/etc/xdg, or $XDG_CONFIG_DIRS) and the user's, the
// user's keys winning; no file at all gives the defaults.
TEST_F(StationSettingsTest, TheUsersFileWinsOverTheSystemsKeyByKey)
{
    // Set before the first call that looks for the files, so that settings on the machine running
    // the test are not picked up.
    qputenv("XDG_CONFIG_HOME", FilePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", FilePath(QStringLiteral("xdg")).toUtf8());
    qputenv("XDG_DATA_HOME", FilePath(QStringLiteral("data")).toUtf8());
    EXPECT_EQ(DefaultStationConfigPath(),
              FilePath(QStringLiteral("config/brenlo-fast-test/station.ini")));
    TStationSettings settings;
    QString error;
    // An empty path means the standard places. Neither file exists yet, so this load shows the
    // defaults.
    EXPECT_TRUE(LoadStationSettings({}, &settings, &error));
    EXPECT_EQ(settings.RecordsPath, FilePath(QStringLiteral("data/brenlo-fast-test/runs.sqlite")));
    EXPECT_FALSE(settings.SerialPrompt);
    EXPECT_FALSE(settings.Plan);

    // Sets a prompt and a plan that the user's file does not mention; they must survive when that
    // file is read on top.
    Write(QStringLiteral("xdg/brenlo-fast-test/station.ini"),
          "[Station]\nName=From the system\nSerialPrompt=true\n[Plan]\nRunOrder=1\nLocked=true\n");
    Write(QStringLiteral("config/brenlo-fast-test/station.ini"),
          "[Station]\nName=From the user\nBogus=1\n");
    // The order matters: the system's file comes first, so that the user's keys are applied after
    // it and win.
    EXPECT_EQ(StationConfigFiles(),
              (QStringList{FilePath(QStringLiteral("xdg/brenlo-fast-test/station.ini")),
                           FilePath(QStringLiteral("config/brenlo-fast-test/station.ini"))}));
    ASSERT_TRUE(LoadStationSettings({}, &settings, &error)) << error.toStdString();
    EXPECT_EQ(settings.StationName, "From the user");
    EXPECT_TRUE(settings.SerialPrompt);
    ASSERT_TRUE(settings.Plan);
    EXPECT_EQ(settings.Plan->RunOrder, std::vector<int32_t>{1});
    EXPECT_TRUE(settings.Plan->Locked);
    ASSERT_EQ(settings.Warnings.size(), 1);
    EXPECT_TRUE(settings.Warnings[0].startsWith(
        FilePath(QStringLiteral("config/brenlo-fast-test/station.ini:3: unknown key Bogus"))))
        << settings.Warnings[0].toStdString();
    // The environment belongs to the whole process, so tests that run later would still see these
    // paths.
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_DIRS");
    qunsetenv("XDG_DATA_HOME");
}

// A plan the system's file locks stays as that file sets it: neither the user's own file nor
// a --config file changes it, and each [Plan] key they hold is named in one line.
TEST_F(StationSettingsTest, APlanTheSystemLocksNeitherTheUserNorConfigChanges)
{
    qputenv("XDG_CONFIG_HOME", FilePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", FilePath(QStringLiteral("xdg")).toUtf8());
    const QString system = FilePath(QStringLiteral("xdg/brenlo-fast-test/station.ini"));
    Write(QStringLiteral("xdg/brenlo-fast-test/station.ini"),
          "[Plan]\nRunOrder=2,0\nClock=40\nLocked=true\n");
    // Locked=false comes before RunOrder, so a loader that let the user's file lift the lock would
    // then take the new order as well.
    Write(QStringLiteral("config/brenlo-fast-test/station.ini"),
          "[Station]\nName=From the user\n[Plan]\nLocked=false\nRunOrder=1\n");
    Write(QStringLiteral("other.ini"), "[Station]\nName=Other\n[Plan]\nClock=1\n");
    // The empty path stands for a start without --config, which reads the user's file on top of
    // the system's.
    for (const QString& config : {QString(), FilePath(QStringLiteral("other.ini"))}) {
        SCOPED_TRACE(config.isEmpty() ? "the user's file" : "--config");
        TStationSettings settings;
        QString error;
        ASSERT_TRUE(LoadStationSettings(config, &settings, &error)) << error.toStdString();
        ASSERT_TRUE(settings.Plan);
        EXPECT_TRUE(settings.Plan->Locked);
        EXPECT_EQ(settings.Plan->RunOrder, (std::vector<int32_t>{2, 0}));
        EXPECT_EQ(settings.Plan->Clock, 40u);
        // The lock covers [Plan] only: the station's name still comes from the user's file or the
        // --config file.
        EXPECT_EQ(settings.StationName, config.isEmpty() ? "From the user" : "Other");
        const QString file = config.isEmpty()
                                 ? FilePath(QStringLiteral("config/brenlo-fast-test/station.ini"))
                                 : config;
        // With --config only the Clock line is expected. The user's file is then left out, or its
        // two refused keys would be listed here too.
        const QStringList expected =
            config.isEmpty()
                ? QStringList{file + QStringLiteral(":4: [Plan] is locked by %1; Locked is not "
                                                    "used").arg(system),
                              file + QStringLiteral(":5: [Plan] is locked by %1; RunOrder is not "
                                                    "used").arg(system)}
                : QStringList{file + QStringLiteral(":4: [Plan] is locked by %1; Clock is not "
                                                    "used").arg(system)};
        EXPECT_EQ(settings.Warnings, expected) << settings.Warnings.join('\n').toStdString();
    }
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_DIRS");
}

TEST_F(StationSettingsTest, SerialRules)
{
    // Shared by the rows, which is why the loop sets both the length and the pattern each time.
    TStationSettings settings;
    const struct {
        QString Serial;
        int MaxLength;
        // Empty means no pattern to match. Otherwise the whole serial must match: SN-42x contains
        // SN-42 and is still refused.
        QString Pattern;
        // One reason is given even where several fit: three blanks count as empty, not as
        // beginning with a blank. No SerialHint is set here, so a mismatch names the pattern
        // itself.
        const char* Refusal;  // nullptr: taken
    } cases[] = {
        {QStringLiteral("SN-42"), 64, {}, nullptr},
        {QString(), 64, {}, "the serial is empty"},
        {QStringLiteral("   "), 64, {}, "the serial is empty"},
        {QStringLiteral(" SN"), 64, {}, "the serial begins or ends with a blank"},
        {QStringLiteral("SN\n42"), 64, {}, "the serial has a control character (U+000A)"},
        {QString(64, 'x'), 64, {}, nullptr},
        {QString(65, 'x'), 64, {},
         "the serial has 65 characters, more than the 64 this station takes (SerialMaxLength)"},
        {QStringLiteral("SN-42"), 64, QStringLiteral("SN-[0-9]+"), nullptr},
        {QStringLiteral("SN-42x"), 64, QStringLiteral("SN-[0-9]+"),
         "the serial does not match this station's SerialPattern SN-[0-9]+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Serial.toStdString());
        settings.SerialMaxLength = c.MaxLength;
        settings.SerialPattern = c.Pattern;
        const std::optional<std::string> refused = RefuseSerial(c.Serial, settings);
        // Kept apart because a std::string must not be built from nullptr.
        if (c.Refusal)
            EXPECT_EQ(refused, std::optional<std::string>(c.Refusal));
        else
            EXPECT_EQ(refused, std::nullopt);
    }
}

TEST_F(StationSettingsTest, TheCentralDatabaseIsReadAndAPasswordBesideItIsRefused)
{
    const QString path = FilePath(QStringLiteral("station.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Station]\nName=A\n[Central]\n"
               "Database=postgresql://station_a@records:5432/brenlo?sslmode=require\n");
    file.close();
    TStationSettings settings;
    QString error;
    ASSERT_TRUE(LoadStationSettings(path, &settings, &error)) << error.toStdString();
    // The value has an equals sign of its own in sslmode=require, so only the first one on the
    // line may separate key from value.
    EXPECT_EQ(settings.CentralUri,
              QStringLiteral("postgresql://station_a@records:5432/brenlo?sslmode=require"));
    EXPECT_FALSE(settings.CentralAllowUnverified) << "verified TLS unless the settings allow less";

    // [Central] is the last section, so a line added at the end of the file belongs to it.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Password=hunter2\n");
    file.close();
    // Refused outright, not skipped with a warning as an unknown key would be.
    EXPECT_FALSE(LoadStationSettings(path, &settings, &error));
    EXPECT_EQ(error, path + QStringLiteral(": [Central] Password= is not read: keep the password "
                                           "in ~/.pgpass (or PGPASSFILE) or the service file"));
    // The message names the key but must not repeat its value, which would carry the password to
    // wherever the error is shown.
    EXPECT_FALSE(error.contains(QLatin1String("hunter2")));
}

}  // namespace
}  // namespace records_test

namespace records_test {
namespace {
// The digest names a plan's settings: the same plan gives the same digest, whatever its name,
// and any change of what it runs gives another.
TEST(StationPlanDigest, FollowsWhatThePlanRunsAndNothingElse)
{
    const TStationPlan plan{{2, 0}, true, false, false, 40, true, QStringLiteral("v3")};
    TStationPlan renamed = plan;
    renamed.Name = QStringLiteral("v4");
    EXPECT_EQ(StationPlanDigest(plan), StationPlanDigest(renamed));
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // prefix.
    EXPECT_EQ(StationPlanDigest(plan).rfind("sha256:", 0), 0u);
    // 7 characters for the prefix and 16 for the digest, which is shorter than the 64 hex digits
    // of a full SHA-256.
    EXPECT_EQ(StationPlanDigest(plan).size(), 7u + 16u);
    // Six copies, each changed in one setting, so a failure points to a setting the digest leaves
    // out. A new plan setting needs a copy of its own here.
    std::vector<TStationPlan> changed(6, plan);
    // The same two tests in another order count as a different plan.
    changed[0].RunOrder = {0, 2};
    changed[1].CheckDioConfig = false;
    changed[2].CheckSlowDio = true;
    changed[3].CheckFifoSize = true;
    changed[4].Clock = 39;
    changed[5].Locked = false;
    for (const TStationPlan& other : changed)
        EXPECT_NE(StationPlanDigest(other), StationPlanDigest(plan));
}
}  // namespace
}  // namespace records_test

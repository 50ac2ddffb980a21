#include "records/StationSettings.h"

#include "RecordFixture.h"

#include <QFile>
#include <QSysInfo>

#include <gtest/gtest.h>

namespace records_test {
namespace {

class StationSettingsTest : public TRecordsFolder {};

TEST_F(StationSettingsTest, IniValuesOrDefaultsOrOneLineSayingWhatIsWrong)
{
    const QString host = QSysInfo::machineHostName();
    const struct {
        const char* Name;
        const char* Ini;        // nullptr: no file
        bool Ok;
        QString StationName;
        QString RecordsPath;    // relative to the test folder unless absolute
        bool SerialPrompt;
        int Bound;
        const char* ErrorPart;
    } cases[] = {
        {"the named file must exist", nullptr, false, {}, {}, false, 0, "no such file"},
        {"an empty file gives the defaults", "", true, host, DefaultRecordsPath(), false, 0, ""},
        {"every key", "[Station]\nName=Line 2, station A\nRecordsPath=/data/runs.sqlite\n"
                      "SerialPrompt=true\nDetailLogLineBound=200000\n",
         true, QStringLiteral("Line 2, station A"), QStringLiteral("/data/runs.sqlite"), true,
         200000, ""},
        {"a relative records path is beside the file", "[Station]\nRecordsPath=db/runs.sqlite\n",
         true, host, QStringLiteral("db/runs.sqlite"), false, 0, ""},
        {"prompt off", "[Station]\nSerialPrompt=off\n", true, host, DefaultRecordsPath(), false,
         0, ""},
        {"a prompt that is neither", "[Station]\nSerialPrompt=maybe\n", false, {}, {}, false, 0,
         "[Station] SerialPrompt=maybe is not true or false"},
        {"a bound that is not a number", "[Station]\nDetailLogLineBound=lots\n", false, {}, {},
         false, 0, "[Station] DetailLogLineBound=lots is not a whole number"},
        {"a negative bound", "[Station]\nDetailLogLineBound=-5\n", false, {}, {}, false, 0,
         "DetailLogLineBound=-5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = FilePath(QString::fromLatin1(c.Name).replace(' ', '-') + ".ini");
        if (c.Ini) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.Ini);
        }
        TStationSettings settings;
        QString error;
        ASSERT_EQ(LoadStationSettings(path, &settings, &error), c.Ok) << error.toStdString();
        if (!c.Ok) {
            EXPECT_TRUE(error.startsWith(path)) << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(c.ErrorPart))) << error.toStdString();
            continue;
        }
        EXPECT_EQ(settings.StationName, c.StationName);
        const QString records = c.RecordsPath.startsWith('/') ? c.RecordsPath
                                                              : FilePath(c.RecordsPath);
        EXPECT_EQ(settings.RecordsPath, records);
        EXPECT_EQ(settings.SerialPrompt, c.SerialPrompt);
        EXPECT_EQ(settings.DetailLogLineBound, c.Bound);
    }
}

TEST_F(StationSettingsTest, WithoutAFileTheDefaultsAreInTheUsersFolders)
{
    qputenv("XDG_CONFIG_HOME", FilePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", FilePath(QStringLiteral("data")).toUtf8());
    EXPECT_EQ(DefaultStationConfigPath(),
              FilePath(QStringLiteral("config/brenlo-fast-test/station.ini")));
    TStationSettings settings;
    QString error;
    EXPECT_TRUE(LoadStationSettings({}, &settings, &error));
    EXPECT_EQ(settings.RecordsPath, FilePath(QStringLiteral("data/brenlo-fast-test/runs.sqlite")));
    EXPECT_FALSE(settings.SerialPrompt);
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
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
    EXPECT_EQ(settings.CentralUri,
              QStringLiteral("postgresql://station_a@records:5432/brenlo?sslmode=require"));

    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Password=hunter2\n");
    file.close();
    EXPECT_FALSE(LoadStationSettings(path, &settings, &error));
    EXPECT_EQ(error, path + QStringLiteral(": [Central] Password= is not read: keep the password "
                                           "in ~/.pgpass (or PGPASSFILE) or the service file"));
    EXPECT_FALSE(error.contains(QLatin1String("hunter2")));
}

}  // namespace
}  // namespace records_test

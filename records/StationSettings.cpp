#include "records/StationSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>

namespace {
constexpr const char* FolderName = "brenlo-fast-test";

// An unquoted value with a comma reads as a list; the station's texts are taken whole.
QString Text(const QSettings& Ini, const char* Key)
{
    const QVariant v = Ini.value(QLatin1String(Key));
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", ")).trimmed();
    return v.toString().trimmed();
}
}  // namespace

QString DefaultStationConfigPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + QLatin1String(FolderName) + QStringLiteral("/station.ini");
}

QString DefaultRecordsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QLatin1Char('/') + QLatin1String(FolderName) + QStringLiteral("/runs.sqlite");
}

bool LoadStationSettings(const QString& File, TStationSettings* Settings, QString* Error)
{
    const QString path = File.isEmpty() ? DefaultStationConfigPath() : File;
    TStationSettings s;
    s.StationName = QSysInfo::machineHostName();
    s.RecordsPath = DefaultRecordsPath();
    const QFileInfo info(path);
    if (!info.exists()) {
        // Only the default file may be absent; a file the user named must be there.
        if (!File.isEmpty()) {
            *Error = QStringLiteral("%1: no such file").arg(path);
            return false;
        }
        *Settings = s;
        return true;
    }
    if (!info.isFile() || !info.isReadable()) {
        *Error = QStringLiteral("%1: cannot be read").arg(path);
        return false;
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        *Error = QStringLiteral("%1: %2").arg(
            path, ini.status() == QSettings::FormatError ? QStringLiteral("not a valid INI file")
                                                         : QStringLiteral("cannot be read"));
        return false;
    }
    ini.beginGroup(QStringLiteral("Station"));
    const auto bad = [&](const char* key, const QString& value, const char* want) {
        *Error = QStringLiteral("%1: [Station] %2=%3 is not %4")
                     .arg(path, QLatin1String(key), value, QLatin1String(want));
        return false;
    };
    const QString name = Text(ini, "Name");
    if (!name.isEmpty())
        s.StationName = name;
    const QString records = Text(ini, "RecordsPath");
    if (!records.isEmpty())
        s.RecordsPath = QDir::cleanPath(info.absoluteDir().absoluteFilePath(records));
    if (ini.contains(QStringLiteral("SerialPrompt"))) {
        const QString v = Text(ini, "SerialPrompt").toLower();
        if (v == QLatin1String("true") || v == QLatin1String("on") || v == QLatin1String("1"))
            s.SerialPrompt = true;
        else if (v == QLatin1String("false") || v == QLatin1String("off") || v == QLatin1String("0"))
            s.SerialPrompt = false;
        else
            return bad("SerialPrompt", v, "true or false");
    }
    if (ini.contains(QStringLiteral("DetailLogLineBound"))) {
        const QString v = Text(ini, "DetailLogLineBound");
        bool ok = false;
        const int bound = v.toInt(&ok);
        if (!ok || bound < 0)
            return bad("DetailLogLineBound", v, "a whole number of lines (0 for the default)");
        s.DetailLogLineBound = bound;
    }
    ini.endGroup();
    ini.beginGroup(QStringLiteral("Central"));
    // The URI is checked where it is used, so a bad one stops forwarding and not the station.
    s.CentralUri = Text(ini, "Database");
    if (ini.contains(QStringLiteral("Password"))) {
        *Error = QStringLiteral("%1: [Central] Password= is not read: keep the password in "
                                "~/.pgpass (or PGPASSFILE) or the service file")
                     .arg(path);
        return false;
    }
    *Settings = s;
    return true;
}

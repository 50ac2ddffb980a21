#include "records/Export.h"

#include "records/RecordJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringList>

namespace {
QString CsvField(const QString& Text)
{
    if (!Text.contains(QLatin1Char(',')) && !Text.contains(QLatin1Char('"')) &&
        !Text.contains(QLatin1Char('\n')) && !Text.contains(QLatin1Char('\r')))
        return Text;
    QString quoted = Text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString Hex(uint32_t Value) { return QString::number(Value, 16).toUpper(); }

QString Flag(bool Value) { return Value ? QStringLiteral("1") : QStringLiteral("0"); }
}  // namespace

QByteArray ExportJson(const std::vector<TRunRecord>& Records)
{
    QJsonArray runs;
    for (const auto& record : Records)
        runs.append(RunRecordToJson(record));
    return QJsonDocument(runs).toJson(QJsonDocument::Indented);
}

QByteArray ExportCsv(const std::vector<TRunRecord>& Records)
{
    QStringList lines{QStringLiteral(
        "id,uid,station,serial,tool_version,start_utc,end_utc,reference_index,reference_pid,"
        "uut_index,uut_pid,clock_hz,check_dio_config,check_slow_dio,check_fifo_size,"
        "single_test,run_order,verdict,reason,failed_sections")};
    for (const auto& r : Records) {
        QStringList order;
        for (int32_t test : r.RunOrder)
            order << QString::number(test);
        QStringList failed;
        for (const auto& name : FailedSectionNames(r))
            failed << QString::fromStdString(name);
        const QStringList fields{
            QString::number(r.Id),
            QString::fromStdString(r.Uid),
            QString::fromStdString(r.Station),
            r.Serial ? QString::fromStdString(*r.Serial) : QString(),
            QString::fromStdString(r.ToolVersion),
            UtcText(r.StartUtc),
            UtcText(r.EndUtc),
            QString::number(r.Reference.Index),
            Hex(r.Reference.ProductId),
            QString::number(r.UnderTest.Index),
            Hex(r.UnderTest.ProductId),
            QString::number(r.ClockHz),
            Flag(r.CheckDioConfig),
            Flag(r.CheckSlowDio),
            Flag(r.CheckFifoSize),
            r.SingleTest ? QString::number(*r.SingleTest) : QString(),
            order.join(QLatin1Char(',')),
            QString::fromLatin1(RunVerdictText(r.Verdict)),
            QString::fromStdString(r.Reason),
            failed.join(QStringLiteral("; "))};
        QStringList quoted;
        for (const auto& field : fields)
            quoted << CsvField(field);
        lines << quoted.join(QLatin1Char(','));
    }
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

bool WriteExportFile(const QString& Path, const QByteArray& Bytes, QString* Error)
{
    QSaveFile file(Path);
    if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size() || !file.commit()) {
        *Error = QStringLiteral("%1: %2").arg(Path, file.errorString());
        return false;
    }
    return true;
}

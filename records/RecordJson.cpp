#include "records/RecordJson.h"

#include <QJsonArray>
#include <limits>

namespace {
QJsonValue OptionalInt(const std::optional<int32_t>& Value)
{
    return Value ? QJsonValue(*Value) : QJsonValue(QJsonValue::Null);
}

QJsonObject BoardToJson(const TBoardRecord& Board)
{
    return {{"index", Board.Index}, {"productId", static_cast<qint64>(Board.ProductId)}};
}

QJsonArray LinesToJson(const std::vector<std::string>& Lines)
{
    QJsonArray array;
    for (const auto& line : Lines)
        array.append(QString::fromStdString(line));
    return array;
}

QJsonObject SectionToJson(const TSectionRecord& Section)
{
    return {{"name", QString::fromStdString(Section.Name)},
            {"verdict", SectionVerdictText(Section.Verdict)},
            {"mismatches", Section.Mismatches},
            {"stuckHigh", static_cast<qint64>(Section.StuckHigh)},
            {"stuckLow", static_cast<qint64>(Section.StuckLow)},
            {"complexBits", static_cast<qint64>(Section.ComplexBits)},
            {"bytesShort", static_cast<qint64>(Section.BytesShort)},
            {"fifoMeasured", OptionalInt(Section.FifoMeasured)},
            {"fifoExpected", OptionalInt(Section.FifoExpected)},
            {"noticeGiven", Section.NoticeGiven},
            {"lockUp", Section.LockUp}};
}

// Reading: each helper checks the type and names the field it found wanting.
class TReader {
public:
    explicit TReader(QString* ErrorOut) : Error(ErrorOut) {}

    bool Fail(const QString& Field, const char* Want)
    {
        if (Error)
            *Error = QStringLiteral("field \"%1\" is not %2").arg(Field, QLatin1String(Want));
        return false;
    }
    bool Text(const QJsonObject& O, const char* Key, std::string* Out)
    {
        const auto v = O.value(QLatin1String(Key));
        if (!v.isString())
            return Fail(QLatin1String(Key), "a string");
        *Out = v.toString().toStdString();
        return true;
    }
    bool Integer(const QJsonObject& O, const char* Key, int64_t Min, int64_t Max, int64_t* Out)
    {
        const auto v = O.value(QLatin1String(Key));
        // Doubles hold every integer the record uses exactly.
        const double d = v.toDouble();
        if (!v.isDouble() || d != static_cast<double>(static_cast<int64_t>(d)) || d < Min ||
            d > Max)
            return Fail(QLatin1String(Key), "a whole number in range");
        *Out = static_cast<int64_t>(d);
        return true;
    }
    template <typename T>
    bool Int(const QJsonObject& O, const char* Key, T* Out)
    {
        int64_t value = 0;
        if (!Integer(O, Key, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), &value))
            return false;
        *Out = static_cast<T>(value);
        return true;
    }
    bool OptInt(const QJsonObject& O, const char* Key, std::optional<int32_t>* Out)
    {
        if (O.value(QLatin1String(Key)).isNull()) {
            Out->reset();
            return true;
        }
        int32_t value = 0;
        if (!Int(O, Key, &value))
            return false;
        *Out = value;
        return true;
    }
    bool Bool(const QJsonObject& O, const char* Key, bool* Out)
    {
        const auto v = O.value(QLatin1String(Key));
        if (!v.isBool())
            return Fail(QLatin1String(Key), "true or false");
        *Out = v.toBool();
        return true;
    }
    bool Time(const QJsonObject& O, const char* Key, QDateTime* Out)
    {
        *Out = UtcFromText(O.value(QLatin1String(Key)).toString());
        return Out->isValid() ? true : Fail(QLatin1String(Key), "a UTC time");
    }
    bool Lines(const QJsonObject& O, const char* Key, std::vector<std::string>* Out)
    {
        const auto v = O.value(QLatin1String(Key));
        if (!v.isArray())
            return Fail(QLatin1String(Key), "a list of lines");
        Out->clear();
        for (const auto& line : v.toArray()) {
            if (!line.isString())
                return Fail(QLatin1String(Key), "a list of lines");
            Out->push_back(line.toString().toStdString());
        }
        return true;
    }
    bool Object(const QJsonObject& O, const char* Key, QJsonObject* Out)
    {
        const auto v = O.value(QLatin1String(Key));
        if (!v.isObject())
            return Fail(QLatin1String(Key), "an object");
        *Out = v.toObject();
        return true;
    }
    bool Board(const QJsonObject& O, const char* Key, TBoardRecord* Out)
    {
        QJsonObject board;
        return Object(O, Key, &board) && Int(board, "index", &Out->Index) &&
               Int(board, "productId", &Out->ProductId);
    }
    bool Section(const QJsonObject& O, TSectionRecord* Out)
    {
        std::string verdict;
        if (!Text(O, "name", &Out->Name) || !Text(O, "verdict", &verdict))
            return false;
        if (!SectionVerdictFromText(verdict, &Out->Verdict))
            return Fail(QStringLiteral("verdict"), "PASS, FAIL or SKIPPED");
        return Int(O, "mismatches", &Out->Mismatches) && Int(O, "stuckHigh", &Out->StuckHigh) &&
               Int(O, "stuckLow", &Out->StuckLow) && Int(O, "complexBits", &Out->ComplexBits) &&
               Int(O, "bytesShort", &Out->BytesShort) &&
               OptInt(O, "fifoMeasured", &Out->FifoMeasured) &&
               OptInt(O, "fifoExpected", &Out->FifoExpected) &&
               Bool(O, "noticeGiven", &Out->NoticeGiven) && Bool(O, "lockUp", &Out->LockUp);
    }

private:
    QString* Error;
};
}  // namespace

QString UtcText(const QDateTime& Time)
{
    return Time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime UtcFromText(const QString& Text)
{
    auto time = QDateTime::fromString(Text, Qt::ISODateWithMs);
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime)
        return {};
    return time.toUTC();
}

QJsonObject RunRecordToJson(const TRunRecord& Record)
{
    QJsonArray order;
    for (int32_t test : Record.RunOrder)
        order.append(test);
    QJsonObject plan{{"checkDioConfig", Record.CheckDioConfig},
                     {"checkSlowDio", Record.CheckSlowDio},
                     {"checkFifoSize", Record.CheckFifoSize},
                     {"singleTest", OptionalInt(Record.SingleTest)},
                     {"runOrder", order}};
    QJsonArray sections;
    for (const auto& section : Record.Sections)
        sections.append(SectionToJson(section));
    return {{"id", static_cast<qint64>(Record.Id)},
            {"uid", QString::fromStdString(Record.Uid)},
            {"station", QString::fromStdString(Record.Station)},
            {"serial", Record.Serial ? QJsonValue(QString::fromStdString(*Record.Serial))
                                     : QJsonValue(QJsonValue::Null)},
            {"toolVersion", QString::fromStdString(Record.ToolVersion)},
            {"startUtc", UtcText(Record.StartUtc)},
            {"endUtc", UtcText(Record.EndUtc)},
            {"reference", BoardToJson(Record.Reference)},
            {"underTest", BoardToJson(Record.UnderTest)},
            {"clockHz", static_cast<qint64>(Record.ClockHz)},
            {"plan", plan},
            {"verdict", RunVerdictText(Record.Verdict)},
            {"reason", QString::fromStdString(Record.Reason)},
            {"sections", sections},
            {"resultLog", LinesToJson(Record.ResultLog)},
            {"detailLines", LinesToJson(Record.DetailLines)}};
}

bool RunRecordFromJson(const QJsonObject& Object, TRunRecord* Record, QString* Error)
{
    TReader r(Error);
    TRunRecord record;
    if (!r.Int(Object, "id", &record.Id) || !r.Text(Object, "uid", &record.Uid) ||
        !r.Text(Object, "station", &record.Station))
        return false;
    // The store tells records apart by it; an import must not take two as one.
    if (record.Uid.empty())
        return r.Fail(QStringLiteral("uid"), "a unique identifier");
    if (!Object.value(QLatin1String("serial")).isNull()) {
        std::string serial;
        if (!r.Text(Object, "serial", &serial))
            return false;
        record.Serial = serial;
    }
    QJsonObject plan;
    std::string verdict;
    if (!r.Text(Object, "toolVersion", &record.ToolVersion) ||
        !r.Time(Object, "startUtc", &record.StartUtc) ||
        !r.Time(Object, "endUtc", &record.EndUtc) ||
        !r.Board(Object, "reference", &record.Reference) ||
        !r.Board(Object, "underTest", &record.UnderTest) ||
        !r.Int(Object, "clockHz", &record.ClockHz) || !r.Object(Object, "plan", &plan) ||
        !r.Bool(plan, "checkDioConfig", &record.CheckDioConfig) ||
        !r.Bool(plan, "checkSlowDio", &record.CheckSlowDio) ||
        !r.Bool(plan, "checkFifoSize", &record.CheckFifoSize) ||
        !r.OptInt(plan, "singleTest", &record.SingleTest) ||
        !r.Text(Object, "verdict", &verdict) || !r.Text(Object, "reason", &record.Reason) ||
        !r.Lines(Object, "resultLog", &record.ResultLog) ||
        !r.Lines(Object, "detailLines", &record.DetailLines))
        return false;
    if (!RunVerdictFromText(verdict, &record.Verdict))
        return r.Fail(QStringLiteral("verdict"), "PASS, FAIL or ABORTED");
    const auto order = plan.value(QLatin1String("runOrder"));
    if (!order.isArray())
        return r.Fail(QStringLiteral("runOrder"), "a list of test numbers");
    for (const auto& test : order.toArray()) {
        if (!test.isDouble())
            return r.Fail(QStringLiteral("runOrder"), "a list of test numbers");
        record.RunOrder.push_back(test.toInt());
    }
    const auto sections = Object.value(QLatin1String("sections"));
    if (!sections.isArray())
        return r.Fail(QStringLiteral("sections"), "a list of sections");
    for (const auto& section : sections.toArray()) {
        record.Sections.emplace_back();
        if (!section.isObject())
            return r.Fail(QStringLiteral("sections"), "a list of sections");
        if (!r.Section(section.toObject(), &record.Sections.back()))
            return false;
    }
    *Record = std::move(record);
    return true;
}

/*
 * Turns run records into JSON objects and back, and packs lists of log lines into a shorter JSON
 * text. RunRecordToJson builds the object from nested helpers for boards, sections and
 * measurements. RunRecordFromJson takes the same path in reverse through TReader, whose methods
 * check one field each and stop at the first that does not fit, with its name in Error. Keys that
 * older files lack are optional when read. UtcText and UtcFromText are the one time format for
 * both directions.
 */
#include "records/RecordJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <limits>

namespace {
// A missing value is written as null rather than left out. For fields read by OptInt the key has
// to be there, since that method refuses an absent one.
QJsonValue OptionalInt(const std::optional<int32_t>& Value)
{
    return Value ? QJsonValue(*Value) : QJsonValue(QJsonValue::Null);
}

QJsonValue OptionalText(const std::optional<std::string>& Value)
{
    return Value ? QJsonValue(QString::fromStdString(*Value)) : QJsonValue(QJsonValue::Null);
}

QJsonValue OptionalNumber(const std::optional<double>& Value)
{
    return Value ? QJsonValue(*Value) : QJsonValue(QJsonValue::Null);
}

QJsonValue Hex(uint32_t Value, int Digits = 4)
{
    return QString::fromStdString(HexText(Value, Digits));
}

// A section that has no start or end time gets null here; OptTime then leaves the time it was
// given unchanged.
QJsonValue OptionalTime(const QDateTime& Time)
{
    return Time.isValid() ? QJsonValue(UtcText(Time)) : QJsonValue(QJsonValue::Null);
}

QJsonObject BoardToJson(const TBoardRecord& Board)
{
    return {{"index", Board.Index},
            {"productId", Board.ProductId ? Hex(*Board.ProductId) : QJsonValue(QJsonValue::Null)}};
}

// The measurement is written twice: "value" is the number that TReader::Measurement reads back,
// "text" a readable form that it does not read.
QJsonObject MeasurementToJson(const TMeasurement& M, int MaskDigits)
{
    return {{"name", QString::fromStdString(M.Name)},
            {"value", M.Value},
            {"text", QString::fromStdString(MeasurementValueText(M, MaskDigits))},
            {"unit", QString::fromStdString(M.Unit)},
            {"low", OptionalNumber(M.Low)},
            {"high", OptionalNumber(M.High)},
            {"outcome", MeasurementOutcomeText(M.Outcome)}};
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
    // One word width serves the whole section, so its masks, its first mismatch and its
    // measurement texts are written with the same number of digits.
    const int digits = SectionWordDigits(Section);
    QJsonArray measurements;
    for (const auto& m : Section.Measurements)
        measurements.append(MeasurementToJson(m, digits));
    // Stays null when the section had no mismatch, which the reader takes the same way as an
    // absent key.
    QJsonValue first(QJsonValue::Null);
    if (Section.FirstMismatch)
        first = QJsonObject{{"position", static_cast<qint64>(Section.FirstMismatch->Position)},
                            {"expected", Hex(Section.FirstMismatch->Expected, digits)},
                            {"received", Hex(Section.FirstMismatch->Received, digits)}};
    // "measurements" is written even when the list is empty. The reader needs the difference: an
    // empty list means no measurements, an absent key means a file from before they were kept.
    return {{"name", QString::fromStdString(Section.Name)},
            {"verdict", SectionVerdictText(Section.Verdict)},
            {"startUtc", OptionalTime(Section.StartUtc)},
            {"endUtc", OptionalTime(Section.EndUtc)},
            {"clockHz", Section.ClockHz ? QJsonValue(static_cast<qint64>(*Section.ClockHz))
                                        : QJsonValue(QJsonValue::Null)},
            {"measurements", measurements},
            {"firstMismatch", first},
            {"mismatches", Section.Mismatches},
            {"stuckHigh", Hex(Section.StuckHigh, digits)},
            {"stuckLow", Hex(Section.StuckLow, digits)},
            {"complexBits", Hex(Section.ComplexBits, digits)},
            {"bytesShort", static_cast<qint64>(Section.BytesShort)},
            {"fifoMeasured", OptionalInt(Section.FifoMeasured)},
            {"fifoExpected", OptionalInt(Section.FifoExpected)},
            {"noticeGiven", Section.NoticeGiven},
            {"lockUp", Section.LockUp}};
}

// Reading: each helper checks the type and names the field it found wanting.
class TReader {
public:
    // ErrorOut may be null when the caller wants no reason.
    explicit TReader(QString* ErrorOut) : Error(ErrorOut) {}

    // Returns false so that a check can end with "return Fail(...)". The message names only the
    // key, not where it stood: a bad name in the third section reads: field "name" is not a
    // string.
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
    // Accepts a JSON number only when it has no fraction and lies within Min and Max, both
    // included. 1.5 is cut to 1, differs from the original and is refused. Out is written only on
    // success.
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
    // Takes the permitted range from the type of Out, so a value that the field could not hold is
    // refused instead of cut: 3000000000 fails for an int32_t and passes for an int64_t.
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
        // Null empties Out, but an absent key is not null to Qt: it goes on to Int and fails
        // there. These keys are therefore required, unlike those read by OptText.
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
    // A whole number written as hex text "0x800C" (or, in older files, as a number).
    bool HexInt(const QJsonObject& O, const char* Key, uint32_t* Out)
    {
        const auto v = O.value(QLatin1String(Key));
        // A plain number goes through Int, which holds it to the range of uint32_t.
        if (v.isDouble())
            return Int(O, Key, Out);
        const QString text = v.toString();
        bool ok = false;
        // Skips the two characters of "0x" before it is known that they are there; the checks
        // below decide whether the result counts. "0x800C" gives 32780, while "0x" alone has no
        // digits and "0x1FFFFFFFF" is beyond 32 bits, so both are refused.
        const qulonglong value = text.mid(2).toULongLong(&ok, 16);
        if (!v.isString() || !text.startsWith(QLatin1String("0x")) || !ok || value > 0xFFFFFFFFu)
            return Fail(QLatin1String(Key), "a hexadecimal number like 0x800C");
        *Out = static_cast<uint32_t>(value);
        return true;
    }
    bool OptHexInt(const QJsonObject& O, const char* Key, std::optional<uint32_t>* Out)
    {
        // Emptied first, so that each early return below means "no value".
        Out->reset();
        const auto v = O.value(QLatin1String(Key));
        // Older files wrote 0 for a product ID that nothing read.
        if (v.isNull() || v.isUndefined() || (v.isDouble() && v.toDouble() == 0))
            return true;
        uint32_t value = 0;
        if (!HexInt(O, Key, &value))
            return false;
        *Out = value;
        return true;
    }
    // Optional keys that older files do not have: absent or null leaves Out empty.
    bool OptText(const QJsonObject& O, const char* Key, std::optional<std::string>* Out)
    {
        // Out is left alone rather than reset, so it has to come in empty, as it does in a fresh
        // record.
        const auto v = O.value(QLatin1String(Key));
        if (v.isNull() || v.isUndefined())
            return true;
        std::string text;
        if (!Text(O, Key, &text))
            return false;
        *Out = text;
        return true;
    }
    // An absent or null time leaves Out as it came; a time that is present but cannot be read is
    // still an error.
    bool OptTime(const QJsonObject& O, const char* Key, QDateTime* Out)
    {
        const auto v = O.value(QLatin1String(Key));
        if (v.isNull() || v.isUndefined())
            return true;
        return Time(O, Key, Out);
    }
    bool OptNumber(const QJsonObject& O, const char* Key, std::optional<double>* Out)
    {
        const auto v = O.value(QLatin1String(Key));
        if (v.isNull() || v.isUndefined())
            return true;
        if (!v.isDouble())
            return Fail(QLatin1String(Key), "a number");
        *Out = v.toDouble();
        return true;
    }
    bool Measurement(const QJsonObject& O, TMeasurement* Out)
    {
        std::string outcome;
        // Checked by hand because a measurement must have its value, where OptNumber would let a
        // missing one pass.
        const auto value = O.value(QLatin1String("value"));
        if (!value.isDouble())
            return Fail(QStringLiteral("value"), "a number");
        Out->Value = value.toDouble();
        if (!Text(O, "name", &Out->Name) || !Text(O, "unit", &Out->Unit) ||
            !OptNumber(O, "low", &Out->Low) || !OptNumber(O, "high", &Out->High) ||
            !Text(O, "outcome", &outcome))
            return false;
        // The outcome is read as text first and translated last, so a wrong type and an unknown
        // word give different reasons.
        if (!MeasurementOutcomeFromText(outcome, &Out->Outcome))
            return Fail(QStringLiteral("outcome"), "PASS, FAIL or INFO");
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
    // A value that is not a string becomes empty text, which UtcFromText answers with an invalid
    // time. One check thus covers a wrong type, an absent key and a malformed time. Out is
    // assigned before the check, so a failure leaves it invalid.
    bool Time(const QJsonObject& O, const char* Key, QDateTime* Out)
    {
        *Out = UtcFromText(O.value(QLatin1String(Key)).toString());
        return Out->isValid() ? true : Fail(QLatin1String(Key), "a UTC time");
    }
    // Replaces what Out held. When a later entry is not a string, Out keeps the lines read so far,
    // so a caller must drop it on failure.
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
    // The index is required; the product ID may be absent or null, which leaves it empty.
    bool Board(const QJsonObject& O, const char* Key, TBoardRecord* Out)
    {
        QJsonObject board;
        return Object(O, Key, &board) && Int(board, "index", &Out->Index) &&
               OptHexInt(board, "productId", &Out->ProductId);
    }
    // Fills Out field by field and may leave it half filled on failure. RunRecordFromJson allows
    // for this by reading into a record of its own.
    bool Section(const QJsonObject& O, TSectionRecord* Out)
    {
        std::string verdict;
        if (!Text(O, "name", &Out->Name) || !Text(O, "verdict", &verdict))
            return false;
        if (!SectionVerdictFromText(verdict, &Out->Verdict))
            return Fail(QStringLiteral("verdict"), "PASS, FAIL or SKIPPED");
        // The chain stops at the first field that fails, so Error keeps the reason for that one
        // and is not overwritten by a later one.
        if (!Int(O, "mismatches", &Out->Mismatches) || !HexInt(O, "stuckHigh", &Out->StuckHigh) ||
            !HexInt(O, "stuckLow", &Out->StuckLow) ||
            !HexInt(O, "complexBits", &Out->ComplexBits) ||
            !Int(O, "bytesShort", &Out->BytesShort) ||
            !OptInt(O, "fifoMeasured", &Out->FifoMeasured) ||
            !OptInt(O, "fifoExpected", &Out->FifoExpected) ||
            !Bool(O, "noticeGiven", &Out->NoticeGiven) || !Bool(O, "lockUp", &Out->LockUp) ||
            !OptTime(O, "startUtc", &Out->StartUtc) || !OptTime(O, "endUtc", &Out->EndUtc))
            return false;
        // ClockHz is optional, so it is read into a plain integer first and set only when the key
        // holds a value.
        const auto clock = O.value(QLatin1String("clockHz"));
        if (!clock.isNull() && !clock.isUndefined()) {
            int64_t hz = 0;
            if (!Int(O, "clockHz", &hz))
                return false;
            Out->ClockHz = hz;
        }
        const auto first = O.value(QLatin1String("firstMismatch"));
        if (!first.isNull() && !first.isUndefined()) {
            // Read into a local, so FirstMismatch is set only when position, expected and received
            // were all readable.
            TFirstMismatch mismatch;
            if (!first.isObject())
                return Fail(QStringLiteral("firstMismatch"), "an object");
            const QJsonObject f = first.toObject();
            if (!Int(f, "position", &mismatch.Position) ||
                !HexInt(f, "expected", &mismatch.Expected) ||
                !HexInt(f, "received", &mismatch.Received))
                return false;
            Out->FirstMismatch = mismatch;
        }
        const auto list = O.value(QLatin1String("measurements"));
        // Must come after the other fields: SectionMeasurements works from the section as filled
        // so far, so reading this list earlier would derive the measurements from an incomplete
        // section.
        if (list.isUndefined()) {  // written before the measurements were kept
            Out->Measurements = SectionMeasurements(*Out);
            return true;
        }
        if (!list.isArray())
            return Fail(QStringLiteral("measurements"), "a list of measurements");
        for (const auto& item : list.toArray()) {
            // The entry is added before it is read, so that Measurement can fill it in place;
            // entries keep the order of the list.
            Out->Measurements.emplace_back();
            if (!item.isObject())
                return Fail(QStringLiteral("measurements"), "a list of measurements");
            if (!Measurement(item.toObject(), &Out->Measurements.back()))
                return false;
        }
        return true;
    }

private:
    // Belongs to the caller of RunRecordFromJson, and may be null.
    QString* Error;
};
}  // namespace

// Writes a JSON array in which a string is a line and a number is a run of that many empty lines.
// The lines "a", "", "", "b", "" become ["a",2,"b",1]. The type tells the two apart, so a line
// that reads 2 stays the string "2". A line of spaces is not empty and is written as it is.
QString CompactLinesText(const std::vector<std::string>& Lines)
{
    QJsonArray array;
    qint64 blanks = 0;
    for (const auto& line : Lines) {
        if (line.empty()) {
            ++blanks;
            continue;
        }
        // The count goes in ahead of the line that ends the run, which keeps the order; it is left
        // out when no blank line came before.
        if (blanks > 0)
            array.append(blanks);
        blanks = 0;
        array.append(QString::fromStdString(line));
    }
    // Blank lines at the end have no line after them to write their count, so it is added here;
    // without this they would be lost.
    if (blanks > 0)
        array.append(blanks);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The inverse of CompactLinesText. Gives false for text that is not a JSON array, or that has an
// entry which is neither a string nor a valid count.
bool LinesFromCompactText(const QString& Text, std::vector<std::string>* Lines)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(Text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return false;
    // Gathered aside and moved to Lines at the end, so a failure leaves the caller's lines as they
    // were.
    std::vector<std::string> lines;
    for (const auto& item : document.array()) {
        if (item.isString()) {
            lines.push_back(item.toString().toStdString());
            continue;
        }
        // An entry that is not a number comes out as 0 and is refused below, together with
        // fractions, counts below 1 and counts above 1e9. The limit is for one count, not for the
        // sum of them.
        const double count = item.toDouble();
        if (!item.isDouble() || count < 1 || count != static_cast<double>(static_cast<int64_t>(count)) ||
            count > 1e9)
            return false;
        // Expands the count again: ["a",2,"b",1] gives five lines, the last one empty.
        lines.insert(lines.end(), static_cast<size_t>(count), std::string());
    }
    *Lines = std::move(lines);
    return true;
}

// Moves the time to UTC and keeps its milliseconds: 14:30 at +02:00 on 2024-05-01 becomes
// "2024-05-01T12:30:00.000Z". The Z matters, since UtcFromText refuses a time without a zone.
QString UtcText(const QDateTime& Time)
{
    return Time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime UtcFromText(const QString& Text)
{
    auto time = QDateTime::fromString(Text, Qt::ISODateWithMs);
    // Qt gives a text without Z or offset the local time spec. It is refused, because its instant
    // would depend on the zone of the computer that reads it. An offset such as +02:00 is accepted
    // and converted.
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime)
        return {};
    return time.toUTC();
}

QJsonObject RunRecordToJson(const TRunRecord& Record)
{
    // The order of the tests is part of the plan, so it goes into the "plan" object below, and the
    // reader looks for it there.
    QJsonArray order;
    for (int32_t test : Record.RunOrder)
        order.append(test);
    QJsonObject plan{{"checkDioConfig", Record.CheckDioConfig},
                     {"checkSlowDio", Record.CheckSlowDio},
                     {"checkFifoSize", Record.CheckFifoSize},
                     {"singleTest", OptionalInt(Record.SingleTest)},
                     {"runOrder", order},
                     {"locked", Record.PlanLocked},
                     {"name", OptionalText(Record.PlanName)},
                     {"digest", OptionalText(Record.PlanDigest)}};
    QJsonArray sections;
    for (const auto& section : Record.Sections)
        sections.append(SectionToJson(section));
    // Both logs are written in full, one string for each line, and not in the form of
    // CompactLinesText; TReader::Lines accepts nothing but strings.
    return {{"id", static_cast<qint64>(Record.Id)},
            {"uid", QString::fromStdString(Record.Uid)},
            {"station", QString::fromStdString(Record.Station)},
            {"operator", OptionalText(Record.Operator)},
            {"host", QString::fromStdString(Record.Host)},
            {"timeZone", QString::fromStdString(Record.TimeZone)},
            {"utcOffsetSeconds", Record.UtcOffsetSeconds},
            {"serial", OptionalText(Record.Serial)},
            {"toolVersion", QString::fromStdString(Record.ToolVersion)},
            {"startUtc", UtcText(Record.StartUtc)},
            {"endUtc", UtcText(Record.EndUtc)},
            {"reference", BoardToJson(Record.Reference)},
            {"referenceBoard", OptionalText(Record.ReferenceBoard)},
            {"referenceBoardRuns", Record.ReferenceBoardRuns
                                       ? QJsonValue(static_cast<qint64>(*Record.ReferenceBoardRuns))
                                       : QJsonValue(QJsonValue::Null)},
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
    // Filled aside and moved to Record only when everything has been read, so a failure at any
    // point leaves the caller's record unchanged.
    TRunRecord record;
    if (!r.Int(Object, "id", &record.Id) || !r.Text(Object, "uid", &record.Uid) ||
        !r.Text(Object, "station", &record.Station))
        return false;
    // The store tells records apart by it; an import must not take two as one.
    if (record.Uid.empty())
        return r.Fail(QStringLiteral("uid"), "a unique identifier");
    if (!r.OptText(Object, "serial", &record.Serial) ||
        !r.OptText(Object, "operator", &record.Operator))
        return false;
    // Keys that came with the measurements; files written before them lack them.
    std::optional<std::string> host;
    std::optional<std::string> zone;
    if (!r.OptText(Object, "host", &host) || !r.OptText(Object, "timeZone", &zone))
        return false;
    // Text fields that are not optional in the record: an absent or null key becomes an empty
    // string.
    record.Host = host.value_or(std::string());
    record.TimeZone = zone.value_or(std::string());
    // Only an absent key is passed over. One that is present must hold a whole number, so null is
    // refused here, unlike for the host and the time zone.
    if (Object.contains(QLatin1String("utcOffsetSeconds")) &&
        !r.Int(Object, "utcOffsetSeconds", &record.UtcOffsetSeconds))
        return false;
    // Filled part-way through the chain below. Its fields can be read in the same condition
    // because || works from left to right, so "plan" must stay ahead of the checks that use it.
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
    // The verdict has to be one of the known words; an unknown one fails the whole record.
    if (!RunVerdictFromText(verdict, &record.Verdict))
        return r.Fail(QStringLiteral("verdict"), "PASS, FAIL or ABORTED");
    // Keys that came with the plan's identity and the fixture; older files lack them.
    if ((plan.contains(QLatin1String("locked")) && !r.Bool(plan, "locked", &record.PlanLocked)) ||
        !r.OptText(plan, "name", &record.PlanName) ||
        !r.OptText(plan, "digest", &record.PlanDigest) ||
        !r.OptText(Object, "referenceBoard", &record.ReferenceBoard))
        return false;
    // Absent and null both mean that the number of runs is unknown, which is not the same as a
    // count of 0.
    if (const QJsonValue runs = Object.value(QLatin1String("referenceBoardRuns"));
        !runs.isUndefined() && !runs.isNull()) {
        int64_t count = 0;
        if (!r.Int(Object, "referenceBoardRuns", &count))
            return false;
        record.ReferenceBoardRuns = count;
    }
    const auto order = plan.value(QLatin1String("runOrder"));
    // The list itself is required, but it may be empty. Its numbers are appended in the order they
    // stand in, which is the order RunRecordToJson wrote.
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
    // One section that cannot be read fails the whole record, so a run is never returned with some
    // of its sections missing.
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

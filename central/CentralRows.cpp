/*
 * Stores test runs in the PostgreSQL database brenlo and reads them back as records. Three column
 * tables, for runs, sections and measurements, pair a column's name with a getter and a setter, so
 * one list serves both directions. For storing, the getters fill a nested JSON object per run, and
 * a whole batch goes to the server function store_run in one statement. For reading, the same
 * lists name the selected columns, and the setters fill records from the rows by position. Reading
 * goes page by page: a query for runs, then one each for their sections and measurements,
 * continuing after the last run read. Text passes through one reversible escape rule in both
 * directions.
 */
#include "central/CentralRows.h"

#include "central/CentralDatabase.h"
#include "central/CentralSchema.h"
#include "records/RecordJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

namespace {
// A column of a central table: its name, the value a record gives it, and how a value read
// back fills the record.
template <typename TRow>
struct TColumn {
    // The column's name on the server. It goes unquoted into the SELECT lists and is also the key
    // in the JSON given to store_run, so a change here changes both the reading and the storing.
    const char* Name;
    // Get and Set are plain function pointers, so the lambdas in the lists can capture nothing.
    // Set has to undo what Get does, or a record read back differs from the one stored.
    QVariant (*Get)(const TRow&);
    void (*Set)(TRow&, const QVariant&);
};

// A null that still carries its type. JsonOf turns it into a JSON null, and bound directly it is
// an SQL NULL.
QVariant NullOf(QMetaType::Type Type) { return QVariant(QMetaType(Type)); }

// PostgreSQL's text holds no NUL (U+0000), and a json string holds one only as \u0000, which
// the server cannot turn into text either. So every text the station sends, in any column or
// inside the logs, follows one rule: a text that holds a NUL, or that begins with the marker
// "\0:" (backslash, zero, colon), is stored as the marker followed by the text with each
// backslash doubled and each NUL written as backslash-zero; every other text is stored as it
// is, so that what a DBA or a BI tool reads is the station's text. Reading takes back exactly
// the texts that begin with the marker, so the rule is reversible for every text. Rows stored
// before the rule hold no NUL (the server took none), and a text of theirs would be misread only
// if it began with the marker itself.
const QString& EscapeMarker()
{
    static const QString marker = QStringLiteral("\\0:");
    return marker;
}

// Example: the text a, NUL, \b is stored as \0:a\0\\b. A text that already begins with the marker,
// \0:x, is stored as \0:\\0:x, so that reading gives back the marker as text and does not take it
// for a sign of escaping.
QString ToCentralText(const QString& Text)
{
    if (!Text.contains(QChar(0)) && !Text.startsWith(EscapeMarker()))
        return Text;
    QString stored = EscapeMarker();
    for (const QChar c : Text) {
        if (c == QLatin1Char('\\'))
            stored += QStringLiteral("\\\\");
        else if (c.unicode() == 0)
            stored += QStringLiteral("\\0");
        else
            stored += c;
    }
    return stored;
}

// Undoes ToCentralText, reading pairs from left to right after the marker. A pair is consumed
// whole: in \0:\\0:x the doubled backslash gives one backslash, and the 0 after it is then an
// ordinary character, not half of a NUL.
QString FromCentralText(const QString& Stored)
{
    if (!Stored.startsWith(EscapeMarker()))
        return Stored;
    QString text;
    for (qsizetype i = EscapeMarker().size(); i < Stored.size(); ++i) {
        const QChar c = Stored[i];
        // At the last character there is no next one. The default QChar is U+0000, which matches
        // neither a backslash nor a '0', so a single backslash at the end is kept as it is.
        const QChar next = i + 1 < Stored.size() ? Stored[i + 1] : QChar();
        if (c == QLatin1Char('\\') && next == QLatin1Char('\\')) {
            text += c;
            ++i;
        } else if (c == QLatin1Char('\\') && next == QLatin1Char('0')) {
            text += QChar(0);
            ++i;
        } else {
            text += c;
        }
    }
    return text;
}

QVariant TextOf(const std::string& Value)
{
    const QString text = ToCentralText(QString::fromStdString(Value));
    return text.isNull() ? QStringLiteral("") : text;  // a NOT NULL text column
}

std::string TextFrom(const QVariant& Value)
{
    return FromCentralText(Value.toString()).toStdString();
}

// Keeps "no value" apart from zero: an empty optional becomes NULL, a present 0 stays 0, and
// OptionalFrom reads the two back as different values. The other Optional helpers keep the same
// distinction.
QVariant OptionalOf(const std::optional<int32_t>& Value)
{
    return Value ? QVariant(*Value) : NullOf(QMetaType::Int);
}

std::optional<int32_t> OptionalFrom(const QVariant& Value)
{
    return Value.isNull() ? std::nullopt : std::optional<int32_t>(Value.toInt());
}

// A product ID: NULL when nothing read it. Stored as an integer (the IDs fit in 16 bits).
QVariant ProductIdOf(const TBoardRecord& Board)
{
    return Board.ProductId ? QVariant(static_cast<qlonglong>(*Board.ProductId))
                           : NullOf(QMetaType::LongLong);
}

std::optional<uint32_t> ProductIdFrom(const QVariant& Value)
{
    return Value.isNull() ? std::nullopt
                          : std::optional<uint32_t>(static_cast<uint32_t>(Value.toLongLong()));
}

QVariant OptionalTextOf(const std::optional<std::string>& Value)
{
    return Value ? TextOf(*Value) : NullOf(QMetaType::QString);
}

std::optional<std::string> OptionalTextFrom(const QVariant& Value)
{
    if (Value.isNull())
        return std::nullopt;
    return TextFrom(Value);
}

QVariant OptionalDoubleOf(const std::optional<double>& Value)
{
    return Value ? QVariant(*Value) : NullOf(QMetaType::Double);
}

std::optional<double> OptionalDoubleFrom(const QVariant& Value)
{
    return Value.isNull() ? std::nullopt : std::optional<double>(Value.toDouble());
}

// A section's times are missing in records older than the measurements: NULL.
QVariant OptionalTimeOf(const QDateTime& Time)
{
    // An invalid time becomes NULL, and TimeFrom makes an invalid QDateTime of a NULL, so a
    // missing time survives the round trip. A valid one is turned into UTC in both directions.
    return Time.isValid() ? QVariant(Time.toUTC()) : NullOf(QMetaType::QDateTime);
}

// The first mismatch's three columns: all NULL when the section saw no wrong word.
TFirstMismatch& FirstMismatch(TSectionRecord& Section)
{
    // The setters of the three columns come through here one after the other: the first that is
    // not NULL creates the mismatch and the next ones fill the same object. They test for NULL
    // before the call, because the call alone would create a mismatch of default values in a
    // section that had none.
    if (!Section.FirstMismatch)
        Section.FirstMismatch.emplace();
    return *Section.FirstMismatch;
}

QString LinesJson(const std::vector<std::string>& Lines)
{
    QJsonArray array;
    for (const auto& line : Lines)
        array.append(ToCentralText(QString::fromStdString(line)));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

std::vector<std::string> LinesFromJson(const QString& Text)
{
    std::vector<std::string> lines;
    // Text that does not parse as a JSON array gives no lines and no error. The constant '[]' that
    // a read without logs selects in place of the column ends here too, as an empty log.
    for (const auto& line : QJsonDocument::fromJson(Text.toUtf8()).array())
        lines.push_back(FromCentralText(line.toString()).toStdString());
    return lines;
}

// The detail log in the compact form the local store keeps, its lines under the text rule.
QString DetailLogOf(const std::vector<std::string>& Lines)
{
    std::vector<std::string> stored;
    stored.reserve(Lines.size());
    // Escaping comes first and compacting second; DetailLogFrom goes the other way, expanding the
    // lines before it takes the escapes out. Both orders have to stay mirrored.
    for (const auto& line : Lines)
        stored.push_back(ToCentralText(QString::fromStdString(line)).toStdString());
    return CompactLinesText(stored);
}

std::vector<std::string> DetailLogFrom(const QString& Text)
{
    std::vector<std::string> lines;
    LinesFromCompactText(Text, &lines);
    for (auto& line : lines)
        line = FromCentralText(QString::fromStdString(line)).toStdString();
    return lines;
}

// A PostgreSQL array literal of whole numbers, "{2,0}", and back.
QString IntArray(const std::vector<int32_t>& Values)
{
    QStringList items;
    for (int32_t v : Values)
        items << QString::number(v);
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

std::vector<int32_t> IntsFromArray(QString Text)
{
    // Example: "{2,0}" loses its braces and splits into 2 and 0. "{}" leaves an empty text, and
    // skipping empty parts makes it an empty list instead of a list with one zero. The parameter
    // is taken by value because the braces are removed in place.
    Text.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    std::vector<int32_t> values;
    for (const auto& item : Text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        values.push_back(item.toInt());
    return values;
}

QDateTime TimeFrom(const QVariant& Value)
{
    return Value.isNull() ? QDateTime() : Value.toDateTime().toUTC();
}

// The runs table. A field the record gains is a row here.
const std::vector<TColumn<TRunRecord>>& RunColumns()
{
    using R = TRunRecord;
    using V = QVariant;
    // The order of the rows is the order of the selected columns and of the setters' calls in
    // TCentralPages, which both walk this list, so rows can be moved without touching the queries.
    // The uid is the one column whose getter may change the value: a uid that is no UUID is stored
    // as the derived one, and that is what comes back. Applied to it again, CentralUid returns it
    // unchanged.
    static const std::vector<TColumn<R>> columns = {
        {"uid", [](const R& r) { return V(CentralUid(r)); },
         [](R& r, const V& v) { r.Uid = TextFrom(v); }},
        {"station", [](const R& r) { return TextOf(r.Station); },
         [](R& r, const V& v) { r.Station = TextFrom(v); }},
        {"operator", [](const R& r) { return OptionalTextOf(r.Operator); },
         [](R& r, const V& v) { r.Operator = OptionalTextFrom(v); }},
        {"host", [](const R& r) { return TextOf(r.Host); },
         [](R& r, const V& v) { r.Host = TextFrom(v); }},
        {"time_zone", [](const R& r) { return TextOf(r.TimeZone); },
         [](R& r, const V& v) { r.TimeZone = TextFrom(v); }},
        {"utc_offset_s", [](const R& r) { return V(r.UtcOffsetSeconds); },
         [](R& r, const V& v) { r.UtcOffsetSeconds = v.toInt(); }},
        {"serial", [](const R& r) { return OptionalTextOf(r.Serial); },
         [](R& r, const V& v) { r.Serial = OptionalTextFrom(v); }},
        {"tool_version", [](const R& r) { return TextOf(r.ToolVersion); },
         [](R& r, const V& v) { r.ToolVersion = TextFrom(v); }},
        {"start_time", [](const R& r) { return V(r.StartUtc); },
         [](R& r, const V& v) { r.StartUtc = TimeFrom(v); }},
        {"end_time", [](const R& r) { return V(r.EndUtc); },
         [](R& r, const V& v) { r.EndUtc = TimeFrom(v); }},
        {"reference_index", [](const R& r) { return V(r.Reference.Index); },
         [](R& r, const V& v) { r.Reference.Index = v.toInt(); }},
        {"reference_pid", [](const R& r) { return ProductIdOf(r.Reference); },
         [](R& r, const V& v) { r.Reference.ProductId = ProductIdFrom(v); }},
        {"uut_index", [](const R& r) { return V(r.UnderTest.Index); },
         [](R& r, const V& v) { r.UnderTest.Index = v.toInt(); }},
        {"uut_pid", [](const R& r) { return ProductIdOf(r.UnderTest); },
         [](R& r, const V& v) { r.UnderTest.ProductId = ProductIdFrom(v); }},
        {"clock_hz", [](const R& r) { return V(static_cast<qlonglong>(r.ClockHz)); },
         [](R& r, const V& v) { r.ClockHz = v.toLongLong(); }},
        {"check_dio_config", [](const R& r) { return V(r.CheckDioConfig); },
         [](R& r, const V& v) { r.CheckDioConfig = v.toBool(); }},
        {"check_slow_dio", [](const R& r) { return V(r.CheckSlowDio); },
         [](R& r, const V& v) { r.CheckSlowDio = v.toBool(); }},
        {"check_fifo_size", [](const R& r) { return V(r.CheckFifoSize); },
         [](R& r, const V& v) { r.CheckFifoSize = v.toBool(); }},
        {"single_test", [](const R& r) { return OptionalOf(r.SingleTest); },
         [](R& r, const V& v) { r.SingleTest = OptionalFrom(v); }},
        {"run_order", [](const R& r) { return V(IntArray(r.RunOrder)); },
         [](R& r, const V& v) { r.RunOrder = IntsFromArray(v.toString()); }},
        {"plan_locked", [](const R& r) { return V(r.PlanLocked); },
         [](R& r, const V& v) { r.PlanLocked = v.toBool(); }},
        {"plan_name", [](const R& r) { return OptionalTextOf(r.PlanName); },
         [](R& r, const V& v) { r.PlanName = OptionalTextFrom(v); }},
        {"plan_digest", [](const R& r) { return OptionalTextOf(r.PlanDigest); },
         [](R& r, const V& v) { r.PlanDigest = OptionalTextFrom(v); }},
        {"reference_board", [](const R& r) { return OptionalTextOf(r.ReferenceBoard); },
         [](R& r, const V& v) { r.ReferenceBoard = OptionalTextFrom(v); }},
        {"reference_board_runs",
         [](const R& r) {
             // The 64-bit count is cast to qlonglong because that is the integer type JsonOf
             // passes on; an absent count is NULL, not 0.
             return r.ReferenceBoardRuns ? V(static_cast<qlonglong>(*r.ReferenceBoardRuns))
                                         : NullOf(QMetaType::LongLong);
         },
         [](R& r, const V& v) {
             r.ReferenceBoardRuns =
                 v.isNull() ? std::nullopt : std::optional<int64_t>(v.toLongLong());
         }},
        {"verdict", [](const R& r) { return V(QString::fromLatin1(RunVerdictText(r.Verdict))); },
         [](R& r, const V& v) { RunVerdictFromText(v.toString().toStdString(), &r.Verdict); }},
        {"reason", [](const R& r) { return TextOf(r.Reason); },
         [](R& r, const V& v) { r.Reason = TextFrom(v); }},
        {"result_log", [](const R& r) { return V(LinesJson(r.ResultLog)); },
         [](R& r, const V& v) { r.ResultLog = LinesFromJson(v.toString()); }},
        // The detail log is mostly empty lines: in the compact form the local store keeps.
        {"detail_log", [](const R& r) { return V(DetailLogOf(r.DetailLines)); },
         [](R& r, const V& v) { r.DetailLines = DetailLogFrom(v.toString()); }},
    };
    return columns;
}

// The sections table, after run_id and position.
const std::vector<TColumn<TSectionRecord>>& SectionColumns()
{
    using S = TSectionRecord;
    using V = QVariant;
    // The 32-bit words go through a 64-bit integer, since a signed 32-bit one cannot hold their
    // upper half. StuckHigh of 0x80000000 travels as 2147483648, and the cast in the setter gives
    // the same bits back. A section's position is not a column here: when storing, its place in
    // the array carries it; when reading, the query sorts by it.
    static const std::vector<TColumn<S>> columns = {
        {"name", [](const S& s) { return TextOf(s.Name); },
         [](S& s, const V& v) { s.Name = TextFrom(v); }},
        {"verdict",
         [](const S& s) { return V(QString::fromLatin1(SectionVerdictText(s.Verdict))); },
         [](S& s, const V& v) { SectionVerdictFromText(v.toString().toStdString(), &s.Verdict); }},
        {"mismatches", [](const S& s) { return V(s.Mismatches); },
         [](S& s, const V& v) { s.Mismatches = v.toInt(); }},
        {"stuck_high", [](const S& s) { return V(static_cast<qlonglong>(s.StuckHigh)); },
         [](S& s, const V& v) { s.StuckHigh = static_cast<uint32_t>(v.toLongLong()); }},
        {"stuck_low", [](const S& s) { return V(static_cast<qlonglong>(s.StuckLow)); },
         [](S& s, const V& v) { s.StuckLow = static_cast<uint32_t>(v.toLongLong()); }},
        {"complex_bits", [](const S& s) { return V(static_cast<qlonglong>(s.ComplexBits)); },
         [](S& s, const V& v) { s.ComplexBits = static_cast<uint32_t>(v.toLongLong()); }},
        {"bytes_short", [](const S& s) { return V(static_cast<qlonglong>(s.BytesShort)); },
         [](S& s, const V& v) { s.BytesShort = v.toLongLong(); }},
        {"fifo_measured", [](const S& s) { return OptionalOf(s.FifoMeasured); },
         [](S& s, const V& v) { s.FifoMeasured = OptionalFrom(v); }},
        {"fifo_expected", [](const S& s) { return OptionalOf(s.FifoExpected); },
         [](S& s, const V& v) { s.FifoExpected = OptionalFrom(v); }},
        {"notice_given", [](const S& s) { return V(s.NoticeGiven); },
         [](S& s, const V& v) { s.NoticeGiven = v.toBool(); }},
        {"lock_up", [](const S& s) { return V(s.LockUp); },
         [](S& s, const V& v) { s.LockUp = v.toBool(); }},
        {"start_time", [](const S& s) { return OptionalTimeOf(s.StartUtc); },
         [](S& s, const V& v) { s.StartUtc = TimeFrom(v); }},
        {"end_time", [](const S& s) { return OptionalTimeOf(s.EndUtc); },
         [](S& s, const V& v) { s.EndUtc = TimeFrom(v); }},
        {"clock_hz",
         [](const S& s) {
             return s.ClockHz ? V(static_cast<qlonglong>(*s.ClockHz)) : NullOf(QMetaType::LongLong);
         },
         [](S& s, const V& v) {
             s.ClockHz = v.isNull() ? std::nullopt : std::optional<int64_t>(v.toLongLong());
         }},
        {"first_position",
         [](const S& s) {
             return s.FirstMismatch ? V(static_cast<qlonglong>(s.FirstMismatch->Position))
                                    : NullOf(QMetaType::LongLong);
         },
         [](S& s, const V& v) {
             if (!v.isNull())
                 FirstMismatch(s).Position = v.toLongLong();
         }},
        {"first_expected",
         [](const S& s) {
             return s.FirstMismatch ? V(static_cast<qlonglong>(s.FirstMismatch->Expected))
                                    : NullOf(QMetaType::LongLong);
         },
         [](S& s, const V& v) {
             if (!v.isNull())
                 FirstMismatch(s).Expected = static_cast<uint32_t>(v.toLongLong());
         }},
        {"first_received",
         [](const S& s) {
             return s.FirstMismatch ? V(static_cast<qlonglong>(s.FirstMismatch->Received))
                                    : NullOf(QMetaType::LongLong);
         },
         [](S& s, const V& v) {
             if (!v.isNull())
                 FirstMismatch(s).Received = static_cast<uint32_t>(v.toLongLong());
         }},
    };
    return columns;
}

// The measurements table, after run_id, section_position and position.
const std::vector<TColumn<TMeasurement>>& MeasurementColumns()
{
    using M = TMeasurement;
    using V = QVariant;
    // A missing limit is NULL and so stays different from a limit of 0. The numbers may also be
    // NaN or infinite, which JsonOf sends as words.
    static const std::vector<TColumn<M>> columns = {
        {"name", [](const M& m) { return TextOf(m.Name); },
         [](M& m, const V& v) { m.Name = TextFrom(v); }},
        {"value", [](const M& m) { return V(m.Value); },
         [](M& m, const V& v) { m.Value = v.toDouble(); }},
        {"unit", [](const M& m) { return TextOf(m.Unit); },
         [](M& m, const V& v) { m.Unit = TextFrom(v); }},
        {"low", [](const M& m) { return OptionalDoubleOf(m.Low); },
         [](M& m, const V& v) { m.Low = OptionalDoubleFrom(v); }},
        {"high", [](const M& m) { return OptionalDoubleOf(m.High); },
         [](M& m, const V& v) { m.High = OptionalDoubleFrom(v); }},
        {"outcome",
         [](const M& m) { return V(QString::fromLatin1(MeasurementOutcomeText(m.Outcome))); },
         [](M& m, const V& v) {
             MeasurementOutcomeFromText(v.toString().toStdString(), &m.Outcome);
         }},
    };
    return columns;
}

template <typename TRow>
QString Names(const std::vector<TColumn<TRow>>& Columns)
{
    // Lists the names in the order of the columns, which the loops over the setters rely on when
    // they take values by index.
    QStringList names;
    for (const auto& c : Columns)
        names << QString::fromLatin1(c.Name);
    return names.join(QStringLiteral(", "));
}

// The result is false in every case, so that a caller can report and leave in one expression, as
// in "prepare(...) || Fail(...)". Error is written without a test and must not be null.
bool Fail(const QSqlQuery& Query, QString* Error)
{
    *Error = Query.lastError().text();
    return false;
}

// A column's value as brenlo.store_run reads it: json_populate_record takes each from its
// JSON form, a NULL as null. Doubles that JSON cannot hold travel as PostgreSQL's own words.
QJsonValue JsonOf(const QVariant& Value)
{
    // This test has to come before the switch: a typed null still reports its type, and the Int
    // case, for one, would turn it into 0.
    if (Value.isNull())
        return QJsonValue::Null;
    switch (Value.typeId()) {
    case QMetaType::Bool:
        return Value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return Value.toLongLong();
    case QMetaType::Double: {
        // QJsonValue has no form for NaN or the infinities and would write them as null, so a
        // measured NaN would look like a missing value on the server.
        const double v = Value.toDouble();
        if (std::isnan(v))
            return QStringLiteral("NaN");
        if (std::isinf(v))
            return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        return v;
    }
    case QMetaType::QDateTime:
        // The conversion to UTC makes the text end in Z, so the server reads the same instant
        // whatever its session's time zone. The text carries milliseconds.
        return Value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    default:
        return Value.toString();
    }
}

template <typename TRow>
QJsonObject ObjectOf(const std::vector<TColumn<TRow>>& Columns, const TRow& Row)
{
    // A column without a value is inserted as an explicit null, so the object has a key for every
    // column of the list.
    QJsonObject object;
    for (const auto& c : Columns)
        object.insert(QLatin1String(c.Name), JsonOf(c.Get(Row)));
    return object;
}

}  // namespace

QString CentralText(const QString& Text) { return ToCentralText(Text); }

QString TextFromCentral(const QString& Stored) { return FromCentralText(Stored); }

QString CentralUid(const TRunRecord& Record)
{
    // A uid that parses as a UUID is brought to one spelling, lower case without braces, so that
    // two spellings of one UUID are one run. Anything else gets a version 5 UUID, which is
    // computed from its input alone: the same station and uid give the same result each time. The
    // line break keeps the two parts apart: station ST1 with uid 23 and station ST12 with uid 3
    // would otherwise both be hashed as ST123.
    const QString uid = QString::fromStdString(Record.Uid);
    const QUuid parsed = QUuid::fromString(uid);
    if (!parsed.isNull())
        return parsed.toString(QUuid::WithoutBraces);
    // The namespace of this tool's derived uids; never changed, or a record sent again would
    // get a second uid.
    static const QUuid space = QUuid::fromString(u"6f1c8e0a-54b2-4c83-9a51-3d0f2b7e9c14");
    return QUuid::createUuidV5(space, QString::fromStdString(Record.Station) + QLatin1Char('\n') +
                                          uid)
        .toString(QUuid::WithoutBraces);
}

QJsonObject CentralRunJson(const TRunRecord& Record)
{
    // Builds the nested form that store_run takes: the run's columns, an array "sections", and in
    // each section an array "measurements". No position is written, so the order of the arrays is
    // the only record of the order of sections and measurements.
    QJsonObject run = ObjectOf(RunColumns(), Record);
    QJsonArray sections;
    for (const auto& section : Record.Sections) {
        QJsonObject object = ObjectOf(SectionColumns(), section);
        QJsonArray measurements;
        for (const auto& measurement : section.Measurements)
            measurements.append(ObjectOf(MeasurementColumns(), measurement));
        object.insert(QLatin1String("measurements"), measurements);
        sections.append(object);
    }
    run.insert(QLatin1String("sections"), sections);
    return run;
}

int InsertCentralRuns(QSqlDatabase& Db, const std::vector<TRunRecord>& Records, QString* Error,
                      const QString& Station, QString* SqlState)
{
    // Returns the number of records for which store_run answered true, or -1 with Error. A count
    // below the number of records is therefore no failure, and 0 also stands for an empty batch,
    // for which the server is not asked.
    if (Records.empty())
        return 0;
    QJsonArray runs;
    for (const auto& record : Records)
        runs.append(CentralRunJson(record));
    // One statement, so one transaction: the batch is stored whole or not at all.
    QSqlQuery store(Db);
    // The batch travels as one JSON text in a single parameter, so the statement is the same for
    // one record or many. The ordinality gives each array element its number, and the answers come
    // in the order of Records.
    store.setForwardOnly(true);
    if (!store.prepare(QStringLiteral(
            "SELECT brenlo.store_run(CAST(? AS text), a.run)"
            " FROM json_array_elements(CAST(? AS json)) WITH ORDINALITY AS a(run, n) ORDER BY a.n"))) {
        *Error = CentralServerMessage(store.lastError());
        return -1;
    }
    store.addBindValue(Station.isNull() ? NullOf(QMetaType::QString) : QVariant(Station));
    store.addBindValue(QString::fromUtf8(QJsonDocument(runs).toJson(QJsonDocument::Compact)));
    if (!store.exec()) {
        // Set only when the execution fails, and only for a caller that passed a place for it. On
        // success or a failed prepare it keeps the caller's value.
        if (SqlState)
            *SqlState = store.lastError().nativeErrorCode();
        *Error = CentralServerMessage(store.lastError());
        return -1;
    }
    int stored = 0;
    while (store.next())
        stored += store.value(0).toBool() ? 1 : 0;
    return stored;
}

bool IsIdentityRefusal(const QString& SqlState)
{
    return SqlState == QLatin1String("42501");  // insufficient_privilege
}

namespace {
// One page of the paged read: its runs, then their sections and measurements.
class TCentralPages {
public:
    // Keeps references to the connection and the filter, so both must outlive this object. The
    // filter must not change between Prepare and Next: Prepare writes a placeholder for each field
    // that is set, and Next binds by looking at the same fields again.
    TCentralPages(QSqlDatabase& Db, const THistoryFilter& Filter, bool OldestFirst)
        : Database(Db), Selection(Filter), Ascending(OldestFirst), Runs(Db), Sections(Db),
          Measurements(Db)
    {
    }

    // Has to succeed once before the first Next. It builds the three statements, which are then
    // executed again for each page with other values.
    bool Prepare(QString* Error)
    {
        // Once the runs are partitioned by month, the sections and measurements are too, by
        // their run's start: bounding them by the page's starts reads only its months.
        QString ignored;
        const bool partitioned = CentralSchemaOf(Database, &ignored) >= CentralPartitionedSchema;
        const auto& columns = RunColumns();
        QStringList names;
        for (const auto& c : columns) {
            const QString name = QString::fromLatin1(c.Name);
            // The result log is read with WithLogs, the detail log only with WithLogs and
            // WithDetailLog together. A log left out is replaced by a constant under the same
            // name, which saves its transfer and leaves the number and order of the columns as the
            // setters expect them.
            const bool read = name == QLatin1String("result_log")   ? Selection.WithLogs
                              : name == QLatin1String("detail_log") ? Selection.WithLogs &&
                                                                          Selection.WithDetailLog
                                                                    : true;
            names << (read ? name : QStringLiteral("'[]'::json AS %1").arg(name));
        }
        // The key of the last run read travels as the server's own text of its start, which
        // keeps the microseconds that a QDateTime would drop.
        QString sql = QStringLiteral("SELECT id, CAST(start_time AS text) AS start_key, %1"
                                     " FROM brenlo.runs WHERE true")
                          .arg(names.join(QStringLiteral(", ")));
        // The placeholders are positional, so the conditions must stand in the order in which Next
        // binds them. With Since and Serial set, 0 is Since, 1 the serial, 2 and 3 the last start,
        // 4 the last id and 5 the page size. Since is included and Until is not, so adjoining
        // ranges share no run.
        if (Selection.Since)
            sql += QStringLiteral(" AND start_time >= ?");
        if (Selection.Until)
            sql += QStringLiteral(" AND start_time < ?");
        if (Selection.Serial)
            sql += QStringLiteral(" AND serial = ?");
        if (Selection.Station)
            sql += QStringLiteral(" AND station = ?");
        // The verdict is a constant in the text and has no placeholder, so Next has nothing to
        // bind for it.
        if (Selection.FailedOnly)
            sql += QStringLiteral(" AND verdict = 'FAIL'");
        // After the last run read, in the order (start_time, id); the plain bound on
        // start_time is what the index range and the partition pruning use.
        sql += Ascending ? QStringLiteral(" AND start_time >= CAST(? AS timestamptz)"
                                            " AND (start_time > CAST(? AS timestamptz) OR id > ?)"
                                            " ORDER BY start_time, id LIMIT ?")
                           : QStringLiteral(" AND start_time <= CAST(? AS timestamptz)"
                                            " AND (start_time < CAST(? AS timestamptz) OR id < ?)"
                                            " ORDER BY start_time DESC, id DESC LIMIT ?");
        const QString pageBound =
            partitioned ? QStringLiteral(" AND run_start BETWEEN CAST(? AS timestamptz) AND"
                                         " CAST(? AS timestamptz)")
                        : QString();
        // Remembered for Next: with the bound, the section and measurement statements have three
        // placeholders, without it only the one for the ids.
        Bounded = partitioned;
        for (QSqlQuery* q : {&Runs, &Sections, &Measurements})
            q->setForwardOnly(true);
        // The chain stops at the first statement that fails to prepare, so Error keeps that
        // statement's message.
        return (Runs.prepare(sql) || Fail(Runs, Error)) &&
               (Sections.prepare(QStringLiteral("SELECT run_id, %1 FROM brenlo.sections"
                                                " WHERE run_id = ANY (CAST(? AS bigint[]))%2"
                                                " ORDER BY run_id, position")
                                     .arg(Names(SectionColumns()), pageBound)) ||
                Fail(Sections, Error)) &&
               (Measurements.prepare(
                    QStringLiteral("SELECT run_id, section_position, %1 FROM brenlo.measurements"
                                   " WHERE run_id = ANY (CAST(? AS bigint[]))%2"
                                   " ORDER BY run_id, section_position, position")
                        .arg(Names(MeasurementColumns()), pageBound)) ||
                Fail(Measurements, Error));
    }

    // The next page of at most Size runs, empty at the end. False with Error.
    bool Next(int Size, std::vector<TRunRecord>* Page, QString* Error)
    {
        // Each call goes on after the last run of the call before, by way of LastStart and LastId.
        // The runs come first, because their ids and starts select the sections and measurements.
        // After a failure the page may be partly filled and is not to be used.
        Page->clear();
        int i = 0;
        if (Selection.Since)
            Runs.bindValue(i++, *Selection.Since);
        if (Selection.Until)
            Runs.bindValue(i++, *Selection.Until);
        // The stored serial went through the text rule, so the one searched for must too;
        // otherwise a serial that was stored escaped would never match. The same goes for the
        // station.
        if (Selection.Serial)
            Runs.bindValue(i++, ToCentralText(QString::fromStdString(*Selection.Serial)));
        if (Selection.Station)
            Runs.bindValue(i++, ToCentralText(QString::fromStdString(*Selection.Station)));
        // The first page starts from beyond every run: the end of time that way.
        const QString from = !LastStart.isEmpty() ? LastStart
                             : Ascending          ? QStringLiteral("-infinity")
                                                  : QStringLiteral("infinity");
        // The start is bound twice, for the plain bound and for the tie-break with the id. Example
        // in ascending order, after the run with start 10:00 and id 7: id 9 at 10:00 follows, id 5
        // at 10:00 is already behind, and id 3 at 10:01 follows for its later start. On the first
        // page any finite start passes the strict comparison with infinity, so the initial LastId
        // of 0 decides nothing.
        Runs.bindValue(i++, from);
        Runs.bindValue(i++, from);
        Runs.bindValue(i++, static_cast<qlonglong>(LastId));
        Runs.bindValue(i++, Size);
        if (!Runs.exec())
            return Fail(Runs, Error);
        const auto& columns = RunColumns();
        // Maps a run's id to its index in the page. An index stays right while the vector grows,
        // where a pointer would not.
        std::map<qlonglong, size_t> byId;
        QStringList ids;
        QString first;
        while (Runs.next()) {
            TRunRecord r;
            r.Id = Runs.value(0).toLongLong();
            LastStart = Runs.value(1).toString();
            LastId = r.Id;
            if (first.isEmpty())
                first = LastStart;
            // The values of the columns begin at index 2, after id and start_key.
            for (size_t c = 0; c < columns.size(); ++c)
                columns[c].Set(r, Runs.value(static_cast<int>(c) + 2));
            byId[r.Id] = Page->size();
            ids << QString::number(r.Id);
            Page->push_back(std::move(r));
        }
        if (Runs.lastError().isValid())
            return Fail(Runs, Error);
        // No run left: the end of the history. Returning here also spares the two further queries.
        if (Page->empty())
            return true;

        // Ids 12 and 15 become "{12,15}", so one parameter serves a page of any size.
        const QString idArray = QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}');
        const auto bind = [&](QSqlQuery& Query) {
            Query.bindValue(0, idArray);
            if (Bounded) {
                // BETWEEN needs the lower bound first. Ascending, that is the page's first start;
                // descending, the last one read. Both are the server's own text with microseconds:
                // an upper bound cut from .123456 to .123 seconds would leave out the children of
                // the very run it came from.
                Query.bindValue(1, Ascending ? first : LastStart);
                Query.bindValue(2, Ascending ? LastStart : first);
            }
            return Query.exec();
        };
        const auto& sectionColumns = SectionColumns();
        if (!bind(Sections))
            return Fail(Sections, Error);
        // The rows come sorted by run and position, so appending them puts each run's sections in
        // order. The lookup finds its run, since the query asks only for ids of this page.
        while (Sections.next()) {
            TSectionRecord s;
            for (size_t c = 0; c < sectionColumns.size(); ++c)
                sectionColumns[c].Set(s, Sections.value(static_cast<int>(c) + 1));
            (*Page)[byId[Sections.value(0).toLongLong()]].Sections.push_back(std::move(s));
        }
        if (Sections.lastError().isValid())
            return Fail(Sections, Error);

        const auto& measurementColumns = MeasurementColumns();
        if (!bind(Measurements))
            return Fail(Measurements, Error);
        while (Measurements.next()) {
            // The sections must already be in place, because a measurement finds its section by
            // using section_position as an index. That holds for positions counted from 0 without
            // gaps; a position beyond the last section is passed over instead of reaching outside
            // the vector.
            auto& sectionsOfRun = (*Page)[byId[Measurements.value(0).toLongLong()]].Sections;
            const auto position = Measurements.value(1).toULongLong();
            if (position >= sectionsOfRun.size())
                continue;
            TMeasurement m;
            for (size_t c = 0; c < measurementColumns.size(); ++c)
                measurementColumns[c].Set(m, Measurements.value(static_cast<int>(c) + 2));
            sectionsOfRun[position].Measurements.push_back(std::move(m));
        }
        if (Measurements.lastError().isValid())
            return Fail(Measurements, Error);
        // A run sent by a station from before the measurements were kept: built from its
        // figures, as the local store does.
        for (auto& record : *Page)
            for (auto& section : record.Sections)
                if (section.Measurements.empty())
                    section.Measurements = SectionMeasurements(section);
        return true;
    }

private:
    QSqlDatabase& Database;
    const THistoryFilter& Selection;
    const bool Ascending;
    bool Bounded = false;
    QSqlQuery Runs;
    QSqlQuery Sections;
    QSqlQuery Measurements;
    // The server's text of the last run's start, empty until a run has been read; Next takes the
    // empty text as the sign of the first page.
    QString LastStart;
    qlonglong LastId = 0;
};
}  // namespace

bool SelectCentralRunPages(QSqlDatabase& Db, const THistoryFilter& Filter, bool OldestFirst,
                           const TRunPageSink& Sink, QString* Error, int PageSize)
{
    // A page size of zero or less leaves the choice to RunPageSize, which picks it from the
    // filter.
    if (PageSize <= 0)
        PageSize = RunPageSize(Filter);
    TCentralPages pages(Db, Filter, OldestFirst);
    if (!pages.Prepare(Error))
        return false;
    std::vector<TRunRecord> page;
    int read = 0;
    // A Limit of zero or less means no limit, and the loop then ends only with the runs or on a
    // failure.
    while (Filter.Limit <= 0 || read < Filter.Limit) {
        // Cuts the last page down to what the limit leaves: with Limit 250 and pages of 100 the
        // sizes are 100, 100 and 50.
        const int size = Filter.Limit > 0 ? std::min(PageSize, Filter.Limit - read) : PageSize;
        if (!pages.Next(size, &page, Error))
            return false;
        if (page.empty())
            break;
        // The count, and the test for the last page below, are taken before the sink runs, because
        // the sink gets the page as a changeable vector and may move its contents out or empty it.
        read += static_cast<int>(page.size());
        // Fewer runs than asked for means that there are no more, which saves a query that would
        // return nothing. If the last page happens to be full, the next call returns an empty one
        // and ends the loop.
        const bool last = static_cast<int>(page.size()) < size;
        // A sink that returns false stops the reading, and the function fails with whatever the
        // sink put in Error. Pages handed over earlier are not taken back.
        if (!Sink(page, Error))
            return false;
        if (last)
            break;
    }
    return true;
}

bool SelectCentralRuns(QSqlDatabase& Db, const THistoryFilter& Filter, bool OldestFirst,
                       std::vector<TRunRecord>* Records, QString* Error)
{
    // Collected apart from the caller's vector, which is replaced only when every page was read;
    // after a failure it is as it was. Without a limit in the filter all matching runs are in
    // memory at once, which SelectCentralRunPages avoids.
    std::vector<TRunRecord> records;
    const bool read = SelectCentralRunPages(
        Db, Filter, OldestFirst,
        [&records](std::vector<TRunRecord>& Page, QString*) {
            // Moves the runs out of the page instead of copying their logs and sections. The
            // emptied records left in the page do no harm, as Next clears it before filling it
            // again.
            std::move(Page.begin(), Page.end(), std::back_inserter(records));
            return true;
        },
        Error);
    if (read)
        *Records = std::move(records);
    return read;
}

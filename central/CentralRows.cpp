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

#include <cmath>
#include <map>

namespace {
// A column of a central table: its name, the value a record gives it, and how a value read
// back fills the record.
template <typename TRow>
struct TColumn {
    const char* Name;
    QVariant (*Get)(const TRow&);
    void (*Set)(TRow&, const QVariant&);
};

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

QString FromCentralText(const QString& Stored)
{
    if (!Stored.startsWith(EscapeMarker()))
        return Stored;
    QString text;
    for (qsizetype i = EscapeMarker().size(); i < Stored.size(); ++i) {
        const QChar c = Stored[i];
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
    return Time.isValid() ? QVariant(Time.toUTC()) : NullOf(QMetaType::QDateTime);
}

// The first mismatch's three columns: all NULL when the section saw no wrong word.
TFirstMismatch& FirstMismatch(TSectionRecord& Section)
{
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
    for (const auto& line : QJsonDocument::fromJson(Text.toUtf8()).array())
        lines.push_back(FromCentralText(line.toString()).toStdString());
    return lines;
}

// The detail log in the compact form the local store keeps, its lines under the text rule.
QString DetailLogOf(const std::vector<std::string>& Lines)
{
    std::vector<std::string> stored;
    stored.reserve(Lines.size());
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
    QStringList names;
    for (const auto& c : Columns)
        names << QString::fromLatin1(c.Name);
    return names.join(QStringLiteral(", "));
}

bool Fail(const QSqlQuery& Query, QString* Error)
{
    *Error = Query.lastError().text();
    return false;
}

// A column's value as brenlo.store_run reads it: json_populate_record takes each from its
// JSON form, a NULL as null. Doubles that JSON cannot hold travel as PostgreSQL's own words.
QJsonValue JsonOf(const QVariant& Value)
{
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
        const double v = Value.toDouble();
        if (std::isnan(v))
            return QStringLiteral("NaN");
        if (std::isinf(v))
            return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        return v;
    }
    case QMetaType::QDateTime:
        return Value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    default:
        return Value.toString();
    }
}

template <typename TRow>
QJsonObject ObjectOf(const std::vector<TColumn<TRow>>& Columns, const TRow& Row)
{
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
    if (Records.empty())
        return 0;
    QJsonArray runs;
    for (const auto& record : Records)
        runs.append(CentralRunJson(record));
    // One statement, so one transaction: the batch is stored whole or not at all.
    QSqlQuery store(Db);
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

bool SelectCentralRuns(QSqlDatabase& Db, const THistoryFilter& Filter, bool OldestFirst,
                       std::vector<TRunRecord>* Records, QString* Error)
{
    const auto& columns = RunColumns();
    QStringList names;
    for (const auto& c : columns) {
        const QString name = QString::fromLatin1(c.Name);
        const bool log = name == QLatin1String("result_log") || name == QLatin1String("detail_log");
        names << (log && !Filter.WithLogs ? QStringLiteral("'[]'::json AS %1").arg(name) : name);
    }
    QString sql = QStringLiteral("SELECT id, %1 FROM brenlo.runs WHERE true").arg(names.join(QStringLiteral(", ")));
    if (Filter.Since)
        sql += QStringLiteral(" AND start_time >= ?");
    if (Filter.Until)
        sql += QStringLiteral(" AND start_time < ?");
    if (Filter.Serial)
        sql += QStringLiteral(" AND serial = ?");
    if (Filter.Station)
        sql += QStringLiteral(" AND station = ?");
    if (Filter.FailedOnly)
        sql += QStringLiteral(" AND verdict = 'FAIL'");
    sql += OldestFirst ? QStringLiteral(" ORDER BY start_time, id")
                       : QStringLiteral(" ORDER BY start_time DESC, id DESC");
    if (Filter.Limit > 0)
        sql += QStringLiteral(" LIMIT ?");
    QSqlQuery runs(Db);
    runs.setForwardOnly(true);
    if (!runs.prepare(sql))
        return Fail(runs, Error);
    if (Filter.Since)
        runs.addBindValue(*Filter.Since);
    if (Filter.Until)
        runs.addBindValue(*Filter.Until);
    if (Filter.Serial)
        runs.addBindValue(ToCentralText(QString::fromStdString(*Filter.Serial)));
    if (Filter.Station)
        runs.addBindValue(ToCentralText(QString::fromStdString(*Filter.Station)));
    if (Filter.Limit > 0)
        runs.addBindValue(Filter.Limit);
    if (!runs.exec())
        return Fail(runs, Error);
    std::vector<TRunRecord> records;
    std::map<qlonglong, size_t> byId;
    QStringList ids;
    while (runs.next()) {
        TRunRecord r;
        r.Id = runs.value(0).toLongLong();
        for (size_t i = 0; i < columns.size(); ++i)
            columns[i].Set(r, runs.value(static_cast<int>(i) + 1));
        byId[r.Id] = records.size();
        ids << QString::number(r.Id);
        records.push_back(std::move(r));
    }
    if (runs.lastError().isValid())
        return Fail(runs, Error);

    if (!records.empty()) {
        // On the partitioned schema a run's sections and measurements share its month: the
        // range keeps the reading to the months it spans.
        QString ignored;
        const bool partitioned = CentralSchemaOf(Db, &ignored) >= CentralPartitionedSchema;
        QString bounds;
        if (partitioned && Filter.Since)
            bounds += QStringLiteral(" AND run_start >= ?");
        if (partitioned && Filter.Until)
            bounds += QStringLiteral(" AND run_start < ?");
        const auto bind = [&](QSqlQuery& Query) {
            if (partitioned && Filter.Since)
                Query.addBindValue(*Filter.Since);
            if (partitioned && Filter.Until)
                Query.addBindValue(*Filter.Until);
        };
        const auto& sectionColumns = SectionColumns();
        QSqlQuery sections(Db);
        sections.setForwardOnly(true);
        if (!sections.prepare(QStringLiteral("SELECT run_id, %1 FROM brenlo.sections"
                                             " WHERE run_id = ANY (CAST(? AS bigint[]))%2"
                                             " ORDER BY run_id, position")
                                  .arg(Names(sectionColumns), bounds)))
            return Fail(sections, Error);
        sections.addBindValue(QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}'));
        bind(sections);
        if (!sections.exec())
            return Fail(sections, Error);
        while (sections.next()) {
            TSectionRecord s;
            for (size_t i = 0; i < sectionColumns.size(); ++i)
                sectionColumns[i].Set(s, sections.value(static_cast<int>(i) + 1));
            records[byId[sections.value(0).toLongLong()]].Sections.push_back(std::move(s));
        }
        if (sections.lastError().isValid())
            return Fail(sections, Error);

        const auto& measurementColumns = MeasurementColumns();
        QSqlQuery measurements(Db);
        measurements.setForwardOnly(true);
        if (!measurements.prepare(
                QStringLiteral("SELECT run_id, section_position, %1 FROM brenlo.measurements"
                               " WHERE run_id = ANY (CAST(? AS bigint[]))%2"
                               " ORDER BY run_id, section_position, position")
                    .arg(Names(measurementColumns), bounds)))
            return Fail(measurements, Error);
        measurements.addBindValue(QLatin1Char('{') + ids.join(QLatin1Char(',')) +
                                  QLatin1Char('}'));
        bind(measurements);
        if (!measurements.exec())
            return Fail(measurements, Error);
        while (measurements.next()) {
            auto& sectionsOfRun = records[byId[measurements.value(0).toLongLong()]].Sections;
            const auto position = measurements.value(1).toULongLong();
            if (position >= sectionsOfRun.size())
                continue;
            TMeasurement m;
            for (size_t i = 0; i < measurementColumns.size(); ++i)
                measurementColumns[i].Set(m, measurements.value(static_cast<int>(i) + 2));
            sectionsOfRun[position].Measurements.push_back(std::move(m));
        }
        if (measurements.lastError().isValid())
            return Fail(measurements, Error);
        // A run sent by a station from before the measurements were kept: built from its
        // figures, as the local store does.
        for (auto& record : records)
            for (auto& section : record.Sections)
                if (section.Measurements.empty())
                    section.Measurements = SectionMeasurements(section);
    }
    *Records = std::move(records);
    return true;
}

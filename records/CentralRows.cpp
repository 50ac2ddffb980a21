/*
 * Stores run records and their sections in a PostgreSQL database and reads them back. One table of
 * columns for runs and one for sections pair each column name with a getter and a setter, and the
 * SQL text, the bind order and the read order all come from walking that same table. An insert
 * writes the runs first, learns from the database which were new, and adds sections for just
 * those, all in one transaction. A select reads the runs, then their sections in a second query,
 * and joins the two by the database id. A run is recognised across repeated sends by the uid that
 * CentralUid gives it.
 */
#include "records/CentralRows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <map>

namespace {
// A column of a central table: its name, the value a record gives it, and how a value read
// back fills the record.
template <typename TRow>
struct TColumn {
    // Goes into the SQL text as it stands, without quoting, so it must be a literal that is a
    // valid column name.
    const char* Name;
    QVariant (*Get)(const TRow&);
    // Is called for NULL values too, so a setter whose field tells absent from empty has to test
    // for NULL itself.
    void (*Set)(TRow&, const QVariant&);
};

// A NULL that still carries the column's type when it is bound.
QVariant NullOf(QMetaType::Type Type) { return QVariant(QMetaType(Type)); }

// Qt binds a null QString as SQL NULL, so a null one is swapped for a non-null string before it is
// bound.
QVariant TextOf(const std::string& Value)
{
    const QString text = QString::fromStdString(Value);
    return text.isNull() ? QStringLiteral("") : text;  // a NOT NULL text column
}

QVariant OptionalOf(const std::optional<int32_t>& Value)
{
    return Value ? QVariant(*Value) : NullOf(QMetaType::Int);
}

// The reverse of OptionalOf. NULL is tested first because toInt() turns it into 0, which is a real
// value here and not the same as absent.
std::optional<int32_t> OptionalFrom(const QVariant& Value)
{
    return Value.isNull() ? std::nullopt : std::optional<int32_t>(Value.toInt());
}

QString LinesJson(const std::vector<std::string>& Lines)
{
    QJsonArray array;
    for (const auto& line : Lines)
        array.append(QString::fromStdString(line));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Text that is not a JSON array gives no lines, since Qt then returns an empty array rather than
// an error.
std::vector<std::string> LinesFromJson(const QString& Text)
{
    std::vector<std::string> lines;
    for (const auto& line : QJsonDocument::fromJson(Text.toUtf8()).array())
        lines.push_back(line.toString().toStdString());
    return lines;
}

// A PostgreSQL array literal of whole numbers, "{2,0}", and back.
QString IntArray(const std::vector<int32_t>& Values)
{
    QStringList items;
    for (int32_t v : Values)
        items << QString::number(v);
    // No values give "{}", which PostgreSQL reads as an empty array, not as NULL.
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

std::vector<int32_t> IntsFromArray(QString Text)
{
    Text.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    std::vector<int32_t> values;
    // "{2,0}" has become "2,0" and gives 2 and 0. "{}" has become an empty text, which would split
    // into one empty part and read back as a single 0 if empty parts were kept.
    for (const auto& item : Text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        values.push_back(item.toInt());
    return values;
}

// Brings the time to UTC whatever zone the driver hands it over in; a NULL gives an invalid time.
QDateTime TimeFrom(const QVariant& Value) { return Value.toDateTime().toUTC(); }

// The runs table. Columns that this release's record does not carry yet stay NULL on insert:
// operator, host, time_zone, utc_offset_s. A field the record gains is a row here.
const std::vector<TColumn<TRunRecord>>& RunColumns()
{
    using R = TRunRecord;
    using V = QVariant;
    // Built once, on the first call. The order of the rows fixes the column list, the order of the
    // bound values and the result positions alike, so a row may be moved but no user of the table
    // may assume a fixed position.
    static const std::vector<TColumn<R>> columns = {
        {"uid", [](const R& r) { return V(CentralUid(r)); },
         [](R& r, const V& v) { r.Uid = v.toString().toStdString(); }},
        {"station", [](const R& r) { return TextOf(r.Station); },
         [](R& r, const V& v) { r.Station = v.toString().toStdString(); }},
        {"serial",
         [](const R& r) { return r.Serial ? TextOf(*r.Serial) : NullOf(QMetaType::QString); },
         [](R& r, const V& v) {
             // A run without a serial stays without one; converting the NULL would give it an
             // empty serial instead.
             if (!v.isNull())
                 r.Serial = v.toString().toStdString();
         }},
        {"tool_version", [](const R& r) { return TextOf(r.ToolVersion); },
         [](R& r, const V& v) { r.ToolVersion = v.toString().toStdString(); }},
        {"start_time", [](const R& r) { return V(r.StartUtc); },
         [](R& r, const V& v) { r.StartUtc = TimeFrom(v); }},
        {"end_time", [](const R& r) { return V(r.EndUtc); },
         [](R& r, const V& v) { r.EndUtc = TimeFrom(v); }},
        {"reference_index", [](const R& r) { return V(r.Reference.Index); },
         [](R& r, const V& v) { r.Reference.Index = v.toInt(); }},
        {"reference_pid", [](const R& r) { return V(static_cast<int>(r.Reference.ProductId)); },
         [](R& r, const V& v) { r.Reference.ProductId = v.toUInt(); }},
        {"uut_index", [](const R& r) { return V(r.UnderTest.Index); },
         [](R& r, const V& v) { r.UnderTest.Index = v.toInt(); }},
        {"uut_pid", [](const R& r) { return V(static_cast<int>(r.UnderTest.ProductId)); },
         [](R& r, const V& v) { r.UnderTest.ProductId = v.toUInt(); }},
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
        {"verdict", [](const R& r) { return V(QString::fromLatin1(RunVerdictText(r.Verdict))); },
         [](R& r, const V& v) { RunVerdictFromText(v.toString().toStdString(), &r.Verdict); }},
        {"reason", [](const R& r) { return TextOf(r.Reason); },
         [](R& r, const V& v) { r.Reason = v.toString().toStdString(); }},
        {"result_log", [](const R& r) { return V(LinesJson(r.ResultLog)); },
         [](R& r, const V& v) { r.ResultLog = LinesFromJson(v.toString()); }},
        {"detail_log", [](const R& r) { return V(CompactLines(r.DetailLines)); },
         [](R& r, const V& v) { r.DetailLines = ExpandLines(v.toString()); }},
    };
    return columns;
}

// The sections table, after run_id and position. Columns the record does not carry yet stay
// NULL: start_time, end_time, clock_hz, first_position, first_expected, first_received; and
// the measurements table stays empty until sections carry their measurements.
const std::vector<TColumn<TSectionRecord>>& SectionColumns()
{
    using S = TSectionRecord;
    using V = QVariant;
    // PostgreSQL has no unsigned integers, so the 32-bit masks travel as 64-bit values: 0x80000000
    // is bound as 2147483648, not as a negative number, and the cast on reading restores the same
    // bits.
    static const std::vector<TColumn<S>> columns = {
        {"name", [](const S& s) { return TextOf(s.Name); },
         [](S& s, const V& v) { s.Name = v.toString().toStdString(); }},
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

// "(?, ?, ?), (?, ?, ?)": Rows rows of Width placeholders.
QString Placeholders(size_t Rows, size_t Width)
{
    // Bound values fill the question marks from left to right, row after row, so the inserts must
    // bind in that order. Zero rows would leave VALUES with nothing after it, which is not valid
    // SQL; the callers return before that can happen.
    QStringList row;
    for (size_t i = 0; i < Width; ++i)
        row << QStringLiteral("?");
    const QString one = QLatin1Char('(') + row.join(QStringLiteral(", ")) + QLatin1Char(')');
    QStringList all;
    for (size_t i = 0; i < Rows; ++i)
        all << one;
    return all.join(QStringLiteral(", "));
}

// Returns false in every case, so that a caller can report and leave in one expression, "return
// Fail(...)" or "ok || Fail(...)".
bool Fail(const QSqlQuery& Query, QString* Error)
{
    *Error = Query.lastError().text();
    return false;
}

// The runs of one batch in one statement; Ids gets the central id of each run newly stored,
// by its index in Records.
bool InsertRuns(QSqlDatabase& Db, const std::vector<TRunRecord>& Records,
                std::map<size_t, qlonglong>* Ids, QString* Error)
{
    const auto& columns = RunColumns();
    QSqlQuery insert(Db);
    // A run whose uid is already stored is skipped without an error and is also missing from the
    // RETURNING rows. That is how sending a run again neither fails nor adds its sections twice.
    if (!insert.prepare(QStringLiteral("INSERT INTO brenlo.runs (%1) VALUES %2"
                                       " ON CONFLICT (uid) DO NOTHING RETURNING id, uid")
                            .arg(Names(columns), Placeholders(Records.size(), columns.size()))))
        return Fail(insert, Error);
    // The returned rows are matched to the records by uid, not by their position: skipped runs
    // leave gaps, and SQL promises no order for them. Both sides are put in lower case so that the
    // spelling of the hex digits cannot matter.
    std::map<QString, size_t> byUid;
    for (size_t i = 0; i < Records.size(); ++i) {
        for (const auto& c : columns)
            insert.addBindValue(c.Get(Records[i]));
        byUid[CentralUid(Records[i]).toLower()] = i;
    }
    if (!insert.exec())
        return Fail(insert, Error);
    while (insert.next()) {
        const auto found = byUid.find(insert.value(1).toString().toLower());
        if (found != byUid.end())
            (*Ids)[found->second] = insert.value(0).toLongLong();
    }
    return true;
}

// Writes the sections of the runs listed in Ids and no others; each id becomes the run_id of its
// sections.
bool InsertSections(QSqlDatabase& Db, const std::vector<TRunRecord>& Records,
                    const std::map<size_t, qlonglong>& Ids, QString* Error)
{
    const auto& columns = SectionColumns();
    // The rows are counted ahead because the statement's text, with every placeholder, must be
    // complete before a value is bound. Two new runs with 5 and 4 sections give 9 rows.
    size_t rows = 0;
    for (const auto& [index, id] : Ids)
        rows += Records[index].Sections.size();
    if (rows == 0)
        return true;
    QSqlQuery insert(Db);
    // The two extra placeholders are for run_id and position, which are not in the column table.
    // With its 11 columns a row takes 13, so 9 rows take 117.
    if (!insert.prepare(QStringLiteral("INSERT INTO brenlo.sections (run_id, position, %1)"
                                       " VALUES %2")
                            .arg(Names(columns), Placeholders(rows, columns.size() + 2))))
        return Fail(insert, Error);
    for (const auto& [index, id] : Ids) {
        // Starts at 0 for each run and records the order of the sections, which the select sorts
        // by to restore it.
        int position = 0;
        for (const auto& section : Records[index].Sections) {
            insert.addBindValue(id);
            insert.addBindValue(position++);
            for (const auto& c : columns)
                insert.addBindValue(c.Get(section));
        }
    }
    return insert.exec() || Fail(insert, Error);
}

bool Exec(QSqlDatabase& Db, const char* Sql, QString* Error)
{
    QSqlQuery query(Db);
    return query.exec(QString::fromLatin1(Sql)) || Fail(query, Error);
}
}  // namespace

// The uid under which a run is stored centrally. One that is already a UUID is kept, only brought
// to Qt's plain form; any other is turned into a name-based UUID, which is the same each time for
// the same station and uid. A record read back carries the central uid, which parses as a UUID and
// so maps to itself.
QString CentralUid(const TRunRecord& Record)
{
    const QString uid = QString::fromStdString(Record.Uid);
    const QUuid parsed = QUuid::fromString(uid);
    if (!parsed.isNull())
        return parsed.toString(QUuid::WithoutBraces);
    // The namespace of this tool's derived uids; never changed, or a record sent again would
    // get a second uid.
    static const QUuid space = QUuid::fromString(u"6f1c8e0a-54b2-4c83-9a51-3d0f2b7e9c14");
    // The station keeps equal local uids of two stations apart. The line break keeps the parts
    // apart: without it station "A1" with uid "23" and station "A12" with uid "3" would both give
    // "A123".
    return QUuid::createUuidV5(space, QString::fromStdString(Record.Station) + QLatin1Char('\n') +
                                          uid)
        .toString(QUuid::WithoutBraces);
}

// Writes text lines as JSON strings and each stretch of blank lines as its count: the lines "a",
// "", "", "b", "" become ["a",2,"b",1]. ExpandLines reverses this, so the two must change
// together.
QString CompactLines(const std::vector<std::string>& Lines)
{
    QJsonArray array;
    qint64 blanks = 0;
    for (const auto& line : Lines) {
        if (line.empty()) {
            ++blanks;
            continue;
        }
        // The pending count goes in before the text line that ends the stretch, and is then reset.
        if (blanks > 0)
            array.append(blanks);
        blanks = 0;
        array.append(QString::fromStdString(line));
    }
    // Blank lines at the end have no text line after them to trigger the write above.
    if (blanks > 0)
        array.append(blanks);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

std::vector<std::string> ExpandLines(const QString& Text)
{
    std::vector<std::string> lines;
    for (const auto& item : QJsonDocument::fromJson(Text.toUtf8()).array()) {
        // The JSON type tells the two apart, so a line whose text is "2" remains a line and is not
        // taken for a count. A number grows the list by that many empty strings; a negative one
        // adds nothing.
        if (item.isString())
            lines.push_back(item.toString().toStdString());
        else
            lines.resize(lines.size() + static_cast<size_t>(std::max<qint64>(0, item.toInteger())));
    }
    return lines;
}

// Returns how many runs were newly stored, which is 0 when all were there already, or -1 with
// Error set. The batch is one transaction, so a failure in any step stores none of it.
int InsertCentralRuns(QSqlDatabase& Db, const std::vector<TRunRecord>& Records, QString* Error)
{
    if (Records.empty())
        return 0;
    if (!Exec(Db, "BEGIN", Error))
        return -1;
    std::map<size_t, qlonglong> ids;
    // The order matters: the sections need the ids that the runs' insert collects, and the commit
    // is reached only when both succeeded.
    if (InsertRuns(Db, Records, &ids, Error) && InsertSections(Db, Records, ids, Error) &&
        Exec(Db, "COMMIT", Error))
        return static_cast<int>(ids.size());
    // The rollback gets its own error text, so that it cannot overwrite the reason for the failure
    // in Error.
    QString ignored;
    Exec(Db, "ROLLBACK", &ignored);
    return -1;
}

bool SelectCentralRuns(QSqlDatabase& Db, const THistoryFilter& Filter, bool OldestFirst,
                       std::vector<TRunRecord>* Records, QString* Error)
{
    const auto& columns = RunColumns();
    QStringList names;
    for (const auto& c : columns) {
        const QString name = QString::fromLatin1(c.Name);
        const bool log = name == QLatin1String("result_log") || name == QLatin1String("detail_log");
        // Without logs an empty JSON array takes the column's place under the same name. The
        // result positions stay as the column table expects, and the setters read it as no lines.
        names << (log && !Filter.WithLogs ? QStringLiteral("'[]'::json AS %1").arg(name) : name);
    }
    // "WHERE true" lets each filter below add its own AND without knowing whether another came
    // first.
    QString sql = QStringLiteral("SELECT id, %1 FROM brenlo.runs WHERE true").arg(names.join(QStringLiteral(", ")));
    if (Filter.Since)
        sql += QStringLiteral(" AND start_time >= ?");
    if (Filter.Serial)
        sql += QStringLiteral(" AND serial = ?");
    // The id settles the order of runs that started at the same moment. With a limit, the
    // direction also decides which runs are kept, the oldest or the newest.
    sql += OldestFirst ? QStringLiteral(" ORDER BY start_time, id")
                       : QStringLiteral(" ORDER BY start_time DESC, id DESC");
    if (Filter.Limit > 0)
        sql += QStringLiteral(" LIMIT ?");
    QSqlQuery runs(Db);
    runs.setForwardOnly(true);
    if (!runs.prepare(sql))
        return Fail(runs, Error);
    // The values must be bound under the same conditions and in the same order as their
    // placeholders were added above.
    if (Filter.Since)
        runs.addBindValue(*Filter.Since);
    if (Filter.Serial)
        runs.addBindValue(QString::fromStdString(*Filter.Serial));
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
        // Value 0 is the id, so column i of the table is value i + 1.
        for (size_t i = 0; i < columns.size(); ++i)
            columns[i].Set(r, runs.value(static_cast<int>(i) + 1));
        // The size before the push is the index this record is about to get.
        byId[r.Id] = records.size();
        ids << QString::number(r.Id);
        records.push_back(std::move(r));
    }
    // next() returns false at the end of the rows and on an error alike, so the error is checked
    // separately; otherwise a broken read would pass for a short result.
    if (runs.lastError().isValid())
        return Fail(runs, Error);

    if (!records.empty()) {
        const auto& sectionColumns = SectionColumns();
        QSqlQuery sections(Db);
        sections.setForwardOnly(true);
        if (!sections.prepare(QStringLiteral("SELECT run_id, %1 FROM brenlo.sections"
                                             " WHERE run_id = ANY (CAST(? AS bigint[]))"
                                             " ORDER BY run_id, position")
                                  .arg(Names(sectionColumns))))
            return Fail(sections, Error);
        // All ids go in as one array literal, 7 and 9 as "{7,9}", so the statement has a single
        // placeholder however many runs there are. It is bound as text, hence the CAST in the
        // statement.
        sections.addBindValue(QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}'));
        if (!sections.exec())
            return Fail(sections, Error);
        while (sections.next()) {
            TSectionRecord s;
            for (size_t i = 0; i < sectionColumns.size(); ++i)
                sectionColumns[i].Set(s, sections.value(static_cast<int>(i) + 1));
            // Sections arrive sorted by run id, while the records keep the order asked for, so the
            // run is looked up by id. Within a run they come by position, and appending keeps that
            // order.
            records[byId[sections.value(0).toLongLong()]].Sections.push_back(std::move(s));
        }
        if (sections.lastError().isValid())
            return Fail(sections, Error);
    }
    *Records = std::move(records);
    return true;
}

/*
 * Stores run records in a SQL database and reads them back, one row in runs for each record, with
 * rows in sections and measurements tied to it by run id and position. Writing takes a batch
 * through one transaction: three statements are prepared once, then bound and run again for each
 * record, so a batch is stored whole or not at all. Reading fills a page of runs, adds the
 * sections and then the measurements of each, and hands the page to a sink before the next is
 * read. The small converters come in pairs, so that an absent value travels as NULL and stays
 * distinct from zero or an empty text.
 */
#include "records/RecordRows.h"

#include "records/RecordJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <iterator>


namespace {
// A text for a NOT NULL column: Qt binds a null QString, which an empty std::string gives, as
// NULL.
QString Text(const std::string& Value)
{
    QString text = QString::fromStdString(Value);
    return text.isNull() ? QStringLiteral("") : text;
}

// JSON escaping keeps quotes and line breaks inside a line from splitting it: the lines a and an
// empty one become ["a",""], and no lines become [].
QString LinesText(const std::vector<std::string>& Lines)
{
    QJsonArray array;
    for (const auto& line : Lines)
        array.append(QString::fromStdString(line));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The reverse of LinesText. Text that does not parse as a JSON array gives no lines, and an
// element that is not a string gives an empty line. The compact detail form must not come here:
// its ["a",2] would give a and one empty line instead of two.
std::vector<std::string> LinesFromText(const QString& Text)
{
    std::vector<std::string> lines;
    for (const auto& line : QJsonDocument::fromJson(Text.toUtf8()).array())
        lines.push_back(line.toString().toStdString());
    return lines;
}

// Joins the numbers with commas: {3, 1, 2} becomes "3,1,2". The result goes through Text so that
// an empty order is stored as '' and not as NULL.
QString OrderText(const std::vector<int32_t>& Order)
{
    QStringList items;
    for (int32_t test : Order)
        items << QString::number(test);
    return Text(items.join(QLatin1Char(',')).toStdString());
}

// Skipping empty parts makes '' an empty order; without it the split would give one empty item,
// which toInt reads as test 0. An item that is not a number also becomes 0.
std::vector<int32_t> OrderFromText(const QString& Text)
{
    std::vector<int32_t> order;
    for (const auto& item : Text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        order.push_back(item.toInt());
    return order;
}

// An empty optional becomes a QVariant that has a type but no value, which Qt binds as NULL.
template <typename T>
QVariant OptionalValue(const std::optional<T>& Value)
{
    return Value ? QVariant::fromValue(*Value) : QVariant(QMetaType::fromType<T>());
}

// Keeps an absent text apart from an empty one: no value is bound as NULL, while a present empty
// string goes through Text and is stored as ''.
QVariant OptionalText(const std::optional<std::string>& Value)
{
    return Value ? QVariant(Text(*Value)) : QVariant(QMetaType(QMetaType::QString));
}

// Binds NULL for an invalid time; on reading, a NULL section time is skipped and the field keeps
// its default.
QVariant OptionalTime(const QDateTime& Time)
{
    return Time.isValid() ? QVariant(UtcText(Time)) : QVariant(QMetaType(QMetaType::QString));
}

// The null test has to come first: value<T>() turns NULL into 0, which would then look like a
// stored figure.
template <typename T>
std::optional<T> OptionalFrom(const QVariant& Value)
{
    if (Value.isNull())
        return std::nullopt;
    return Value.value<T>();
}

std::optional<std::string> OptionalStdString(const QVariant& Value)
{
    if (Value.isNull())
        return std::nullopt;
    return Value.toString().toStdString();
}

// Copies the query's last error, so it must be called before that query runs again. It returns
// false so that a caller can report and leave in one statement. Error is written without a check
// and must not be null.
bool Fail(const QSqlQuery& Query, QString* Error)
{
    *Error = Query.lastError().text();
    return false;
}

// Writes one record within the transaction the caller has opened. The run row goes first because
// its id is the key the section and measurement rows carry. A Uid already stored counts as success
// but does not raise *Inserted. On false, part of the record may be written, and the caller has to
// roll back. The statements keep their bound values between runs, so each placeholder is bound
// again for each row, with NULL where there is no value; a skipped one would repeat the previous
// row's value.
bool InsertOne(QSqlQuery& Run, QSqlQuery& Section, QSqlQuery& Measurement, const TRunRecord& R,
               int* Inserted, QString* Error)
{
    Run.bindValue(QStringLiteral(":uid"), Text(R.Uid));
    Run.bindValue(QStringLiteral(":station"), Text(R.Station));
    Run.bindValue(QStringLiteral(":serial"), OptionalText(R.Serial));
    Run.bindValue(QStringLiteral(":operator"), OptionalText(R.Operator));
    Run.bindValue(QStringLiteral(":host"), Text(R.Host));
    Run.bindValue(QStringLiteral(":time_zone"), Text(R.TimeZone));
    Run.bindValue(QStringLiteral(":utc_offset_s"), R.UtcOffsetSeconds);
    Run.bindValue(QStringLiteral(":tool_version"), Text(R.ToolVersion));
    Run.bindValue(QStringLiteral(":start_utc"), UtcText(R.StartUtc));
    Run.bindValue(QStringLiteral(":end_utc"), UtcText(R.EndUtc));
    Run.bindValue(QStringLiteral(":ref_index"), R.Reference.Index);
    // An absent product id is written twice in different forms: 0 in ref_pid and NULL in
    // reference_pid. The select reads only reference_pid, so an id of 0 and no id stay distinct.
    // The uut_pid and under_test_pid pair works the same way.
    Run.bindValue(QStringLiteral(":ref_pid"), R.Reference.ProductId.value_or(0));
    Run.bindValue(QStringLiteral(":reference_pid"), OptionalValue(R.Reference.ProductId));
    Run.bindValue(QStringLiteral(":uut_index"), R.UnderTest.Index);
    Run.bindValue(QStringLiteral(":uut_pid"), R.UnderTest.ProductId.value_or(0));
    Run.bindValue(QStringLiteral(":under_test_pid"), OptionalValue(R.UnderTest.ProductId));
    Run.bindValue(QStringLiteral(":clock_hz"), static_cast<qlonglong>(R.ClockHz));
    Run.bindValue(QStringLiteral(":check_dio_config"), R.CheckDioConfig);
    Run.bindValue(QStringLiteral(":check_slow_dio"), R.CheckSlowDio);
    Run.bindValue(QStringLiteral(":check_fifo_size"), R.CheckFifoSize);
    Run.bindValue(QStringLiteral(":single_test"), OptionalValue(R.SingleTest));
    Run.bindValue(QStringLiteral(":run_order"), OrderText(R.RunOrder));
    Run.bindValue(QStringLiteral(":verdict"), QString::fromLatin1(RunVerdictText(R.Verdict)));
    Run.bindValue(QStringLiteral(":reason"), Text(R.Reason));
    Run.bindValue(QStringLiteral(":result_log"), LinesText(R.ResultLog));
    // New rows get an empty list here, and the log itself goes into detail_log in compact form.
    // The reader turns to detail_lines only when detail_log is NULL or cannot be read.
    Run.bindValue(QStringLiteral(":detail_lines"), QStringLiteral("[]"));
    Run.bindValue(QStringLiteral(":detail_log"), CompactLinesText(R.DetailLines));
    Run.bindValue(QStringLiteral(":plan_locked"), R.PlanLocked);
    Run.bindValue(QStringLiteral(":plan_name"), OptionalText(R.PlanName));
    Run.bindValue(QStringLiteral(":plan_digest"), OptionalText(R.PlanDigest));
    Run.bindValue(QStringLiteral(":reference_board"), OptionalText(R.ReferenceBoard));
    Run.bindValue(QStringLiteral(":reference_board_runs"),
                  R.ReferenceBoardRuns ? QVariant(static_cast<qlonglong>(*R.ReferenceBoardRuns))
                                       : QVariant(QMetaType(QMetaType::LongLong)));
    if (!Run.exec())
        return Fail(Run, Error);
    // This test must stay ahead of lastInsertId: after a skipped insert SQLite still reports the
    // id of an earlier insert on the connection, and the sections would be attached to that other
    // run.
    if (Run.numRowsAffected() == 0)
        return true;  // this Uid is stored already
    const QVariant runId = Run.lastInsertId();
    // Numbers the sections from 0 without gaps. The measurements repeat the number as
    // section_position, and the reader uses it as an index into Sections: the third section is
    // stored at 2 and its measurements point to 2.
    int position = 0;
    for (const auto& s : R.Sections) {
        Section.bindValue(QStringLiteral(":run_id"), runId);
        Section.bindValue(QStringLiteral(":position"), position);
        Section.bindValue(QStringLiteral(":name"), Text(s.Name));
        Section.bindValue(QStringLiteral(":verdict"),
                          QString::fromLatin1(SectionVerdictText(s.Verdict)));
        Section.bindValue(QStringLiteral(":mismatches"), s.Mismatches);
        Section.bindValue(QStringLiteral(":stuck_high"), s.StuckHigh);
        Section.bindValue(QStringLiteral(":stuck_low"), s.StuckLow);
        Section.bindValue(QStringLiteral(":complex_bits"), s.ComplexBits);
        Section.bindValue(QStringLiteral(":bytes_short"), static_cast<qlonglong>(s.BytesShort));
        Section.bindValue(QStringLiteral(":fifo_measured"), OptionalValue(s.FifoMeasured));
        Section.bindValue(QStringLiteral(":fifo_expected"), OptionalValue(s.FifoExpected));
        Section.bindValue(QStringLiteral(":notice_given"), s.NoticeGiven);
        Section.bindValue(QStringLiteral(":lock_up"), s.LockUp);
        Section.bindValue(QStringLiteral(":start_utc"), OptionalTime(s.StartUtc));
        Section.bindValue(QStringLiteral(":end_utc"), OptionalTime(s.EndUtc));
        Section.bindValue(QStringLiteral(":clock_hz"), OptionalValue(s.ClockHz));
        const auto& first = s.FirstMismatch;
        // The three first_ columns are filled or NULL together, so a mismatch at position 0
        // differs from no mismatch at all.
        Section.bindValue(QStringLiteral(":first_position"),
                          OptionalValue(first ? std::optional<qlonglong>(first->Position)
                                              : std::nullopt));
        Section.bindValue(QStringLiteral(":first_expected"),
                          OptionalValue(first ? std::optional<uint32_t>(first->Expected)
                                              : std::nullopt));
        Section.bindValue(QStringLiteral(":first_received"),
                          OptionalValue(first ? std::optional<uint32_t>(first->Received)
                                              : std::nullopt));
        if (!Section.exec())
            return Fail(Section, Error);
        // Restarts at 0 in each section; the reader sorts by it to restore the order of the
        // measurements.
        int index = 0;
        for (const TMeasurement& m : s.Measurements) {
            Measurement.bindValue(QStringLiteral(":run_id"), runId);
            Measurement.bindValue(QStringLiteral(":section_position"), position);
            Measurement.bindValue(QStringLiteral(":position"), index++);
            Measurement.bindValue(QStringLiteral(":name"), Text(m.Name));
            Measurement.bindValue(QStringLiteral(":value"), m.Value);
            Measurement.bindValue(QStringLiteral(":unit"), Text(m.Unit));
            Measurement.bindValue(QStringLiteral(":low"), OptionalValue(m.Low));
            Measurement.bindValue(QStringLiteral(":high"), OptionalValue(m.High));
            Measurement.bindValue(QStringLiteral(":outcome"),
                                  QString::fromLatin1(MeasurementOutcomeText(m.Outcome)));
            if (!Measurement.exec())
                return Fail(Measurement, Error);
        }
        ++position;
    }
    // Reached only once the run and all its sections and measurements are in, so the count covers
    // complete new records.
    ++*Inserted;
    return true;
}

// The placeholder names must match those bound in InsertOne. ON CONFLICT (uid) needs a unique
// constraint on uid, and it skips that clash only: a NULL in a NOT NULL column still fails the
// insert.
const char* InsertRunSql =
    "INSERT INTO runs (uid, station, serial, operator, host, time_zone, utc_offset_s,"
    " tool_version, start_utc, end_utc, ref_index, ref_pid, reference_pid, uut_index, uut_pid,"
    " under_test_pid, clock_hz, check_dio_config, check_slow_dio, check_fifo_size,"
    " single_test, run_order, verdict, reason, result_log, detail_lines, detail_log,"
    " plan_locked, plan_name, plan_digest, reference_board, reference_board_runs)"
    " VALUES (:uid, :station, :serial, :operator, :host, :time_zone, :utc_offset_s,"
    " :tool_version, :start_utc, :end_utc, :ref_index, :ref_pid, :reference_pid, :uut_index,"
    " :uut_pid, :under_test_pid, :clock_hz, :check_dio_config, :check_slow_dio,"
    " :check_fifo_size, :single_test, :run_order, :verdict, :reason, :result_log,"
    " :detail_lines, :detail_log, :plan_locked, :plan_name, :plan_digest, :reference_board,"
    " :reference_board_runs) ON CONFLICT (uid) DO NOTHING";

// No conflict clause is needed, as sections are written only for a run row just inserted; a clash
// here is an error and undoes the batch.
const char* InsertSectionSql =
    "INSERT INTO sections (run_id, position, name, verdict, mismatches, stuck_high, stuck_low,"
    " complex_bits, bytes_short, fifo_measured, fifo_expected, notice_given, lock_up,"
    " start_utc, end_utc, clock_hz, first_position, first_expected, first_received)"
    " VALUES (:run_id, :position, :name, :verdict, :mismatches, :stuck_high, :stuck_low,"
    " :complex_bits, :bytes_short, :fifo_measured, :fifo_expected, :notice_given, :lock_up,"
    " :start_utc, :end_utc, :clock_hz, :first_position, :first_expected, :first_received)";

const char* InsertMeasurementSql =
    "INSERT INTO measurements (run_id, section_position, position, name, value, unit, low,"
    " high, outcome) VALUES (:run_id, :section_position, :position, :name, :value, :unit,"
    " :low, :high, :outcome)";
}  // namespace

// Returns how many records were new, or -1 with *Error set and nothing stored. Three records of
// which one has a Uid already in the table give 2; a Uid that comes twice in the batch counts
// once. The connection must not be inside a transaction already, since SQLite refuses a nested
// BEGIN.
int InsertRunRecords(QSqlDatabase& Db, const std::vector<TRunRecord>& Records, QString* Error)
{
    int inserted = 0;
    // Declared outside the block because the result is needed after it: the closing brace destroys
    // the prepared statements, so none of them is still open on the connection at COMMIT or
    // ROLLBACK.
    bool ok = false;
    {
        QSqlQuery begin(Db);
        // Take the write lock at once: a deferred transaction that meets another writer
        // fails without waiting for the busy timeout.
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            Fail(begin, Error);
            return -1;
        }
        QSqlQuery run(Db);
        QSqlQuery section(Db);
        QSqlQuery measurement(Db);
        ok = run.prepare(QString::fromLatin1(InsertRunSql)) &&
             section.prepare(QString::fromLatin1(InsertSectionSql)) &&
             measurement.prepare(QString::fromLatin1(InsertMeasurementSql));
        // The && chain stops at the first prepare that fails, and the later queries are then
        // untouched and carry no error. So the first query with a valid error is the one to
        // report.
        if (!ok)
            Fail(run.lastError().isValid()       ? run
                 : section.lastError().isValid() ? section
                                                 : measurement,
                 Error);
        // After the first failure ok stays false, so the remaining records are passed over and
        // *Error keeps the first cause.
        for (const auto& record : Records)
            if (ok)
                ok = InsertOne(run, section, measurement, record, &inserted, Error);
    }
    QSqlQuery end(Db);
    if (ok && end.exec(QStringLiteral("COMMIT")))
        return inserted;
    // Only a failed COMMIT is reported here; an earlier failure has already filled *Error. The
    // text is taken before end is used again for the rollback.
    if (ok)
        Fail(end, Error);
    // Also needed when COMMIT itself fails, as a busy database leaves the transaction open and the
    // next BEGIN would be refused. The result is not checked, so *Error still tells the original
    // cause.
    end.exec(QStringLiteral("ROLLBACK"));
    return -1;
}

// Returns false on a database error or when the sink returns false; pages handed over before that
// are not taken back. The sink gets the page as a mutable vector and may move the records out,
// since it is cleared before the next page. A PageSize of 0 or less lets RunPageSize choose from
// the filter.
bool SelectRunRecordPages(QSqlDatabase& Db, const THistoryFilter& Filter,
                          const TRunPageSink& Sink, QString* Error, int PageSize)
{
    // The reader below takes columns by number, so their order here is fixed. The %1 part is
    // columns 28 to 30, and each variant must supply exactly three; the '[]' and NULL literals
    // spare reading logs that were not asked for. WHERE 1 = 1 lets each filter simply append its
    // AND.
    QString sql = QStringLiteral(
        "SELECT id, uid, station, serial, tool_version, start_utc, end_utc, ref_index,"
        " reference_pid, uut_index, under_test_pid, clock_hz, check_dio_config, check_slow_dio,"
        " check_fifo_size, single_test, run_order, verdict, reason, operator, host, time_zone,"
        " utc_offset_s, plan_locked, plan_name, plan_digest, reference_board,"
        " reference_board_runs, %1 FROM runs WHERE 1 = 1")
                      .arg(!Filter.WithLogs ? QStringLiteral("'[]', '[]', NULL")
                           : Filter.WithDetailLog
                               ? QStringLiteral("result_log, detail_lines, detail_log")
                               : QStringLiteral("result_log, '[]', NULL"));
    // Since is included and Until is not, so two ranges that meet at one instant share no run. The
    // comparison is on text, which works because the stored form sorts in time order.
    if (Filter.Since)
        sql += QStringLiteral(" AND start_utc >= :since");
    if (Filter.Until)
        sql += QStringLiteral(" AND start_utc < :until");
    if (Filter.Serial)
        sql += QStringLiteral(" AND serial = :serial");
    if (Filter.Station)
        sql += QStringLiteral(" AND station = :station");
    if (Filter.FailedOnly)
        sql += QStringLiteral(" AND verdict = 'FAIL'");
    // Waiting runs are those in neither table, oldest first, so a limit takes the ones that
    // started earliest; otherwise the newest come first. The id settles equal start times. NOT IN
    // matches nothing once its subquery yields a NULL, so run_id must not be NULL in either table.
    if (Filter.Waiting)
        sql += QStringLiteral(" AND id NOT IN (SELECT run_id FROM forwarded)"
                              " AND id NOT IN (SELECT run_id FROM set_aside)"
                              " ORDER BY start_utc, id");
    else
        sql += QStringLiteral(" ORDER BY start_utc DESC, id DESC");
    if (Filter.Limit > 0)
        sql += QStringLiteral(" LIMIT :limit");
    QSqlQuery runs(Db);
    // Without forward-only mode Qt keeps the rows already passed in memory, which would defeat the
    // paging.
    runs.setForwardOnly(true);
    if (!runs.prepare(sql))
        return Fail(runs, Error);
    // The conditions here must mirror those that built the SQL, so that each placeholder in the
    // text gets its value and no other is bound.
    if (Filter.Since)
        runs.bindValue(QStringLiteral(":since"), UtcText(*Filter.Since));
    if (Filter.Until)
        runs.bindValue(QStringLiteral(":until"), UtcText(*Filter.Until));
    if (Filter.Serial)
        runs.bindValue(QStringLiteral(":serial"), QString::fromStdString(*Filter.Serial));
    if (Filter.Station)
        runs.bindValue(QStringLiteral(":station"), QString::fromStdString(*Filter.Station));
    if (Filter.Limit > 0)
        runs.bindValue(QStringLiteral(":limit"), Filter.Limit);
    if (!runs.exec())
        return Fail(runs, Error);

    // The sections of each selected run, by the primary key's order.
    QSqlQuery sections(Db);
    sections.setForwardOnly(true);
    if (!sections.prepare(QStringLiteral(
            "SELECT name, verdict, mismatches, stuck_high, stuck_low, complex_bits,"
            " bytes_short, fifo_measured, fifo_expected, notice_given, lock_up, start_utc,"
            " end_utc, clock_hz, first_position, first_expected, first_received"
            " FROM sections WHERE run_id = :run_id ORDER BY position")))
        return Fail(sections, Error);
    QSqlQuery measurements(Db);
    measurements.setForwardOnly(true);
    if (!measurements.prepare(QStringLiteral(
            "SELECT section_position, name, value, unit, low, high, outcome FROM measurements"
            " WHERE run_id = :run_id ORDER BY section_position, position")))
        return Fail(measurements, Error);
    if (PageSize <= 0)
        PageSize = RunPageSize(Filter);
    // The runs statement stays open while each page's sections are read: SQLite steps it
    // a row at a time, so a page is all that is held.
    std::vector<TRunRecord> records;
    // Turns false only when next() finds no further row. With a page size of 2, five runs give
    // pages of 2, 2 and 1; four runs give 2, 2 and then an empty page, which is not passed to the
    // sink.
    bool more = true;
    while (more) {
        records.clear();
        // The size test must come before next(): the other way round, a full page would still step
        // to a row that no page then holds, and that run would be lost.
        while (static_cast<int>(records.size()) < PageSize && (more = runs.next())) {
            TRunRecord r;
            r.Id = runs.value(0).toLongLong();
            r.Uid = runs.value(1).toString().toStdString();
            r.Station = runs.value(2).toString().toStdString();
            if (!runs.value(3).isNull())
                r.Serial = runs.value(3).toString().toStdString();
            r.ToolVersion = runs.value(4).toString().toStdString();
            r.StartUtc = UtcFromText(runs.value(5).toString());
            r.EndUtc = UtcFromText(runs.value(6).toString());
            r.Reference = {runs.value(7).toInt(), OptionalFrom<uint32_t>(runs.value(8))};
            r.UnderTest = {runs.value(9).toInt(), OptionalFrom<uint32_t>(runs.value(10))};
            r.ClockHz = runs.value(11).toLongLong();
            r.CheckDioConfig = runs.value(12).toBool();
            r.CheckSlowDio = runs.value(13).toBool();
            r.CheckFifoSize = runs.value(14).toBool();
            r.SingleTest = OptionalFrom<int32_t>(runs.value(15));
            r.RunOrder = OrderFromText(runs.value(16).toString());
            RunVerdictFromText(runs.value(17).toString().toStdString(), &r.Verdict);
            r.Reason = runs.value(18).toString().toStdString();
            if (!runs.value(19).isNull())
                r.Operator = runs.value(19).toString().toStdString();
            r.Host = runs.value(20).toString().toStdString();
            r.TimeZone = runs.value(21).toString().toStdString();
            r.UtcOffsetSeconds = runs.value(22).toInt();
            r.PlanLocked = runs.value(23).toBool();
            r.PlanName = OptionalStdString(runs.value(24));
            r.PlanDigest = OptionalStdString(runs.value(25));
            r.ReferenceBoard = OptionalStdString(runs.value(26));
            r.ReferenceBoardRuns = OptionalFrom<qlonglong>(runs.value(27));
            // When logs are left out, the literals in the select give an empty list here, and the
            // NULL in column 30 leads to the '[]' in column 29.
            r.ResultLog = LinesFromText(runs.value(28).toString());
            // Records of schema 3 keep the detail log compact; older ones as a plain list.
            if (runs.value(30).isNull() ||
                !LinesFromCompactText(runs.value(30).toString(), &r.DetailLines))
                r.DetailLines = LinesFromText(runs.value(29).toString());
            records.push_back(std::move(r));
        }
        // next() returns false both at the end and on an error; without this check a broken read
        // would pass for a shorter history.
        if (runs.lastError().isValid())
            return Fail(runs, Error);
        for (auto& record : records) {
            sections.bindValue(QStringLiteral(":run_id"), static_cast<qlonglong>(record.Id));
            if (!sections.exec())
                return Fail(sections, Error);
            while (sections.next()) {
                TSectionRecord s;
                s.Name = sections.value(0).toString().toStdString();
                SectionVerdictFromText(sections.value(1).toString().toStdString(), &s.Verdict);
                s.Mismatches = sections.value(2).toInt();
                s.StuckHigh = sections.value(3).toUInt();
                s.StuckLow = sections.value(4).toUInt();
                s.ComplexBits = sections.value(5).toUInt();
                s.BytesShort = sections.value(6).toLongLong();
                s.FifoMeasured = OptionalFrom<int32_t>(sections.value(7));
                s.FifoExpected = OptionalFrom<int32_t>(sections.value(8));
                s.NoticeGiven = sections.value(9).toBool();
                s.LockUp = sections.value(10).toBool();
                if (!sections.value(11).isNull())
                    s.StartUtc = UtcFromText(sections.value(11).toString());
                if (!sections.value(12).isNull())
                    s.EndUtc = UtcFromText(sections.value(12).toString());
                s.ClockHz = OptionalFrom<qlonglong>(sections.value(13));
                // first_position alone decides whether there was a mismatch, as InsertOne writes
                // the three columns together.
                if (!sections.value(14).isNull())
                    s.FirstMismatch = TFirstMismatch{sections.value(14).toLongLong(),
                                                     sections.value(15).toUInt(),
                                                     sections.value(16).toUInt()};
                record.Sections.push_back(std::move(s));
            }
            if (sections.lastError().isValid())
                return Fail(sections, Error);
            measurements.bindValue(QStringLiteral(":run_id"), static_cast<qlonglong>(record.Id));
            if (!measurements.exec())
                return Fail(measurements, Error);
            while (measurements.next()) {
                // Sections were read in position order, so the stored position is also the index
                // into the vector. A measurement that points past the end is dropped: with two
                // sections, a position of 2 is skipped.
                const auto position = measurements.value(0).toULongLong();
                if (position >= record.Sections.size())
                    continue;
                TMeasurement m;
                m.Name = measurements.value(1).toString().toStdString();
                m.Value = measurements.value(2).toDouble();
                m.Unit = measurements.value(3).toString().toStdString();
                m.Low = OptionalFrom<double>(measurements.value(4));
                m.High = OptionalFrom<double>(measurements.value(5));
                MeasurementOutcomeFromText(measurements.value(6).toString().toStdString(),
                                           &m.Outcome);
                record.Sections[position].Measurements.push_back(std::move(m));
            }
            // A record from before the measurements were kept: built from its figures.
            for (auto& section : record.Sections)
                if (section.Measurements.empty())
                    section.Measurements = SectionMeasurements(section);
        }
        // The sink never sees an empty page, so a filter that matches nothing ends in true without
        // a call. When the sink returns false, filling *Error is up to the sink.
        if (!records.empty() && !Sink(records, Error))
            return false;
    }
    return true;
}

// Gathers the pages into one vector, so the whole result is held in memory. *Records is replaced
// only after a complete read; on failure it keeps what it held.
bool SelectRunRecords(QSqlDatabase& Db, const THistoryFilter& Filter,
                      std::vector<TRunRecord>* Records, QString* Error)
{
    std::vector<TRunRecord> records;
    const bool read = SelectRunRecordPages(
        Db, Filter,
        [&records](std::vector<TRunRecord>& Page, QString*) {
            std::move(Page.begin(), Page.end(), std::back_inserter(records));
            return true;
        },
        Error, 0);
    if (read)
        *Records = std::move(records);
    return read;
}

// Returns -1 with *Error set on failure, so 0 really means no runs. Runs stored without a
// reference board have NULL there and are not counted, since NULL equals nothing in SQL.
int64_t CountReferenceBoardRuns(QSqlDatabase& Db, const std::string& Station,
                                const std::string& Board, QString* Error)
{
    QSqlQuery count(Db);
    if (!count.prepare(QStringLiteral("SELECT COUNT(*) FROM runs WHERE station = :station AND "
                                      "reference_board = :board"))) {
        Fail(count, Error);
        return -1;
    }
    // Text matters here as well: an empty name bound as NULL would match no row, not even those
    // stored with ''.
    count.bindValue(QStringLiteral(":station"), Text(Station));
    count.bindValue(QStringLiteral(":board"), Text(Board));
    // COUNT(*) yields one row even when nothing matches, so a missing row is treated as a failure.
    if (!count.exec() || !count.next()) {
        Fail(count, Error);
        return -1;
    }
    return count.value(0).toLongLong();
}

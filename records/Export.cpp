#include "records/Export.h"

#include "records/RecordJson.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstring>

namespace {
QString Flag(bool Value) { return Value ? QStringLiteral("1") : QStringLiteral("0"); }

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

QString Optional(const std::optional<std::string>& Text)
{
    return Text ? QString::fromStdString(*Text) : QString();
}

QString Time(const QDateTime& Time) { return Time.isValid() ? UtcText(Time) : QString(); }

QByteArray CsvText(const QStringList& Header, const std::vector<QStringList>& Rows)
{
    QStringList lines{Header.join(QLatin1Char(','))};
    for (const auto& row : Rows) {
        QStringList cells;
        for (const auto& field : row)
            cells << CsvCell(field);
        lines << cells.join(QLatin1Char(','));
    }
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

const TMeasurement* FindMeasurement(const TSectionRecord& Section, const char* Name)
{
    for (const auto& m : Section.Measurements)
        if (m.Name == Name)
            return &m;
    return nullptr;
}

QString MeasurementCell(const TSectionRecord& Section, const char* Name)
{
    const TMeasurement* m = FindMeasurement(Section, Name);
    return m ? Q(MeasurementValueText(*m, SectionWordDigits(Section))) : QString();
}

double Seconds(const QDateTime& Start, const QDateTime& End)
{
    if (!Start.isValid() || !End.isValid())
        return 0;
    return static_cast<double>(Start.msecsTo(End)) / 1000.0;
}

// XML 1.0 cannot hold a C0 control other than TAB, LF and CR, U+FFFE, U+FFFF or a lone
// surrogate, not even as a character reference: each becomes U+FFFD, so that a CI server still
// reads the file. Only the JUnit export needs this; JSON and CSV keep every character.
QString XmlText(const QString& Text)
{
    QString out = Text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t c = out[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF ||
            QChar::isSurrogate(c))
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

QString SuiteName(const TRunRecord& R)
{
    return QStringLiteral("%1 %2 run %3")
        .arg(R.Serial ? Q(*R.Serial) : QStringLiteral("(no serial)"), Q(R.Station))
        .arg(R.Id);
}
}  // namespace

QString CsvCell(const QString& Text)
{
    static const QRegularExpression number(QStringLiteral("^[-+]?[0-9]+(\\.[0-9]+)?$"));
    // The separator, a quote and every control character (C0 with CR and LF, DEL, C1): a
    // reader that splits on lines or trims blanks keeps such a cell whole only in quotes.
    static const QRegularExpression quoted(QStringLiteral("[,\"\\x{0}-\\x{1F}\\x{7F}-\\x{9F}]"));
    QString cell = Text;
    if (!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.front()) &&
        !number.match(cell).hasMatch())
        cell.prepend(QLatin1Char('\''));
    if (!quoted.match(cell).hasMatch())
        return cell;
    cell.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

QByteArray ExportJson(const std::vector<TRunRecord>& Records)
{
    QJsonArray runs;
    for (const auto& record : Records)
        runs.append(RunRecordToJson(record));
    return QJsonDocument(runs).toJson(QJsonDocument::Indented);
}

QByteArray ExportCsv(const std::vector<TRunRecord>& Records)
{
    const QStringList header = QStringLiteral(
        "id,uid,station,operator,host,time_zone,serial,tool_version,start_utc,end_utc,"
        "reference_index,reference_pid,uut_index,uut_pid,clock_hz,check_dio_config,"
        "check_slow_dio,check_fifo_size,single_test,run_order,verdict,reason,failed_sections")
                                   .split(QLatin1Char(','));
    std::vector<QStringList> rows;
    for (const auto& r : Records) {
        QStringList order;
        for (int32_t test : r.RunOrder)
            order << QString::number(test);
        QStringList failed;
        for (const auto& name : FailedSectionNames(r))
            failed << Q(name);
        rows.push_back({QString::number(r.Id), Q(r.Uid), Q(r.Station), Optional(r.Operator),
                        Q(r.Host), Q(r.TimeZone), Optional(r.Serial), Q(r.ToolVersion),
                        Time(r.StartUtc), Time(r.EndUtc), QString::number(r.Reference.Index),
                        Q(ProductIdText(r.Reference)), QString::number(r.UnderTest.Index),
                        Q(ProductIdText(r.UnderTest)), QString::number(r.ClockHz),
                        Flag(r.CheckDioConfig), Flag(r.CheckSlowDio), Flag(r.CheckFifoSize),
                        r.SingleTest ? QString::number(*r.SingleTest) : QString(),
                        order.join(QLatin1Char(',')),
                        QString::fromLatin1(RunVerdictText(r.Verdict)), Q(r.Reason),
                        failed.join(QStringLiteral("; "))});
    }
    return CsvText(header, rows);
}

QByteArray ExportSectionsCsv(const std::vector<TRunRecord>& Records)
{
    const QStringList header = QStringLiteral(
        "run_id,uid,station,operator,serial,uut_pid,run_start_utc,run_verdict,position,"
        "section,verdict,start_utc,end_utc,clock_hz,mismatches,stuck_high,stuck_low,"
        "complex_bits,bytes_short,lock_up,notice_given,fifo_measured_kb,fifo_expected_kb,"
        "first_mismatch_position,first_mismatch_expected,first_mismatch_received,failure")
                                   .split(QLatin1Char(','));
    std::vector<QStringList> rows;
    for (const auto& r : Records) {
        int position = 0;
        for (const auto& s : r.Sections) {
            const TMeasurement* fifo = FindMeasurement(s, "fifoSize");
            const int digits = SectionWordDigits(s);
            const auto& first = s.FirstMismatch;
            rows.push_back(
                {QString::number(r.Id), Q(r.Uid), Q(r.Station), Optional(r.Operator),
                 Optional(r.Serial), Q(ProductIdText(r.UnderTest)), Time(r.StartUtc),
                 QString::fromLatin1(RunVerdictText(r.Verdict)), QString::number(position++),
                 Q(s.Name), QString::fromLatin1(SectionVerdictText(s.Verdict)),
                 Time(s.StartUtc), Time(s.EndUtc),
                 s.ClockHz ? QString::number(*s.ClockHz) : QString(),
                 FindMeasurement(s, "mismatchedWords") ? MeasurementCell(s, "mismatchedWords")
                                                        : MeasurementCell(s, "mismatchedSteps"),
                 MeasurementCell(s, "stuckHighMask"), MeasurementCell(s, "stuckLowMask"),
                 MeasurementCell(s, "complexBitsMask"), MeasurementCell(s, "bytesShort"),
                 MeasurementCell(s, "lockUp"), MeasurementCell(s, "noticeGiven"),
                 fifo ? Q(MeasurementValueText(*fifo)) : QString(),
                 fifo && fifo->High ? QString::number(*fifo->High) : QString(),
                 first ? QString::number(first->Position) : QString(),
                 first ? Q(HexText(first->Expected, digits)) : QString(),
                 first ? Q(HexText(first->Received, digits)) : QString(),
                 Q(SectionFailureText(s))});
        }
    }
    return CsvText(header, rows);
}

QByteArray ExportJUnit(const std::vector<TRunRecord>& Records)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    // Every attribute through XmlText: names and values carry stored text.
    const auto attribute = [&xml](const QString& Name, const QString& Value) {
        xml.writeAttribute(Name, XmlText(Value));
    };
    for (const auto& r : Records) {
        int failures = 0;
        int skipped = 0;
        for (const auto& s : r.Sections) {
            failures += s.Verdict == svFail;
            skipped += s.Verdict == svSkipped;
        }
        // An aborted run judged nothing: it counts as an error of the suite.
        xml.writeStartElement(QStringLiteral("testsuite"));
        attribute(QStringLiteral("name"), SuiteName(r));
        attribute(QStringLiteral("id"), Q(r.Uid));
        attribute(QStringLiteral("tests"), QString::number(r.Sections.size()));
        attribute(QStringLiteral("failures"), QString::number(failures));
        attribute(QStringLiteral("errors"),
                  r.Verdict == rvAborted ? QStringLiteral("1") : QStringLiteral("0"));
        attribute(QStringLiteral("skipped"), QString::number(skipped));
        attribute(QStringLiteral("timestamp"), Time(r.StartUtc));
        attribute(QStringLiteral("time"), QString::number(Seconds(r.StartUtc, r.EndUtc), 'f', 3));
        attribute(QStringLiteral("hostname"), Q(r.Host));
        xml.writeStartElement(QStringLiteral("properties"));
        const auto property = [&xml, &attribute](const QString& Name, const QString& Value) {
            xml.writeEmptyElement(QStringLiteral("property"));
            attribute(QStringLiteral("name"), Name);
            attribute(QStringLiteral("value"), Value);
        };
        property(QStringLiteral("station"), Q(r.Station));
        property(QStringLiteral("serial"), Optional(r.Serial));
        property(QStringLiteral("operator"), Optional(r.Operator));
        property(QStringLiteral("toolVersion"), Q(r.ToolVersion));
        property(QStringLiteral("timeZone"), Q(r.TimeZone));
        property(QStringLiteral("referencePid"), Q(ProductIdText(r.Reference)));
        property(QStringLiteral("underTestPid"), Q(ProductIdText(r.UnderTest)));
        property(QStringLiteral("clockHz"), QString::number(r.ClockHz));
        property(QStringLiteral("verdict"), QString::fromLatin1(RunVerdictText(r.Verdict)));
        property(QStringLiteral("reason"), Q(r.Reason));
        xml.writeEndElement();  // properties
        for (const auto& s : r.Sections) {
            xml.writeStartElement(QStringLiteral("testcase"));
            attribute(QStringLiteral("classname"), QStringLiteral("brenlo.%1").arg(Q(r.Station)));
            attribute(QStringLiteral("name"), Q(s.Name));
            attribute(QStringLiteral("time"),
                      QString::number(Seconds(s.StartUtc, s.EndUtc), 'f', 3));
            if (!s.Measurements.empty()) {
                xml.writeStartElement(QStringLiteral("properties"));
                for (const auto& m : s.Measurements) {
                    QString value = Q(MeasurementValueText(m, SectionWordDigits(s)));
                    if (m.Unit != "mask" && m.Unit != "flag")
                        value += QLatin1Char(' ') + Q(m.Unit);
                    property(Q(m.Name), value);
                }
                xml.writeEndElement();
            }
            if (s.Verdict == svFail) {
                xml.writeStartElement(QStringLiteral("failure"));
                const QString failure = Q(SectionFailureText(s));
                attribute(QStringLiteral("message"), failure);
                attribute(QStringLiteral("type"), QStringLiteral("FAIL"));
                QString text = failure;
                if (!r.Reason.empty())
                    text += QStringLiteral("\nRun: %1").arg(Q(r.Reason));
                xml.writeCharacters(XmlText(text));
                xml.writeEndElement();
            } else if (s.Verdict == svSkipped) {
                xml.writeEmptyElement(QStringLiteral("skipped"));
            }
            xml.writeEndElement();  // testcase
        }
        xml.writeEndElement();  // testsuite
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

bool WriteExportFile(const QString& Path, const QByteArray& Bytes, QString* Error, FILE* Stdout)
{
    if (Path == QLatin1String("-")) {
        if (std::fwrite(Bytes.constData(), 1, static_cast<size_t>(Bytes.size()), Stdout) !=
                static_cast<size_t>(Bytes.size()) ||
            std::fflush(Stdout) != 0) {
            *Error = QStringLiteral("standard output: %1").arg(QString::fromLocal8Bit(
                         std::strerror(errno)));
            return false;
        }
        return true;
    }
    const QFileInfo info(Path);
    if (info.exists() && !info.isFile()) {
        if (info.isDir()) {
            *Error = QStringLiteral("%1: is a folder").arg(Path);
            return false;
        }
        // A pipe, a device or a terminal: written into, never replaced.
        QFile target(Path);
        if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
            target.write(Bytes) != Bytes.size()) {
            *Error = QStringLiteral("%1: %2").arg(Path, target.errorString());
            return false;
        }
        return true;
    }
    // A symbolic link to a file descriptor (/dev/stdout, /proc/self/fd/N) may resolve to a
    // regular file the caller opened: write into it too.
    const QString target = info.isSymLink() ? info.symLinkTarget() : QString();
    if (target.startsWith(QLatin1String("/proc/")) || target.startsWith(QLatin1String("/dev/"))) {
        QFile file(Path);
        if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size() ||
            !file.flush()) {
            *Error = QStringLiteral("%1: %2").arg(Path, file.errorString());
            return false;
        }
        return true;
    }
    QSaveFile file(Path);
    if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size() || !file.commit()) {
        *Error = QStringLiteral("%1: %2").arg(Path, file.errorString());
        return false;
    }
    return true;
}

QByteArray ExportBytes(const QString& Format, const std::vector<TRunRecord>& Records)
{
    if (Format == QLatin1String("csv"))
        return ExportCsv(Records);
    if (Format == QLatin1String("csv-sections"))
        return ExportSectionsCsv(Records);
    if (Format == QLatin1String("junit"))
        return ExportJUnit(Records);
    return ExportJson(Records);
}

bool ExportHasLogs(const QString& Format)
{
    return Format != QLatin1String("csv") && Format != QLatin1String("csv-sections") &&
           Format != QLatin1String("junit");
}

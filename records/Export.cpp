#include "records/Export.h"

#include "records/RecordJson.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cerrno>
#include <map>
#include <cstring>

namespace {
// Booleans are written as digits, the same in each CSV column that uses this.
QString Flag(bool Value) { return Value ? QStringLiteral("1") : QStringLiteral("0"); }

// The std::string is read as UTF-8, which is also what the CSV is encoded to at the end.
QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// A missing value and an empty string both end as an empty cell, so a reader of the CSV cannot
// tell them apart.
QString Optional(const std::optional<std::string>& Text)
{
    return Text ? QString::fromStdString(*Text) : QString();
}

// The validity test comes first so that a time that was never set gives an empty cell.
QString Time(const QDateTime& Time) { return Time.isValid() ? UtcText(Time) : QString(); }

QByteArray CsvLine(const QStringList& Cells)
{
    QStringList cells;
    for (const auto& field : Cells)
        cells << CsvCell(field);
    return (cells.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
}

// Returns a pointer into Section's own vector, valid only while that section lives and its
// measurements are not changed. With two measurements of one name the first is found; null means
// the section has none.
const TMeasurement* FindMeasurement(const TSectionRecord& Section, const char* Name)
{
    for (const auto& m : Section.Measurements)
        if (m.Name == Name)
            return &m;
    return nullptr;
}

// An empty cell means the section did not take this measurement, which keeps it apart from a
// measured zero. The digit count of the section's words is passed on for the value's text.
QString MeasurementCell(const TSectionRecord& Section, const char* Name)
{
    const TMeasurement* m = FindMeasurement(Section, Name);
    return m ? Q(MeasurementValueText(*m, SectionWordDigits(Section))) : QString();
}

// A section that was skipped or cut short may lack a time; it then counts as 0 seconds. Otherwise
// 1500 ms between the two gives 1.5.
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

// The run's suite: station and serial for the reader, the uid so that no two runs share a name.
QString SuiteName(const TRunRecord& R)
{
    return QStringLiteral("%1 %2 run %3")
        .arg(Q(R.Station), R.Serial ? Q(*R.Serial) : QStringLiteral("(no serial)"), Q(R.Uid));
}

// A section's class name stays the same on every board and station, so that a CI server's
// per-test trend follows the section: "brenlo.fast.Test2", "brenlo.slowdio.WriteABC_ReadD".
QString SectionClassName(const std::string& Name)
{
    if (Name == SectionBasicConfig)
        return QStringLiteral("brenlo.dioconfig.BasicConfig");
    if (Name == SectionWriteAbcReadD)
        return QStringLiteral("brenlo.slowdio.WriteABC_ReadD");
    if (Name == SectionWriteDReadAbc)
        return QStringLiteral("brenlo.slowdio.WriteD_ReadABC");
    if (Name == SectionFastDio)
        return QStringLiteral("brenlo.fast.FastDIO");
    if (Name == SectionFifoSizes)
        return QStringLiteral("brenlo.fifo.FIFOSizes");
    QString id;
    for (const QChar c : Q(Name))
        if (c.isLetterOrNumber() && c.unicode() < 0x80)
            id += c;
    return (Name.rfind("Test ", 0) == 0 ? QStringLiteral("brenlo.fast.")
                                         : QStringLiteral("brenlo.other.")) +
           (id.isEmpty() ? QStringLiteral("Section") : id);
}

// The sections the run's plan asked for, in the order a run meets them.
std::vector<std::string> PlannedSections(const TRunRecord& R)
{
    std::vector<std::string> names;
    if (R.CheckDioConfig)
        names.emplace_back(SectionBasicConfig);
    if (R.CheckSlowDio) {
        names.emplace_back(SectionWriteAbcReadD);
        names.emplace_back(SectionWriteDReadAbc);
    }
    names.emplace_back(SectionFastDio);
    if (R.SingleTest)
        names.push_back(FastTestSectionName(*R.SingleTest));
    else
        for (int32_t test : R.RunOrder)
            names.push_back(FastTestSectionName(test));
    if (R.CheckFifoSize && !R.SingleTest)
        names.emplace_back(SectionFifoSizes);
    return names;
}

// Where a section's lines begin in the result log (the Occurrence-th time it appears), or -1:
// its heading ("Basic Config: PASS"), the mark line above a fast test's description, the FIFO
// check's first line.
qsizetype SectionLogStart(const std::string& Name, const std::vector<std::string>& Log,
                          int Occurrence)
{
    const std::string heading = Name == SectionFifoSizes ? std::string("Checking FIFO sizes")
                                : Name.rfind("Test ", 0) == 0 ? Name + " =>"
                                                              : Name + ":";
    for (size_t i = 0; i < Log.size(); ++i) {
        if (Log[i].compare(0, heading.size(), heading) != 0 || Occurrence-- > 0)
            continue;
        const bool marked = Name.rfind("Test ", 0) == 0 && i > 0 &&
                            (Log[i - 1].empty() || Log[i - 1] == "PASS" || Log[i - 1] == "FAIL");
        return static_cast<qsizetype>(marked ? i - 1 : i);
    }
    return -1;
}

// What a CI server makes of a section.
enum TCaseKind { ckPass, ckFailure, ckError, ckSkipped };

struct TCase {
    std::string Name;
    const TSectionRecord* Section = nullptr;  // null: planned, never run
    TCaseKind Kind = ckPass;
    QString Type;     // of a failure or an error
    QString Message;  // of a failure, an error or a skip
    QStringList Lines;  // the section's lines of the result log
};

QString NumberOrHex(double Value, const TMeasurement& M, int Digits)
{
    TMeasurement limit = M;
    limit.Value = Value;
    return Q(MeasurementValueText(limit, Digits));
}

// "mismatchedWords 1 words, at most 0 words", "fifoSize 8 kB, expected 128 kB",
// "lockUp true, expected false": the value, its unit and its limits.
QString MeasurementText(const TMeasurement& M, int Digits)
{
    const QString unit =
        M.Unit == "mask" || M.Unit == "flag" ? QString() : QLatin1Char(' ') + Q(M.Unit);
    QString text = Q(M.Name) + QLatin1Char(' ') + Q(MeasurementValueText(M, Digits)) + unit;
    if (M.Low && M.High && *M.Low == *M.High)
        text += QStringLiteral(", expected ") + NumberOrHex(*M.High, M, Digits) + unit;
    else if (M.Unit == "flag" && M.High && !M.Low && *M.High == 0)
        text += QStringLiteral(", expected false");
    else if (M.Low && M.High)
        text += QStringLiteral(", limits ") + NumberOrHex(*M.Low, M, Digits) +
                QStringLiteral("..") + NumberOrHex(*M.High, M, Digits) + unit;
    else if (M.High)
        text += QStringLiteral(", at most ") + NumberOrHex(*M.High, M, Digits) + unit;
    else if (M.Low)
        text += QStringLiteral(", at least ") + NumberOrHex(*M.Low, M, Digits) + unit;
    else
        text += QStringLiteral(", no limits");
    return text;
}

// The first of Lines that says Kind: an "Error N ..." line of a device call, or the lock-up's.
QString FirstLineSaying(const QStringList& Lines, bool LockUp)
{
    for (const QString& line : Lines) {
        const QString trimmed = line.trimmed();
        if (LockUp ? trimmed.contains(QLatin1String(" locked up"))
                   : trimmed.startsWith(QLatin1String("Error ")))
            return trimmed;
    }
    return {};
}

// Judges a section that ran and failed: a lock-up or a disconnection is an error, then a
// measurement beyond its limits a failure; else a device call failed, an error (the board was
// not measured).
void JudgeFailed(TCase& C, bool Disconnected, const std::string& Reason)
{
    const TSectionRecord& s = *C.Section;
    C.Kind = ckError;
    if (s.LockUp) {
        const QString line = FirstLineSaying(C.Lines, true);
        C.Type = QStringLiteral("lock-up");
        C.Message = line.isEmpty() ? QStringLiteral("lockUp true") : line;
        return;
    }
    if (Disconnected) {
        C.Type = QStringLiteral("disconnection");
        C.Message = Q(Reason);
        return;
    }
    // A measurement beyond its limits is the board's fault, even where the other side then
    // timed out on it (a short transfer).
    for (const TMeasurement& m : s.Measurements)
        if (m.Outcome == moFail) {
            C.Kind = ckFailure;
            C.Type = QStringLiteral("FAIL");
            C.Message = MeasurementText(m, SectionWordDigits(s));
            return;
        }
    const QString errorLine = FirstLineSaying(C.Lines, false);
    C.Type = QStringLiteral("device error");
    C.Message = errorLine.isEmpty() ? Q(SectionFailureText(s)) : errorLine;
}

// One case per planned section, then any section the record holds beyond its plan, each
// judged and with its lines of the result log.
std::vector<TCase> RunCases(const TRunRecord& R)
{
    std::vector<TCase> cases;
    std::vector<bool> used(R.Sections.size(), false);
    const auto take = [&](const std::string& Name) -> const TSectionRecord* {
        for (size_t i = 0; i < R.Sections.size(); ++i)
            if (!used[i] && R.Sections[i].Name == Name) {
                used[i] = true;
                return &R.Sections[i];
            }
        return nullptr;
    };
    const auto add = [&cases](const std::string& Name, const TSectionRecord* Section) {
        TCase c;
        c.Name = Name;
        c.Section = Section;
        cases.push_back(std::move(c));
    };
    for (const std::string& name : PlannedSections(R))
        add(name, take(name));
    for (size_t i = 0; i < R.Sections.size(); ++i)
        if (!used[i])
            add(R.Sections[i].Name, &R.Sections[i]);

    // Each section's lines run from its start to the next section's start (or a heading that
    // belongs to none, "Slow DIO"); blank lines at the end are the log's spacing.
    std::map<std::string, int> seen;
    std::vector<std::pair<qsizetype, size_t>> starts;
    for (size_t c = 0; c < cases.size(); ++c)
        if (cases[c].Section) {
            const qsizetype at = SectionLogStart(cases[c].Name, R.ResultLog, seen[cases[c].Name]++);
            if (at >= 0)
                starts.emplace_back(at, c);
        }
    std::sort(starts.begin(), starts.end());
    for (size_t k = 0; k < starts.size(); ++k) {
        const qsizetype end = k + 1 < starts.size() ? starts[k + 1].first
                                                     : static_cast<qsizetype>(R.ResultLog.size());
        QStringList& lines = cases[starts[k].second].Lines;
        for (qsizetype i = starts[k].first; i < end; ++i) {
            if (i > starts[k].first && R.ResultLog[static_cast<size_t>(i)] == "Slow DIO")
                break;
            lines << Q(R.ResultLog[static_cast<size_t>(i)]);
        }
        while (!lines.isEmpty() && lines.back().trimmed().isEmpty())
            lines.removeLast();
    }

    // A disconnection: the section its reason names (else the last failed one) and every
    // failed section after it.
    qsizetype disconnectedFrom = -1;
    if (R.Verdict == rvAborted) {
        for (size_t c = 0; c < cases.size() && disconnectedFrom < 0; ++c)
            if (cases[c].Section && R.Reason.find("during " + cases[c].Name + ".") != std::string::npos)
                disconnectedFrom = static_cast<qsizetype>(c);
        for (size_t c = 0; c < cases.size() && disconnectedFrom < 0; ++c)
            if (cases[cases.size() - 1 - c].Section &&
                cases[cases.size() - 1 - c].Section->Verdict == svFail)
                disconnectedFrom = static_cast<qsizetype>(cases.size() - 1 - c);
    }
    std::string firstFailed;
    for (size_t c = 0; c < cases.size(); ++c) {
        TCase& tc = cases[c];
        if (!tc.Section || tc.Section->Verdict != svFail || tc.Name == SectionFastDio)
            continue;
        JudgeFailed(tc, disconnectedFrom >= 0 && static_cast<qsizetype>(c) >= disconnectedFrom,
                    R.Reason);
        if (firstFailed.empty())
            firstFailed = tc.Name;
    }
    bool disconnectionShown = false;
    for (TCase& tc : cases) {
        disconnectionShown = disconnectionShown || tc.Type == QLatin1String("disconnection");
        if (!tc.Section) {
            tc.Kind = ckSkipped;
            tc.Message = !R.Reason.empty()
                             ? QStringLiteral("not run: %1").arg(Q(R.Reason))
                         : !firstFailed.empty()
                             ? QStringLiteral("not run: %1 failed before it").arg(Q(firstFailed))
                             : QStringLiteral("not run");
        } else if (tc.Section->Verdict == svSkipped) {
            tc.Kind = ckSkipped;
            tc.Message = tc.Name == SectionFifoSizes
                             ? QStringLiteral("not compared: a board's product ID was not read")
                             : QStringLiteral("the board under test cannot stream in this "
                                              "test's direction");
        } else if (tc.Section->Verdict == svFail && tc.Name == SectionFastDio) {
            // The fast section fails through its tests: it is what the first failed test was.
            const auto test = std::find_if(cases.begin(), cases.end(), [](const TCase& t) {
                return t.Name.rfind("Test ", 0) == 0 && t.Section && t.Section->Verdict == svFail;
            });
            tc.Kind = test != cases.end() ? test->Kind : ckFailure;
            tc.Type = test != cases.end() ? test->Type : QStringLiteral("FAIL");
            tc.Message = test != cases.end()
                             ? QStringLiteral("%1: %2").arg(Q(test->Name), test->Message)
                             : QStringLiteral("a fast test failed");
        }
    }
    // An aborted run whose disconnection hit no section that ran: the first section it kept
    // from running carries it.
    if (R.Verdict == rvAborted && !disconnectionShown)
        for (TCase& tc : cases)
            if (!tc.Section) {
                tc.Kind = ckError;
                tc.Type = QStringLiteral("disconnection");
                tc.Message = R.Reason.empty() ? QStringLiteral("the run was aborted") : Q(R.Reason);
                break;
            }
    return cases;
}

// The timestamp as JUnit readers take it: the UTC time to the second, without a zone.
QString JUnitTimestamp(const QDateTime& Time)
{
    return Time.isValid() ? Time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                          : QString();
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

namespace {
const QStringList& RunsCsvHeader()
{
    static const QStringList header = QStringLiteral(
        "id,uid,station,operator,host,time_zone,serial,tool_version,start_utc,end_utc,"
        "reference_index,reference_pid,uut_index,uut_pid,clock_hz,check_dio_config,"
        "check_slow_dio,check_fifo_size,single_test,run_order,verdict,reason,failed_sections")
                                          .split(QLatin1Char(','));
    return header;
}

void RunsCsvRows(const TRunRecord& r, std::vector<QStringList>* Rows)
{
    QStringList order;
    for (int32_t test : r.RunOrder)
        order << QString::number(test);
    QStringList failed;
    for (const auto& name : FailedSectionNames(r))
        failed << Q(name);
    Rows->push_back({QString::number(r.Id), Q(r.Uid), Q(r.Station), Optional(r.Operator),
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

const QStringList& SectionsCsvHeader()
{
    static const QStringList header = QStringLiteral(
        "run_id,uid,station,operator,serial,uut_pid,run_start_utc,run_verdict,position,"
        "section,verdict,start_utc,end_utc,clock_hz,mismatches,stuck_high,stuck_low,"
        "complex_bits,bytes_short,lock_up,notice_given,fifo_measured_kb,fifo_expected_kb,"
        "first_mismatch_position,first_mismatch_expected,first_mismatch_received,failure")
                                          .split(QLatin1Char(','));
    return header;
}

void SectionsCsvRows(const TRunRecord& r, std::vector<QStringList>* Rows)
{
    int position = 0;
    for (const auto& s : r.Sections) {
        const TMeasurement* fifo = FindMeasurement(s, "fifoSize");
        const int digits = SectionWordDigits(s);
        const auto& first = s.FirstMismatch;
        Rows->push_back(
            {QString::number(r.Id), Q(r.Uid), Q(r.Station), Optional(r.Operator),
             Optional(r.Serial), Q(ProductIdText(r.UnderTest)), Time(r.StartUtc),
             QString::fromLatin1(RunVerdictText(r.Verdict)), QString::number(position++),
             Q(s.Name), QString::fromLatin1(SectionVerdictText(s.Verdict)), Time(s.StartUtc),
             Time(s.EndUtc), s.ClockHz ? QString::number(*s.ClockHz) : QString(),
             FindMeasurement(s, "mismatchedWords") ? MeasurementCell(s, "mismatchedWords")
                                                    : MeasurementCell(s, "mismatchedSteps"),
             MeasurementCell(s, "stuckHighMask"), MeasurementCell(s, "stuckLowMask"),
             MeasurementCell(s, "complexBitsMask"), MeasurementCell(s, "bytesShort"),
             MeasurementCell(s, "lockUp"), MeasurementCell(s, "noticeGiven"),
             fifo ? Q(MeasurementValueText(*fifo)) : QString(),
             fifo && fifo->High ? QString::number(*fifo->High) : QString(),
             first ? QString::number(first->Position) : QString(),
             first ? Q(HexText(first->Expected, digits)) : QString(),
             first ? Q(HexText(first->Received, digits)) : QString(), Q(SectionFailureText(s))});
    }
}

// One run's test suite (see ExportJUnit).
void WriteJUnitSuite(QXmlStreamWriter& xml, const TRunRecord& r)
{
    // Every attribute and text through XmlText: names and values carry stored text.
    const auto attribute = [&xml](const QString& Name, const QString& Value) {
        xml.writeAttribute(Name, XmlText(Value));
    };
    const auto property = [&xml, &attribute](const QString& Name, const QString& Value) {
        xml.writeEmptyElement(QStringLiteral("property"));
        attribute(QStringLiteral("name"), Name);
        attribute(QStringLiteral("value"), Value);
    };
    const std::vector<TCase> cases = RunCases(r);
    int counts[4] = {};
    for (const TCase& c : cases)
        ++counts[c.Kind];
    xml.writeStartElement(QStringLiteral("testsuite"));
    attribute(QStringLiteral("name"), SuiteName(r));
    attribute(QStringLiteral("id"), Q(r.Uid));
    attribute(QStringLiteral("tests"), QString::number(cases.size()));
    attribute(QStringLiteral("failures"), QString::number(counts[ckFailure]));
    attribute(QStringLiteral("errors"), QString::number(counts[ckError]));
    attribute(QStringLiteral("skipped"), QString::number(counts[ckSkipped]));
    attribute(QStringLiteral("timestamp"), JUnitTimestamp(r.StartUtc));
    attribute(QStringLiteral("time"), QString::number(Seconds(r.StartUtc, r.EndUtc), 'f', 3));
    attribute(QStringLiteral("hostname"), Q(r.Host));
    xml.writeStartElement(QStringLiteral("properties"));
    property(QStringLiteral("serial"), Optional(r.Serial));
    property(QStringLiteral("station"), Q(r.Station));
    property(QStringLiteral("operator"), Optional(r.Operator));
    property(QStringLiteral("referenceBoard"), Optional(r.ReferenceBoard));
    property(QStringLiteral("planName"), Optional(r.PlanName));
    property(QStringLiteral("planDigest"), Optional(r.PlanDigest));
    property(QStringLiteral("referencePid"), Q(ProductIdText(r.Reference)));
    property(QStringLiteral("underTestPid"), Q(ProductIdText(r.UnderTest)));
    property(QStringLiteral("clockHz"), QString::number(r.ClockHz));
    property(QStringLiteral("verdict"), QString::fromLatin1(RunVerdictText(r.Verdict)));
    property(QStringLiteral("reason"), Q(r.Reason));
    property(QStringLiteral("startUtc"), Time(r.StartUtc));
    property(QStringLiteral("timeZone"), Q(r.TimeZone));
    property(QStringLiteral("toolVersion"), Q(r.ToolVersion));
    xml.writeEndElement();  // properties
    for (const TCase& c : cases) {
        xml.writeStartElement(QStringLiteral("testcase"));
        attribute(QStringLiteral("classname"), SectionClassName(c.Name));
        attribute(QStringLiteral("name"), Q(c.Name));
        attribute(QStringLiteral("time"),
                  QString::number(c.Section ? Seconds(c.Section->StartUtc, c.Section->EndUtc)
                                            : 0.0,
                                  'f', 3));
        if (c.Kind == ckFailure || c.Kind == ckError) {
            xml.writeStartElement(c.Kind == ckFailure ? QStringLiteral("failure")
                                                      : QStringLiteral("error"));
            attribute(QStringLiteral("message"), c.Message);
            attribute(QStringLiteral("type"), c.Type);
            // Every measurement with its limits and outcome, then the first mismatch.
            QStringList text;
            if (c.Section) {
                for (const TMeasurement& m : c.Section->Measurements)
                    text << MeasurementText(m, SectionWordDigits(*c.Section)) +
                                QStringLiteral(": ") +
                                QString::fromLatin1(MeasurementOutcomeText(m.Outcome));
                if (const auto& first = c.Section->FirstMismatch)
                    text << QStringLiteral("first mismatch @ %1: expected %2, received %3")
                                .arg(first->Position)
                                .arg(Q(HexText(first->Expected, SectionWordDigits(*c.Section))),
                                     Q(HexText(first->Received, SectionWordDigits(*c.Section))));
            }
            xml.writeCharacters(XmlText(text.join(QLatin1Char('\n'))));
            xml.writeEndElement();
        } else if (c.Kind == ckSkipped) {
            xml.writeEmptyElement(QStringLiteral("skipped"));
            attribute(QStringLiteral("message"), c.Message);
        }
        if (!c.Lines.isEmpty())
            xml.writeTextElement(QStringLiteral("system-out"),
                                 XmlText(c.Lines.join(QLatin1Char('\n'))));
        xml.writeEndElement();  // testcase
    }
    xml.writeEndElement();  // testsuite
}

// What the writers share: the bytes gather in a chunk that goes to the device once it holds
// enough (a pipe or a terminal is written in few large writes, not one per attribute) and at
// each page's end, so that a page's worth at most is held.
class TChunkedExport : public TExportWriter {
public:
    explicit TChunkedExport(QIODevice* Out) : Target(Out) { Chunk.open(QIODevice::WriteOnly); }

protected:
    void Put(const QByteArray& Bytes) { Chunk.write(Bytes); }
    bool PutSome() { return Chunk.size() < ChunkBytes || Flush(); }
    bool Flush()
    {
        if (!Failed && !Chunk.buffer().isEmpty())
            Failed = Target->write(Chunk.buffer()) != Chunk.buffer().size();
        Chunk.buffer().clear();
        Chunk.seek(0);
        return !Failed;
    }
    QBuffer Chunk;

private:
    static constexpr qint64 ChunkBytes = 256 * 1024;
    QIODevice* Target;
    bool Failed = false;
};

// The array of QJsonDocument's indented form, written an element at a time: each run's object
// is its own document's form with every line indented one level, which is what the whole
// document would hold (a JSON string holds no raw line break).
class TJsonExport final : public TChunkedExport {
public:
    using TChunkedExport::TChunkedExport;
    bool Begin() override
    {
        Put("[\n");
        return Flush();
    }
    bool Page(const std::vector<TRunRecord>& Runs) override
    {
        for (const auto& record : Runs) {
            QByteArray object =
                QJsonDocument(RunRecordToJson(record)).toJson(QJsonDocument::Indented);
            object.chop(1);  // the document's final line break
            object.replace("\n", "\n    ");
            Put(Any ? ",\n    " : "    ");
            Put(object);
            Any = true;
            if (!PutSome())
                return false;
        }
        return Flush();
    }
    bool End() override
    {
        Put(Any ? "\n]\n" : "]\n");
        return Flush();
    }

private:
    bool Any = false;
};

class TCsvExport final : public TChunkedExport {
public:
    using TRows = void (*)(const TRunRecord&, std::vector<QStringList>*);
    TCsvExport(QIODevice* Out, const QStringList& Header, TRows Rows)
        : TChunkedExport(Out), HeaderCells(Header), RowsOf(Rows)
    {
    }
    bool Begin() override
    {
        // The header's cells are plain names, written as they are.
        Put((HeaderCells.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8());
        return Flush();
    }
    bool Page(const std::vector<TRunRecord>& Runs) override
    {
        std::vector<QStringList> rows;
        for (const auto& record : Runs) {
            rows.clear();
            RowsOf(record, &rows);
            for (const auto& row : rows)
                Put(CsvLine(row));
            if (!PutSome())
                return false;
        }
        return Flush();
    }
    bool End() override { return Flush(); }

private:
    const QStringList& HeaderCells;
    TRows RowsOf;
};

class TJUnitExport final : public TChunkedExport {
public:
    explicit TJUnitExport(QIODevice* Out) : TChunkedExport(Out), Xml(&Chunk)
    {
        Xml.setAutoFormatting(true);
    }
    bool Begin() override
    {
        Xml.writeStartDocument();
        Xml.writeStartElement(QStringLiteral("testsuites"));
        return Flush();
    }
    bool Page(const std::vector<TRunRecord>& Runs) override
    {
        for (const auto& record : Runs) {
            WriteJUnitSuite(Xml, record);
            if (!PutSome())
                return false;
        }
        return Flush();
    }
    bool End() override
    {
        Xml.writeEndElement();
        Xml.writeEndDocument();
        return Flush();
    }

private:
    QXmlStreamWriter Xml;
};

QByteArray ExportInOnePage(const QString& Format, const std::vector<TRunRecord>& Records)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const auto writer = NewExportWriter(Format, &buffer);
    writer->Begin();
    writer->Page(Records);
    writer->End();
    return bytes;
}

// Standard output as a device, written through stdio so that it keeps its order with what
// the program printed there before.
class TStdioDevice final : public QIODevice {
public:
    explicit TStdioDevice(FILE* File) : Handle(File)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* Data, qint64 Size) override
    {
        if (std::fwrite(Data, 1, static_cast<size_t>(Size), Handle) != static_cast<size_t>(Size)) {
            setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
        return Size;
    }

private:
    FILE* Handle;
};
}  // namespace

std::unique_ptr<TExportWriter> NewExportWriter(const QString& Format, QIODevice* Out)
{
    if (Format == QLatin1String("csv"))
        return std::make_unique<TCsvExport>(Out, RunsCsvHeader(), RunsCsvRows);
    if (Format == QLatin1String("csv-sections"))
        return std::make_unique<TCsvExport>(Out, SectionsCsvHeader(), SectionsCsvRows);
    if (Format == QLatin1String("junit"))
        return std::make_unique<TJUnitExport>(Out);
    return std::make_unique<TJsonExport>(Out);
}

// The whole document at once, as QJsonDocument writes it: the form the streamed JSON keeps.
QByteArray ExportJson(const std::vector<TRunRecord>& Records)
{
    QJsonArray runs;
    for (const auto& record : Records)
        runs.append(RunRecordToJson(record));
    return QJsonDocument(runs).toJson(QJsonDocument::Indented);
}

QByteArray ExportCsv(const std::vector<TRunRecord>& Records)
{
    return ExportInOnePage(QStringLiteral("csv"), Records);
}

QByteArray ExportSectionsCsv(const std::vector<TRunRecord>& Records)
{
    return ExportInOnePage(QStringLiteral("csv-sections"), Records);
}

QByteArray ExportJUnit(const std::vector<TRunRecord>& Records)
{
    return ExportInOnePage(QStringLiteral("junit"), Records);
}

bool WriteExportStream(const QString& Path, const std::function<bool(QIODevice&, QString*)>& Write,
                       QString* Error, FILE* Stdout)
{
    // Write's own reason when it gave one, else the device's.
    const auto failed = [&](const QString& Name, const QIODevice& Device) {
        if (Error->isEmpty())
            *Error = QStringLiteral("%1: %2").arg(Name, Device.errorString());
        return false;
    };
    Error->clear();
    if (Path == QLatin1String("-")) {
        TStdioDevice out(Stdout);
        if (!Write(out, Error))
            return failed(QStringLiteral("standard output"), out);
        if (std::fflush(Stdout) != 0) {
            *Error = QStringLiteral("standard output: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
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
        // A pipe, a device or a terminal: written into as the bytes come, never replaced.
        QFile target(Path);
        if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !Write(target, Error))
            return failed(Path, target);
        return true;
    }
    // A symbolic link to a file descriptor (/dev/stdout, /proc/self/fd/N) may resolve to a
    // regular file the caller opened: write into it too.
    const QString target = info.isSymLink() ? info.symLinkTarget() : QString();
    if (target.startsWith(QLatin1String("/proc/")) || target.startsWith(QLatin1String("/dev/"))) {
        QFile file(Path);
        if (!file.open(QIODevice::WriteOnly) || !Write(file, Error) || !file.flush())
            return failed(Path, file);
        return true;
    }
    // A temporary file beside Path, renamed over it only once complete; dropped otherwise.
    QSaveFile file(Path);
    if (!file.open(QIODevice::WriteOnly) || !Write(file, Error) || !file.commit())
        return failed(Path, file);
    return true;
}

bool WriteExportFile(const QString& Path, const QByteArray& Bytes, QString* Error, FILE* Stdout)
{
    return WriteExportStream(
        Path, [&Bytes](QIODevice& Out, QString*) { return Out.write(Bytes) == Bytes.size(); },
        Error, Stdout);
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
    return Format != QLatin1String("csv") && Format != QLatin1String("csv-sections");
}

bool ExportHasDetailLog(const QString& Format)
{
    return ExportHasLogs(Format) && Format != QLatin1String("junit");
}

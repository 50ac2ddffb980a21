#pragma once
// Stored runs written out for other tools.
#include "records/RunRecord.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;

// JSON: an array with one object per run, with its plan, sections (measurements and first
// mismatch) and both logs; the same object form as RunRecordToJson (RecordJson.h).
QByteArray ExportJson(const std::vector<TRunRecord>& Records);

// CSV (RFC 4180: comma separated, CR LF line ends, a field with a comma, a quote, a line break
// or any other control character in double quotes with its quotes doubled): a header row, then one row per run with its
// plan, verdict and the names of the failed sections; no logs. A cell that a spreadsheet would
// take for a formula (it starts with =, +, -, @, a tab or a carriage return and is not a plain
// number) is written with a leading ' so that it shows as text.
QByteArray ExportCsv(const std::vector<TRunRecord>& Records);
// The same CSV rules, one row per section: its run, times, clock, figures, first mismatch and
// what failed.
QByteArray ExportSectionsCsv(const std::vector<TRunRecord>& Records);
// JUnit XML as CI servers read it: one test suite per run (named for its station, serial and
// uid; the run's facts as its properties), one test case per planned section with a class name
// that is the same on every board ("brenlo.fast.Test2"). A measurement beyond its limits is a
// failure, a lock-up, a failed device call or a disconnection an error, a planned section that
// did not run skipped with why; the section's result-log lines are its system-out. A character
// XML 1.0 cannot hold (a C0 control other than TAB, LF and CR, U+FFFE, U+FFFF, a lone
// surrogate) is written as U+FFFD.
QByteArray ExportJUnit(const std::vector<TRunRecord>& Records);

// The runs in one of the --export formats: "json", "csv", "csv-sections" or "junit" (anything
// else is JSON).
QByteArray ExportBytes(const QString& Format, const std::vector<TRunRecord>& Records);
// Whether that format writes the logs (JUnit: the result log), which a selection for the others can leave unread.
bool ExportHasLogs(const QString& Format);
// Whether it writes the detail log too (JSON alone).
bool ExportHasDetailLog(const QString& Format);

// One of the --export formats written as the runs come: Begin, Page for each page of runs in
// their order, End. The bytes are ExportBytes's for all the pages' runs together, however they
// are paged, and at most a page's worth is held: a selection of any size is written in the
// memory of one page. Each step is false once the device refused a write (its errorString
// says why); nothing is written after that.
class TExportWriter {
public:
    virtual ~TExportWriter() = default;
    virtual bool Begin() = 0;
    virtual bool Page(const std::vector<TRunRecord>& Runs) = 0;
    virtual bool End() = 0;
};
// The writer of Format (as ExportBytes names them) into Out, which stays the caller's.
std::unique_ptr<TExportWriter> NewExportWriter(const QString& Format, QIODevice* Out);

// The cell as a spreadsheet-safe CSV field (see ExportCsv).
QString CsvCell(const QString& Text);

// Writes Bytes to Path: "-" is Stdout; a path that exists and is not a regular file (a pipe,
// a device, /dev/stdout) is written into and never replaced; otherwise the file is written
// whole or not at all (an existing file is replaced only once the new one is complete).
// False with a one-line reason.
bool WriteExportFile(const QString& Path, const QByteArray& Bytes, QString* Error,
                     FILE* Stdout = stdout);
// The same for a document written as it comes: Write writes it into the device it is given
// ("-" and a pipe, device or terminal take the bytes as they come; a file is a temporary one
// beside Path, renamed over it once Write and the last write succeeded and removed otherwise,
// so that a failure midway leaves the old file as it was). Write returns false to stop, with
// its own reason in Error when it has one (a read that failed), which is passed on; otherwise
// the device's refusal is the one-line reason, as WriteExportFile gives it.
bool WriteExportStream(const QString& Path,
                       const std::function<bool(QIODevice& Out, QString* Error)>& Write,
                       QString* Error, FILE* Stdout = stdout);

// A second program writing to the station's records database: waits until the GO file
// exists, so that it starts together with its siblings, then writes COUNT records with the
// serials TAG-0 ... TAG-(COUNT-1). Prints every line the store gave for a record it could not
// store; exits 0 only when every record reached the database.
//   records-writer-child DATABASE COUNT TAG GO
#include "records/RecordStore.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: records-writer-child DATABASE COUNT TAG GO\n");
        return 2;
    }
    const int count = args[2].toInt();
    while (!QFile::exists(args[4]))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    int failures = 0;
    {
        TRecordStore store;
        const auto open = store.Open(args[1], 30000);
        if (!open.Ok) {
            std::fprintf(stderr, "open: %s\n", qPrintable(open.Error));
            return 1;
        }
        QObject::connect(&store, &TRecordStore::RecordNotStored, [&](const QString& line) {
            std::fprintf(stderr, "%s\n", qPrintable(line));
            ++failures;
        });
        for (int i = 0; i < count; ++i) {
            TRunRecord record;
            record.Station = args[3].toStdString();
            record.Serial = QStringLiteral("%1-%2").arg(args[3]).arg(i).toStdString();
            record.StartUtc = record.EndUtc = QDateTime::currentDateTimeUtc();
            record.Verdict = i % 3 ? rvPass : rvFail;
            record.Sections.resize(1);
            record.Sections[0].Name = SectionFastDio;
            record.Sections[0].Verdict = record.Verdict == rvPass ? svPass : svFail;
            record.ResultLog = {"Overall: ", ""};
            store.Write(record);
        }
        store.Flush();
    }
    return failures == 0 ? 0 : 1;
}

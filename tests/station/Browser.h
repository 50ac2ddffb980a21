/*
 * Runs the installed chromium on one local file, once or twice, and gathers the results in a
 * TBrowserView. The first run prints the DOM to standard output and leaves a JSON network log in
 * the scratch folder, which is then filtered down to the page's own requests. The optional second
 * run loads the page again for the screenshot. The first step that fails sets Error and returns
 * with Ok still false, so Ok has to be checked before the other fields are used.
 */
#pragma once
// A page opened in Debian's headless Chromium as a user's browser would open it: its DOM after
// loading, a screenshot, and the requests the page itself made (from the browser's network
// log; the browser's own background requests are not the page's and are left out).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <unistd.h>

#include <string>

struct TBrowserView {
    bool Ok = false;
    std::string Error;
    QString Dom;
    // In log order; a URL requested twice is listed twice.
    QStringList PageRequests;  // URLs the page asked for beyond its own file
    qint64 ScreenshotBytes = 0;
};

// The profile, log and screenshot have fixed names inside Scratch, so calls running at the same
// time need separate folders.
inline TBrowserView OpenInBrowser(const QString& File, const QString& Scratch,
                                  bool Screenshot = true)
{
    TBrowserView view;
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        view.Error = "chromium is not installed (tools/install-deps.sh installs it)";
        return view;
    }
    QStringList common{QStringLiteral("--headless"),
                       QStringLiteral("--disable-gpu"),
                       QStringLiteral("--no-first-run"),
                       QStringLiteral("--disable-background-networking"),
                       QStringLiteral("--disable-component-update"),
                       QStringLiteral("--disable-sync"),
                       QStringLiteral("--user-data-dir=") + Scratch + QStringLiteral("/profile")};
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0)
        common << QStringLiteral("--no-sandbox");
    // Kept as a string because the log filter below compares against it to leave out the load of
    // the page itself.
    const QString url = QUrl::fromLocalFile(QFileInfo(File).absoluteFilePath()).toString();
    const auto run = [&](const QStringList& Args, QByteArray* Out) {
        QProcess process;
        process.start(chromium, common + Args + QStringList{url});
        // The wait also returns false when the program could not start; a crash is caught by
        // exitStatus, since exitCode means nothing then.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            process.kill();
            process.waitForFinished();
            view.Error = "chromium failed: " + process.readAllStandardError().toStdString();
            return false;
        }
        if (Out)
            *Out = process.readAllStandardOutput();
        return true;
    };
    const QString netLog = Scratch + QStringLiteral("/net-log.json");
    QByteArray dom;
    if (!run({QStringLiteral("--log-net-log=") + netLog, QStringLiteral("--dump-dom")}, &dom))
        return view;
    view.Dom = QString::fromUtf8(dom);

    QFile log(netLog);
    if (!log.open(QIODevice::ReadOnly)) {
        view.Error = "no network log";
        return view;
    }
    QJsonParseError error{};
    const QJsonObject net = QJsonDocument::fromJson(log.readAll(), &error).object();
    // A failed parse yields an empty object, which would otherwise pass for a page that requested
    // nothing.
    if (error.error != QJsonParseError::NoError) {
        view.Error = "the network log is not JSON: " + error.errorString().toStdString();
        return view;
    }
    // Events carry their type as a number, and the log's own constants map names to those numbers.
    // The fallback is -1 because an event without a type reads as 0 below.
    const int startJob = net[QStringLiteral("constants")][QStringLiteral("logEventTypes")]
                            [QStringLiteral("URL_REQUEST_START_JOB")]
                                .toInt(-1);
    for (const auto& event : net[QStringLiteral("events")].toArray()) {
        const QJsonObject e = event.toObject();
        const QJsonObject params = e[QStringLiteral("params")].toObject();
        // A file page's origin is opaque: its own requests name the initiator "null".
        const QString initiator = params[QStringLiteral("initiator")].toString();
        const QString target = params[QStringLiteral("url")].toString();
        // A request logged without an initiator gives an empty string here and is dropped.
        if (e[QStringLiteral("type")].toInt() == startJob &&
            (initiator == QLatin1String("null") || initiator.startsWith(QLatin1String("file:"))) &&
            target != url)
            view.PageRequests << target;
    }
    if (Screenshot) {
        const QString shot = Scratch + QStringLiteral("/screenshot.png");
        if (!run({QStringLiteral("--screenshot=") + shot, QStringLiteral("--window-size=1280,2400")},
                 nullptr))
            return view;
        // Stays 0 if chromium exited normally but wrote no file.
        view.ScreenshotBytes = QFileInfo(shot).size();
    }
    view.Ok = true;
    return view;
}

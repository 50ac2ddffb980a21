#pragma once
// One of the programs started as a user starts it, with its exit status and both outputs.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

struct TProgramResult {
    int Status = -1;  // -1 when it crashed or did not end
    std::string Out;
    std::string Err;
};

inline TProgramResult RunProgram(const QString& Program, const QStringList& Args,
                                 const QString& Folder, const QByteArray& Input = {})
{
    QProcess process;
    process.setWorkingDirectory(Folder);
    process.start(Program, Args);
    if (!Input.isEmpty())
        process.write(Input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    TProgramResult result;
    result.Status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Out = process.readAllStandardOutput().toStdString();
    result.Err = process.readAllStandardError().toStdString();
    return result;
}

#include "script/ScriptFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

bool ReadScriptFile(const std::string& FileName, std::string& Text, std::string& Reason)
{
    QFile file(QFile::decodeName(FileName.c_str()));
    // A folder is no script; the system's own words for it, as for every other reason.
    if (QFileInfo(file).isDir()) {
        Reason = std::strerror(EISDIR);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        Reason = file.errorString().toStdString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        Reason = file.errorString().toStdString();
        return false;
    }
    Text.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

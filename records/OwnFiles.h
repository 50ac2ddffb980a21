#pragma once
// The station's own files: the records folder, the database and its write-ahead log, the
// fallback files. Nobody but the station's user may write what the station reads, so these
// are opened without following a symbolic link and only when the kernel says that they belong
// to the right user and that other users cannot write them; they are created with modes that
// keep other users out whatever the umask.
//
// Stations of several users may share one records folder: it is then a set-group-ID folder of
// their group (docs/records.md: "Sharing a records folder"). What one station creates there, the
// others of that group may write too, and nobody else.
#include <QString>

#include <sys/types.h>

// Who may have made a file that the station reads or writes.
enum class TFileOwner {
    StationUser,       // only the user the station runs as
    StationUserOrGroup // also a user of the shared folder's group, in a shared folder
};

// Makes Folder and the folders above it that are missing: 0700, or 02770 inside a shared
// folder, whatever the umask. False with a one-line reason.
bool MakeOwnFolder(const QString& Folder, QString* Error);

// The mode a new file in Folder gets: 0600, or 0660 in a shared folder.
mode_t OwnFileMode(const QString& Folder);

// Opens Path with Flags (O_RDONLY, O_WRONLY | O_APPEND, ...) without following a symbolic link
// and without waiting on a named pipe; with Create, a missing file is made with OwnFileMode.
// The file must be a regular file of Owner that other users cannot write. Returns the
// descriptor, or -1 with a short reason for the caller to put beside the file's name ("a
// symbolic link", "owned by user nobody", "writable by other users", or the system's error).
int OpenOwnFile(const QString& Path, int Flags, bool Create, TFileOwner Owner, QString* Error);

// Why the file at Path must not be used (empty when it may, or when there is none): the same
// rule as OpenOwnFile, looked at without opening it.
QString OwnFileRefusal(const QString& Path, TFileOwner Owner);

#pragma once
// One copy of the production tool per station: two copies would both poll and close every
// device index ten times a second and disturb each other's runs.
#include <QLockFile>

#include <memory>
#include <string>

class TInstanceLock {
public:
    // The lock file in the user's runtime folder.
    static std::string FilePath();

    // Takes the lock, or says in Error (one line) which process holds it or why it cannot be
    // taken. A lock left by a copy that ended without releasing it is taken over. Needs
    // QCoreApplication, whose application name is kept in the lock.
    bool Take(std::string& Error);

private:
    std::unique_ptr<QLockFile> Lock;  // released when the program ends
};

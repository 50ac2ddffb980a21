#pragma once
// One copy of the production tool per machine: two copies, even of two operators' accounts,
// would both poll and close every device index ten times a second and disturb each other's
// runs. The lock is an advisory lock (flock) on a file that is never removed, so a copy that
// ends in any way, a crash included, leaves nothing to clean up. Beside it, the copy with a
// window listens on a local socket, through which a second start asks it to come forward.
// The lock lives in a folder that only the users allowed to run the station can write, so
// that no other user can take it or spoil it; what an allowed user leaves there is checked
// against what the kernel says of it, and a lock file that would let others in is refused.
#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

class TInstanceLock {
public:
    TInstanceLock();
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // The folder of the lock: /run/brenlo-fast-test, which the package makes (root:brenlo,
    // 3770), shared by the members of group brenlo; where it does not exist, the user's
    // runtime folder ($XDG_RUNTIME_DIR), and one copy then runs per user session. Empty when
    // there is neither. BRENLO_LOCK_DIR names another folder (a test's own).
    static std::string Folder();
    // Folder()/brenlo-fast-test.lock; it holds the holder's process, program and host.
    static std::string FilePath();
    // Folder()/brenlo-fast-test.socket: the holder's window listens there.
    static std::string SocketPath();

    // Takes the lock, or says in Error (one line) which process (and, when it is another's,
    // which user) holds it, or why it cannot be taken. When another copy holds it, asks that
    // copy's window to come forward and says whether it did (*Raised).
    bool Take(std::string& Error, bool* Raised = nullptr);

    // With the lock taken: answers later starts' requests by calling Raise on the window
    // thread. Needs QCoreApplication.
    void ServeRaiseRequests(std::function<void()> Raise);

private:
    int Fd = -1;
    unsigned FolderGroup = 0;  // the group of a shared folder, which may use its socket
    bool SharedFolder = false;
    std::unique_ptr<QLocalServer> Server;
};

// Brings Window forward as a second start asks: shown, not minimised, on top and active.
class QWidget;
void RaiseWindow(QWidget& Window);

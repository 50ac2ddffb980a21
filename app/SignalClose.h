#pragma once
// SIGTERM, SIGINT and SIGHUP (a shutdown, a service stop, Ctrl+C, a closed terminal) take the
// same way out as closing the window: a run in progress ends first, its record is stored, the
// records are written and checkpointed and the one-copy lock is released as the program
// returns from main. Without this the signal ends the process where it stands.
#include <QObject>

#include <functional>

class QSocketNotifier;

class TSignalClose final : public QObject {
public:
    // Installs the handlers. OnSignal runs on this object's thread from its event loop (or a
    // run's processEvents), once per signal; a signal that arrives while no events are
    // processed waits until they are. Needs QCoreApplication. One object at a time.
    explicit TSignalClose(std::function<void()> OnSignal);
    // Gives the three signals back their default action.
    ~TSignalClose() override;
    TSignalClose(const TSignalClose&) = delete;
    TSignalClose& operator=(const TSignalClose&) = delete;

private:
    std::function<void()> OnSignal;
    QSocketNotifier* Notifier = nullptr;
    int ReadFd = -1;
};

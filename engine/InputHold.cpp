#include "engine/InputHold.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>

#include <utility>
#include <vector>

namespace {
struct TKeptCall {
    QPointer<QObject> Context;
    std::function<void()> Call;
};

struct THeldInput {
    int Holds = 0;                // TUserInputHold objects alive
    std::vector<TKeptCall> Kept;  // oldest first
};

THeldInput& Held()
{
    static THeldInput held;  // window thread only
    return held;
}
}  // namespace

TUserInputHold::TUserInputHold() { ++Held().Holds; }

TUserInputHold::~TUserInputHold()
{
    THeldInput& held = Held();
    if (--held.Holds > 0)
        return;
    // Posted rather than called: like the input the window system kept, each runs when events
    // are next processed, so a call that starts a run lets the later ones in where that run
    // processes events.
    for (TKeptCall& kept : std::exchange(held.Kept, {}))
        if (kept.Context)
            QMetaObject::invokeMethod(kept.Context.data(), std::move(kept.Call),
                                      Qt::QueuedConnection);
}

bool UserInputHeld() { return Held().Holds > 0; }

void ProcessWindowEvents()
{
    QCoreApplication::processEvents(UserInputHeld() ? QEventLoop::ExcludeUserInputEvents
                                                    : QEventLoop::AllEvents);
}

bool KeepWhileUserInputHeld(QObject* Context, std::function<void()> Call)
{
    if (!UserInputHeld())
        return false;
    Held().Kept.push_back({Context, std::move(Call)});
    return true;
}

#pragma once
// Who may stream on a board. A run owns the boards' streams: it opens, clocks and closes them
// on the window thread, and its workers only transfer (and close their own stream when their
// body ends). Each device index carries a generation: a worker is handed the generation of
// its board when it is made, and everything it asks of the library afterwards goes through
// the gate below, which refuses a frame or a close from an earlier generation before it
// reaches the library. A new run, and the giving up of a worker, move the board on to a new
// generation, so that a transfer which returns after its run gave up on it can neither go on
// with more frames nor close a stream a later run has opened.
#include <cstdint>

struct TStreamTicket {
    uint32_t Device;
    uint32_t Generation;
};

// Window thread: a ticket for the present generation of Device's stream.
TStreamTicket StreamTicket(uint32_t Device);
// Window thread: every ticket issued for Device so far is refused from now on. A transfer
// already inside the library stays counted until it returns.
void RetireStreams(uint32_t Device);
// Any thread: the workers' calls on Device that are inside the library at this moment.
int32_t TransfersInside(uint32_t Device);

// Any thread: the workers' way to the library. False, without a call, when the ticket's
// generation has passed (the worker then ends); otherwise Status is the library's answer.
bool GatedStreamFrame(const TStreamTicket& Ticket, uint32_t WordCount, uint16_t* pData,
                      uint32_t* pBytesTransferred, uint32_t& Status);
bool GatedStreamClose(const TStreamTicket& Ticket);

class TBoardState;
class TRunControls;

// The streams of one run, made by the run driver on the window thread before it touches a
// board. It retires every earlier ticket of the run's two boards, so nothing of an earlier run
// can start on them any more, and then lets the run wait for a transfer an earlier run left
// inside the library.
class TStreamSession {
public:
    // BoardState names the boards in the lines; it outlives the session.
    TStreamSession(const TBoardState& BoardState, uint32_t Reference, uint32_t UnderTest);

    // Waits, the window answering meanwhile, until no transfer of an earlier run holds either
    // board. While it waits the result log has one line that names the busy board (taken away
    // again when the run goes on) and the
    // detection poll is stopped (it would close the boards and may change them); false, with a
    // second line and the poll running again, when the transfer has not returned within the
    // bound: the run is refused.
    bool AwaitEarlierTransfers(TRunControls& Controls);

private:
    const TBoardState& BoardState;
    uint32_t Boards[2];
};

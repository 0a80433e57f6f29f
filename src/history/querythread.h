#pragma once

#include <mutex>

#include "pgsocket.h"

class QThread;

namespace qrd::history {

// The socket of a query thread's PostgreSQL connection while it is open, so that its window,
// once closed, can cut a query that waits on a server that does not answer. The thread closes
// its connection under the lock, so that the socket is never cut once closed.
struct QuerySocket {
    std::mutex mutex;
    Socket socket = kNoSocket;
};

// Ends a window's query thread from the window's side, each wait bounded by `waitMs`: asked to
// end, then its connection cut if it still waits on a server, then, if a query still has not
// returned, left to end by itself (the thread deletes itself once it has). `thread` is not to
// be used afterwards.
void StopQueryThread(QThread* thread, QuerySocket& socket, int waitMs);

}  // namespace qrd::history

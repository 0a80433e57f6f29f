#include "querythread.h"

#include <QDeadlineTimer>
#include <QThread>

namespace qrd::history {

void StopQueryThread(QThread* thread, QuerySocket& socket, int waitMs) {
    thread->requestInterruption();
    thread->quit();
    if (thread->wait(QDeadlineTimer(waitMs))) {
        delete thread;
        return;
    }
    {
        const std::lock_guard lock(socket.mutex);
        if (socket.socket != kNoSocket) CutSocket(socket.socket);
    }
    if (thread->wait(QDeadlineTimer(waitMs))) {
        delete thread;
        return;
    }
    // The runner (with its connection) goes with the thread once the query returns; its answer
    // has nobody to reach by then.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

}  // namespace qrd::history

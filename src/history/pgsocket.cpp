// Before anything that brings in windows.h, which it includes itself and must precede.
#ifdef _WIN32
#include <winsock2.h>
#endif

#include "pgsocket.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#ifndef _WIN32
#include <dlfcn.h>
#include <sys/socket.h>
#endif

namespace qrd::history {

// Found through the libpq the driver plugin loaded, so that the program needs no libpq of its
// own to build.
Socket PostgresSocket(QSqlDatabase& db) {
    if (!db.driver()) return kNoSocket;
    const QVariant handle = db.driver()->handle();
    // Qt 6 names the type as the compiler sees it (libpq's PGconn is a typedef of pg_conn).
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return kNoSocket;
    void* connection = *static_cast<void* const*>(handle.constData());
    using PQsocket = int (*)(const void*);
#ifdef _WIN32
    const HMODULE libpq = GetModuleHandleW(L"libpq.dll");
    const auto socketOf =
        libpq
            ? reinterpret_cast<PQsocket>(reinterpret_cast<void*>(GetProcAddress(libpq, "PQsocket")))
            : nullptr;
#else
    void* libpq = dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD);
    const auto socketOf = libpq ? reinterpret_cast<PQsocket>(dlsym(libpq, "PQsocket")) : nullptr;
    if (libpq) dlclose(libpq);
#endif
    if (!socketOf || !connection) return kNoSocket;
    const int socket = socketOf(connection);
    return socket < 0 ? kNoSocket : Socket(socket);
}

void CutSocket(Socket socket) {
#ifdef _WIN32
    ::shutdown(SOCKET(socket), SD_BOTH);
#else
    ::shutdown(int(socket), SHUT_RDWR);
#endif
}

}  // namespace qrd::history

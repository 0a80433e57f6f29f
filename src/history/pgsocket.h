#pragma once

#include <cstdint>

class QSqlDatabase;

namespace qrd::history {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// The socket under a PostgreSQL connection (kNoSocket for any other), so that another thread
// can cut a connection whose server stopped answering: libpq itself waits on it without any
// bound.
Socket PostgresSocket(QSqlDatabase& db);
// Shuts the socket down both ways, so that a statement waiting on it fails at once. The caller
// makes sure the connection is not closed meanwhile.
void CutSocket(Socket socket);

}  // namespace qrd::history

#include "console.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>

#include <cstdio>
#endif

namespace qrd {

#ifdef Q_OS_WIN

namespace {

// A stream the program was started with: redirected by the starter to a file or a pipe.
bool HasHandle(FILE* stream) {
    const int fd = _fileno(stream);
    return fd >= 0 && _get_osfhandle(fd) >= 0;
}

}  // namespace

void AttachToParentConsole(int argc, char**) {
    // Any argument is for the command line, a misspelled one too, whose usage error must be seen.
    if (argc < 2 || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!HasHandle(stdout)) std::freopen("CONOUT$", "w", stdout);
    if (!HasHandle(stderr)) std::freopen("CONOUT$", "w", stderr);
    if (!HasHandle(stdin)) std::freopen("CONIN$", "r", stdin);
}

#else

void AttachToParentConsole(int, char**) {}

#endif

}  // namespace qrd

#pragma once

namespace qrd {

// A Windows program built as a GUI program, as qrdtool.exe is, starts without a console, so
// what it prints would go nowhere. A run given any argument ("--version", "--run", a misspelled
// option ...) attaches to the console of the program that started it (cmd, PowerShell) and
// prints there; output that was redirected to a file or a pipe stays where it was sent. Does
// nothing elsewhere, and on Windows when no argument is given or the starter has no console.
void AttachToParentConsole(int argc, char** argv);

}  // namespace qrd

#pragma once

#include <QString>

namespace qrd {

// One text field of a CSV file the program writes: quoted when it holds a comma, a quote or a
// line end. Text that a spreadsheet would take for a formula (it starts with =, +, -, @, a tab
// or a carriage return) is given a leading ' inside the quotes, so that it is shown, never
// run: a reader's serial number or a file name is whatever someone wrote. Numbers the program
// formats itself are written as they are, not through this.
QString CsvField(const QString& text);

}  // namespace qrd

#pragma once

#include <QStringList>

class QCoreApplication;

namespace qrd {

// Where Qt's own translations may stand: Qt's translations folder, then a "translations" folder
// beside the program (where a copy that ships with the program puts them).
QStringList QtTranslationFolders();

// Qt's own texts (the buttons of message boxes, its file dialog, the menu of every text field)
// in Chinese, like the rest of the window, from the first folder that holds "qtbase_zh_CN".
// Without the file Qt keeps its English texts: false, and nothing changes.
bool LoadQtTranslation(QCoreApplication& app, const QStringList& folders = QtTranslationFolders());

}  // namespace qrd

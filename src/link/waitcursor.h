#pragma once

#include <QCursor>
#include <QGuiApplication>

namespace qrd {

// The wait cursor while the window is blocked on the port. Scoped, so a return or an exception
// in the middle of an exchange or a probe cannot leave it behind; without a GUI application
// (unit tests, benchmarks, tools) it does nothing.
class WaitCursor {
  public:
    // qGuiApp casts whatever application there is; a console QCoreApplication is no GUI one.
    WaitCursor() : shown_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (shown_) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor() {
        if (shown_) QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

  private:
    bool shown_;
};

}  // namespace qrd

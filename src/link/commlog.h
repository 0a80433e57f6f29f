#pragma once

#include <QString>

namespace qrd {

// The communication log every exchange writes to.
class CommLog {
  public:
    virtual ~CommLog() = default;
    virtual void append(const QString& text) = 0;
    virtual void clear() = 0;
    virtual QString text() const = 0;
    // Brings the newest line into view.
    virtual void showEnd() {}
};

// A log held in memory; the log pane appends to its widget instead.
class StringCommLog final : public CommLog {
  public:
    void append(const QString& text) override { text_ += text; }
    void clear() override { text_.clear(); }
    QString text() const override { return text_; }

  private:
    QString text_;
};

}  // namespace qrd

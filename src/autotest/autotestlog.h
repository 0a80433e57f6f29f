#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace qrd {

// Why a line did not reach the autotest log: the file and the system's words.
struct LogFailure {
    QString path;
    QString reason;
};

// Where the continuous test writes its lines, one at a time.
class AutotestLineSink {
  public:
    virtual ~AutotestLineSink() = default;
    // Appends `line` and CR LF; nullopt when it was written.
    virtual std::optional<LogFailure> appendLine(const QString& line) = 0;
};

// Today's date in the system's short format; asked at every write.
using ShortDateSource = std::function<QString()>;
QString SystemShortDate();

// "QRDTOOLAutotest", the date and ".txt"; a character of the date that a file name cannot hold
// on some system ("/", "\", ":" and the like) becomes "-".
QString AutotestFileName(const QString& shortDate);

// The program's folder when a file can be created there, otherwise `fallbackFolder` (made if
// missing).
QString ChooseAutotestFolder(const QString& programFolder, const QString& fallbackFolder);
// The program's folder or the user's application-data folder.
QString DefaultAutotestFolder();

// The per-day log of the continuous test. Every line opens the file of the current date,
// appends and closes it again, so lines written after midnight go to the next day's file.
// Text is in the system's 8-bit code page.
class AutotestLog final : public AutotestLineSink {
  public:
    AutotestLog(QString folder, ShortDateSource date);

    const QString& folder() const { return folder_; }
    QString currentPath() const;

    // The current day's file anew, former content dropped, with its three opening lines.
    std::optional<LogFailure> create();
    std::optional<LogFailure> appendLine(const QString& line) override;

  private:
    std::optional<LogFailure> write(const QString& text, bool anew);

    QString folder_;
    ShortDateSource date_;
};

// Starts the desktop's text viewer on a file without waiting for it; the reason on failure.
std::optional<QString> OpenInTextViewer(const QString& path);

}  // namespace qrd

#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QLockFile;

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
// on some system ("/", "\", ":" and the like) becomes "-". The n-th run of the same day at
// once (n from 2) writes "QRDTOOLAutotest<date>(n).txt".
QString AutotestFileName(const QString& shortDate, int run = 1);

// The program's folder when a file can be created there, otherwise `fallbackFolder` (made if
// missing).
QString ChooseAutotestFolder(const QString& programFolder, const QString& fallbackFolder);
// The program's folder or the user's application-data folder.
QString DefaultAutotestFolder();

// The per-day log of the continuous test. Every line opens the file of the current date,
// appends and closes it again, so lines written after midnight go to the next day's file.
// Text is in the system's 8-bit code page.
//
// Several readers on one workstation run one program each, often from one folder: a run owns
// the file it writes through a lock beside it ("<file>.lock", held until release()). A day's
// file that another live run holds is left alone and the next free "(n)" name is written
// instead; a lock whose program has ended (a crash) is taken over.
class AutotestLog final : public AutotestLineSink {
  public:
    AutotestLog(QString folder, ShortDateSource date);
    ~AutotestLog() override;

    const QString& folder() const { return folder_; }
    // The file lines go to now: the one this log holds for today's date, else the day's name.
    QString currentPath() const;
    // True when currentPath() is not the day's usual name (another run holds that one).
    bool besideAnotherRun() const;

    // The current day's file anew, former content dropped, with its three opening lines.
    std::optional<LogFailure> create();
    std::optional<LogFailure> appendLine(const QString& line) override;
    // Lets other runs have the file again.
    void release();

  private:
    // Locks the first name of the date no other live run holds.
    void own(const QString& date);
    std::optional<LogFailure> write(const QString& text, bool anew);
    QString today() const;

    QString folder_;
    ShortDateSource date_;
    QString ownedDate_;
    QString ownedPath_;
    std::unique_ptr<QLockFile> lock_;
};

// Starts the desktop's text viewer on a file without waiting for it; the reason on failure.
std::optional<QString> OpenInTextViewer(const QString& path);

}  // namespace qrd

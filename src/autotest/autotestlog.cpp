#include "autotestlog.h"

#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryFile>
#include <QUrl>

#include "linktexts.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace qrd {

namespace {

const QString kFilePrefix = QStringLiteral("QRDTOOLAutotest");
const QString kFileSuffix = QStringLiteral(".txt");
const QString kFirstLine = QStringLiteral("这个文件是QRD640自动测试产生的记录文件");

bool UnsafeInFileName(QChar c) {
    // The characters Windows refuses, so a name made here is valid wherever the log is copied.
    static const QString kUnsafe = QStringLiteral("/\\:*?\"<>|");
    return c.unicode() < 0x20 || kUnsafe.contains(c);
}

bool CanCreateFileIn(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("qrdtool-probe-XXXXXX")));
    return probe.open();
}

}  // namespace

QString SystemShortDate() {
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

QString AutotestFileName(const QString& shortDate, int run) {
    QString date = shortDate;
    for (QChar& c : date)
        if (UnsafeInFileName(c)) c = QLatin1Char('-');
    const QString count = run > 1 ? QStringLiteral("(%1)").arg(run) : QString();
    return kFilePrefix + date + count + kFileSuffix;
}

QString ChooseAutotestFolder(const QString& programFolder, const QString& fallbackFolder) {
    if (CanCreateFileIn(programFolder)) return programFolder;
    QDir().mkpath(fallbackFolder);
    return fallbackFolder;
}

QString DefaultAutotestFolder() {
    return ChooseAutotestFolder(QCoreApplication::applicationDirPath(),
                                QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

AutotestLog::AutotestLog(QString folder, ShortDateSource date)
    : folder_(std::move(folder)), date_(std::move(date)) {}

AutotestLog::~AutotestLog() = default;

QString AutotestLog::today() const {
    return date_ ? date_() : SystemShortDate();
}

QString AutotestLog::currentPath() const {
    const QString date = today();
    if (lock_ && date == ownedDate_) return ownedPath_;
    return QDir(folder_).filePath(AutotestFileName(date));
}

bool AutotestLog::besideAnotherRun() const {
    return currentPath() != QDir(folder_).filePath(AutotestFileName(today()));
}

void AutotestLog::own(const QString& date) {
    release();
    // Enough for a rack of readers; past it the last name is shared, as before locking.
    constexpr int kMostRuns = 99;
    for (int run = 1; run <= kMostRuns; ++run) {
        const QString path = QDir(folder_).filePath(AutotestFileName(date, run));
        auto lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
        // Held for as long as the run lasts: only a lock whose program has ended is stale.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            ownedDate_ = date;
            ownedPath_ = path;
            lock_ = std::move(lock);
            return;
        }
        // A folder where no lock can be made (read-only, missing) is for the write to report.
        if (lock->error() != QLockFile::LockFailedError) return;
    }
}

void AutotestLog::release() {
    if (lock_) lock_->unlock();
    lock_.reset();
    ownedDate_.clear();
    ownedPath_.clear();
}

std::optional<LogFailure> AutotestLog::create() {
    own(today());
    return write(kFirstLine + text::kCrLf + text::kCrLf + text::kCrLf, true);
}

std::optional<LogFailure> AutotestLog::appendLine(const QString& line) {
    // After midnight the run goes on in a file of the new date, owned like the first.
    if (lock_ && today() != ownedDate_) own(today());
    return write(line + text::kCrLf, false);
}

std::optional<LogFailure> AutotestLog::write(const QString& text, bool anew) {
    const QString path = currentPath();
    QFile file(path);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (anew ? QIODevice::Truncate : QIODevice::Append);
    if (!file.open(mode)) return LogFailure{path, file.errorString()};
    QStringEncoder encode(QStringEncoder::System);
    const QByteArray bytes = encode(text);
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    if (!written || file.error() != QFileDevice::NoError)
        return LogFailure{path, file.errorString()};
    return std::nullopt;
}

std::optional<QString> OpenInTextViewer(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return QStringLiteral("%1: No such file").arg(path);
#ifdef Q_OS_WIN
    // The path is one argument; no shell sees it. Notepad opens maximised, and in front: a
    // program started by the one in front may take the foreground.
    QProcess notepad;
    notepad.setProgram(QStringLiteral("notepad.exe"));
    notepad.setArguments({QDir::toNativeSeparators(info.absoluteFilePath())});
    notepad.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        arguments->startupInfo->wShowWindow = SW_SHOWMAXIMIZED;
    });
    AllowSetForegroundWindow(ASFW_ANY);
    if (notepad.startDetached()) return std::nullopt;
    return QStringLiteral("notepad.exe could not be started");
#else
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath())))
        return std::nullopt;
    return QStringLiteral("no text viewer could be started for %1").arg(path);
#endif
}

}  // namespace qrd

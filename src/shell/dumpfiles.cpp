/*
 * Moves card images between files and the card pages, and formats addresses and bytes for display.
 * Opening runs from the file dialog through ReadDumpFile to ParseMemoryImage; saving runs from the
 * dialog through WriteDumpFile to SaveWholeFile. SaveWholeFile reports a failure only to its
 * caller, while the functions around it show the warning and return an empty or false result, so
 * their callers stop without a second message. A cancelled dialog ends the work silently.
 */
#include "dumpfiles.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStringList>

#include "carddumps.h"
#include "hex.h"
#include "linktexts.h"

namespace qrd {

FileDialogOptions DumpDialog(const QString& title, const QString& filterName,
                             const QString& filterPattern, const QString& defaultSuffix) {
    FileDialogOptions options;
    options.title = title;
    options.filterName = filterName;
    options.filterPattern = filterPattern;
    options.defaultSuffix = defaultSuffix;
    return options;
}

std::optional<QByteArray> ReadDumpFile(Prompter& prompter, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        prompter.warning(QStringLiteral("警告"),
                         QStringLiteral("无法打开文件 %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    return file.readAll();
}

void SaveBinaryImage(Prompter& prompter, const std::optional<QByteArray>& image,
                     const QString& doneTitle) {
    // Checked before the dialog, so the user is not asked for a file name with nothing to save. An
    // optional that holds an empty array counts as read.
    if (!image) {
        prompter.warning(text::kWarningTitle, QStringLiteral("请先读整卡"));
        return;
    }
    const auto path = prompter.saveFileName(
        DumpDialog(QStringLiteral("保存整卡数据"), QStringLiteral("二进制映像"),
                   QStringLiteral("*.bin"), QStringLiteral("bin")));
    // WriteDumpFile has already shown the reason when it fails, so the box below follows only a
    // completed write.
    if (!path || !WriteDumpFile(prompter, *path, *image)) return;
    prompter.information(doneTitle, QStringLiteral("已保存 %1 字节到 %2")
                                        .arg(image->size())
                                        .arg(QDir::toNativeSeparators(*path)));
}

std::optional<QByteArray> OpenBinaryImage(Prompter& prompter, const QString& title, int size,
                                          const QString& cardName) {
    const auto path = prompter.openFileName(
        DumpDialog(title, QStringLiteral("二进制映像"), QStringLiteral("*.bin")));
    if (!path) return std::nullopt;
    const auto content = ReadDumpFile(prompter, *path);
    if (!content) return std::nullopt;
    Loaded<QByteArray> loaded = ParseMemoryImage(*content, *path, size, cardName);
    if (!loaded.value) prompter.warning(text::kWarningTitle, loaded.error);
    // A member of a local is not moved implicitly on return; without the move the optional would
    // be copied.
    return std::move(loaded.value);
}

std::optional<SaveFailure> SaveWholeFile(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    // The temporary file goes with `file`; the earlier file was never touched.
    const auto failed = [&file] { return SaveFailure{file.error(), file.errorString()}; };
    // Unbuffered, so that a write the system cuts short is seen here: a buffered QSaveFile
    // loses that failure on its final flush and commits the cut-off file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return failed();
    // With 10 bytes and a first write of 6, done becomes 6 and the next call is given the
    // remaining 4. Empty content skips the loop and commits an empty file.
    for (qint64 done = 0; done < content.size();) {
        // A short write says nothing; the next one fails with the system's reason.
        const qint64 n = file.write(content.constData() + done, content.size() - done);
        // Zero counts as a failure too, because the loop would otherwise never advance.
        if (n <= 0) return failed();
        done += n;
    }
    if (!file.commit()) return failed();
    return std::nullopt;
}

bool WriteDumpFile(Prompter& prompter, const QString& path, const QByteArray& content) {
    const auto failure = SaveWholeFile(path, content);
    if (!failure) return true;
    prompter.warning(
        QStringLiteral("警告"),
        QStringLiteral("无法写入文件 %1: %2").arg(QDir::toNativeSeparators(path), failure->reason));
    return false;
}

QString HexAddress(int address) {
    // Four is a minimum width: 26 gives "001A", but 65536 gives "10000". toUpper is needed because
    // arg writes hexadecimal digits in lower case.
    return QStringLiteral("%1").arg(address, 4, 16, QLatin1Char('0')).toUpper();
}

QString AddressRanges(const std::vector<int>& addresses) {
    QStringList parts;
    // Each pass stretches j to the end of the run that starts at i. For 5, 6, 9 the first pass
    // stops at j = 1 and gives "0005-0006", the second gives "0009". A duplicate is not one higher
    // than its predecessor, so it starts a new part. An empty list gives an empty string.
    for (std::size_t i = 0; i < addresses.size();) {
        std::size_t j = i;
        while (j + 1 < addresses.size() && addresses[j + 1] == addresses[j] + 1) ++j;
        parts << (i == j ? HexAddress(addresses[i])
                         : HexAddress(addresses[i]) + QLatin1Char('-') + HexAddress(addresses[j]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QString HexLines(const QByteArray& bytes) {
    QStringList lines;
    // mid stops at the end of the data, so 20 bytes give a line of 16 at 0000 and one of 4 at
    // 0010.
    for (int at = 0; at < bytes.size(); at += 16)
        lines << HexAddress(at) + QStringLiteral(": ") +
                     BytesToHexSpaced(bytes.mid(at, 16)).trimmed();
    return lines.join(QLatin1Char('\n'));
}

QPlainTextEdit* NewDumpView(const QString& objectName) {
    // Created without a parent, so the caller must put it into a layout or give it a parent to
    // have it deleted.
    auto* view = new QPlainTextEdit;
    view->setObjectName(objectName);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFont(QStringLiteral("Monospace")));
    return view;
}

}  // namespace qrd

#include "ultralightdump.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <memory>

#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "dumpfiles.h"
#include "hex.h"
#include "historyrecorder.h"
#include "linktexts.h"
#include "replytexts.h"
#include "rfpage.h"
#include "rfwork.h"
#include "ultralightpages.h"

namespace qrd {

namespace {

using namespace ultralight;

constexpr int kPages = 16;
constexpr int kImageSize = kPages * kPageSize;
constexpr int kFirstDataPage = 4;

const QString kReadTitle = QStringLiteral("读整卡");
const QString kSaveTitle = QStringLiteral("保存");
const QString kWriteTitle = QStringLiteral("写整卡");
const QString kLockQuestion = QStringLiteral(
    "将写入锁定页(第 2 页)和 OTP 页(第 3 页)。锁定位和 OTP 位一经写入就再也不能清除。真要写吗?");

struct UltralightWhole {
    const CommandContext* context = nullptr;
    QCheckBox* lockPages = nullptr;
    QLabel* result = nullptr;
    QPlainTextEdit* view = nullptr;
    const QLabel* serial = nullptr;
    std::optional<QByteArray> image;

    Prompter& prompter() const { return context->prompter; }
};

// The serial number as pages 0 and 1 hold it (three bytes, the check byte, four bytes), the
// way the activation shows it; empty when those pages were not read.
QString UidOf(const QByteArray& image) {
    if (image.size() < 2 * kPageSize) return {};
    return BytesToHex(image.left(3) + image.mid(kPageSize, kPageSize));
}

// The reader's history keeps what the user was told, never the pages.
void Remember(const UltralightWhole& u, HistoryKind kind, const QString& uid,
              const QString& summary) {
    QJsonObject detail{{QStringLiteral("card"), QStringLiteral("Ultralight")},
                       {QStringLiteral("summary"), summary}};
    const QString known = !uid.isEmpty() ? uid : u.serial ? u.serial->text() : QString();
    if (!known.isEmpty()) detail.insert(QStringLiteral("uid"), known);
    u.context->runner.history().record(kind, detail);
}

// The page's four bytes; nullopt after the reader's or the card's word.
std::optional<QByteArray> ReadPage(UltralightWhole& u, RfWork& work, int page) {
    const RfAnswer a = work.send(kReadPage, PageHead(page));
    if (a.kind != RfAnswer::Positive) {
        work.stop(a);
        return std::nullopt;
    }
    // The card answers four pages to a read; the first is the one asked for.
    const auto data = RfCardData(a.reply, kPageSize);
    if (!RfCardSucceeded(a.reply) || !data) {
        u.prompter().warning(
            text::kWarningTitle,
            QStringLiteral("读第 %1 页: 卡的状态字 %2").arg(page).arg(StatusWordDigits(a.reply)));
        return std::nullopt;
    }
    return data;
}

void ReadWhole(UltralightWhole& u) {
    RfWork work(*u.context);
    QByteArray image;
    for (int page = 0; page < kPages; ++page) {
        const auto data = ReadPage(u, work, page);
        if (!data) break;
        image += *data;
    }
    if (image.isEmpty()) return;
    u.image = image;
    u.view->setPlainText(HexLines(image));
    const bool complete = image.size() == kImageSize;
    const QString summary =
        complete
            ? QStringLiteral("读出 Ultralight 的全部 %1 页").arg(kPages)
            : QStringLiteral("只读出 %1 页, 共 %2 页").arg(image.size() / kPageSize).arg(kPages);
    u.result->setText(summary);
    Remember(u, HistoryKind::CardRead, UidOf(image), summary);
    if (complete) u.prompter().information(kReadTitle, summary);
}

void SaveWhole(UltralightWhole& u) {
    SaveBinaryImage(u.prompter(), u.image, kSaveTitle);
}

// What the card keeps of a write: the lock bytes and OTP bits are only ever set, so a page
// reads back as written when every bit written is set.
bool Kept(int page, const QByteArray& written, const QByteArray& read) {
    if (page != kLockPage && page != kOtpPage) return written == read;
    for (int i = page == kLockPage ? 2 : 0; i < kPageSize; ++i)
        if ((read.at(i) & written.at(i)) != written.at(i)) return false;
    return true;
}

void WriteWhole(UltralightWhole& u) {
    const auto loaded =
        OpenBinaryImage(u.prompter(), kWriteTitle, kImageSize, QStringLiteral("Ultralight"));
    if (!loaded) return;
    const bool lockPages = u.lockPages->isChecked();
    if (lockPages && u.prompter().question(text::kWarningTitle, kLockQuestion,
                                           PromptButtons::OkCancel) != PromptAnswer::Ok)
        return;
    // The lock page last: locking first would refuse the pages after it.
    std::vector<int> pages;
    for (int page = kFirstDataPage; page < kPages; ++page) pages.push_back(page);
    if (lockPages) pages.insert(pages.end(), {kOtpPage, kLockPage});

    RfWork work(*u.context);
    int written = 0;
    int unverified = -1;
    QStringList refused, differs;
    for (int page : pages) {
        const QByteArray data = loaded->mid(page * kPageSize, kPageSize);
        const RfAnswer a = work.send(kWritePage, PageHead(page) + data);
        if (a.kind != RfAnswer::Positive) {
            work.stop(a);
            u.result->setText(QStringLiteral("写整卡在第 %1 页中止").arg(page));
            Remember(u, HistoryKind::CardWritten, {},
                     QStringLiteral("写入 %1 页; ").arg(written) + u.result->text());
            return;
        }
        if (!RfCardSucceeded(a.reply)) {
            refused << QString::number(page);
            continue;
        }
        const auto back = ReadPage(u, work, page);
        if (!back) {
            // The reader or the card has spoken; what was written so far is still worth saying.
            unverified = page;
            break;
        }
        if (Kept(page, data, *back))
            ++written;
        else
            differs << QString::number(page);
    }
    QStringList lines{QStringLiteral("写入 %1 页").arg(written)};
    if (!refused.isEmpty()) lines << QStringLiteral("不可写的页: %1").arg(refused.join(u' '));
    if (!differs.isEmpty()) lines << QStringLiteral("读回不同的页: %1").arg(differs.join(u' '));
    if (unverified >= 0)
        lines << QStringLiteral("第 %1 页写后读不回, 在此中止, 此后的页未写").arg(unverified);
    u.result->setText(lines.join(QStringLiteral("; ")));
    Remember(u, HistoryKind::CardWritten, {}, u.result->text());
    u.prompter().information(kWriteTitle, lines.join(QStringLiteral("\r\n")));
}

}  // namespace

QGroupBox* NewUltralightWholeCardFrame(const CommandContext& context, const QLabel* serial) {
    auto* frame = new QGroupBox(QStringLiteral("整卡操作"));
    frame->setObjectName(QStringLiteral("ULWholeCardFrame"));
    auto* layout = new QVBoxLayout(frame);
    const auto u = std::make_shared<UltralightWhole>();
    u->context = &context;
    u->serial = serial;

    auto* row = new QHBoxLayout;
    AddButton(row, "ULReadWholeBtn", kReadTitle, context,
              [u, &context] { context.runner.openAfterGuard([&] { ReadWhole(*u); }); });
    AddButton(row, "ULSaveWholeBtn", kSaveTitle, context, [u] { SaveWhole(*u); });
    AddButton(row, "ULWriteWholeBtn", kWriteTitle, context,
              [u, &context] { context.runner.openAfterGuard([&] { WriteWhole(*u); }); });
    u->lockPages = new QCheckBox(QStringLiteral("写锁定页和OTP页"));
    u->lockPages->setObjectName(QStringLiteral("ULWriteLockPagesCheck"));
    row->addWidget(u->lockPages);
    u->result = new QLabel;
    u->result->setObjectName(QStringLiteral("ULWholeResult"));
    row->addWidget(u->result, 1);
    layout->addLayout(row);
    u->view = NewDumpView(QStringLiteral("ULWholeView"));
    u->view->setMaximumHeight(120);
    layout->addWidget(u->view);
    return frame;
}

}  // namespace qrd

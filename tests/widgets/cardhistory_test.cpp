/*
 * Performs whole-card reads, writes and comparisons through the page's buttons and checks what the
 * history is told about them. The sim() commands prepare the simulated card, the buttons do the
 * work with files in a temporary directory, and the events end up in the fixture's sink. Each test
 * then looks for exactly one event of each expected kind, checks its JSON detail and searches all
 * collected events for the key, PSC or card data used. The steps build on each other, since the
 * file that is written to the card is the one saved from the preceding read.
 */
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <vector>

#include "collectingsink.h"
#include "files.h"
#include "historyrecorder.h"
#include "rfpagefixture.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// Whole-card work with the reader's history listening.
class CardHistoryTest : public RfPageTest {
  protected:
    // The sink is attached while the port is closed, so it is already listening when the port is
    // opened.
    CardHistoryTest() {
        window->session().link().setPortOpen(false);
        window->session().history().setSink(&sink);
        window->session().link().setPortOpen(true);
    }
    // The files live in the fixture's temporary directory, which is removed together with the
    // test.
    QString path(const char* name) { return dir.filePath(QString::fromLatin1(name)); }

    // Every spelling a secret could take in an event: hex in either case, with or without
    // blanks, and the bytes themselves.
    void expectNowhere(const QByteArray& secret, const char* what) const {
        // For the bytes B7 E2 this looks for "B7E2" and "B7 E2" in the text fields, ignoring case,
        // and for the two raw bytes in data. With no events the loop would pass without checking
        // anything, so the tests first assert that the expected events exist.
        const QString hex = QString::fromLatin1(secret.toHex().toUpper());
        const QString spaced = QString::fromLatin1(secret.toHex(' ').toUpper());
        for (const HistoryEvent& e : sink.events) {
            SCOPED_TRACE(HistoryKindName(e.kind).toStdString());
            for (const QString& field : {e.detail, e.command, e.code, e.serial}) {
                EXPECT_FALSE(field.contains(hex, Qt::CaseInsensitive)) << what;
                EXPECT_FALSE(field.contains(spaced, Qt::CaseInsensitive)) << what;
            }
            EXPECT_FALSE(e.data.contains(secret)) << what;
        }
    }

    QTemporaryDir dir;
    CollectingSink sink;
};

const QByteArray kKey = QByteArray::fromHex("B7E25AC913D4");
const QByteArray kBlock = QByteArray::fromHex("5D8E21F0C7A4936B0E52D9F81C3A6B47");

// Upper case hex with a blank between the bytes, such as "5D 8E 21", the form in which data is
// handed to the sim() commands.
std::string Spaced(const QByteArray& bytes) {
    return bytes.toHex(' ').toUpper().toStdString();
}

// A Mifare card whose sector 2 opens only with a key from the key file: read, written back,
// compared with a dump that differs in one block. Each is one event with the card, the serial
// number the activation showed and the summary, and no key nor block appears in any event.
TEST_F(CardHistoryTest, MifareWholeCardWorkIsRecordedWithoutKeysOrBlocks) {
    insertRfCard("s50");
    const QString uid = shown("RFmessageLabel");
    // A missing "uid" in the event would read as an empty string, so an empty label here would
    // make the later comparison succeed without proving anything.
    ASSERT_FALSE(uid.isEmpty());
    sim("rfkey 2 A " + kKey.toHex().toUpper().toStdString());
    sim("rfblock 1 0 " + Spaced(kBlock));
    WriteContent(path("site.keys"), kKey.toHex().toUpper() + "\nffffffffffff\n");
    // The key file has to be loaded before the read, because sector 2 does not open without the
    // key it contains.
    clickWithFile("MifareKeyFileBtn", path("site.keys"));

    click("MifareReadWholeBtn");
    clickWithFile("MifareSaveWholeBtn", path("card.txt"));
    clickWithFile("MifareWriteWholeBtn", path("card.txt"));
    QByteArray changed = FileContent(path("card.txt"));
    // Makes sure that the block was read and saved. Without it the replacement below would change
    // nothing and the comparison would have no difference to find.
    ASSERT_TRUE(changed.contains(kBlock.toHex().toUpper()));
    // 32 digits 'E' stand for 16 bytes of EE, the length of one block, so the dump keeps its
    // layout and differs from the card in exactly one block.
    changed.replace(kBlock.toHex().toUpper(), QByteArray(32, 'E'));
    WriteContent(path("changed.txt"), changed);
    clickWithFile("MifareCompareWholeBtn", path("changed.txt"));

    const struct {
        HistoryKind kind;
        // Only the beginning is compared, so a summary may go on after it. Sector 0 counts two
        // blocks and the next ones three: each of these sectors has four, the last of which holds
        // the keys, and the very first block of the card is the manufacturer's.
        const char* summary;  // how it begins
    } expected[] = {
        {HistoryKind::CardRead, "读出 16 个扇区, 共 16 个"},
        {HistoryKind::CardWritten,
         "写整卡完成; 扇区 0: 写入 2 块; 扇区 1: 写入 3 块; 扇区 2: 写入 3 块"},
        {HistoryKind::CardCompared, "1 块不同"},
    };
    for (const auto& x : expected) {
        SCOPED_TRACE(HistoryKindName(x.kind).toStdString());
        const std::vector<HistoryEvent> found = sink.of(x.kind);
        // Must be fatal, as found[0] is read next.
        ASSERT_EQ(found.size(), 1u);
        const QJsonObject d = EventDetail(found[0]);
        EXPECT_EQ(d.value(QStringLiteral("card")).toString(), QStringLiteral("Mifare S50"));
        EXPECT_EQ(d.value(QStringLiteral("uid")).toString(), uid);
        EXPECT_TRUE(
            d.value(QStringLiteral("summary")).toString().startsWith(QString::fromUtf8(x.summary)))
            << found[0].detail.toStdString();
    }
    expectNowhere(kKey, "the key");
    expectNowhere(kBlock, "the block read");
    // The compared file's differing block is as confidential as the card's own, and the event that
    // reports "1 块不同" must not quote it.
    expectNowhere(QByteArray(16, '\xEE'), "the block of the file compared");
}

TEST_F(CardHistoryTest, UltralightWholeCardWorkIsRecordedWithTheSerialFromItsPages) {
    insertRfCard("ultralight");
    const QString uid = shown("ULRFmessage");
    const QByteArray page = QByteArray::fromHex("6C19D2A4");
    // Gives page 7 a recognisable content that can be searched for in the events at the end.
    sim("rfpage 7 " + Spaced(page));
    click("ULReadWholeBtn");
    clickWithFile("ULSaveWholeBtn", path("ul.bin"));
    clickWithFile("ULWriteWholeBtn", path("ul.bin"));

    const std::vector<HistoryEvent> read = sink.of(HistoryKind::CardRead);
    const std::vector<HistoryEvent> written = sink.of(HistoryKind::CardWritten);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(EventDetail(read[0]).value(QStringLiteral("card")).toString(), "Ultralight");
    const QByteArray image = FileContent(path("ul.bin"));
    // 16 pages of 4 bytes. The size is settled before the serial number is cut out of the image.
    ASSERT_EQ(image.size(), 64);
    // The seven bytes of pages 0 and 1 without the check byte, as the activation shows them.
    const QString fromPages =
        QString::fromLatin1((image.left(3) + image.mid(4, 4)).toHex().toUpper());
    // The serial number is derived a second time from the saved image: bytes 0 to 2 and 4 to 7,
    // leaving out byte 3. The event, the image and the label shown on activation must all agree.
    EXPECT_EQ(EventDetail(read[0]).value(QStringLiteral("uid")).toString(), fromPages);
    EXPECT_EQ(fromPages, uid) << "the serial number the activation showed";
    EXPECT_EQ(EventDetail(read[0]).value(QStringLiteral("summary")).toString(),
              QStringLiteral("读出 Ultralight 的全部 16 页"));
    // Fewer pages are written than read: an Ultralight's user memory is pages 4 to 15, which makes
    // 12 of the 16.
    EXPECT_EQ(EventDetail(written[0]).value(QStringLiteral("summary")).toString(),
              QStringLiteral("写入 12 页"));
    expectNowhere(page, "a page");
}

// A memory card behind a PSC: the PSC is typed, presented, the card written and read back,
// and neither the PSC nor the memory appears in any event.
TEST_F(CardHistoryTest, MemoryCardWorkIsRecordedWithoutThePscOrTheMemory) {
    const QByteArray psc = QByteArray::fromHex("A7C35E");
    const QByteArray data = QByteArray::fromHex("3F9B62D1E8");
    sim("card ic");
    sim("iccard sle4442");
    sim("iccard psc " + Spaced(psc));
    sim("iccard load 20 " + Spaced(data));
    click("SiemensICUp1");
    const char* fields[] = {"SL4442Pass1", "SL4442Pass2", "SL4442Pass3"};
    // Each of the three fields takes one byte of the PSC as two digits: "A7", "C3" and "5E".
    for (int i = 0; i < 3; ++i)
        find<QLineEdit>(fields[i])->setText(QString::fromLatin1(psc.mid(i, 1).toHex().toUpper()));
    prompter.prompts.clear();

    click("Sle4442ReadWholeBtn");
    clickWithFile("Sle4442SaveWholeBtn", path("m.bin"));
    // The load address 20 given to the simulator is hexadecimal, hence offset 0x20. Finding the
    // data in the saved file proves that it passed through the read, so its absence from the
    // events means something.
    ASSERT_EQ(FileContent(path("m.bin")).mid(0x20, 5), data);
    // The answer has to be queued before the click, because the write asks for confirmation while
    // the click is being handled.
    prompter.answers = {PromptAnswer::Ok};
    clickWithFile("Sle4442WriteWholeBtn", path("m.bin"));

    const std::vector<HistoryEvent> read = sink.of(HistoryKind::CardRead);
    const std::vector<HistoryEvent> written = sink.of(HistoryKind::CardWritten);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(EventDetail(read[0]).value(QStringLiteral("card")).toString(), "SLE4442");
    EXPECT_EQ(EventDetail(read[0]).value(QStringLiteral("summary")).toString(),
              QStringLiteral("读出 SLE4442 的全部 256 字节"));
    // The write covers 252 bytes although the read returned 256, so the two summaries differ in
    // their counts.
    EXPECT_TRUE(EventDetail(written[0])
                    .value(QStringLiteral("summary"))
                    .toString()
                    .startsWith(QStringLiteral("写入 252 字节")))
        << written[0].detail.toStdString();
    expectNowhere(psc, "the PSC");
    expectNowhere(data, "the memory");
}

}  // namespace

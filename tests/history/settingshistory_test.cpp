#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <vector>

#include "collectingsink.h"
#include "files.h"
#include "historyrecorder.h"
#include "mainwindowfixture.h"

using namespace qrd;
using namespace qrd::test;

namespace {

QJsonObject Detail(const HistoryEvent& e) {
    return QJsonDocument::fromJson(e.detail.toUtf8()).object();
}

class SettingsHistoryTest : public MainWindowTest {
  protected:
    SettingsHistoryTest() {
        window->setServiceMode(true);
        window->session().link().setPortOpen(false);
        window->session().history().setSink(&sink);
        window->session().link().setPortOpen(true);
    }
    // The last box titled `title` that told the user something (not a question).
    const Prompt* told(const QString& title) const {
        for (auto it = prompter.prompts.rbegin(); it != prompter.prompts.rend(); ++it)
            if (it->title == title && it->icon != PromptIcon::Question) return &*it;
        return nullptr;
    }
    QString backUp(const char* name) {
        const QString file = dir.filePath(QString::fromLatin1(name));
        prompter.fileNames = {file};
        click("SettingsBackupBtn");
        return file;
    }

    QTemporaryDir dir;
    CollectingSink sink;
};

TEST_F(SettingsHistoryTest, ABackupIsRecordedWithTheFilesNameAndWhatTheUserWasTold) {
    const QString file = backUp("bench 7 'a'.txt");
    ASSERT_TRUE(QFile::exists(file));
    const std::vector<HistoryEvent> backups = sink.of(HistoryKind::SettingsBackup);
    ASSERT_EQ(backups.size(), 1u);
    const QJsonObject d = Detail(backups[0]);
    EXPECT_EQ(d.value(QStringLiteral("file")).toString(), QStringLiteral("bench 7 'a'.txt"))
        << "the name, never the folders";
    const Prompt* shown = told(QStringLiteral("参数备份"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(d.value(QStringLiteral("summary")).toString(), shown->text);

    // A backup the user cancels at the file dialog is none.
    prompter.fileNames = {QString()};
    click("SettingsBackupBtn");
    EXPECT_EQ(sink.of(HistoryKind::SettingsBackup).size(), 1u);
}

TEST_F(SettingsHistoryTest, ARestoreIsRecordedWithWhatItDidAndACancelledOneIsNot) {
    const struct {
        const char* name;
        bool changeFile;
        const char* fault;  // "" for none
        std::vector<PromptAnswer> answers;
        bool recorded;
        const char* told;  // what the summary begins with
    } cases[] = {
        {"nothing to write", false, "", {}, true, "读卡器的参数与文件相同"},
        {"written",
         true,
         "",
         {PromptAnswer::Ok, PromptAnswer::Ok, PromptAnswer::No},
         true,
         "参数已写入读卡器"},
        {"cancelled at the question", true, "", {PromptAnswer::Cancel}, false, ""},
        // Seven reads of the reader's settings go well; the write is refused.
        {"refused by the reader",
         true,
         "fault negative 45 after 7",
         {PromptAnswer::Ok, PromptAnswer::Ok, PromptAnswer::Ok},
         true,
         "读卡器拒绝了 EEPROM参数"},
    };
    const QString original = backUp("settings.txt");
    const QByteArray content = FileContent(original);
    ASSERT_FALSE(content.isEmpty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("restore %1.txt").arg(c.name));
        QByteArray text = content;
        if (c.changeFile) text.replace("eeprom.08 = 30", "eeprom.08 = 32");
        WriteContent(file, text);
        engine.state() = qrdsim::ReaderState();
        if (*c.fault) sim(c.fault);
        prompter.prompts.clear();
        prompter.answers = {c.answers.begin(), c.answers.end()};
        prompter.fileNames = {file};
        const std::size_t before = sink.of(HistoryKind::SettingsRestore).size();
        click("SettingsRestoreBtn");

        const std::vector<HistoryEvent> restores = sink.of(HistoryKind::SettingsRestore);
        ASSERT_EQ(restores.size(), before + (c.recorded ? 1 : 0));
        if (!c.recorded) continue;
        const QJsonObject d = Detail(restores.back());
        EXPECT_EQ(d.value(QStringLiteral("file")).toString(), QFileInfo(file).fileName());
        const Prompt* shown = told(QStringLiteral("参数恢复"));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(d.value(QStringLiteral("summary")).toString(), shown->text);
        EXPECT_TRUE(shown->text.startsWith(QString::fromUtf8(c.told))) << shown->text.toStdString();
    }
}

}  // namespace

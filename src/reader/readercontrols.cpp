/*
 * Puts the reader's own buttons on the main window and defines what each one sends. Plain moves
 * and entry commands are rows in two tables that AddCommandButtons turns into buttons.
 * Initialisation and the two status queries have functions of their own, because they ask for an
 * option first or show the reply in more detail. Every function hands the runner a build step that
 * yields the command and a step for a positive reply. The context they share belongs to the
 * window.
 */
#include "readercontrols.h"

#include <QBoxLayout>

#include "commandbuttons.h"
#include "commandcontext.h"
#include "commands.h"
#include "readermain.h"
#include "records.h"
#include "resetoptionform.h"
#include "sensorstateform.h"
#include "statustexts.h"

namespace qrd {

namespace {

// The card moves and entry buttons differ only in what they send and say.
constexpr CommandButton kEntryButtons[] = {
    {"AllCardInBtn", "允许进卡", cmd::kEntry, cmd::entry::kAllow, {}, "允许进卡", "允许进卡成功"},
    {"NoCardInBtn", "禁止进卡", cmd::kEntry, cmd::entry::kProhibit, {}, "禁止进卡", "禁止进卡成功"},
    {"AllCardInToRFBtn", "进卡到RF位", cmd::kEntry, cmd::entry::kAllow, "0", "允许进卡",
     "允许进卡成功", true},
    {"AllCardInToBINBtn", "进卡到回收盒", cmd::kEntry, cmd::entry::kAllow, "1", "允许进卡",
     "允许进卡成功", true},
};
// The data column of the table takes text, so the destinations are written there as "0" and "1".
// This check ties those literals to the named constants and stops the build if either constant
// changes.
static_assert(cmd::entry::kToRf == '0' && cmd::entry::kToBin == '1');

// The first two rows show the same messages and differ in the parameter sent, which decides
// whether the gate holds the card.
constexpr CommandButton kMoveButtons[] = {
    {"MoveCardToFront1Btn",
     "前端不持卡位",
     cmd::kMoveCard,
     cmd::move::kGateReleased,
     {},
     "移动到前端",
     "移动到前端成功"},
    {"MoveCardToFront2Btn",
     "前端持卡位",
     cmd::kMoveCard,
     cmd::move::kGateHeld,
     {},
     "移动到前端",
     "移动到前端成功"},
    {"MoveCardToRFBtn",
     "移动到RF位",
     cmd::kMoveCard,
     cmd::move::kRfAntenna,
     {},
     "移动到RF位",
     "移动到RF位成功"},
    {"MoveCardToICCBtn",
     "移动到IC位",
     cmd::kMoveCard,
     cmd::move::kIcContact,
     {},
     "移动到IC位",
     "移动到IC位成功"},
    {"MoveCardToRecycleBinBtn",
     "移到回收盒",
     cmd::kMoveCard,
     cmd::move::kCaptureBin,
     {},
     "移到回收盒",
     "移到回收盒成功"},
};

// The option dialog opens inside the build step, so the question is asked when the runner wants
// the command, not when the button is set up.
void Initialise(const CommandContext& c) {
    c.runner.run({
        .build = [&c]() -> std::optional<CommandText> {
            ResetOptionForm form(c.owner);
            c.prompter.execDialog(form);
            // 0 stands for a cancelled dialog; no command is built then.
            if (form.ResetOption() == 0) return std::nullopt;
            return CommandText{cmd::kInitialise, form.ResetOption(), {}};
        },
        .onPositive =
            [&c](const Reply& reply) {
                // The reader's text (its firmware version) follows the status bytes.
                c.prompter.information(QStringLiteral("读卡器复位"),
                                       QStringLiteral("复位成功\r\n") + reply.dataCharacters());
            },
    });
}

// The three status bytes of the reply are decoded together into three lines, one for each
// placeholder of the message.
void CardStatus(const CommandContext& c) {
    c.runner.run({
        .build = Fixed({cmd::kStatus, cmd::status::kCard, {}}),
        .onPositive =
            [&c](const Reply& reply) {
                const auto lines =
                    CardStatusLines(reply.status(0), reply.status(1), reply.status(2));
                // The three-argument arg() fills all placeholders in one pass, so a percent sign
                // inside a decoded line is not taken for another placeholder.
                c.prompter.information(QStringLiteral("卡片状态"),
                                       QStringLiteral("卡片状态成功\r\n%1\r\n%2\r\n%3")
                                           .arg(lines[0], lines[1], lines[2]));
            },
    });
}

void SensorStatus(const CommandContext& c) {
    c.runner.run({
        .build = Fixed({cmd::kStatus, cmd::status::kSensors, {}}),
        .onPositive =
            [&c](const Reply& reply) {
                // Only TEXT bytes: a short reply must not show its ETX or BCC as a sensor.
                SensorStateForm form(reply.textFrom(6).left(kSensorCount), c.owner);
                // The form has its own copy of the bytes to show only through its constructor, so
                // the reply is cut to the sensor count before the dialog opens.
                c.prompter.execDialog(form);
            },
    });
}

}  // namespace

void AttachReaderControls(ReaderMain& window) {
    using Frame = ReaderMain::Frame;
    // The handlers capture `c` by reference, which binds them to the window's context and not to
    // this local name. They stay valid after this function returns, for as long as that context
    // lives.
    const CommandContext& c = window.context();
    QBoxLayout* resetStatus = window.frameLayout(Frame::ResetStatus);
    AddButton(resetStatus, "ReaderResetBtn", QStringLiteral("读卡器初始化"), c,
              [&c] { Initialise(c); });
    AddButton(resetStatus, "CardStatusBtn", QStringLiteral("卡片状态"), c, [&c] { CardStatus(c); });
    AddButton(resetStatus, "SensorStatusBtn", QStringLiteral("传感器状态"), c,
              [&c] { SensorStatus(c); });
    AddCommandButtons(window.frameLayout(Frame::FrontEntry), kEntryButtons, c);
    AddCommandButtons(window.frameLayout(Frame::CardMove), kMoveButtons, c);

    // Registers a page builder only; the widgets of that page are created when the window runs the
    // builder.
    AttachReaderRecords(window);
}

}  // namespace qrd

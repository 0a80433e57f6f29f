#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "commandrunner.h"

class QWidget;

namespace qrd {

class ByteGrid;
class Prompter;
struct CommandContext;

// What the memory card tabs share: the command context and the card data grid ICText.
struct IcCardArea {
    const CommandContext* context;
    ByteGrid* grid;
};

// The card's own data in a card command's reply: TEXT bytes 6 up to, not including, SW1. A reply
// too short to hold a status word after the status bytes has no card data.
QByteArray CardData(const Reply& reply);

// "传输IC命令": the report of every positive reply to a card command.
void ShowIcResultBox(Prompter& prompter, const Reply& reply, const QString& resultLine);

// What a card command does to ICText around its exchange.
enum class GridUse {
    Untouched,      // writes, verify, change
    Emptied,        // emptied before sending, never filled (the PSC read shows its data in the box)
    EmptiedFilled,  // emptied before sending, filled with the card data on 9000
    Filled,         // filled with the card data on 9000 without emptying first
};

// Runs a card command whose positive reply is reported in the IcResultBox. A read that returns
// more cells than the grid has fills them all, then ends with the data error instead.
void RunCardCommand(const IcCardArea& area, GridUse grid, BuildText build,
                    CommandOptions options = {}, bool dataInBox = false);

// Builds the tabs "SLE4442", "SLE4428" and "24CXX".
QWidget* NewSle4442Tab(const IcCardArea& area);
QWidget* NewSle4428Tab(const IcCardArea& area);
QWidget* NewI2cTab(const IcCardArea& area);

}  // namespace qrd

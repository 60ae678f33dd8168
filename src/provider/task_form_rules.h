#pragma once
// The rules of the new-task forms, apart from their widgets, so that every front end makes the same
// rows from the same input: the choices each form offers, and the checks a form runs on Save in their
// fixed order (the first refusal is the toast the form shows, and nothing is saved).
#include "provider/job_kinds.h"
#include "provider/task_row.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace taskforms {

// ---- the choices the forms offer
// zkSync: the pairs of an option; a row's "x" is the 1-based position of its pair in this list.
QStringList zksyncPairs(const QString& option);
// Layer Zero: the tokens, and the chains a token can be bridged between.
QStringList layerZeroTokens();
QStringList layerZeroChains(const std::optional<QString>& token);
// Layerswap: source and destination chains, and the refuel choice.
QStringList layerswapSources();
QStringList layerswapDestinations();
QStringList refuelChoices();
// StarkNet: the task types of an option (none for options without one), projects and tokens.
QStringList starkNetTaskTypes(const QString& option);
QStringList starkNetProjects();
QStringList starkNetTokens();
QStringList starkNetCoins();
// StarkNet options that need a choice.
inline const QString kStarkGol2 = QStringLiteral("gol2游戏");
inline const QString kStarkDex = QStringLiteral("DEX swap");
inline const QString kStarkBalance = QStringLiteral("查询代币余额");

// The StarkNet script (not part of the program) where the runtime looks for it, whether it is there, and
// the refusal that says where to put it.
QString starkNetScriptPath();
bool starkNetScriptFound();
QString starkNetMissingText();

// What a form holds when Save is pressed: its option (the chain for a contract call), how many wallets
// (and destination wallets, Layerswap) are chosen, and the row keys as entered: texts without the spaces
// around them (an empty field as an empty text), a choice not made as absent. A contract call's value is
// its "amount".
struct Draft {
    TaskForm form = TaskForm::chain;
    QString option;
    int wallets = 0;
    int toWallets = 0;
    TaskItem keys;
};

// The first refusal of the form's checks, in their fixed order; empty when the rows can be made.
QString refusal(const Draft& draft);

} // namespace taskforms

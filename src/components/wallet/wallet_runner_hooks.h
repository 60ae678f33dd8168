#pragma once
// How the Wallet page reaches the batch transfer and the two exchange withdrawals, which live in their
// own module: the result state each runner publishes (for the page's banners and guards), its clear
// operation, and its dialog. The transfers module installs these; until then the buttons do nothing
// beyond their guards and the banners stay hidden.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class ProviderContainer;
class NotifierBase;
class QWidget;

struct RunnerBannerState {
    bool isOpen = false;
    int successLength = 0;
    int errorCount = 0;
    QString log;
    bool isDone = true; // withdrawals: false while a job runs
    QStringList errorDetails; // "<wallet>: <reason>" per failed job
    QDateTime time;           // when the state last changed; the banner shows it (not the time it is drawn)
    QStringList unconfirmedDetails; // "<wallet>: <reason with the hash>" per job whose transaction is unconfirmed
};

struct WalletRunnerHook {
    std::function<RunnerBannerState(ProviderContainer&)> state;
    std::function<NotifierBase*(ProviderContainer&)> notifier; // observed for redraws
    std::function<void(ProviderContainer&)> clear;
    std::function<void(ProviderContainer&, QWidget* parent)> openDialog;
};

enum class WalletRunner { transfer, okx, bn };

WalletRunnerHook& walletRunnerHook(WalletRunner kind);

#pragma once
// Batch transfers between the imported wallets: many-to-one, one-to-many and many-to-many. One worker
// run (sendGastoken or sendToken) per transfer; each run counts once, when its process has ended, as
// the outcome tracker decides (a success only when the transfer was mined with status 1; a transfer
// that was sent but not seen mined is unconfirmed, with its hash, and counts as neither). The state
// feeds the Wallet page's transfer banner.
//
// Runs of one sending wallet never overlap (each run reads its nonce just before sending), so
// one-to-many runs one after another; many-to-one and many-to-many run up to the most jobs at once
// ("taskMaxNum", as task rows do), and a sender busy with another job (any runner) is waited for. A
// wallet whose secrets could not be read is refused. Private keys reach the worker only through the
// runtime's secret channel.
#include "provider/batch_banner.h"
#include "utils/entity.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class ProviderContainer;

// The progress record of a batch transfer, shown by the Wallet-page's transfer banner.
using TransferBatchState = BatchProgressState<BatchKind::transfer>;

class WalletTransferNotifier : public BatchBannerNotifier<TransferBatchState> {
    Q_OBJECT
public:
    explicit WalletTransferNotifier(ProviderContainer* ref);

    // One transfer of a batch, as handed to the worker.
    struct Job {
        QString method;        // "sendGastoken" or "sendToken"
        QList<QString> plain;  // arguments in order; the private key goes at keyIndex
        int keyIndex = 0;
        QString privateKey;
        QString errorKey;      // serial number recorded when the run fails
        QString chain;
        Wallet sender;
        Wallet named;          // the wallet a failure names
        QString toAddress;
        QString token, amount, gas, delay;
    };

    // The gas-token/ERC-20 choice: a token text of 42 or more characters is a contract address.
    static bool isContractToken(const QString& token) { return token.size() >= 42; }
    // "默认Gas" (an empty gas field) -> "0"; otherwise the whole number of gwei as decimal text;
    // nullopt when the text is not a whole number.
    static std::optional<QString> gasArg(const QString& gasText);
    // The RPC URL of the settings record named chain, or empty.
    QString rpcUrl(const QString& chain) const;
    // The toast that refuses a batch because from's known balance cannot cover count transfers of
    // amount (unit names the token), or empty. Only a plain amount ("200", not "40%" or "1-2") is
    // compared, and only with a balance read on chain for this token (a contract address, or the gas
    // token) that is not out of date and whose last query did not fail: an unknown balance never
    // refuses. Gas fees are left aside.
    QString shortBalance(const Wallet& from, const QString& chain, const QString& token, const QString& unit,
                         const QString& amount, int count = 1) const;

    // Each returns once its runs are under way; false (nothing started) when the chain has no stored
    // RPC URL or the gas text is not a whole number. done (optional) runs when the batch is counted.
    bool transferMoreOne(const QString& amount, const QString& chain, const QString& delay,
                         const QList<Wallet>& senders, const QString& gas, const QString& token,
                         const Wallet& receiver, std::function<void()> done = {});
    bool transferOneMore(const QString& amount, const QString& chain, const QString& delay, const Wallet& sender,
                         const QString& gas, const QList<Wallet>& receivers, const QString& token,
                         std::function<void()> done = {});
    // Always the gas token over the "ETH" record, each wallet to its own toAdd.
    bool transferMoreMore(const QString& amount, const QString& delay, const QList<Wallet>& wallets,
                          const QString& gas, std::function<void()> done = {});
    // clear() closes the banner; stop() stops every run of the current batch.

    // The same batches as dry runs on local forks (DryRunNotifier, dry_run.h); the banner is not
    // touched. False when nothing started (no stored RPC URL, a bad gas text, a dry run under way, no anvil).
    bool dryRunMoreOne(const QString& amount, const QString& chain, const QString& delay,
                       const QList<Wallet>& senders, const QString& gas, const QString& token, const Wallet& receiver);
    bool dryRunOneMore(const QString& amount, const QString& chain, const QString& delay, const Wallet& sender,
                       const QString& gas, const QList<Wallet>& receivers, const QString& token);
    bool dryRunMoreMore(const QString& amount, const QString& delay, const QList<Wallet>& wallets, const QString& gas);

    static BatchRunner::Item item(const Job& job);
    // The jobs of a batch on chain, as the runner starts them.
    static QList<JobSpec> specs(QList<Job> jobs, const QString& chain);

private:
    std::optional<QList<Job>> _jobsMoreOne(const QString& amount, const QString& chain, const QString& delay,
                                           const QList<Wallet>& senders, const QString& gas, const QString& token,
                                           const Wallet& receiver) const;
    std::optional<QList<Job>> _jobsOneMore(const QString& amount, const QString& chain, const QString& delay,
                                           const Wallet& sender, const QString& gas, const QList<Wallet>& receivers,
                                           const QString& token) const;
    std::optional<QList<Job>> _jobsMoreMore(const QString& amount, const QString& delay, const QList<Wallet>& wallets,
                                            const QString& gas) const;
    bool dryRun(std::optional<QList<Job>> jobs, const QString& chain);
    static Job _job(const QString& url, const QString& token, const Wallet& from, const QString& toAddress,
                    const QString& amount, const QString& gas, const QString& delay, const Wallet& errorWallet);
    // Runs the jobs on a BatchRunner: at most the most jobs at once, one sender's jobs one after another.
    void _start(QList<Job> jobs, std::function<void()> done, const QString& chain);

    ProviderContainer* m_ref;
};

WalletTransferNotifier& walletTransferProvider(ProviderContainer& ref);

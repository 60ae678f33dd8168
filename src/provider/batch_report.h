#pragma once
// The report of a finished batch, sent where the user is: a Telegram bot's chat and/or a webhook.
// Every batch run on the BatchRunner (task list, transfers, withdrawals, in the window or in qor-cli)
// ends with one report when a target is set: which program and machine, what kind of batch, how many
// runs succeeded, failed or stayed unconfirmed, the failed wallets with their reasons (shortened), what
// its mined transactions paid for gas (per chain) and how long it took.
//
// Sending never touches the batch: it starts after the batch has ended, on the event loop, through the
// program's HTTP client. A report that cannot be delivered (no connection, a server error) is tried
// again a few times, later each time, and then given up with a notice. A program that ends while a
// report is still being sent (qor-cli waits a few seconds only) keeps it, and the next start of either
// program sends it. The bot token and the webhook
// address (which often holds a token itself) are stored encrypted and never written to a log, a notice
// or the console.
#include "utils/result.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class DatabaseHelper;
class QNetworkAccessManager;

struct BatchSummary {
    QString source;             // the program and machine ("qor-cli @ server1")
    QString kind;               // what was run ("任务列表：zksync交互", "批量转账", ...)
    int total = 0;
    int success = 0, failed = 0, unconfirmed = 0, stopped = 0;
    QStringList failedWallets;      // "<wallet>: <reason>", reasons shortened
    QStringList unconfirmedWallets; // "<wallet>: <reason>"
    // What the batch's mined transactions paid for gas, summed per chain, by chain id.
    struct ChainFee {
        qint64 chainId = 0; // 0: unknown
        QString wei;        // decimal text
    };
    QList<ChainFee> fees;
    int feesUnknown = 0; // transactions mined (or that may yet be) whose fee no run told
    qint64 durationMs = 0;

    void addFee(qint64 chainId, const QString& wei);
};

// The message text (plain text, Chinese like the window) and the webhook's JSON body.
QString batchReportText(const BatchSummary& summary);
QJsonObject batchReportJson(const BatchSummary& summary);
// One line of at most maxChars characters for a reason: its first line, trimmed.
QString shortReason(const QString& reason, int maxChars = 80);
// What the batch paid for gas, in words: "0.000042 ETH（zkSync） + 0.0001 BNB（BSC）", with the number
// of transactions whose fee is unknown; empty when no run told of a mined transaction.
QString batchFeesText(const BatchSummary& summary);

struct BatchReportSettings {
    QString telegramToken;  // secret
    QString telegramChatId; // a number (negative for groups) or "@channel"
    QString webhookUrl;     // secret (the address often carries a token)

    bool telegram() const { return !telegramToken.isEmpty() && !telegramChatId.isEmpty(); }
    bool webhook() const { return !webhookUrl.isEmpty(); }
    bool any() const { return telegram() || webhook(); }
    // Why these settings cannot be used, for the user; empty when they can (empty settings can: off).
    QString problem() const;

    static Result<BatchReportSettings> load(DatabaseHelper& db);
    Result<void> save(DatabaseHelper& db) const;
};

// One target's answer to a message: "Telegram" or "Webhook", and why it was not taken (never the address).
struct ReportDelivery {
    QString target;
    bool ok = false;
    QString reason;
};

class BatchReporter : public QObject {
    Q_OBJECT
public:
    static BatchReporter& instance();

    // A batch has ended: its report goes to the stored targets, in the background. Nothing happens
    // when no target is set or the database is not open.
    void batchFinished(const BatchSummary& summary);
    // Sends a test message with the given settings (not stored); done gets one result per target,
    // joined, once every target answered or was given up on.
    void sendTest(const BatchReportSettings& settings, std::function<void(bool ok, const QString& result)> done);
    // The same test with each target's answer, Telegram first; usable settings with a target only (done
    // gets an empty list at once otherwise).
    void sendTestEach(const BatchReportSettings& settings, std::function<void(const QList<ReportDelivery>& each)> done);

    // Waits before each new try of an undelivered report; their count is the number of retries.
    void setRetryDelays(QList<int> ms) { m_retryDelays = std::move(ms); }
    QList<int> retryDelays() const { return m_retryDelays; }
    // Reports not yet delivered or given up.
    int pending() const { return m_pending; }
    // Runs the event loop until no report is pending, at most ms (a program about to end).
    bool waitForPending(int ms);
    // A program about to end: the batch reports still being sent are kept in the database (their text
    // and JSON and which target, never a target's address) and no longer waited for. Returns how many.
    int keepUndelivered();
    // At a start: the reports an earlier program run kept are sent to the targets stored now (a target
    // no longer set drops its reports), tried as any report.
    void sendKept();
    // The setting (table setting, not encrypted: a report holds no secret) that keeps them.
    static QString keptSetting() { return QStringLiteral("report.kept"); }

    // The program and machine named in reports ("qor @ host" by default).
    static QString defaultSource();

signals:
    void delivered(const QString& target);
    void givenUp(const QString& target, const QString& reason);

private:
    BatchReporter();
    struct Delivery;
    void post(std::shared_ptr<Delivery> d);
    // keep: a batch report (kept by keepUndelivered while under way).
    void deliver(const BatchReportSettings& settings, const QString& text, const QJsonObject& json,
                 const QList<int>& retryDelays, std::function<void(const QString& target, bool ok, const QString& reason)> done,
                 bool keep = false);
    QList<std::shared_ptr<Delivery>> m_underWay;

    QNetworkAccessManager* m_http = nullptr;
    QList<int> m_retryDelays{2000, 5000, 15000};
    int m_pending = 0;
};

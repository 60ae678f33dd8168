#pragma once
// "检查代理": for the chosen wallets, each proxy in their ip field asked once for the check address (an
// IP-echo service, the "proxyCheckUrl" preference) through that proxy only; per wallet the latency and the
// exit address the proxy reports, or why it failed. The results stay until the next check of that wallet.
#include "provider/state_notifier.h"
#include "utils/entity.h"

#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QSet>
#include <QString>
#include <QUrl>

class ProviderContainer;

struct ProxyCheckResult {
    enum class Status { checking, ok, failed };
    Status status = Status::checking;
    QString proxy; // scheme://host:port, never the credentials; empty when the field is no proxy
    int latencyMs = 0;
    QString exitAddress;
    QString error;
    bool operator==(const ProxyCheckResult&) const = default;

    // The row's words: "代理 128 ms · 出口 203.0.113.5", "代理检查中…", "代理失败: <why>".
    QString text() const;
};

struct ProxyCheckState {
    QHash<QString, ProxyCheckResult> byAccount; // key: the wallet's account name
    int pending = 0;                             // proxies still being asked
    bool operator==(const ProxyCheckState&) const = default;
};

class ProxyCheckNotifier : public StateNotifier<ProxyCheckState> {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 15000; // per proxy, from the start of its request
    static constexpr int kAtOnce = 8;        // proxies asked at the same time

    explicit ProxyCheckNotifier(QObject* parent = nullptr) : StateNotifier(ProxyCheckState(), parent) {}

    // Checks the proxies of wallets through checkUrl (each distinct proxy once). A wallet whose field is
    // no proxy fails at once with "代理无效: …". Returns at once.
    void check(const QList<Wallet>& wallets, const QUrl& checkUrl);
    // Account names of the wallets whose last check failed.
    QSet<QString> failedAccounts() const;
    bool running() const { return state().pending > 0; }

private:
    struct Ask {
        QNetworkProxy proxy;
        QString shown;
        QStringList accounts;
        QUrl url;
        quint64 round = 0;
    };
    void _settle(const QStringList& accounts, quint64 round, const ProxyCheckResult& result);
    void _next();

    QList<Ask> m_queue;
    QHash<QString, quint64> m_roundOf; // account -> the check whose result counts
    quint64 m_round = 0;
    int m_asking = 0;
};

ProxyCheckNotifier& proxyCheckProvider(ProviderContainer& ref);

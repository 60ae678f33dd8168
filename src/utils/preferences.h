#pragma once
// The key-value preferences store (QSettings under organisation and application "QOR").
// One typed wrapper; tests use a temporary instance backed by an ini file.
#include <QMap>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class SharedPreferencesManager : public QObject {
    Q_OBJECT
public:
    static SharedPreferencesManager& sharedInstance();

    // Loads the platform store. Called once by main before any page reads a preference.
    void initSharedPreferences();
    // Replaces the store by an ini file at path (tests, benchmarks).
    void useFile(const QString& path);
    bool isLoaded() const { return m_prefs != nullptr; }

    // "taskMaxNum": the most jobs run at once; none when never set. The store takes any integer; the
    // settings page lets the user enter only kTaskMaxNumMin to kTaskMaxNumMax.
    static constexpr int kTaskMaxNumDefault = 10;
    static constexpr int kTaskMaxNumMin = 1;
    static constexpr int kTaskMaxNumMax = 100;
    static bool isTaskMaxNumInRange(int n) { return n >= kTaskMaxNumMin && n <= kTaskMaxNumMax; }
    std::optional<int> taskMaxNum() const;
    // The stored value, or kTaskMaxNumDefault when never set.
    int taskMaxNumOrDefault() const { return taskMaxNum().value_or(kTaskMaxNumDefault); }
    void setTaskMaxNum(int value);

    // Overrides of outside-service hosts ("endpoints/<name>"); "status" is the chain-status endpoint.
    QString endpoint(const QString& name) const;
    void setEndpoint(const QString& name, const QString& url);
    QMap<QString, QString> endpoints() const;

    // "workerHost": jobs are forked from a warm worker process where the platform allows (default
    // true); false spawns a fresh interpreter per job.
    bool workerHostEnabled() const;
    void setWorkerHostEnabled(bool on);
    // "anvilPath": the anvil program a dry run forks the chains with; empty: found on the search path.
    QString anvilPath() const;
    void setAnvilPath(const QString& path);
    // Block explorer of a built-in chain ("explorers/<chain>"): the user's address, else the built-in one;
    // empty for a chain without one. Only http and https addresses are kept; an empty text restores the
    // built-in address. A transaction is shown at explorer + "/tx/" + hash.
    QString explorerUrl(const QString& chain) const;
    bool setExplorerUrl(const QString& chain, const QString& url);
    static QString defaultExplorerUrl(const QString& chain);
    static bool isExplorerUrl(const QString& url);
    // The page of one transaction, or an empty URL when the chain has no explorer or hash is no hash.
    QUrl explorerTxUrl(const QString& chain, const QString& hash) const;

    // "walletProxy" ("按钱包代理"): every request made for a wallet goes through the proxy in its ip field
    // (utils/wallet_proxy.h); a wallet without a valid proxy is refused. Off by default.
    bool walletProxyEnabled() const;
    void setWalletProxyEnabled(bool on);
    // "proxyCheckUrl": what "检查代理" asks through each proxy; its answer names the exit address (a JSON
    // object with "ip", or a text holding the address). Only http and https addresses are kept; an empty
    // text restores the default.
    static QString defaultProxyCheckUrl();
    QString proxyCheckUrl() const;
    bool setProxyCheckUrl(const QString& url);

    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    // Writes what was set to the store now, rather than in the background (a program that ends without
    // running its event loop); false when the store cannot be written.
    bool sync();

signals:
    // Any key was written (the key as stored, e.g. "explorers/ARB").
    void changed(const QString& key);
    // "taskMaxNum" was written or removed; n is the value now in force (taskMaxNumOrDefault()).
    void taskMaxNumChanged(int n);
    // "walletProxy" was written; on is the value now in force.
    void walletProxyChanged(bool on);

private:
    QSettings& prefs() const;
    std::unique_ptr<QSettings> m_prefs;
};

#pragma once
// A local fork of one chain for a dry run: anvil on 127.0.0.1 (a port the system picks), forking the
// chain's RPC at its latest block. The fork reads the chain's state lazily, as jobs ask for it, and never
// sends anything to the chain: transactions sent to the fork are mined on the fork alone. The anvil
// process is tied to the program's life like every worker process (it ends with the program however the
// program ends) and is stopped when the fork object goes.
//
// start() emits ready() once the fork answers on url(), or failed() with the reason (anvil's own error,
// with any URL in it replaced by the chain's name, so that an API key in the RPC address is never shown).
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QProcess;

class ChainFork : public QObject {
    Q_OBJECT
public:
    // anvil: the program; upstream: the chain's configured RPC URL; chain: its name (for messages).
    ChainFork(QString anvil, QString upstream, QString chain, QObject* parent = nullptr);
    ~ChainFork() override;

    void start();
    // Ends the fork (its state is gone). Does nothing when it does not run.
    void stop();

    bool isReady() const { return !m_url.isEmpty(); }
    QString url() const { return m_url; } // "http://127.0.0.1:<port>" once ready
    QString upstream() const { return m_upstream; }
    QString chain() const { return m_chain; }
    qint64 processId() const;

    // anvil's arguments for a fork of upstream: on 127.0.0.1, a free port, at the latest block, no RPC
    // cache written to disk (a fork at the latest block never reads it again), one dev account.
    static QStringList arguments(const QString& upstream);
    // Any URL in text replaced by "<chain> RPC".
    static QString withoutUrls(QString text, const QString& chain);

    int startTimeoutMs = 120000;

signals:
    void ready();
    void failed(const QString& reason);

private:
    void readOutput();
    void fail(const QString& reason);

    QString m_anvil, m_upstream, m_chain;
    QProcess* m_process = nullptr;
    QByteArray m_output; // what anvil said before it was ready (its error, when it fails)
    QString m_url;
    bool m_done = false; // ready or failed told
    QTimer m_timeout;
};

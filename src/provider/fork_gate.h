#pragma once
// The only way from a dry run's fork to the chain's node: an HTTP JSON-RPC relay on 127.0.0.1 inside this
// program. anvil is given the gate's address (a random path on a loopback port), never the node's, so the
// node's address (and the API key in it) is neither on anvil's command line nor told by anvil to whoever
// asks its own port (anvil_nodeInfo).
//
// The gate passes on only the state reads a fork is built from (blocks, balances, nonces, code, storage,
// the chain id): everything else the fork might forward is answered here and never reaches the node (a
// look-up by hash as "unknown", anything else with an error). No transaction (eth_sendRawTransaction) and no look-up by transaction hash (receipts,
// transactions, raw transactions, traces) ever leaves the machine through it, so the node never learns a
// rehearsal's hash.
//
// When the node refuses or fails one of those reads (an error answer, an HTTP error, no connection), the
// gate tells it once through refused(), with the method and the node's words (any URL in them removed):
// a fork that cannot read the chain is no rehearsal.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QNetworkAccessManager;
class QTcpSocket;

class ForkGate : public QObject {
    Q_OBJECT
public:
    // upstream: the node's URL; chain: its name (for messages).
    ForkGate(QString upstream, QString chain, QObject* parent = nullptr);
    ~ForkGate() override;

    // Listens on 127.0.0.1 (a port the system picks). False when it cannot.
    bool listen();
    // "http://127.0.0.1:<port>/<random path>": what the fork is given.
    QString url() const;
    // The first refusal seen (empty: none yet).
    QString refusal() const { return m_refusal; }

    // Whether a call of method is passed on to the node.
    static bool passes(const QString& method);

    int upstreamTimeoutMs = 45000;

signals:
    void refused(const QString& reason);

private:
    void onConnection();
    void onData(QTcpSocket* s);
    void handle(QTcpSocket* s, const QByteArray& path, const QByteArray& body);
    void answer(QTcpSocket* s, int status, const QByteArray& body);
    void noteRefusal(const QString& method, const QString& why);

    QString m_upstream, m_chain;
    QByteArray m_path;
    QTcpServer m_server;
    QNetworkAccessManager* m_net = nullptr;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QString m_refusal;
};

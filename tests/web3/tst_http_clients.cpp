// The HTTP clients of the chain reads: a thread gets one client per route (directly, and one per proxy with
// its credentials), and they end with the thread that made them, on that thread. A client that outlived
// its thread would keep Qt's network objects (connections, sockets, its own network thread) alive with
// nothing left to use or free them.
#include "web3/json_rpc.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QThread>

namespace {
QNetworkProxy proxy(QNetworkProxy::ProxyType type, quint16 port, const QString& user, const QString& password)
{
    return QNetworkProxy(type, QStringLiteral("127.0.0.1"), port, user, password);
}
} // namespace

class TestHttpClients : public QObject {
    Q_OBJECT
private slots:
    void eachRouteHasItsOwnClientUntilItsThreadEnds()
    {
        // Routes that differ in one part each: type, port, user, password; and the direct one.
        const QList<web3::Route> routes{
            std::nullopt,
            proxy(QNetworkProxy::HttpProxy, 8001, QStringLiteral("ann"), QStringLiteral("pw1")),
            proxy(QNetworkProxy::Socks5Proxy, 8001, QStringLiteral("ann"), QStringLiteral("pw1")),
            proxy(QNetworkProxy::HttpProxy, 8002, QStringLiteral("ann"), QStringLiteral("pw1")),
            proxy(QNetworkProxy::HttpProxy, 8001, QStringLiteral("bob"), QStringLiteral("pw1")),
            proxy(QNetworkProxy::HttpProxy, 8001, QStringLiteral("ann"), QStringLiteral("pw2")),
        };
        QList<QPointer<QNetworkAccessManager>> clients; // as made on the thread
        QSet<QNetworkAccessManager*> distinct;
        QList<bool> sameOnSecondAsk;
        QList<QNetworkProxy> proxies;
        QList<QThread*> endedOn; // the thread each client was deleted on
        QThread* worker = QThread::create([&] {
            for (const web3::Route& r : routes) {
                QNetworkAccessManager& c = web3::network(r);
                clients << &c;
                distinct << &c;
                proxies << c.proxy();
                QObject::connect(&c, &QObject::destroyed, [&] { endedOn << QThread::currentThread(); });
            }
            for (int i = 0; i < routes.size(); ++i)
                sameOnSecondAsk << (&web3::network(routes.at(i)) == clients.at(i));
        });
        worker->start();
        QVERIFY(worker->wait(30000));

        QCOMPARE(clients.size(), routes.size());
        QCOMPARE(distinct.size(), routes.size()); // no two routes share a client
        QCOMPARE(sameOnSecondAsk, QList<bool>(routes.size(), true));
        for (int i = 1; i < routes.size(); ++i)
            QCOMPARE(proxies.at(i), *routes.at(i));
        // every client is gone, each deleted on the thread that made it
        for (int i = 0; i < routes.size(); ++i)
            QVERIFY2(clients.at(i).isNull(), qPrintable(QStringLiteral("the client of route %1 outlived its thread").arg(i)));
        QCOMPARE(endedOn, QList<QThread*>(routes.size(), worker));
        delete worker;

        // The main thread's clients end with the application object, after this function: the sanitizer
        // build's leak check at exit sees any that does not.
        for (const web3::Route& r : routes)
            QCOMPARE(web3::network(r).thread(), QThread::currentThread());
    }
};

QTEST_GUILESS_MAIN(TestHttpClients)
#include "tst_http_clients.moc"

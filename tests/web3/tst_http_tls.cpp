// HTTP clients of the program verify TLS certificates: a local HTTPS endpoint with a self-signed
// certificate fails like any other network error and never receives the request.
#include "utils/http_overrides.h"
#include "web3/json_rpc.h"

#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

// Makes a throwaway key and certificate with the openssl tool, serves them from a QSslServer on
// loopback, and points a JsonRpcClient at it. The server and the client share one event loop, so
// the handshake and the reply callback advance only while the test waits in
// QTRY_VERIFY_WITH_TIMEOUT.
class TestHttpTls : public QObject {
    Q_OBJECT
private slots:
    void selfSignedCertificateIsRefused()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        QTemporaryDir dir;
        const QString key = dir.filePath("key.pem"), cert = dir.filePath("cert.pem");
        QProcess openssl;
        // The subjectAltName matches the address the client dials, so a host name mismatch can't
        // be what causes the refusal; -nodes leaves the key unencrypted, so QSslKey needs no
        // passphrase.
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                                  "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);

        QFile kf(key), cf(cert);
        QVERIFY(kf.open(QIODevice::ReadOnly) && cf.open(QIODevice::ReadOnly));
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setPrivateKey(QSslKey(kf.readAll(), QSsl::Rsa));
        conf.setLocalCertificate(QSslCertificate(cf.readAll()));
        // This concerns the server's side only: it asks the client for no certificate.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        QSslServer server;
        server.setSslConfiguration(conf);
        // Collects what the server reads after decryption, so a request that got through would
        // show its method name in plain text.
        QByteArray received;
        connect(&server, &QSslServer::pendingConnectionAvailable, this, [&] {
            while (QTcpSocket* s = server.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, this, [&, s] { received += s->readAll(); });
        });
        // With no port given the system picks a free one, so serverPort() is read only after this.
        QVERIFY(server.listen(QHostAddress::LocalHost));

        MyHttpOverrides::install();
        web3::JsonRpcClient client(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()));
        // Empty until the callback runs, which tells "no answer yet" from an error.
        std::optional<Result<QJsonValue>> result;
        client.call("eth_blockNumber", {}, [&](Result<QJsonValue> r) { result = std::move(r); });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QVERIFY(!result->isOk());
        QVERIFY2(result->error().contains("eth_blockNumber"), qPrintable(result->error()));
        QVERIFY(!received.contains("eth_blockNumber")); // nothing was sent over the unverified channel
    }
};

QTEST_GUILESS_MAIN(TestHttpTls)
#include "tst_http_tls.moc"

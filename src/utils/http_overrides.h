#pragma once
// The process-wide factory of HTTP clients. Every HTTP client of the program is made here: the
// platform's standard client with standard TLS certificate verification (a server whose certificate
// does not verify is refused and the request fails with the client's error).
#include <QNetworkAccessManager>
#include <QSslConfiguration>

class MyHttpOverrides {
public:
    // Installed first thing at start: the default TLS configuration verifies peers.
    static void install()
    {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        QSslConfiguration::setDefaultConfiguration(conf);
    }

    // A new HTTP client; the caller owns it (or gives it a parent).
    static QNetworkAccessManager* createHttpClient(QObject* parent = nullptr)
    {
        auto* client = new QNetworkAccessManager(parent);
        client->setStrictTransportSecurityEnabled(true);
        return client;
    }
};

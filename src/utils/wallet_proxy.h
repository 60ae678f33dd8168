#pragma once
// A wallet's own network path: the proxy written in the wallet's "ip" field, used for every request made
// for that wallet while the "按钱包代理" preference is on.
//
// Accepted forms (surrounding blanks ignored):
//   http://host:port   https://host:port   socks5://host:port   (socks5h:// is read as socks5://)
//   any of them with user:password@ (or user@) before the host; user and password percent-encoded
//   host:port   host:port:user:password   user:password@host:port   (these bare forms are HTTP proxies)
// host is a name, an IPv4 address or an IPv6 address in brackets ([::1]:8080). A trailing "/" is allowed;
// any other path, query or fragment is not. A SOCKS5 proxy resolves the target's name itself, so no
// name lookup of a target leaves the machine directly.
//
// Credentials are secrets: shown() and every error text leave them out (the error texts never repeat
// any part of the field, since a field written in the wrong order puts a password where a host or port
// is expected).
#include "utils/result.h"

#include <QString>

struct WalletProxy {
    enum class Scheme { http, https, socks5 };
    Scheme scheme = Scheme::http;
    QString host; // IPv6 without brackets
    int port = 0;
    QString user;
    QString password;

    QString schemeName() const;
    // scheme://host:port, without the credentials: what texts, logs and the journal may show.
    QString shown() const;
    // The full address with the credentials percent-encoded: what the worker is handed (as a secret).
    QString url() const;
    bool hasCredentials() const { return !user.isEmpty() || !password.isEmpty(); }
    bool operator==(const WalletProxy&) const = default;
};

// "代理无效: " — the start of the reason a wallet's job or query is refused with.
inline const QString kProxyInvalidPrefix = QStringLiteral("代理无效: ");

// The proxy of a wallet's ip field, or why the field is not one (a text without any part of the field).
Result<WalletProxy> parseWalletProxy(const QString& text);

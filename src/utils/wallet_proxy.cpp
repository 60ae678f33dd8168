/*
 * Reads a proxy address typed by the user into a WalletProxy, or fails with a message to show.
 * parseWalletProxy() picks the notation: text with a scheme or a "user:password@" part goes to
 * fromAuthority(), the colon-separated form to fromColonForm(). Both check the address in
 * hostAndPort() and store credentials through withUserInfo(), percent-decoded only in the first
 * notation. shown() and url() turn the result back into text.
 */
#include "utils/wallet_proxy.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace {
const QString kEmpty = QStringLiteral("钱包的 ip 栏为空，按钱包代理时需填写代理地址");
const QString kNoPort = QStringLiteral("缺少端口（应为 主机:端口，或 http://、https://、socks5:// 开头的地址）");
const QString kBadPort = QStringLiteral("端口无效（应为 1 到 65535 的整数）");
const QString kBadHost = QStringLiteral("主机无效（应为域名、IPv4 地址或方括号中的 IPv6 地址）");
const QString kPath = QStringLiteral("代理地址不能带路径、查询或片段");
const QString kHalfPair = QStringLiteral("用户名和密码须成对填写（主机:端口:用户名:密码）");
const QString kNoUser = QStringLiteral("有密码却没有用户名");

QString decoded(const QString& part) { return QUrl::fromPercentEncoding(part.toUtf8()); }

bool validPort(const QString& text, int* port)
{
    // At most five digits, so toInt() cannot overflow; the range check then refuses 0 and 65536 to
    // 99999.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return false;
    *port = text.toInt();
    return *port >= 1 && *port <= 65535;
}

bool validName(const QString& host)
{
    // Dot-separated labels that neither start nor end with a hyphen, with an optional final dot.
    // IPv4 addresses pass as labels of digits; a colon never passes, which hostText() relies on.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_-]*[A-Za-z0-9_])?"
                                                        "(\\.[A-Za-z0-9_]([A-Za-z0-9_-]*[A-Za-z0-9_])?)*\\.?$"));
    return host.size() <= 253 && name.match(host).hasMatch();
}

// "host:port" or "[v6]:port" with nothing after the port.
Result<std::pair<QString, int>> hostAndPort(const QString& text)
{
    QString host;
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return Result<std::pair<QString, int>>::fail(kBadHost);
        // The host is kept without its brackets; hostText() puts them back on output.
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.isEmpty())
            return Result<std::pair<QString, int>>::fail(kNoPort);
        if (!rest.startsWith(QLatin1Char(':')))
            return Result<std::pair<QString, int>>::fail(kBadHost);
        portText = rest.mid(1);
        QHostAddress a;
        if (!a.setAddress(host) || a.protocol() != QAbstractSocket::IPv6Protocol)
            return Result<std::pair<QString, int>>::fail(kBadHost);
    } else {
        // Splitting at the last colon leaves the others in the host, so an IPv6 address without
        // brackets is refused as a bad host instead of being cut at a guess.
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return Result<std::pair<QString, int>>::fail(kNoPort);
        host = text.left(colon);
        portText = text.mid(colon + 1);
        if (host.contains(QLatin1Char(':')) || !validName(host))
            return Result<std::pair<QString, int>>::fail(kBadHost);
    }
    int port = 0;
    if (!validPort(portText, &port))
        return Result<std::pair<QString, int>>::fail(kBadPort);
    return Result<std::pair<QString, int>>::ok({host, port});
}

Result<WalletProxy> withUserInfo(WalletProxy p, const QString& userInfo, bool encoded)
{
    // Split before decoding, so an encoded colon stays part of the name: "a%3Ab:c" gives user
    // "a:b" and password "c". Later colons belong to the password. A user without a password is
    // accepted here.
    const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
    const QString user = colon < 0 ? userInfo : userInfo.left(colon);
    const QString password = colon < 0 ? QString() : userInfo.mid(colon + 1);
    p.user = encoded ? decoded(user) : user;
    p.password = encoded ? decoded(password) : password;
    if (p.user.isEmpty() && !p.password.isEmpty())
        return Result<WalletProxy>::fail(kNoUser);
    return Result<WalletProxy>::ok(std::move(p));
}

// scheme://[userinfo@]host:port[/] or the bare userinfo@host:port
Result<WalletProxy> fromAuthority(WalletProxy p, QString rest)
{
    QString userInfo;
    // The last "@" ends the credentials, so a password may hold one unencoded: "u:p@q@h:80" gives
    // password "p@q" and host "h".
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        userInfo = rest.left(at);
        rest = rest.mid(at + 1);
        if (userInfo.isEmpty())
            return Result<WalletProxy>::fail(kNoUser);
    }
    // One closing slash is allowed; anything beyond it counts as a path. The credentials are
    // already cut off, so the characters looked for next may occur in them.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    if (rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('?')) || rest.contains(QLatin1Char('#')))
        return Result<WalletProxy>::fail(kPath);
    const auto hp = hostAndPort(rest);
    if (!hp)
        return Result<WalletProxy>::fail(hp.error());
    p.host = hp.value().first;
    p.port = hp.value().second;
    return at >= 0 ? withUserInfo(std::move(p), userInfo, true) : Result<WalletProxy>::ok(std::move(p));
}

// host:port or host:port:user:password (the password may hold colons); [v6]:port[:user:password].
Result<WalletProxy> fromColonForm(const QString& text)
{
    WalletProxy p;
    QString hostPort = text;
    QString credentials;
    bool hasCredentials = false;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        // The search starts at the bracket to skip the colons of the address: "[::1]:1080:u:p"
        // splits into "[::1]:1080" and "u:p".
        const qsizetype portColon = close < 0 ? -1 : text.indexOf(QLatin1Char(':'), close);
        const qsizetype after = portColon < 0 ? -1 : text.indexOf(QLatin1Char(':'), portColon + 1);
        if (after > 0) {
            hostPort = text.left(after);
            credentials = text.mid(after + 1);
            hasCredentials = true;
        }
    } else {
        const QStringList parts = text.split(QLatin1Char(':'));
        // Three fields mean a user without a password. One or two go on whole to hostAndPort(),
        // which reports a missing port.
        if (parts.size() == 3)
            return Result<WalletProxy>::fail(kHalfPair);
        if (parts.size() >= 4) {
            hostPort = parts.at(0) + QLatin1Char(':') + parts.at(1);
            // Joined again because the password may hold colons: "h:1080:u:a:b" gives "u:a:b",
            // later split into "u" and "a:b".
            credentials = parts.mid(2).join(QLatin1Char(':'));
            hasCredentials = true;
        }
    }
    const auto hp = hostAndPort(hostPort);
    if (!hp)
        return Result<WalletProxy>::fail(hp.error());
    p.host = hp.value().first;
    p.port = hp.value().second;
    if (!hasCredentials)
        return Result<WalletProxy>::ok(std::move(p));
    const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
    // Stricter than withUserInfo(): this notation needs both halves. An empty user gets its own
    // message; a missing or empty password counts as half a pair.
    if (colon <= 0 || colon == credentials.size() - 1)
        return Result<WalletProxy>::fail(colon == 0 ? kNoUser : kHalfPair);
    return withUserInfo(std::move(p), credentials, false);
}
} // namespace

QString WalletProxy::schemeName() const
{
    switch (scheme) {
    case Scheme::https: return QStringLiteral("https");
    case Scheme::socks5: return QStringLiteral("socks5");
    case Scheme::http: break;
    }
    return QStringLiteral("http");
}

namespace {
QString hostText(const QString& host) { return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host; }
}

// Leaves the user and password out, unlike url().
QString WalletProxy::shown() const
{
    return schemeName() + QStringLiteral("://") + hostText(host) + QLatin1Char(':') + QString::number(port);
}

QString WalletProxy::url() const
{
    QString auth;
    if (hasCredentials()) {
        // Encoding keeps a ":" or "@" in the credentials from being read as a separator: user
        // "a:b" with password "p@q" becomes "a%3Ab:p%40q@", which parseWalletProxy() decodes to
        // the same pair.
        auth = QString::fromUtf8(QUrl::toPercentEncoding(user));
        if (!password.isEmpty())
            auth += QLatin1Char(':') + QString::fromUtf8(QUrl::toPercentEncoding(password));
        auth += QLatin1Char('@');
    }
    return schemeName() + QStringLiteral("://") + auth + hostText(host) + QLatin1Char(':') + QString::number(port);
}

Result<WalletProxy> parseWalletProxy(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return Result<WalletProxy>::fail(kEmpty);
    if (t.contains(QRegularExpression(QStringLiteral("\\s"))))
        return Result<WalletProxy>::fail(QStringLiteral("代理地址中不能有空白"));
    const qsizetype sep = t.indexOf(QStringLiteral("://"));
    if (sep >= 0) {
        const QString scheme = t.left(sep).toLower();
        WalletProxy p;
        if (scheme == QLatin1String("http"))
            p.scheme = WalletProxy::Scheme::http;
        else if (scheme == QLatin1String("https"))
            p.scheme = WalletProxy::Scheme::https;
        else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h"))
            p.scheme = WalletProxy::Scheme::socks5;
        else {
            static const QRegularExpression word(QStringLiteral("^[a-z][a-z0-9+.-]{0,15}$"));
            return Result<WalletProxy>::fail(
                word.match(scheme).hasMatch()
                    ? QStringLiteral("不支持的代理协议 %1（可用 http、https、socks5）").arg(scheme)
                    : QStringLiteral("不支持的代理协议（可用 http、https、socks5）"));
        }
        return fromAuthority(std::move(p), t.mid(sep + 3));
    }
    // host:port:user:password wins over user:password@host:port when both could be meant (a password
    // with an "@" in the colon form).
    const QStringList parts = t.split(QLatin1Char(':'));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // A numeric second field marks the colon form: "h:1080:u:p@q" has password "p@q", while
    // "u:pw@h:1080" has three fields and goes to fromAuthority().
    const bool colonForm = parts.size() >= 4 && digits.match(parts.at(1)).hasMatch();
    if (!colonForm && t.contains(QLatin1Char('@')))
        return fromAuthority(WalletProxy(), t);
    // Skipped for the colon form, whose password may hold these characters.
    if (!colonForm && (t.contains(QLatin1Char('/')) || t.contains(QLatin1Char('?')) || t.contains(QLatin1Char('#'))))
        return Result<WalletProxy>::fail(kPath);
    return fromColonForm(t);
}

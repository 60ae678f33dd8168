// The proxy of a wallet's ip field: every accepted form, and every refusal without a trace of the field's
// credentials in its text.
#include "utils/wallet_proxy.h"

#include <QtTest>

class TstWalletProxy : public QObject {
    Q_OBJECT
private slots:
    void accepted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown"); // scheme://host:port
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("url");   // what the worker gets
        auto row = [](const char* name, const char* text, const char* shown, const char* user, const char* password,
                      const char* url) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString(shown) << QString::fromUtf8(user)
                                << QString::fromUtf8(password) << QString(url);
        };
        row("http url", "http://10.0.0.1:8080", "http://10.0.0.1:8080", "", "", "http://10.0.0.1:8080");
        row("http url with credentials", "http://bob:s3cret@proxy.example.com:3128",
            "http://proxy.example.com:3128", "bob", "s3cret", "http://bob:s3cret@proxy.example.com:3128");
        row("https url", "https://p.example:443/", "https://p.example:443", "", "", "https://p.example:443");
        row("socks5 url", "socks5://u:p@127.0.0.1:1080", "socks5://127.0.0.1:1080", "u", "p",
            "socks5://u:p@127.0.0.1:1080");
        row("socks5h is socks5", "SOCKS5H://127.0.0.1:1080", "socks5://127.0.0.1:1080", "", "", "socks5://127.0.0.1:1080");
        row("user without password", "socks5://alice@h:1", "socks5://h:1", "alice", "", "socks5://alice@h:1");
        row("percent-encoded credentials", "http://a%40b:p%3Aw%2Fd@h:80", "http://h:80", "a@b", "p:w/d",
            "http://a%40b:p%3Aw%2Fd@h:80");
        row("bare host:port is http", " 1.2.3.4:8000 ", "http://1.2.3.4:8000", "", "", "http://1.2.3.4:8000");
        row("bare with credentials", "proxy.example:8000:user1:pass1", "http://proxy.example:8000", "user1", "pass1",
            "http://user1:pass1@proxy.example:8000");
        row("bare password with colon and at", "h:8000:user1:pa:ss@1", "http://h:8000", "user1", "pa:ss@1",
            "http://user1:pa%3Ass%401@h:8000");
        row("bare user:password@host:port", "u:p@h:9000", "http://h:9000", "u", "p", "http://u:p@h:9000");
        row("ipv6 url", "socks5://[::1]:1080", "socks5://[::1]:1080", "", "", "socks5://[::1]:1080");
        row("ipv6 bare with credentials", "[2001:db8::2]:3128:u:p", "http://[2001:db8::2]:3128", "u", "p",
            "http://u:p@[2001:db8::2]:3128");
        row("highest port", "h:65535", "http://h:65535", "", "", "http://h:65535");
        row("unicode password", "socks5://u:%E5%AF%86@h:1", "socks5://h:1", "u", "密", "socks5://u:%E5%AF%86@h:1");
    }
    void accepted()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, url);
        const auto p = parseWalletProxy(text);
        QVERIFY2(p, qPrintable(p.error()));
        QCOMPARE(p->shown(), shown);
        QCOMPARE(p->user, user);
        QCOMPARE(p->password, password);
        QCOMPARE(p->url(), url);
        // what the worker gets reads back as the same proxy
        const auto again = parseWalletProxy(p->url());
        QVERIFY(again);
        QCOMPARE(again.value(), p.value());
    }

    void refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason"); // a part of the reason
        auto row = [](const char* name, const char* text, const char* reason) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(reason);
        };
        row("empty", "", "为空");
        row("blanks", "   ", "为空");
        row("ip only", "10.0.0.1", "缺少端口");
        row("url without port", "socks5://h", "缺少端口");
        row("port zero", "h:0", "端口无效");
        row("port too large", "http://h:65536", "端口无效");
        row("port not a number", "h:80a", "端口无效");
        row("negative port", "h:-1", "端口无效");
        row("half a pair", "h:8000:secretuser", "成对");
        row("empty password", "h:8000:secretuser:", "成对");
        row("password without user", "http://:secretpw@h:1", "没有用户名");
        row("bare password without user", "h:8000::secretpw", "没有用户名");
        row("unknown scheme", "ftp://h:21", "不支持的代理协议 ftp");
        row("scheme is junk", "se:cr/et://h:1", "不支持的代理协议（");
        row("path", "http://h:1/secretpath", "路径");
        row("query", "h:1?x=1", "路径");
        row("bad host", "http://exa mple:1", "空白");
        row("host with bad characters", "ex!ample:80", "主机无效");
        row("ipv6 without brackets", "::1:8080", "主机无效");
        row("bad ipv6", "[::zz]:80", "主机无效");
        row("ipv4 in brackets", "[1.2.3.4]:80", "主机无效");
        row("garbage", "not a proxy", "空白");
        row("credentials in wrong order", "secretuser:secretpw:h:8000", "端口无效");
        row("at sign only", "@h:1", "没有用户名");
    }
    void refused()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        const auto p = parseWalletProxy(text);
        QVERIFY2(!p, qPrintable(text));
        QVERIFY2(p.error().contains(reason), qPrintable(p.error()));
        // never a word of what the user typed (a misplaced password would show)
        for (const char* secret : {"secret", "10.0.0.1", "exa", "zz"})
            QVERIFY2(!p.error().contains(QLatin1String(secret)), qPrintable(p.error()));
    }
};

QTEST_GUILESS_MAIN(TstWalletProxy)
#include "tst_wallet_proxy.moc"

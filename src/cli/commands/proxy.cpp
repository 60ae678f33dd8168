// qor-cli proxy on | proxy off | proxy status | proxy check [--wallets RANGE] [--url URL] [--json]
#include "cli/cli.h"
#include "cli/session.h"
#include "cli/wallet_ranges.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/proxy_check_provider.h"
#include "utils/database.h"
#include "utils/owner_lock.h"
#include "utils/preferences.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

const QString kUsage = QStringLiteral("proxy on | proxy off | proxy status | proxy check [--wallets RANGE] [--url URL] [--json]");

// Prints what the preferences object holds, so initSharedPreferences must have run before the
// call, as it has in proxy().
void status()
{
    const auto& prefs = SharedPreferencesManager::sharedInstance();
    cli::out(QStringLiteral("walletProxy\t") + (prefs.walletProxyEnabled() ? QStringLiteral("on") : QStringLiteral("off")));
    cli::out(QStringLiteral("proxyCheckUrl\t") + prefs.proxyCheckUrl());
}

bool isCheckUrl(const QString& text)
{
    const QUrl u(text, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !u.host().isEmpty();
}

// Settles the address and the wallets, runs ProxyCheckNotifier over them while a local event loop
// waits, then prints one line per wallet from the notifier's state. It opens its own session,
// since the wallets come from the database.
int check(const cli::Globals& g, const QCommandLineParser& p, const QCommandLineOption& wallets,
          const QCommandLineOption& url, const QCommandLineOption& json)
{
    auto& prefs = SharedPreferencesManager::sharedInstance();
    prefs.initSharedPreferences();
    // An address given with --url is used for this run and not stored. The stored one goes through
    // the same test below, so a bad preference is reported as well.
    const QString checkUrl = p.isSet(url) ? p.value(url).trimmed() : prefs.proxyCheckUrl();
    if (!isCheckUrl(checkUrl))
        return cli::usageError(QStringLiteral("代理检查地址无效（需以 http:// 或 https:// 开头）"));
    cli::Session s;
    if (int r = s.open(g); r >= 0)
        return r;
    const QList<Wallet>& all = importWalletDataProvider(s.ref()).state().wallets;
    QList<Wallet> chosen = all;
    // With a range the order is the one walletsInRange returns; without it the wallets are sorted
    // by number.
    if (p.isSet(wallets)) {
        auto r = cli::walletsInRange(p.value(wallets), all);
        if (!r)
            return cli::usageError(r.error());
        chosen = r.value();
    } else {
        // Sorts the copy, not the provider's list. Numbers 3, 1, 2 come out as 1, 2, 3, and
        // wallets with the same number keep their stored order.
        std::stable_sort(chosen.begin(), chosen.end(), [](const Wallet& a, const Wallet& b) { return a.serialNum < b.serialNum; });
    }
    if (chosen.isEmpty())
        return cli::usageError(QStringLiteral("there are no wallets (qor-cli wallets import FILE)"));

    // The Wallet page's "检查代理": each distinct proxy asked once, at most a few at a time.
    ProxyCheckNotifier& checks = proxyCheckProvider(s.ref());
    QEventLoop loop;
    // Connected before the check starts, so no change is missed. The signal can come many times
    // during a check, so the loop ends only once nothing is running. With loop as the context
    // object the connection goes away together with it.
    QObject::connect(&checks, &NotifierBase::changed, &loop, [&] {
        if (!checks.running())
            loop.quit();
    });
    checks.check(chosen, QUrl(checkUrl));
    // A check that is already over when check() returns has sent its last change, and entering the
    // loop then would wait for a signal that does not come.
    if (checks.running())
        loop.exec();

    int ok = 0, failed = 0;
    for (const Wallet& w : chosen) {
        // Results are kept by account name, so wallets that share a proxy still get a line each,
        // although that proxy was asked once.
        const ProxyCheckResult r = checks.state().byAccount.value(w.accountName);
        // Any status other than ok counts as failed, in the totals and in the exit status.
        const bool good = r.status == ProxyCheckResult::Status::ok;
        (good ? ok : failed)++;
        // A failure names the proxy first; it has a column of its own here.
        QString reason = r.error;
        // Cuts the proxy and the space after it: with a proxy of 18 characters the reason starts
        // at index 19. The space is part of the test, so a longer text that merely begins with the
        // same characters is left whole.
        if (!r.proxy.isEmpty() && reason.startsWith(r.proxy + QLatin1Char(' ')))
            reason = reason.mid(r.proxy.size() + 1);
        if (p.isSet(json)) {
            QJsonObject o{{"serialNum", w.serialNum}, {"accountName", w.accountName}, {"ok", good}};
            // The key is left out when there is no proxy, whereas the text form prints "-" for it.
            if (!r.proxy.isEmpty())
                o.insert(QStringLiteral("proxy"), r.proxy);
            // Latency and exit address are given only for a success, and error only for a failure,
            // so a reader of the JSON should test ok first.
            if (good) {
                o.insert(QStringLiteral("latencyMs"), r.latencyMs);
                o.insert(QStringLiteral("exitAddress"), r.exitAddress);
            } else {
                o.insert(QStringLiteral("error"), reason);
            }
            cli::out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        } else {
            // The dash keeps the column filled, so the fields after it stay in the same place for
            // every wallet.
            const QString proxy = r.proxy.isEmpty() ? QStringLiteral("-") : r.proxy;
            cli::out(good ? QStringLiteral("%1\t%2\t%3\tok\t%4 ms\t%5").arg(w.serialNum).arg(w.accountName, proxy).arg(r.latencyMs).arg(r.exitAddress)
                          : QStringLiteral("%1\t%2\t%3\tfailed\t%4").arg(w.serialNum).arg(w.accountName, proxy, reason));
        }
    }
    // The totals go to standard error, so standard output holds nothing but the wallets' lines and
    // can be piped on.
    cli::err(QStringLiteral("代理检查完成：可用 %1 个，失败 %2 个").arg(ok).arg(failed));
    return failed ? cli::kSomeFailed : cli::kSucceeded;
}

// One parser serves all four subcommands, so the options of check are accepted by the parser
// everywhere and have to be refused by hand for the others. After that, check goes its own way,
// while on, off and status work on the preferences alone.
int proxy(const cli::Globals& g, const QStringList& args)
{
    const QString sub = args.value(0);
    QCommandLineParser p;
    const QCommandLineOption wallets(QStringLiteral("wallets"), QStringLiteral("check: the wallets by number (default: all)."),
                                     QStringLiteral("RANGE"));
    const QCommandLineOption url(QStringLiteral("url"),
                                 QStringLiteral("check: the check address for this check (default: the stored proxyCheckUrl)."),
                                 QStringLiteral("URL"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("check: one JSON object per wallet."));
    p.addOptions({wallets, url, json});
    if (int r = cli::parseOrAnswer(
            p, cli::subcommandArguments(args), kUsage,
            QStringLiteral(
                "Each wallet on its own proxy (the Setting page's \"按钱包代理\", the same stored preference): while it "
                "is on, every request made for a wallet goes through the proxy in its ip field, and a wallet without "
                "one is refused.\n"
                "  on, off  switch it (refused while a window has the database open: it would go on with the "
                "value it read).\n"
                "  status   shows it and the stored check address.\n"
                "  check    asks the check address once through each distinct proxy of the wallets (\"检查代理\") "
                "and prints per wallet: number, name, proxy (scheme://host:port, never its credentials), then \"ok\", "
                "the latency and the exit address, or \"failed\" and why. Exit status 1 when any failed."));
        r >= 0)
        return r;
    const QStringList words = p.positionalArguments();
    const bool checking = sub == QLatin1String("check");
    // A missing subcommand is an empty string and ends here too, as do extra words after a valid
    // one.
    if (!words.isEmpty()
        || (!checking && sub != QLatin1String("on") && sub != QLatin1String("off") && sub != QLatin1String("status")))
        return cli::usageError(QStringLiteral("usage: qor-cli ") + kUsage);
    // Refused and not ignored, so that "proxy on --wallets 1-5" does not switch the proxies for
    // all wallets while seeming to do so for five.
    if (!checking && (p.isSet(wallets) || p.isSet(url) || p.isSet(json)))
        return cli::usageError(QStringLiteral("--wallets, --url and --json go with proxy check only"));
    if (checking)
        return check(g, p, wallets, url, json);
    // A preference, not the database: no key is needed to switch it.
    auto& prefs = SharedPreferencesManager::sharedInstance();
    // Loads the stored values before they are read or changed below.
    prefs.initSharedPreferences();
    // Status skips the lock test and the write, so it can be asked while a window is open.
    if (sub != QLatin1String("status")) {
        // A running window keeps the value it read: switching under it would leave it sending as before
        // while this says otherwise.
        const QString db = g.databasePath.isEmpty() ? DatabaseHelper::defaultPath() : QFileInfo(g.databasePath).absoluteFilePath();
        // The holder is looked up by the lock path of the same database a window would use, taken
        // from --db or the default. An empty result means nobody holds it and the switch may go
        // on.
        if (const auto holder = OwnerLock::holderOf(OwnerLock::lockPathFor(db)))
            return cli::usageError(QStringLiteral("the database %1 is in use by %2; switch it there, or once no QOR has it open")
                                       .arg(db, cli::Session::holderText(*holder)));
        // Only on and off get this far, so comparing with "on" gives the new value for both.
        prefs.setWalletProxyEnabled(sub == QLatin1String("on"));
        // Reports a failed save as an error before status() can print the new value as if it had
        // been kept.
        if (!prefs.sync())
            return cli::usageError(QStringLiteral("cannot save the preference walletProxy"));
    }
    // Shared by all three subcommands: after on or off it confirms the new value, read back from
    // the preferences object.
    status();
    return cli::kSucceeded;
}

// Registers the command during static set-up. It uses kUsage only when run, by which time that
// constant has been built.
const cli::Registration registration{
    {QStringLiteral("proxy"), QStringLiteral("Switch, show or check the wallets' own proxies."), proxy}};

} // namespace

#pragma once
// Helpers for the database-key tests: a scriptable secret store, a seeded database, a fingerprint of
// every stored row, and the checks that hold whenever the key cannot be used.
#include "support/db_fixture.h"
#include "utils/crypto.h"
#include "utils/database.h"
#include "utils/notices.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace keyfix {

// A secret store whose answers the test decides; counts how often it is asked.
class FakeStore : public SecretStore {
public:
    enum class Mode { Hold, Fail };
    Mode mode = Mode::Hold;
    QString failure = QStringLiteral("the unlock was cancelled");
    std::optional<QByteArray> entry;
    int reads = 0;
    int writes = 0;
    bool failWrites = false;
    Result<std::optional<QByteArray>> read(const QString&) override
    {
        ++reads;
        if (mode == Mode::Fail)
            return Result<std::optional<QByteArray>>::fail(failure);
        return Result<std::optional<QByteArray>>::ok(entry);
    }
    Result<void> write(const QString&, const QByteArray& data) override
    {
        ++writes;
        if (mode == Mode::Fail || failWrites)
            return Result<void>::fail(failure);
        entry = data;
        return Result<void>::ok();
    }
    Result<void> remove(const QString&) override
    {
        if (mode == Mode::Fail)
            return Result<void>::fail(failure);
        entry.reset();
        return Result<void>::ok();
    }
};

inline Wallet wallet(int n, const QString& key = QString())
{
    Wallet w;
    w.serialNum = n;
    w.accountName = QStringLiteral("acct%1").arg(n);
    w.address = QStringLiteral("0x%1").arg(n, 40, 10, QLatin1Char('0'));
    w.privateKey = key.isNull() ? QStringLiteral("0xprivate-%1").arg(n) : key;
    w.dcToken = QStringLiteral("dc-secret-%1").arg(n);
    w.tw = QStringLiteral("tw%1").arg(n);
    return w;
}

inline RPC sharedRecord(const QString& okx = QStringLiteral("okx-secret;pass;sec"))
{
    RPC r;
    r.rpcName = QStringLiteral("rpc");
    r.rpcUrl = QStringLiteral("rpc");
    r.okexApi = okx;
    r.capmonsterApi = QString();
    r.browserName = QStringLiteral("adspower");
    return r;
}

// SHA-256 of every stored row of both tables, in a fixed order.
inline QByteArray rowsHash(const QString& path)
{
    const QString all = dbraw::scalar(path,
        "SELECT (SELECT group_concat(r, char(10)) FROM (SELECT quote(accountName)||quote(serialNum)||quote(address)||"
        "quote(privateKey)||quote(tw)||quote(dcToken)||quote(email)||quote(ip)||quote(toAdd) AS r FROM wallet ORDER BY accountName))"
        " || '#' || (SELECT group_concat(r, char(10)) FROM (SELECT quote(rpcName)||quote(rpcUrl)||quote(capmonsterApi)||"
        "quote(cap2Api)||quote(anticapApi)||quote(yescapApi)||quote(okexApi)||quote(bnApi) AS r FROM rpc ORDER BY rpcName))").toString();
    return QCryptographicHash::hash(all.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// A database with three wallets and the shared record, all secrets encrypted under store's key.
inline void seed(const QString& path, std::shared_ptr<SecretStore> store)
{
    DatabaseHelper db(std::move(store));
    QVERIFY(db.initDatabase(path).isOk());
    for (int n = 1; n <= 3; ++n)
        QVERIFY(db.addWallet(wallet(n)).isOk());
    QVERIFY(db.addRPC(sharedRecord()).isOk());
    QVERIFY(dbraw::scalar(path, "SELECT privateKey FROM wallet LIMIT 1").toString().startsWith("qenc1:"));
}

inline bool fileHolds(const QString& path, const QByteArray& text)
{
    QByteArray all;
    for (const QString& f : {path, path + "-wal"}) {
        QFile file(f);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all.contains(text);
}

// Start-up reads and the writes a user can make while the key cannot be used: the wallets are marked
// and hold no stored text, nothing encrypted is written, nothing in clear, the rows stay as they were,
// and the user sees one message.
inline void checkKeyUnusable(DatabaseHelper& db, const QString& path)
{
    const QByteArray before = rowsHash(path);
    QSignalSpy toasts(&Notices::instance(), &Notices::toastRequested);

    auto ws = db.getWallets();
    QVERIFY(ws.isOk());
    QCOMPARE(ws.value().size(), 3);
    for (const Wallet& w : ws.value()) {
        QVERIFY2(!w.secretError.isEmpty(), qPrintable(w.accountName));
        QCOMPARE(w.privateKey, QString());
        QCOMPARE(w.dcToken, QString());
        QCOMPARE(w.tw, QStringLiteral("tw%1").arg(w.serialNum));
    }
    auto rpcs = db.getRPCs();
    QVERIFY(rpcs.isOk());
    QCOMPARE(rpcs.value().size(), 1);
    QCOMPARE(rpcs.value()[0].okexApi.value_or("null"), QString());
    QCOMPARE(db.keyStatus(), DatabaseHelper::KeyStatus::Unavailable);
    QVERIFY(!db.keyProblem().isEmpty());

    // New secrets are refused.
    auto added = db.addWallet(wallet(9, "0xnew-plain-secret"));
    QVERIFY(!added.isOk());
    QVERIFY2(added.error().contains(QStringLiteral("未保存")), qPrintable(added.error()));
    Wallet changed = ws.value()[0];
    changed.privateKey = "0xreplacement-secret";
    QVERIFY(!db.updateWallet(changed).isOk());
    QVERIFY(!db.addRPC(sharedRecord("okx-new;p;s")).isOk());
    // Records written back as they were read keep their stored values.
    QCOMPARE(db.updateWallet(ws.value()[1]).value(), 1);
    QVERIFY(db.addRPC(rpcs.value()[0]).isOk());
    // Reading again asks nothing more and says nothing more.
    QVERIFY(db.getWallets().isOk());

    QCOMPARE(rowsHash(path), before);
    QVERIFY(!fileHolds(path, "0xnew-plain-secret"));
    QVERIFY(!fileHolds(path, "0xreplacement-secret"));
    QVERIFY(!fileHolds(path, "okx-new"));
    QCOMPARE(toasts.count(), 1);
    QCOMPARE(toasts.at(0).at(0).toString(), db.keyProblem());
}

} // namespace keyfix

// Encrypt-and-insert of 10,000 wallets in one transaction, then read-and-decrypt of all of them.
// Uses the real secret store of the session (run under scripts/bench.sh, which starts one).
#include "utils/database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    DatabaseHelper db(std::make_shared<KeychainSecretStore>(QStringLiteral("QOR-bench")));
    if (auto r = db.initDatabase(dir.filePath("bench.db")); !r) {
        std::printf("open failed: %s\n", qPrintable(r.error()));
        return 1;
    }
    // Fetch (or create) the key first so the figure is the per-wallet cost.
    Wallet warm;
    warm.accountName = "warm";
    warm.privateKey = "0x1";
    if (!db.addWallet(warm).isOk() || !db.deleteWallet("warm").isOk())
        return 1;

    const int n = 10000;
    QElapsedTimer t;
    t.start();
    if (!db.beginTransaction().isOk())
        return 1;
    for (int i = 0; i < n; ++i) {
        Wallet w;
        w.serialNum = i + 1;
        w.accountName = QStringLiteral("acct%1").arg(i + 1);
        w.address = QStringLiteral("0x%1").arg(i, 40, 16, QLatin1Char('0'));
        w.privateKey = QStringLiteral("0x%1").arg(i, 64, 16, QLatin1Char('a'));
        w.dcToken = QStringLiteral("token-%1").arg(i);
        if (!db.addWallet(w).isOk())
            return 1;
    }
    if (!db.commitTransaction().isOk())
        return 1;
    const double insertMs = t.nsecsElapsed() / 1e6;
    t.restart();
    auto all = db.getWallets();
    const double readMs = t.nsecsElapsed() / 1e6;
    if (!all || all.value().size() != n)
        return 1;
    std::printf("encrypt+insert %d wallets: %.0f ms (target < 1000 ms)\n", n, insertMs);
    std::printf("read+decrypt %d wallets: %.0f ms (target < 1000 ms)\n", n, readMs);
    return 0;
}

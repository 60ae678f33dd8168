// Start-up of storage with 10,000 wallets: opening the file (integrity check included), loading the
// wallet list and the settings, with a readable key and with keys that cannot be read. Also the cost of
// the integrity check alone.
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "utils/crypto.h"
#include "utils/database.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>

namespace {
// Writes one database of wallets, then reopens that same file with different secret stores and
// prints how long a start takes. main fills the file through a helper of its own; start() then
// points the shared DatabaseHelper at the store of the case and drives the providers. The first
// case must get the very Store object used while filling, because what was written into it lives
// only in memory.
const int kWallets = 10000;

// A secret store that answers as the case needs.
struct Store : SecretStore {
    bool fail = false;
    // Empty until something is written, so a fresh store answers a read with success and no value,
    // unlike the error that fail gives.
    std::optional<QByteArray> entry;
    Result<std::optional<QByteArray>> read(const QString&) override
    {
        if (fail)
            return Result<std::optional<QByteArray>>::fail(QStringLiteral("the unlock was cancelled"));
        return Result<std::optional<QByteArray>>::ok(entry);
    }
    Result<void> write(const QString&, const QByteArray& data) override
    {
        if (fail)
            return Result<void>::fail(QStringLiteral("the unlock was cancelled"));
        entry = data;
        return Result<void>::ok();
    }
};

// The numbers are padded on the left: n = 255 gives a private key of 62 times 'a' followed by ff.
Wallet wallet(int n)
{
    Wallet w;
    w.serialNum = n;
    w.accountName = QStringLiteral("acct%1").arg(n);
    w.address = QStringLiteral("0x%1").arg(n, 40, 10, QLatin1Char('0'));
    w.privateKey = QStringLiteral("0x%1").arg(n, 64, 16, QLatin1Char('a'));
    w.dcToken = QStringLiteral("dc-secret-%1").arg(n);
    return w;
}

// v is a copy, so the caller's order is kept. It must not be empty; of 7 values it returns v[3].
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One start: open, load wallets and settings as the home page does. Returns ms, or -1 on a failure.
double start(const QString& path, std::shared_ptr<SecretStore> store, int* unreadable)
{
    DatabaseHelper& db = DatabaseHelper::instance();
    // Closing and swapping the store come before the timer starts, so they are not part of the
    // figure.
    db.close();
    db.setSecretStore(std::move(store));
    QElapsedTimer t;
    t.start();
    if (!db.initDatabase(path))
        return -1;
    ProviderContainer ref;
    importWalletDataProvider(ref).initWallets();
    (void)rpcSettingProvider(ref).initSetting();
    const double ms = t.nsecsElapsed() / 1e6;
    const auto& ws = importWalletDataProvider(ref).state().wallets;
    // Wallets with unreadable secrets must still be listed: a shorter list counts as a failed
    // start, and *unreadable is then left as it was.
    if (ws.size() != kWallets)
        return -1;
    *unreadable = int(std::count_if(ws.begin(), ws.end(), [](const Wallet& w) { return !w.secretError.isEmpty(); }));
    return ms;
}
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("qor.db");
    auto keyStore = std::make_shared<Store>();
    {
        DatabaseHelper db(keyStore);
        if (!db.initDatabase(path) || !db.beginTransaction())
            return 1;
        for (int n = 1; n <= kWallets; ++n)
            if (!db.addWallet(wallet(n)))
                return 1;
        RPC shared{QStringLiteral("rpc"), QStringLiteral("rpc")};
        shared.okexApi = QStringLiteral("okx;pass;secret");
        if (!db.addRPC(shared) || !db.commitTransaction())
            return 1;
    }

    // The integrity check alone, on its own connection.
    std::vector<double> checks;
    for (int i = 0; i < 7; ++i) {
        sqlite3* raw = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
        QElapsedTimer t;
        t.start();
        // The 5 caps the number of problems reported, and without a callback the result rows are
        // dropped. Opening and closing the connection stay outside the timing.
        sqlite3_exec(raw, "PRAGMA quick_check(5)", nullptr, nullptr, nullptr);
        checks.push_back(t.nsecsElapsed() / 1e6);
        sqlite3_close(raw);
    }
    std::printf("quick_check at %d wallets: %.1f ms median (target < 50 ms)\n", kWallets, median(checks));

    struct Case {
        const char* name;
        // Called once per run, before start() begins its timer. The first case hands back the
        // shared keyStore, the others build a new object each time.
        std::function<std::shared_ptr<SecretStore>()> store;
    };
    const Case cases[] = {
        {"key readable", [&] { return keyStore; }},
        {"keyring locked / unlock cancelled", [] {
             auto s = std::make_shared<Store>();
             s->fail = true;
             return s;
         }},
        {"wrong key in the store", [] {
             auto s = std::make_shared<Store>();
             // Reads without an error, but is not the key the rows were written with.
             s->entry = crypto::randomBytes(32).value();
             return s;
         }},
        {"real keyring without the key", [] { return std::make_shared<KeychainSecretStore>(QStringLiteral("QOR-bench-missing")); }},
    };
    for (const Case& c : cases) {
        std::vector<double> runs;
        int unreadable = 0;
        for (int i = 0; i < 5; ++i) {
            const double ms = start(path, c.store(), &unreadable);
            if (ms < 0) {
                std::printf("%s: start failed\n", c.name);
                return 1;
            }
            runs.push_back(ms);
        }
        std::printf("start with %d wallets, %s: %.0f ms median (target < 500 ms), %d marked unreadable\n", kWallets,
                    c.name, median(runs), unreadable);
    }
    return 0;
}

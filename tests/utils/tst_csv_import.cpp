// The CSV wallet import: parsing of the file forms, the adding and updating modes, the toasts and what
// ends up in the database.
#include "provider/import_wallet_data_provider.h"
#include "support/db_fixture.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"
#include "support/key_fixture.h"
#include "utils/csv.h"

#include <QtTest>

using walletfx::csvHeader;
using walletfx::csvRow;

// Each case opens its own database, writes a CSV file, imports it through a notifier and then
// compares three things: the list in the notifier's state, the toasts, and the rows in storage.
// Importing into a notifier that holds no wallets adds rows; importing into one that already holds
// some updates them, matched by address.
class TstCsvImport : public QObject {
    Q_OBJECT
    QString m_dir;
    // Numbers the database directories, so a case never opens the file of an earlier one.
    int m_run = 0;

    // A fresh database per case.
    QString freshDb()
    {
        const QString dir = m_dir + QStringLiteral("/db%1").arg(++m_run);
        // QVERIFY cannot be used in a function that returns a value, as it expands to a plain
        // return; stopping the program also keeps the cases from running against no database.
        if (auto r = walletfx::openDatabase(dir); !r)
            qFatal("database: %s", qPrintable(r.error()));
        return dir;
    }

    QStringList names(const QList<Wallet>& ws)
    {
        QStringList out;
        for (const Wallet& w : ws)
            out.append(w.accountName);
        return out;
    }

private slots:
    void initTestCase()
    {
        // The home is reset before m_dir is taken from it, and usePrefs then starts from a removed
        // prefs.ini in that directory.
        testenv::resetHome();
        m_dir = QDir::homePath() + QStringLiteral("/csv");
        walletfx::usePrefs(m_dir);
    }

    void fileForms_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("imported");
        // Counts the data rows the parser found, not the imported ones. It stays 0 when the file
        // cannot be decoded or parsed, because then no row is looked at.
        QTest::addColumn<int>("total");
        const QByteArray h = csvHeader();
        QTest::newRow("CR LF") << h + "\r\n" + csvRow(1) + "\r\n" + csvRow(2) + "\r\n" << true << QStringList{"w1", "w2"} << 2;
        QTest::newRow("bare LF") << h + "\n" + csvRow(1) + "\n" + csvRow(2) + "\n" << true << QStringList{"w1", "w2"} << 2;
        QTest::newRow("no ending after last row") << h + "\r\n" + csvRow(1) << true << QStringList{"w1"} << 1;
        QTest::newRow("mixed endings") << h + "\n" + csvRow(1) + "\r\n" + csvRow(2) << true << QStringList{"w1", "w2"} << 2;
        QTest::newRow("header only") << h + "\r\n" << true << QStringList{} << 0;
        QTest::newRow("header only, no ending") << h << true << QStringList{} << 0;
        QTest::newRow("empty file") << QByteArray() << false << QStringList{} << 0;
        // The blank line is a row with too few fields, not skipped: w1 is stored, the import stops
        // there, and total is 3 for w1, the blank row and w2.
        QTest::newRow("blank line between rows") << h + "\r\n" + csvRow(1) + "\r\n\r\n" + csvRow(2) + "\r\n" << false
                                                 << QStringList{"w1"} << 3;
        QTest::newRow("8 fields") << h + "\r\n" + csvRow(1) + "\r\n1,w9,0xab,k,t,d,e,ip\r\n" << false << QStringList{"w1"} << 2;
        QTest::newRow("extra fields ignored") << h + "\r\n" + csvRow(1) + ",x,y\r\n" << true << QStringList{"w1"} << 1;
        QTest::newRow("serial 12.0") << h + "\r\n12.0,a,0x1,k,t,d,e,ip,to\r\n" << false << QStringList{} << 1;
        // The parser remembers whether a field was quoted, and a quoted serial is refused although
        // the same digits without quotes would pass.
        QTest::newRow("serial quoted") << h + "\r\n\"12\",a,0x1,k,t,d,e,ip,to\r\n" << false << QStringList{} << 1;
        QTest::newRow("serial text") << h + "\r\nabc,a,0x1,k,t,d,e,ip,to\r\n" << false << QStringList{} << 1;
        QTest::newRow("serial with blanks and sign") << h + "\r\n +7 ,a,0x1,k,t,d,e,ip,to\r\n" << true << QStringList{"a"} << 1;
        QTest::newRow("invalid UTF-8") << h + "\r\n1,\xff\xfe,0x1,k,t,d,e,ip,to\r\n" << false << QStringList{} << 0;
        QTest::newRow("ends inside a character") << h + "\r\n1,a,0x1,k,t,d,e,ip,\xe4\xb8" << false << QStringList{} << 0;
        // The first row is complete, yet nothing is imported: the text is checked as a whole
        // before any row is stored, and it ends with three bytes of a four-byte character.
        QTest::newRow("ends inside a character after a line end") << h + "\r\n" + csvRow(1) + "\r\n\xf0\x9f\x98" << false << QStringList{} << 0;
        // The next three rows have well-shaped but forbidden sequences: "/" written in two bytes,
        // the surrogate U+D800 and the code point U+110000. A decoder that only checks the bit
        // patterns would let them through.
        QTest::newRow("overlong slash") << h + "\r\n1,a\xc0\xaf,0x1,k,t,d,e,ip,to\r\n" << false << QStringList{} << 0;
        QTest::newRow("surrogate") << h + "\r\n1,a\xed\xa0\x80,0x1,k,t,d,e,ip,to\r\n" << false << QStringList{} << 0;
        QTest::newRow("above U+10FFFF") << h + "\r\n1,a\xf4\x90\x80\x80,0x1,k,t,d,e,ip,to\r\n" << false << QStringList{} << 0;
        // The file ends right after a complete three-byte character, which must not be taken for a
        // cut-off one.
        QTest::newRow("valid multi-byte, last field") << h + "\r\n1,钱包😀,0x1,k,t,d,e,ip,到" << true << QStringList{"钱包😀"} << 1;
        // The open quote swallows the rest of the file, so parsing fails before there is a row to
        // count.
        QTest::newRow("unclosed quote") << h + "\r\n1,\"abc,0x1,k,t,d,e,ip,to\r\n" << false << QStringList{} << 0;
    }

    void fileForms()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(QStringList, imported);
        QFETCH(int, total);
        const QString dir = freshDb();
        ImportWalletDataNotifier n;
        // Only toasts sent after the recorder is built are seen, so it has to exist before the
        // import.
        walletfx::ToastRecorder toasts;
        const QString path = walletfx::writeFile(dir, QStringLiteral("w.csv"), bytes);
        QCOMPARE(n.importFile(path), ok);
        QCOMPARE(toasts.texts.size(), 1);
        // The failure prefix has 7 characters, so a size above 8 demands at least two characters
        // of cause after it.
        if (ok)
            QCOMPARE(toasts.last(), QStringLiteral("导入完成"));
        else // the failure names its cause; a failing data row is named by its line in the file
            QVERIFY2(toasts.last().startsWith(QStringLiteral("文件导入失败：")) && toasts.last().size() > 8,
                     qPrintable(toasts.last()));
        QCOMPARE(names(n.state().wallets), imported);
        QCOMPARE(names(n.state().filterWallets), imported);
        // The loading flag has to be cleared on the failing paths too.
        QVERIFY(!n.state().isLoading);
        QCOMPARE(n.state().total, total);
        // the rows before a failure stay stored; nothing after it
        auto stored = DatabaseHelper::instance().getWallets();
        QVERIFY(stored.isOk());
        QCOMPARE(names(stored.value()), imported);
    }

    void quotedFieldsAndNumericText()
    {
        freshDb();
        // One row of nine fields that spans two lines of the file: it covers a comma, a line break
        // and doubled quotes inside quoted fields, plus an empty field with and without quotes.
        const QByteArray bytes = csvHeader() + "\r\n"
            "3,001,\"0xA,B\",\"line1\r\nline2\",12345,\"say \"\"hi\"\"\",,007,\"\"\r\n";
        const QString path = walletfx::writeFile(m_dir, QStringLiteral("q.csv"), bytes);
        ImportWalletDataNotifier n;
        QVERIFY(n.importFile(path));
        QCOMPARE(n.state().wallets.size(), 1);
        const Wallet w = n.state().wallets.first();
        QCOMPARE(w.serialNum, 3);
        QCOMPARE(w.accountName, QStringLiteral("001"));   // stays as written, not 1
        QCOMPARE(w.address, QStringLiteral("0xA,B"));
        QCOMPARE(w.privateKey, QStringLiteral("line1\r\nline2"));
        QCOMPARE(w.tw, QStringLiteral("12345"));
        QCOMPARE(w.dcToken, QStringLiteral("say \"hi\""));
        QCOMPARE(w.email, QString());
        QCOMPARE(w.ip, QStringLiteral("007"));
        QCOMPARE(w.toAdd, QString());
        auto stored = DatabaseHelper::instance().getWallets();
        // Compares the whole wallet, so the secrets must also come back from storage decrypted and
        // with their line break intact.
        QCOMPARE(stored.value().first(), w);
    }

    void secretsEncryptedOnDisk()
    {
        const QString dir = freshDb();
        ImportWalletDataNotifier n;
        QVERIFY(n.importFile(walletfx::writeFile(dir, QStringLiteral("s.csv"), walletfx::csvFile(2))));
        const QString db = dir + QStringLiteral("/qor.db");
        // Read with plain SQL, because getWallets() would hand back the decrypted values.
        const QString key = dbraw::scalar(db, QStringLiteral("SELECT privateKey FROM wallet WHERE accountName='w1'")).toString();
        const QString dc = dbraw::scalar(db, QStringLiteral("SELECT dcToken FROM wallet WHERE accountName='w1'")).toString();
        QVERIFY(key.startsWith(QLatin1String("qenc1:")));
        QVERIFY(dc.startsWith(QLatin1String("qenc1:")));
        QVERIFY(!key.contains(QLatin1String("key1")));
    }

    void updatingModeStopsAtNewAddress()
    {
        freshDb();
        ImportWalletDataNotifier n;
        walletfx::ToastRecorder toasts;
        QVERIFY(n.importFile(walletfx::writeFile(m_dir, QStringLiteral("base.csv"), walletfx::csvFile(6))));
        // rows 1-4 change known addresses (new serials reverse the order), row 5 has a new address
        QByteArray upd = csvHeader() + "\r\n";
        // For i = 1 the row is serial 99, name w1, address 1 and key newkey1; for i = 4 the serial
        // is 96. The addresses and names stay those of the base file.
        for (int i = 1; i <= 4; ++i)
            upd += QStringLiteral("%1,w%2,%3,newkey%2,t,d,e,ip,to\r\n").arg(100 - i).arg(i).arg(walletfx::address(i)).toUtf8();
        upd += csvRow(77) + "\r\n" + csvRow(6) + "\r\n";
        QVERIFY(!n.importFile(walletfx::writeFile(m_dir, QStringLiteral("upd.csv"), upd)));
        QCOMPARE(toasts.last(), QStringLiteral("文件导入失败：第6行：地址 %1 不在钱包列表中").arg(walletfx::address(77)));
        // sorted by serial: w5 (5), w6 (6), then w4 (96) .. w1 (99)
        QCOMPARE(names(n.state().wallets), (QStringList{"w5", "w6", "w4", "w3", "w2", "w1"}));
        // No filter is set, so the filtered list must follow the new order as well.
        QCOMPARE(n.state().filterWallets, n.state().wallets);
        QCOMPARE(n.state().wallets.at(2).privateKey, QStringLiteral("newkey4"));
        // storage: rows 1-4 updated by account name, w6 untouched by the row after the failure
        auto stored = DatabaseHelper::instance().getWallets().value();
        // Looked up by name so that the checks do not depend on the order in which storage returns
        // the rows.
        QHash<QString, Wallet> byName;
        for (const Wallet& w : stored)
            byName.insert(w.accountName, w);
        QCOMPARE(byName.size(), 6);
        QCOMPARE(byName.value("w1").serialNum, 99);
        QCOMPARE(byName.value("w4").privateKey, QStringLiteral("newkey4"));
        QCOMPARE(byName.value("w6").privateKey, QStringLiteral("key6"));
        QVERIFY(!byName.contains("w77"));
    }

    // An updating import that fails before it changed any row leaves the list in the order it had (a list
    // imported out of serial order is not re-sorted by a file that changed nothing).
    void failedUpdateKeepsTheOrder()
    {
        freshDb();
        ImportWalletDataNotifier n;
        walletfx::ToastRecorder toasts;
        const QByteArray base = csvHeader() + "\r\n" + csvRow(3) + "\r\n" + csvRow(1) + "\r\n" + csvRow(2) + "\r\n";
        QVERIFY(n.importFile(walletfx::writeFile(m_dir, QStringLiteral("unsorted.csv"), base)));
        QCOMPARE(names(n.state().wallets), (QStringList{"w3", "w1", "w2"}));
        // Every name contains "w", so the filter is active but hides nothing, and the filtered
        // list must keep the same order as the full one.
        n.filterWallet(QStringLiteral("w"));
        const WalletDataState before = n.state();
        for (const QByteArray& bad : {csvHeader() + "\r\n" + csvRow(77) + "\r\n", csvHeader() + "\r\n" + "1,w1\r\n"}) {
            QVERIFY(!n.importFile(walletfx::writeFile(m_dir, QStringLiteral("bad.csv"), bad)));
            QVERIFY(toasts.last().startsWith(QStringLiteral("文件导入失败：第2行：")));
            QCOMPARE(names(n.state().wallets), (QStringList{"w3", "w1", "w2"}));
            QCOMPARE(names(n.state().filterWallets), (QStringList{"w3", "w1", "w2"}));
            QCOMPARE(n.state().wallets, before.wallets);
            QVERIFY(!n.state().isLoading);
        }
    }

    // What the list shows after an import is what the next start loads.
    void listMatchesStorage(const ImportWalletDataNotifier& n)
    {
        // The two orders may differ, for example after a rename, so both sides are sorted by name
        // before they are compared. QtTest does not run this slot as a case because it takes an
        // argument. A failed check here returns only from this helper; the calling case goes on,
        // but is marked as failed.
        auto sorted = [](QList<Wallet> ws) {
            std::sort(ws.begin(), ws.end(), [](const Wallet& a, const Wallet& b) { return a.accountName < b.accountName; });
            return ws;
        };
        // A second helper on the same file reads what was really written, not anything the shared
        // instance may hold in memory.
        DatabaseHelper next(std::make_shared<KeychainSecretStore>());
        QVERIFY(next.initDatabase(DatabaseHelper::instance().path()).isOk());
        QCOMPARE(sorted(n.state().wallets), sorted(next.getWallets().value()));
    }

    void updatingModeRenamesInListAndStorage()
    {
        freshDb();
        ImportWalletDataNotifier n;
        walletfx::ToastRecorder toasts;
        QVERIFY(n.importFile(walletfx::writeFile(m_dir, QStringLiteral("b.csv"), walletfx::csvFile(3))));
        // The filter is set before the rename. Afterwards no value of the wallet contains "w2",
        // yet it must remain in the filtered list under its new name.
        n.filterWallet(QStringLiteral("w2"));
        // a new name for the wallet at address 2: the list takes the row's values, serial included
        const QByteArray upd = csvHeader() + "\r\n" + QStringLiteral("0,renamed,%1,k,t,d,e,ip,to\r\n").arg(walletfx::address(2)).toUtf8();
        QVERIFY(n.importFile(walletfx::writeFile(m_dir, QStringLiteral("u.csv"), upd)));
        // The list is sorted by serial, 0, 1, 3, which puts the renamed wallet first; storage
        // below still returns it in its old place between w1 and w3.
        QCOMPARE(names(n.state().wallets), (QStringList{"renamed", "w1", "w3"}));
        QCOMPARE(names(n.state().filterWallets), QStringList{"renamed"});
        QCOMPARE(names(DatabaseHelper::instance().getWallets().value()), (QStringList{"w1", "renamed", "w3"}));
        listMatchesStorage(n);

        // A row that would take the name of another wallet is refused; the rows before it stay.
        const QByteArray clash = csvHeader() + "\r\n"
            + QStringLiteral("5,w1b,%1,k,t,d,e,ip,to\r\n").arg(walletfx::address(1)).toUtf8()
            + QStringLiteral("6,w3,%1,k,t,d,e,ip,to\r\n").arg(walletfx::address(2)).toUtf8();
        QVERIFY(!n.importFile(walletfx::writeFile(m_dir, QStringLiteral("c.csv"), clash)));
        QVERIFY2(toasts.last().startsWith(QStringLiteral("文件导入失败：第3行：账户名“w3”")), qPrintable(toasts.last()));
        QCOMPARE(names(n.state().wallets), (QStringList{"renamed", "w3", "w1b"}));
        listMatchesStorage(n);

        // Swapping two names through a third one works row by row.
        const QByteArray swap = csvHeader() + "\r\n"
            + QStringLiteral("1,tmp,%1,k,t,d,e,ip,to\r\n").arg(walletfx::address(2)).toUtf8()
            + QStringLiteral("2,renamed,%1,k,t,d,e,ip,to\r\n").arg(walletfx::address(3)).toUtf8()
            + QStringLiteral("3,w3,%1,k,t,d,e,ip,to\r\n").arg(walletfx::address(2)).toUtf8();
        // Before this file address 2 is "renamed" and address 3 is "w3". Moving address 2 to "tmp"
        // first frees its name for address 3, whose old name is then free for address 2; at no row
        // do two wallets share a name.
        QVERIFY(n.importFile(walletfx::writeFile(m_dir, QStringLiteral("s.csv"), swap)));
        listMatchesStorage(n);
    }

    void duplicateNamesInOneImport()
    {
        freshDb();
        ImportWalletDataNotifier n;
        // The addresses differ and only the name is equal, so this shows that the name decides
        // which wallet is replaced.
        const QByteArray bytes = csvHeader() + "\r\n" + csvRow(1, "same") + "\r\n" + csvRow(2, "same") + "\r\n";
        QVERIFY(n.importFile(walletfx::writeFile(m_dir, QStringLiteral("d.csv"), bytes)));
        // storage keeps the later row, and so does the list
        QCOMPARE(n.state().wallets.size(), 1);
        QCOMPARE(n.state().wallets.first().serialNum, 2);
        listMatchesStorage(n);
    }

    // No secret store: the import stops at the first row that cannot be stored, with one toast naming the
    // row and the cause, and lists only what is stored (the first row holds no secret: no key, no dc
    // token, no ip, which may carry a proxy's password).
    void storageFailureStopsTheImport()
    {
        const QString dir = freshDb();
        auto store = std::make_shared<keyfix::FakeStore>();
        store->mode = keyfix::FakeStore::Mode::Fail;
        store->failure = QStringLiteral("no secret service");
        // Swapped in after the database was opened, so opening works as usual and the failure
        // first shows when a row needs a key for its secrets.
        DatabaseHelper::instance().setSecretStore(store);
        ImportWalletDataNotifier n;
        walletfx::ToastRecorder toasts;
        QByteArray bytes = csvHeader() + "\r\n" + "1,plain,0x01,,t,,e,,to\r\n";
        // Many rows follow, so that an import that went on after the failure would show up in the
        // number of store reads checked below.
        for (int i = 2; i <= 2000; ++i)
            bytes += csvRow(i) + "\r\n";
        const bool ok = n.importFile(walletfx::writeFile(dir, QStringLiteral("n.csv"), bytes));
        // Put back before the first check: a failing QVERIFY returns at once and would leave the
        // failing store in the shared helper for the cases after this one.
        DatabaseHelper::instance().setSecretStore(std::make_shared<KeychainSecretStore>());
        QVERIFY(!ok);
        QCOMPARE(toasts.texts.size(), 1);
        QVERIFY2(toasts.last().startsWith(QStringLiteral("文件导入失败：第3行：未保存")), qPrintable(toasts.last()));
        QVERIFY(toasts.last().contains(QStringLiteral("no secret service")));
        QCOMPARE(names(n.state().wallets), QStringList{"plain"});
        // One read for the whole import: the store is not asked again for the remaining rows.
        QCOMPARE(store->reads, 1);
        QVERIFY(!keyfix::fileHolds(dir + "/qor.db", "key2"));
        listMatchesStorage(n);
    }

    // Wallets whose secrets cannot be read stay marked through an updating import that does not carry
    // a new key, and their stored values are not overwritten.
    void unreadableWalletsSurviveAnUpdate()
    {
        const QString dir = freshDb();
        ImportWalletDataNotifier n;
        QVERIFY(n.importFile(walletfx::writeFile(dir, QStringLiteral("a.csv"), walletfx::csvFile(2))));
        // The value has the prefix of an encrypted secret but cannot be decrypted, so w1 becomes
        // unreadable while w2 stays intact.
        QVERIFY(dbraw::exec(dir + "/qor.db", "UPDATE wallet SET privateKey = 'qenc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' WHERE accountName = 'w1'"));
        // Reopening the database and loading through a new notifier goes the way of a program
        // start, which is where the unreadable secret is noticed.
        QVERIFY(walletfx::openDatabase(dir).isOk());
        ImportWalletDataNotifier again;
        again.initWallets();
        QVERIFY(!again.state().wallets.at(0).secretError.isEmpty());
        QCOMPARE(again.state().wallets.at(0).privateKey, QString());
        // The key field is empty while the name changes to w1x, so the row has something to write
        // without bringing a replacement for the lost key.
        const QByteArray upd = csvHeader() + "\r\n" + QStringLiteral("1,w1x,%1,,t,dc,e,ip,to\r\n").arg(walletfx::address(1)).toUtf8();
        QVERIFY(again.importFile(walletfx::writeFile(dir, QStringLiteral("u.csv"), upd)));
        QVERIFY(!again.state().wallets.at(0).secretError.isEmpty());
        // Found under the new name, so the update did reach storage, and the old encrypted text is
        // still there, not an empty value.
        QCOMPARE(dbraw::scalar(dir + "/qor.db", "SELECT privateKey FROM wallet WHERE accountName = 'w1x'").toString(),
                 QStringLiteral("qenc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
        listMatchesStorage(again);
    }

    void pickerSeam()
    {
        freshDb();
        ImportWalletDataNotifier n;
        walletfx::ToastRecorder toasts;
        // The picker is static and outlives the notifier, so each replacement stays in force until
        // the next one; the last line of the case clears it for later users.
        ImportWalletDataNotifier::setFilePicker([] { return std::optional<QString>(); }); // cancelled
        QVERIFY(n.importWallet());
        ImportWalletDataNotifier::setFilePicker([] { return std::optional<QString>(QStringLiteral("/nonexistent/x.csv")); });
        // A path that does not exist is treated like a cancelled choice: the call returns true and
        // shows no toast.
        QVERIFY(n.importWallet());
        QVERIFY(toasts.texts.isEmpty()); // both silent
        const QString path = walletfx::writeFile(m_dir, QStringLiteral("p.csv"), walletfx::csvFile(2));
        ImportWalletDataNotifier::setFilePicker([path] { return std::optional<QString>(path); });
        QVERIFY(n.importWallet());
        QCOMPARE(n.state().wallets.size(), 2);
        QCOMPARE(toasts.texts, QStringList{"导入完成"});
        ImportWalletDataNotifier::setFilePicker({});
    }

    void parserDirect()
    {
        auto rows = csv::parse("a,\"b\"\"c\",\r\n\"x\ny\"");
        QVERIFY(rows.isOk());
        QCOMPARE(rows.value().size(), 2);
        // Each field is its text plus whether it was quoted. The comma before the line end opens a
        // third, empty field, and doubled quotes collapse into one.
        QCOMPARE(rows.value().at(0), (csv::Row{{"a", false}, {"b\"c", true}, {"", false}}));
        // A line break inside quotes belongs to the field, so the input has three lines but only
        // two rows.
        QCOMPARE(rows.value().at(1), (csv::Row{{"x\ny", true}}));
        QCOMPARE(csv::wholeNumber({"12", false}), std::optional<int>(12));
        // Too large for a 32-bit int: the result is empty, not a wrapped or clamped number.
        QCOMPARE(csv::wholeNumber({"99999999999", false}), std::optional<int>());
        QCOMPARE(csv::wholeNumber({"١٢", false}), std::optional<int>()); // non-ASCII digits
    }
};

QTEST_GUILESS_MAIN(TstCsvImport)
#include "tst_csv_import.moc"

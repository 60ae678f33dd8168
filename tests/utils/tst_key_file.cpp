// The database key in a passphrase-protected key file: a wrong passphrase changes nothing, the right one
// opens the database, the file's own scrypt parameters are used, the key moves between keyring and key
// file without ever being lost, and neither passphrase nor key lands anywhere in clear.
#include "support/key_fixture.h"
#include "utils/crypto.h"
#include "utils/key_file.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <sys/stat.h>

using namespace keyfix;

namespace {
// Long enough to be accepted when a key file is created, unlike the passphrase "short" used
// further down.
const QByteArray kRight = "correct horse battery";
const QByteArray kWrong = "incorrect donkey";
// Quick parameters for tests (16 MiB); the program's own are ScryptParams{}.
const keyfile::ScryptParams kQuick{quint64(1) << 14, 8, 1};

// A source that answers with the given passphrases in turn (the last one repeated) and records requests.
struct ScriptedSource {
    explicit ScriptedSource(QList<QByteArray> a) : answers(std::move(a)) {}
    QList<QByteArray> answers;
    QList<PassphraseRequest> asked;
    bool cancel = false;
    // The returned function holds a pointer to this object, so the object must outlive the stores
    // that were given it.
    PassphraseSource fn()
    {
        return [this](const PassphraseRequest& r) -> Result<QByteArray> {
            // Recorded before the cancel check, so a cancelled request counts in asked as well.
            asked << r;
            if (cancel)
                return Result<QByteArray>::fail(keyfile::kPassphraseCancelled);
            // The request just recorded selects the answer: with {wrong, right}, request 1 reads
            // index 0, request 2 index 1, and request 3 falls back to the last. The list must not
            // be empty, since last() is evaluated on every call.
            return Result<QByteArray>::ok(answers.value(asked.size() - 1, answers.last()));
        };
    }
};

// A file that cannot be opened gives an empty array, just like an empty file, so a caller
// comparing contents should first make sure that there are some.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestKeyFile : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    int m_case = 0;

    // Only makes up a path and does not create the folder. Every call gives a new one, so a test
    // must keep the result to reach the same folder again.
    QString freshDir() { return m_dir.filePath(QStringLiteral("case%1").arg(++m_case)); }

    // A database of three wallets whose key was created in the key file of dataDir.
    QByteArray seedWithKeyFile(const QString& dataDir, const QString& dbPath)
    {
        ScriptedSource create{{kRight}};
        auto store = std::make_shared<KeyFileSecretStore>(keyfile::pathIn(dataDir), create.fn(), kQuick);
        seed(dbPath, store);
        // Storing three wallets must lead to exactly one request, and that one for creating the
        // key. QVERIFY cannot be used in a function that returns a value, so an empty array
        // reports the failure and callers check for it.
        if (create.asked.size() != 1 || create.asked[0].purpose != PassphraseRequest::Purpose::Create)
            return {};
        return bytesOf(keyfile::pathIn(dataDir));
    }

private slots:
    void wrongPassphraseIsRefusedAndNothingIsWritten()
    {
        const QString dir = freshDir(), dbPath = dir + "/qor.db";
        const QByteArray fileBefore = seedWithKeyFile(dir, dbPath);
        QVERIFY(!fileBefore.isEmpty());

        ScriptedSource wrong{{kWrong}};
        DatabaseHelper db(std::make_shared<KeyFileSecretStore>(keyfile::pathIn(dir), wrong.fn(), kQuick));
        // A wrong passphrase does not make the opening fail; it shows in the key's state and in
        // the refused secret writes.
        QVERIFY(db.initDatabase(dbPath).isOk());
        checkKeyUnusable(db, dbPath); // wallets marked, every secret write refused, rows unchanged
        QVERIFY2(db.keyProblem().contains(QStringLiteral("口令不对")), qPrintable(db.keyProblem()));
        // asked again with the reason, a few times, and not again afterwards
        QCOMPARE(wrong.asked.size(), keyfile::kMaxUnlockAttempts);
        // The first request has no reason to show yet; from the second on, the text tells the user
        // why the question is back.
        QCOMPARE(wrong.asked[0].problem, QString());
        QVERIFY(!wrong.asked[1].problem.isEmpty());
        // Closed before the comparison, so that anything written on closing would show up as well.
        db.close();
        QCOMPARE(bytesOf(keyfile::pathIn(dir)), fileBefore);
        // Looks for leftover files with this name part. They start with a dot, so the listing
        // needs QDir::Hidden to see them.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden).filter(".qor-key-"), QStringList());
    }

    void rightPassphraseOpensTheDatabase()
    {
        const QString dir = freshDir(), dbPath = dir + "/qor.db";
        QVERIFY(!seedWithKeyFile(dir, dbPath).isEmpty());
        // a wrong answer first, then the right one: the second try opens it
        ScriptedSource typed{{kWrong, kRight}};
        // Made without kQuick: the cost of unlocking is taken from the key file, not from the
        // store's own parameters.
        DatabaseHelper db(std::make_shared<KeyFileSecretStore>(keyfile::pathIn(dir), typed.fn()));
        QVERIFY(db.initDatabase(dbPath).isOk());
        auto ws = db.getWallets();
        QVERIFY(ws.isOk());
        QCOMPARE(ws.value().size(), 3);
        for (const Wallet& w : ws.value())
            QCOMPARE(w.privateKey, QStringLiteral("0xprivate-%1").arg(w.serialNum));
        QCOMPARE(db.keyStatus(), DatabaseHelper::KeyStatus::Ready);
        // Writing and reading once more after the unlock must work with the key already held,
        // which the count of two requests below confirms.
        QVERIFY(db.addWallet(wallet(4)).isOk());
        QVERIFY(db.getWallets().isOk());
        QCOMPARE(typed.asked.size(), 2); // once per session
        QCOMPARE(typed.asked[1].problem.isEmpty(), false);
    }

    void parametersComeFromTheFile_data()
    {
        QTest::addColumn<quint64>("n");
        QTest::addColumn<quint32>("r");
        QTest::addColumn<quint32>("p");
        // r and p differ in every row, so a header that swapped them would fail the comparison.
        QTest::newRow("2^14,8,1") << (quint64(1) << 14) << 8u << 1u;
        QTest::newRow("2^12,4,3") << (quint64(1) << 12) << 4u << 3u;
        QTest::newRow("2^10,16,1") << (quint64(1) << 10) << 16u << 1u;
    }
    void parametersComeFromTheFile()
    {
        QFETCH(quint64, n);
        QFETCH(quint32, r);
        QFETCH(quint32, p);
        const QString path = keyfile::pathIn(freshDir());
        const QByteArray key = crypto::randomBytes(32).value();
        ScriptedSource s{{kRight}};
        KeyFileSecretStore writer(path, s.fn(), {n, r, p});
        QVERIFY(writer.write(DatabaseHelper::kKeyName, key).isOk());

        // The header can be read without a passphrase, because the salt and parameters are needed
        // before anything can be derived.
        auto header = keyfile::readHeader(path);
        QVERIFY2(header.isOk(), qPrintable(header.error()));
        QCOMPARE(header->params, (keyfile::ScryptParams{n, r, p}));
        QCOMPARE(header->entry, QString::fromLatin1(DatabaseHelper::kKeyName));
        QCOMPARE(header->salt.size(), 16);
        // a store made with other (the default) parameters reads the file with the file's
        KeyFileSecretStore reader(path, s.fn());
        auto read = reader.read(DatabaseHelper::kKeyName);
        QVERIFY2(read.isOk(), qPrintable(read.error()));
        // Two layers are unwrapped: the result tells whether reading worked, the optional inside
        // it whether there is an entry at all.
        QCOMPARE(read.value().value(), key);
    }

    // The parameters are bound to the wrapping: a changed one fails like a wrong passphrase; one beyond
    // the limits is refused before any derivation (no passphrase asked, no gigabytes taken).
    void changedParametersAreRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("asksPassphrase");
        // 2048 instead of 16384 is a permitted value, so the derivation runs and yields a
        // different wrapping key. The failure therefore comes only after the passphrase was asked.
        QTest::newRow("smaller N") << "N" << double(1 << 11) << true;
        QTest::newRow("other r") << "r" << 4.0 << true;
        // With r = 8 this would need 128 * 2^30 * 8 bytes, which is 1 TiB.
        QTest::newRow("N too large") << "N" << double(quint64(1) << 30) << false;
        // scrypt is defined only for powers of two, and 3000 lies between 2048 and 4096.
        QTest::newRow("N not a power of two") << "N" << 3000.0 << false;
        QTest::newRow("p too large") << "p" << 1000.0 << false;
    }
    void changedParametersAreRefused()
    {
        QFETCH(QString, field);
        QFETCH(double, value);
        QFETCH(bool, asksPassphrase);
        const QString path = keyfile::pathIn(freshDir());
        ScriptedSource s{{kRight}};
        QVERIFY(KeyFileSecretStore(path, s.fn(), kQuick).write(DatabaseHelper::kKeyName, QByteArray(32, 'k')).isOk());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        f.close();
        // toObject() returns a copy, so the edited object has to be put back into o before
        // writing.
        QJsonObject kdf = o["kdf"].toObject();
        kdf[field] = value;
        o["kdf"] = kdf;
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(o).toJson());
        f.close();
        // The baseline is the altered file: a refused read must neither repair nor rewrite it.
        const QByteArray changed = bytesOf(path);

        ScriptedSource again{{kRight}};
        auto read = KeyFileSecretStore(path, again.fn()).read(DatabaseHelper::kKeyName);
        QVERIFY(!read.isOk());
        QCOMPARE(!again.asked.isEmpty(), asksPassphrase);
        QCOMPARE(bytesOf(path), changed);
    }

    void fileIsNewOwnerOnlyAndNeverReplaced()
    {
        const QString dir = freshDir();
        const QString path = keyfile::pathIn(dir);
        ScriptedSource s{{kRight}};
        KeyFileSecretStore store(path, s.fn(), kQuick);
        QVERIFY(store.write(DatabaseHelper::kKeyName, QByteArray(32, 'a')).isOk());
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask keeps only the permission bits, dropping the file type; 0600 is read and write
        // for the owner alone.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        const QByteArray before = bytesOf(path);
        // A new store object holds nothing from the first write, so the refusal has to come from
        // the file on disk. The right passphrase does not help, and the old key stays.
        auto again = KeyFileSecretStore(path, s.fn(), kQuick).write(DatabaseHelper::kKeyName, QByteArray(32, 'b'));
        QVERIFY(!again.isOk());
        QVERIFY2(again.error().contains(QStringLiteral("已存在")), qPrintable(again.error()));
        QCOMPARE(bytesOf(path), before);
        // Comparing the complete listing, hidden files included, also proves that writing left no
        // temporary file behind.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QString::fromLatin1(keyfile::kFileName)});
        // too short a new passphrase: nothing written
        ScriptedSource shortOne{{"short"}};
        const QString other = keyfile::pathIn(freshDir());
        QVERIFY(!KeyFileSecretStore(other, shortOne.fn(), kQuick).write(DatabaseHelper::kKeyName, QByteArray(32, 'c')).isOk());
        QVERIFY(!QFile::exists(other));
    }

    // A refused passphrase when the key would be created: nothing is stored and the next save asks again.
    void cancelledCreationAsksAgainLater()
    {
        const QString dir = freshDir(), dbPath = dir + "/qor.db";
        ScriptedSource s{{kRight}};
        s.cancel = true;
        DatabaseHelper db(std::make_shared<KeyFileSecretStore>(keyfile::pathIn(dir), s.fn(), kQuick));
        QVERIFY(db.initDatabase(dbPath).isOk());
        // Without a key the wallet cannot be encrypted, so the whole row is refused instead of
        // being stored without its secret.
        QVERIFY(!db.addWallet(wallet(1)).isOk());
        QCOMPARE(dbraw::scalar(dbPath, "SELECT count(*) FROM wallet").toInt(), 0);
        QVERIFY(!QFile::exists(keyfile::pathIn(dir)));
        s.cancel = false;
        // The same database object is used again, which shows that a cancelled request is not
        // remembered as a final failure.
        QVERIFY(db.addWallet(wallet(1)).isOk());
        QCOMPARE(s.asked.size(), 2);
        // The qenc1: prefix marks an encrypted value, so the private key did not reach the column
        // as plain text.
        QVERIFY(dbraw::scalar(dbPath, "SELECT privateKey FROM wallet").toString().startsWith("qenc1:"));
    }

    void movingBothWaysKeepsTheKey_data()
    {
        QTest::addColumn<bool>("realKeyring");
        QTest::newRow("scripted keyring") << false;
        QTest::newRow("gnome-keyring") << true;
    }
    void movingBothWaysKeepsTheKey()
    {
        QFETCH(bool, realKeyring);
        if (realKeyring && !sessionbus::secretServiceAnswers())
            QSKIP("no Secret Service in this session");
        const QString dir = freshDir(), dbPath = dir + "/qor.db";
        std::shared_ptr<SecretStore> keyring;
        // freshDir() has already raised m_case, so each case in a run gets its own service name.
        if (realKeyring)
            keyring = std::make_shared<KeychainSecretStore>(QStringLiteral("QOR-test-move-%1").arg(m_case));
        else
            keyring = std::make_shared<FakeStore>();
        seed(dbPath, keyring);
        // Kept for the comparison after both moves: any other key would leave the stored wallets
        // unreadable.
        const QByteArray key = keyring->read(DatabaseHelper::kKeyName).value().value();

        ScriptedSource s{{kRight}};
        KeyFileSecretStore file(keyfile::pathIn(dir), s.fn(), kQuick);
        auto toFile = keystore::move(*keyring, file, DatabaseHelper::kKeyName);
        QVERIFY2(toFile.isOk(), qPrintable(toFile.error()));
        QCOMPARE(s.asked.size(), 1); // the new passphrase; the read-back asks nothing
        // The read succeeds but finds no entry, so the move emptied the old place once the new one
        // held the key.
        QVERIFY(!keyring->read(DatabaseHelper::kKeyName).value().has_value());
        // The key file wins even though the keyring is said to answer, because that is where the
        // key now is.
        QCOMPARE(keystore::choosePlace(QFile::exists(keyfile::pathIn(dir)), true), keystore::Place::KeyFile);
        {
            ScriptedSource unlock{{kRight}};
            // A new store has no key in memory and must unlock the file, so this proves that the
            // file alone is enough to read the wallets.
            DatabaseHelper db(std::make_shared<KeyFileSecretStore>(keyfile::pathIn(dir), unlock.fn()));
            QVERIFY(db.initDatabase(dbPath).isOk());
            auto ws = db.getWallets();
            QVERIFY(ws.isOk());
            QCOMPARE(ws.value().value(0).privateKey, QStringLiteral("0xprivate-1"));
        }

        ScriptedSource unlock{{kRight}};
        // Again a new store, so moving back starts from a locked file and needs the passphrase.
        KeyFileSecretStore fileAgain(keyfile::pathIn(dir), unlock.fn());
        auto toKeyring = keystore::move(fileAgain, *keyring, DatabaseHelper::kKeyName);
        QVERIFY2(toKeyring.isOk(), qPrintable(toKeyring.error()));
        QVERIFY(!QFile::exists(keyfile::pathIn(dir)));
        QCOMPARE(keyring->read(DatabaseHelper::kKeyName).value().value(), key);
        DatabaseHelper db(keyring);
        QVERIFY(db.initDatabase(dbPath).isOk());
        QCOMPARE(db.getWallets().value().value(2).privateKey, QStringLiteral("0xprivate-3"));
        QCOMPARE(db.keyStatus(), DatabaseHelper::KeyStatus::Ready);
        // A real keyring outlives the process, so the test's entry is taken out again.
        if (realKeyring)
            QVERIFY(keyring->remove(DatabaseHelper::kKeyName).isOk());
    }

    // A move that cannot complete leaves the key where it was.
    void failedMoveKeepsTheOldPlace()
    {
        const QString dir = freshDir();
        const QByteArray key(32, 'K');
        // the new place cannot be written
        {
            FakeStore keyring;
            keyring.entry = key;
            ScriptedSource s{{"short"}}; // refused as a new passphrase
            KeyFileSecretStore file(keyfile::pathIn(dir), s.fn(), kQuick);
            // The write to the new place fails before the old entry is touched, which leaves the
            // key in the keyring.
            QVERIFY(!keystore::move(keyring, file, DatabaseHelper::kKeyName).isOk());
            QCOMPARE(keyring.entry.value(), key);
            QVERIFY(!QFile::exists(keyfile::pathIn(dir)));
        }
        // the new place holds another key
        {
            ScriptedSource s{{kRight}};
            KeyFileSecretStore file(keyfile::pathIn(dir), s.fn(), kQuick);
            QVERIFY(file.write(DatabaseHelper::kKeyName, key).isOk());
            FakeStore keyring;
            // A different key already in the target may belong to other encrypted data. The move
            // must neither overwrite it nor delete the source.
            keyring.entry = QByteArray(32, 'X');
            auto r = keystore::move(file, keyring, DatabaseHelper::kKeyName);
            QVERIFY(!r.isOk());
            QCOMPARE(keyring.entry.value(), QByteArray(32, 'X'));
            QVERIFY(QFile::exists(keyfile::pathIn(dir)));
            // the keyring refuses the write
            FakeStore refusing;
            refusing.failWrites = true;
            QVERIFY(!keystore::move(file, refusing, DatabaseHelper::kKeyName).isOk());
            QVERIFY(QFile::exists(keyfile::pathIn(dir)));
            // Existence alone would not be enough: the key must still come out of the file
            // unchanged after two failed moves.
            QCOMPARE(file.read(DatabaseHelper::kKeyName).value().value(), key);
        }
    }

    // Neither the passphrase nor the key (raw, hex or Base64) nor a private key is in any file of the
    // data folder or the database folder.
    void noPassphraseOrKeyInAnyFile()
    {
        const QString dir = freshDir(), dbPath = dir + "/qor.db";
        auto keyring = std::make_shared<FakeStore>();
        seed(dbPath, keyring);
        // Copied before the move, which empties the keyring's entry.
        const QByteArray key = *keyring->entry;
        ScriptedSource s{{kRight}};
        KeyFileSecretStore file(keyfile::pathIn(dir), s.fn(), kQuick);
        QVERIFY(keystore::move(*keyring, file, DatabaseHelper::kKeyName).isOk());
        {
            DatabaseHelper db(std::make_shared<KeyFileSecretStore>(keyfile::pathIn(dir), s.fn()));
            QVERIFY(db.initDatabase(dbPath).isOk());
            // Saved after the move, so the scan also covers a secret encrypted with the key taken
            // from the key file.
            QVERIFY(db.addWallet(wallet(7, "0xseventh-private")).isOk());
        }
        // The key is searched for in three forms, since a text file such as JSON would hold it as
        // hex or Base64, not as raw bytes.
        const QList<QByteArray> secrets{kRight, key, key.toHex(), key.toBase64(), "0xprivate-1", "0xseventh-private"};
        int files = 0;
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            ++files;
            const QByteArray all = bytesOf(f);
            // The message shows only the first six bytes, so that a failure does not print the
            // whole secret to the log.
            for (const QByteArray& secret : secrets)
                QVERIFY2(!all.contains(secret), qPrintable(f + " holds " + secret.left(6)));
        }
        // An empty folder would pass the loop unnoticed; at least the database and the key file
        // must have been scanned.
        QVERIFY(files >= 2);
    }

    void placeIsChosen_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<bool>("serviceAnswers");
        QTest::addColumn<int>("place");
        QTest::newRow("desktop") << false << true << int(keystore::Place::Keyring);
        QTest::newRow("server") << false << false << int(keystore::Place::KeyFile);
        // An existing key file decides the matter; whether the service answers counts only when
        // there is none.
        QTest::newRow("moved to file, keyring there") << true << true << int(keystore::Place::KeyFile);
        QTest::newRow("key file, no keyring") << true << false << int(keystore::Place::KeyFile);
    }
    void placeIsChosen()
    {
        QFETCH(bool, fileExists);
        QFETCH(bool, serviceAnswers);
        QFETCH(int, place);
        QCOMPARE(int(keystore::choosePlace(fileExists, serviceAnswers)), place);
    }

    void noBusMeansKeyFile()
    {
        const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        QVERIFY(!sessionbus::secretServiceAnswers());
        // An empty source is enough, because opening only picks the place and no passphrase is
        // needed yet.
        auto store = keystore::open(freshDir(), {});
        // The variable belongs to the whole process, so it is put back as soon as the store is
        // open.
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
        QVERIFY(dynamic_cast<KeyFileSecretStore*>(store.get()));
    }

    void passphraseFile()
    {
        const QString dir = freshDir();
        QDir().mkpath(dir);
        const QString path = dir + "/pass";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Only the first line is the passphrase, and both characters of its Windows line ending
        // must be dropped.
        f.write(kRight + "\r\nsecond line\n");
        f.close();
        // Set explicitly because the mode of a new file depends on the umask, and the source
        // refuses a file that others can read.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        qputenv(keyfile::kPassphraseFileVariable, path.toLocal8Bit());
        PassphraseSource source = keyfile::standardSource();
        // Removed before the source is first called, so the path must have been taken from the
        // environment when the source was made.
        qunsetenv(keyfile::kPassphraseFileVariable);
        auto first = source(PassphraseRequest{});
        QVERIFY2(first.isOk(), qPrintable(first.error()));
        QCOMPARE(first.value(), kRight);
        // asked again after a wrong one: the file would say the same, so it fails at once
        PassphraseRequest again;
        again.problem = QStringLiteral("口令不对");
        again.attempt = 2;
        QVERIFY(!source(again).isOk());
        // readable by others: refused
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        // The same source object is called again, so the permissions are checked at each request
        // and not just once.
        auto open = source(PassphraseRequest{});
        QVERIFY(!open.isOk());
        QVERIFY2(open.error().contains("chmod 600"), qPrintable(open.error()));
    }
};

QTEST_GUILESS_MAIN(TestKeyFile)
#include "tst_key_file.moc"

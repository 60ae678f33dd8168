/*
 * Checks the stored form of encrypted text by encrypting, taking the result apart and decrypting
 * it again. The cases share no state: each builds its own cipher from a fixed key. The damage
 * cases decode the text after the prefix, alter bytes at known offsets and encode it again.
 */
#include "utils/crypto.h"

#include <QSet>
#include <QTest>

class TestCrypto : public QObject {
    Q_OBJECT
    QByteArray key(char fill = 'k') { return QByteArray(crypto::kKeySize, fill); }

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::newRow("hex key") << "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
        QTest::newRow("empty") << "";
        QTest::newRow("chinese") << "密钥;口令;secret";
        QTest::newRow("long") << QString(5000, QLatin1Char('x'));
    }
    void roundTrip()
    {
        QFETCH(QString, plain);
        crypto::Aes256Gcm c(key());
        auto enc = c.encrypt(plain);
        QVERIFY2(enc.isOk(), qPrintable(enc.error()));
        QVERIFY(enc.value().startsWith(QLatin1String("qenc1:")));
        // Every string contains the empty string, so the empty row has to skip this check.
        QVERIFY(!plain.isEmpty() ? !enc.value().contains(plain) : true);
        // nonce || ciphertext || tag
        const QByteArray raw = QByteArray::fromBase64(enc.value().mid(6).toLatin1());
        // Lengths are UTF-8 bytes, not characters: the Chinese row has 12 characters but 20 bytes,
        // giving 48; the empty row gives 28.
        QCOMPARE(raw.size(), 12 + plain.toUtf8().size() + 16);
        auto dec = c.decrypt(enc.value());
        QVERIFY2(dec.isOk(), qPrintable(dec.error()));
        QCOMPARE(dec.value(), plain);
    }

    void freshNoncePerValue()
    {
        crypto::Aes256Gcm c(key());
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i)
            seen.insert(c.encrypt(QStringLiteral("same")).value());
        // GCM loses its protection when a nonce repeats under one key, so equal texts must give
        // different results.
        QCOMPARE(seen.size(), 200);
    }

    void rejectsWrongKeyAndDamage_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("wrong key") << 0;
        QTest::newRow("flipped ciphertext byte") << 1;
        QTest::newRow("flipped tag byte") << 2;
        QTest::newRow("truncated") << 3;
        QTest::newRow("not base64") << 4;
    }
    void rejectsWrongKeyAndDamage()
    {
        QFETCH(int, damage);
        crypto::Aes256Gcm c(key());
        QString stored = c.encrypt(QStringLiteral("private key")).value();
        QByteArray raw = QByteArray::fromBase64(stored.mid(6).toLatin1());
        switch (damage) {
        // The 11-byte text occupies bytes 12 to 22, after the nonce; the tag follows in 23 to 38.
        case 1: raw[13] = char(raw[13] ^ 1); break;
        case 2: raw[raw.size() - 1] = char(raw[raw.size() - 1] ^ 1); break;
        // 20 bytes cannot hold both nonce and tag, which need 28.
        case 3: raw.truncate(20); break;
        default: break;
        }
        if (damage >= 1 && damage <= 3)
            stored = QStringLiteral("qenc1:") + QString::fromLatin1(raw.toBase64());
        if (damage == 4)
            stored = QStringLiteral("qenc1:%%%not-base64%%%");
        crypto::Aes256Gcm other(key('o'));
        auto dec = (damage == 0 ? other : c).decrypt(stored);
        QVERIFY(!dec.isOk());
        QVERIFY(!dec.error().isEmpty());
    }

    void invalidKeyRefused()
    {
        // The constructor takes a key of the wrong length; the refusal comes from encrypt().
        crypto::Aes256Gcm c(QByteArray(16, 'x'));
        QVERIFY(!c.encrypt(QStringLiteral("a")).isOk());
    }
};

QTEST_GUILESS_MAIN(TestCrypto)
#include "tst_crypto.moc"

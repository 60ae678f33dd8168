#pragma once
// AES-256-GCM for the secret columns of the database.
// Stored form of a value: "qenc1:" + Base64(nonce(12) || ciphertext || tag(16)).
#include "utils/result.h"
#include <QByteArray>
#include <QString>

namespace crypto {

inline constexpr int kKeySize = 32;
inline constexpr int kNonceSize = 12;
inline constexpr int kTagSize = 16;
inline constexpr char kPrefix[] = "qenc1:";

// Bytes from the operating system's secure random source.
Result<QByteArray> randomBytes(int count);

// AES-256-GCM over bytes with additional authenticated data: nonce(12) || ciphertext || tag(16).
// A wrong key, a changed byte or different aad fails the opening.
Result<QByteArray> sealBytes(const QByteArray& key, const QByteArray& plain, const QByteArray& aad);
Result<QByteArray> openBytes(const QByteArray& key, const QByteArray& sealed, const QByteArray& aad);

// scrypt (memory-hard key derivation) as OpenSSL implements it. n must be a power of two above 1.
// Needs about 128 * n * r bytes of memory.
Result<QByteArray> scrypt(const QByteArray& passphrase, const QByteArray& salt, quint64 n, quint32 r, quint32 p,
                          int length);

// Overwrites bytes that held a secret.
void wipe(QByteArray& bytes);

// True when the stored text is in the encrypted form (by its prefix only).
bool isEncrypted(const QString& stored);

class Aes256Gcm {
public:
    explicit Aes256Gcm(QByteArray key);
    ~Aes256Gcm();
    Aes256Gcm(const Aes256Gcm&) = delete;
    Aes256Gcm& operator=(const Aes256Gcm&) = delete;

    bool hasValidKey() const { return m_key.size() == kKeySize; }

    // Encrypts UTF-8 of plain with a fresh nonce; returns the stored form.
    Result<QString> encrypt(const QString& plain) const;
    // Decrypts a stored form; fails on a wrong key, damaged value or bad encoding.
    Result<QString> decrypt(const QString& stored) const;

private:
    QByteArray m_key;
};

} // namespace crypto

/*
 * Encrypts and decrypts secrets with AES-256-GCM through OpenSSL, and derives keys from
 * passphrases with scrypt. The byte functions do the cipher work over one layout, nonce then
 * ciphertext then tag, while Aes256Gcm holds a key and wraps them for text, adding the prefix and
 * Base64. Failures come back as a Result with a message, and no partly decrypted bytes are handed
 * out.
 */
#include "utils/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/crypto.h>

#include <memory>

namespace crypto {
namespace {
// Frees the context on every return path, so the early failures below need no cleanup of their
// own.
struct CtxFree { void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); } };
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;
const QString kPrefixStr = QString::fromLatin1(kPrefix);
}

Result<QByteArray> randomBytes(int count)
{
    // The buffer may start uninitialized because it is either filled completely or dropped with
    // the failure.
    QByteArray out(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        return Result<QByteArray>::fail(QStringLiteral("secure random source failed"));
    return Result<QByteArray>::ok(out);
}

bool isEncrypted(const QString& stored) { return stored.startsWith(kPrefixStr); }

void wipe(QByteArray& bytes)
{
    // A plain memset right before the clear could be optimized away; OPENSSL_cleanse is not.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

Result<QByteArray> sealBytes(const QByteArray& key, const QByteArray& plain, const QByteArray& aad)
{
    using R = Result<QByteArray>;
    if (key.size() != kKeySize)
        return R::fail(QStringLiteral("invalid encryption key"));
    auto nonce = randomBytes(kNonceSize);
    if (!nonce)
        return R::fail(nonce.error());
    // GCM ciphertext is as long as the plaintext: 5 bytes make 12 + 5 + 16 = 33, with the
    // ciphertext at offset 12 and the tag at 17.
    QByteArray out(kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    memcpy(o, nonce->constData(), kNonceSize);
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0, total = 0;
    // The cipher is chosen first, and key and nonce follow in a second call, because the nonce
    // length has to be set in between. The aad goes in before the plaintext and without an output
    // buffer; the len it sets is overwritten by the plaintext's.
    if (!ctx
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), o) != 1
        || (!aad.isEmpty()
            && EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
                                 int(aad.size())) != 1)
        || EVP_EncryptUpdate(ctx.get(), o + kNonceSize, &len,
                             reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size())) != 1)
        return R::fail(QStringLiteral("encryption failed"));
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), o + kNonceSize + total, &len) != 1)
        return R::fail(QStringLiteral("encryption failed"));
    total += len;
    // The tag exists only once EncryptFinal has run, so it is fetched last and written behind the
    // ciphertext.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, o + kNonceSize + total) != 1)
        return R::fail(QStringLiteral("encryption failed"));
    return R::ok(out);
}

Result<QByteArray> openBytes(const QByteArray& key, const QByteArray& sealed, const QByteArray& aad)
{
    using R = Result<QByteArray>;
    if (key.size() != kKeySize)
        return R::fail(QStringLiteral("invalid encryption key"));
    if (sealed.size() < kNonceSize + kTagSize)
        return R::fail(QStringLiteral("damaged encrypted value (too short)"));
    // Nonce and tag take 28 bytes; a sealed value of exactly 28 holds an empty plaintext and gives
    // ctLen 0.
    const int ctLen = int(sealed.size()) - kNonceSize - kTagSize;
    const auto* r = reinterpret_cast<const unsigned char*>(sealed.constData());
    QByteArray plain(ctLen, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0, total = 0;
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), r) != 1
        || (!aad.isEmpty()
            && EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
                                 int(aad.size())) != 1)
        || EVP_DecryptUpdate(ctx.get(), p, &len, r + kNonceSize, ctLen) != 1)
        return R::fail(QStringLiteral("decryption failed"));
    total = len;
    // The expected tag has to be set before DecryptFinal, which compares it. Until that succeeds
    // plain holds unverified bytes, so a mismatch wipes them.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<unsigned char*>(r + kNonceSize + ctLen)) != 1
        || EVP_DecryptFinal_ex(ctx.get(), p + total, &len) != 1) {
        wipe(plain);
        return R::fail(QStringLiteral("wrong key or damaged encrypted value"));
    }
    total += len;
    plain.truncate(total);
    return R::ok(plain);
}

// A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8. With n =
// 32768, r = 8 and p = 1 the limit becomes 128 * 8 * 32771 + 1048576 = 34606080 bytes, just above
// OpenSSL's default of 33554432.
Result<QByteArray> scrypt(const QByteArray& passphrase, const QByteArray& salt, quint64 n, quint32 r, quint32 p,
                          int length)
{
    using R = Result<QByteArray>;
    if (n < 2 || (n & (n - 1)) != 0 || r == 0 || p == 0 || length <= 0)
        return R::fail(QStringLiteral("invalid scrypt parameters"));
    QByteArray out(length, Qt::Uninitialized);
    // OpenSSL refuses more than 32 MiB unless told otherwise: the limit is what these parameters need.
    const quint64 maxmem = 128ull * r * (n + p + 2) + (1u << 20);
    if (EVP_PBE_scrypt(passphrase.constData(), size_t(passphrase.size()),
                       reinterpret_cast<const unsigned char*>(salt.constData()), size_t(salt.size()), n, r, p, maxmem,
                       reinterpret_cast<unsigned char*>(out.data()), size_t(length)) != 1)
        return R::fail(QStringLiteral("scrypt key derivation failed"));
    return R::ok(out);
}

// The key's length is not checked here; a wrong size shows up as a failure of encrypt() or
// decrypt().
Aes256Gcm::Aes256Gcm(QByteArray key) : m_key(std::move(key)) {}

Aes256Gcm::~Aes256Gcm()
{
    if (!m_key.isEmpty())
        OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
}

Result<QString> Aes256Gcm::encrypt(const QString& plain) const
{
    // The fresh nonce makes two encryptions of one text differ, so stored forms cannot be compared
    // to find equal values.
    auto sealed = sealBytes(m_key, plain.toUtf8(), {});
    if (!sealed)
        return Result<QString>::fail(sealed.error());
    return Result<QString>::ok(kPrefixStr + QString::fromLatin1(sealed.value().toBase64()));
}

Result<QString> Aes256Gcm::decrypt(const QString& stored) const
{
    using R = Result<QString>;
    if (!hasValidKey())
        return R::fail(QStringLiteral("invalid encryption key"));
    if (!isEncrypted(stored))
        return R::fail(QStringLiteral("value is not encrypted"));
    // Without the abort option Qt skips characters outside the Base64 alphabet, and the damage
    // would show only later, as a failed tag check.
    auto decoded = QByteArray::fromBase64Encoding(stored.mid(kPrefixStr.size()).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return R::fail(QStringLiteral("damaged encrypted value (bad encoding)"));
    auto plain = openBytes(m_key, *decoded, {});
    if (!plain)
        return R::fail(plain.error());
    return R::ok(QString::fromUtf8(plain.value()));
}

} // namespace crypto

#pragma once
// The database key without a desktop keyring: a key file in the data directory holding the key wrapped
// (AES-256-GCM) with a key derived from a passphrase by scrypt. The file records the derivation's salt
// and parameters; everything in it but the wrapped key is bound to the wrapping as authenticated data,
// so a changed parameter fails like a wrong passphrase. It is written once, atomically, readable by the
// user only, and never overwritten.
//
// The passphrase comes from a PassphraseSource the front end supplies: the window asks in a dialog, the
// terminal program on the terminal without echo or from the file named by QOR_PASSPHRASE_FILE. The
// passphrase is never taken from a command line or from the value of an environment variable.
#include "utils/result.h"
#include "utils/secret_store.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

struct PassphraseRequest {
    enum class Purpose {
        Unlock, // the passphrase of an existing key file
        Create, // a new passphrase for a new key file (the source has the user confirm it)
    };
    Purpose purpose = Purpose::Unlock;
    QString keyFile;  // the file it is for
    QString problem;  // why it is asked again (a wrong passphrase); empty on the first ask
    int attempt = 1;
};

// The passphrase, or why there is none. A user's refusal (closed dialog, Ctrl-D) is a failure whose text
// is kPassphraseCancelled.
using PassphraseSource = std::function<Result<QByteArray>(const PassphraseRequest&)>;

namespace keyfile {

inline constexpr char kFileName[] = "qor-database-key.keyfile";
inline constexpr char kPassphraseFileVariable[] = "QOR_PASSPHRASE_FILE";
inline const QString kPassphraseCancelled = QStringLiteral("未输入口令（已取消）");
inline constexpr int kMinPassphraseLength = 8; // characters
inline constexpr int kMaxUnlockAttempts = 3;

struct ScryptParams {
    quint64 n = quint64(1) << 17; // 128 MiB with r = 8, about half a second
    quint32 r = 8;
    quint32 p = 1;
    bool operator==(const ScryptParams&) const = default;
};

// The key file of a data directory.
QString pathIn(const QString& dataDir);

// Why a new passphrase cannot be used (too short, empty), or empty when it can.
QString newPassphraseProblem(const QByteArray& passphrase);

// The recorded entry name and derivation parameters of a key file, without the passphrase.
struct Header {
    QString entry;
    ScryptParams params;
    QByteArray salt;
};
Result<Header> readHeader(const QString& path);

// Sources of the passphrase for programs without a window.
// From the file named by QOR_PASSPHRASE_FILE: its first line. The file must be readable by its owner
// only. Asked again (after a wrong passphrase) it fails: the file will not change.
PassphraseSource fileSource(const QString& path);
// On the controlling terminal, without echo (a new passphrase twice). Fails where there is no terminal.
PassphraseSource terminalSource();
// QOR_PASSPHRASE_FILE when set, else the terminal.
PassphraseSource standardSource();

} // namespace keyfile

class KeyFileSecretStore final : public SecretStore {
public:
    // params: those of a key file this store creates; a file that exists is read with its own.
    KeyFileSecretStore(QString path, PassphraseSource source, keyfile::ScryptParams params = {});
    ~KeyFileSecretStore() override;

    bool available() const override { return true; }
    // No file (or one for another entry): no entry. A wrong passphrase is refused (asked again while the
    // source allows), and nothing is written.
    Result<std::optional<QByteArray>> read(const QString& name) override;
    // Creates the key file with a new passphrase; refuses when the file exists.
    Result<void> write(const QString& name, const QByteArray& data) override;
    Result<void> remove(const QString& name) override;
    QString displayName() const override { return QStringLiteral("密钥文件"); }
    bool lastFailureWasCancel() const override { return m_cancelled; }

    QString path() const { return m_path; }

private:
    Result<QByteArray> unwrap(const QByteArray& fileBytes, const QString& name, bool* otherEntry);

    QString m_path;
    PassphraseSource m_source;
    keyfile::ScryptParams m_params;
    bool m_cancelled = false;
    // The wrapping key of the last file unlocked or written, with the salt and parameters it was derived
    // with: reading that file back asks no passphrase again.
    QByteArray m_wrappingKey, m_wrappingSalt;
    keyfile::ScryptParams m_wrappingParams;
};

namespace keystore {

enum class Place { Keyring, KeyFile };

// Where the database key is kept: in the key file when one exists (the user moved the key there), else
// in the system keyring when a Secret Service answers, else in a key file (created when first needed).
Place choosePlace(bool keyFileExists, bool secretServiceAnswers);

// The store for the data directory's database key, chosen as choosePlace says.
std::shared_ptr<SecretStore> open(const QString& dataDir, PassphraseSource source);

// Moves the entry from one store to the other without ever losing it: the key is written to the new
// place and read back from there before the old place's entry is deleted. Fails without deleting
// anything when the old place has no key, or the new place holds a different one.
Result<void> move(SecretStore& from, SecretStore& to, const QString& name);

// The two moves of the database key of a data directory ("qor-cli key to-file", "key to-keyring").
// The passphrase of the key file comes from source (a new one twice for to-file).
Result<void> moveToKeyFile(const QString& dataDir, PassphraseSource source);
Result<void> moveToKeyring(const QString& dataDir, PassphraseSource source);
// Where the database key of a data directory is kept now, in a sentence for the user.
QString describe(const QString& dataDir);

} // namespace keystore

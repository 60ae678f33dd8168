#pragma once
// The one access point to qor.db: wallets and settings records, with the secret columns encrypted
// (AES-256-GCM, key in the platform's secret store under "qor-database-key").
// Nothing secret is ever written in clear: when the key cannot be used, writes that need it fail with
// a message for the user, and stored values that cannot be read stay as they are on disk.
#include "utils/entity.h"
#include "utils/owner_lock.h"
#include "utils/result.h"
#include "utils/secret_store.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QString>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;
namespace crypto { class Aes256Gcm; }

class DatabaseHelper {
public:
    static DatabaseHelper& instance();

    explicit DatabaseHelper(std::shared_ptr<SecretStore> store = {});
    ~DatabaseHelper();
    DatabaseHelper(const DatabaseHelper&) = delete;
    DatabaseHelper& operator=(const DatabaseHelper&) = delete;

    static constexpr const char* kKeyName = "qor-database-key";
    static QString defaultPath(); // the documents directory joined with qor.db

    // Opens (and on first use creates) the database. Fails, leaving the file untouched, when the file
    // is not a SQLite database or cannot be opened.
    Result<void> initDatabase(const QString& path);
    // The program's opening: the database at defaultPath(), for this process alone (openAsOwner).
    Result<void> initDatabase();
    // Opens the database as its one user: first takes the file's owner lock (see OwnerLock), kept until
    // close(). While another process holds it, fails without opening or creating anything, and heldBy()
    // names that process. One program per database: SQLite's own locks keep two writers apart, but a
    // second program's reads and exits can delete or reset the write-ahead log the first one writes to.
    Result<void> openAsOwner(const QString& path);
    // After openAsOwner failed because another process holds the database: its process id (0 when it
    // could not be read).
    std::optional<qint64> heldBy() const { return m_heldBy; }
    void close();
    bool isOpen() const { return m_db != nullptr; }
    bool existedAtStart() const { return m_existedAtStart; }
    QString path() const { return m_path; }
    // The open database's files (qor.db, its -wal, -shm and -journal files, its owner lock): whatever the
    // name used, links included. Only this class's connection may open them while the database is open:
    // any other descriptor of such a file, once closed, drops the locks SQLite holds on it.
    QStringList files() const;
    bool isDatabaseFile(const QString& path) const;

    Result<QList<Wallet>> getWallets();
    Result<qint64> addWallet(const Wallet& wallet);
    Result<int> updateWallet(const Wallet& wallet);
    // Updates the stored wallet named storedName (which may differ from the wallet's new name).
    Result<int> updateWallet(const Wallet& wallet, const QString& storedName);
    Result<int> deleteWallet(const QString& accountName);
    Result<QList<RPC>> getRPCs();
    Result<qint64> addRPC(const RPC& rpc);

    // Named settings beyond the wallets and the chain records (the batch report's targets), in a table
    // `setting` (name, value) made on the first write. A secret one is stored encrypted like the secret
    // columns. Reading a name never written gives an empty text.
    Result<QString> getSetting(const QString& name);
    Result<void> setSetting(const QString& name, const QString& value, bool secret);

    // Groups many writes into one transaction (a wallet import); each write still reports its own result.
    Result<void> beginTransaction();
    Result<void> commitTransaction();
    void rollbackTransaction();

    void setSecretStore(std::shared_ptr<SecretStore> store);
    // Forgets the key and what the secret store last answered, so the next secret read or write asks
    // the store again (a Retry after the user unlocked the keyring).
    void forgetKey();

    // The database key. It is read from the secret store at most once per session, when a secret is
    // first read or written. A key is created only when the store answers that it has no entry and the
    // file holds no encrypted value yet; any other outcome is remembered and no secret is written.
    enum class KeyStatus { NotRead, Ready, NoKeyYet, Unavailable };
    // At start: where there is no secret store at all (no session bus), says so once and remembers it,
    // so that nothing later waits for one or says it again. Asks nothing of a store that is there.
    void reportMissingSecretStore();
    KeyStatus keyStatus() const { return m_keyStatus; }
    // What went wrong with the key and what to do, for the user; empty while nothing went wrong.
    QString keyProblem() const { return m_keyProblem; }
    // Why the file is taken as damaged (integrity check at opening, or a corruption met later); while
    // set, nothing is written into the file.
    QString damage() const { return m_damage; }
    // Whether the wallet's stored secrets could not be read in this session (they are kept as stored).
    bool hasUnreadableSecrets(const QString& accountName) const;

private:
    struct Statement;
    Result<void> initDatabase(const QString& path, std::unique_ptr<OwnerLock> owner);
    Result<void> exec(const char* sql);
    template <typename Record, std::size_t N>
    Result<QList<Record>> readAll(const char* sql, const char* table, const char* keyColumn,
                                  const char* const (&secretColumns)[N]);
    Result<sqlite3_stmt*> prepare(const char* sql);
    Result<crypto::Aes256Gcm*> cipher(bool forWrite);
    void loadKey();
    Result<void> createKey();
    void keyUnavailable(const QString& problem);
    QString restartHint() const;
    Result<bool> hasEncryptedValues();
    Result<QString> sealSecret(const QString& plain, const char* table, const QString& rowKey, const char* column);
    Result<QString> storedValue(const char* table, const QString& rowKey, const char* column);
    Result<void> writable();
    QString stepError();
    void checkIntegrity();
    void reportUnreadable(int failures, const QString& lastError);
    void restrictFileModes();

    KeyStatus m_keyStatus = KeyStatus::NotRead;
    QString m_keyProblem;
    QString m_damage;
    bool m_damageShown = false;
    bool m_unreadableShown = false;
    QSet<QString> m_unreadable; // "table\x1frow\x1fcolumn" of stored values that could not be decrypted

    sqlite3* m_db = nullptr;
    std::unique_ptr<OwnerLock> m_owner;
    std::optional<qint64> m_heldBy;
    QString m_path;
    bool m_existedAtStart = false;
    std::shared_ptr<SecretStore> m_store;
    std::unique_ptr<crypto::Aes256Gcm> m_cipher;
    std::vector<std::pair<const char*, sqlite3_stmt*>> m_statements;
};

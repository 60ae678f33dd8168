#pragma once
// The one access point to qor.db: wallets and settings records, with the secret columns encrypted
// (AES-256-GCM, key in the platform's secret store under "qor-database-key").
#include "utils/entity.h"
#include "utils/result.h"
#include "utils/secret_store.h"

#include <QList>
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
    Result<void> initDatabase();
    Result<void> initDatabase(const QString& path);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    bool existedAtStart() const { return m_existedAtStart; }
    QString path() const { return m_path; }

    Result<QList<Wallet>> getWallets();
    Result<qint64> addWallet(const Wallet& wallet);
    Result<int> updateWallet(const Wallet& wallet);
    Result<int> deleteWallet(const QString& accountName);
    Result<QList<RPC>> getRPCs();
    Result<qint64> addRPC(const RPC& rpc);

    // Groups many writes into one transaction (a wallet import); each write still reports its own result.
    Result<void> beginTransaction();
    Result<void> commitTransaction();
    void rollbackTransaction();

    void setSecretStore(std::shared_ptr<SecretStore> store);
    // Forgets the cached key, so the next secret read or write asks the secret store again.
    void forgetKey();

private:
    struct Statement;
    Result<void> exec(const char* sql);
    template <typename Record, std::size_t N>
    Result<QList<Record>> readAll(const char* sql, const char* const (&secretColumns)[N]);
    Result<sqlite3_stmt*> prepare(const char* sql);
    Result<crypto::Aes256Gcm*> cipher(bool createIfMissing);
    Result<QString> sealSecret(const QString& plain);
    QString openSecret(const QString& stored, int& failures, QString& lastError);
    void reportUnreadable(int failures, const QString& lastError);
    void reportUnwritable(const QString& error);

    sqlite3* m_db = nullptr;
    QString m_path;
    bool m_existedAtStart = false;
    std::shared_ptr<SecretStore> m_store;
    std::unique_ptr<crypto::Aes256Gcm> m_cipher;
    std::vector<std::pair<const char*, sqlite3_stmt*>> m_statements;
};

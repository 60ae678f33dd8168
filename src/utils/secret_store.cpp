#include "utils/secret_store.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {
// Runs a job to its end on a local event loop. A Secret Service that never answers ends as an error
// after the time-out instead of freezing the program.
bool runJob(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] { finished = true; loop.quit(); });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    job.start();
    if (!finished)
        loop.exec();
    return finished;
}
}

KeychainSecretStore::KeychainSecretStore(QString service) : m_service(std::move(service)) {}

Result<std::optional<QByteArray>> KeychainSecretStore::read(const QString& name)
{
    using R = Result<std::optional<QByteArray>>;
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(name);
    if (!runJob(job))
        return R::fail(QStringLiteral("the secret store did not answer"));
    if (job.error() == QKeychain::EntryNotFound)
        return R::ok(std::nullopt);
    if (job.error() != QKeychain::NoError)
        return R::fail(QStringLiteral("secret store: ") + job.errorString());
    return R::ok(job.binaryData());
}

Result<void> KeychainSecretStore::write(const QString& name, const QByteArray& data)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(name);
    job.setBinaryData(data);
    if (!runJob(job))
        return Result<void>::fail(QStringLiteral("the secret store did not answer"));
    if (job.error() != QKeychain::NoError)
        return Result<void>::fail(QStringLiteral("secret store: ") + job.errorString());
    return Result<void>::ok();
}

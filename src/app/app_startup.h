#pragma once
// The program's start-up, in one place. Before the window: the preferences, the database and the
// worker interpreter. Once the window and its pages exist: the stored wallets and settings, the chain
// status (at once and every 60 s), the global state reference, the worker set-up and the version text.
// The window shows what it brings: the home page reads the status holder and gets the version from here.
#include <QObject>
#include <QPointer>
#include <QString>

class ProviderContainer;
class QTimer;

class AppStartup : public QObject {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 60 * 1000;

    // Loads the preferences, opens the database and chooses where its key is kept (keystore::open).
    // Returns the error that ends the start, or empty.
    // QOR_PYTHON, when set, names a ready Python interpreter (with the worker's packages) to run the
    // worker with instead of preparing a virtual environment with pip (tests, offline machines).
    static QString prepareProcess();

    explicit AppStartup(ProviderContainer* ref, QObject* parent = nullptr);
    ~AppStartup() override;

    // Starts everything that the pages show; nothing is waited for.
    void start();

    QTimer* refreshTimer() const { return m_timer; }
    QString version() const { return m_version; }

signals:
    void versionChanged(const QString& version);

private:
    QPointer<ProviderContainer> m_ref;
    QTimer* m_timer = nullptr;
    QString m_version = QStringLiteral("1.0");
    bool m_started = false;
};

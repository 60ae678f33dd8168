#pragma once
// Small helpers shared by the C++ tests.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include "utils/preferences.h"

namespace testenv {

// The repository root (fixtures, worker scripts).
inline QString sourceDir() { return QStringLiteral(QOR_SOURCE_DIR); }

// How many times a time limit of the ordinary build a test allows: a build with the address and
// undefined-behaviour sanitizers runs the same code three to five times slower.
inline constexpr int slowBuildFactor()
{
#ifdef QOR_TEST_SLOW_BUILD
    return 4;
#else
    return 1;
#endif
}

// The Python interpreter of the test venv (worker packages installed), or python3.
inline QString python()
{
    const QString venv = qEnvironmentVariable("QOR_VENV", sourceDir() + QStringLiteral("/.venv"));
    const QString py = venv + QStringLiteral("/bin/python");
    return QFileInfo::exists(py) ? py : QStringLiteral("python3");
}

// Empties this test's home (ctest gives each test its own) so every run starts fresh, and points the
// chain-status endpoint at a closed local port: tests never reach a public endpoint.
inline void resetHome()
{
    const QString home = QDir::homePath();
    if (home.contains(QLatin1String("/testhome/"))) {
        QDir(home).removeRecursively();
        QDir().mkpath(home);
    }
    auto& prefs = SharedPreferencesManager::sharedInstance();
    prefs.initSharedPreferences();
    if (prefs.endpoint(QStringLiteral("status")).isEmpty())
        prefs.setEndpoint(QStringLiteral("status"), QStringLiteral("http://127.0.0.1:9"));
}

} // namespace testenv

#pragma once
// The set-up every GUI test shares: a fresh home, the program's images, the script runtime on the test
// venv's interpreter (with its data directory in the test's folder when given), the providers of the
// screens under test as the global reference, and a find-or-die lookup of named widgets.
//
//     class TstX : public QObject, guitest::GuiFixture {
//         void initTestCase() { startGui(dir); m_window = ...; setRoot(m_window.get()); }
//         void someTest() { QTest::mouseClick(find<QPushButton>("saveButton"), Qt::LeftButton); }
//     };
#include "config/script_runtime.h"
#include "provider/provider_container.h"
#include "support/test_env.h"
#include "utils/global_ref.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

// The program's images (assets.qrc), loaded once; outside any namespace, as the resource loader needs.
inline void guiTestLoadAssets()
{
    static const bool loaded = [] {
        Q_INIT_RESOURCE(assets);
        return true;
    }();
    Q_UNUSED(loaded);
}

namespace guitest {

// The widget of type T named name under root. A test stops at once when it is missing: every later step
// would only fail on a null pointer, far from the cause.
template <typename T>
T* findOrDie(const QObject* root, const QString& name)
{
    T* w = root ? root->findChild<T*>(name) : nullptr;
    if (!w)
        qFatal("no widget %s", qPrintable(name));
    return w;
}

class GuiFixture {
protected:
    // For initTestCase: empties the test's home, loads the images and runs scripts with the test venv's
    // Python; a non-empty dataDir becomes the runtime's data directory (the worker scripts go there).
    static void startGui(const QString& dataDir = {})
    {
        testenv::resetHome();
        guiTestLoadAssets();
        ScriptRuntime::instance().setPythonOverride(testenv::python());
        if (!dataDir.isEmpty())
            ScriptRuntime::instance().setDataDir(dataDir);
    }

    // A new set of providers, made the global reference (what the home page does when it starts).
    ProviderContainer& newProviders()
    {
        m_providers = std::make_unique<ProviderContainer>();
        GlobalRef::instance().ref = m_providers.get();
        return *m_providers;
    }
    ProviderContainer* providers() const { return m_providers.get(); }
    // Drops the providers (the global reference follows on its own: it is a guarded pointer).
    void dropProviders() { m_providers.reset(); }

    // The widget find() searches under.
    void setRoot(const QObject* root) { m_root = root; }
    template <typename T>
    T* find(const QString& name) const
    {
        return findOrDie<T>(m_root.data(), name);
    }
    template <typename T>
    T* find(const char* name) const
    {
        return findOrDie<T>(m_root.data(), QLatin1String(name));
    }

private:
    std::unique_ptr<ProviderContainer> m_providers;
    QPointer<const QObject> m_root;
};

} // namespace guitest

#pragma once
// The one global through which code outside the screens (the script runtime, some dialog actions)
// reaches the shared state holders. Set by the home page when it starts; never cleared.
#include <QPointer>

class ProviderContainer;

class GlobalRef {
public:
    static GlobalRef& instance()
    {
        static GlobalRef ref;
        return ref;
    }
    QPointer<ProviderContainer> ref;
};

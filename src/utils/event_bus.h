#pragma once
// Process-wide switchboard of named signals between screens that do not know each other.
#include <QHash>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class EventBus {
public:
    using Callback = std::function<void(const QVariant& arg)>;
    using Remover = std::function<void()>;

    static EventBus& instance();

    // Registers callback under name; the returned remover unregisters exactly this registration.
    Remover addListener(Callback callback, const QString& name);
    // Calls every callback registered under name when the commit begins, in registration order.
    void commit(const QString& name, const QVariant& arg = QVariant());

    bool hasListeners(const QString& name) const { return m_table.contains(name); }

private:
    struct Entry {
        quint64 id;
        std::shared_ptr<Callback> callback;
    };
    using List = std::shared_ptr<const std::vector<Entry>>;
    void _removeListener(const QString& name, quint64 id);

    QHash<QString, List> m_table;
    quint64 m_nextId = 1;
};

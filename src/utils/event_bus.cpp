/*
 * Keeps a list of callbacks per name and calls them synchronously on commit. Adding or removing a
 * listener swaps in a new list, so callbacks may do either while a commit is running. A listener
 * added then waits for the next commit; one removed then is still called by the current one.
 */
#include "utils/event_bus.h"

EventBus& EventBus::instance()
{
    static EventBus bus;
    return bus;
}

EventBus::Remover EventBus::addListener(Callback callback, const QString& name)
{
    const quint64 id = m_nextId++;
    // The list is replaced, never changed in place: a commit under way keeps its own snapshot.
    auto list = std::make_shared<std::vector<Entry>>();
    if (auto it = m_table.find(name); it != m_table.end())
        *list = **it;
    list->push_back({id, std::make_shared<Callback>(std::move(callback))});
    m_table.insert(name, std::move(list));
    return [this, name, id] { _removeListener(name, id); };
}

void EventBus::_removeListener(const QString& name, quint64 id)
{
    auto it = m_table.find(name);
    if (it == m_table.end())
        return;
    auto list = std::make_shared<std::vector<Entry>>(**it);
    for (auto e = list->begin(); e != list->end(); ++e) {
        if (e->id == id) {
            list->erase(e);
            break;
        }
    }
    // Dropping the name with its last listener keeps hasListeners correct, since that tests only
    // for the key.
    if (list->empty())
        m_table.erase(it);
    else
        *it = std::move(list);
}

void EventBus::commit(const QString& name, const QVariant& arg)
{
    auto it = m_table.constFind(name);
    if (it == m_table.constEnd())
        return;
    const List snapshot = *it;
    for (const Entry& e : *snapshot)
        (*e.callback)(arg);
}

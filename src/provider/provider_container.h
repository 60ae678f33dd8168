#pragma once
// The state container: every shared state holder lives here, created on first use and kept until the
// container ends. Holders of a family (one per task category) are told apart by an integer key.
#include <QObject>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>

class ProviderContainer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    template <typename T>
    T& read(int family = 0)
    {
        const Key key{std::type_index(typeid(T)), family};
        auto it = m_holders.find(key);
        if (it == m_holders.end()) {
            T* holder = create<T>(family);
            it = m_holders.emplace(key, holder).first;
        }
        return *static_cast<T*>(it->second);
    }

    template <typename T>
    bool contains(int family = 0) const
    {
        return m_holders.count(Key{std::type_index(typeid(T)), family}) != 0;
    }

private:
    using Key = std::pair<std::type_index, int>;

    template <typename T>
    T* create(int family)
    {
        T* holder;
        if constexpr (std::is_constructible_v<T, ProviderContainer*, int>)
            holder = new T(this, family);
        else if constexpr (std::is_constructible_v<T, ProviderContainer*>)
            holder = new T(this);
        else
            holder = new T();
        if (!holder->parent())
            holder->setParent(this);
        return holder;
    }

    std::map<Key, QObject*> m_holders; // owned as QObject children
};

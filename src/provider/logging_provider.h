#pragma once
// The in-memory log of the script runtime: newest first, never trimmed.
// Entries form a persistent (shared-tail) list, so adding one is O(1) whatever the log's length and
// every published state stays valid.
#include "provider/state_notifier.h"

#include <QDateTime>
#include <QString>
#include <cstddef>
#include <iterator>
#include <memory>

class ProviderContainer;

struct LoggingModel {
    qint64 timeUs = 0; // local wall-clock time, microseconds since the epoch
    QString message;
    int level = 0;     // 0 command line or output line, 1 final output, -1 error

    QDateTime time() const { return QDateTime::fromMSecsSinceEpoch(timeUs / 1000); }
    bool operator==(const LoggingModel&) const = default;
};

class LoggingEntries {
    struct Node;
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = LoggingModel;
        using difference_type = std::ptrdiff_t;
        using pointer = const LoggingModel*;
        using reference = const LoggingModel&;
        explicit const_iterator(const Node* n = nullptr) : m_node(n) {}
        reference operator*() const;
        pointer operator->() const { return &**this; }
        const_iterator& operator++();
        bool operator==(const const_iterator& o) const { return m_node == o.m_node; }
    private:
        const Node* m_node;
    };

    LoggingEntries() = default;
    LoggingEntries(const LoggingEntries&) = default;
    LoggingEntries& operator=(const LoggingEntries&);
    LoggingEntries(LoggingEntries&&) noexcept = default;
    LoggingEntries& operator=(LoggingEntries&&) noexcept;
    ~LoggingEntries();

    // A new list: entry first, then this list (shared, not copied).
    LoggingEntries prepended(LoggingModel entry) const;

    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const LoggingModel& first() const;
    const_iterator begin() const { return const_iterator(m_head.get()); }
    const_iterator end() const { return const_iterator(); }

private:
    void release();
    std::shared_ptr<const Node> m_head;
    std::size_t m_size = 0;
};

struct LoggingState {
    LoggingEntries entries;
};

class LoggingNotifier : public StateNotifier<LoggingState> {
    Q_OBJECT
public:
    explicit LoggingNotifier(QObject* parent = nullptr) : StateNotifier(LoggingState(), parent) {}
    void add(const QString& message, int level);
};

LoggingNotifier& loggingProvider(ProviderContainer& ref);

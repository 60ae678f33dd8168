#include "provider/logging_provider.h"

#include "config/script_runtime.h"
#include "provider/provider_container.h"
#include "utils/global_ref.h"

#include <chrono>

struct LoggingEntries::Node {
    LoggingModel value;
    std::shared_ptr<const Node> next;
};

const LoggingModel& LoggingEntries::const_iterator::operator*() const { return m_node->value; }

LoggingEntries::const_iterator& LoggingEntries::const_iterator::operator++()
{
    m_node = m_node->next.get();
    return *this;
}

LoggingEntries& LoggingEntries::operator=(const LoggingEntries& o)
{
    if (this != &o) {
        LoggingEntries copy(o);
        release();
        m_head = std::move(copy.m_head);
        m_size = copy.m_size;
    }
    return *this;
}

LoggingEntries& LoggingEntries::operator=(LoggingEntries&& o) noexcept
{
    if (this != &o) {
        release();
        m_head = std::move(o.m_head);
        m_size = o.m_size;
        o.m_size = 0;
    }
    return *this;
}

LoggingEntries::~LoggingEntries() { release(); }

// Drops the nodes this list alone holds one by one: letting shared_ptr unwind a chain of a million
// nodes recursively would overflow the stack.
void LoggingEntries::release()
{
    std::shared_ptr<const Node> node = std::move(m_head);
    while (node && node.use_count() == 1) {
        std::shared_ptr<const Node> next = std::move(const_cast<Node*>(node.get())->next);
        node = std::move(next);
    }
    m_size = 0;
}

LoggingEntries LoggingEntries::prepended(LoggingModel entry) const
{
    LoggingEntries out;
    out.m_head = std::make_shared<const Node>(Node{std::move(entry), m_head});
    out.m_size = m_size + 1;
    return out;
}

const LoggingModel& LoggingEntries::first() const { return m_head->value; }

void LoggingNotifier::add(const QString& message, int level)
{
    using namespace std::chrono;
    const qint64 us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    setState(LoggingState{state().entries.prepended(LoggingModel{us, message, level})});
}

LoggingNotifier& loggingProvider(ProviderContainer& ref) { return ref.read<LoggingNotifier>(); }

// The log holder of the program's provider container listens to the script runtime: the runtime only
// reports its records and knows nothing of who keeps them.
namespace {
const bool listensToTheRuntime = [] {
    QObject::connect(&RuntimeLog::instance(), &RuntimeLog::message, [](const QString& message, int level) {
        if (ProviderContainer* ref = GlobalRef::instance().ref)
            loggingProvider(*ref).add(message, level);
    });
    return true;
}();
}

#pragma once
// A holder of one immutable state record. A change replaces the record as a whole and tells observers.
#include <QObject>
#include <utility>

class NotifierBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed();
};

template <typename State>
class StateNotifier : public NotifierBase {
public:
    explicit StateNotifier(State initial = State(), QObject* parent = nullptr)
        : NotifierBase(parent), m_state(std::move(initial)) {}

    const State& state() const { return m_state; }

protected:
    void setState(State next)
    {
        m_state = std::move(next);
        emit changed();
    }

private:
    State m_state;
};

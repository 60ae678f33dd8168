/*
 * Carries either a value or an error text, made through ok() or fail(); callers test it before
 * they read the value.
 */
#pragma once
// A value or an error text. Callers must look at it: dropping a Result is a compile warning.
#include <QString>
#include <optional>
#include <utility>

template <typename T>
class [[nodiscard]] Result {
public:
    static Result ok(T value) { Result r; r.m_value = std::move(value); return r; }
    static Result fail(QString error) { Result r; r.m_error = std::move(error); return r; }

    bool isOk() const { return m_value.has_value(); }
    explicit operator bool() const { return isOk(); }
    // Requires isOk(); the same holds for the other accessors of the value.
    const T& value() const& { return *m_value; }
    // Chosen for an expiring Result: std::move(r).value() lets the caller move the value out,
    // after which r.isOk() is still true.
    T&& value() && { return std::move(*m_value); }
    const T* operator->() const { return &*m_value; }
    const QString& error() const { return m_error; }

private:
    std::optional<T> m_value;
    QString m_error;
};

// Without a value to hold, a flag marks success; it starts as false, so a default-built one counts
// as failed.
template <>
class [[nodiscard]] Result<void> {
public:
    static Result ok() { Result r; r.m_ok = true; return r; }
    static Result fail(QString error) { Result r; r.m_error = std::move(error); return r; }
    bool isOk() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const QString& error() const { return m_error; }

private:
    bool m_ok = false;
    QString m_error;
};

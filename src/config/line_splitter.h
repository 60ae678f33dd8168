#pragma once
// Splits a byte stream into lines: every CR and every LF ends a line, empty lines are dropped, and each
// line is decoded as UTF-8 on its own (a line that does not decode is dropped).
#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <functional>

class LineSplitter {
public:
    using Sink = std::function<void(const QString& line)>;
    explicit LineSplitter(Sink sink) : m_sink(std::move(sink)) {}

    void feed(const QByteArray& data)
    {
        qsizetype start = 0;
        const qsizetype n = data.size();
        const char* d = data.constData();
        for (qsizetype i = 0; i < n; ++i) {
            if (d[i] != '\r' && d[i] != '\n')
                continue;
            if (m_pending.isEmpty()) {
                if (i > start)
                    emitLine(QByteArray::fromRawData(d + start, i - start));
            } else {
                m_pending.append(d + start, i - start);
                emitLine(m_pending);
                m_pending.clear();
            }
            start = i + 1;
        }
        if (start < n)
            m_pending.append(d + start, n - start);
    }

    // The stream ended: a last unterminated line is emitted.
    void close()
    {
        if (!m_pending.isEmpty()) {
            const QByteArray last = m_pending;
            m_pending.clear();
            emitLine(last);
        }
    }

    static std::optional<QString> decode(const QByteArray& bytes)
    {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString s = decoder.decode(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return s;
    }

private:
    void emitLine(const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return;
        if (auto s = decode(bytes))
            m_sink(*s);
    }

    Sink m_sink;
    QByteArray m_pending;
};

// Binary property lists written object by object, for tests that need what our
// writer never produces: objects shared by several containers, NUL characters in
// texts and keys, any real number as a date, damaged references.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstring>

class BinaryPlistBuilder {
public:
    // Each adder answers the new object's index, for references from containers.
    int ascii(const QByteArray &text) { return add(marker(0x5, text.size()) + text); }
    int utf16(const QString &text)
    {
        QByteArray units;
        for (QChar c : text) units += be(c.unicode(), 2);
        return add(marker(0x6, text.size()) + units);
    }
    int integer(qint64 value) { return add(QByteArray(1, char(0x13)) + be(quint64(value), 8)); }
    int real(double value) { return add(QByteArray(1, char(0x23)) + bits(value)); }
    int date(double secondsSince2001) { return add(QByteArray(1, char(0x33)) + bits(secondsSince2001)); }
    int data(const QByteArray &bytes) { return add(marker(0x4, bytes.size()) + bytes); }
    int uid(quint64 value) { return add(QByteArray(1, char(0x87)) + be(value, 8)); }
    int array(const QList<int> &items)
    {
        QByteArray body = marker(0xA, items.size());
        for (int i : items) body += be(quint64(i), kRefSize);
        return add(body);
    }
    int dict(const QList<QPair<int, int>> &entries)
    {
        QByteArray keys, values;
        for (const auto &[k, v] : entries) {
            keys += be(quint64(k), kRefSize);
            values += be(quint64(v), kRefSize);
        }
        return add(marker(0xD, entries.size()) + keys + values);
    }

    // The file with `top` as its root object.
    QByteArray bytes(int top) const
    {
        QByteArray out("bplist00");
        QList<quint64> offsets;
        for (const QByteArray &object : m_objects) {
            offsets.append(quint64(out.size()));
            out += object;
        }
        const quint64 tableAt = quint64(out.size());
        for (quint64 offset : offsets) out += be(offset, kOffsetSize);
        out += QByteArray(6, '\0') + char(kOffsetSize) + char(kRefSize);
        out += be(quint64(m_objects.size()), 8) + be(quint64(top), 8) + be(tableAt, 8);
        return out;
    }

private:
    static constexpr int kOffsetSize = 4;
    static constexpr int kRefSize = 4;

    static QByteArray be(quint64 value, int width)
    {
        QByteArray b(width, '\0');
        for (int i = width - 1; i >= 0; --i, value >>= 8) b[i] = char(value & 0xFF);
        return b;
    }
    static QByteArray bits(double value)
    {
        quint64 u;
        std::memcpy(&u, &value, 8);
        return be(u, 8);
    }
    // A marker byte with the size in its low four bits, or followed by an integer.
    static QByteArray marker(int kind, qsizetype size)
    {
        if (size < 15) return QByteArray(1, char((kind << 4) | int(size)));
        return QByteArray(1, char((kind << 4) | 0xF)) + char(0x13) + be(quint64(size), 8);
    }
    int add(const QByteArray &object)
    {
        m_objects.append(object);
        return int(m_objects.size() - 1);
    }

    QList<QByteArray> m_objects;
};

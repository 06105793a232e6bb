// Value transformers that window layouts name in their bindings: each turns a
// bound value into the value a control shows (a number 0 or 1, or a colour).
//
// Every transformer is found by its class name through valueTransformerForName,
// including the 400 comparison names "<Word><N>ValueTransformer" (Word one of
// Smallerthan, Largerthan, Equalto, Differentto; N from 0 to 99 without leading
// zeros), which compare with N.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>

class ValueTransformer {
public:
    explicit ValueTransformer(QString name) : m_name(std::move(name)) {}
    virtual ~ValueTransformer() = default;

    QString name() const { return m_name; }
    virtual QVariant transformedValue(const QVariant &value) const = 0;
    // Nothing unless the transformer allows the reverse.
    virtual QVariant reverseTransformedValue(const QVariant &value) const;
    virtual bool allowsReverseTransformation() const { return false; }
    // The type of the values it produces (a number unless said otherwise).
    virtual QMetaType transformedValueClass() const { return QMetaType::fromType<qint64>(); }

    // The transformer registered under the name; null for an unknown name.
    static std::shared_ptr<const ValueTransformer> valueTransformerForName(const QString &name);

    // The 32-bit integer value of a bound value: numbers truncated, texts read as a
    // leading decimal integer, anything else 0.
    static qint32 intValue(const QVariant &value);

private:
    QString m_name;
};

// Data holding a secure keyed archive of a colour <-> the colour.
class KeyedColorUnarchiveFromData : public ValueTransformer {
public:
    KeyedColorUnarchiveFromData() : ValueTransformer(QStringLiteral("KeyedColorUnarchiveFromData")) {}
    QVariant transformedValue(const QVariant &value) const override;
    QVariant reverseTransformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }
    QMetaType transformedValueClass() const override;

    // The archive of a calibrated RGB colour with exactly these components (0 to 1).
    static QByteArray archivedColor(double red, double green, double blue, double alpha);
};

// 1, except 0 for a text every line of which is a valid e-mail address.
class InvalidEmailValueTransformer : public ValueTransformer {
public:
    InvalidEmailValueTransformer() : ValueTransformer(QStringLiteral("InvalidEmailValueTransformer")) {}
    QVariant transformedValue(const QVariant &value) const override;
};

// 0, except 1 for a text every line of which is a valid e-mail address.
class ValidEmailValueTransformer : public ValueTransformer {
public:
    ValidEmailValueTransformer() : ValueTransformer(QStringLiteral("ValidEmailValueTransformer")) {}
    QVariant transformedValue(const QVariant &value) const override;
};

// 1 for a list or dictionary without entries; 0 otherwise, also for nothing and
// for values without a count.
class EmptyArrayValueTransformer : public ValueTransformer {
public:
    EmptyArrayValueTransformer() : ValueTransformer(QStringLiteral("EmptyArrayValueTransformer")) {}
    QVariant transformedValue(const QVariant &value) const override;
};

// 1 for a list or dictionary with entries; otherwise 0.
class NonemptyArrayValueTransformer : public ValueTransformer {
public:
    NonemptyArrayValueTransformer() : ValueTransformer(QStringLiteral("NonemptyArrayValueTransformer")) {}
    QVariant transformedValue(const QVariant &value) const override;
};

// No transformation of its own (0); the base of the odd and even transformers.
class BaseValueTransformer : public ValueTransformer {
public:
    explicit BaseValueTransformer(QString name = QStringLiteral("BaseValueTransformer"))
        : ValueTransformer(std::move(name)) {}
    QVariant transformedValue(const QVariant &value) const override;
};

// 1 when the value modulo 2 is 1 (negative odd values give 0).
class OddValueTransformer : public BaseValueTransformer {
public:
    OddValueTransformer() : BaseValueTransformer(QStringLiteral("OddValueTransformer")) {}
    QVariant transformedValue(const QVariant &value) const override;
};

// 1 when the value is even (negative values included).
class EvenValueTransformer : public BaseValueTransformer {
public:
    EvenValueTransformer() : BaseValueTransformer(QStringLiteral("EvenValueTransformer")) {}
    QVariant transformedValue(const QVariant &value) const override;
};

// Compares the value with `comparisonValue`, which comes from the digits of the
// class name ("Largerthan12ValueTransformer" compares with 12; no digits: 0).
class NumericComparisonValueTransformer : public ValueTransformer {
public:
    enum class Comparison { None, Smaller, Larger, Equal, Different };

    explicit NumericComparisonValueTransformer(const QString &className, Comparison comparison = Comparison::None);
    QVariant transformedValue(const QVariant &value) const override;

    qint64 comparisonValue = 0;
    Comparison comparison() const { return m_comparison; }

    // The number in a class name: leading letters and then trailing letters
    // stripped, the rest read as an integer.
    static qint64 numberInClassName(const QString &className);

private:
    Comparison m_comparison;
};

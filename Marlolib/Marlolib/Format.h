// Building texts from printf-style formats in which "%@" takes an object.
//
//   makeString("%@ has %i updates (%.1f%%)", name, count, ratio)
//
// Integer, floating-point, character, C-string and pointer conversions follow the
// usual printf rules (flags, width, precision, "*" and "n$" positions included);
// "%@" prints the description of any value (a QString, a QVariant, a list or
// dictionary, a date, a number), "(null)" for nothing.
#pragma once

#include "Platform/Description.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <initializer_list>
#include <optional>
#include <type_traits>
#include <vector>

namespace marlo {

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Double, Object, CString, Pointer };

    FormatArg(bool v) : m_kind(Kind::Signed), m_i(v ? 1 : 0) {}
    FormatArg(char v) : m_kind(Kind::Signed), m_i(v) {}
    FormatArg(signed char v) : m_kind(Kind::Signed), m_i(v) {}
    FormatArg(short v) : m_kind(Kind::Signed), m_i(v) {}
    FormatArg(int v) : m_kind(Kind::Signed), m_i(v) {}
    FormatArg(long v) : m_kind(Kind::Signed), m_i(v) {}
    FormatArg(long long v) : m_kind(Kind::Signed), m_i(v) {}
    FormatArg(unsigned char v) : m_kind(Kind::Unsigned), m_u(v) {}
    FormatArg(unsigned short v) : m_kind(Kind::Unsigned), m_u(v) {}
    FormatArg(unsigned int v) : m_kind(Kind::Unsigned), m_u(v) {}
    FormatArg(unsigned long v) : m_kind(Kind::Unsigned), m_u(v) {}
    FormatArg(unsigned long long v) : m_kind(Kind::Unsigned), m_u(v) {}
    FormatArg(float v) : m_kind(Kind::Double), m_d(v) {}
    FormatArg(double v) : m_kind(Kind::Double), m_d(v) {}
    FormatArg(const char *v) : m_kind(Kind::CString), m_cstr(v) {}
    FormatArg(std::nullptr_t) : m_kind(Kind::Object) {}
    FormatArg(const void *v) : m_kind(Kind::Pointer), m_p(v) {}
    FormatArg(const QString &v) : m_kind(Kind::Object), m_obj(v.isNull() ? QVariant() : QVariant(v)) {}
    FormatArg(const QByteArray &v) : m_kind(Kind::Object), m_obj(v) {}
    FormatArg(const QVariant &v) : m_kind(Kind::Object), m_obj(v) {}
    FormatArg(const QVariantList &v) : m_kind(Kind::Object), m_obj(v) {}
    FormatArg(const QVariantMap &v) : m_kind(Kind::Object), m_obj(v) {}
    FormatArg(const QStringList &v) : m_kind(Kind::Object), m_obj(v) {}
    FormatArg(const QDateTime &v) : m_kind(Kind::Object), m_obj(v.isValid() ? QVariant(v) : QVariant()) {}
    FormatArg(const QUrl &v) : m_kind(Kind::Object), m_obj(v.isEmpty() ? QVariant() : QVariant(v.toString())) {}
    template <typename T>
    FormatArg(const std::optional<T> &v) : FormatArg(v ? FormatArg(*v) : FormatArg(nullptr)) {}

    Kind kind() const { return m_kind; }
    long long asSigned() const;
    unsigned long long asUnsigned() const;
    double asDouble() const;
    QString asText() const;       // for %@ and %s
    const void *asPointer() const { return m_p; }
    const QVariant &asObject() const { return m_obj; }

private:
    Kind m_kind;
    long long m_i = 0;
    unsigned long long m_u = 0;
    double m_d = 0;
    const char *m_cstr = nullptr;
    const void *m_p = nullptr;
    QVariant m_obj;
};

// Fills the format with the arguments.
QString formatWithArguments(const QString &format, const std::vector<FormatArg> &args);

template <typename... Args>
QString makeString(const QString &format, const Args &...args)
{
    return formatWithArguments(format, std::vector<FormatArg>{FormatArg(args)...});
}

// The application's translation of a text (its key in the main bundle's default
// table); the text itself when there is none.
QString localized(const QString &text);

template <typename... Args>
QString makeLocalizedString(const QString &format, const Args &...args)
{
    return formatWithArguments(localized(format), std::vector<FormatArg>{FormatArg(args)...});
}

// Turns a value of any supported type into a property-list value for dictionaries
// of details; nothing and null texts become the text "(null)".
QVariant variableValue(const FormatArg &arg);

QVariantMap makeDictionaryOfVariablesFromList(const char *names, const std::vector<FormatArg> &values);

// A name-to-value dictionary from a comma-separated text of names and the values
// in the same order (names trimmed, nothing stored as "(null)"); a null names text
// gives an empty dictionary.
template <typename... Args>
QVariantMap _makeDictionaryOfVariables(const char *names, const Args &...values)
{
    return makeDictionaryOfVariablesFromList(names, std::vector<FormatArg>{FormatArg(values)...});
}

// Keys are the source text of the expressions:
//   XQ_DICTIONARY_OF_VARIABLES(oldPath, newPath) -> {"oldPath": ..., "newPath": ...}
#define XQ_DICTIONARY_OF_VARIABLES(...) ::marlo::_makeDictionaryOfVariables(#__VA_ARGS__, __VA_ARGS__)

} // namespace marlo

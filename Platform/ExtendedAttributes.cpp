#include "Platform/ExtendedAttributes.h"

#include <QFile>

#include <cerrno>
#include <sys/xattr.h>

namespace Platform {

const int ExtendedAttributes::kAttributeNotFound = ENODATA;

namespace {
void setError(int *error, int value)
{
    if (error) *error = value;
}
} // namespace

QByteArray ExtendedAttributes::linuxName(const QString &macName) { return "user." + macName.toUtf8(); }

long long ExtendedAttributes::size(const QString &path, const QString &macName, int *error)
{
    setError(error, 0);
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), linuxName(macName).constData(), nullptr, 0);
    if (n < 0) setError(error, errno);
    return n;
}

bool ExtendedAttributes::read(const QString &path, const QString &macName, QByteArray *value, int *error)
{
    setError(error, 0);
    const QByteArray p = QFile::encodeName(path);
    const QByteArray name = linuxName(macName);
    // The value may change between asking its size and reading it: retry a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t n = ::getxattr(p.constData(), name.constData(), nullptr, 0);
        if (n < 0) {
            setError(error, errno);
            return false;
        }
        QByteArray buffer(qsizetype(n), '\0');
        const ssize_t got = ::getxattr(p.constData(), name.constData(), buffer.data(), size_t(buffer.size()));
        if (got >= 0) {
            buffer.truncate(qsizetype(got));
            if (value) *value = buffer;
            return true;
        }
        if (errno != ERANGE) {
            setError(error, errno);
            return false;
        }
    }
    setError(error, ERANGE);
    return false;
}

bool ExtendedAttributes::write(const QString &path, const QString &macName, const QByteArray &value, int *error)
{
    setError(error, 0);
    if (::setxattr(QFile::encodeName(path).constData(), linuxName(macName).constData(), value.constData(),
                   size_t(value.size()), 0) == 0)
        return true;
    setError(error, errno);
    return false;
}

bool ExtendedAttributes::remove(const QString &path, const QString &macName, int *error)
{
    setError(error, 0);
    if (::removexattr(QFile::encodeName(path).constData(), linuxName(macName).constData()) == 0) return true;
    if (errno == ENODATA) return true;
    setError(error, errno);
    return false;
}

} // namespace Platform

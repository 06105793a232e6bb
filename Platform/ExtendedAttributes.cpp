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
bool follows(ExtendedAttributes::Links links) { return links == ExtendedAttributes::Links::Follow; }

ssize_t getAttribute(const char *path, const char *name, void *value, size_t size, ExtendedAttributes::Links links)
{
    return follows(links) ? ::getxattr(path, name, value, size) : ::lgetxattr(path, name, value, size);
}

} // namespace

QByteArray ExtendedAttributes::linuxName(const QString &macName) { return "user." + macName.toUtf8(); }

long long ExtendedAttributes::size(const QString &path, const QString &macName, int *error, Links links)
{
    setError(error, 0);
    const ssize_t n = getAttribute(QFile::encodeName(path).constData(), linuxName(macName).constData(), nullptr, 0, links);
    if (n < 0) setError(error, errno);
    return n;
}

bool ExtendedAttributes::read(const QString &path, const QString &macName, QByteArray *value, int *error, Links links)
{
    setError(error, 0);
    const QByteArray p = QFile::encodeName(path);
    const QByteArray name = linuxName(macName);
    // The value may change between asking its size and reading it: retry a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t n = getAttribute(p.constData(), name.constData(), nullptr, 0, links);
        if (n < 0) {
            setError(error, errno);
            return false;
        }
        QByteArray buffer(qsizetype(n), '\0');
        const ssize_t got = getAttribute(p.constData(), name.constData(), buffer.data(), size_t(buffer.size()), links);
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

bool ExtendedAttributes::write(const QString &path, const QString &macName, const QByteArray &value, int *error,
                               Links links)
{
    setError(error, 0);
    const QByteArray p = QFile::encodeName(path);
    const QByteArray name = linuxName(macName);
    const int rc = follows(links) ? ::setxattr(p.constData(), name.constData(), value.constData(), size_t(value.size()), 0)
                                  : ::lsetxattr(p.constData(), name.constData(), value.constData(), size_t(value.size()), 0);
    if (rc == 0) return true;
    setError(error, errno);
    return false;
}

bool ExtendedAttributes::remove(const QString &path, const QString &macName, int *error, Links links)
{
    setError(error, 0);
    const QByteArray p = QFile::encodeName(path);
    const QByteArray name = linuxName(macName);
    if ((follows(links) ? ::removexattr(p.constData(), name.constData()) : ::lremovexattr(p.constData(), name.constData())) == 0)
        return true;
    if (errno == ENODATA) return true;
    setError(error, errno);
    return false;
}

} // namespace Platform

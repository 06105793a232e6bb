// One version of one application: the installed bundle's or the newest one an
// update source offers. A null text is absent, which is distinct from an empty one.
#pragma once

#include <QMutex>
#include <QString>

#include <memory>

class VersionNumber {
public:
    VersionNumber() = default;
    VersionNumber(const QString &svs, const QString &bv, const QString &distinguishableVersion = {},
                  const QString &versionTokenForCache = {});
    VersionNumber(const VersionNumber &other);
    VersionNumber &operator=(const VersionNumber &other);

    static std::shared_ptr<VersionNumber> newWithSVS(const QString &svs, const QString &bv);
    static std::shared_ptr<VersionNumber> newWithSVS(const QString &svs, const QString &bv, const QString &dv);
    static std::shared_ptr<VersionNumber> newWithSVS(const QString &svs, const QString &bv, const QString &dv,
                                                     const QString &ct);

    // Each field is read and replaced as a whole; safe while another thread replaces it.
    QString svs() const;
    QString bv() const;
    QString distinguishableVersion() const;
    QString versionTokenForCache() const;
    void setSvs(const QString &value);
    void setBv(const QString &value);
    void setDistinguishableVersion(const QString &value);
    void setVersionTokenForCache(const QString &value);

    // -1 older than the other, 0 equal or not comparable, 1 newer (standard comparator).
    int compareToVersion(const VersionNumber *other) const;
    int compareToVersion(const VersionNumber &other) const { return compareToVersion(&other); }
    // True when the leading (major) numbers of the two versions differ.
    bool didChangeMajorVersion(const VersionNumber *other) const;
    // The text to show for this version next to the other one.
    QString versionStringDistinguishableFrom(const VersionNumber *other) const;

    // The two texts that comparisons read, taken together.
    struct Versions {
        QString svs, bv;
    };
    Versions versions() const;

    // "svs|bv|distinguishableVersion" ("(null)" for an absent text).
    QString description() const;

private:
    struct Fields {
        QString svs, bv, dv, ct;
    };
    Fields snapshot() const;

    mutable QMutex m_mutex;
    QString m_svs;
    QString m_bv;
    QString m_dv;
    QString m_ct;
};

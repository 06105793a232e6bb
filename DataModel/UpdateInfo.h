// What each update source said about the newest version of an application: one
// small record per source, attached to the application record by the scan.
//
//   UpdateInfoMAS      the App Store lookup
//   UpdateInfoSparkle  the newest item of the application's appcast
//   UpdateInfoCask     the cask definition
//   UpdateInfoDB       the answer of the product server's database
//
// Every field is optional: a null QString is an absent text, an invalid QVariant
// an absent number (numbers are held as qint64, double or bool). Each field is
// read and replaced as a whole and may be read while another thread replaces it.
//
// Archiving: each record is stored as a keyed archive whose root object names the
// record's class and holds every field, absent ones included, under a
// single-letter key. Reading is secure: an archive whose root is of another class,
// that contains any other class, or whose field holds a value of another kind than
// the field's is refused as a whole.
#pragma once

#include "DataModel/AtomicField.h"
#include "DataModel/SparkleFeedItem.h"
#include "Platform/KeyedArchive.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <cstring>
#include <utility>
#include <memory>

// Why an App Store version is not offered.
enum MASDropReason : int {
    MASDropReasonIgnoredByUser = 1,      // the update is in the user's ignore list
    MASDropReasonNeedsNewerOS = 2,       // the store version needs a newer macOS
    MASDropReasonHiddenMinorUpdate = 3,  // minor update hidden by "HideMinorMASUpdates"
};

// The kind of one archived field.
enum class UpdateInfoFieldKind { Text, Number };

struct UpdateInfoFieldSpec {
    const char *key;          // the archive key
    UpdateInfoFieldKind kind;
};

// The field store of one record (an implementation detail shared by the four).
template <std::size_t N>
class UpdateInfoFields {
public:
    QVariant value(std::size_t i) const { return m_fields[i].get(); }
    QString text(std::size_t i) const { return m_fields[i].get().toString(); }
    void setText(std::size_t i, const QString &v)
    {
        m_fields[i].set(v.isNull() ? QVariant() : QVariant(v));
        m_generation.fetch_add(1, std::memory_order_acq_rel);
    }
    void setNumber(std::size_t i, const QVariant &v);
    // Fills every field of a fresh record (each value in its held form) without
    // taking the field locks: only while no other thread can see the record, as
    // while it is being decoded. Counts as no change, so the record's first
    // archive is made once and then kept.
    void assignAllUnshared(std::array<QVariant, N> &&values)
    {
        for (std::size_t i = 0; i < N; ++i) m_fields[i].setUnshared(std::move(values[i]));
    }

    // The archive of the current values: the one kept from an earlier call while
    // no field has changed since, else a new one from `make`, which is kept.
    template <typename Make>
    QByteArray archive(Make make) const
    {
        const quint64 generation = m_generation.load(std::memory_order_acquire);
        const std::pair<quint64, QByteArray> kept = m_archive.get();
        if (kept.first == generation && !kept.second.isNull()) return kept.second;
        const QByteArray bytes = make();
        if (!bytes.isNull()) m_archive.set({generation, bytes});
        return bytes;
    }

    // Keeps the archive `other` keeps of the same values (each of the same kind and
    // value), so that a record made again from unchanged facts, as a rescan makes
    // it, is not archived again.
    void adoptArchiveOf(const UpdateInfoFields &other)
    {
        const quint64 otherGeneration = other.m_generation.load(std::memory_order_acquire);
        const std::pair<quint64, QByteArray> kept = other.m_archive.get();
        if (kept.first != otherGeneration || kept.second.isNull()) return;
        const quint64 generation = m_generation.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < N; ++i)
            if (!isSameHeldValue(m_fields[i].get(), other.m_fields[i].get())) return;
        // A change of either side meanwhile leaves the archive to be made again.
        if (other.m_generation.load(std::memory_order_acquire) != otherGeneration) return;
        m_archive.set({generation, kept.second});
    }

private:
    static bool isSameHeldValue(const QVariant &a, const QVariant &b)
    {
        if (a.typeId() != b.typeId()) return false;
        // 0.0 and -0.0 are equal numbers but not the same archive.
        if (a.typeId() == QMetaType::Double) {
            const double x = a.toDouble(), y = b.toDouble();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        // A null text and an empty one are equal texts; kept apart all the same.
        if (a.typeId() == QMetaType::QString && a.toString().isNull() != b.toString().isNull()) return false;
        return a == b;
    }

    std::array<AtomicField<QVariant>, N> m_fields;
    // Counts changes; an archive is kept with the count it was made at.
    std::atomic<quint64> m_generation{0};
    mutable AtomicField<std::pair<quint64, QByteArray>> m_archive;
};

// A number in one of the held forms (qint64, double, bool), or an invalid QVariant
// for anything that is no number.
QVariant updateInfoNumber(const QVariant &value);

template <std::size_t N>
void UpdateInfoFields<N>::setNumber(std::size_t i, const QVariant &v)
{
    m_fields[i].set(updateInfoNumber(v));
    m_generation.fetch_add(1, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------

class UpdateInfoMAS {
public:
    enum Field {
        AverageUserRating, AverageUserRatingForCurrentVersion, FileSizeBytes, FormattedPrice, MinimumOsVersion,
        ReleaseNotes, SellerName, SellerUrl, TrackName, TrackViewUrl, UserRatingCount,
        UserRatingCountForCurrentVersion, DropReason, FieldCount
    };
    static const char *const kClassName;
    static const std::array<UpdateInfoFieldSpec, FieldCount> kFields;

    UpdateInfoMAS() = default;
    // One result dictionary of the App Store lookup.
    static std::shared_ptr<UpdateInfoMAS> initWithMASDictionary(const QVariantMap &dictionary);

    QVariant averageUserRating() const { return m_f.value(AverageUserRating); }
    void setAverageUserRating(const QVariant &v) { m_f.setNumber(AverageUserRating, v); }
    QVariant averageUserRatingForCurrentVersion() const { return m_f.value(AverageUserRatingForCurrentVersion); }
    void setAverageUserRatingForCurrentVersion(const QVariant &v) { m_f.setNumber(AverageUserRatingForCurrentVersion, v); }
    QVariant fileSizeBytes() const { return m_f.value(FileSizeBytes); }
    void setFileSizeBytes(const QVariant &v) { m_f.setNumber(FileSizeBytes, v); }
    QString formattedPrice() const { return m_f.text(FormattedPrice); }
    void setFormattedPrice(const QString &v) { m_f.setText(FormattedPrice, v); }
    QString minimumOsVersion() const { return m_f.text(MinimumOsVersion); }
    void setMinimumOsVersion(const QString &v) { m_f.setText(MinimumOsVersion, v); }
    QString releaseNotes() const { return m_f.text(ReleaseNotes); }
    void setReleaseNotes(const QString &v) { m_f.setText(ReleaseNotes, v); }
    QString sellerName() const { return m_f.text(SellerName); }
    void setSellerName(const QString &v) { m_f.setText(SellerName, v); }
    QString sellerUrl() const { return m_f.text(SellerUrl); }
    void setSellerUrl(const QString &v) { m_f.setText(SellerUrl, v); }
    QString trackName() const { return m_f.text(TrackName); }
    void setTrackName(const QString &v) { m_f.setText(TrackName, v); }
    QString trackViewUrl() const { return m_f.text(TrackViewUrl); }
    void setTrackViewUrl(const QString &v) { m_f.setText(TrackViewUrl, v); }
    QVariant userRatingCount() const { return m_f.value(UserRatingCount); }
    void setUserRatingCount(const QVariant &v) { m_f.setNumber(UserRatingCount, v); }
    QVariant userRatingCountForCurrentVersion() const { return m_f.value(UserRatingCountForCurrentVersion); }
    void setUserRatingCountForCurrentVersion(const QVariant &v) { m_f.setNumber(UserRatingCountForCurrentVersion, v); }
    // MASDropReason, or an invalid QVariant while the store version is offered.
    QVariant dropReason() const { return m_f.value(DropReason); }
    void setDropReason(const QVariant &v) { m_f.setNumber(DropReason, v); }

    // trackViewUrl with every "https:" replaced by "macappstore:"; null without one.
    QString macAppStoreURL() const;

    static bool supportsSecureCoding() { return true; }
    Platform::KeyedObject encodeWithCoder() const;
    // Nothing (with *error) when a field holds a value of another kind.
    static std::shared_ptr<UpdateInfoMAS> initWithCoder(const Platform::KeyedObject &coder, QString *error = nullptr);

    UpdateInfoFields<FieldCount> &fields() { return m_f; }
    const UpdateInfoFields<FieldCount> &fields() const { return m_f; }

private:
    UpdateInfoFields<FieldCount> m_f;
};

class UpdateInfoSparkle {
public:
    enum Field {
        BundleVersion, DownloadSignatureDSA, DownloadSize, DownloadURL, MinimumSystemVersion, PubDate, ReleaseNotes,
        ReleaseNotesLink, ShortVersionString, FieldCount
    };
    static const char *const kClassName;
    static const std::array<UpdateInfoFieldSpec, FieldCount> kFields;

    UpdateInfoSparkle() = default;
    static std::shared_ptr<UpdateInfoSparkle> initWithSparkleFeedItem(const SparkleFeedItem &item);

    QString bundleVersion() const { return m_f.text(BundleVersion); }
    void setBundleVersion(const QString &v) { m_f.setText(BundleVersion, v); }
    QString downloadSignatureDSA() const { return m_f.text(DownloadSignatureDSA); }
    void setDownloadSignatureDSA(const QString &v) { m_f.setText(DownloadSignatureDSA, v); }
    QVariant downloadSize() const { return m_f.value(DownloadSize); }
    void setDownloadSize(const QVariant &v) { m_f.setNumber(DownloadSize, v); }
    QString downloadURL() const { return m_f.text(DownloadURL); }
    void setDownloadURL(const QString &v) { m_f.setText(DownloadURL, v); }
    QString minimumSystemVersion() const { return m_f.text(MinimumSystemVersion); }
    void setMinimumSystemVersion(const QString &v) { m_f.setText(MinimumSystemVersion, v); }
    QString pubDate() const { return m_f.text(PubDate); }
    void setPubDate(const QString &v) { m_f.setText(PubDate, v); }
    QString releaseNotes() const { return m_f.text(ReleaseNotes); }
    void setReleaseNotes(const QString &v) { m_f.setText(ReleaseNotes, v); }
    QString releaseNotesLink() const { return m_f.text(ReleaseNotesLink); }
    void setReleaseNotesLink(const QString &v) { m_f.setText(ReleaseNotesLink, v); }
    QString shortVersionString() const { return m_f.text(ShortVersionString); }
    void setShortVersionString(const QString &v) { m_f.setText(ShortVersionString, v); }

    static bool supportsSecureCoding() { return true; }
    Platform::KeyedObject encodeWithCoder() const;
    static std::shared_ptr<UpdateInfoSparkle> initWithCoder(const Platform::KeyedObject &coder, QString *error = nullptr);

    UpdateInfoFields<FieldCount> &fields() { return m_f; }
    const UpdateInfoFields<FieldCount> &fields() const { return m_f; }

private:
    UpdateInfoFields<FieldCount> m_f;
};

class UpdateInfoCask {
public:
    enum Field { CaskfileContents, CaskfileURL, RecoveredBundleVersion, RecoveredShortVersionString, FieldCount };
    static const char *const kClassName;
    static const std::array<UpdateInfoFieldSpec, FieldCount> kFields;

    UpdateInfoCask() = default;
    // The cask text, its address, and the bundle and short versions read out of it.
    static std::shared_ptr<UpdateInfoCask> initWithContents(const QString &contents, const QString &url,
                                                            const QString &bv, const QString &svs);

    QString caskfileContents() const { return m_f.text(CaskfileContents); }
    void setCaskfileContents(const QString &v) { m_f.setText(CaskfileContents, v); }
    QString caskfileURL() const { return m_f.text(CaskfileURL); }
    void setCaskfileURL(const QString &v) { m_f.setText(CaskfileURL, v); }
    QString recoveredBundleVersion() const { return m_f.text(RecoveredBundleVersion); }
    void setRecoveredBundleVersion(const QString &v) { m_f.setText(RecoveredBundleVersion, v); }
    QString recoveredShortVersionString() const { return m_f.text(RecoveredShortVersionString); }
    void setRecoveredShortVersionString(const QString &v) { m_f.setText(RecoveredShortVersionString, v); }

    static bool supportsSecureCoding() { return true; }
    Platform::KeyedObject encodeWithCoder() const;
    static std::shared_ptr<UpdateInfoCask> initWithCoder(const Platform::KeyedObject &coder, QString *error = nullptr);

    UpdateInfoFields<FieldCount> &fields() { return m_f; }
    const UpdateInfoFields<FieldCount> &fields() const { return m_f; }

private:
    UpdateInfoFields<FieldCount> m_f;
};

class UpdateInfoDB {
public:
    enum Field {
        GetInfoString, ShortVersionString, BundleVersion, DuplicateCount, MinimumSystemVersion,
        HumanReadableCopyright, FieldCount
    };
    static const char *const kClassName;
    static const std::array<UpdateInfoFieldSpec, FieldCount> kFields;

    UpdateInfoDB() = default;
    // One entry of the product server's database.
    static std::shared_ptr<UpdateInfoDB> initWithDBDictionary(const QVariantMap &dictionary);

    QString getInfoString() const { return m_f.text(GetInfoString); }
    void setGetInfoString(const QString &v) { m_f.setText(GetInfoString, v); }
    QString shortVersionString() const { return m_f.text(ShortVersionString); }
    void setShortVersionString(const QString &v) { m_f.setText(ShortVersionString, v); }
    QString bundleVersion() const { return m_f.text(BundleVersion); }
    void setBundleVersion(const QString &v) { m_f.setText(BundleVersion, v); }
    QVariant duplicateCount() const { return m_f.value(DuplicateCount); }
    void setDuplicateCount(const QVariant &v) { m_f.setNumber(DuplicateCount, v); }
    QString minimumSystemVersion() const { return m_f.text(MinimumSystemVersion); }
    void setMinimumSystemVersion(const QString &v) { m_f.setText(MinimumSystemVersion, v); }
    QString humanReadableCopyright() const { return m_f.text(HumanReadableCopyright); }
    void setHumanReadableCopyright(const QString &v) { m_f.setText(HumanReadableCopyright, v); }

    static bool supportsSecureCoding() { return true; }
    Platform::KeyedObject encodeWithCoder() const;
    static std::shared_ptr<UpdateInfoDB> initWithCoder(const Platform::KeyedObject &coder, QString *error = nullptr);

    UpdateInfoFields<FieldCount> &fields() { return m_f; }
    const UpdateInfoFields<FieldCount> &fields() const { return m_f; }

private:
    UpdateInfoFields<FieldCount> m_f;
};

// The keyed archive of a record (a binary property list, secure coding required).
// A record keeps its archive until a field changes, so unchanged records are not
// archived again at every save.
template <typename Record>
QByteArray archivedDataWithRootObject(const Record &record)
{
    return record.fields().archive([&record] { return Platform::KeyedArchive::archive(record.encodeWithCoder()); });
}

// Reads an archive whose root must be exactly the record's class; nothing (with
// *error) for a damaged or foreign archive or a field of the wrong kind. Answers
// as initWithCoder on the object KeyedArchive::unarchive reads, without making
// that object. Made for the four record classes.
template <typename Record>
std::shared_ptr<Record> unarchivedRecordFromData(const QByteArray &data, QString *error = nullptr);

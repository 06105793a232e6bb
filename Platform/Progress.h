// Progress of a piece of work, observed by the views: unit counts (a total below
// 0 means "indeterminate"), a localised description and a user-info dictionary.
// Any thread may change it and never waits for the views: changed() and
// changedTo() are emitted after every change, on the changing thread, and
// changedTo() carries the values, so that a receiver on another thread gets
// every change queued, in order, as it was.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace Platform {

// The values of a progress at one moment.
struct ProgressValues {
    qint64 total = -1;
    qint64 completed = 0;
    QString localizedDescription;
    QVariantMap userInfo;
    bool cancellable = true;
    // completed / total; 0 while indeterminate or without a total.
    double fractionCompleted() const { return total <= 0 ? 0.0 : double(completed) / double(total); }
};

class Progress : public QObject {
    Q_OBJECT
public:
    explicit Progress(qint64 totalUnitCount = -1, QObject *parent = nullptr);

    qint64 totalUnitCount() const;
    void setTotalUnitCount(qint64 count);
    qint64 completedUnitCount() const;
    void setCompletedUnitCount(qint64 count);
    // completed / total; 0 while indeterminate or without a total.
    double fractionCompleted() const;
    bool isIndeterminate() const;

    QString localizedDescription() const;
    void setLocalizedDescription(const QString &text);

    QVariantMap userInfo() const;
    // An invalid value removes the key.
    void setUserInfoObject(const QVariant &value, const QString &key);
    // Several keys in one change.
    void setUserInfoObjects(const QVariantMap &values);

    // All values at once.
    ProgressValues values() const;

    // What the work is ("file" for file operations; empty: unspecified) and, for
    // files, which operation ("downloading", "copying", ...).
    QString kind() const;
    void setKind(const QString &kind);
    QString fileOperationKind() const;
    void setFileOperationKind(const QString &kind);

    // Whether the user may cancel the work now (YES at creation).
    bool isCancellable() const;
    void setCancellable(bool cancellable);

signals:
    void changed();
    void changedTo(const Platform::ProgressValues &values);

private:
    // Runs the edit under the lock, then announces the change.
    void change(const std::function<void()> &edit);

    mutable QMutex m_mutex;
    qint64 m_total = -1;
    qint64 m_completed = 0;
    QString m_description;
    QVariantMap m_userInfo;
    QString m_kind;
    QString m_fileOperationKind;
    bool m_cancellable = true;
};

// The kinds the installation uses.
inline const QString kProgressKindFile = QStringLiteral("file");
inline const QString kProgressFileOperationKindDownloading = QStringLiteral("downloading");

} // namespace Platform

Q_DECLARE_METATYPE(Platform::ProgressValues)

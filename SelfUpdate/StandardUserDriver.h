// The standard windows of the updater.
//
//   UpdateAlertWindow    "A new version of Velkora is available!": the versions,
//                        the release notes, Install / Skip This Version / Remind
//                        Me Later.
//   UpdateStatusWindow   checking, the download with its progress, unpacking,
//                        "Ready to Install" with Install and Relaunch, installing.
//   alerts               "You're up to date!" and errors, through the program's
//                        alert presenter.
//
// Under an alert presenter that is not the windowed one (tests, the demo's
// scripted alerts) the two questions are asked as ordinary alerts instead, so
// they are answered like any other alert: Install and Install and Relaunch are
// their first buttons. An update found in the background is shown only when the
// delegate (the application delegate) says the updater should show it; the
// delegate hears of every update window before it shows.
#pragma once

#include "SelfUpdate/UpdateUserDriver.h"

#include <QDialog>
#include <QPointer>
#include <QTextBrowser>

class QLabel;
class QProgressBar;
class QPushButton;

// Release notes as written, read-only: nothing is loaded from files or the
// network, and a link opens in the browser (http, https and mail addresses only).
class ReleaseNotesBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit ReleaseNotesBrowser(QWidget *parent = nullptr);
    // HTML when the text looks like it, else plain text.
    void setNotes(const QString &notes);
    QVariant loadResource(int type, const QUrl &name) override;
};

class UpdateAlertWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 620;

    UpdateAlertWindow(const UpdateOffer &offer, const QString &appName, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    ReleaseNotesBrowser *releaseNotesView() const { return m_notes; }
    QPushButton *installButton() const { return m_install; }
    QPushButton *skipButton() const { return m_skip; }
    QPushButton *remindButton() const { return m_remind; }

    // The notes; empty hides them.
    void setReleaseNotes(const QString &notes);
    // The notes are being fetched, or could not be.
    void setReleaseNotesMessage(const QString &message);

signals:
    // Once: a button, or closing the window (Remind Me Later).
    void chosen(UpdateUserDriver::UpdateChoice choice);

public slots:
    void reject() override;

private:
    void choose(UpdateUserDriver::UpdateChoice choice);

    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_notesLabel = nullptr;
    ReleaseNotesBrowser *m_notes = nullptr;
    QPushButton *m_install = nullptr;
    QPushButton *m_skip = nullptr;
    QPushButton *m_remind = nullptr;
    bool m_answered = false;
};

class UpdateStatusWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 440;

    explicit UpdateStatusWindow(const QString &appName, QWidget *parent = nullptr);

    void showChecking();
    // Bytes received and expected (-1: unknown).
    void showDownloading(qint64 received, qint64 expected);
    void showExtracting();
    void showReadyToInstall(const QString &version);
    void showInstalling();

    QLabel *titleLabel() const { return m_title; }
    QLabel *detailLabel() const { return m_detail; }
    QProgressBar *progressBar() const { return m_bar; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *installButton() const { return m_install; }

signals:
    void cancelRequested();
    void installRequested();

public slots:
    // Closing the window cancels what can be cancelled.
    void reject() override;

private:
    void setTexts(const QString &title, const QString &detail);

    QString m_appName;
    QLabel *m_title = nullptr;
    QLabel *m_detail = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_install = nullptr;
};

class StandardUserDriver : public QObject, public UpdateUserDriver {
    Q_OBJECT
public:
    // The windows of the updater of the bundle at the path (its name is shown);
    // the delegate (may be null) answers the two questions about background updates.
    StandardUserDriver(const QString &hostBundlePath, SelfUpdaterUserDriverDelegate *delegate);
    ~StandardUserDriver() override;

    void showCheckingForUpdates(std::function<void()> cancel) override;
    void showUpdateFound(const UpdateOffer &offer, bool userInitiated, bool immediateFocus,
                         std::function<void(UpdateChoice)> reply) override;
    void showDownloadStarted(std::function<void()> cancel) override;
    void showDownloadProgress(qint64 received, qint64 expected) override;
    void showExtractingUpdate() override;
    void showReadyToInstall(const UpdateOffer &offer, std::function<void(InstallChoice)> reply) override;
    void showInstallingUpdate() override;
    void showUpToDate(const UpdateOffer &versions, std::function<void()> acknowledged) override;
    void showUpdateError(const QString &message, std::function<void()> acknowledged) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;

    UpdateAlertWindow *updateAlertWindow() const { return m_alert; }
    UpdateStatusWindow *statusWindow() const { return m_status; }

    // The texts of the questions and alerts (also as ordinary alerts).
    static QString updateFoundTitle(const QString &appName);
    static QString updateFoundMessage(const QString &appName, const UpdateOffer &offer);

private:
    // Whether the questions show as windows (the windowed alert presenter).
    static bool showsWindows();
    UpdateStatusWindow *statusWindowShown();
    void closeAlertWindow();
    void loadReleaseNotes(const UpdateOffer &offer);

    QString m_appName;
    SelfUpdaterUserDriverDelegate *m_delegate;
    QPointer<UpdateAlertWindow> m_alert;
    QPointer<UpdateStatusWindow> m_status;
    std::function<void()> m_cancel;                       // the running check or download
    std::function<void(InstallChoice)> m_installReply;     // while "Ready to Install" shows
    quint64 m_notesRequest = 0;                            // drops notes that arrive too late
};

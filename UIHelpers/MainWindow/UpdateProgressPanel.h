// The update-progress sheet of the main window: the application being updated
// (icon and name), the step and a large bar following the update's reports, the
// download's address as a link, the checklist of the safety measures that apply
// (seven fields tagged 20 to 26, each text also its tooltip), the help bubble
// saying the sheet can be hidden, and the buttons that hide the sheet and abort
// the running update. It only shows; MainWindow fills it and answers its buttons.
#pragma once

#include "Installation/UpdateProgress.h"

#include <QDialog>
#include <QImage>
#include <QList>
#include <QUrl>

class QLabel;
class QProgressBar;
class QPushButton;
class UpdateProgressHelpView;

class UpdateProgressPanel : public QDialog {
    Q_OBJECT
public:
    explicit UpdateProgressPanel(QWidget *parent = nullptr);

    static constexpr int kFirstChecklistTag = 20;
    static constexpr int kChecklistFields = 7;

    QLabel *updateProgressIcon() const { return m_icon; }
    QLabel *appNameLabel() const { return m_name; }
    QLabel *stepLabel() const { return m_step; }
    QProgressBar *updateProgressIndicatorLarge() const { return m_bar; }
    QPushButton *updateProgressURLButton() const { return m_urlButton; }
    UpdateProgressHelpView *updateProgressHelpPopUp() const { return m_help; }
    QPushButton *minimizeButton() const { return m_minimize; }
    QPushButton *abortButton() const { return m_abort; }
    // The checklist's fields in tag order.
    QList<QLabel *> checklistFields() const { return m_checklist; }
    // The texts of the filled fields, in order.
    QStringList checklist() const;

    // A new application: its name and icon (null: none); the step, bar, address
    // and checklist start empty.
    void showApp(const QString &displayName, const QImage &icon);
    void setIcon(const QImage &icon);
    // The running update's report: its text and the bar.
    void showReport(const UpdateProgressReport &report);
    // The download's address (the link's target); empty: none.
    void setTargetURL(const QUrl &url);
    QUrl targetURL() const { return m_url; }
    // Empties the seven fields, then writes the lines into them in tag order.
    void clearChecklist();
    void setChecklist(const QStringList &lines);

signals:
    void minimizeClicked();
    void abortClicked();

protected:
    void reject() override;

private:
    QLabel *m_icon = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_step = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_urlButton = nullptr;
    UpdateProgressHelpView *m_help = nullptr;
    QPushButton *m_minimize = nullptr;
    QPushButton *m_abort = nullptr;
    QList<QLabel *> m_checklist;
    QUrl m_url;
};

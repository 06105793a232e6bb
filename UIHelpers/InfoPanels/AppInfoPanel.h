// The information sheet's window, laid out once and reused for every opening:
// a tab view with two tabs. Both tabs begin with the bundle's facts (tags 1 to 9);
// the first adds the five source groups (anchors 101, 201, 301, 401, 501, each
// group three levels above its anchor field, all hidden until filled), the
// information overlay and the release-notes view; the second is the place of the
// application's own settings (with "Manage…" beside its ignored updates, which
// leads to the settings' ignore lists). Under the tabs: "Report a Problem…"
// (tag 5) and "Close". The contents are AppInfoPanelHelper's.
#pragma once

#include "DataModel/AppInfo.h"

#include <QDialog>

#include <memory>

class QPushButton;
class QTabWidget;
class QTextBrowser;
class ReleaseNotesView;

class AppInfoPanel : public QDialog {
    Q_OBJECT
public:
    explicit AppInfoPanel(QWidget *parent = nullptr);

    // The record the sheet shows (kept from one opening until the next).
    std::shared_ptr<AppInfo> appInfo;

    QTabWidget *tabView() const { return m_tabView; }
    ReleaseNotesView *releaseNotesView() const { return m_webView; }
    QTextBrowser *informationOverlay() const { return m_overlay; }
    QPushButton *reportButton() const { return m_report; }
    QPushButton *closeButton() const { return m_close; }

signals:
    // A button that ends the sheet was pressed (tag 5: go on to the problem report).
    void closePressed(QObject *sender);
    // "Manage…" beside the ignored updates: on to the settings' ignore lists.
    void managePressed();

protected:
    void reject() override;   // Escape and the window's close: like "Close"

private:
    QTabWidget *m_tabView = nullptr;
    ReleaseNotesView *m_webView = nullptr;
    QTextBrowser *m_overlay = nullptr;
    QPushButton *m_report = nullptr;
    QPushButton *m_close = nullptr;
};

// The sheet that guides the user through giving the program and its privileged
// helper tool Full Disk Access: the steps, the pane of the system settings, an
// icon that drags both into the permission list, and a check once a second
// until both have the access (then the sheet closes itself) or the user
// cancels. The sheet says what it checks: this program's access and the
// helper tool's own answer.
//
// The first check runs on the main thread when the sheet opens, later ones on
// the background queue, one at a time; closing is always done on the main thread.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QUrl>

#include <atomic>
#include <memory>

class QTextBrowser;

// The icon the user drags: the installed helper tool and the program's bundle,
// as two file URLs; copy outside the program, nothing inside it.
class FullDiskAccessDragProxyView : public QLabel {
    Q_OBJECT
public:
    explicit FullDiskAccessDragProxyView(QWidget *parent = nullptr);
    // The two file URLs the drag carries.
    static QList<QUrl> draggedURLs();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

class HelperFDAPanelController : public QDialog {
    Q_OBJECT
public:
    explicit HelperFDAPanelController(QWidget *parent = nullptr);
    ~HelperFDAPanelController() override;

    // The first check, once the sheet is open: access already granted closes it at once.
    void begin();
    // One check; schedules the next one itself.
    void checkForSuccess();
    void openSettingsClicked();
    void cancelButtonClicked();
    // A link of the two texts: the FAQ entry or the explanation video; false for
    // any other link.
    bool linkClicked(const QString &token);
    static QUrl addressForToken(const QString &token);

    bool cancelClicked() const { return m_shared->cancelled.load(); }
    QLabel *explanationTextField;
    QLabel *subtitleTextView;
    QLabel *helpTextView;
    // What the last check found.
    QLabel *checkStatusField;

signals:
    void checked(bool programHasAccess, bool helperHasAccess);

private:
    struct Shared {
        std::atomic<bool> cancelled{false};
    };
    void applyCheck(bool programHasAccess, bool helperHasAccess);
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

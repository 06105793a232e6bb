// The link installer's window: the icon of the application being installed,
// "Installing App: <name>", the download address, the current step with a
// progress bar from 0 to 100, and the installation folder with the button that
// chooses it. After a failure the step tells it and the bar stands stopped.
// Controls carry object names (and the "tag" property) for tests.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace InstallHelper {

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    QLabel *imageView() const { return m_imageView; }
    QProgressBar *progressIndicator() const { return m_progressIndicator; }
    QLabel *urlField() const { return m_urlField; }
    QLabel *nameField() const { return m_nameField; }
    QLabel *msgField() const { return m_msgField; }
    QLabel *folderField() const { return m_folderField; }
    QPushButton *chooseFolderButton() const { return m_chooseFolderButton; }

    // Shows the image (an empty view for a null one).
    void setIcon(const QImage &image);
    // The installation failed: the step shows the text (the window grows to show
    // all of it) and the bar stops, empty and dimmed, so that nothing reads as
    // progress or success.
    void showFailure(const QString &text);
    bool hasFailed() const { return m_failed; }

signals:
    void chooseFolderClicked();
    void closeRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_imageView;
    QProgressBar *m_progressIndicator;
    QLabel *m_urlField;
    QLabel *m_nameField;
    QLabel *m_msgField;
    QLabel *m_folderField;
    QPushButton *m_chooseFolderButton;
    bool m_failed = false;
};

} // namespace InstallHelper

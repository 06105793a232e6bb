// The link installer's window: the icon of the application being installed,
// "Installing App: <name>", the download address, the current step with a
// progress bar from 0 to 100, and the installation folder with the button that
// chooses it. Controls carry object names (and the "tag" property) for tests.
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
};

} // namespace InstallHelper

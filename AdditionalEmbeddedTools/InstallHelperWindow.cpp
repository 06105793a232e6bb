/*
 * Builds the install window from plain Qt widgets, lays them out once in the constructor and hands
 * the widgets to its owner through the accessors. Beyond that the window changes only its icon and
 * its failed state itself. A click on the folder button and an attempt to close the window both
 * leave as signals, so the owner decides what follows. A failure is final for the window, as
 * nothing here sets m_failed back.
 */
#include "AdditionalEmbeddedTools/InstallHelperWindow.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/MessageLabel.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace InstallHelper {

namespace {

// Returns the widget with its own type, so that the constructor can create, tag and store each
// control within its initializer list.
template <typename W>
W *named(W *widget, const char *name, int tag)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setProperty("tag", tag);
    return widget;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QWidget(parent),
      m_imageView(named(new QLabel, "imageView", 1)),
      m_progressIndicator(named(new QProgressBar, "progressIndicator", 2)),
      m_urlField(named(new QLabel, "urlField", 3)),
      m_nameField(named(new QLabel, "nameField", 4)),
      m_msgField(named(new MessageLabel, "msgField", 5)),
      m_folderField(named(new QLabel, "folderField", 6)),
      m_chooseFolderButton(named(new QPushButton(tr("Choose…")), "chooseFolderButton", 7))
{
    setWindowTitle(QStringLiteral("VelkoraInstallHelper"));
    m_imageView->setFixedSize(64, 64);
    // The pixmap is stretched to the full 64 by 64 view, so an image that is not square appears
    // distorted.
    m_imageView->setScaledContents(true);
    m_imageView->setAccessibleName(tr("App Icon"));
    m_progressIndicator->setRange(0, 100);
    m_progressIndicator->setValue(0);
    m_progressIndicator->setAccessibleName(tr("Progress"));
    QFont bold = m_nameField->font();
    bold.setBold(true);
    m_nameField->setFont(bold);
    // A screen reader reads each field's text, and what it is as its description.
    m_nameField->setAccessibleDescription(tr("App Name"));
    m_urlField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_urlField->setWordWrap(true);
    m_urlField->setAccessibleDescription(tr("Download Address"));
    m_msgField->setAccessibleDescription(tr("Step"));
    m_folderField->setAccessibleDescription(tr("Installation Folder"));
    m_chooseFolderButton->setAccessibleName(tr("Choose the installation folder"));

    auto *texts = new QVBoxLayout;
    texts->addWidget(m_nameField);
    texts->addWidget(m_urlField);
    texts->addWidget(m_msgField);
    texts->addWidget(m_progressIndicator);
    auto *top = new QHBoxLayout;
    top->addWidget(m_imageView, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto *folder = new QHBoxLayout;
    folder->addWidget(new QLabel(tr("Installation folder:")));
    folder->addWidget(m_folderField, 1);
    folder->addWidget(m_chooseFolderButton);
    auto *layout = new QVBoxLayout(this);
    // The controls were made without a parent. Joining the rows to the layout installed on this
    // window makes it their parent, and so the one that deletes them.
    layout->addLayout(top);
    layout->addLayout(folder);
    resize(480, 160);
    marlo::fitToScreen(this);
    connect(m_chooseFolderButton, &QPushButton::clicked, this, &MainWindow::chooseFolderClicked);
}

void MainWindow::setIcon(const QImage &image)
{
    m_imageView->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
}

void MainWindow::showFailure(const QString &text)
{
    m_failed = true;
    m_msgField->setText(text);
    m_progressIndicator->setValue(m_progressIndicator->minimum());
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setEnabled(false);
    // Wrapped text needs a height that depends on the width, so the width stays and only the
    // height may grow: a window 160 high becomes 210 when the text needs 210, and stays 160 when
    // it needs 140.
    if (QLayout *shown = layout(); shown && shown->hasHeightForWidth())
        resize(width(), std::max(height(), shown->totalHeightForWidth(width())));
    marlo::fitToScreen(this);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    emit closeRequested();
    // Ignoring the event keeps the window open. Slots connected directly have already run by now.
    event->ignore();
}

} // namespace InstallHelper

/*
 * Builds the sheet's widgets once, in the constructor, and afterwards just rewrites their
 * contents. showApp resets the sheet for a new app through the same setters that later reports,
 * addresses and checklist lines use, so it has to come before them. The two buttons and Escape
 * emit signals and leave hiding or aborting to the receiver; the address link is handled here and
 * opens its page directly.
 */
#include "UIHelpers/MainWindow/UpdateProgressPanel.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Platform/Workspace.h"
#include "UIHelpers/Blocks/ObservedProgress.h"
#include "UIHelpers/Blocks/UpdateProgressHelpView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace marlo;

UpdateProgressPanel::UpdateProgressPanel(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("updateProgressPanel"));
    setWindowTitle(localized(QStringLiteral("Updating")));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(520);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);

    auto *top = new QHBoxLayout;
    m_icon = new QLabel;
    m_icon->setObjectName(QStringLiteral("updateProgressIcon"));
    m_icon->setFixedSize(64, 64);
    top->addWidget(m_icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    m_name = new QLabel;
    m_name->setObjectName(QStringLiteral("updateProgressAppName"));
    QFont bold = m_name->font();
    bold.setBold(true);
    bold.setPixelSize(14);
    m_name->setFont(bold);
    m_step = new QLabel;
    m_step->setObjectName(QStringLiteral("updateProgressStep"));
    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("updateProgressIndicatorLarge"));
    m_bar->setRange(0, kObservedProgressMaximum);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_urlButton = new QPushButton;
    m_urlButton->setObjectName(QStringLiteral("updateProgressURLButton"));
    m_urlButton->setFlat(true);
    m_urlButton->setCursor(Qt::PointingHandCursor);
    m_urlButton->setStyleSheet(QStringLiteral("text-align: left; color: palette(link);"));
    m_urlButton->hide();   // until there is an address to show
    connect(m_urlButton, &QPushButton::clicked, this, [this] {
        // m_url is read at click time, so the link follows the latest setTargetURL.
        if (m_url.isValid()) Platform::Workspace::sharedWorkspace()->openURL(m_url);
    });
    texts->addWidget(m_name);
    texts->addWidget(m_step);
    texts->addWidget(m_bar);
    texts->addWidget(m_urlButton);
    top->addLayout(texts, 1);
    layout->addLayout(top);

    for (int i = 0; i < kChecklistFields; ++i) {
        auto *field = new QLabel;
        // The tag also ends the object name: the third field has tag 22 and the name
        // "securityMessage22". The fields stay for the life of the sheet, and unused ones are
        // empty labels.
        const int fieldTag = kFirstChecklistTag + i;
        field->setObjectName(QStringLiteral("securityMessage%1").arg(fieldTag));
        setTag(field, fieldTag);
        m_checklist << field;
        layout->addWidget(field);
    }

    // The help bubble points down at the hide button.
    m_help = new UpdateProgressHelpView(this);
    m_help->setObjectName(QStringLiteral("updateProgressHelpPopUp"));
    m_help->hide();
    layout->addStretch(1);
    layout->addWidget(m_help, 0, Qt::AlignRight);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    m_abort = new QPushButton(localized(QStringLiteral("Abort Update")));
    m_abort->setObjectName(QStringLiteral("abortUpdateButton"));
    m_minimize = new QPushButton(localized(QStringLiteral("Hide")));
    m_minimize->setObjectName(QStringLiteral("minimizeUpdateProgressButton"));
    m_minimize->setDefault(true);
    bottom->addWidget(m_abort);
    bottom->addWidget(m_minimize);
    layout->addLayout(bottom);
    connect(m_abort, &QPushButton::clicked, this, &UpdateProgressPanel::abortClicked);
    connect(m_minimize, &QPushButton::clicked, this, &UpdateProgressPanel::minimizeClicked);
    fitToScreen(this);
}

// QDialog's own reject is not called, so the dialog stays open until the receiver of
// minimizeClicked hides it.
void UpdateProgressPanel::reject()
{
    // Escape hides the sheet as its button does; the update goes on.
    emit minimizeClicked();
}

QStringList UpdateProgressPanel::checklist() const
{
    QStringList lines;
    for (QLabel *field : m_checklist)
        if (!field->text().isEmpty()) lines << field->text();
    return lines;
}

void UpdateProgressPanel::showApp(const QString &displayName, const QImage &icon)
{
    m_name->setText(displayName);
    setIcon(icon);
    // The empty report and the empty address clear what the previous app left behind, so its
    // progress does not appear under the new name.
    showReport(UpdateProgressReport{});
    setTargetURL(QUrl());
    clearChecklist();
}

void UpdateProgressPanel::setIcon(const QImage &icon)
{
    // The aspect ratio is kept, so a 128 by 64 image becomes 64 by 32 inside the square label.
    if (icon.isNull()) m_icon->clear();
    else m_icon->setPixmap(QPixmap::fromImage(icon.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void UpdateProgressPanel::showReport(const UpdateProgressReport &report)
{
    m_step->setText(report.step == UpdateStep::None ? QString() : report.text());
    // The report carries neither a total nor a percentage. A range of 0 to 0 makes QProgressBar
    // show its busy animation; for step None the normal range with value 0 gives an empty bar
    // instead.
    const bool indeterminate = report.total <= 0 && report.percent < 0;
    if (indeterminate) {
        m_bar->setRange(0, report.step == UpdateStep::None ? kObservedProgressMaximum : 0);
        m_bar->setValue(0);
        return;
    }
    // A known total wins over the percentage. With total 0 and percent 45 the fraction is 0.45.
    // The range is set again because an earlier report may have left it at 0 to 0, and the clamp
    // holds a percent of 120 at the bar's end.
    const double fraction = report.total > 0 ? report.fractionCompleted() : report.percent / 100.0;
    m_bar->setRange(0, kObservedProgressMaximum);
    m_bar->setValue(int(std::clamp(fraction, 0.0, 1.0) * kObservedProgressMaximum));
}

void UpdateProgressPanel::setTargetURL(const QUrl &url)
{
    // An invalid address hides the link, and the click handler tests validity again.
    m_url = url;
    m_urlButton->setText(url.isValid() ? url.toString() : QString());
    m_urlButton->setToolTip(url.toString());
    m_urlButton->setVisible(url.isValid());
}

void UpdateProgressPanel::clearChecklist()
{
    for (QLabel *field : m_checklist) {
        field->clear();
        field->setToolTip(QString());
    }
}

void UpdateProgressPanel::setChecklist(const QStringList &lines)
{
    // Clearing first removes leftovers when the new list is shorter: three lines after five leave
    // the last four fields empty. Lines past the seventh are dropped.
    clearChecklist();
    for (int i = 0; i < std::min<qsizetype>(lines.size(), m_checklist.size()); ++i) {
        m_checklist[i]->setText(lines.at(i));
        m_checklist[i]->setToolTip(lines.at(i));
    }
}

// The problem report about one application: what the program says about it is
// wrong, its update failed, it should be ignored, or something else. The panel
// offers the kinds of report that make sense for the application; sending
// prepares an e-mail to the support address in the user's mail program (with
// Shift held the text goes to the clipboard instead): a fixed subject, a prompt
// asking for details, the kind of report and a block of diagnostic facts.
//
// AppFeedbackPanel is the panel's window (controls found by tag: 1 the title;
// 100, 200, 300, 350, 400 the choices; 101 to 355 their explanations; 600 Send).
// AppFeedbackPanelHelper fills it, follows the choices and sends the report.
#pragma once

#include "DataModel/AppInfo.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>

class QPushButton;
class QRadioButton;

class AppFeedbackPanel : public QDialog {
    Q_OBJECT
public:
    explicit AppFeedbackPanel(QWidget *parent = nullptr);

    // The record the panel reports on (kept from one opening until the next).
    std::shared_ptr<AppInfo> appInfo;

    QRadioButton *choice(int tag) const;
    QPushButton *sendButton() const { return m_send; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    // A choice was pressed.
    void choiceClicked(QObject *sender);
    // Send (tag 600) or Cancel was pressed, or the panel was closed (null sender).
    void finishPressed(QObject *sender);

protected:
    void reject() override;

private:
    QPushButton *m_send = nullptr;
    QPushButton *m_cancel = nullptr;
};

class AppFeedbackPanelHelper {
public:
    // The kinds of report, by the tag of their choice.
    enum Choice { UpdateError = 100, IgnoreApp = 200, IgnoreUpdate = 300, MissingUpdate = 350, Other = 400 };

    // Resets the panel and offers the choices that fit the record.
    static void populateFeedbackPanel(QWidget *panel, const std::shared_ptr<AppInfo> &app);
    // A choice was pressed: Send becomes possible.
    static void updateFeedbackPanel(QWidget *panel);
    // After the panel was closed with Send: builds the report for the panel's
    // record and hands it over (mail link, or the clipboard with Shift held).
    static void finishFeedbackPanel(QWidget *panel);

    // The first choice that is on; nothing when none is.
    static std::optional<Choice> selectedChoice(QWidget *panel);
    // The report type text and the prompt at the top of the body.
    static QString reportTypeText(Choice choice);
    static QString prompt(Choice choice, const AppInfo &app);

    struct Report {
        QString recipient;
        QString subject;
        QString body;
    };
    // The whole report (the body with "&" and "?" replaced, so that it cannot
    // break the mail link's query).
    static Report makeReport(Choice choice, const AppInfo &app);
    // The mail link of a report, cut to kMaximumMailLinkLength at a character.
    static QString mailLink(const Report &report);
    // The clipboard text of a report.
    static QString clipboardText(const Report &report);
    // The longest mail link handed to the mail program.
    static constexpr qsizetype kMaximumMailLinkLength = 100000;

    // The diagnostic facts (exposed for tests).
    static QString appIgnores(const AppInfo &app);
    static QString duplicateInstallations(const AppInfo &app);
    static QString languageCode();
    static QString configFileDate();
};

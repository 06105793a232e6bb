/*
 * Shows a list of tokens as a row of buttons followed by an entry field. m_tokens is the state
 * that counts, and rebuild() makes the buttons anew from it after a change, so both lists share
 * their indexes. Return in the entry and a click on a button go through addToken() and
 * removeToken(), which rebuild first and signal afterwards, so a listener finds the new buttons in
 * place. setTokens() sends no signal, so an owner can fill the field without hearing its own
 * change.
 */
#include "UIHelpers/InfoPanels/TagTokenField.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Format.h"

#include <QCompleter>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringListModel>
#include <QToolButton>

using namespace marlo;

TagTokenField::TagTokenField(QWidget *parent) : QWidget(parent)
{
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(3);
    m_entry = new QLineEdit(this);
    m_entry->setObjectName(QStringLiteral("tagEntryField"));
    m_entry->setPlaceholderText(localized(QStringLiteral("Add Tag")));
    m_entry->setAccessibleName(localized(QStringLiteral("Add Tag")));
    m_entry->setMinimumWidth(90);
    // The stretch of 1 gives the entry the width the buttons leave over.
    m_row->addWidget(m_entry, 1);
    connect(m_entry, &QLineEdit::returnPressed, this, [this] {
        // A refused text, empty or already present, stays in the entry for correction.
        if (addToken(m_entry->text())) m_entry->clear();
    });
    // textEdited reports typing only, so the clear() after adding a token does not ask for
    // completions.
    connect(m_entry, &QLineEdit::textEdited, this, &TagTokenField::updateCompletions);
}

void TagTokenField::keyPressEvent(QKeyEvent *event)
{
    // The entry field has ended the token with the key and passes it on; it
    // stops here, short of the window's default button.
    if (focusWidget() == m_entry && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString TagTokenField::cleanToken(const QString &text)
{
    // A whole run becomes one blank: "a\r\n\tb" gives "a b".
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\t\\x{2028}\\x{2029}]+"));
    return QString(text).replace(breaks, QStringLiteral(" ")).trimmed();
}

void TagTokenField::setTokens(const QStringList &tokens)
{
    // Unlike addToken() this neither cleans the names nor drops repeats.
    m_tokens = tokens;
    rebuild();
}

bool TagTokenField::addToken(const QString &text)
{
    const QString token = cleanToken(text);
    // The comparison is exact, so "Red" and "red" can stand side by side.
    if (token.isEmpty() || m_tokens.contains(token)) return false;
    m_tokens << token;
    rebuild();
    emit tokensEdited(m_tokens);
    return true;
}

bool TagTokenField::removeToken(const QString &token)
{
    if (!m_tokens.removeOne(token)) return false;
    rebuild();
    emit tokensEdited(m_tokens);
    return true;
}

QToolButton *TagTokenField::tokenButton(const QString &token) const
{
    const qsizetype index = m_tokens.indexOf(token);
    return index >= 0 && index < m_buttons.size() ? m_buttons.at(index) : nullptr;
}

void TagTokenField::setCompletionSource(std::function<QStringList(const QString &)> source)
{
    m_completionSource = std::move(source);
    // An empty function switches completion off again.
    if (!m_completionSource) {
        m_entry->setCompleter(nullptr);
        return;
    }
    auto *completer = new QCompleter(new QStringListModel(this), m_entry);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_entry->setCompleter(completer);
}

void TagTokenField::updateCompletions(const QString &typed)
{
    QCompleter *completer = m_entry->completer();
    if (!completer || !m_completionSource) return;
    QStringList names = m_completionSource(typed);
    // Tokens already in the field are not offered, since addToken() would refuse them.
    for (const QString &present : m_tokens) names.removeAll(present);
    if (auto *model = qobject_cast<QStringListModel *>(completer->model())) model->setStringList(names);
}

void TagTokenField::rebuild()
{
    qDeleteAll(m_buttons);
    m_buttons.clear();
    int position = 0;
    for (const QString &token : m_tokens) {
        auto *button = new QToolButton(this);
        button->setObjectName(QStringLiteral("tagToken"));
        button->setText(shownAsWritten(token) + QStringLiteral("  \u00d7"));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setAccessibleName(makeLocalizedString("Remove Tag %@", token));
        button->setToolTip(button->accessibleName());
        connect(button, &QToolButton::clicked, this, [this, token] { removeToken(token); });
        // Counting from 0 puts the buttons in token order ahead of the entry, which stays last.
        m_row->insertWidget(position++, button);
        m_buttons << button;
    }
}

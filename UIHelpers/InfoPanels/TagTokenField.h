// A field of tokens (the Finder tags of a file): each token shows as a small
// button with its name and a "×" that removes it; typing a name and pressing
// Return (or Enter) adds it whole, commas included. The key ends the token and
// nothing else: the window's default button does not hear it, and the typing
// goes on in the field. A completion source, when set, offers known names while
// typing.
#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLineEdit;
class QToolButton;

class TagTokenField : public QWidget {
    Q_OBJECT
public:
    explicit TagTokenField(QWidget *parent = nullptr);

    // The tokens in their order (shown as given; no signal).
    void setTokens(const QStringList &tokens);
    QStringList tokens() const { return m_tokens; }

    // Adds one token as the user would (a line break becomes a blank; empty and
    // repeated names are dropped) and signals the change; false when nothing was added.
    bool addToken(const QString &text);
    // Removes the token and signals the change; false when it was not there.
    bool removeToken(const QString &token);

    // Names offered while typing: the names known for the typed beginning.
    void setCompletionSource(std::function<QStringList(const QString &typed)> source);

    QLineEdit *entryField() const { return m_entry; }
    // The button that shows the token (null when there is none).
    QToolButton *tokenButton(const QString &token) const;

    // The name a typed text stands for: line breaks and tabs as blanks, trimmed.
    static QString cleanToken(const QString &text);

signals:
    // The user changed the tokens.
    void tokensEdited(const QStringList &tokens);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void updateCompletions(const QString &typed);

    QStringList m_tokens;
    QHBoxLayout *m_row = nullptr;
    QLineEdit *m_entry = nullptr;
    QList<QToolButton *> m_buttons;
    std::function<QStringList(const QString &)> m_completionSource;
};

// A submenu whose items follow a list of titles bound to a property of another
// object. Each item takes the parent item's action block and the tag parent tag +
// k (k counting from 1); the item before the parent item lends its digit shortcut,
// so that item k gets the digit d + k while that is at most 9.
#pragma once

#include <QMenu>
#include <QMutex>
#include <QStringList>

class QZBindableMenu : public QMenu {
    Q_OBJECT
public:
    explicit QZBindableMenu(QWidget *parent = nullptr);
    ~QZBindableMenu() override;

    // Title of an optional first item (localised when shown).
    QString firstMenuItemName;

    // The bound titles; any thread may set them, the menu is rebuilt on the main queue.
    QStringList menuTitles() const;
    void setMenuTitles(const QStringList &titles);

    // Follows the object's property (a list of texts with a notify signal); false
    // when it has no such property.
    bool bindToObject(QObject *object, const char *property);
    void unbind();
    bool isBound() const { return m_bound; }

    // Rebuilds the items from the titles.
    void refreshMenu();

    // The title an item stands for: a bound title as written (the item shows
    // any "&" in it as it is), else the item's own text.
    static QString titleOf(const QAction *item);

signals:
    void menuTitlesChanged();

private slots:
    void followBoundProperty();

private:
    mutable QMutex m_titlesMutex;
    QStringList m_titles;
    QMetaObject::Connection m_binding;
    QMetaObject::Connection m_destroyedConnection;
    QObject *m_boundObject = nullptr;
    bool m_bound = false;
    QByteArray m_boundProperty;
};

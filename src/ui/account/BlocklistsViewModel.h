#pragma once

#include "model/Blocklists.h"
#include "ui/main/KeyedRowsModel.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class AppState;

// The Blocklists tab: a sidebar of every list (built-in ones locked) with a
// form that creates a list, and the chosen list's sites, which can be added
// and removed. Every change goes through AppState, which saves the lists and
// sends the changed one to the backend while a user is signed in. The screen
// holds only its selection and the texts of its two fields.
class BlocklistsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Rows: name, siteCount, isBuiltIn, isSelected, isLast.
    Q_PROPERTY(KeyedRowsModel *lists READ lists CONSTANT)
    // Rows: site (the stored entry), note (what the row says beside it, or
    // nothing).
    Q_PROPERTY(KeyedRowsModel *sites READ sites CONSTANT)
    Q_PROPERTY(QString selectedList READ selectedList NOTIFY selectedListChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectedListChanged)
    Q_PROPERTY(bool canDeleteSelection READ canDeleteSelection NOTIFY selectedListChanged)
    Q_PROPERTY(QString newDomain READ newDomain WRITE setNewDomain NOTIFY newDomainChanged)
    Q_PROPERTY(bool showingCreateForm READ showingCreateForm NOTIFY showingCreateFormChanged)
    Q_PROPERTY(QString newListName READ newListName WRITE setNewListName NOTIFY newListNameChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(QString domainPlaceholder READ domainPlaceholder CONSTANT)

public:
    // Over the program's AppState (UiContext), as the screen makes it.
    explicit BlocklistsViewModel(QObject *parent = nullptr);
    explicit BlocklistsViewModel(AppState &appState, QObject *parent = nullptr);
    ~BlocklistsViewModel() override;

    KeyedRowsModel *lists() const { return m_lists; }
    KeyedRowsModel *sites() const { return m_sites; }
    QString selectedList() const { return m_selectedList.value_or(QString()); }
    bool hasSelection() const { return m_selectedList.has_value(); }
    bool canDeleteSelection() const;
    QString newDomain() const { return m_newDomain; }
    void setNewDomain(const QString &text);
    bool showingCreateForm() const { return m_showingCreateForm; }
    QString newListName() const { return m_newListName; }
    void setNewListName(const QString &text);
    bool isAuthenticated() const;
    static QString domainPlaceholder();

    Q_INVOKABLE void toggleCreateForm();
    Q_INVOKABLE void createList();
    Q_INVOKABLE void cancelCreate();
    Q_INVOKABLE void selectList(const QString &name);
    Q_INVOKABLE void deleteList();
    Q_INVOKABLE void addNewSite();
    // site: the entry as the row shows it.
    Q_INVOKABLE void removeSite(const QString &site);

    // The sidebar's order: by the code points of each name's composed
    // (NFC) form, so upper-case names come before lower-case ones.
    static QStringList sortedNames(const Blocklists &lists);
    // Empty once spaces (every space separator) and tabs are cut from both
    // ends; line breaks are kept.
    static bool isBlank(const QString &text);
    // Beside an entry that names no site, so blocks nothing: that it does.
    static QString siteNote(const QString &site);

signals:
    void selectedListChanged();
    void newDomainChanged();
    void showingCreateFormChanged();
    void newListNameChanged();
    void isAuthenticatedChanged();

private:
    void setSelectedList(const std::optional<QString> &name);
    void setShowingCreateForm(bool shown);
    void refreshRows();

    AppState &m_appState;
    KeyedRowsModel *m_lists;
    KeyedRowsModel *m_sites;
    std::optional<QString> m_selectedList;
    QString m_newDomain;
    bool m_showingCreateForm = false;
    QString m_newListName;
};

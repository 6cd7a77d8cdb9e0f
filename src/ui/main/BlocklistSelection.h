#pragma once

#include "model/Blocklists.h"
#include "ui/main/KeyedRowsModel.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class AppState;

// The blocklist picker's state: the lists offered (AppState's blocklists,
// followed as they change), the names chosen, and the "Select All" box,
// which starts unchecked whatever is chosen and changes only on a click.
// A session screen owns one and reads selected() when it starts a session.
class BlocklistSelection : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a session screen's view-model")
    Q_DISABLE_COPY_MOVE(BlocklistSelection)

    // One row per list in ascending order of names: name, countText
    // ("3 sites") and isSelected, so each row reads its own values, also
    // while the lists shrink.
    Q_PROPERTY(KeyedRowsModel *rows READ rows CONSTANT)
    Q_PROPERTY(bool selectAll READ selectAll NOTIFY selectionChanged)

public:
    explicit BlocklistSelection(QObject *parent = nullptr);
    // Follows AppState's blocklists.
    BlocklistSelection(AppState &appState, QObject *parent = nullptr);

    void setAvailable(const Blocklists &available);
    KeyedRowsModel *rows() const { return m_rows; }
    const QSet<QString> &selected() const { return m_selected; }
    QStringList selectedNames() const;
    bool selectAll() const { return m_selectAll; }

    Q_INVOKABLE bool isSelected(const QString &name) const { return m_selected.contains(name); }
    Q_INVOKABLE void toggle(const QString &name);
    Q_INVOKABLE void toggleAll();

signals:
    void selectionChanged();

private:
    void updateRows();
    void changeSelection();

    KeyedRowsModel *m_rows;
    Blocklists m_available;
    QSet<QString> m_selected;
    bool m_selectAll = false;
};

#pragma once

#include "model/Blocklists.h"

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

    // Names in ascending order, each with its count text ("3 sites").
    Q_PROPERTY(QStringList names READ names NOTIFY availableChanged)
    Q_PROPERTY(QStringList countTexts READ countTexts NOTIFY availableChanged)
    Q_PROPERTY(QStringList selectedNames READ selectedNames NOTIFY selectionChanged)
    Q_PROPERTY(bool selectAll READ selectAll NOTIFY selectionChanged)

public:
    explicit BlocklistSelection(QObject *parent = nullptr);
    // Follows AppState's blocklists.
    BlocklistSelection(AppState &appState, QObject *parent = nullptr);

    void setAvailable(const Blocklists &available);
    QStringList names() const;
    QStringList countTexts() const;
    const QSet<QString> &selected() const { return m_selected; }
    QStringList selectedNames() const;
    bool selectAll() const { return m_selectAll; }

    Q_INVOKABLE bool isSelected(const QString &name) const { return m_selected.contains(name); }
    Q_INVOKABLE void toggle(const QString &name);
    Q_INVOKABLE void toggleAll();

signals:
    void availableChanged();
    void selectionChanged();

private:
    Blocklists m_available;
    QSet<QString> m_selected;
    bool m_selectAll = false;
};

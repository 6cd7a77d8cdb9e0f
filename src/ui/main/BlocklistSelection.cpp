/*
 * Keeps a copy of the lists offered, the set of names chosen and the Select All flag. After each
 * change it rebuilds every row from them, and the keyed model turns that full list into per-row
 * updates.
 */
#include "BlocklistSelection.h"

#include "app/AppState.h"

#include <algorithm>

BlocklistSelection::BlocklistSelection(QObject *parent)
    : QObject(parent)
    , m_rows(new KeyedRowsModel({"name", "countText", "isSelected"}, this))
{ }

BlocklistSelection::BlocklistSelection(AppState &appState, QObject *parent)
    : BlocklistSelection(parent)
{
    setAvailable(appState.blocklists());
    // Each change of AppState's lists refreshes the rows. Chosen names are kept even when their
    // list disappears.
    connect(&appState, &AppState::blocklistsChanged, this,
        [this, &appState] { setAvailable(appState.blocklists()); });
}

void BlocklistSelection::setAvailable(const Blocklists &available)
{
    m_available = available;
    updateRows();
}

void BlocklistSelection::updateRows()
{
    // QMap keys come in plain character order already.
    QList<KeyedRowsModel::Row> rows;
    for (auto it = m_available.cbegin(); it != m_available.cend(); ++it) {
        rows.append({it.key(),
            {it.key(), QString::number(it.value().size()) + QStringLiteral(" sites"),
                m_selected.contains(it.key())}});
    }
    m_rows->setRows(rows);
}

void BlocklistSelection::changeSelection()
{
    updateRows();
    emit selectionChanged();
}

QStringList BlocklistSelection::selectedNames() const
{
    // Sorted so callers get a stable order, as a QSet has none.
    QStringList names(m_selected.begin(), m_selected.end());
    std::sort(names.begin(), names.end());
    return names;
}

void BlocklistSelection::toggle(const QString &name)
{
    // remove() is false when the name was not chosen, so one call both unchecks and checks. With
    // lists A and B offered, choosing both sets selectAll.
    if (!m_selected.remove(name))
        m_selected.insert(name);
    // A chosen name whose list has gone still counts here.
    m_selectAll = m_selected.size() == m_available.size();
    changeSelection();
}

void BlocklistSelection::toggleAll()
{
    // The choice is replaced whatever it was: all offered names when the box turns on, none when
    // it turns off.
    m_selectAll = !m_selectAll;
    m_selected.clear();
    if (m_selectAll) {
        for (auto it = m_available.cbegin(); it != m_available.cend(); ++it)
            m_selected.insert(it.key());
    }
    changeSelection();
}

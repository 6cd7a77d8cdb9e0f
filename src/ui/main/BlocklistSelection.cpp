#include "BlocklistSelection.h"

#include "app/AppState.h"

#include <algorithm>

BlocklistSelection::BlocklistSelection(QObject *parent)
    : QObject(parent)
{ }

BlocklistSelection::BlocklistSelection(AppState &appState, QObject *parent)
    : QObject(parent)
{
    setAvailable(appState.blocklists());
    connect(&appState, &AppState::blocklistsChanged, this,
        [this, &appState] { setAvailable(appState.blocklists()); });
}

void BlocklistSelection::setAvailable(const Blocklists &available)
{
    m_available = available;
    emit availableChanged();
}

QStringList BlocklistSelection::names() const
{
    // QMap keys come in plain character order already.
    return m_available.keys();
}

QStringList BlocklistSelection::countTexts() const
{
    QStringList texts;
    for (const QStringList &domains : m_available)
        texts << QString::number(domains.size()) + QStringLiteral(" sites");
    return texts;
}

QStringList BlocklistSelection::selectedNames() const
{
    QStringList names(m_selected.begin(), m_selected.end());
    std::sort(names.begin(), names.end());
    return names;
}

void BlocklistSelection::toggle(const QString &name)
{
    if (!m_selected.remove(name))
        m_selected.insert(name);
    // A chosen name whose list has gone still counts here.
    m_selectAll = m_selected.size() == m_available.size();
    emit selectionChanged();
}

void BlocklistSelection::toggleAll()
{
    m_selectAll = !m_selectAll;
    m_selected.clear();
    if (m_selectAll) {
        for (auto it = m_available.cbegin(); it != m_available.cend(); ++it)
            m_selected.insert(it.key());
    }
    emit selectionChanged();
}

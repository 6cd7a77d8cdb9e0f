/*
 * Backs the Blocklists tab by turning AppState's lists into two row models: the sidebar of list
 * names and the selected list's sites. Both models are rebuilt together by refreshRows, which runs
 * whenever AppState reports new lists or the selection changes. Each edit is passed to an AppState
 * call, and the rebuilt rows follow from AppState's change signal rather than being patched here.
 */
#include "ui/account/BlocklistsViewModel.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "model/BlocklistEntry.h"
#include "ui/UiContext.h"

#include <algorithm>

namespace {

bool isSpaceOrTab(QChar c)
{
    // Tab is checked on its own because it is a control character, not a space separator; a line
    // break is neither, so "\n" does not count as blank.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Compares by code point, not by UTF-16 unit: a character beyond the Basic
// Multilingual Plane sorts after U+FFFF, not among U+D800–U+DFFF.
bool codePointLess(const QList<uint> &a, const QList<uint> &b)
{
    // When one list is a prefix of the other, the shorter sorts first, so "ab" comes before "abc".
    return std::lexicographical_compare(a.cbegin(), a.cend(), b.cbegin(), b.cend());
}

} // namespace

BlocklistsViewModel::BlocklistsViewModel(QObject *parent)
    : BlocklistsViewModel(UiContext::app().appState(), parent)
{ }

// Both row models are children of this object, so Qt deletes them with it; the role names match
// the order of the values in each row that refreshRows builds.
BlocklistsViewModel::BlocklistsViewModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_lists(new KeyedRowsModel({"name", "siteCount", "isBuiltIn", "isSelected", "isLast"}, this))
    , m_sites(new KeyedRowsModel({"site", "note"}, this))
{
    connect(&m_appState, &AppState::blocklistsChanged, this, &BlocklistsViewModel::refreshRows);
    connect(
        &m_appState, &AppState::isAuthenticatedChanged, this, &BlocklistsViewModel::isAuthenticatedChanged);
    // Fills both models before QML first reads them.
    refreshRows();
}

BlocklistsViewModel::~BlocklistsViewModel() = default;

QStringList BlocklistsViewModel::sortedNames(const Blocklists &lists)
{
    struct Named
    {
        QList<uint> composed; // code points of the NFC form
        QString name;
    };
    QList<Named> named;
    named.reserve(lists.size());
    // NFC composes e followed by a combining acute into the single U+00E9, so both spellings of a
    // name sort to the same place.
    for (auto it = lists.cbegin(); it != lists.cend(); ++it)
        named.append({it.key().normalized(QString::NormalizationForm_C).toUcs4(), it.key()});
    // Two names with one composed form keep the map's order between them.
    std::stable_sort(named.begin(), named.end(),
        [](const Named &a, const Named &b) { return codePointLess(a.composed, b.composed); });
    QStringList names;
    names.reserve(named.size());
    for (const Named &n : named)
        names.append(n.name);
    return names;
}

bool BlocklistsViewModel::isBlank(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), isSpaceOrTab);
}

QString BlocklistsViewModel::siteNote(const QString &site)
{
    // The entry stays as typed: the user sees why it blocks nothing.
    return BlocklistEntry::namesASite(site) ? QString() : QStringLiteral("Not a site: blocks nothing");
}

QString BlocklistsViewModel::domainPlaceholder()
{
    return QStringLiteral("e.g., youtube.com");
}

bool BlocklistsViewModel::isAuthenticated() const
{
    return m_appState.isAuthenticated();
}

bool BlocklistsViewModel::canDeleteSelection() const
{
    return m_selectedList && !AppState::isBuiltInBlocklist(*m_selectedList);
}

void BlocklistsViewModel::setNewDomain(const QString &text)
{
    if (m_newDomain == text)
        return;
    m_newDomain = text;
    emit newDomainChanged();
}

void BlocklistsViewModel::setNewListName(const QString &text)
{
    if (m_newListName == text)
        return;
    m_newListName = text;
    emit newListNameChanged();
}

void BlocklistsViewModel::setSelectedList(const std::optional<QString> &name)
{
    if (m_selectedList == name)
        return;
    m_selectedList = name;
    // The rows are rebuilt before the signal, so isSelected and the sites list are already current
    // when QML reacts.
    refreshRows();
    emit selectedListChanged();
}

void BlocklistsViewModel::setShowingCreateForm(bool shown)
{
    if (m_showingCreateForm == shown)
        return;
    m_showingCreateForm = shown;
    emit showingCreateFormChanged();
}

void BlocklistsViewModel::refreshRows()
{
    const Blocklists &lists = m_appState.blocklists();
    const QStringList names = sortedNames(lists);
    QList<KeyedRowsModel::Row> rows;
    rows.reserve(names.size());
    for (const QString &name : names) {
        // siteCount is 0 for a name with no sites; isLast compares by value, which marks only the
        // final row because the names are distinct map keys.
        rows.append({name,
            {name, int(lists.value(name).size()), AppState::isBuiltInBlocklist(name), m_selectedList == name,
                name == names.constLast()}});
    }
    m_lists->setRows(rows);

    QList<KeyedRowsModel::Row> sites;
    if (m_selectedList) {
        // If the selected name is missing from the map, value() yields an empty list and the sites
        // pane shows nothing.
        for (const QString &site : lists.value(*m_selectedList))
            sites.append({site, {site, siteNote(site)}});
    }
    m_sites->setRows(sites);
}

void BlocklistsViewModel::toggleCreateForm()
{
    // The typed name stays, so the form shows it again when reopened.
    setShowingCreateForm(!m_showingCreateForm);
}

void BlocklistsViewModel::createList()
{
    // The check passes for an empty string, so an empty field creates nothing.
    if (isBlank(m_newListName))
        return;
    // The name is kept exactly as typed; trimming only decided it was not blank.
    const QString name = m_newListName;
    // If AppState refuses the name, the form stays open with its text, and the selection does not
    // change.
    if (!m_appState.createBlocklist(name, {}))
        return;
    // The new list is selected before the field is cleared and the form closes.
    setSelectedList(name);
    setNewListName(QString());
    setShowingCreateForm(false);
}

void BlocklistsViewModel::cancelCreate()
{
    setShowingCreateForm(false);
    setNewListName(QString());
}

void BlocklistsViewModel::selectList(const QString &name)
{
    setSelectedList(name);
}

void BlocklistsViewModel::deleteList()
{
    if (!m_selectedList)
        return;
    m_appState.deleteBlocklist(*m_selectedList);
    setSelectedList(std::nullopt);
}

void BlocklistsViewModel::addNewSite()
{
    // Only an empty field is ignored; the text goes to AppState exactly as typed.
    if (!m_selectedList || m_newDomain.isEmpty())
        return;
    m_appState.addSite(m_newDomain, *m_selectedList);
    setNewDomain(QString());
}

void BlocklistsViewModel::removeSite(const QString &site)
{
    if (!m_selectedList)
        return;
    const QString name = *m_selectedList;
    // The code edits a copy and sets it back whole; removeAll drops every duplicate of the entry,
    // not just the first.
    Blocklists lists = m_appState.blocklists();
    const auto found = lists.find(name);
    if (found != lists.end()) {
        // The row shows the stored entry, which is what goes: an entry the
        // backend sent in upper case can be removed as well.
        found->removeAll(site);
        m_appState.setBlocklists(lists);
    }
    m_appState.persistBlocklist(name);
}

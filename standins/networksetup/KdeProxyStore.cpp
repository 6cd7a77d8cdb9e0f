#include "KdeProxyStore.h"

#include "Environment.h"
#include "Files.h"
#include "GioLibrary.h"
#include "Text.h"

#include <cerrno>
#include <map>
#include <unistd.h>

using nlohmann::json;

namespace {

const std::string kGroup = "[Proxy Settings]";
const std::string kProxyType = "ProxyType";
const std::string kHttp = "httpProxy";
const std::string kHttps = "httpsProxy";
const std::string kScript = "Proxy Config Script";

// The key of a "key=value" line, without KConfig's flags ("key[$e]").
std::string keyOf(const std::string &line)
{
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return {};
    std::string key = trimmed(std::string_view(line).substr(0, equals));
    const size_t flags = key.find("[$");
    if (flags != std::string::npos && flags > 0)
        key.resize(flags);
    return key;
}

std::string unescape(const std::string &value)
{
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            text += c;
            continue;
        }
        const char next = value[++i];
        if (next == 's')
            text += ' ';
        else if (next == 't')
            text += '\t';
        else if (next == 'n')
            text += '\n';
        else if (next == 'r')
            text += '\r';
        else if (next == '\\')
            text += '\\';
        else
            (text += c) += next;
    }
    return text;
}

std::string escape(const std::string &value)
{
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\')
            text += "\\\\";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\r')
            text += "\\r";
        else if (c == '\t')
            text += "\\t";
        else if (c == ' ' && (i == 0 || i == value.size() - 1))
            text += "\\s";
        else
            text += c;
    }
    return text;
}

// "http://host port" as KDE writes it, or "host:port".
void parseProxy(const std::string &value, std::string &host, int &port)
{
    std::string rest = trimmed(value);
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    port = 0;
    size_t split = rest.find(' ');
    if (split == std::string::npos) {
        split = rest.rfind(':');
        const size_t bracket = rest.find(']');
        if (split != std::string::npos && bracket != std::string::npos && bracket > split)
            split = std::string::npos; // inside a bracketed IPv6 address
    }
    if (split == std::string::npos) {
        host = rest;
        return;
    }
    host = trimmed(std::string_view(rest).substr(0, split));
    if (const std::optional<int> number = toInt(std::string_view(rest).substr(split + 1)))
        port = *number;
    if (host.ends_with('/'))
        host.pop_back();
}

// Without a port the value stays as it was read: in the environment mode it
// names a variable, not a host.
std::string proxyValue(const std::string &host, int port)
{
    if (host.empty() || port == 0)
        return host;
    return "http://" + host + ' ' + std::to_string(port);
}

// The group's keys, read from the file's lines.
std::map<std::string, std::string> readGroup(const std::vector<std::string> &lines)
{
    std::map<std::string, std::string> values;
    bool inGroup = false;
    for (const std::string &line : lines) {
        const std::string text = trimmed(line);
        if (text.starts_with('[')) {
            inGroup = text == kGroup;
            continue;
        }
        if (!inGroup || text.starts_with('#'))
            continue;
        const std::string key = keyOf(text);
        if (!key.empty())
            values[key] = unescape(text.substr(text.find('=') + 1));
    }
    return values;
}

std::string valueOf(const std::map<std::string, std::string> &values, const std::string &key)
{
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

// Sets the key's line in the group, adding the line or the group as needed.
// KConfig reads a group named twice as one, the last line of a key winning:
// the line changed is that one, and a new line goes to the group's last part.
void setInGroup(std::vector<std::string> &lines, const std::string &key, const std::string &value)
{
    const std::string line = key + '=' + escape(value);
    std::optional<size_t> keyLine;
    std::optional<size_t> lastGroupStart;
    size_t lastGroupEnd = lines.size();
    bool inGroup = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string text = trimmed(lines[i]);
        if (text.starts_with('[')) {
            if (inGroup)
                lastGroupEnd = i;
            inGroup = text == kGroup;
            if (inGroup) {
                lastGroupStart = i;
                lastGroupEnd = lines.size();
            }
            continue;
        }
        if (inGroup && !text.starts_with('#') && keyOf(text) == key)
            keyLine = i;
    }
    if (keyLine) {
        lines[*keyLine] = line;
        return;
    }
    if (!lastGroupStart) {
        if (!lines.empty() && !lines.back().empty())
            lines.emplace_back();
        lines.push_back(kGroup);
        lines.push_back(line);
        return;
    }
    // After the group's last line that is not blank.
    size_t at = lastGroupEnd;
    while (at > *lastGroupStart + 1 && trimmed(lines[at - 1]).empty())
        --at;
    lines.insert(lines.begin() + std::ptrdiff_t(at), line);
}

// The file's lines, without the empty one after its last line break.
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// The settings as KDE reads them from the file's lines.
DesktopProxy desktopFrom(const std::vector<std::string> &lines)
{
    const std::map<std::string, std::string> values = readGroup(lines);
    DesktopProxy desktop;
    desktop.mode = std::to_string(toInt(valueOf(values, kProxyType)).value_or(0));
    parseProxy(valueOf(values, kHttp), desktop.httpHost, desktop.httpPort);
    parseProxy(valueOf(values, kHttps), desktop.httpsHost, desktop.httpsPort);
    desktop.autoConfigUrl = valueOf(values, kScript);
    return desktop;
}

// The file as it was before its first change here (none: there was no
// file), and as it was last written here.
struct SavedFile
{
    std::optional<std::string> before;
    std::string written;
};

std::string savedFilePath()
{
    return homePath() + "/.tessarwind/kioslaverc-before.json";
}

std::optional<SavedFile> loadSavedFile()
{
    const std::optional<std::string> text = readFile(savedFilePath());
    const json saved = text ? parseObject(*text) : json::object();
    const auto before = saved.find("before");
    const auto written = saved.find("written");
    if (before == saved.end() || !(before->is_null() || before->is_string()) || written == saved.end()
        || !written->is_string())
        return std::nullopt;
    return SavedFile {
        before->is_null() ? std::nullopt : std::optional<std::string>(before->get<std::string>()),
        written->get<std::string>()};
}

// False when it could not be kept (a file that is not UTF-8 has no place in
// JSON).
bool storeSavedFile(const SavedFile &saved)
{
    std::string text;
    try {
        text = json {{"before", saved.before ? json(*saved.before) : json(nullptr)},
            {"written", saved.written}}
                   .dump();
    } catch (const json::exception &) {
        return false;
    }
    const std::string path = savedFilePath();
    return makePath(folderOf(path)) && writeFileAtomically(path, text, 0600);
}

void forgetSavedFile()
{
    ::unlink(savedFilePath().c_str());
}

} // namespace

KdeProxyStore::KdeProxyStore()
    : DesktopProxyStore("KDE")
{ }

bool KdeProxyStore::present()
{
    for (const std::string &name : split(environmentValue("XDG_CURRENT_DESKTOP"), ':', false)) {
        if (equalsIgnoringCase(name, "KDE"))
            return true;
    }
    return false;
}

std::string KdeProxyStore::configPath()
{
    std::string folder = environmentValue("XDG_CONFIG_HOME");
    if (folder.empty())
        folder = homePath() + "/.config";
    return folder + "/kioslaverc";
}

std::string KdeProxyStore::info(const std::string &) const
{
    return "Proxy settings of the desktop session (" + configPath() + ")\n";
}

std::optional<DesktopProxy> KdeProxyStore::readDesktop()
{
    const std::string path = configPath();
    std::vector<std::string> lines;
    if (const std::optional<std::string> text = readFile(path))
        lines = split(*text, '\n');
    else if (fileExists(path))
        return std::nullopt;
    return desktopFrom(lines);
}

bool KdeProxyStore::writeDesktop(const DesktopProxy &before, const DesktopProxy &after)
{
    const std::string path = configPath();
    std::optional<std::string> current;
    std::vector<std::string> lines;
    if (fileExists(path)) {
        current = readFile(path);
        if (!current)
            return false;
        lines = linesOf(*current);
    }
    bool changed = false;
    const auto set = [&](const std::string &key, const std::string &value) {
        setInGroup(lines, key, value);
        changed = true;
    };
    if (after.httpHost != before.httpHost || after.httpPort != before.httpPort)
        set(kHttp, proxyValue(after.httpHost, after.httpPort));
    if (after.httpsHost != before.httpsHost || after.httpsPort != before.httpsPort)
        set(kHttps, proxyValue(after.httpsHost, after.httpsPort));
    if (after.autoConfigUrl != before.autoConfigUrl)
        set(kScript, after.autoConfigUrl);
    if (after.mode != before.mode)
        set(kProxyType, after.mode);
    if (!changed)
        return true;

    // The file as the user had it counts while the file still holds what
    // was last written here; otherwise the file as it is now is the user's.
    std::optional<SavedFile> saved = loadSavedFile();
    if (!saved || !current || saved->written != *current)
        saved = SavedFile {current, {}};
    if (desktopFrom(linesOf(saved->before.value_or(std::string()))) == desktopFrom(lines)) {
        // The settings read as they did before the first change: the file
        // comes back as it was, KConfig's flags and keys it lacked
        // included, or goes again when there was none.
        if (saved->before ? !writeFileAtomically(path, *saved->before)
                          : ::unlink(path.c_str()) != 0 && errno != ENOENT)
            return false;
        forgetSavedFile();
    } else {
        lines.emplace_back(); // the file ends with a line break
        saved->written = join(lines, '\n');
        // Kept before the file changes, so a crash in between leaves a
        // record that no longer counts. One that cannot be kept leaves the
        // lines written here.
        if (!storeSavedFile(*saved))
            forgetSavedFile();
        makePath(folderOf(path));
        // A file that was there keeps its mode.
        if (!writeFileAtomically(path, saved->written))
            return false;
    }

    // KIO programs read the file again when told to; Chromium watches it.
    // Only a session bus that is there: none is started for this.
    const bool haveBus = environmentIsSet("DBUS_SESSION_BUS_ADDRESS")
        || fileExists(environmentValue("XDG_RUNTIME_DIR") + "/bus");
    const GioLibrary *gio = haveBus ? GioLibrary::get() : nullptr;
    if (GDBusConnection *bus = gio ? gio->busGetSync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr) {
        gio->connectionEmitSignal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
            "reparseSlaveConfiguration", gio->variantNew("(s)", ""), nullptr);
        // Out before the program ends.
        gio->connectionFlushSync(bus, nullptr, nullptr);
        gio->objectUnref(bus);
    }
    return true;
}

DesktopProxy KdeProxyStore::asStored(DesktopProxy proxy) const
{
    // A proxy line without a host holds no port either.
    if (proxy.httpHost.empty())
        proxy.httpPort = 0;
    if (proxy.httpsHost.empty())
        proxy.httpsPort = 0;
    return proxy;
}

// The networksetup program of the Linux build, for a system that has no such
// tool. It answers the sub-commands the blocking machinery runs with the
// lines the macOS tool prints, and keeps the settings in the desktop's own
// store, so that browsers which follow the desktop's proxy settings follow
// these (see ProxyStore.h for which stores a machine has):
//
//   GNOME  org.gnome.system.proxy in GSettings, on GNOME and the desktops
//          that share its settings;
//   KDE    the "Proxy Settings" of kioslaverc, on KDE Plasma;
//   any other service: a JSON file, the store for tests and for machines
//          without such a desktop (JsonFileStore.h).
//
// Each store's settings are one network service; -listallnetworkservices
// lists them. Like the macOS tool, setting a proxy server also switches that
// proxy on, and setting an automatic proxy URL switches the automatic proxy
// on.
//
//   TESSARWIND_NETWORKSETUP_STATE  the JSON file; when set, it is the only
//                                  store (default ~/.tessarwind-standin/networksetup.json)
//   TESSARWIND_NETWORKSETUP_LOG    for tests: every invocation is appended
//                                  here as one JSON array ["networksetup",
//                                  arg, ...]; unset, nothing is recorded
//   TESSARWIND_NETWORKSETUP_KILL_CALLER_AT  N: for crash tests, the N-th
//                                  invocation (counted in the file named by
//                                  TESSARWIND_NETWORKSETUP_COUNTER) kills the
//                                  program that ran it, with SIGKILL, and does
//                                  nothing else

#include "Environment.h"
#include "Files.h"
#include "GnomeProxyStore.h"
#include "InvocationLog.h"
#include "JsonFileStore.h"
#include "KdeProxyStore.h"
#include "Text.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

void out(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// The crash-test hook: true when this invocation ended its caller.
bool killCallerIfDue()
{
    const std::optional<int> due = environmentInt("TESSARWIND_NETWORKSETUP_KILL_CALLER_AT");
    const std::string counterPath = environmentValue("TESSARWIND_NETWORKSETUP_COUNTER");
    if (!due || counterPath.empty())
        return false;
    const int count = toInt(readFile(counterPath).value_or(std::string())).value_or(0) + 1;
    const int fd = ::open(counterPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
        const std::string number = std::to_string(count);
        [[maybe_unused]] const ssize_t written = ::write(fd, number.data(), number.size());
        ::close(fd);
    }
    if (count != *due)
        return false;
    ::kill(::getppid(), SIGKILL);
    return true;
}

int invalidParameters()
{
    out("** Error: The parameters were not valid.\n");
    return 4;
}

std::string yesNo(bool value)
{
    return value ? "Yes" : "No";
}

void printProxy(const ProxySetting &proxy)
{
    out("Enabled: " + yesNo(proxy.enabled) + '\n');
    out("Server: " + proxy.server + '\n');
    out("Port: " + std::to_string(proxy.port) + '\n');
    out("Authenticated Proxy Enabled: " + std::string(proxy.authenticated ? "1" : "0") + '\n');
}

void printAutoProxy(const AutoProxySetting &autoProxy)
{
    out("URL: " + (autoProxy.url.empty() ? std::string("(null)") : autoProxy.url) + '\n');
    out("Enabled: " + yesNo(autoProxy.enabled) + '\n');
}

std::optional<bool> onOff(const std::string &text)
{
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return std::nullopt;
}

// Applies a set command to the settings; false when its parameters are not valid.
bool applySet(
    const std::string &command, const std::vector<std::string> &arguments, ServiceSettings &settings)
{
    const bool secure = command.find("secure") != std::string::npos;
    ProxySetting &proxy = secure ? settings.secureWeb : settings.web;
    if (command == "-setwebproxy" || command == "-setsecurewebproxy") {
        // host, port, and optionally: authenticated on|off, user name, password
        if (arguments.size() != 2 && arguments.size() != 5)
            return false;
        const std::optional<int> port = toInt(arguments[1]);
        if (!port || *port < 0 || *port > 65535)
            return false;
        proxy = {true, arguments[0], *port, arguments.size() == 5 && arguments[2] == "on"};
        return true;
    }
    if (command == "-setautoproxyurl") {
        if (arguments.size() != 1)
            return false;
        // "(null)" is how a missing URL is printed: reading it back and
        // setting it gives no URL.
        const std::string &url = arguments[0];
        settings.autoProxy = {true, url == "(null)" ? std::string() : url};
        return true;
    }
    if (arguments.size() != 1)
        return false;
    const std::optional<bool> enabled = onOff(arguments[0]);
    if (!enabled)
        return false;
    if (command == "-setautoproxystate")
        settings.autoProxy.enabled = *enabled;
    else
        proxy.enabled = *enabled;
    return true;
}

bool isOneOf(const std::string &command, std::initializer_list<const char *> commands)
{
    return std::any_of(commands.begin(), commands.end(), [&](const char *c) { return command == c; });
}

} // namespace

std::vector<std::unique_ptr<ProxyStore>> machineStores()
{
    std::vector<std::unique_ptr<ProxyStore>> stores;
    if (environmentValue("TESSARWIND_NETWORKSETUP_STATE").empty()) {
        if (GnomeProxyStore::present())
            stores.push_back(std::make_unique<GnomeProxyStore>());
        if (KdeProxyStore::present())
            stores.push_back(std::make_unique<KdeProxyStore>());
    }
    if (stores.empty())
        stores.push_back(std::make_unique<JsonFileStore>(JsonFileStore::defaultPath()));
    return stores;
}

int main(int argc, char *argv[])
{
    logInvocation("TESSARWIND_NETWORKSETUP_LOG", "networksetup", argc, argv);
    if (killCallerIfDue())
        return 1;

    if (argc < 2) {
        out("Usage: networksetup <command> <args>\n");
        return 1;
    }
    const std::string command = argv[1];
    const std::vector<std::unique_ptr<ProxyStore>> stores = machineStores();

    if (command == "-listallnetworkservices") {
        out("An asterisk (*) denotes that a network service is disabled.\n");
        for (const auto &store : stores) {
            for (const std::string &service : store->services())
                out(service + '\n');
        }
        return 0;
    }

    const bool read
        = isOneOf(command, {"-getinfo", "-getwebproxy", "-getsecurewebproxy", "-getautoproxyurl"});
    const bool set = isOneOf(command,
        {"-setwebproxy", "-setsecurewebproxy", "-setwebproxystate", "-setsecurewebproxystate",
            "-setautoproxyurl", "-setautoproxystate"});
    if (!read && !set) {
        out(command + " is not a valid command.\n");
        return 1;
    }
    if (argc < 3)
        return invalidParameters();
    const std::string service = argv[2];
    const std::vector<std::string> arguments(argv + 3, argv + argc);
    ProxyStore *store = nullptr;
    for (const auto &candidate : stores) {
        const std::vector<std::string> services = candidate->services();
        if (std::find(services.begin(), services.end(), service) != services.end())
            store = candidate.get();
    }
    if (!store) {
        out(service + " is not a recognized network service.\n");
        return invalidParameters();
    }

    if (command == "-getinfo") {
        out(store->info(service));
        return 0;
    }
    ServiceSettings settings = store->read(service);
    if (command == "-getwebproxy") {
        printProxy(settings.web);
        return 0;
    }
    if (command == "-getsecurewebproxy") {
        printProxy(settings.secureWeb);
        return 0;
    }
    if (command == "-getautoproxyurl") {
        printAutoProxy(settings.autoProxy);
        return 0;
    }

    if (!applySet(command, arguments, settings))
        return invalidParameters();
    switch (store->write(service, settings)) {
    case ProxyStore::WriteResult::Written:
        return 0;
    case ProxyStore::WriteResult::Refused:
        out("** Error: Command requires admin privileges.\n");
        return 14;
    case ProxyStore::WriteResult::Failed:
        break;
    }
    out("** Error: Unable to commit changes to network database.\n");
    return 14;
}

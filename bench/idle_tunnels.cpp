// Opens many CONNECT tunnels through a proxy and keeps them idle, so that the
// proxy's memory per open tunnel and its latency under that load can be read.
//
//   idle_tunnels --proxy-port P --target HOST:PORT [--count N] [--hold SECONDS]
//
// Prints "opened <n> failed <m>" once every tunnel has been tried, then holds
// them until SIGTERM or SIGINT (or --hold seconds) and prints
// "still open <k>" (tunnels the proxy had not closed) before it exits. On
// SIGUSR1 it prints "open <k>": the tunnels open at that moment, for a
// figure per open tunnel taken while they are held.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

void usage()
{
    std::fprintf(stderr,
        "usage: idle_tunnels --proxy-port P --target HOST:PORT "
        "[--count N] [--hold SECONDS]\n");
    std::exit(2);
}

// One tunnel: connect to the proxy, ask for the target, wait for a 200 reply.
int openTunnel(uint16_t proxyPort, const std::string &target)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    timeval timeout {5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(proxyPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }

    const std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }

    std::string reply;
    char buffer[512];
    while (reply.find("\r\n\r\n") == std::string::npos && reply.size() < 4096) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        reply.append(buffer, static_cast<size_t>(n));
    }
    // Both "HTTP/1.1 200 Connection Established" and "HTTP/1.0 200 ..." count.
    if (reply.compare(0, 5, "HTTP/") != 0 || reply.find(" 200 ") == std::string::npos) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A tunnel the proxy has closed reads as end of input or reports a hang-up.
bool stillOpen(int fd)
{
    pollfd p {fd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        return false;
    if (p.revents & POLLIN) {
        char c;
        return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    long proxyPort = -1;
    std::string target;
    long count = 2000;
    long holdSeconds = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage();
        const char *value = argv[++i];
        if (arg == "--proxy-port")
            proxyPort = std::strtol(value, nullptr, 10);
        else if (arg == "--target")
            target = value;
        else if (arg == "--count")
            count = std::strtol(value, nullptr, 10);
        else if (arg == "--hold")
            holdSeconds = std::strtol(value, nullptr, 10);
        else
            usage();
    }
    if (proxyPort <= 0 || proxyPort > 65535 || target.empty() || count <= 0 || count > 60000
        || holdSeconds <= 0)
        usage();

    // Each tunnel holds one descriptor here.
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    // Blocked before waiting, so that the signal is taken by sigtimedwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGUSR1);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    std::vector<int> tunnels;
    tunnels.reserve(static_cast<size_t>(count));
    long failed = 0;
    for (long i = 0; i < count; ++i) {
        const int fd = openTunnel(static_cast<uint16_t>(proxyPort), target);
        if (fd < 0)
            ++failed;
        else
            tunnels.push_back(fd);
    }
    std::printf("opened %zu failed %ld\n", tunnels.size(), failed);
    std::fflush(stdout);

    const auto openNow = [&tunnels] {
        long open = 0;
        for (int fd : tunnels)
            open += stillOpen(fd) ? 1 : 0;
        return open;
    };
    timespec end {};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += holdSeconds;
    for (;;) {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left {end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            --left.tv_sec;
        }
        if (left.tv_sec < 0)
            break;
        const int signal = sigtimedwait(&stopSignals, nullptr, &left);
        if (signal == SIGUSR1) {
            std::printf("open %ld\n", openNow());
            std::fflush(stdout);
            continue;
        }
        if (signal < 0 && errno == EINTR)
            continue;
        break;
    }

    const long open = openNow();
    for (int fd : tunnels)
        ::close(fd);
    std::printf("still open %ld\n", open);
    return failed == 0 ? 0 : 1;
}

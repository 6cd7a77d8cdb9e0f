/*
 * File access over raw POSIX calls: whole-file reads, appends, folder creation, and a replace done
 * through a temporary file and rename. Reads and writes retry on EINTR, and writeAll loops until
 * every byte is out. writeFileAtomically first resolves symbolic links and picks a mode. The
 * rename then replaces the file a link points to, not the link itself, and the new file keeps the
 * old permissions or those of a new file.
 */
#include "Files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool writeAll(int fd, const std::string &bytes)
{
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 makes no progress, so it ends the loop as a failure instead of
        // spinning.
        if (n <= 0)
            return false;
        written += size_t(n);
    }
    return true;
}

// The file a chain of symbolic links ends at, whether or not it exists.
std::string followLinks(std::string path)
{
    for (int depth = 0; depth < 128; ++depth) {
        std::vector<char> target(PATH_MAX);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        // readlink fails on a path that is not a link or does not exist, and that path is the
        // answer. A target that fills the whole buffer may have been cut short, so the chain stops
        // there too.
        if (length < 0 || size_t(length) >= target.size())
            return path;
        std::string next(target.data(), size_t(length));
        if (next.empty())
            return path;
        if (next.front() != '/') {
            // A relative target is taken from the link's own folder: a link /a/l pointing to b
            // gives /a/b.
            const size_t slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
        }
        path = next;
    }
    return path;
}

mode_t newFileMode()
{
    // The process mask is only readable by setting it: it is set back at
    // once, and nothing else of these programs makes files meanwhile.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With the common mask 022 this gives 0644.
    return 0666 & ~mask;
}

} // namespace

std::optional<std::string> readFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string contents;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        contents.append(buffer, size_t(n));
    }
    ::close(fd);
    return contents;
}

bool fileExists(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool makePath(const std::string &folder)
{
    std::error_code error;
    // Errors go into error_code rather than exceptions, and a folder that already exists counts as
    // success.
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}

bool appendToFile(const std::string &path, const std::string &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes);
    return ::close(fd) == 0 && written;
}

bool writeFileAtomically(const std::string &path, const std::string &contents, std::optional<mode_t> mode)
{
    const std::string target = followLinks(path);
    if (!mode) {
        struct stat info;
        mode = ::stat(target.c_str(), &info) == 0 ? mode_t(info.st_mode & 0777) : newFileMode();
    }
    // The temporary file sits beside the target, so the rename stays in one folder and one file
    // system and swaps the file in one step.
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file as 0600, so the chosen mode is set before any bytes are written.
    bool written = ::fchmod(fd, *mode) == 0 && writeAll(fd, contents);
    // On the disk before it takes the old file's place; a file system that
    // cannot sync still gets the file.
    if (written)
        ::fsync(fd);
    written = ::close(fd) == 0 && written;
    if (written && ::rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

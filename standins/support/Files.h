#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

// Files as the tools keep them.

// The whole file, or nothing when it cannot be opened for reading.
std::optional<std::string> readFile(const std::string &path);
// Whether the path names something, a symbolic link by what it points to.
bool fileExists(const std::string &path);
// The folder part of a path ("." for a bare file name).
std::string folderOf(const std::string &path);
// Creates the folder and the folders above it as needed; true when it is there.
bool makePath(const std::string &folder);
// Appends the bytes in one write, so lines of several programs do not mix.
bool appendToFile(const std::string &path, const std::string &bytes);
// Replaces the file's contents all at once: a reader, or a crash part way,
// sees the old contents or the new, never a mix. A symbolic link is followed
// to the file it names. The file gets `mode` when given, else keeps its own,
// else gets the usual mode of a new file.
bool writeFileAtomically(
    const std::string &path, const std::string &contents, std::optional<mode_t> mode = std::nullopt);

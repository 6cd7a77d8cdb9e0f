#pragma once

#include <QString>

// Files only their owner may read: the program's working folder and what it
// keeps there (the proxy log, the saved proxy settings).
namespace PrivateFiles {

// Creates the folder 0700 (missing parents as usual) or, when it exists,
// takes the group's and others' access away. Returns whether it exists.
bool makeFolder(const QString &path);

// Takes the group's and others' access to an existing file or folder away;
// the owner's bits stay as they are. Nothing happens to a missing path.
void narrow(const QString &path);

} // namespace PrivateFiles

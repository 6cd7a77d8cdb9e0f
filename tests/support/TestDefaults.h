#pragma once

class UserDefaults;

// The store a test's program would open: the file under the test's HOME /
// XDG_CONFIG_HOME, opened on first use and shared by the test's code and the
// program it builds.
namespace TestDefaults {
UserDefaults &standard();
// Forgets the store so the next standard() opens the file under the current
// HOME / XDG_CONFIG_HOME again. References taken before must not be used
// after it.
void reset();
} // namespace TestDefaults

#pragma once

// The process-wide instance of a service. The program's composition root
// builds each service, installs it here for its lifetime and takes it down
// before the application object ends. Code run without that root (tools,
// tests) gets one made on first use, which lives until the process ends.
template <typename T> class SharedInstance final
{
public:
    SharedInstance() = delete;

    template <typename Make> static T &get(Make makeDefault)
    {
        if (!s_current)
            s_current = makeDefault();
        return *s_current;
    }

    static void install(T *instance) { s_current = instance; }
    static void uninstall(T *instance)
    {
        if (s_current == instance)
            s_current = nullptr;
    }
    static bool isInstalled() { return s_current != nullptr; }

private:
    static inline T *s_current = nullptr;
};

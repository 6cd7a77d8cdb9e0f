#pragma once

#include <QtGlobal>

#include <typeinfo>

// The instance of a service that the program's composition root installed
// for its lifetime. Asking for one while none is installed (before the root
// built it, or after it took it down) is a fault in the program: it ends the
// process rather than making a second instance behind the root's back.
template <typename T> class SharedInstance final
{
public:
    SharedInstance() = delete;

    static T &get()
    {
        if (!s_current)
            qFatal("%s asked for while the program has none", typeid(T).name());
        return *s_current;
    }

    static void install(T *instance) { s_current = instance; }
    static void uninstall(T *instance)
    {
        if (s_current == instance)
            s_current = nullptr;
    }

private:
    static inline T *s_current = nullptr;
};

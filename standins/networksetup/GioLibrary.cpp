/*
 * Loads libgio-2.0 at run time with dlopen and fills GioLibrary's function pointers by name
 * through dlsym, so GLib is brought in only when a desktop store first asks for it. get() keeps
 * one instance and the result of its single load in function-local statics, so loading is tried
 * once and, after a failure, every later call returns nullptr.
 */
#include "GioLibrary.h"

#include <dlfcn.h>

namespace {

// Casts what dlsym finds to the pointer's own type; false when the library exports no such name.
template <typename Function> bool resolve(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

} // namespace

const GioLibrary *GioLibrary::get()
{
    static GioLibrary library;
    // A static local is initialised once, so concurrent first callers share one load.
    static const bool loaded = library.load();
    return loaded ? &library : nullptr;
}

bool GioLibrary::load()
{
    // The name of the library's ABI: the one the headers were built for.
    void *library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    // The handle is never closed, so resolved pointers stay valid for the whole run; the chain
    // below stops at the first missing symbol.
    if (!library)
        return false;
    // The library's own dependencies (GObject, GLib) answer for their functions.
    return resolve(library, "g_free", freeMemory) && resolve(library, "g_object_unref", objectUnref)
        && resolve(library, "g_settings_schema_source_get_default", schemaSourceGetDefault)
        && resolve(library, "g_settings_schema_source_lookup", schemaSourceLookup)
        && resolve(library, "g_settings_schema_unref", schemaUnref)
        && resolve(library, "g_settings_new", settingsNew)
        && resolve(library, "g_settings_get_child", settingsGetChild)
        && resolve(library, "g_settings_get_string", settingsGetString)
        && resolve(library, "g_settings_get_int", settingsGetInt)
        && resolve(library, "g_settings_set_string", settingsSetString)
        && resolve(library, "g_settings_set_int", settingsSetInt)
        && resolve(library, "g_settings_sync", settingsSync)
        && resolve(library, "g_settings_get_user_value", settingsGetUserValue)
        && resolve(library, "g_settings_reset", settingsReset)
        && resolve(library, "g_variant_unref", variantUnref) && resolve(library, "g_bus_get_sync", busGetSync)
        && resolve(library, "g_dbus_connection_emit_signal", connectionEmitSignal)
        && resolve(library, "g_dbus_connection_flush_sync", connectionFlushSync)
        && resolve(library, "g_variant_new", variantNew);
}

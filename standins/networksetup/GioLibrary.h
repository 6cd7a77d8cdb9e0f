#pragma once

#include <gio/gio.h>

// GIO's functions that the desktop stores use, loaded when a store first
// needs them. A run that keeps its settings in the JSON file, or only reads
// kioslaverc, never loads GLib: loading it and its dependencies would cost
// more than the rest of such a run.
class GioLibrary final
{
public:
    // The loaded library, or nullptr when it is not installed.
    static const GioLibrary *get();

    decltype(&::g_free) freeMemory = nullptr;
    decltype(&::g_object_unref) objectUnref = nullptr;
    decltype(&::g_settings_schema_source_get_default) schemaSourceGetDefault = nullptr;
    decltype(&::g_settings_schema_source_lookup) schemaSourceLookup = nullptr;
    decltype(&::g_settings_schema_unref) schemaUnref = nullptr;
    decltype(&::g_settings_new) settingsNew = nullptr;
    decltype(&::g_settings_get_child) settingsGetChild = nullptr;
    decltype(&::g_settings_get_string) settingsGetString = nullptr;
    decltype(&::g_settings_get_int) settingsGetInt = nullptr;
    decltype(&::g_settings_set_string) settingsSetString = nullptr;
    decltype(&::g_settings_set_int) settingsSetInt = nullptr;
    decltype(&::g_settings_sync) settingsSync = nullptr;
    decltype(&::g_settings_get_user_value) settingsGetUserValue = nullptr;
    decltype(&::g_settings_reset) settingsReset = nullptr;
    decltype(&::g_variant_unref) variantUnref = nullptr;
    decltype(&::g_bus_get_sync) busGetSync = nullptr;
    decltype(&::g_dbus_connection_emit_signal) connectionEmitSignal = nullptr;
    decltype(&::g_dbus_connection_flush_sync) connectionFlushSync = nullptr;
    decltype(&::g_variant_new) variantNew = nullptr;

private:
    GioLibrary() = default;
    bool load();
};

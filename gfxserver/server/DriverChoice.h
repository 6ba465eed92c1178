#pragma once

#include "gfxserver/server/DriverStack.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/inifile/IniFile.h"

#include <cstdint>

// Loads a display driver plug-in by file name and makes its driver; null when the
// plug-in or its entry is missing.
using PluginLoader = GraphicDriverBase* (*)(Ref<String> const& name);

// Chooses the display driver and mode from "display.ini" and the boot flags, and
// loads drivers on request.
class DriverChoice final {
public:
    // Boot flags: fail-safe display, planar driver with the BIOS, planar driver.
    static constexpr uint32_t failSafeFlag = 0x2;
    static constexpr uint32_t planarBiosFlag = 0x4;
    static constexpr uint32_t planarFlag = 0x8;
    static constexpr uint32_t automaticMode = 0xFFFFFFFF;

    DriverChoice(DriverStack& display, Ref<IniFile> const& config, PluginLoader loader);

    // The start-up choice; false when no driver could be brought up.
    bool start(uint32_t bootFlags);
    // Replaces the driver and sets the mode (automaticMode: the widest the monitor takes).
    bool loadDriver(Ref<String> const& name, uint32_t mode);
    // Loads a driver named in the configuration (false for any other, nothing
    // changed); when that fails, the last driver again with its mode, and false.
    bool loadDriverOrRevert(Ref<String> const& name);

    Ref<String> lastDriver() const { return m_lastDriver; }
    uint32_t monitorWidth() const { return m_monitorWidth; }

private:
    Ref<String> value(char const* section, char const* key) const;
    uint32_t number(char const* section, char const* key, uint32_t fallback) const;
    bool configured(Ref<String> const& name) const;
    bool loadFixed(char const* name);

    DriverStack& m_display;
    Ref<IniFile> m_config;
    PluginLoader m_loader;
    Ref<String> m_lastDriver;
    uint32_t m_monitorWidth = 0;
};

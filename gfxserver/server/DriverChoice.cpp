/*
 * Tries driver names from the configuration or the boot flags until one accepts a mode. Start-up
 * and later requests both end in loadDriver, which hands the new driver to the shared DriverStack
 * and has it switch mode. The driver's name and mode are recorded only after a successful switch,
 * and that pair is what a failed request falls back to. The monitor width, read on the ordinary
 * start-up path, limits the automatic choice of mode.
 */
#include "gfxserver/server/DriverChoice.h"

#include "runtime/Heap.h"
#include "runtime/inifile/IniEntry.h"
#include "runtime/inifile/IniSection.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace {

// Where the planar drivers are missing, the host's frame buffer driver stands in.
constexpr char const* standInDriver = "fb32.drv";

}

DriverChoice::DriverChoice(DriverStack& display, Ref<IniFile> const& config, PluginLoader loader)
    : m_display(display)
    , m_config(config)
    , m_loader(loader)
{
}

Ref<String> DriverChoice::value(char const* section, char const* key) const
{
    return m_config ? m_config->get(String::create(section), String::create(key)) : Ref<String>();
}

// Text that the unsigned parse refuses gets a signed try, so a -1 read that way comes back as
// 0xFFFFFFFF, the same value as automaticMode. Missing or unreadable text gives the fallback.
uint32_t DriverChoice::number(char const* section, char const* key, uint32_t fallback) const
{
    Ref<String> const text = value(section, key);
    uint32_t result = 0;
    if (text && StrConv::num(text, &result))
        return result;
    int32_t negative = 0;
    if (text && StrConv::num(text, &negative))
        return uint32_t(negative);
    return fallback;
}

bool DriverChoice::loadDriver(Ref<String> const& name, uint32_t mode)
{
    // Deletes the old driver before the loader runs, so it is gone even when the new name does not
    // load; getting it back is left to loadDriverOrRevert.
    m_display.setPlugin(nullptr);
    GraphicDriverBase* const driver = name ? m_loader(name) : nullptr;
    if (!driver)
        return false;
    m_display.setPlugin(driver);
    GraphicDriverMode* const modes = driver->modeInterface();
    uint32_t const count = modes ? modes->modeCount() : 0;
    if (count == 0)
        return false;
    if (mode != automaticMode) {
        if (!m_display.switchMode(mode))
            return false;
        m_lastDriver = name;
        m_display.setLastMode(mode);
        return true;
    }
    auto* const table = static_cast<ModeEntry*>(Heap::alloc(count * sizeof(ModeEntry)));
    if (!table)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        table[i].info = ModeInfo {};
        modes->modeInfo(i, &table[i].info);
        // Sorting moves the entries about, so each one carries the driver's own mode number for
        // switchMode.
        table[i].mode = i;
    }
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t j = i + 1; j < count; ++j) {
            bool const after = table[i].info.width > table[j].info.width
                || (table[i].info.width == table[j].info.width && table[i].info.height > table[j].info.height);
            if (after) {
                ModeEntry const swap = table[i];
                table[i] = table[j];
                table[j] = swap;
            }
        }
    }
    bool taken = false;
    // Runs from the widest mode down, the taller first at equal width. With a monitor width of 800
    // and modes 640x480, 800x600 and 1024x768, the last is passed over untried, 800x600 is tried,
    // and 640x480 only if that fails.
    for (uint32_t i = count; i-- > 0 && !taken;) {
        if (table[i].info.width <= m_monitorWidth && m_display.switchMode(table[i].mode)) {
            m_lastDriver = name;
            m_display.setLastMode(table[i].mode);
            taken = true;
        }
    }
    Heap::free(table);
    return taken;
}

bool DriverChoice::configured(Ref<String> const& name) const
{
    if (!name || !m_config)
        return false;
    Ref<String> const failSafe = value("failsafe", "driver");
    if (failSafe && failSafe->equals(name))
        return true;
    // Looks the name up among the values of the section, not its keys, because start also loads
    // drivers by entry value.
    return m_config->entryByValue(String::create("default"), name).get() != nullptr;
}

bool DriverChoice::loadDriverOrRevert(Ref<String> const& name)
{
    // Clients name drivers; only those of the configuration are ever loaded.
    if (!configured(name))
        return false;
    if (loadDriver(name, automaticMode))
        return true;
    // The failed attempt recorded nothing, so the name and mode here are still the last pair that
    // worked. The answer is false even when this reload succeeds, as the requested driver is not
    // the one running.
    Ref<String> const last = m_lastDriver;
    loadDriver(last, m_display.lastMode());
    return false;
}

bool DriverChoice::loadFixed(char const* name)
{
    if (loadDriver(String::create(name), 0))
        return true;
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        *out << "gfxserver: " << name << " not available, using " << standInDriver << "\n";
    return loadDriver(String::create(standInDriver), 0);
}

bool DriverChoice::start(uint32_t bootFlags)
{
    Ref<IniSection> const defaults = m_config ? m_config->section(String::create("default")) : Ref<IniSection>();
    Ref<String> const failSafeDriver = value("failsafe", "driver");
    uint32_t const failSafeMode = number("failsafe", "mode", 0);
    // The flags are tested in this order, so 0xA, fail-safe with planar, ends in the fail-safe
    // driver.
    if (bootFlags & failSafeFlag)
        return loadDriver(failSafeDriver, failSafeMode);
    if (bootFlags & planarBiosFlag)
        return loadFixed("planar16bios.drv");
    if (bootFlags & planarFlag)
        return loadFixed("planar16.drv");
    m_monitorWidth = number("monitor", "width", 0);
    uint32_t const initMode = number("mode", "initmode", automaticMode);
    if (!defaults)
        return false;
    Ref<IniSection::EntryList> const entries = defaults->entries();
    for (uint32_t i = 0; entries && i < entries->count(); ++i) {
        // Entries are tried in the order of the list, all with the same initmode, and the first
        // that comes up ends the search.
        if (loadDriver(entries->get(i)->value(), initMode))
            return true;
    }
    return false;
}

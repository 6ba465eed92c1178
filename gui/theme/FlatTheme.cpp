/*
 * Builds the theme all or nothing: one look is made from the ini name and handed to each part, and
 * a single part that fails gives up the whole theme. After that the parts are only looked up.
 */
#include "gui/theme/FlatTheme.h"

FlatTheme::FlatTheme(Ref<String> iniName)
    : m_iniName(iniName)
{
}

FlatTheme::~FlatTheme() = default;

Ref<FlatTheme> FlatTheme::create(Ref<String> iniName)
{
    Ref<FlatTheme> theme(new FlatTheme(iniName));
    Ref<FlatLook> look = FlatLook::create(iniName);
    if (!theme || !look)
        return Ref<FlatTheme>();
    for (uint32_t id = 0; id < partCount; ++id) {
        theme->m_parts[id] = FlatPart::create(id, look);
        if (!theme->m_parts[id])
            return Ref<FlatTheme>();
    }
    return theme;
}

Ref<String> FlatTheme::name()
{
    return String::create("flat");
}
Ref<String> FlatTheme::iniFile()
{
    return m_iniName;
}
uint32_t FlatTheme::parts()
{
    return partCount;
}

Ref<CompTheme> FlatTheme::part(uint32_t id)
{
    // The bound is tested first, so an identifier of partCount or more never reaches the array.
    return id < partCount ? Ref<CompTheme>(m_parts[id]) : Ref<CompTheme>();
}

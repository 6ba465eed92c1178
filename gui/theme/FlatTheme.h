#pragma once

#include "gui/theme/FlatPart.h"
#include "gui/widgets/GuiwidgetsTheme.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

// The flat widget theme: one part object per identifier, all drawn in the
// colours of the theme ini file.
class FlatTheme : public GuiwidgetsTheme {
public:
    // Empty Ref when memory is short.
    static Ref<FlatTheme> create(Ref<String> iniName);
    ~FlatTheme() override;

    Ref<String> name() override;
    Ref<String> iniFile() override;
    uint32_t parts() override;
    Ref<CompTheme> part(uint32_t id) override;

private:
    explicit FlatTheme(Ref<String> iniName);

    Ref<String> m_iniName;
    Ref<FlatPart> m_parts[partCount];
};

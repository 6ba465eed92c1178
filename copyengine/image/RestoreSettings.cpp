#include "copyengine/image/RestoreSettings.h"

#include "copyengine/image/CommonSettings.h"

namespace {

class RestoreSettingsImpl final : public CommonSettings<RestoreSettings> {
public:
    void setResize(bool resize) override { m_resize = resize; }
    bool getResize() override { return m_resize; }

private:
    bool m_resize = false;
};

}

RestoreSettings::~RestoreSettings() = default;

Ref<RestoreSettings> RestoreSettings::create()
{
    return Ref<RestoreSettings>(new RestoreSettingsImpl());
}

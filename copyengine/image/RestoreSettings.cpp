#include "copyengine/image/RestoreSettings.h"

#include "copyengine/image/SettingsFields.h"

namespace {

class RestoreSettingsImpl final : public RestoreSettings {
public:
    void setName(Ref<String> name) override { m_fields.name = name; }
    Ref<String> getName() override { return m_fields.name; }
    void setComment(Ref<String> comment) override { m_fields.comment = comment; }
    Ref<String> getComment() override { return m_fields.comment; }
    void setVerify(bool verify) override { m_fields.verify = verify; }
    bool getVerify() override { return m_fields.verify; }
    void setBufferBytes(uint32_t bytes) override { m_fields.bufferBytes = bytes; }
    uint32_t getBufferBytes() override { return m_fields.bufferBytes; }
    void setOverlapIo(bool overlap) override { m_fields.overlapIo = overlap; }
    bool getOverlapIo() override { return m_fields.overlapIo; }
    void setResize(bool resize) override { m_resize = resize; }
    bool getResize() override { return m_resize; }

private:
    SettingsFields m_fields;
    bool m_resize = false;
};

}

RestoreSettings::~RestoreSettings() = default;

Ref<RestoreSettings> RestoreSettings::create()
{
    return Ref<RestoreSettings>(new RestoreSettingsImpl());
}

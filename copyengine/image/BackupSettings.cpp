#include "copyengine/image/BackupSettings.h"

#include "copyengine/image/SettingsFields.h"

namespace {

class BackupSettingsImpl final : public BackupSettings {
public:
    void setName(Ref<String> name) override { m_fields.name = name; }
    Ref<String> getName() override { return m_fields.name; }
    void setComment(Ref<String> comment) override { m_fields.comment = comment; }
    Ref<String> getComment() override { return m_fields.comment; }
    void setVerify(bool verify) override { m_fields.verify = verify; }
    bool getVerify() override { return m_fields.verify; }
    void setBufferBytes(uint32_t bytes) override { m_fields.bufferBytes = bytes; }
    uint32_t getBufferBytes() override { return m_fields.bufferBytes; }
    void setPlainImage(bool plain) override { m_plainImage = plain; }
    bool getPlainImage() override { return m_plainImage; }
    void setCompression(bool compression) override { m_compression = compression; }
    bool getCompression() override { return m_compression; }
    void setDeferErrors(bool defer) override { m_deferErrors = defer; }
    bool getDeferErrors() override { return m_deferErrors; }
    void setOverlapIo(bool overlap) override { m_fields.overlapIo = overlap; }
    bool getOverlapIo() override { return m_fields.overlapIo; }
    void setUsedOnly(bool usedOnly) override { m_usedOnly = usedOnly; }
    bool getUsedOnly() override { return m_usedOnly; }

private:
    SettingsFields m_fields;
    bool m_plainImage = false;
    bool m_compression = false;
    bool m_deferErrors = false;
    bool m_usedOnly = true;
};

}

BackupSettings::~BackupSettings() = default;

Ref<BackupSettings> BackupSettings::create()
{
    return Ref<BackupSettings>(new BackupSettingsImpl());
}

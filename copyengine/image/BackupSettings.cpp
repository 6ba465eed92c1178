/*
 * Builds the settings object that callers hold only as a BackupSettings reference. The four image
 * flags live here; name, comment, verify, buffer size and overlapped transfers come from
 * CommonSettings, and the two together complete the interface.
 */
#include "copyengine/image/BackupSettings.h"

#include "copyengine/image/CommonSettings.h"

namespace {

class BackupSettingsImpl final : public CommonSettings<BackupSettings> {
public:
    void setPlainImage(bool plain) override { m_plainImage = plain; }
    bool getPlainImage() override { return m_plainImage; }
    void setCompression(bool compression) override { m_compression = compression; }
    bool getCompression() override { return m_compression; }
    void setDeferErrors(bool defer) override { m_deferErrors = defer; }
    bool getDeferErrors() override { return m_deferErrors; }
    void setUsedOnly(bool usedOnly) override { m_usedOnly = usedOnly; }
    bool getUsedOnly() override { return m_usedOnly; }

private:
    bool m_plainImage = false;
    bool m_compression = false;
    bool m_deferErrors = false;
    // Starts true, unlike the other three, so a caller who wants more than the used areas must
    // clear it.
    bool m_usedOnly = true;
};

}

BackupSettings::~BackupSettings() = default;

Ref<BackupSettings> BackupSettings::create()
{
    return Ref<BackupSettings>(new BackupSettingsImpl());
}

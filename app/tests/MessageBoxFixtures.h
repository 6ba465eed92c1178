#pragma once

// What the message box tests share: a controller that writes down the calls the
// answers make, the catalogue whose text n reads "T<n>", and the fonts the build made.
#include "app/faces/CopyControl.h"
#include "app/faces/MessageAnswerControl.h"
#include "disk/Disk.h"
#include "disk/tests/support/VolumeImages.h"
#include "gui/compound/CompoundResources.h"
#include "platform/osgiffile/tests/support/KeepingFactory.h"
#include "runtime/Object.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"
#include "testsupport/ScratchDir.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class RecordingController : public Object, public CopyControl, public MessageAnswerControl {
public:
    void setupCopy(bool a, bool b, bool c, bool d) override
    {
        calls.push_back("setupCopy " + std::to_string(a) + std::to_string(b) + std::to_string(c) + std::to_string(d));
    }
    void stopCopy() override { calls.push_back("stopCopy"); }
    void resume() override { calls.push_back("resume"); }
    void stopCopyFromQuestion() override { calls.push_back("stopCopyFromQuestion"); }
    void resumeFromQuestion() override { calls.push_back("resumeFromQuestion"); }
    void showReport() override { calls.push_back("showReport"); }
    void resetSetup() override { calls.push_back("resetSetup"); }
    void finishProgram() override { calls.push_back("finishProgram"); }
    void afterCopy() override { calls.push_back("afterCopy"); }
    void removeMediaDirect() override { calls.push_back("removeMediaDirect"); }
    void adjustPartitionTables(bool showDialog, bool skip) override
    {
        calls.push_back("adjustPartitionTables " + std::to_string(showDialog) + std::to_string(skip));
    }
    void continueAfterError(bool resume) override { calls.push_back("continueAfterError " + std::to_string(resume)); }
    void finishCopy() override { calls.push_back("finishCopy"); }
    void wipeDisk(bool confirmed) override { calls.push_back("wipeDisk " + std::to_string(confirmed)); }
    void setupCancelled() override { calls.push_back("setupCancelled"); }
    void showFinalReport() override { calls.push_back("showFinalReport"); }
    void formatMedia() override { calls.push_back("formatMedia"); }
    void setLogoAnimation(bool run) override { calls.push_back("setLogoAnimation " + std::to_string(run)); }

    std::vector<std::string> calls;
};

// Makes the global catalogue one whose text n reads "T<n>".
inline void setNumberedCatalogue()
{
    constexpr uint32_t count = TextNo::catalogueSize;
    Ref<TextCatalog> catalogue = TextCatalog::create(count);
    for (uint32_t i = 0; i < count; ++i)
        catalogue->setText(i, String::create(("T" + std::to_string(i)).c_str()));
    TextCatalog::setGlobal(catalogue);
}

// The bytes of a font the build made; empty when it is missing.
inline std::string builtFont(std::string const& name)
{
    std::ifstream in(std::string(KORVANE_FONT_DIR) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The compound library's files without its icons (boxes show empty icons), with
// the fonts the build made when withFonts is set, and the library set up on them.
inline void setUpCompoundLibrary(FakeEmbeddedFiles& files, bool withFonts)
{
    files.add("window.ini", "[theme]\r\ncompound=compound.ini\r\n");
    files.add("compound.ini", "[compound]\r\n");
    if (withFonts) {
        files.add("kvx_b7.fnt", builtFont("kvx_b7.fnt"));
        files.add("kvx_n7.fnt", builtFont("kvx_n7.fnt"));
    }
    CompoundResources::setUp(Ref<KeepingFactory>(new KeepingFactory()));
}

// Puts the boot sector mkfs.fat writes for a FAT16 of `blocks` from `start` on into
// the drive there (made in dir); false when the tool or the write failed.
inline bool putFat16BootSector(TestKit::ScratchDir const& dir, Ref<Disk> const& drive, uint32_t start, uint32_t blocks)
{
    std::string const volume = dir.path("fat16");
    if (!drive || !volumetest::formatVolume(volume, { volumetest::Fs::fat16, start, blocks, start, 255, 63 }))
        return false;
    std::vector<uint8_t> const boot = volumetest::bytesAt(volume, 0, 512);
    return boot.size() == 512 && drive->write(start, 1, boot.data()) == 1;
}

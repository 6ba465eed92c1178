/*
 * Builds the surroundings of a disk test and takes them down again. Set-up resets the fake kernel,
 * installs its system information answer and fills a global text catalogue; tear-down empties the
 * device registry, the drive list and the catalogue, so that nothing global carries over to the
 * next test.
 */
#include "disk/tests/support/DiskTestEnvironment.h"

#include "disk/DriveList.h"
#include "runtime/KernelInterface.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/tests/support/FakeKernel.h"

#include <atomic>

namespace {
std::atomic<bool> g_hosted { false };
}

void DiskTest::SetUp()
{
    FakeKernel& kernel = FakeKernel::start();
    kernel.reset();
    // The flag outlives the fixture, so a hosted test would otherwise affect the one after it.
    g_hosted = false;
    // The handler reads the flag at each call, which lets setHosted take effect after set-up.
    kernel.answer(KernelCall::sysInfo,
                  [](KernelCallBlock& block) { block.result = block.sysArgs[0] == 40 && g_hosted ? 1 : 0; });
    Ref<TextCatalog> catalogue = TextCatalog::create(400);
    for (uint32_t i = 0; i < 400; ++i)
        catalogue->setText(i, String::create(("T" + std::to_string(i)).c_str()));
    TextCatalog::setGlobal(catalogue);
}

void DiskTest::TearDown()
{
    clearTestDevices();
    DriveList::replace(Ref<TList<Ref<Disk>>>());
    TextCatalog::setGlobal(Ref<TextCatalog>());
    FakeKernel::start().reset();
}

void DiskTest::setHosted(bool hosted)
{
    g_hosted = hosted;
}

std::string DiskTest::text(Ref<String> const& value)
{
    return toStd(value);
}

std::string toStd(Ref<String> const& text)
{
    if (!text)
        return "<empty>";
    std::string result(text->length(), '\0');
    text->copyTo(0, text->length(), result.data());
    return result;
}

Ref<String> str(char const* text)
{
    return String::create(text);
}

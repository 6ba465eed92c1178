#include "logwriter/TargetMenu.h"

#include "disk/Disk.h"
#include "platform/blockdev/BlockDev.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/osgraphics/Colors.h"
#include "platform/oshostdisks/W32BlockDevAdmin.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t navy = 0x000080;
constexpr uint32_t silver = 0xC0C0C0;

constexpr uint32_t hostCount = 16;
constexpr uint32_t lastUnit = 254;
char const* const usbClasses[] = { DriveNames::uhciBus, DriveNames::ohciBus, DriveNames::ehciBus };

constexpr char const* legacyFloppy = "f::Legacy Floppy Drive::/dev/floppy/0";
// "USB Floppy Drive 3 1/2 inch", the fraction as the Latin-1 byte 0xBD.
constexpr char const* usbFloppyLabel = "USB Floppy Drive 3\xBD\"";
constexpr uint32_t floppyBlocks = 2880;
constexpr uint32_t floppyBlockBytes = 512;

bool opens(Ref<String> const& name)
{
    return bool(BlockDev::create(name));
}

void append(TargetMenu::TargetList& list, Ref<String> const& entry)
{
    if (entry)
        list.ins(list.count(), entry);
}

void probeUsb(TargetMenu::TargetList& list, char const* kind, uint32_t firstUnit)
{
    bool const floppies = kind[0] == 'F';
    for (uint32_t host = 0; host < hostCount; ++host) {
        for (char const* usbClass : usbClasses) {
            for (uint32_t unit = firstUnit; unit <= lastUnit; ++unit) {
                Ref<String> name = String::create(usbClass)
                                       ->append(StrConv::str(host))
                                       ->append(kind)
                                       ->append(StrConv::str(unit, 16));
                Ref<BlockDev> device = BlockDev::create(name);
                if (!device)
                    continue;
                if (floppies) {
                    append(list, String::create("f::")->append(usbFloppyLabel)->append("::")->append(name));
                } else {
                    Ref<String> description = device->description4();
                    append(list,
                           String::create("d::USB Mass Storage Device ")
                               ->append(description ? description : String::create())
                               ->append("::")
                               ->append(name));
                }
            }
        }
    }
}

void probeHostDrives(TargetMenu::TargetList& list)
{
    Ref<W32BlockDevAdmin> admin = W32BlockDevAdmin::create();
    if (!admin)
        return;
    // The drives stay offered for the rest of the run.
    admin->start();
    for (uint32_t n = 0; n < DriveNames::hostPhysicalDiskCount; ++n) {
        Ref<String> name = DriveNames::hostPhysicalDisk(n);
        Ref<BlockDev> device = name ? BlockDev::create(name) : Ref<BlockDev>();
        // Only what the user gave is offered: the machine's own disks are the
        // host's to read, never the log writer's to write.
        Ref<Disk> drive = device ? Disk::create(device, name) : Ref<Disk>();
        if (!drive || !drive->hostGiven())
            continue;
        bool const floppy = device->blockCount() == floppyBlocks && device->blockSize() == floppyBlockBytes;
        append(list,
               String::create(floppy ? "f::Host Floppy Drive " : "d::Host Drive ")
                   ->append(StrConv::str(n))
                   ->append("::")
                   ->append(name));
    }
}

}

TargetMenu::TargetMenu(Ref<TerminalScreen> const& screen, Ref<CharPrinter> const& printer,
                       Ref<TerminalKeyboard> const& keyboard)
    : m_screen(screen)
    , m_printer(printer)
    , m_keyboard(keyboard)
{
}

Ref<TargetMenu::TargetList> TargetMenu::buildTargetList(bool hostDrives)
{
    Ref<TargetList> list = TargetList::create();
    if (!list)
        return list;
    if (opens(String::create("/dev/floppy/0")))
        append(*list, String::create(legacyFloppy));
    probeUsb(*list, "FLOPPY", 1);
    probeUsb(*list, "BD", 0);
    if (hostDrives)
        probeHostDrives(*list);
    return list;
}

int32_t TargetMenu::runTargetMenu(TargetList const& targets)
{
    m_screen->setColors(Colors::white, navy);
    m_screen->clear();
    m_printer->endl()->endl()->endl() << "  THE FOLLOWING DEVICES ARE AVAILABLE:";
    m_printer->endl()->endl();
    int32_t const count = int32_t(targets.count());
    int32_t selected = 0;
    int32_t result = -1;
    for (;;) {
        drawTargetMenu(targets, uint32_t(selected));
        KeyEvent event {};
        bool got = false;
        while ((got = m_keyboard->readEvent(&event)) && event.kind != KeyEvent::pressed) {}
        if (!got || event.code == escapeKey)
            break;
        if (event.code == enterKey || event.code == keypadEnterKey) {
            result = selected;
            break;
        }
        if (event.code == upKey)
            selected = selected == 0 ? count - 1 : selected - 1;
        else if (event.code == downKey)
            selected = selected + 1 >= count ? 0 : selected + 1;
    }
    m_screen->setColors(Colors::white, Colors::black);
    m_screen->clear();
    return result;
}

void TargetMenu::drawTargetMenu(TargetList const& targets, uint32_t selected)
{
    m_screen->setCursor(0, 5);
    for (uint32_t i = 0; i < targets.count(); ++i) {
        m_screen->setColors(Colors::white, navy);
        *m_printer << "  ";
        if (i == selected)
            m_screen->setColors(navy, Colors::white);
        Ref<TargetList> fields = splitString(targets.get(i), "::", 0);
        Ref<String> label = fields && fields->count() > 1 ? fields->get(1) : String::create();
        m_printer->width(2) << (i + 1);
        *m_printer << ": ";
        m_printer->width(70) << label;
        m_printer->endl();
        m_screen->setColors(Colors::white, navy);
    }
    m_screen->setColors(silver, navy);
    m_printer->endl() << "  Use arrow keys to change, Enter to select, Esc to abort.";
    m_printer->endl();
}

Ref<TargetMenu::TargetList> TargetMenu::splitString(Ref<String> const& text, char const* separator, uint32_t limit)
{
    Ref<TargetList> pieces = TargetList::create();
    Ref<String> needle = String::create(separator);
    if (!pieces || !text || !needle || needle->isEmpty())
        return pieces;
    uint32_t const length = text->length();
    uint32_t position = 0;
    for (;;) {
        uint32_t const found = text->find(needle, position);
        if (found >= length) {
            append(*pieces, text->sub(position));
            return pieces;
        }
        append(*pieces, text->sub(position, found - position));
        position = found + needle->length();
        if (limit != 0 && pieces->count() >= limit) {
            append(*pieces, text->sub(position));
            return pieces;
        }
    }
}

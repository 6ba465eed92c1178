/*
 * Loads install.dat into memory, then either runs the one job the command words name or loops in a
 * dialog that starts jobs on the drives found beforehand. A Session holds the view, the packet and
 * the two drive lists. Its floppy and CD jobs build a complete image in memory and pass it to
 * writeImage, while the USB job runs the UsbMedium steps in a fixed order on an existing drive. A
 * job returns true only when it got through to the end, and texts for the user are looked up in
 * the packet by id. findDrives must run before dialog, because the dialog offers what the lists
 * hold and does not search again.
 */
#include "launcher/install/Installer.h"

#include "hostkernel/devices/LinuxSysfs.h"
#include "launcher/DatPacket.h"
#include "launcher/ItemFormat.h"
#include "launcher/install/FloppyImage.h"
#include "launcher/install/InstallPacket.h"
#include "launcher/install/IsoImage.h"
#include "launcher/install/RawDrive.h"
#include "launcher/install/UsbMedium.h"
#include "platform/packetformat/PacketFormat.h"

#include <algorithm>
#include <sys/stat.h>

namespace Installer {

namespace {

// Texts of the installer packet.
namespace Text {
constexpr uint16_t title = 1000;
constexpr uint16_t exitCaption = 1004;
constexpr uint16_t errorCaption = 1006;
constexpr uint16_t confirmCaption = 1007;
constexpr uint16_t successCaption = 1009;
constexpr uint16_t idle = 1010;
constexpr uint16_t searching = 1011;
constexpr uint16_t noDrive = 1013;
constexpr uint16_t writingFloppy = 1014;
constexpr uint16_t closing = 1015;
constexpr uint16_t floppyProgress = 1016;
constexpr uint16_t floppyConfirm = 1021;
constexpr uint16_t floppyDone = 1023;
constexpr uint16_t buildFailed = 1025;
constexpr uint16_t floppyWriteFailed = 1026;
constexpr uint16_t lockFailed = 1028;
constexpr uint16_t cdConfirm = 1030;
constexpr uint16_t cdPrepareFailed = 1031;
constexpr uint16_t cdDone = 1032;
constexpr uint16_t floppyGroup = 1033;
constexpr uint16_t cdGroup = 1034;
constexpr uint16_t floppyButton = 1035;
constexpr uint16_t cdButton = 1036;
constexpr uint16_t driveEntry = 1037;
constexpr uint16_t cdWriteFailed = 1038;
constexpr uint16_t noRecorder = 1039;
constexpr uint16_t successInsert = 1040;
// Base of a row of texts: cdJob adds its stage number, so stages 0, 4, 5 and 6 show texts 1042,
// 1046, 1047 and 1048.
constexpr uint16_t cdStages = 1042;
constexpr uint16_t noFloppy = 1049;
constexpr uint16_t noRemovable = 1051;
constexpr uint16_t usbButton = 1052;
constexpr uint16_t usbCannotOpen = 1053;
constexpr uint16_t usbConfirm = 1061;
constexpr uint16_t usbDone = 1069;
constexpr uint16_t usbSuccess = 1072;
constexpr uint16_t usbGroup = 1073;
constexpr uint16_t usbWritingMbr = 1074;
constexpr uint16_t replaceBootCode = 1079;
constexpr uint16_t switchedOff = 1080;
constexpr uint16_t targetPrompt = 1029;
}

// The path is what a job opens, the label is what the dialog shows.
struct Drive {
    std::string path;
    std::string label;
};

class Session {
public:
    Session(InstallView& view, InstallPacket packet, std::FILE* trace)
        : m_view(view)
        , m_packet(std::move(packet))
        , m_trace(trace)
    {
    }

    // A text missing from the packet comes back empty, so it shows as a blank and stops nothing.
    std::string text(uint16_t id) const { return m_packet.text(id); }
    std::string format(uint16_t id, std::vector<std::string> const& values) const
    {
        return formatItem(text(id), values);
    }
    // 0x40 is the character before 'A', so drive number 1 gives "A".
    std::string firstFloppyLetter() const { return std::string(1, char(0x40 + m_firstFloppy)); }

    void findDrives(bool anyDrive);
    int dialog();
    bool floppyJob(std::string const& target, bool confirmFirst);
    bool cdJob(std::string const& target, bool confirmFirst);
    bool usbJob(std::string const& drive, bool confirmFirst);

private:
    void error(uint16_t id) { m_view.message(InstallView::Message::error, text(Text::errorCaption), text(id)); }
    void idle() { m_view.status(format(Text::idle, { firstFloppyLetter() })); }
    // Writes the image to the target in pieces, with progress; false after an
    // error box (lockText when the target cannot be taken, writeText when a piece fails).
    bool writeImage(std::string const& target, std::vector<uint8_t> const& image, uint64_t driveBytes,
                    uint32_t pieceBytes, uint16_t lockText, uint16_t writeText, bool floppyProgress);

    // Held by reference, so the view must outlive the session.
    InstallView& m_view;
    // Owned by the session, because the CD file list points at item bytes inside it while an image
    // is built.
    InstallPacket m_packet;
    // May be null; the builders then write no trace.
    std::FILE* m_trace;
    std::vector<Drive> m_floppies;
    std::vector<Drive> m_removables;
    uint32_t m_firstFloppy = 1;
};

std::vector<Drive> floppyDrives()
{
    std::vector<Drive> drives;
    for (char const* path : { "/dev/fd0", "/dev/fd1" }) {
        struct stat status {};
        // Only a block device counts, so a missing node or a plain file under this name is passed
        // over.
        if (stat(path, &status) == 0 && S_ISBLK(status.st_mode))
            drives.push_back({ path, path });
    }
    return drives;
}

// Removable whole disks (all disks with anyDrive) that hold neither the system
// nor anything mounted or in use.
std::vector<Drive> removableDrives(bool anyDrive)
{
    HostKernel::LinuxSysfs sysfs;
    std::set<std::string> const system = sysfs.rootDisks();
    std::vector<Drive> drives;
    for (HostKernel::SysfsDisk const& disk : sysfs.wholeDisks()) {
        // anyDrive lifts only the removable test; the other two exclusions hold in either case.
        if ((!disk.removable && !anyDrive) || system.count(disk.name) || sysfs.isInUse(disk))
            continue;
        std::string label = "/dev/" + disk.name;
        // With vendor "V" and model "M", sdb is shown as "/dev/sdb (V M)", and without a vendor as
        // "/dev/sdb (M)". A vendor without a model is not shown.
        if (!disk.model.empty())
            label += " (" + disk.vendor + (disk.vendor.empty() ? "" : " ") + disk.model + ")";
        drives.push_back({ "/dev/" + disk.name, label });
    }
    return drives;
}

void Session::findDrives(bool anyDrive)
{
    // Set before the scan, so the view can show it while the disks are looked up; the result
    // replaces it below.
    m_view.status(text(Text::searching));
    m_floppies = floppyDrives();
    m_removables = removableDrives(anyDrive);
    if (m_floppies.empty() && m_removables.empty())
        m_view.status(text(Text::noDrive));
    else
        idle();
}

bool Session::writeImage(std::string const& target, std::vector<uint8_t> const& image, uint64_t driveBytes,
                         uint32_t pieceBytes, uint16_t lockText, uint16_t writeText, bool floppyProgress)
{
    // An empty drive means the target was refused, with the reason in refusal. It is shown below
    // the general text together with the target's name.
    RawDrive drive = rawDriveOpenTarget(target);
    if (drive.empty()) {
        m_view.message(InstallView::Message::error, text(Text::errorCaption),
                       text(lockText) + "\n" + target + ": " + drive.refusal);
        return false;
    }
    // A device may get less than the image, a file gets all of it. With 10 used cylinders a floppy
    // drive receives 10 * 18432 = 184320 bytes, while a file receives the full 1474560.
    uint64_t const bytes = drive.isDevice ? std::min<uint64_t>(driveBytes, image.size()) : image.size();
    // A device too short for the data fails here. The loop tests written first, so not even the
    // first piece goes out to it.
    bool written = !drive.isDevice || drive.length >= bytes;
    // Rounded up so that a partial last piece counts. An image of 2.5 MiB in pieces of 1 MiB makes
    // 3 pieces, the last one 524288 bytes long.
    uint32_t const pieces = uint32_t((bytes + pieceBytes - 1) / pieceBytes);
    for (uint32_t i = 0; written && i < pieces; ++i) {
        uint64_t const offset = uint64_t(i) * pieceBytes;
        uint32_t const length = uint32_t(std::min<uint64_t>(pieceBytes, bytes - offset));
        // The piece is passed as one element, so a result of 1 means it was written whole. Each
        // piece seeks to its own offset and does not rely on where the last write ended. A failure
        // ends the loop through written.
        written = rawDriveSeek(drive, int64_t(offset), 0) == 0
            && rawDriveWrite(image.data() + offset, length, 1, drive) == 1;
        if (floppyProgress)
            m_view.status(format(Text::floppyProgress, { std::to_string(i + 1), std::to_string(pieces) }));
        m_view.progress(i + 1, pieces);
    }
    // Closed before the error box, so the target is not held open while the message is up.
    rawDriveClose(drive);
    if (!written)
        error(writeText);
    return written;
}

// Runs the floppy job from question to success box. False covers a declined question, a failed
// build and a failed write; only the last two show an error box.
bool Session::floppyJob(std::string const& target, bool confirmFirst)
{
    if (confirmFirst && !m_view.confirm(text(Text::confirmCaption), text(Text::floppyConfirm)))
        return false;
    m_view.status(text(Text::writingFloppy));
    std::vector<uint8_t> image;
    bool done = false;
    // The whole image is built before the target is opened, so a failed build leaves the target
    // untouched.
    if (FloppyImage::buildFloppyImage(image, m_packet, std::time(nullptr), m_trace) != FloppyImage::built) {
        error(Text::buildFailed);
    } else {
        // A drive gets the cylinders up to the first one of filler only.
        uint64_t const driveBytes = uint64_t(FloppyImage::usedCylinders(image)) * FloppyImage::cylinderBytes;
        // Pieces are one cylinder long, so the progress text counts cylinders, up to 80 for a file
        // target.
        done = writeImage(target, image, driveBytes, FloppyImage::cylinderBytes, Text::lockFailed,
                          Text::floppyWriteFailed, true);
    }
    if (done)
        m_view.message(InstallView::Message::information, text(Text::successCaption),
                       format(Text::floppyDone, { text(Text::successInsert), firstFloppyLetter() }));
    return done;
}

bool Session::cdJob(std::string const& target, bool confirmFirst)
{
    if (confirmFirst && !m_view.confirm(text(Text::confirmCaption), text(Text::cdConfirm)))
        return false;
    // Shows the status text of stage n and sets the bar to position out of 10. During the write,
    // writeImage moves the same bar on a scale of its own, counted in pieces.
    auto stage = [this](uint32_t n, uint32_t position) {
        m_view.status(text(uint16_t(Text::cdStages + n)));
        m_view.progress(position, 10);
    };
    stage(0, 0);
    std::vector<uint8_t> image;
    bool done = false;
    if (IsoImage::buildIsoImage(image, m_packet, std::time(nullptr), m_trace) != IsoImage::built) {
        error(Text::cdPrepareFailed);
    } else {
        stage(4, 3);
        stage(5, 5);
        // The drive size passed is the image size, so a device gets the whole image just as a file
        // does. Refusal and write failure share one text here.
        done = writeImage(target, image, image.size(), 1u << 20, Text::cdWriteFailed, Text::cdWriteFailed, false);
    }
    if (done) {
        stage(6, 10);
        m_view.message(InstallView::Message::information, text(Text::successCaption),
                       format(Text::cdDone, { text(Text::successInsert), firstFloppyLetter() }));
    }
    // Clears the bar after success and failure alike.
    m_view.progress(0, 10);
    return done;
}

bool Session::usbJob(std::string const& drive, bool confirmFirst)
{
    if (confirmFirst && !m_view.confirm(text(Text::confirmCaption), text(Text::usbConfirm)))
        return false;
    struct Step {
        uint16_t status;
        std::vector<uint16_t> texts; // the text of result r at r - 1
    };
    // Carries the result of usbLocateLoader to usbWriteLoadRecord, so these two steps must stay in
    // this order.
    UsbMedium::LoadRecord record {};
    // Taken once, so the loader and the kernel map are given the same time.
    std::time_t const now = std::time(nullptr);
    // Turns a step's result into an error box and tells whether to stop. Zero goes on, and result
    // r shows the text at r - 1: result 3 of usbWriteVbr shows 1056, while a result of 9 is beyond
    // its table and shows 1053. The test for at least 1 comes before the cast, so a negative
    // result cannot turn into a huge index.
    auto fails = [&](int result, std::vector<uint16_t> const& texts) {
        if (result == 0)
            return false;
        // Results without a text of their own report the drive as not writable.
        uint16_t const id = result >= 1 && size_t(result) <= texts.size() ? texts[size_t(result - 1)]
                                                                          : Text::usbCannotOpen;
        error(id);
        return true;
    };
    bool done = false;
    // A loop that runs once, so that a failed step can break out to the common return. Steps
    // already finished are not undone, so a failure midway leaves the drive partly changed.
    do {
        if (fails(UsbMedium::usbCheckDrive(drive), { 1053, 1070 }))
            break;
        m_view.status(text(1062));
        m_view.status(text(1063));
        if (fails(UsbMedium::usbDeleteOldLoader(drive), { 1053 }))
            break;
        m_view.status(text(1064));
        // The position in the table is what counts, so the repeated 1053 entries must stay: they
        // hold the places of results 1, 4 and 5.
        if (fails(UsbMedium::usbWriteLoader(drive, m_packet, now), { 1053, 1054, 1071, 1053, 1053, 1085 }))
            break;
        m_view.status(text(1065));
        if (fails(UsbMedium::usbWriteKernelMap(drive, m_packet, now,
                                               [this](uint32_t percent) { m_view.progress(percent, 100); }),
                  { 1053 }))
            break;
        m_view.status(text(1066));
        if (fails(UsbMedium::usbWriteVbr(drive, m_packet), { 1053, 1055, 1056, 1083, 1084 }))
            break;
        m_view.status(text(1067));
        if (fails(UsbMedium::usbLocateLoader(drive, record), { 1053, 1054, 1057, 1058, 1059, 1060 }))
            break;
        m_view.status(text(1068));
        if (fails(UsbMedium::usbWriteLoadRecord(drive, record), { 1053 }))
            break;
        m_view.status(text(Text::usbWritingMbr));
        // Handed over as a callback, so usbWriteMbr itself decides whether and when the question
        // is put to the user.
        auto mayReplace = [this] { return m_view.ask(text(Text::confirmCaption), text(Text::replaceBootCode)); };
        if (fails(UsbMedium::usbWriteMbr(drive, m_packet, mayReplace), { 1053, 1075, 1076, 1077, 1078, 1081, 1082 }))
            break;
        m_view.status(text(Text::usbDone));
        m_view.message(InstallView::Message::information, text(Text::successCaption),
                       format(Text::usbSuccess, { text(Text::successInsert), firstFloppyLetter() }));
        // Reached only when no step broke out.
        done = true;
    } while (false);
    return done;
}

int Session::dialog()
{
    // Each known mode word leaves one medium on and switches off the other two; "cd" and "cdonly"
    // act alike. A missing or unknown word matches none of the tests, so all three media stay on.
    std::string const mode = text(InstallItem::modeWord);
    bool const floppyOn = mode != "cd" && mode != "cdonly" && mode != "usb";
    bool const cdOn = mode != "floppy" && mode != "usb";
    bool const usbOn = mode != "cd" && mode != "cdonly" && mode != "floppy";
    // Keeps the order of the drives, so the index of a picked entry is also the index into the
    // drive list.
    auto entries = [this](std::vector<Drive> const& drives) {
        std::vector<std::string> lines;
        for (Drive const& drive : drives)
            lines.push_back(format(Text::driveEntry, { drive.label }));
        return lines;
    };
    for (;;) {
        std::vector<std::string> const floppyEntries = floppyOn ? entries(m_floppies) : std::vector<std::string>();
        std::vector<std::string> const usbEntries = usbOn ? entries(m_removables) : std::vector<std::string>();
        // Gives the text for one medium's line: the switched-off text, the placeholder when there
        // is no entry, or the entries joined with ", ".
        auto box = [this](std::vector<std::string> const& shown, bool on, uint16_t placeholder) {
            if (!on)
                return text(Text::switchedOff);
            std::string joined;
            for (std::string const& entry : shown)
                joined += (joined.empty() ? "" : ", ") + entry;
            return shown.empty() ? text(placeholder) : joined;
        };
        // Without a recorder interface the CD and floppy images can still go to files.
        std::vector<std::string> lines = {
            text(Text::floppyGroup) + ": " + box(floppyEntries, floppyOn, Text::noFloppy),
            text(Text::cdGroup) + ": " + box({}, cdOn, Text::noRecorder),
            text(Text::usbGroup) + ": " + box(usbEntries, usbOn, Text::noRemovable),
        };
        // The order is fixed by the code below, which takes button 0 as floppy, 1 as CD, 2 as USB
        // and 3 as exit. USB also needs a drive in the list, because it has no file target to fall
        // back on.
        std::vector<InstallView::Button> buttons = {
            { 'f', text(Text::floppyButton), floppyOn },
            { 'c', text(Text::cdButton), cdOn },
            { 'u', text(Text::usbButton), usbOn && !usbEntries.empty() },
            { 'x', text(Text::exitCaption), true },
        };
        int const pressed = m_view.choose(text(Text::title), lines, buttons);
        // A negative result, with no button chosen, ends the dialog just as the exit button does.
        if (pressed < 0 || pressed == 3) {
            m_view.status(text(Text::closing));
            return 0;
        }
        if (pressed == 0) {
            // With no drive picked, the user is asked for a path instead. An empty path starts no
            // job and leads back to the dialog.
            int const chosen = m_view.pick(text(Text::floppyGroup), floppyEntries);
            std::string target = chosen >= 0 ? m_floppies[size_t(chosen)].path
                                             : m_view.askPath(text(Text::targetPrompt));
            if (!target.empty())
                floppyJob(target, true);
        } else if (pressed == 1) {
            std::string target = m_view.askPath(text(Text::targetPrompt));
            if (!target.empty())
                cdJob(target, true);
        } else {
            // No pick means no job here; a path is not asked for.
            int const chosen = m_view.pick(text(Text::usbGroup), usbEntries);
            if (chosen >= 0)
                usbJob(m_removables[size_t(chosen)].path, true);
        }
        // Back in the dialog, the next medium can be chosen; a job the command
        // line chose ends the installer on its own outcome instead.
        idle();
    }
}

}

// Only the first word decides. "floppy" without a target is scripted too, and runInstaller then
// answers it with 2 instead of opening the dialog.
bool isScripted(std::vector<std::string> const& words)
{
    return !words.empty() && (words[0] == "floppy" || words[0] == "iso" || words[0] == "usb");
}

int runInstaller(std::vector<std::string> const& words, InstallView& view, std::FILE* trace)
{
    bool anyDrive = false;
    if (isScripted(words)) {
        // sizeof counts the closing zero of the prefix, which is no part of the word. The word
        // "--drive:/dev/sdb" names a drive, the bare prefix does not.
        size_t const prefixLength = sizeof rawDrivePrefix - 1;
        bool const driveNamed = words.size() == 2 && words[1].compare(0, prefixLength, rawDrivePrefix) == 0
            && words[1].size() > prefixLength;
        // Checked before the packet is opened, so unusable words return 2 whether or not
        // install.dat is there. Floppy and CD take a file or a drive, USB only a drive.
        if (words.size() != 2 || words[1].empty() || (words[0] == "usb" && !driveNamed))
            return 2;
    } else {
        // The dialog looks only at the first word: "nocd" (no recorder search,
        // which this host has none of anyway) or "any" (fixed drives too).
        anyDrive = !words.empty() && words[0] == "any";
    }

    int const handle = datOpen("install.dat", true, PacketFormat::installerTag);
    InstallPacket packet;
    // load runs only on a valid handle.
    bool const loaded = handle != datInvalidHandle && InstallPacket::load(handle, packet);
    // Fetches the pending packet error and drops it, since loaded alone decides what follows. The
    // same is done after the close.
    datLastError();
    if (handle != datInvalidHandle) {
        datClose(handle);
        datLastError();
    }
    // These texts stand in the code because the packet that holds the others could not be read.
    if (!loaded) {
        view.message(InstallView::Message::error, "Error: Could not find INSTALL.DAT",
                     "Please extract all contents of the ZIP file to an empty folder and start INSTALL.EXE directly "
                     "from this folder.\nDo not start INSTALL.EXE out of the application window of your compression "
                     "software.");
        return 1;
    }
    // The packet file is already closed here; the session works from the items in memory.
    Session session(view, std::move(packet), trace);
    // Only the dialog needs the drive lists, so a scripted job runs without a search.
    if (!isScripted(words)) {
        session.findDrives(anyDrive);
        return session.dialog();
    }
    bool done = false;
    // Floppy and CD pass the word on as typed, with any prefix, for rawDriveOpenTarget to
    // interpret. The USB steps take the bare path, so the prefix is cut off for them.
    if (words[0] == "floppy")
        done = session.floppyJob(words[1], false);
    else if (words[0] == "iso")
        done = session.cdJob(words[1], false);
    else
        done = session.usbJob(words[1].substr(sizeof rawDrivePrefix - 1), false);
    return done ? 0 : 1;
}

}

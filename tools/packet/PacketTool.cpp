// korvane-packet: builds the packets of choice.
//
//   korvane-packet [--image-dir DIR]... [--image-list FILE]... [--files DIR]...
//                  [--file NAME=PATH]... [--chooser-items FILE] [--chooser-item ID=PATH]...
//                  [--installer-items FILE --volume-boot-code FILE --master-boot-code FILE
//                   --medium-file NAME=PATH... [--installer-output FILE]]
//                  [--addon-output FILE] [--executable FILE --output FILE]
//
// The add-on packet holds every regular file of each image directory, each
// image named in an image list (one path a line, as the system build writes
// its product images) and, under their own names, every file below each
// --files directory, plus the single files given. --addon-output writes it as a file of its own (what
// "choice --packet FILE" reads); --executable and --output append the chooser
// packet (items from a text file of "ID text" lines, and whole files as the
// items --chooser-item names, such as the application icon) and the add-on packet to
// a copy of the executable, with the packet directory and trailer.
//
// The installer packet (INST, "install.dat") holds the texts of --installer-items,
// the boot medium's files (--medium-file, in order: each a file of the CD, and
// README.TXT, KERNEL.MAP and BOOTLDR.SYS also in their items of their own), the
// volume and master boot code, and the boot floppy's system area made around the
// volume boot code. --installer-output writes it as a file of its own; with
// --output it is appended to the executable too.
#include "launcher/install/FloppyImage.h"
#include "launcher/install/InstallPacket.h"
#include "platform/packetformat/PacketFormat.h"
#include "tools/packet/PacketWriter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The command line as parseOptions leaves it. An empty member means the option was not given, and
// main decides by that which steps to run. Repeatable options pile up in the order given, while a
// repeated single option keeps its last value. In the pairs, first is the name or id before the
// '=' and second is the path.
struct Options {
    std::vector<std::string> imageDirs;
    std::vector<std::string> imageLists;
    std::vector<std::string> fileDirs;
    std::vector<std::pair<std::string, std::string>> files;
    std::string chooserItems;
    std::vector<std::pair<std::string, std::string>> chooserFiles;
    std::string installerItems;
    std::string volumeBootCode;
    std::string masterBootCode;
    std::vector<std::pair<std::string, std::string>> mediumFiles;
    std::string installerOutput;
    std::string addonOutput;
    std::string executable;
    std::string output;
};

// Returns the exit status, so main can report and leave in one statement.
int fail(std::string const& message)
{
    std::fprintf(stderr, "korvane-packet: %s\n", message.c_str());
    return 1;
}

// Replaces whatever bytes held. An empty file is a success with no bytes, so callers must go by
// the result and not by the size.
bool readFile(std::string const& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes to a ".part" file and renames it over the target, so when opening or writing is seen to
// fail, a file already at path stays as it was.
bool writeFile(std::string const& path, std::vector<uint8_t> const& bytes, bool executable)
{
    // The temporary lies in the target's directory because rename cannot move a file across file
    // systems.
    std::string temporary = path + ".part";
    {
        // The inner block ends the stream's life, so its buffer is flushed and the file closed
        // before chmod and rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out)
            return false;
    }
    // Done before the rename, so the file already has its execute permission when it appears under
    // its final name.
    if (executable)
        chmod(temporary.c_str(), 0755);
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Every option takes exactly one value, so arguments are consumed in pairs, and a lone last one
// fails before its name is even looked at. The combinations are checked after the loop, which lets
// options come in any order. No file is opened here.
bool parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc) {
            error = option + " needs a value";
            return false;
        }
        std::string value = argv[++i];
        if (option == "--image-dir")
            options.imageDirs.push_back(value);
        else if (option == "--image-list")
            options.imageLists.push_back(value);
        else if (option == "--files")
            options.fileDirs.push_back(value);
        else if (option == "--file") {
            // The first '=' splits, so the path may contain more of them: "A=b=c" gives the name
            // "A" and the path "b=c". An empty name, as in "=b", is refused.
            size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0) {
                error = "--file takes NAME=PATH, not " + value;
                return false;
            }
            options.files.push_back({ value.substr(0, equals), value.substr(equals + 1) });
        } else if (option == "--medium-file") {
            size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0) {
                error = "--medium-file takes NAME=PATH, not " + value;
                return false;
            }
            options.mediumFiles.push_back({ value.substr(0, equals), value.substr(equals + 1) });
        } else if (option == "--chooser-item") {
            size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0) {
                error = "--chooser-item takes ID=PATH, not " + value;
                return false;
            }
            options.chooserFiles.push_back({ value.substr(0, equals), value.substr(equals + 1) });
        } else if (option == "--installer-items")
            options.installerItems = value;
        else if (option == "--volume-boot-code")
            options.volumeBootCode = value;
        else if (option == "--master-boot-code")
            options.masterBootCode = value;
        else if (option == "--installer-output")
            options.installerOutput = value;
        else if (option == "--chooser-items")
            options.chooserItems = value;
        else if (option == "--addon-output")
            options.addonOutput = value;
        else if (option == "--executable")
            options.executable = value;
        else if (option == "--output")
            options.output = value;
        else {
            error = "unknown option " + option;
            return false;
        }
    }
    // True when exactly one of the two was given.
    if (options.executable.empty() != options.output.empty()) {
        error = "--executable and --output go together";
        return false;
    }
    if (!options.installerOutput.empty() && options.installerItems.empty()) {
        error = "--installer-output needs --installer-items";
        return false;
    }
    if (!options.installerItems.empty() && (options.volumeBootCode.empty() || options.masterBootCode.empty())) {
        error = "the installer packet needs --volume-boot-code and --master-boot-code";
        return false;
    }
    // --installer-output does not count as an output here: an add-on file or an executable has to
    // be asked for as well.
    if (options.addonOutput.empty() && options.output.empty()) {
        error = "nothing to write: give --addon-output or --executable and --output";
        return false;
    }
    return true;
}

// Regular files of a directory (below it when deep), sorted by path.
bool listFiles(std::string const& directory, bool deep, std::vector<fs::path>& paths, std::string& error)
{
    std::error_code code;
    // The error_code overload turns a missing path into a plain false instead of an exception.
    if (!fs::is_directory(directory, code)) {
        error = "not a directory: " + directory;
        return false;
    }
    std::vector<fs::path> found;
    if (deep) {
        for (auto const& entry : fs::recursive_directory_iterator(directory, code))
            if (entry.is_regular_file())
                found.push_back(entry.path());
    } else {
        for (auto const& entry : fs::directory_iterator(directory, code))
            if (entry.is_regular_file())
                found.push_back(entry.path());
    }
    if (code) {
        error = "cannot list " + directory + ": " + code.message();
        return false;
    }
    // Directory iteration has no defined order; sorting makes the packet's file order the same for
    // the same files. Only this directory's files are sorted, and they are then appended, so
    // directories keep their order from the command line.
    std::sort(found.begin(), found.end());
    paths.insert(paths.end(), found.begin(), found.end());
    return true;
}

// The image paths of a list, one a line; blank lines are skipped.
bool readImageList(std::string const& path, std::vector<fs::path>& paths, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the '\r' of a CRLF line end in place; kept, it would become part of the
        // path.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The path is taken as it stands, so a relative one is resolved against the tool's working
        // directory, not the list's.
        if (!line.empty())
            paths.push_back(line);
    }
    // getline also stops at a normal end of file, so only the bad bit marks a read error.
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// "ID text" lines; blank lines and lines starting with '#' are skipped.
bool readChooserItems(std::string const& path, std::vector<PacketWriter::DatItem>& items, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    // Skipped lines are counted too, since continue still runs the increment, so the error message
    // names the real line of the file.
    for (unsigned number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first space separates: "12  Hi" gives id 12 and the text " Hi", with its second
        // space kept. A line holding just "12" finds no space and gives an item with empty text.
        size_t blank = line.find(' ');
        std::string id = line.substr(0, blank);
        char* end = nullptr;
        unsigned long value = std::strtoul(id.c_str(), &end, 10);
        // strtoul stops at the first character it cannot use, so "12x" leaves end on the 'x' and
        // is refused. An empty id, from a line starting with a space, would parse as 0 and needs
        // its own test. 70000 fails the range, and so does "-5", which strtoul wraps to a huge
        // value.
        if (id.empty() || *end != 0 || value > 0xFFFF) {
            error = path + ":" + std::to_string(number) + ": an item id from 0 to 65535 comes first";
            return false;
        }
        std::string text = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        // The text is stored as its bytes, with no terminating zero.
        items.push_back({ uint16_t(value), std::vector<uint8_t>(text.begin(), text.end()) });
    }
    return true;
}

// The installer packet of the options.
bool installerPacket(Options const& options, std::vector<uint8_t>& packet, std::string& error)
{
    // The items go in as texts first, then boot code and system area, then the medium's files.
    // readChooserItems serves here too, as the installer's texts have the same line format.
    std::vector<PacketWriter::DatItem> items;
    if (!readChooserItems(options.installerItems, items, error))
        return false;
    std::vector<uint8_t> volumeCode;
    std::vector<uint8_t> masterCode;
    if (!readFile(options.volumeBootCode, volumeCode) || !readFile(options.masterBootCode, masterCode)) {
        error = "cannot read the boot code";
        return false;
    }
    std::vector<uint8_t> systemArea = FloppyImage::systemArea(volumeCode);
    // An empty system area is taken to mean that the volume boot code did not fit. A master boot
    // record has room for 440 bytes of code before its disk signature and partition table.
    if (systemArea.empty() || masterCode.size() > 440) {
        error = "the boot code is too long";
        return false;
    }
    items.push_back({ InstallItem::volumeBootCode, volumeCode });
    items.push_back({ InstallItem::masterBootCode, masterCode });
    items.push_back({ InstallItem::floppySystemArea, systemArea });
    // Bounds the index that is added to both base ids below.
    if (options.mediumFiles.size() > InstallItem::cdFileLimit) {
        error = "too many medium files";
        return false;
    }
    // Names are matched exactly, so "readme.txt" would get only the numbered items and none of its
    // own.
    std::map<std::string, uint16_t> const ownItems = { { "README.TXT", InstallItem::readme },
                                                       { "KERNEL.MAP", InstallItem::kernelMap },
                                                       { "BOOTLDR.SYS", InstallItem::bootLoader } };
    for (size_t i = 0; i < options.mediumFiles.size(); ++i) {
        auto const& [name, path] = options.mediumFiles[i];
        std::vector<uint8_t> data;
        if (!readFile(path, data)) {
            error = "cannot read " + path;
            return false;
        }
        // The shared index ties a name to its data: the third file, i = 2, has its name at
        // firstCdFileName + 2 and its data at firstCdFileData + 2.
        items.push_back({ uint16_t(InstallItem::firstCdFileName + i), std::vector<uint8_t>(name.begin(), name.end()) });
        items.push_back({ uint16_t(InstallItem::firstCdFileData + i), data });
        auto own = ownItems.find(name);
        // These files are stored twice, once in the numbered range and once under the fixed id.
        if (own != ownItems.end())
            items.push_back({ own->second, data });
    }
    packet = PacketWriter::datPacket(items, error);
    return !packet.empty();
}

}

// Builds the add-on packet, then the installer packet, then the executable. The first failure ends
// the run with status 1, but a file written by an earlier step stays in place.
int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error))
        return fail(error);

    std::vector<PacketWriter::AddonFile> files;
    // Reads a whole file into the list under the given name. On failure it sets the shared error,
    // which the caller then passes to fail.
    auto add = [&](std::string const& name, std::string const& path) {
        PacketWriter::AddonFile file { name, {} };
        if (!readFile(path, file.data)) {
            error = "cannot read " + path;
            return false;
        }
        files.push_back(std::move(file));
        return true;
    };
    // Pairs each directory list with whether to descend: image directories are read flat, --files
    // directories with everything below them. Pointers avoid copying the lists into the pairs.
    for (auto const& [dirs, deep] :
         { std::pair { &options.imageDirs, false }, std::pair { &options.fileDirs, true } }) {
        for (std::string const& directory : *dirs) {
            std::vector<fs::path> paths;
            if (!listFiles(directory, deep, paths, error))
                return fail(error);
            // Only the last path component is stored: "dir/a/logo.gif" becomes "logo.gif". Files
            // of the same name from different directories are both handed to PacketWriter.
            for (fs::path const& path : paths)
                if (!add(path.filename().string(), path.string()))
                    return fail(error);
        }
    }
    for (std::string const& list : options.imageLists) {
        std::vector<fs::path> paths;
        if (!readImageList(list, paths, error))
            return fail(error);
        for (fs::path const& path : paths)
            if (!add(path.filename().string(), path.string()))
                return fail(error);
    }
    for (auto const& [name, path] : options.files)
        if (!add(name, path))
            return fail(error);

    // Built whichever output was asked for, since the separate file and the executable both take
    // it. An empty result means failure, with the reason in error.
    std::vector<uint8_t> addon = PacketWriter::addonPacket(files, error);
    if (addon.empty())
        return fail(error);
    if (!options.addonOutput.empty() && !writeFile(options.addonOutput, addon, false))
        return fail("cannot write " + options.addonOutput);

    // Stays empty without --installer-items, which is what later keeps it out of the executable.
    std::vector<uint8_t> installer;
    if (!options.installerItems.empty()) {
        if (!installerPacket(options, installer, error))
            return fail(error);
        if (!options.installerOutput.empty() && !writeFile(options.installerOutput, installer, false))
            return fail("cannot write " + options.installerOutput);
    }

    if (!options.output.empty()) {
        // The executable is worked on in memory, so the input file is read in full before anything
        // is written.
        std::vector<uint8_t> executable;
        if (!readFile(options.executable, executable))
            return fail("cannot read " + options.executable);
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> packets;
        if (!options.chooserItems.empty()) {
            std::vector<PacketWriter::DatItem> items;
            if (!readChooserItems(options.chooserItems, items, error))
                return fail(error);
            for (auto const& [id, path] : options.chooserFiles) {
                char* end = nullptr;
                unsigned long value = std::strtoul(id.c_str(), &end, 10);
                // Unlike in readChooserItems, an empty id needs no test: parseOptions has already
                // refused a value that starts with '='.
                if (*end != 0 || value > 0xFFFF)
                    return fail("--chooser-item: an item id from 0 to 65535 comes first, not " + id);
                PacketWriter::DatItem item { uint16_t(value), {} };
                if (!readFile(path, item.data))
                    return fail("cannot read " + path);
                // Whole-file items follow the text items in the same packet.
                items.push_back(std::move(item));
            }
            std::vector<uint8_t> chooser = PacketWriter::datPacket(items, error);
            if (chooser.empty())
                return fail(error);
            // The tag travels with each packet to tell its kind. The order is chooser, installer,
            // add-on, with the first two present only when their item files were given.
            packets.push_back({ PacketFormat::chooserTag, std::move(chooser) });
        }
        if (!installer.empty())
            packets.push_back({ PacketFormat::installerTag, std::move(installer) });
        // The add-on bytes can be moved away because their separate file, if wanted, has already
        // been written.
        packets.push_back({ PacketFormat::addonTag, std::move(addon) });
        if (!PacketWriter::appendPackets(executable, packets, error))
            return fail(error);
        // readFile carries over the bytes but not the file mode, so the execute permission has to
        // be set anew.
        if (!writeFile(options.output, executable, true))
            return fail("cannot write " + options.output);
    }
    return 0;
}

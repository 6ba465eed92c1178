// The loader service on the real host kernel: a packet of fixture images (and
// broken variants of them), the server on its own thread, and test threads that
// are kernel processes of their own, asking over "/binary" and calling the code
// they were given. Program starts are recorded instead of made.
#include "hostkernel/tests/support/TestAttach.h"
#include "loader/pe/PeFile.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/server/BinaryClient.h"
#include "loader/server/BinaryServer.h"
#include "loader/server/PeImage.h"
#include "loader/server/PeManager.h"
#include "loader/server/SymbolTable.h"
#include "platform/loaderproto/BinaryChannel.h"
#include "platform/loaderproto/BinaryProtocol.h"
#include "platform/loaderproto/StartBlock.h"
#include "platform/loaderproto/StartBlockStream.h"
#include "platform/loaderproto/Words.h"
#include "runtime/ByteOrder.h"
#include "runtime/ChnLink.h"
#include "runtime/Debug.h"
#include "runtime/KernelCall.h"
#include "runtime/OutMsg.h"
#include "runtime/Proc.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"
#include "testsupport/ScratchDir.h"
#include "tools/packet/PacketWriter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Same-length replacement of every occurrence.
Bytes replaced(Bytes bytes, std::string const& from, std::string const& to)
{
    // The text is overwritten in place, so equal lengths keep every offset and address in the
    // image valid.
    EXPECT_EQ(from.size(), to.size());
    auto at = bytes.begin();
    bool found = false;
    // The search resumes at the place just written, so from and to must differ or the same match
    // would be found without end.
    while ((at = std::search(at, bytes.end(), from.begin(), from.end())) != bytes.end()) {
        std::copy(to.begin(), to.end(), at);
        found = true;
    }
    EXPECT_TRUE(found) << from;
    return bytes;
}

// The library with one relocation entry of type 10.
Bytes withBadRelocation(Bytes bytes)
{
    PeFile pe;
    EXPECT_EQ(pe.parse(bytes.data(), uint32_t(bytes.size())), PeError::none);
    // The first 8 bytes of a relocation block are its page address and size; the 16-bit entries
    // follow.
    uint32_t entry = fileOffsetOf(pe, pe.directoryRva(PeFile::directoryBaseRelocation)) + 8;
    // The type is the top 4 bits of the entry, which lie in its second byte. An entry 0x3010 is
    // stored as 10 30 and becomes 10 A0, that is type 10 with the page offset 0x010 kept.
    bytes[entry + 1] = uint8_t((bytes[entry + 1] & 0x0F) | 0xA0);
    return bytes;
}

void putLe32(Bytes& bytes, uint32_t at, uint32_t value)
{
    // Low byte first: 0x11223344 is stored as 44 33 22 11. The caller makes sure that at + 3 lies
    // within the bytes.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

uint32_t peHeader(Bytes const& bytes)
{
    // The DOS header holds the file offset of the PE signature at 0x3C, little-endian.
    return bytes[0x3C] | bytes[0x3D] << 8 | bytes[0x3E] << 16 | uint32_t(bytes[0x3F]) << 24;
}

// The image with VirtualSize 0 in its last section's header.
Bytes withLastSectionEmpty(Bytes bytes)
{
    PeFile pe;
    EXPECT_EQ(pe.parse(bytes.data(), uint32_t(bytes.size())), PeError::none);
    // Section headers are 40 bytes each and VirtualSize is at offset 8. With 5 sections the field
    // lies 40 * 4 + 8 = 168 bytes into the table.
    putLe32(bytes, pe.sectionTableOffset() + 40 * (pe.sectionCount() - 1) + 8, 0);
    return bytes;
}

// The image without an export directory.
Bytes withoutExports(Bytes bytes)
{
    // The signature takes 4 bytes, the file header 20, and the data directories of a PE32 image
    // start 96 bytes into the optional header: 120 is the address of the export directory, 124 its
    // size.
    putLe32(bytes, peHeader(bytes) + 120, 0);
    putLe32(bytes, peHeader(bytes) + 124, 0);
    return bytes;
}

// The image with OriginalFirstThunk 0 in its first import descriptor.
Bytes withoutLookupTable(Bytes bytes)
{
    PeFile pe;
    EXPECT_EQ(pe.parse(bytes.data(), uint32_t(bytes.size())), PeError::none);
    // OriginalFirstThunk is the first field of a descriptor, so the start of the import directory
    // is the place to clear.
    putLe32(bytes, fileOffsetOf(pe, pe.directoryRva(PeFile::directoryImport)), 0);
    return bytes;
}

// The library with the file offset of its sections without raw data (.bss) far
// past the end of the file, where no loader may look.
Bytes withFarRawOffset(Bytes bytes)
{
    PeFile pe;
    EXPECT_EQ(pe.parse(bytes.data(), uint32_t(bytes.size())), PeError::none);
    bool found = false;
    for (uint32_t i = 0; i < pe.sectionCount(); ++i) {
        if (pe.section(i).rawSize == 0 && pe.section(i).mapped()) {
            // Offset 20 in a section header is the file offset of the raw data. With a raw size of
            // 0 there is nothing to read there, so a loader that still checks or follows it fails
            // on this image.
            ByteOrder::writeLe32(bytes.data() + pe.sectionTableOffset() + i * PeFile::sectionHeaderSize + 20,
                                 0xF0000000u);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    return bytes;
}

// Sections a client is handed: every mapped one but the relocations.
size_t sharedSections(std::string const& image)
{
    Bytes bytes = readImage(imagePath(image));
    PeFile pe;
    EXPECT_EQ(pe.parse(bytes.data(), uint32_t(bytes.size())), PeError::none);
    size_t count = 0;
    for (uint32_t i = 0; i < pe.sectionCount(); ++i) {
        PeSection s = pe.section(i);
        // The condition adds 1 or 0. The relocation section is known by starting exactly where the
        // base relocation directory does.
        count += s.mapped() && s.virtualAddress != pe.directoryRva(PeFile::directoryBaseRelocation);
    }
    return count;
}

// Lines end with CR LF, as the system's INI reader wants them.
std::string iniText(std::vector<std::string> const& lines)
{
    std::string text;
    for (std::string const& line : lines)
        text += line + "\r\n";
    return text;
}

// One recorded createProcess call, with its start block already decoded into strings.
struct StartedProgram {
    std::string program;
    uint32_t priority;
    std::vector<std::string> block;
};

// Guards starts: the createProcess answer appends to it, and the autostart test reads it from
// another thread.
std::mutex startsLock;
std::vector<StartedProgram> starts;
std::string packetPath;
// One server serves all tests of this file, so client records and log text from one test can still
// be there in the next. Tests ask for what they need and don't rely on a fresh server.
Ref<BinaryServer> server;
std::thread serverThread;

class LoaderServiceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A failed assertion leaves SetUp at once, with server still null; TearDown relies on
        // that.
        Bytes base = readImage(imagePath("pefixbase.dll"));
        Bytes user = readImage(imagePath("pefixuser.dll"));
        Bytes program = readImage(imagePath("pefixprog.exe"));
        ASSERT_FALSE(base.empty() || user.empty() || program.empty()) << imageDirectory();
        // The entries cover the cases of the autostart reader: arguments out of order and in mixed
        // case, a program switched off, one that doesn't exist, a repeated key, keys and a
        // priority that can't be used, and a program listed twice. Of the five sections three lead
        // to a start.
        std::string autostart = iniText({
            "[pefixprog.exe]", "arg2 = b",        "arg1 = a",        "ARG3 = c",      "priority = 0x20",
            "delay = 5",       "[pefixbase.dll]", "start = No",      "[missing.exe]", "arg1 = x",
            "[pefixuser.dll]", "start = yes",     "arg1 = x",        "arg1 = y",      "arg0 = zero",
            "argument = q",    "priority = lots", "[pefixprog.exe]", "start = 0",
        });
        // Most variants change one import. pefixcycl.dll imports itself, pefixcyca.dll and
        // pefixcycb.dll import each other, pefixlost.exe needs a library that is not in the
        // packet, pefixnosym.dll asks for a symbol its library doesn't export, and pefixusenx.dll
        // imports from a library without exports. The names have 13 characters like the one they
        // replace, as replaced() demands.
        std::vector<PacketWriter::AddonFile> files = {
            { "pefixbase.dll", base },
            { "pefixuser.dll", user },
            { "pefixprog.exe", program },
            { "pefixcycl.dll", replaced(user, "pefixbase.dll", "pefixcycl.dll") },
            { "pefixcyca.dll", replaced(user, "pefixbase.dll", "pefixcycb.dll") },
            { "pefixcycb.dll", replaced(user, "pefixbase.dll", "pefixcyca.dll") },
            { "pefixnosym.dll", replaced(user, "fixtureName", "fixtureNamz") },
            { "pefixreloc.dll", withBadRelocation(base) },
            { "pefixlost.exe", replaced(program, "pefixuser.dll", "pefixgone.dll") },
            { "pefixcut.dll", Bytes(base.begin(), base.begin() + long(base.size() / 2)) },
            { "pefixhole.dll", withLastSectionEmpty(base) },
            { "pefixnoxp.dll", withoutExports(base) },
            { "pefixusenx.dll", replaced(user, "pefixbase.dll", "pefixnoxp.dll") },
            { "pefixnooft.dll", withoutLookupTable(user) },
            { "pefixfar.dll", withFarRawOffset(base) },
            { "autostart.ini", Bytes(autostart.begin(), autostart.end()) },
        };
        std::string error;
        Bytes packet = PacketWriter::addonPacket(files, error);
        ASSERT_FALSE(packet.empty()) << error;
        // The process id keeps test runs at the same time from sharing a packet file.
        packetPath = TestKit::temporaryDirectory() + "/loader-service-test-" + std::to_string(getpid()) + ".packet";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before its path is put in the environment and the kernel starts.
        std::ofstream(packetPath, std::ios::binary)
            .write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));
        setenv("KORVANE_TEST_PACKET", packetPath.c_str(), 1);

        FakeKernel& kernel = FakeKernel::start();
        stdIoStart();
        StdIO::stdOut(Debug::out());
        // Program starts are recorded: program, priority and the start block.
        kernel.answer(KernelCall::createProcess, [](KernelCallBlock& block) {
            // The name field holds up to 32 characters and may fill them without a closing zero,
            // hence strnlen.
            StartedProgram started { std::string(block.processName, strnlen(block.processName, 32)),
                                     block.privilege,
                                     {} };
            Ref<TList<Ref<String>>> strings = TList<Ref<String>>::create();
            // The block is decoded during the call, because the address in it is good only while
            // the caller keeps the data.
            StartBlock::read(
                StartBlockStream::create(reinterpret_cast<void const*>(block.startData), block.startLength), *strings,
                nullptr);
            for (uint32_t i = 0; i < strings->count(); ++i) {
                Ref<String> text = strings->get(i);
                std::string copy(text->length(), '\0');
                text->copyTo(0, text->length(), copy.data());
                started.block.push_back(copy);
            }
            std::lock_guard<std::mutex> guard(startsLock);
            starts.push_back(started);
            // The caller sees a successful start with a made-up result, and goes on with the next
            // program.
            block.result = 4242;
            block.errorCode = 0;
        });

        // The createProcess answer has to be in place by now: the server works through the
        // autostart before it serves requests.
        server = BinaryServer::create();
        ASSERT_TRUE(server);
        serverThread = std::thread([] { server->run(); });
    }

    void TearDown() override
    {
        // The server is null if SetUp stopped early, and then there is no thread to join.
        // Otherwise the port is closed first, since join waits until run() returns.
        if (server) {
            server->port()->close();
            serverThread.join();
        }
        unlink(packetPath.c_str());
    }
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new LoaderServiceEnvironment);

// A thread that is a kernel process of its own while it runs the body.
std::thread inProcess(char const* name, std::function<void()> body)
{
    // The name is captured as a pointer, so it must outlive the thread; the tests pass literals.
    // The body is copied, but what it captured by reference must live until the join.
    return std::thread([name, body] {
        // Attaching happens on the new thread because that thread is to become the process. If it
        // fails, the body is not run, as its kernel calls would have no process of their own.
        if (!HostKernel::hostAttachTestThread(name)) {
            ADD_FAILURE() << "cannot attach " << name;
            return;
        }
        body();
        // The locals of the body are gone by now, so their connections closed while the thread was
        // still a process. A failed ASSERT in the body only leaves the body, and the detach still
        // follows.
        HostKernel::hostDetachTestThread();
    });
}

void asProcess(char const* name, std::function<void()> body)
{
    // Joining at once means the process has ended when this returns, and the body may refer to
    // locals of the test.
    inProcess(name, body).join();
}

std::string text(Ref<String> const& value)
{
    // A null string gives the same empty result as a string of length 0.
    std::string copy(value ? value->length() : 0, '\0');
    if (value)
        value->copyTo(0, value->length(), copy.data());
    return copy;
}

// A plain connection for the requests BinaryChannel does not make.
struct RawClient {
    // Each RawClient opens a connection of its own, separate from any BinaryChannel of the same
    // process.
    Ref<ChnLink> link = ChnLink::create(String::create(binaryPortName));

    Ref<InMsg> ask(uint32_t action, std::function<void(Ref<OutMsg> const&)> fill = nullptr)
    {
        // The code is set first, then fill appends the data the action needs; without fill the
        // request carries none.
        Ref<OutMsg> request = OutMsg::create();
        request->setCode(action);
        if (fill)
            fill(request);
        return link->call(request);
    }

    // Action 4: {code, name}.
    std::pair<uint32_t, std::string> processName(uint32_t process)
    {
        Ref<InMsg> answer = ask(BinaryAction::processName, [&](auto const& r) { writeWord(*r, process); });
        std::string name;
        if (answer->code() == 1)
            name = text(String::create(Ref<InStrm>(answer)));
        // A string travels as a 4-byte length and its characters: "pefixprog.exe" makes 17 bytes,
        // an empty name 4. An answer with code 0 has no data at all, not even an empty string,
        // which is why the name is read only for code 1.
        EXPECT_EQ(answer->size(), answer->code() == 1 ? 4 + name.size() : 0u);
        return { answer->code(), name };
    }

    // Action 5: {name, start}; the code is always 0.
    std::pair<std::string, uint32_t> addressInfo(uint32_t address)
    {
        Ref<InMsg> answer = ask(BinaryAction::addressInfo, [&](auto const& r) { writeWord(*r, address); });
        EXPECT_EQ(answer->code(), 0u);
        // The name lies before the start address in the answer, so the two must be read in this
        // order.
        std::string name = text(String::create(Ref<InStrm>(answer)));
        uint32_t start = 0;
        EXPECT_TRUE(readWord(*answer, start));
        return { name, start };
    }
};

uint32_t symbol(BinaryChannel& channel, char const* binary, char const* name)
{
    // The result is 0 if the binary is not loaded in the calling process or has no such symbol.
    return channel.info(String::create(binary), String::create(name));
}

int callEntry(uint32_t address)
{
    // The address must come from a load made by the calling process. Libraries and programs are
    // entered with the same arguments.
    return reinterpret_cast<ImageEntryPoint>(address)(nullptr, 1, nullptr);
}

template <class Function> Function code(uint32_t address)
{
    // The protocol carries addresses as 32-bit words, so these tests need a build in which a
    // pointer has 32 bits.
    return reinterpret_cast<Function>(address);
}

std::vector<uint32_t> values(TList<uint32_t>& list)
{
    std::vector<uint32_t> result;
    for (uint32_t i = 0; i < list.count(); ++i)
        result.push_back(list.get(i));
    return result;
}

}

// Two processes hold the same library at the same time. The first loads, counts and waits; the
// second loads its own copy and counts there; then the first goes on. Two promises fix that order.
TEST(LoaderService, loadsAProgramWithItsLibrariesAndSeparatesTwoProcesses)
{
    std::promise<std::pair<uint32_t, uint32_t>> programReady; // process id, start of its pefixbase.dll
    std::promise<void> otherDone;
    std::thread program = inProcess("loader-client-b", [&] {
        Ref<BinaryChannel> channel = BinaryChannel::create();
        ASSERT_TRUE(channel);
        Ref<TList<uint32_t>> mapped = TList<uint32_t>::create();
        Ref<TList<uint32_t>> entries = TList<uint32_t>::create();
        ASSERT_TRUE(channel->load(String::create("pefixprog.exe"), *mapped, *entries));
        // The relocation sections are left out of the expected count.
        EXPECT_EQ(mapped->count(),
                  sharedSections("pefixbase.dll") + sharedSections("pefixuser.dll") + sharedSections("pefixprog.exe"));

        // Dependencies first, the program last; each entry lies in its image.
        RawClient raw;
        std::vector<std::string> owners;
        // Entries are only addresses, so the server is asked which image each one lies in; that
        // proves the order and the ranges together.
        for (uint32_t entry : values(*entries))
            owners.push_back(raw.addressInfo(entry).first);
        ASSERT_EQ(owners, (std::vector<std::string> { "pefixbase.dll", "pefixuser.dll", "pefixprog.exe" }));

        // Libraries first, then the program: constructors ran, imports are bound.
        EXPECT_EQ(callEntry(entries->get(0)), 1);
        EXPECT_EQ(callEntry(entries->get(1)), 1);
        // The program gets 101 from the counter in pefixbase.dll and 1102 through pefixuser.dll,
        // 1203 in all. The 2 in the second part shows that both are bound to the same copy of the
        // library; its counter now stands at 2.
        EXPECT_EQ(callEntry(entries->get(2)), (100 + 1) + (1000 + 100 + 2));
        // Relocated: the table of names points into this copy of the library.
        auto name = code<char const* (*)(int)>(symbol(*channel, "pefixbase.dll", "fixtureName"));
        ASSERT_TRUE(name);
        EXPECT_STREQ(name(1), "second");
        // The pointer comes out of a table in the image. Without relocation it would still hold an
        // address based on the preferred load address and not lie in this copy.
        EXPECT_EQ(raw.addressInfo(reinterpret_cast<uint32_t>(name(1))).first, "pefixbase.dll");
        auto initial = code<char (*)(int)>(symbol(*channel, "pefixuser.dll", "fixtureUserInitial"));
        ASSERT_TRUE(initial);
        EXPECT_EQ(initial(0), 'f');

        // A second request for what is loaded hands out nothing new.
        Ref<TList<uint32_t>> mappedAgain = TList<uint32_t>::create();
        Ref<TList<uint32_t>> entriesAgain = TList<uint32_t>::create();
        // The load still succeeds: empty lists mean there is nothing to map and no entry to call a
        // second time, which would run constructors again.
        EXPECT_TRUE(channel->load(String::create("pefixuser.dll"), *mappedAgain, *entriesAgain));
        EXPECT_EQ(mappedAgain->count(), 0u);
        EXPECT_EQ(entriesAgain->count(), 0u);

        // The other process gets these values only after all entries ran here, so the counter is
        // already at 2 when it starts.
        programReady.set_value({ Proc::id(), raw.addressInfo(entries->get(0)).second });
        // Waiting keeps this process and its images in place while the other one loads and asks
        // for its name.
        otherDone.get_future().wait();
        // This process goes on counting in its own copy.
        auto next = code<int (*)()>(symbol(*channel, "pefixbase.dll", "fixtureNext"));
        ASSERT_TRUE(next);
        // The counter goes from 2 to 3; the count made by the other process meanwhile has no
        // effect here.
        EXPECT_EQ(next(), 100 + 3);
    });

    auto [programProcess, baseStartInProgram] = programReady.get_future().get();
    // The two values are captured by explicit copies because a C++17 lambda can't capture
    // structured bindings by name.
    inProcess("loader-client-c", [&, programProcess = programProcess, baseStartInProgram = baseStartInProgram] {
        Ref<BinaryChannel> channel = BinaryChannel::create();
        Ref<TList<uint32_t>> mapped = TList<uint32_t>::create();
        Ref<TList<uint32_t>> entries = TList<uint32_t>::create();
        ASSERT_TRUE(channel->load(String::create("pefixuser.dll"), *mapped, *entries));
        // No program is loaded here, so only pefixbase.dll and pefixuser.dll have entries.
        ASSERT_EQ(entries->count(), 2u);
        EXPECT_EQ(mapped->count(), sharedSections("pefixbase.dll") + sharedSections("pefixuser.dll"));
        for (uint32_t entry : values(*entries))
            callEntry(entry);
        // Its own copy of the library: another address, a counter of its own.
        RawClient raw;
        uint32_t baseStart = raw.addressInfo(entries->get(0)).second;
        // An unknown address is answered with start 0, which would also differ from the other
        // process's start, so 0 is ruled out first.
        EXPECT_NE(baseStart, 0u);
        EXPECT_NE(baseStart, baseStartInProgram);
        auto userNext = code<int (*)()>(symbol(*channel, "pefixuser.dll", "fixtureUserNext"));
        ASSERT_TRUE(userNext);
        // 1101 and not 1103: this copy starts counting from 0, although the other one stands at 2.
        EXPECT_EQ(userNext(), 1000 + 100 + 1);
        auto counter = code<int* (*)()>(symbol(*channel, "pefixbase.dll", "fixtureCounterAddress"));
        ASSERT_TRUE(counter);
        EXPECT_EQ(*counter(), 1);
        // The other process's program is known by name; this one has none.
        EXPECT_EQ(raw.processName(programProcess), std::make_pair(1u, std::string("pefixprog.exe")));
        // Code 1 with an empty name means a known client without a program; a process that is no
        // client gets code 0.
        EXPECT_EQ(raw.processName(Proc::id()), std::make_pair(1u, std::string()));
    }).join();
    // The first process is let go only now, after all comparisons with it are made.
    otherDone.set_value();
    program.join();
}

TEST(LoaderService, answersEveryActionAsTheProtocolSays)
{
    asProcess("loader-client-d", [] {
        RawClient raw;
        ASSERT_TRUE(raw.link);
        // Load of an unknown name: 0 and no data.
        Ref<InMsg> answer = raw.ask(BinaryAction::loadImage,
                                    [](auto const& r) { String::create("nothing.dll")->write(r); });
        EXPECT_EQ(answer->code(), 0u);
        EXPECT_EQ(answer->size(), 0u);
        // Action 2, an unknown action and action 7: 0 and no data.
        for (uint32_t action : { BinaryAction::ignored, 7u, 0x100u }) {
            // These requests carry no data; the connection must stay usable after each of them, as
            // the loop and the later requests show.
            answer = raw.ask(action);
            EXPECT_EQ(answer->code(), 0u) << action;
            EXPECT_EQ(answer->size(), 0u) << action;
        }
        // Symbols of binaries not loaded here, or unknown ones: 0.
        Ref<BinaryChannel> channel = BinaryChannel::create();
        // The packet has this library, but a symbol is looked up only among the binaries this
        // process loaded. The same question gets an address after the load below.
        EXPECT_EQ(symbol(*channel, "pefixbase.dll", "fixtureNext"), 0u);
        Ref<TList<uint32_t>> mapped = TList<uint32_t>::create();
        Ref<TList<uint32_t>> entries = TList<uint32_t>::create();
        ASSERT_TRUE(channel->load(String::create("pefixbase.dll"), *mapped, *entries));
        EXPECT_NE(symbol(*channel, "pefixbase.dll", "fixtureNext"), 0u);
        // Symbol names and binary names are both compared with case.
        EXPECT_EQ(symbol(*channel, "pefixbase.dll", "fixturenext"), 0u);
        EXPECT_EQ(symbol(*channel, "PEFIXBASE.DLL", "fixtureNext"), 0u);
        // Addresses: the first and the last byte of the image, and none.
        uint32_t start = raw.addressInfo(entries->get(0)).second;
        Bytes bytes = readImage(imagePath("pefixbase.dll"));
        PeFile pe;
        ASSERT_EQ(pe.parse(bytes.data(), uint32_t(bytes.size())), PeError::none);
        EXPECT_EQ(raw.addressInfo(start), std::make_pair(std::string("pefixbase.dll"), start));
        // The range runs from start up to but not including start + SizeOfImage. The byte after it
        // is unknown even though a larger piece of address space is reserved for the image.
        EXPECT_EQ(raw.addressInfo(start + pe.sizeOfImage() - 1).first, "pefixbase.dll");
        EXPECT_EQ(raw.addressInfo(start + pe.sizeOfImage()).first, "unknown");
        EXPECT_EQ(raw.addressInfo(0), std::make_pair(std::string("unknown"), 0u));
        // An unknown process: 0 and no name.
        EXPECT_EQ(raw.processName(0x7FFFFFF0u), std::make_pair(0u, std::string()));
    });
}

TEST(LoaderService, refusesBrokenImagesAndKeepsServing)
{
    asProcess("loader-client-e", [] {
        Ref<BinaryChannel> channel = BinaryChannel::create();
        // One channel is used for all names, so each failure also has to leave the connection and
        // the client's record fit for the next request.
        for (char const* name : { "pefixcycl.dll", "pefixcyca.dll", "pefixnosym.dll", "pefixreloc.dll", "pefixlost.exe",
                                  "pefixcut.dll" }) {
            SCOPED_TRACE(name);
            Ref<TList<uint32_t>> mapped = TList<uint32_t>::create();
            Ref<TList<uint32_t>> entries = TList<uint32_t>::create();
            EXPECT_FALSE(channel->load(String::create(name), *mapped, *entries));
            // Nothing may be handed out from a failed load, not even sections of libraries that
            // were loaded before the failure came up.
            EXPECT_EQ(mapped->count(), 0u);
            // start() is used here to reach the kernel that is already running. The name is part
            // of the text searched for, so a message about another image doesn't count.
            EXPECT_TRUE(FakeKernel::start().debugText().find(std::string("pe loader error at ") + name)
                        != std::string::npos);
        }
        // The same process still loads good images, and one whose section without
        // raw data names a file offset past the file.
        Ref<TList<uint32_t>> mapped = TList<uint32_t>::create();
        Ref<TList<uint32_t>> entries = TList<uint32_t>::create();
        EXPECT_TRUE(channel->load(String::create("pefixprog.exe"), *mapped, *entries));
        // The count is checked before the next load is given the same lists.
        EXPECT_EQ(entries->count(), 3u);
        EXPECT_TRUE(channel->load(String::create("pefixfar.dll"), *mapped, *entries));
    });
}

TEST(LoaderService, aProcessKeepsItsRecordUntilItsLastConnectionCloses)
{
    uint32_t process = 0;
    asProcess("loader-client-f", [&] {
        // The id is kept outside the body because the second process asks for it after this one
        // has ended.
        process = Proc::id();
        Ref<BinaryChannel> first = BinaryChannel::create();
        // Held by pointer so that the test decides when this connection closes.
        auto second = std::make_unique<RawClient>();
        Ref<TList<uint32_t>> mapped = TList<uint32_t>::create();
        Ref<TList<uint32_t>> entries = TList<uint32_t>::create();
        ASSERT_TRUE(first->load(String::create("pefixprog.exe"), *mapped, *entries));
        // The record belongs to the process and not to a connection: closing the one that did the
        // loading must not drop it.
        first.release();
        // The other connection of the same process still finds the record.
        EXPECT_EQ(second->processName(process), std::make_pair(1u, std::string("pefixprog.exe")));
        second.reset();
    });
    asProcess("loader-client-g", [&] {
        RawClient raw;
        // Code 0 and not 1 with an empty name: the whole record is gone, not just the program in
        // it.
        EXPECT_EQ(raw.processName(process).first, 0u);
    });
}

TEST(LoaderService, startsTheAutostartProgramsThroughTheStub)
{
    // Requests are served only once the autostart is done.
    asProcess("loader-client-h", [] { EXPECT_EQ(RawClient().ask(BinaryAction::ignored)->code(), 0u); });
    std::lock_guard<std::mutex> guard(startsLock);
    ASSERT_EQ(starts.size(), 3u);
    // Each start names the stub; the wanted program is the first string of its block, followed by
    // the arguments.
    for (StartedProgram const& started : starts)
        EXPECT_EQ(started.program, startupProgramName);
    EXPECT_EQ(starts[0].priority, 0x20u);
    // The file gives arg2, arg1 and ARG3 in that order. The arguments are ordered by their number,
    // and the case of the key doesn't matter.
    EXPECT_EQ(starts[0].block, (std::vector<std::string> { "pefixprog.exe", "a", "b", "c" }));
    // "lots" is no number, so the priority falls back to 16, the same value as without a priority
    // line.
    EXPECT_EQ(starts[1].priority, 16u);
    // Of two arg1 lines the later one wins, so x is replaced by y; arg0 and a key without a number
    // add nothing.
    EXPECT_EQ(starts[1].block, (std::vector<std::string> { "pefixuser.dll", "y" }));
    EXPECT_EQ(starts[2].priority, 16u);
    // "start = 0" does not switch a program off, whereas "start = No" kept pefixbase.dll from
    // being started. The second section of the same program takes nothing over from the first.
    EXPECT_EQ(starts[2].block, (std::vector<std::string> { "pefixprog.exe" }));
    std::string log = FakeKernel::start().debugText();
    EXPECT_NE(log.find("executable not found"), std::string::npos);
    EXPECT_NE(log.find("Not used."), std::string::npos);
    // The first client record had id 15.
    EXPECT_NE(log.find("client = F\r\n"), std::string::npos);
}

TEST(LoaderService, aFailedLoadLeavesTheCode8801)
{
    asProcess("loader-client-i", [] {
        // This test and the next use the loader's classes directly in their own process, without a
        // request to the server, to reach results the protocol doesn't carry.
        Ref<BinaryClient> client = BinaryClient::create(Proc::id());
        for (char const* name : { "missing.dll", "pefixcycl.dll", "pefixcyca.dll", "pefixnosym.dll", "pefixreloc.dll",
                                  "pefixlost.exe", "pefixcut.dll", "pefixusenx.dll" }) {
            SCOPED_TRACE(name);
            // A new registry for each name, so an error code or image left by the one before can't
            // decide the result.
            Ref<PeManager> registry = PeManager::create();
            ASSERT_TRUE(registry);
            EXPECT_FALSE(registry->load(String::create(name), client));
            // A missing file, a cycle, a bad relocation and an unresolved import all end in the
            // same code; only the log tells them apart.
            EXPECT_EQ(registry->error(), 0x8801u);
        }
        // This message can only be due to pefixusenx.dll, whose library has no exports.
        // pefixnosym.dll fails over fixtureNamz, which this text doesn't match.
        EXPECT_NE(FakeKernel::start().debugText().find("symbol not found: fixtureName"), std::string::npos);
    });
}

TEST(LoaderService, imagesAreLoadedAsTheirHeadersSay)
{
    asProcess("loader-client-j", [] {
        Ref<BinaryClient> client = BinaryClient::create(Proc::id());
        Ref<PeManager> registry = PeManager::create();
        ASSERT_TRUE(registry);
        auto load = [&](char const* name) {
            Ref<PeImage> image = PeImage::create(registry, String::create(name), client);
            // An image object can exist and still carry an error, so both are checked.
            EXPECT_TRUE(image && image->error() == 0) << name;
            return image;
        };

        // SizeOfImage is below 0x10000; 0x10000 bytes are reserved all the same.
        FakeKernel& kernel = FakeKernel::start();
        // Reservations made before this point must not be counted below.
        kernel.clearCalls();
        Ref<PeImage> base = load("pefixbase.dll");
        ASSERT_TRUE(base);
        std::vector<uint32_t> reserved;
        // The kernel records calls of every thread, the server's included; only those of this
        // thread belong to the load.
        for (RecordedCall const& call : kernel.callsOf(KernelCall::reserveAddressSpace))
            if (call.thread == std::this_thread::get_id())
                reserved.push_back(call.in.shMemSize);
        EXPECT_EQ(reserved, std::vector<uint32_t> { 0x10000u });

        // A section of VirtualSize 0 gets no memory.
        Ref<PeImage> hole = load("pefixhole.dll");
        ASSERT_TRUE(hole);
        // Both images come from the same file and differ only in the size of the last section, so
        // exactly one block of memory is missing.
        EXPECT_EQ(hole->sectionMemoryCount(), base->sectionMemoryCount() - 1);

        // Without an export directory: an empty table with an empty name.
        Ref<PeImage> bare = load("pefixnoxp.dll");
        // The table must exist even when it is empty, so that code looking up a symbol in it needs
        // no null check.
        ASSERT_TRUE(bare && bare->exports());
        EXPECT_EQ(bare->exports()->count(), 0u);
        EXPECT_EQ(text(bare->exports()->name()), "");

        // Without OriginalFirstThunk the names come from FirstThunk, and are bound.
        Ref<PeImage> user = load("pefixnooft.dll");
        // The image imports from pefixbase.dll alone, so there is exactly one table of imports.
        ASSERT_TRUE(user && user->imports() && user->imports()->count() == 1);
        Ref<SymbolTable> imported = user->imports()->get(0);
        EXPECT_EQ(text(imported->name()), "pefixbase.dll");
        // FirstThunk holds the names until binding writes addresses over them, so without a lookup
        // table the names have to be read before that.
        EXPECT_NE(imported->indexOf(String::create("fixtureName")), SymbolTable::notFound);
        Ref<SymbolTable> exported = user->exports();
        uint32_t initial = exported->valueAt(exported->indexOf(String::create("fixtureUserInitial")));
        ASSERT_NE(initial, 0u);
        // The letter is the first one of "second", the library's name 1. Getting it takes a call
        // through the import, so the addresses were written as well as the names read.
        EXPECT_EQ(code<char (*)(int)>(initial)(1), 's');
    });
}

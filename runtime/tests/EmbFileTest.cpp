/*
 * Tests embedded files and the stream built on them against FileStore, which answers the kernel's
 * file calls from memory. A test opens a file through EmbFile or IniFileStream, the calls land in
 * FileStore's handlers, and the test compares both the results and the recorded calls. Some tests
 * replace one answer with answerOnce to play a kernel that misreports or refuses. The fixture
 * gives each test a reset kernel and three fresh files.
 */
#include "runtime/EmbFile.h"
#include "runtime/Heap.h"
#include "runtime/IniFileStream.h"
#include "runtime/KernelCall.h"
#include "runtime/String.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The boot medium's files as the host kernel serves them: names compared
// without regard to case, reads of at most 4096 bytes, a seek that answers 0
// when it lands on position 0.
class FileStore {
public:
    // The handlers capture this, so none may run once the store is destroyed. The fixture resets
    // the kernel in TearDown, before its members go.
    explicit FileStore(FakeKernel& kernel)
    {
        kernel.answer(KernelCall::openEmbFile, [this](KernelCallBlock& block) { open(block); });
        kernel.answer(KernelCall::readEmbFile, [this](KernelCallBlock& block) { read(block); });
        kernel.answer(KernelCall::seekEmbFile, [this](KernelCallBlock& block) { seek(block); });
        kernel.answer(KernelCall::embFileSize, [this](KernelCallBlock& block) { query(block, true); });
        kernel.answer(KernelCall::embFilePosition, [this](KernelCallBlock& block) { query(block, false); });
        kernel.answer(KernelCall::closeHandle, [this, &kernel](KernelCallBlock& block) {
            // closeHandle serves other kinds of handle as well; those are passed on to the
            // kernel's default answer.
            if (block.handleKind != KernelHandleKind::embeddedFile) {
                kernel.defaultAnswer(block);
                return;
            }
            block.errorCode = 0;
            // erase gives the number removed: 1 for an open handle, 0 for one that is unknown or
            // already closed.
            block.result = m_open.erase(block.handle);
        });
    }

    // Names are stored in lower case and open() lowers the one it is asked for, so "BIG.BIN" finds
    // "big.bin".
    void add(std::string name, std::vector<uint8_t> bytes) { m_files[lower(name)] = std::move(bytes); }
    size_t openFiles() const { return m_open.size(); }

private:
    struct OpenFile {
        // Points into m_files, whose elements stay in place when other files are added.
        std::vector<uint8_t> const* bytes;
        uint32_t position;
    };

    static std::string lower(std::string text)
    {
        // tolower is defined for unsigned char values, so the characters are taken as such and not
        // as possibly negative chars.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    }

    void open(KernelCallBlock& block)
    {
        block.result = 0;
        block.errorCode = 0;
        // Looks at no more than 31 characters, so the name needs no ending zero within them.
        auto found = m_files.find(lower(std::string(block.embFileName, strnlen(block.embFileName, 31))));
        if (found == m_files.end()) {
            block.errorCode = KernelError::addonFileNotFound;
            return;
        }
        // Handles count up from 0x70, which keeps them apart from 0, the result of a failed open.
        m_open[m_next] = OpenFile { &found->second, 0 };
        block.result = m_next++;
    }

    // The common start of read, seek and query: clears result and error, then looks the handle up.
    // For an unknown handle it sets the error and answers null, and the caller returns with the
    // result still 0.
    OpenFile* file(KernelCallBlock& block)
    {
        block.result = 0;
        block.errorCode = 0;
        auto found = m_open.find(block.embFileHandle);
        if (found == m_open.end()) {
            block.errorCode = KernelError::noSuchObject;
            return nullptr;
        }
        return &found->second;
    }

    void read(KernelCallBlock& block)
    {
        OpenFile* open = file(block);
        // A request above 4096 gets 0 bytes and no error, so code that does not split its reads
        // comes up short and fails the test.
        if (!open || block.embFileCount > 4096)
            return;
        uint32_t const size = uint32_t(open->bytes->size());
        // seek limits the position to the size and read advances by no more than what is left, so
        // the subtraction does not wrap. At 9000 of 10000 a request for 4096 gives 1000.
        uint32_t const count = std::min(block.embFileCount, size - open->position);
        std::copy_n(open->bytes->begin() + open->position, count, block.transferBuffer);
        open->position += count;
        block.result = count;
    }

    void seek(KernelCallBlock& block)
    {
        if (OpenFile* open = file(block)) {
            open->position = std::min(block.embFileCount, uint32_t(open->bytes->size()));
            block.result = open->position != 0;
        }
    }

    void query(KernelCallBlock& block, bool size)
    {
        if (OpenFile* open = file(block))
            block.result = size ? uint32_t(open->bytes->size()) : open->position;
    }

    std::map<std::string, std::vector<uint8_t>> m_files;
    std::map<uint32_t, OpenFile> m_open;
    uint32_t m_next = 0x70;
};

std::vector<uint8_t> pattern(uint32_t size)
{
    std::vector<uint8_t> bytes(size);
    // Gives 7, 38, 69 and so on; the 256 byte values each come once before the pattern repeats.
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + 7);
    return bytes;
}

class EmbFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel.reset();
        // Starts from 0, so an error found later was set by the test's own calls.
        KernelCall::setLastError(0);
        store = std::make_unique<FileStore>(kernel);
        store->add("autostart.ini", { 'a', 'b', 'c', 'd', 'e', 'f' });
        store->add("big.bin", pattern(10000));
        store->add("empty.txt", {});
    }
    void TearDown() override { kernel.reset(); }

    FakeKernel& kernel = FakeKernel::start();
    std::unique_ptr<FileStore> store;
};

TEST_F(EmbFileTest, ReadsAboveTheTransferSizeGoInPieces)
{
    Ref<EmbFile> file = EmbFile::open(String::create("BIG.BIN"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 10000u);
    // Drops the calls made by opening and asking the size, leaving the reads to be looked at
    // alone.
    kernel.clearCalls();
    std::vector<uint8_t> bytes(10000);
    EXPECT_EQ(file->read(bytes.data(), 10000), 10000u);
    EXPECT_EQ(bytes, pattern(10000));
    auto reads = kernel.callsOf(KernelCall::readEmbFile);
    // 10000 is 4096 + 4096 + 1808. The request is then filled, so no fourth read is made to find
    // the end.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].in.embFileCount, 4096u);
    EXPECT_EQ(reads[1].in.embFileCount, 4096u);
    EXPECT_EQ(reads[2].in.embFileCount, 1808u);
    EXPECT_EQ(file->position(), 10000u);
    EXPECT_EQ(file->read(bytes.data(), 10), 0u);
}

TEST_F(EmbFileTest, ReadsStopAtTheEndOfTheFile)
{
    Ref<EmbFile> file = EmbFile::open(String::create("big.bin"));
    // This is the kernel's answer, 1 for a position other than 0, and not the position itself;
    // IniFileStream::seek reports the position instead.
    EXPECT_EQ(file->seek(9000), 1u);
    std::vector<uint8_t> bytes(6000, 0);
    // Only 1000 bytes lie between 9000 and the end, so the read comes back short.
    EXPECT_EQ(file->read(bytes.data(), 6000), 1000u);
    auto whole = pattern(10000);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 1000, whole.begin() + 9000));
}

TEST_F(EmbFileTest, AKernelCountAboveTheRequestIsNotBelieved)
{
    Ref<EmbFile> file = EmbFile::open(String::create("big.bin"));
    // Claims 4096 bytes for one read, whatever was asked for.
    kernel.answerOnce(KernelCall::readEmbFile, [](KernelCallBlock& block) {
        block.result = 4096;
        block.errorCode = 0;
    });
    uint8_t bytes[8];
    // The count has to be cut to the 8 asked for; copying 4096 would run past the array.
    EXPECT_EQ(file->read(bytes, sizeof bytes), 8u);
}

TEST_F(EmbFileTest, NamesAreCutTo31CharactersAndMissingFilesReportTheKernelsError)
{
    EXPECT_TRUE(EmbFile::open(String::create("a-forty-character-long-file-name-xxxxxxx")).isEmpty());
    auto opens = kernel.callsOf(KernelCall::openEmbFile);
    ASSERT_EQ(opens.size(), 1u);
    // The cut at 31 characters falls inside "name". No file has that name, so open answers empty
    // and the kernel's error is kept as the last error.
    EXPECT_EQ(opens[0].inText(opens[0].in.embFileName), "a-forty-character-long-file-nam");
    EXPECT_EQ(KernelCall::lastError(), uint32_t(KernelError::addonFileNotFound));
}

TEST_F(EmbFileTest, ClosingTheFileClosesItsHandle)
{
    Ref<EmbFile> file = EmbFile::open(String::create("empty.txt"));
    ASSERT_TRUE(file);
    EXPECT_EQ(store->openFiles(), 1u);
    uint8_t byte;
    // An empty file opens like any other, and its first read already finds the end.
    EXPECT_EQ(file->read(&byte, 1), 0u);
    // Dropping the last Ref is what closes the handle.
    file.release();
    EXPECT_EQ(store->openFiles(), 0u);
}

TEST_F(EmbFileTest, ReadWholeTakesFilesUpToTheLimitAndClosesThem)
{
    uint32_t size = 1;
    uint8_t* bytes = EmbFile::readWhole(String::create("big.bin"), 10000, &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), pattern(10000));
    // The caller owns the returned bytes and gives them back to the Heap.
    Heap::free(bytes);
    // With a limit of 9999 big.bin is one byte too long, empty.txt has no bytes and absent.txt
    // does not open. The three look the same to the caller: null and a size of 0. The size still
    // holds 10000 before the first, so that 0 comes from readWhole.
    for (char const* name : { "big.bin", "empty.txt", "absent.txt" }) {
        EXPECT_EQ(EmbFile::readWhole(String::create(name), 9999, &size), nullptr) << name;
        EXPECT_EQ(size, 0u) << name;
    }
    EXPECT_EQ(EmbFile::readWhole(Ref<String>(), 10, &size), nullptr);
    // A file that ends before its size.
    kernel.answerOnce(KernelCall::readEmbFile, [](KernelCallBlock& block) {
        block.result = 0;
        block.errorCode = 0;
    });
    // The file reports 6 bytes but the read gives none, so the result is null and not a partly
    // filled buffer.
    EXPECT_EQ(EmbFile::readWhole(String::create("autostart.ini"), 10, &size), nullptr);
    // The failed calls have to close their files too, not just the one that succeeded.
    EXPECT_EQ(store->openFiles(), 0u);
}

TEST_F(EmbFileTest, IniFileStreamOpensWithoutTheLeadingSlash)
{
    Ref<IniFileStream> stream = IniFileStream::create(String::create("/autostart.ini"));
    ASSERT_TRUE(stream);
    EXPECT_EQ(
        kernel.callsOf(KernelCall::openEmbFile)[0].inText(kernel.callsOf(KernelCall::openEmbFile)[0].in.embFileName),
        "autostart.ini");
    EXPECT_EQ(stream->error(), 0u);
    EXPECT_EQ(stream->size(), 6u);
    char text[4] = {};
    EXPECT_EQ(stream->read(text, 3), 3u);
    EXPECT_EQ(std::string(text), "abc");
    EXPECT_EQ(stream->position(), 3u);
    // Read-only: writing takes nothing.
    EXPECT_EQ(stream->write("xy", 2), 0u);

    // Through its two stream faces it is one object with one count.
    Ref<InStrm> in(stream);
    Ref<OutStrm> out(stream);
    // stream, in and out each hold the object, which makes 3; after the two releases only stream
    // is left.
    EXPECT_EQ(stream->counterRef(), 3u);
    in.release();
    out.release();
    EXPECT_EQ(stream->counterRef(), 1u);
}

TEST_F(EmbFileTest, IniFileStreamOfAMissingFileIsEmptyWithLastError)
{
    EXPECT_TRUE(IniFileStream::create(String::create("/nothing.ini")).isEmpty());
    EXPECT_EQ(KernelCall::lastError(), uint32_t(IniFileStream::errorNotFound));
}

TEST_F(EmbFileTest, IniFileStreamRewindsAndReportsTheNewPosition)
{
    // The name has no leading slash here, so the slash is accepted but not required.
    Ref<IniFileStream> stream = IniFileStream::create(String::create("autostart.ini"));
    char text[7] = {};
    EXPECT_EQ(stream->read(text, 6), 6u);

    // The kernel answers 0 for a seek to the start; the rewind still happened.
    EXPECT_EQ(stream->seek(0), 0u);
    EXPECT_EQ(stream->position(), 0u);
    EXPECT_EQ(stream->read(text, 2), 2u);
    EXPECT_EQ(text[0], 'a');

    EXPECT_EQ(stream->seek(4), 4u);
    // From position 4 of 6 bytes only "ef" is left, so a request for 6 gives 2.
    EXPECT_EQ(stream->read(text, 6), 2u);
    EXPECT_EQ(text[0], 'e');
    // Past the end the file stops at its size.
    EXPECT_EQ(stream->seek(100), 6u);
}

TEST_F(EmbFileTest, IniFileStreamRestoresThePositionWhenASeekFails)
{
    Ref<IniFileStream> stream = IniFileStream::create(String::create("autostart.ini"));
    EXPECT_EQ(stream->seek(3), 3u);
    // A kernel that refuses: answers 0 and moves to the start.
    kernel.answerOnce(KernelCall::seekEmbFile, [](KernelCallBlock& block) {
        block.result = 0;
        block.errorCode = KernelError::noSuchObject;
    });
    kernel.clearCalls();
    // A failed seek answers 0, as a rewind does; the position, still 3, tells the two apart.
    EXPECT_EQ(stream->seek(5), 0u);
    EXPECT_EQ(stream->position(), 3u);
    auto seeks = kernel.callsOf(KernelCall::seekEmbFile);
    // First the refused seek to 5, then one back to 3. answerOnce covers a single call, so the
    // store answers the second.
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_EQ(seeks[1].in.embFileCount, 3u);
}

}

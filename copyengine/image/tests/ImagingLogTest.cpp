#include "copyengine/image/ImagingLog.h"
#include "copyengine/image/LockedLineStream.h"

#include "copyengine/LogLines.h"
#include "copyengine/image/tests/support/ImageTestSupport.h"
#include "platform/oslogfile/FileLog.h"

#include <string>
#include <thread>
#include <vector>

namespace {

struct OpenedLog {
    std::string name;
    bool append = false;
    uint32_t sizeLimit = 0;
    Ref<CaptureOutStrm> stream;
};
OpenedLog* opened = nullptr;

Ref<OutStrm> captureLogFile(Ref<String> name, bool append, uint32_t sizeLimit)
{
    opened->name = std::string(name->cstr());
    opened->append = append;
    opened->sizeLimit = sizeLimit;
    opened->stream = CaptureOutStrm::create();
    return opened->stream;
}

class ImagingLogTest : public imagetest::ImageTest {
protected:
    void SetUp() override
    {
        imagetest::ImageTest::SetUp();
        opened = &log;
        FileLog::setFactory(&captureLogFile);
    }

    void TearDown() override
    {
        FileLog::setFactory(nullptr);
        Log::instance()->setOutput(0, logStream);
        opened = nullptr;
        log.stream = Ref<CaptureOutStrm>();
        imagetest::ImageTest::TearDown();
    }

    OpenedLog log;
};

TEST_F(ImagingLogTest, LinesReachTheStreamWholeAndOnlyWhenEnded)
{
    Ref<CaptureOutStrm> out = CaptureOutStrm::create();
    Ref<LockedLineStream> lines = LockedLineStream::create(out);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->write("first pa", 8), 8u);
    EXPECT_TRUE(out->pieces.empty());
    EXPECT_EQ(lines->write("rt\nsecond\nthi", 13), 13u);
    EXPECT_EQ(out->pieces, (std::vector<std::string> { "first part\n", "second\n" }));
    EXPECT_EQ(lines->write("rd\r\n", 4), 4u);
    EXPECT_EQ(out->pieces.back(), "third\r\n");
    EXPECT_EQ(lines->write("", 0), 0u);
    EXPECT_EQ(out->pieces.size(), 3u);
}

TEST_F(ImagingLogTest, LinesPastTheCapAreCutAndMarked)
{
    uint32_t const cap = LockedLineStream::lineCap;
    std::string const full(cap, 'a');
    std::string const cut = std::string(cap - 3, 'b') + "...\r\n";
    struct Case {
        char const* what;
        std::string text;
        uint32_t pieces;
        std::string expected;
    } const cases[] = {
        { "a line of the cap", full + "\r\n", 1, full + "\r\n" },
        { "one byte more", std::string(cap + 1, 'b') + "\r\n", 1, cut },
        { "a megabyte without a line end, in pieces", std::string(1 << 20, 'b') + "\n", 256, cut },
    };
    for (auto const& c : cases) {
        Ref<CaptureOutStrm> out = CaptureOutStrm::create();
        Ref<LockedLineStream> lines = LockedLineStream::create(out);
        ASSERT_TRUE(lines);
        size_t const piece = (c.text.size() + c.pieces - 1) / c.pieces;
        for (size_t at = 0; at < c.text.size(); at += piece) {
            std::string const part = c.text.substr(at, piece);
            EXPECT_EQ(lines->write(part.data(), uint32_t(part.size())), part.size()) << c.what;
        }
        EXPECT_EQ(out->pieces, std::vector<std::string> { c.expected }) << c.what;
        EXPECT_EQ(lines->write("next\n", 5), 5u);
        EXPECT_EQ(out->pieces.back(), "next\n") << c.what;
    }
}

TEST_F(ImagingLogTest, LinesOfSeveralThreadsNeverMix)
{
    Ref<CaptureOutStrm> out = CaptureOutStrm::create();
    Ref<LockedLineStream> lines = LockedLineStream::create(out);
    constexpr int threads = 4;
    constexpr int perThread = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &lines] {
            std::string const line = std::string(50, char('a' + t)) + "\n";
            // Each line in several writes, so that the pieces of two threads interleave.
            for (int i = 0; i < perThread; ++i) {
                for (size_t at = 0; at < line.size(); at += 7)
                    lines->write(line.data() + at, uint32_t(std::min<size_t>(7, line.size() - at)));
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    ASSERT_EQ(out->pieces.size(), size_t(threads * perThread));
    for (std::string const& piece : out->pieces)
        ASSERT_EQ(piece, std::string(50, piece[0]) + "\n");
}

TEST_F(ImagingLogTest, OpeningTheLogSendsWarningsToImagingLog)
{
    ::logText(LogLevel::Warning, "not yet");
    EXPECT_EQ(logText().find("not yet"), std::string::npos); // the default level drops warnings
    openImagingLog();
    ASSERT_TRUE(log.stream);
    EXPECT_EQ(log.name, "imaging.log");
    EXPECT_TRUE(log.append);
    EXPECT_EQ(log.sizeLimit, 0x40000u);
    ::logText(LogLevel::Warning, "Opening non-existent file");
    ::logText(LogLevel::Info, "Creating PMem");
    ASSERT_EQ(log.stream->pieces.size(), 2u);
    EXPECT_EQ(log.stream->pieces[0], "[0 WARNING] Opening non-existent file\r\n");
    // Each call opens the file anew.
    Ref<CaptureOutStrm> first = log.stream;
    openImagingLog();
    ::logText(LogLevel::Error, "again");
    EXPECT_EQ(first->pieces.size(), 2u);
    EXPECT_EQ(log.stream->text(), "[0 ERROR] again\r\n");
}

}

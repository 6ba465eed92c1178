#pragma once

// Helpers of the image tests: the fake kernel, the engine log captured into a
// string, and little-endian record bytes built by hand.

#include "copyengine/Log.h"
#include "platform/oslogfile/FileLog.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace imagetest {

inline std::string le16(uint16_t value)
{
    return std::string { char(value), char(value >> 8) };
}

inline std::string le32(uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += char(value >> (8 * i));
    return bytes;
}

inline std::string le64(uint64_t value)
{
    return le32(uint32_t(value)) + le32(uint32_t(value >> 32));
}

inline std::string record(uint32_t tag, std::string const& data)
{
    return le32(tag) + le32(uint32_t(data.size())) + data;
}

inline std::string hexBytes(std::string const& bytes)
{
    static char const digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Starts the fake kernel (tick count 0) and sends the engine log to a string.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel = &FakeKernel::start();
        kernel->reset();
        kernel->answer(KernelCall::sysInfo, [](KernelCallBlock& block) { block.result = 0; });
        logStream = CaptureOutStrm::create();
        Log::instance()->setLevel(Log::defaultMaxLevel);
        Log::instance()->setOutput(0, logStream);
    }

    void TearDown() override
    {
        Log::instance()->setLevel(Log::defaultMaxLevel);
        // The log outlives the test in memory that the leak checker does not
        // scan: the stream it keeps must hold nothing of the C++ heap.
        std::vector<std::string>().swap(logStream->pieces);
        kernel->reset();
    }

    std::string logText() const { return logStream->text(); }
    void clearLog() { logStream->pieces.clear(); }

    FakeKernel* kernel = nullptr;
    Ref<CaptureOutStrm> logStream;
};

// Keeps in memory the imaging log file that FileLog opens while a test of a
// fixture derived from Base runs (Base keeps the engine log in logStream).
template <typename Base> class ImagingLogCapture : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        current() = &logFile;
        FileLog::setFactory(&capture);
    }

    void TearDown() override
    {
        FileLog::setFactory(nullptr);
        Log::instance()->setOutput(0, this->logStream);
        current() = nullptr;
        logFile = Ref<CaptureOutStrm>();
        Base::TearDown();
    }

    std::string imagingLogText() const { return logFile ? logFile->text() : std::string(); }

    Ref<CaptureOutStrm> logFile;

private:
    static Ref<CaptureOutStrm>*& current()
    {
        static Ref<CaptureOutStrm>* file = nullptr;
        return file;
    }

    static Ref<OutStrm> capture(Ref<String>, bool, uint32_t)
    {
        *current() = CaptureOutStrm::create();
        return *current();
    }
};

}

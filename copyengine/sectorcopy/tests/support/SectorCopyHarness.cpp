#include "copyengine/sectorcopy/tests/support/SectorCopyHarness.h"

#include <fstream>
#include <iterator>

void sourceBlock(uint32_t block, uint8_t* bytes)
{
    uint32_t const tag = block + 1;
    bytes[0] = uint8_t(tag);
    bytes[1] = uint8_t(tag >> 8);
    bytes[2] = uint8_t(tag >> 16);
    bytes[3] = uint8_t(tag >> 24) | 0x80;
    for (uint32_t i = 4; i < 512; ++i)
        bytes[i] = uint8_t((block * 131u + i * 7u) % 251u + 1u);
    for (uint32_t i = 0; i < 3; ++i) {
        if (bytes[i] == 0)
            bytes[i] = 0xFF;
    }
}

bool writePatternImage(std::string const& path, uint32_t blocks)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> block(512);
    for (uint32_t b = 0; b < blocks && file; ++b) {
        sourceBlock(b, block.data());
        file.write(reinterpret_cast<char const*>(block.data()), 512);
    }
    return bool(file);
}

bool writeFilledImage(std::string const& path, uint32_t blocks, uint8_t fill)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(512, char(fill));
    for (uint32_t b = 0; b < blocks && file; ++b)
        file.write(block.data(), 512);
    return bool(file);
}

std::vector<uint8_t> readWholeFile(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool cmpEqual(std::string const& a, std::string const& b)
{
    int exitCode = -1;
    runCommand("cmp -s -- " + quoted(a) + " " + quoted(b), &exitCode);
    return exitCode == 0;
}

bool runToEnd(Ref<SectorCopyJob> const& job, uint32_t limitMs)
{
    job->start();
    return job->waitForWorker(limitMs);
}

Ref<SectorCopyJob> makeJob(Ref<BlockDev> const& source, Ref<BlockDev> const& target, CopySettings const& settings)
{
    Ref<SectorCopyJob> job = SectorCopyJob::create(source, target);
    if (job)
        configureJob(*job, settings);
    return job;
}

void configureJob(SectorCopyTask& job, SectorCopyTask::Options const& settings)
{
    job.configure(settings.mode, settings.retries, settings.carefetch, settings.verify, settings.bufferBytes,
                  settings.unitBlocks, settings.contiguous, settings.pmemFlag);
}

#include "disk/tests/support/TestHwPlatform.h"

#include "platform/osdevreg/DeviceClient.h"

TestHwPlatform::TestHwPlatform(HwPlatformRecord* record)
    : m_record(record)
{
}

void TestHwPlatform::startProgram(Ref<String> program)
{
    std::string name;
    for (uint32_t i = 0; program && i < program->length(); ++i)
        name += program->at(i);
    {
        std::lock_guard<std::mutex> guard(m_record->mutex);
        m_record->programs.push_back(name);
    }
    if (m_record->onStart)
        m_record->onStart(name);
}

void TestHwPlatform::sleep(uint32_t milliseconds)
{
    std::lock_guard<std::mutex> guard(m_record->mutex);
    m_record->sleeps.push_back(milliseconds);
}

bool TestHwPlatform::waitForNode(Ref<DeviceClient> const& node, uint32_t milliseconds)
{
    bool const engaged = node->wait(milliseconds / m_record->waitDivisor);
    std::lock_guard<std::mutex> guard(m_record->mutex);
    m_record->nodeWaits.push_back(milliseconds);
    m_record->nodeResults.push_back(engaged);
    return engaged;
}

bool TestHwPlatform::hardwareGone()
{
    std::lock_guard<std::mutex> guard(m_record->mutex);
    return m_record->hardwareGone;
}

void TestHwPlatform::restartHostDrives()
{
    {
        std::lock_guard<std::mutex> guard(m_record->mutex);
        ++m_record->hostRestarts;
    }
    if (m_record->onHostRestart)
        m_record->onHostRestart();
}

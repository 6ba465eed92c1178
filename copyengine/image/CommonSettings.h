/*
 * Implements the shared setters and getters once, as a template layer that derives from whichever
 * settings interface it is given. Values are stored as they come, with no range or null check, and
 * a getter hands back what was last set. A fresh object is usable without any setter call, since
 * the fields carry their first values.
 */
#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/Sys.h"
#include "runtime/textio/StrConv.h"

#include <cstdint>

// The fields and operations that backup and restore settings share, with their
// first values, over either interface.
template <class Settings> class CommonSettings : public Settings {
public:
    static constexpr uint32_t defaultBufferBytes = 0x20000;

    void setName(Ref<String> name) override { m_name = name; }
    Ref<String> getName() override { return m_name; }
    void setComment(Ref<String> comment) override { m_comment = comment; }
    Ref<String> getComment() override { return m_comment; }
    void setVerify(bool verify) override { m_verify = verify; }
    bool getVerify() override { return m_verify; }
    void setBufferBytes(uint32_t bytes) override { m_bufferBytes = bytes; }
    uint32_t getBufferBytes() override { return m_bufferBytes; }
    void setOverlapIo(bool overlap) override { m_overlapIo = overlap; }
    bool getOverlapIo() override { return m_overlapIo; }

private:
    // "Korvane Backup " followed by the tick count.
    static Ref<String> defaultName()
    {
        Ref<String> name = String::create("Korvane Backup ");
        Ref<String> ticks = StrConv::str(Sys::info(SysInfo::ticks));
        // Without memory for the ticks the bare prefix is the name; without memory for the prefix
        // the name is empty.
        return name && ticks ? name->append(ticks) : name;
    }

    // Evaluated as the object is constructed, so the tick count is that of its creation.
    Ref<String> m_name = defaultName();
    Ref<String> m_comment;
    bool m_verify = false;
    uint32_t m_bufferBytes = defaultBufferBytes;
    bool m_overlapIo = true;
};

#pragma once

// Embedded files of the boot medium served by the fake kernel (calls 81 to 87),
// for tests of the code that reads them. Dropping the object resets the kernel's
// scripts.

#include "runtime/KernelInterface.h"
#include "runtime/tests/support/FakeKernel.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class FakeEmbeddedFiles {
public:
    explicit FakeEmbeddedFiles(FakeKernel& kernel)
        : m_kernel(kernel)
        , m_state(std::make_shared<State>())
    {
        auto state = m_state;
        kernel.answer(KernelCall::openEmbFile, [state](KernelCallBlock& block) {
            std::lock_guard<std::mutex> guard(state->mutex);
            std::string name(block.embFileName, strnlen(block.embFileName, sizeof block.embFileName));
            auto found = state->files.find(name);
            if (found == state->files.end()) {
                block.result = 0;
                block.errorCode = KernelError::noSuchObject;
                return;
            }
            uint32_t handle = state->nextHandle++;
            state->open[handle] = { found->second, 0 };
            block.result = handle;
        });
        kernel.answer(KernelCall::readEmbFile, [state](KernelCallBlock& block) {
            std::lock_guard<std::mutex> guard(state->mutex);
            auto found = state->open.find(block.embFileHandle);
            if (found == state->open.end()) {
                block.result = 0;
                block.errorCode = KernelError::noSuchObject;
                return;
            }
            OpenFile& file = found->second;
            uint32_t count = std::min<uint32_t>(block.embFileCount, kernelTransferSize);
            uint32_t left = file.position < file.bytes.size() ? uint32_t(file.bytes.size() - file.position) : 0;
            uint32_t taken = std::min(count, left);
            std::memcpy(block.transferBuffer, file.bytes.data() + file.position, taken);
            file.position += taken;
            block.result = taken;
        });
        kernel.answer(KernelCall::seekEmbFile, [state](KernelCallBlock& block) {
            std::lock_guard<std::mutex> guard(state->mutex);
            auto found = state->open.find(block.embFileHandle);
            block.result = 0;
            if (found != state->open.end() && block.embFileCount <= found->second.bytes.size()) {
                found->second.position = block.embFileCount;
                block.result = 1;
            }
        });
        kernel.answer(KernelCall::embFileSize, [state](KernelCallBlock& block) {
            std::lock_guard<std::mutex> guard(state->mutex);
            auto found = state->open.find(block.embFileHandle);
            block.result = found == state->open.end() ? 0 : uint32_t(found->second.bytes.size());
        });
        kernel.answer(KernelCall::embFilePosition, [state](KernelCallBlock& block) {
            std::lock_guard<std::mutex> guard(state->mutex);
            auto found = state->open.find(block.embFileHandle);
            block.result = found == state->open.end() ? 0 : found->second.position;
        });
        FakeKernel* fake = &kernel;
        kernel.answer(KernelCall::closeHandle, [state, fake](KernelCallBlock& block) {
            if (block.handleKind == KernelHandleKind::embeddedFile) {
                std::lock_guard<std::mutex> guard(state->mutex);
                block.result = state->open.erase(block.handle) ? 1 : 0;
                return;
            }
            fake->defaultAnswer(block);
        });
    }

    ~FakeEmbeddedFiles() { m_kernel.reset(); }

    FakeEmbeddedFiles(FakeEmbeddedFiles const&) = delete;
    FakeEmbeddedFiles& operator=(FakeEmbeddedFiles const&) = delete;

    void add(std::string const& name, std::string bytes)
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        m_state->files[name] = std::move(bytes);
    }

    size_t openCount() const
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        return m_state->open.size();
    }

private:
    struct OpenFile {
        std::string bytes;
        uint32_t position;
    };
    struct State {
        mutable std::mutex mutex;
        std::map<std::string, std::string> files;
        std::map<uint32_t, OpenFile> open;
        uint32_t nextHandle = 0x7000;
    };

    FakeKernel& m_kernel;
    std::shared_ptr<State> m_state;
};

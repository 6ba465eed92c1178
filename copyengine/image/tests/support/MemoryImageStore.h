#pragma once

// An image store in memory for the fuzz targets, the seed writer and the tests of
// transfer sizes: every piece is a byte string under its whole path ("/"
// separates), read and written through the store's own piece streams, which
// note the size of every read and write of a piece.

#include "copyengine/image/ImageStore.h"
#include "copyengine/image/PieceFileIn.h"
#include "copyengine/image/PieceFileOut.h"
#include "runtime/tests/support/StringText.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace imagetest {

class MemoryImageStore final : public ImageStore {
public:
    using Files = std::map<std::string, std::string>;

    Files files;
    // The most bytes the store takes at once.
    uint32_t largest = 0x400000;

    struct Call {
        std::string path;
        uint32_t bytes;
        std::thread::id thread;
    };
    // Every read and write of a piece, in order.
    std::vector<Call> reads;
    std::vector<Call> writes;
    // Every file opened for reading, in order.
    std::vector<std::string> opened;
    // Told of every file about to be opened for reading, with the number of
    // times it was opened before: it may change the file first.
    std::function<void(std::string const& path, uint32_t before)> beforeOpen;

    // The sizes of the writes of the file's pieces, or of its reads.
    std::vector<uint32_t> callSizes(std::string const& path, bool written)
    {
        std::lock_guard<std::mutex> held(lock);
        std::vector<uint32_t> sizes;
        for (Call const& call : written ? writes : reads) {
            if (call.path.compare(0, path.size(), path) == 0
                && (call.path.size() == path.size() || call.path[path.size()] == '.'))
                sizes.push_back(call.bytes);
        }
        return sizes;
    }

    uint32_t largestTransfer() override { return largest; }

    Ref<InFilterBase> openFile(Ref<String> path) override
    {
        std::string const name = textOf(path);
        uint32_t before = 0;
        {
            std::lock_guard<std::mutex> held(lock);
            before = uint32_t(std::count(opened.begin(), opened.end(), name));
            opened.push_back(name);
        }
        if (beforeOpen)
            beforeOpen(name, before);
        Ref<FileIn> file(new FileIn(Ref<MemoryImageStore>(this), path, transferBytes()));
        if (!file || !file->isUsable())
            return Ref<InFilterBase>();
        file->start();
        return Ref<InFilterBase>(file);
    }

    Ref<OutFilterBase> createFile(Ref<String> path, uint32_t limit, uint32_t) override
    {
        Ref<FileOut> file(new FileOut(Ref<MemoryImageStore>(this), path, limit, transferBytes()));
        return file && file->isUsable() ? Ref<OutFilterBase>(file) : Ref<OutFilterBase>();
    }

    Ref<String> joinPath(Ref<String> directory, Ref<String> name) override { return joinWith(directory, name, '/'); }

    bool exists(Ref<String> path) override
    {
        std::string const name = textOf(path);
        if (files.count(name))
            return true;
        auto const after = files.lower_bound(name + "/");
        return after != files.end() && after->first.compare(0, name.size() + 1, name + "/") == 0;
    }

    uint64_t getFreeBlocks() override { return 0x100000; }

    bool setAttribute(Ref<String> path, Ref<String>, Ref<String>) override { return exists(path); }

private:
    std::mutex lock;

    void note(std::vector<Call>& calls, std::string const& path, uint32_t bytes)
    {
        std::lock_guard<std::mutex> held(lock);
        calls.push_back(Call { path, bytes, std::this_thread::get_id() });
    }

    class FileIn final : public PieceFileIn {
    public:
        FileIn(Ref<MemoryImageStore> const& store, Ref<String> const& path, uint32_t bufferBytes)
            : PieceFileIn(path, bufferBytes)
            , m_store(store)
        {
        }
        void start() { openNextPiece(); }

    protected:
        bool openPiece(Ref<String> const& name) override
        {
            m_name = textOf(name);
            auto const found = m_store->files.find(m_name);
            m_piece = found == m_store->files.end() ? nullptr : &found->second;
            m_position = 0;
            return m_piece != nullptr;
        }
        bool hasPiece() override { return m_piece != nullptr; }
        uint32_t readPiece(uint8_t* destination, uint32_t count) override
        {
            size_t const n = std::min<size_t>(count, m_piece->size() - m_position);
            std::memcpy(destination, m_piece->data() + m_position, n);
            m_position += n;
            m_store->note(m_store->reads, m_name, count);
            return uint32_t(n);
        }

    private:
        Ref<MemoryImageStore> m_store;
        std::string m_name;
        std::string const* m_piece = nullptr;
        size_t m_position = 0;
    };

    class FileOut final : public PieceFileOut {
    public:
        FileOut(Ref<MemoryImageStore> const& store, Ref<String> const& path, uint32_t limit, uint32_t bufferBytes)
            : PieceFileOut(path, limit, bufferBytes)
            , m_store(store)
        {
        }
        ~FileOut() override { closePiece(); }

    protected:
        bool hasPiece() override { return m_piece != nullptr; }
        uint64_t pieceSize() override { return m_piece ? m_piece->size() : 0; }
        bool openPiece(Ref<String> const& name) override
        {
            m_name = textOf(name);
            m_piece = &m_store->files[m_name];
            m_piece->clear();
            return true;
        }
        uint32_t writePiece(uint8_t const* source, uint32_t count) override
        {
            m_piece->append(reinterpret_cast<char const*>(source), count);
            m_store->note(m_store->writes, m_name, count);
            return count;
        }
        void closePiece() override { m_piece = nullptr; }

    private:
        Ref<MemoryImageStore> m_store;
        std::string m_name;
        std::string* m_piece = nullptr;
    };
};

}

#pragma once

#include "loader/pe/PeFile.h"
#include "loader/server/LoadedBinary.h"
#include "runtime/ShMem.h"

#include <cstdint>

class PeManager;

// A PE image loaded for one client process: read whole from its embedded file,
// each section placed in shared memory at a freshly reserved address range,
// relocated there, its imports loaded through the same registry and bound by
// name, its exports listed. The client maps the sections at the same
// addresses, so all of this is done once, here.
class PeImage : public LoadedBinary {
public:
    // Always an image unless memory is short; error() is non-zero when loading
    // failed (0x8801, or the code of a library that could not be loaded).
    static Ref<PeImage> create(Ref<PeManager> registry, Ref<String> name, Ref<BinaryClient> const& client);
    ~PeImage() override;

    bool isLibrary() override;
    Ref<TableList> imports() override;
    Ref<SymbolTable> exports() override;
    // Load base + AddressOfEntryPoint; 0 for an image without an entry point.
    uint32_t entryPoint() override;
    Ref<BinaryList> dependencies() override;
    // Hands every section but the relocations to the client.
    bool shareWith(Ref<BinaryClient> const& client) override;
    void unshare(Ref<BinaryClient> const& client) override;
    void range(uint32_t& start, uint32_t& end) override;
    virtual bool readSectionHeaders();
    virtual bool mapSections();
    virtual bool relocate();

    uint32_t loadBase() const { return m_loadBase; }
    uint32_t sectionMemoryCount();

private:
    PeImage(Ref<PeManager> const& registry, Ref<String> const& name);
    bool load(Ref<BinaryClient> const& client);
    bool readFile();
    bool readImports();
    bool bindImports(Ref<BinaryClient> const& client);
    bool readExports();
    void fail(char const* why);
    Ref<ShMem> sectionMemoryAt(uint32_t address);

    Ref<TList<Ref<ShMem>>> m_sectionMemories;
    uint8_t* m_fileBuffer = nullptr;
    uint32_t m_fileSize = 0;
    PeFile m_file; // over the file buffer while loading
    uint32_t m_reservedBase = 0;
    uint32_t m_loadBase = 0;
    uint32_t m_characteristics = 0;
    uint32_t m_entryRva = 0;
    uint32_t m_imageBase = 0;
    uint32_t m_sizeOfImage = 0;
    uint32_t m_relocationRva = 0;
    Ref<BinaryList> m_dependencies;
    Ref<TableList> m_imports;
    Ref<SymbolTable> m_exports;
    PeSection* m_sectionHeaders = nullptr;
    uint32_t m_sectionCount = 0;
    Ref<PeManager> m_registry;
};

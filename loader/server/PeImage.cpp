/*
 * Builds a runnable PE image in shared memory while the object is being created, then serves the
 * result to clients. load reads the file into a temporary buffer, parses it, maps and relocates
 * the sections, loads and binds the imports and lists the exports; each step needs the ones before
 * it. Binding asks the registry for each library, which can start the same process for another
 * image. Failures are kept as an error code on the object. Once load returns, the buffer is gone
 * and the remaining methods work from the saved fields, section headers and tables.
 */
#include "loader/server/PeImage.h"

#include "loader/pe/DebuggerLine.h"
#include "loader/server/BinaryClient.h"
#include "loader/server/PeManager.h"
#include "platform/loaderproto/LoaderLog.h"
#include "runtime/Heap.h"
#include "runtime/IniFileStream.h"
#include "runtime/Mem.h"
#include "runtime/VMem.h"

namespace {

constexpr char const module[] = "osexec.server.pe";
constexpr uint32_t loadError = PeManager::loadError;
constexpr uint32_t smallestReservation = 0x10000;
constexpr uint32_t readOnlySection = 1;
constexpr uint32_t writableSection = 2;

// The parser hands out names as pointer and length, so the length decides where the text ends.
Ref<String> textOf(char const* text, uint32_t length)
{
    return String::create(text, 0, length);
}

}

// The caller has to test both the Ref and error(), since a failed load still returns an object.
// Both lists must exist before load runs, because mapSections and bindImports insert into them.
// The result of load can be ignored here: each failure leaves an error code.
Ref<PeImage> PeImage::create(Ref<PeManager> registry, Ref<String> name, Ref<BinaryClient> const& client)
{
    Ref<PeImage> image(new PeImage(registry, name));
    if (!image)
        return image;
    image->m_sectionMemories = TList<Ref<ShMem>>::create();
    image->m_dependencies = BinaryList::create();
    if (!image->m_sectionMemories || !image->m_dependencies)
        image->setError(loadError);
    else
        image->load(client);
    return image;
}

PeImage::PeImage(Ref<PeManager> const& registry, Ref<String> const& name)
    : LoadedBinary(name)
    , m_registry(registry)
{
}

PeImage::~PeImage()
{
    // The sections go before the address range they live in.
    m_sectionMemories.release();
    // The base is 0 when loading failed before an address range was reserved.
    if (m_reservedBase)
        VMem::unreserve(reinterpret_cast<void*>(m_reservedBase));
    Heap::free(m_sectionHeaders);
    if (m_fileBuffer)
        VMem::free(m_fileBuffer);
}

// Logs the reason with the image name. A code that is already set is kept, so the first failure
// decides what error() reports.
void PeImage::fail(char const* why)
{
    LoaderLog::text(why, name());
    if (error() == 0)
        setError(loadError);
}

bool PeImage::load(Ref<BinaryClient> const& client)
{
    LOADER_TRACE(module);
    LoaderLog::text("Filename = ", name());
    bool loaded = readFile();
    if (loaded) {
        PeError parsed = m_file.parse(m_fileBuffer, m_fileSize);
        if (parsed != PeError::none) {
            LoaderLog::text(peErrorText(parsed));
            fail("not a loadable image: ");
            loaded = false;
        }
    }
    if (loaded) {
        // These values are needed after loading, when m_file no longer has a buffer to read from,
        // so they are copied out now.
        m_characteristics = m_file.characteristics();
        m_entryRva = m_file.entryPoint();
        m_imageBase = m_file.imageBase();
        m_sizeOfImage = m_file.sizeOfImage();
        m_relocationRva = m_file.directoryRva(PeFile::directoryBaseRelocation);
        // The order matters. Relocation patches the mapped sections, import slots are addressed
        // through the load base, and binding writes into those slots after relocation has finished
        // with the sections. The chain stops at the first step that fails.
        loaded = readSectionHeaders() && mapSections() && relocate() && readImports() && bindImports(client)
            && readExports();
    }
    // Runs after success and failure alike. A buffer that could not be committed was already freed
    // and cleared by readFile, so whatever is found here is committed.
    if (m_fileBuffer) {
        VMem::decommit(m_fileBuffer, m_fileSize);
        VMem::free(m_fileBuffer);
        m_fileBuffer = nullptr;
    }
    // The parser worked on the buffer that has just been freed, so it is reset with it.
    m_file = PeFile();
    if (!loaded && error() == 0)
        setError(loadError);
    return loaded;
}

// Reads the whole file into m_fileBuffer. After a short read the buffer stays allocated and load
// releases it.
bool PeImage::readFile()
{
    Ref<IniFileStream> file = IniFileStream::create(name());
    if (!file) {
        fail("no such image: ");
        return false;
    }
    m_fileSize = file->size();
    if (m_fileSize == 0) {
        fail("empty image file: ");
        return false;
    }
    m_fileBuffer = static_cast<uint8_t*>(VMem::alloc(m_fileSize));
    LoaderLog::hex("vmem res = ", reinterpret_cast<uint32_t>(m_fileBuffer));
    if (!m_fileBuffer) {
        fail("no memory for image file: ");
        return false;
    }
    if (!VMem::commit(m_fileSize, 0, m_fileBuffer)) {
        VMem::free(m_fileBuffer);
        // Cleared so that load does not decommit and free the same buffer again.
        m_fileBuffer = nullptr;
        fail("no memory for image file: ");
        return false;
    }
    LoaderLog::hex("Filesize = ", m_fileSize);
    LoaderLog::hex("Buffer = ", reinterpret_cast<uint32_t>(m_fileBuffer));
    uint32_t done = 0;
    // A read may deliver less than was asked for: a file of 5000 bytes can arrive as 4096 and then
    // 904. A count of 0 would loop for ever, and one above the remainder would make the
    // subtraction wrap, so both end the load.
    while (done < m_fileSize) {
        uint32_t got = file->read(m_fileBuffer + done, m_fileSize - done);
        if (got == 0 || got > m_fileSize - done) {
            fail("short read of image file: ");
            return false;
        }
        done += got;
    }
    return true;
}

// Copies the headers to the heap because shareWith still needs them after the file buffer is gone.
bool PeImage::readSectionHeaders()
{
    m_sectionCount = m_file.sectionCount();
    m_sectionHeaders = static_cast<PeSection*>(Heap::alloc(m_sectionCount * sizeof(PeSection)));
    if (!m_sectionHeaders) {
        fail("no memory for the section table of ");
        return false;
    }
    for (uint32_t i = 0; i < m_sectionCount; ++i)
        m_sectionHeaders[i] = m_file.section(i);
    return true;
}

bool PeImage::mapSections()
{
    // An image of 0x3000 bytes still reserves 0x10000, while one of 0x25000 reserves just that.
    uint32_t size = m_sizeOfImage > smallestReservation ? m_sizeOfImage : smallestReservation;
    m_reservedBase = reinterpret_cast<uint32_t>(VMem::reserve(size));
    LoaderLog::hex("shmeres = ", m_reservedBase);
    if (!m_reservedBase) {
        fail("no address space for ");
        return false;
    }
    m_loadBase = m_reservedBase;
    LoaderLog::text("Binary = ", name());
    LoaderLog::hex("Base Address = ", m_loadBase);
    for (uint32_t i = 0; i < m_sectionCount; ++i) {
        PeSection const& section = m_sectionHeaders[i];
        if (!section.mapped())
            continue;
        // Sections keep the distances the linker gave them: with a load base of 0x500000, a
        // section at RVA 0x1000 goes to 0x501000. References between sections depend on this.
        auto* destination = reinterpret_cast<uint8_t*>(m_loadBase + section.virtualAddress);
        LoaderLog::text("SECTION OF ", name());
        LoaderLog::text(section.writable() ? "rw id: " : "ro id: ", String::create(section.name));
        LoaderLog::hex("start ", reinterpret_cast<uint32_t>(destination));
        LoaderLog::hex("size  ", section.virtualSize);
        Ref<ShMem> memory = ShMem::create(section.virtualSize, section.writable() ? writableSection : readOnlySection,
                                          destination);
        // Memory at another address is useless here, since relocation and the client's own mapping
        // both count on this exact place.
        if (!memory || memory->address() != destination) {
            fail("no shared memory for a section of ");
            return false;
        }
        LoaderLog::hex("shmem handle ", memory->id());
        // Clearing comes before the copy, so the part without raw data reads as zero. A section of
        // 0x1800 bytes with 0x600 to copy keeps 0x1200 zero bytes at its end.
        Mem::fill8(destination, section.virtualSize, 0);
        // The list keeps the memory referenced for as long as the image lives, and sectionMemoryAt
        // searches it later.
        if (!m_sectionMemories->ins(m_sectionMemories->count(), memory)) {
            fail("no memory for the sections of ");
            return false;
        }
        // Raw data is padded to the file alignment; only what fits the section is copied.
        // A section without raw data may name any file offset: it is not looked at.
        if (section.copySize())
            Mem::copy(m_file.data() + section.rawOffset, destination, section.copySize());
    }
    return true;
}

bool PeImage::relocate()
{
    // The difference is unsigned and may wrap. An image linked for 0x400000 and loaded at 0x300000
    // gets 0xFFF00000, and adding that in 32 bits moves an address down by 0x100000.
    PeError relocated = m_file.applyRelocations(reinterpret_cast<uint8_t*>(m_loadBase), m_loadBase - m_imageBase);
    if (relocated != PeError::none) {
        LoaderLog::text(peErrorText(relocated));
        fail("cannot relocate ");
        return false;
    }
    // The extra byte and the zero fill keep the name terminated even when the copy uses all
    // debuggerLineNameMaximum characters.
    char imageName[debuggerLineNameMaximum + 1] = {};
    if (Ref<String> text = name())
        text->copyTo(0, debuggerLineNameMaximum, imageName);
    char line[debuggerLineCapacity];
    debuggerLine(line, imageName, m_loadBase, m_imageBase);
    LoaderLog::text(line);
    return true;
}

// Makes one table per imported library. The value beside each name is the address of the slot to
// fill, not of the function: load base 0x500000 and slot RVA 0x2040 give 0x502040. bindImports
// fills the slots later.
bool PeImage::readImports()
{
    m_imports = TableList::create();
    if (!m_imports) {
        fail("no memory for the imports of ");
        return false;
    }
    PeImportCursor libraries(m_file);
    PeImportLibrary library;
    while (libraries.next(library)) {
        Ref<SymbolTable> table = SymbolTable::create(textOf(library.name, library.nameLength));
        if (!table || !m_imports->ins(m_imports->count(), table)) {
            fail("no memory for the imports of ");
            return false;
        }
        PeImportNameCursor names(m_file, library);
        PeImportName imported;
        uint32_t index = 0;
        while (names.next(imported)) {
            if (!table->set(index++, textOf(imported.name, imported.nameLength), m_loadBase + imported.slotRva)) {
                fail("no memory for the imports of ");
                return false;
            }
        }
        // The cursor stops both at the end of the list and at a damaged entry, so only its error
        // code tells the two apart. The same goes for the library cursor below.
        if (names.error() != PeError::none) {
            LoaderLog::text(peErrorText(names.error()));
            fail("bad import table in ");
            return false;
        }
    }
    if (libraries.error() != PeError::none) {
        LoaderLog::text(peErrorText(libraries.error()));
        fail("bad import table in ");
        return false;
    }
    return true;
}

// Loads each library in import order and writes its export addresses into this image's slots. That
// order becomes the order of m_dependencies, and so the order of attaching and of entry points.
// One missing symbol fails the whole image.
bool PeImage::bindImports(Ref<BinaryClient> const& client)
{
    for (uint32_t i = 0; i < m_imports->count(); ++i) {
        Ref<SymbolTable> table = m_imports->get(i);
        Ref<LoadedBinary> library = m_registry->getOrLoad(table->name(), client);
        if (!library) {
            // Passes on the library's own error code, so a failure deep in a chain of imports
            // reaches the outermost image unchanged.
            setError(m_registry->error() ? m_registry->error() : loadError);
            LoaderLog::text("cannot load the library ", table->name());
            return false;
        }
        if (!m_dependencies->ins(m_dependencies->count(), library)) {
            fail("no memory for the dependencies of ");
            return false;
        }
        Ref<SymbolTable> exported = library->exports();
        for (uint32_t k = 0; k < table->count(); ++k) {
            // A library without an export table is treated as one that lacks the name.
            uint32_t found = exported ? exported->indexOf(table->nameAt(k)) : SymbolTable::notFound;
            if (found == SymbolTable::notFound) {
                LoaderLog::text("symbol not found: ", table->nameAt(k));
                fail("cannot bind the imports of ");
                return false;
            }
            uint32_t address = exported->valueAt(found);
            // Mem::copy takes the source first: the four address bytes go into the slot inside the
            // mapped section.
            Mem::copy(&address, reinterpret_cast<void*>(table->valueAt(k)), 4);
        }
    }
    return true;
}

// Entries keep the index they have in the file's table. The values are final addresses, load base
// plus RVA, which bindImports of an importing image copies into its slots as they are.
bool PeImage::readExports()
{
    PeExportTable table(m_file);
    PeError opened = table.open();
    if (opened != PeError::none) {
        LoaderLog::text(peErrorText(opened));
        fail("bad export table in ");
        return false;
    }
    m_exports = SymbolTable::create(textOf(table.name(), table.nameLength()));
    if (!m_exports) {
        fail("no memory for the exports of ");
        return false;
    }
    for (uint32_t i = 0; i < table.count(); ++i) {
        PeExport entry;
        PeError read = table.at(i, entry);
        if (read != PeError::none) {
            LoaderLog::text(peErrorText(read));
            fail("bad export table in ");
            return false;
        }
        if (!m_exports->set(i, textOf(entry.name, entry.nameLength), m_loadBase + entry.rva)) {
            fail("no memory for the exports of ");
            return false;
        }
    }
    return true;
}

bool PeImage::isLibrary()
{
    // 0x2000 is the PE characteristics flag IMAGE_FILE_DLL: 0x2102 has it set, 0x0102 does not.
    return (m_characteristics & 0x2000) != 0;
}

Ref<LoadedBinary::TableList> PeImage::imports()
{
    return m_imports;
}

Ref<SymbolTable> PeImage::exports()
{
    return m_exports;
}

uint32_t PeImage::entryPoint()
{
    // Without the test, an image with no entry point would report its load base, and collectInit
    // would queue that as code to call.
    return m_entryRva ? m_loadBase + m_entryRva : 0;
}

Ref<LoadedBinary::BinaryList> PeImage::dependencies()
{
    return m_dependencies;
}

// Searches by address because the list has only mapped sections and its indexes can differ from
// those of the headers. If header 1 is not mapped, header 2 belongs to memory 1.
Ref<ShMem> PeImage::sectionMemoryAt(uint32_t address)
{
    for (uint32_t i = 0; i < m_sectionMemories->count(); ++i) {
        Ref<ShMem> memory = m_sectionMemories->get(i);
        if (reinterpret_cast<uint32_t>(memory->address()) == address)
            return memory;
    }
    return Ref<ShMem>();
}

bool PeImage::shareWith(Ref<BinaryClient> const& client)
{
    for (uint32_t i = 0; i < m_sectionCount; ++i) {
        PeSection const& section = m_sectionHeaders[i];
        // The relocations have already been applied to the shared sections, so the client has no
        // need of them.
        if (!section.mapped() || section.virtualAddress == m_relocationRva)
            continue;
        if (Ref<ShMem> memory = sectionMemoryAt(m_loadBase + section.virtualAddress))
            client->addSharedMemory(memory);
    }
    return true;
}

void PeImage::unshare(Ref<BinaryClient> const& client)
{
    for (uint32_t i = 0; i < m_sectionMemories->count(); ++i)
        client->addReleasedSharedMemory(m_sectionMemories->get(i));
}

void PeImage::range(uint32_t& start, uint32_t& end)
{
    start = m_loadBase;
    // The end is inclusive: load base 0x500000 and size 0x3000 give 0x502FFF. Without a load base
    // both values are 0, the mark for no range.
    end = m_loadBase ? m_loadBase + m_sizeOfImage - 1 : 0;
}

uint32_t PeImage::sectionMemoryCount()
{
    return m_sectionMemories->count();
}

/*
 * Opens and creates images over a single store, which is either handed in or built on the FAT
 * volume found on a device. The image work itself is done by the base class helpers, which get the
 * store with each call.
 */
#include "copyengine/image/FSImageAccessorFactory.h"

#include "copyengine/LogLines.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/image/FATImageStore.h"

FSImageAccessorFactory::FSImageAccessorFactory(Ref<ImageStore> const& store)
    : m_store(store)
{
}

FSImageAccessorFactory::~FSImageAccessorFactory() = default;

Ref<FSImageAccessorFactory> FSImageAccessorFactory::create(Ref<BlockDev> device)
{
    Ref<FATVolume> volume = device ? FATVolume::create(device) : Ref<FATVolume>();
    Ref<ImageStore> store;
    // A missing volume does not stop the creation: the factory is returned with an empty store,
    // and openIn and createIn answer empty for that.
    if (volume)
        store = FATImageStore::create(volume);
    else
        logText(LogLevel::Warning, "FSImageAccessorFactory::FSImageAccessorFactory: unable to detect file system");
    return Ref<FSImageAccessorFactory>(new FSImageAccessorFactory(store));
}

Ref<FSImageAccessorFactory> FSImageAccessorFactory::create(Ref<ImageStore> store)
{
    return Ref<FSImageAccessorFactory>(new FSImageAccessorFactory(store));
}

Ref<ImageReader> FSImageAccessorFactory::openImage(Ref<String> name)
{
    return openIn(m_store, name);
}

Ref<ImageWriter> FSImageAccessorFactory::createImage(Ref<String> name, bool compression)
{
    return createIn(m_store, name, compression);
}

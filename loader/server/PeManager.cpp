/*
 * Loads PE images for the registry and stops import cycles. load can be entered again while an
 * image is being built, because binding its imports asks this registry for libraries; m_loading
 * acts as the stack of names on that path. Failures give an empty Ref and leave their code on the
 * registry.
 */
#include "loader/server/PeManager.h"

#include "loader/server/PeImage.h"
#include "platform/loaderproto/LoaderLog.h"

namespace {
constexpr char const module[] = "osexec.server.pemanager";
}

Ref<PeManager> PeManager::create()
{
    Ref<PeManager> manager(new PeManager);
    if (!manager || !manager->init())
        return Ref<PeManager>();
    manager->m_loading = TList<Ref<String>>::create();
    if (!manager->m_loading)
        return Ref<PeManager>();
    return manager;
}

PeManager::~PeManager() = default;

Ref<LoadedBinary> PeManager::load(Ref<String> name, Ref<BinaryClient> const& client)
{
    LOADER_TRACE(module);
    if (!name)
        return Ref<LoadedBinary>();
    // Imports are loaded while their importer is still being built, before it
    // joins the registry; a name met again on that path would recurse for ever.
    for (uint32_t i = 0; i < m_loading->count(); ++i) {
        if (m_loading->get(i)->equals(name)) {
            LoaderLog::text("import cycle at ", name);
            setError(loadError);
            return Ref<LoadedBinary>();
        }
    }
    uint32_t const depth = m_loading->count();
    if (!m_loading->ins(depth, name)) {
        setError(loadError);
        return Ref<LoadedBinary>();
    }
    Ref<PeImage> image = PeImage::create(Ref<PeManager>(this), name, client);
    // Inner loads have removed their own names by now, so this one is back on top. It goes before
    // the result is examined; left behind, it would make a later load of the same name look like a
    // cycle.
    m_loading->del(depth);
    if (!image) {
        setError(loadError);
        return Ref<LoadedBinary>();
    }
    if (image->error() != 0) {
        LoaderLog::text("pe loader error at ", name);
        setError(image->error());
        return Ref<LoadedBinary>();
    }
    LoaderLog::text("pe loader success");
    return image;
}

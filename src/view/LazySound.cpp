/*
 * Plays a sound through a separate library that is searched for at run time and reached through
 * three plain functions that create, play and destroy a sound. Play goes through Load, and Load
 * through LoadModule; each attempt is made once, LoadModule's per process and Load's per object.
 * The function pointers sit in one static CSoundModule that the CLazySound objects share, and a
 * failure on the way leaves Play doing nothing.
 */
#include "view/LazySound.h"

#include "view/SectorSession.h"

#include "platform/ProgramPath.h"

#include <QDir>

namespace {

using CreateSound = void* (*)(const char* url);
using PlaySound = void (*)(void* sound);
using DestroySound = void (*)(void* sound);

// A non-null `create` doubles as the sign that the module is usable.
struct CSoundModule
{
    QLibrary library;
    CreateSound create = nullptr;
    PlaySound play = nullptr;
    DestroySound destroy = nullptr;
    bool tried = false;
};

CSoundModule& Module()
{
    static CSoundModule module;
    return module;
}

// Beside the program first (the build tree puts the module next to it), then where the
// installation puts it, relative to the program's folder (SECTORIX_MODULE_RELATIVE_DIR,
// bin/../lib/sectorix by default): an installed tree can move, and no build path is kept.
QStringList ModuleCandidates()
{
    const std::optional<std::string> folder = ProgramPath::Folder();
    if (!folder)
        return {};
    const QDir programDir(QString::fromStdString(*folder));
    const QString name = QStringLiteral("sectorix_sound");
    return {programDir.filePath(name),
            QDir::cleanPath(programDir.filePath(QStringLiteral(SECTORIX_MODULE_RELATIVE_DIR "/") + name))};
}

bool LoadModule()
{
    CSoundModule& module = Module();
    // Later callers get the first result, so a missing module costs one search per process.
    if (module.tried)
        return module.create != nullptr;
    module.tried = true;
    for (const QString& candidate : ModuleCandidates()) {
        module.library.setFileName(candidate);
        if (!module.library.load())
            continue;
        module.create = reinterpret_cast<CreateSound>(module.library.resolve("sectorix_sound_create"));
        module.play = reinterpret_cast<PlaySound>(module.library.resolve("sectorix_sound_play"));
        module.destroy = reinterpret_cast<DestroySound>(module.library.resolve("sectorix_sound_destroy"));
        if (module.create && module.play && module.destroy)
            return true;
        // A library without all three functions is given up; `create` must go back to null because
        // IsModuleLoaded and the early return above test it.
        module.create = nullptr;
        module.library.unload();
    }
    qCInfo(lcView, "no sound module: %s", qUtf8Printable(module.library.errorString()));
    return false;
}

}  // namespace

CLazySound::CLazySound(const QString& resourcePath, QObject* parent) : QObject(parent), m_strResource(resourcePath) {}

CLazySound::~CLazySound()
{
    // A non-null sound came from a loaded module, so `destroy` is set here.
    if (m_pSound)
        Module().destroy(m_pSound);
}

bool CLazySound::IsModuleLoaded()
{
    return Module().create != nullptr;
}

bool CLazySound::Load()
{
    if (m_bTried)
        return m_pSound != nullptr;
    m_bTried = true;
    if (!LoadModule())
        return false;
    // ":/sounds/VIEWDISK.wav" becomes "qrc:/sounds/VIEWDISK.wav", the URL form of a Qt resource
    // path.
    const QByteArray url = (QStringLiteral("qrc") + m_strResource).toUtf8();
    m_pSound = Module().create(url.constData());
    return m_pSound != nullptr;
}

void CLazySound::Play()
{
    if (Load())
        Module().play(m_pSound);
}

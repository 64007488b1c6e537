#include "view/LazySound.h"

#include "view/SectorSession.h"

#include <QCoreApplication>
#include <QDir>

namespace {

using CreateSound = void* (*)(const char* url);
using PlaySound = void (*)(void* sound);
using DestroySound = void (*)(void* sound);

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

// Beside the program first (the build tree), then where it is installed.
QStringList ModuleCandidates()
{
    const QString name = QStringLiteral("sectorix_sound");
    QStringList candidates{QDir(QCoreApplication::applicationDirPath()).filePath(name)};
#ifdef SECTORIX_MODULE_DIR
    candidates << QDir(QStringLiteral(SECTORIX_MODULE_DIR)).filePath(name);
#endif
#ifdef SECTORIX_BUILD_MODULE_DIR
    candidates << QDir(QStringLiteral(SECTORIX_BUILD_MODULE_DIR)).filePath(name);
#endif
    return candidates;
}

bool LoadModule()
{
    CSoundModule& module = Module();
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
    const QByteArray url = (QStringLiteral("qrc") + m_strResource).toUtf8();
    m_pSound = Module().create(url.constData());
    return m_pSound != nullptr;
}

void CLazySound::Play()
{
    if (Load())
        Module().play(m_pSound);
}

// The sound module: Qt Multimedia behind three C functions, loaded by CLazySound on first use.
#include <QSoundEffect>
#include <QUrl>

extern "C" {

Q_DECL_EXPORT void* sectorix_sound_create(const char* url)
{
    auto* sound = new QSoundEffect();
    sound->setSource(QUrl(QString::fromUtf8(url)));
    return sound;
}

Q_DECL_EXPORT void sectorix_sound_play(void* sound)
{
    static_cast<QSoundEffect*>(sound)->play();
}

Q_DECL_EXPORT void sectorix_sound_destroy(void* sound)
{
    delete static_cast<QSoundEffect*>(sound);
}

}

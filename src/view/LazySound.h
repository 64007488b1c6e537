// A short sound from the resources that loads its audio library only when it first plays: the
// program starts and reports without Qt Multimedia and its codecs, which a search hit on a
// minimised window may never need. Silent when the sound module or a sound device is missing.
#pragma once

#include <QLibrary>
#include <QObject>
#include <QString>

class CLazySound : public QObject
{
    Q_OBJECT
public:
    // `resourcePath` names a WAV file of the resources (":/sounds/VIEWDISK.wav").
    explicit CLazySound(const QString& resourcePath, QObject* parent = nullptr);
    ~CLazySound() override;

    // Plays the sound asynchronously; the first call loads the sound module.
    void Play();

    // Whether the sound module is loaded in this process (by any CLazySound).
    static bool IsModuleLoaded();

private:
    bool Load();

    const QString m_strResource;
    void* m_pSound = nullptr;
    bool m_bTried = false;
};

#pragma once

#include <QList>
#include <QString>

#include <optional>

// The ambient sounds, in this order; each is named by its raw text, which
// also names its file ("<raw>.mp3"). None is silence and has no file.
enum class AmbientSound
{
    None,
    Lofi,
    Rain,
    City,
    Fire,
    Cafe,
};

QString rawValue(AmbientSound sound);
// Only the six raw texts, exactly as written (case-sensitive).
std::optional<AmbientSound> ambientSoundFromRawValue(const QString &text);
const QList<AmbientSound> &allAmbientSounds();
// "<raw value>.mp3"; empty for none.
QString soundFileName(AmbientSound sound);

#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class AudioService;

// The header's ambient-sound control over the one AudioService: the
// play/pause symbol, the menu's label and its five entries (no "none").
class AmbientSoundModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(AmbientSoundModel)

    Q_PROPERTY(QString playIcon READ playIcon NOTIFY changed)
    Q_PROPERTY(QString menuLabel READ menuLabel NOTIFY changed)
    Q_PROPERTY(QStringList entries READ entries CONSTANT)
    // The entry of the current sound, or -1 while none is current.
    Q_PROPERTY(int currentEntry READ currentEntry NOTIFY changed)

public:
    explicit AmbientSoundModel(QObject *parent = nullptr);
    AmbientSoundModel(AudioService &audio, QObject *parent = nullptr);

    QString playIcon() const;
    QString menuLabel() const;
    QStringList entries() const;
    int currentEntry() const;

    // With nothing chosen yet the button starts Lo-Fi; else it pauses or
    // resumes.
    Q_INVOKABLE void playPause();
    // Starts the entry's sound, from its beginning even when it is current.
    Q_INVOKABLE void choose(int entry);

signals:
    void changed();

private:
    AudioService &m_audio;
};

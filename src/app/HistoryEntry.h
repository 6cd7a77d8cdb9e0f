#pragma once

#include "model/SessionHistoryRecord.h"
#include "model/Stake.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <variant>

// What a history entry was built from: a finished session record or a
// resolved stake.
using HistorySource = std::variant<SessionHistoryRecord, Stake>;

// One line of the commitment history: a finished session or a stake that
// no session record already accounts for.
struct HistoryEntry
{
    QString id; // "session-<record id>" or "stake-<stake id>"
    QDateTime date;
    qint64 amountCents = 0;
    QString status; // the record's status or the stake's raw status
    bool isTrial = false;
    HistorySource source;

    QString title() const;
    // "+" kept, "-" lost, "~" neither.
    QString amountSign() const;
    // The palette name of the status colour: "success", "danger" or "gray500".
    QString statusColor() const;

    // Entries a page of the history list holds.
    static constexpr int kPageSize = 15;
    // A stake this close (strictly under) to a record with the same amount
    // is that record's own stake and is not listed again.
    static constexpr qint64 kDuplicateWindowSeconds = 60;
};

// The merged history, newest first: every record given, then every stake
// that is no longer authorised and matches no record. Equal dates keep the
// order of appending (records before stakes).
QList<HistoryEntry> buildHistoryEntries(
    const QList<SessionHistoryRecord> &records, const QList<Stake> &stakes);

// Pages needed for count entries; at least one.
int historyPageCount(qsizetype count);

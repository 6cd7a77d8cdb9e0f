#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <shared_mutex>

// The blocked domains and the decision whether a host falls under one. The
// set is replaced as a whole; every decision sees either the whole old set
// or the whole new one, and decisions do not wait for each other.
class DomainPolicy final
{
public:
    DomainPolicy();
    Q_DISABLE_COPY_MOVE(DomainPolicy)

    // What a replacement newly blocks, normalized.
    struct Added
    {
        QSet<QByteArray> domains; // with their subdomains
        QSet<QByteArray> hosts; // alone

        bool isEmpty() const { return domains.isEmpty() && hosts.isEmpty(); }
    };

    // Replaces the set of entries, each as stored in a blocklist; returns
    // what was not blocked before. An entry blocks the host it names (see
    // BlocklistEntry::host) and that host's subdomains; one whose host begins
    // with "www." blocks the name without it as well, alone.
    Added replace(const QSet<QString> &domains);
    QSet<QString> domains() const;

    // True when the host, or one of its parent domains, is blocked.
    bool isBlocked(const QString &host) const;
    bool isBlockedNormalized(const QByteArray &normalizedHost) const;

    // The form hosts and domains are compared in: lower case, no trailing
    // dots, international names as punycode.
    static QByteArray normalizedHost(const QString &host);
    // Whether a normalized host can be matched and looked up as it stands:
    // an IP literal, or a name whose labels are not empty and hold nothing
    // that could make the system resolver reach another host than the one
    // matched. It reads backslash escapes ("\\098locked.example") as other
    // letters, a NUL or another control character may cut or change the
    // name, "%" starts a scope or an escape, and a byte above ASCII is a name
    // the international spelling refused, which a resolver may convert on
    // its own. Letters, digits, hyphens, underscores and other printable
    // characters are taken as they are.
    static bool isValidHost(const QByteArray &normalizedHost);
    // A host as it may be written into the log: control characters and
    // backslashes escaped, so a request cannot forge log lines.
    static QString escapedForLog(const QString &text);
    // Whether the host or one of its parent domains is in `domains`.
    static bool matches(const QSet<QByteArray> &domains, const QByteArray &normalizedHost);

private:
    struct DomainSet
    {
        QSet<QString> given;
        QSet<QByteArray> normalized;
        QSet<QByteArray> alone; // hosts blocked without their subdomains
    };

    mutable std::shared_mutex m_mutex;
    std::shared_ptr<const DomainSet> m_set;
};

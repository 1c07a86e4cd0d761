/*
 * Keeps an in-memory copy of one workspace's AI journal for the user interface and writes small
 * decisions back to it. configure() opens the store and reload() rebuilds the cached lists from
 * it, so the getters and pendingProposals() read memory, while undoableRemovals() asks the store
 * again. Changes made here go to the cache and, where they must last, to the store or the
 * settings, followed by changed(). Exceptions from the store end inside these methods.
 */
#include "ai/changes/ai_change_center.h"

#include "platform/clock.h"
#include "ai/changes/ai_support.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"

#include <QCoreApplication>

namespace quorvel {

// Null arguments select the system clock and the standard settings. The settings object is not
// owned and must outlive the center.
AIChangeCenter::AIChangeCenter(std::shared_ptr<Clock> clock, UserDefaults* defaults, QObject* parent)
    : QObject(parent)
    , clock_(clock ? std::move(clock) : Clock::system())
    , defaults_(defaults ? defaults : &UserDefaults::standard())
{
}

AIChangeCenter::~AIChangeCenter() = default;

AIChangeCenter& AIChangeCenter::shared()
{
    // Never deleted, so no static destructor runs on it at exit and the returned reference stays
    // valid.
    static AIChangeCenter* center = new AIChangeCenter;
    return *center;
}

void AIChangeCenter::configure(const QString& workspaceKey, const QString& title, const std::optional<QString>& root)
{
    Q_UNUSED(title);
    // With the same key but no store, because the last open failed, the call goes on and tries
    // again.
    if (workspaceKey == workspaceKey_ && store_)
        return;
    workspaceKey_ = workspaceKey;
    // Closed before the next one opens, so a failed open cannot leave the previous workspace's
    // journal under the new key.
    store_.reset();
    try {
        store_ = std::make_unique<AIChangeStore>(workspaceKey, root, clock_->now());
    } catch (const std::exception&) {
        store_.reset(); // the writers that need the journal report its absence themselves
    }
    // Needed without a store too: it clears the previous workspace's lists.
    reload();
}

QHash<QUuid, QSet<QUuid>> AIChangeCenter::undoableRemovals() const
{
    if (!store_)
        return {};
    QList<QUuid> undoable;
    for (const AIChangeSet& set : changesets_) {
        if (set.status == AIChangeSet::Status::Open || set.status == AIChangeSet::Status::PartiallyReverted
            || set.status == AIChangeSet::Status::Reverting)
            undoable.append(set.id);
    }
    try {
        return store_->removals(undoable);
    } catch (const std::exception& error) {
        aiIgnoreFailure("reading what AI change sets removed", error);
        return {};
    }
}

void AIChangeCenter::reload()
{
    // Cleared first and read in separate try blocks, so a failed read leaves its own list empty,
    // not stale, and the others still load.
    changesets_.clear();
    proposals_.clear();
    suggestions_.clear();
    draftBoards_.clear();
    if (store_) {
        try {
            changesets_ = store_->recentChangesets(kChangeSetLimit);
        } catch (const std::exception&) {
            changesets_.clear();
        }
        try {
            proposals_ = store_->proposals();
        } catch (const std::exception&) {
            proposals_.clear();
        }
        const QDateTime now = clock_->now();
        for (AIProposal& proposal : proposals_) {
            // A proposal is expired at the very instant of expiresAt, which matches the strict
            // comparison in pendingProposals().
            if (proposal.state == AIProposal::State::Pending && now >= proposal.expiresAt) {
                proposal.state = AIProposal::State::Expired;
                try {
                    store_->save(proposal);
                } catch (const std::exception&) {
                    continue; // shown expired all the same; the next reload tries again
                }
            }
        }
        try {
            for (const AISuggestion& suggestion : store_->suggestions()) {
                // The first suggestion the store lists for an element wins; later ones are
                // dropped.
                if (!suggestions_.contains(suggestion.elementID))
                    suggestions_.insert(suggestion.elementID, suggestion);
            }
        } catch (const std::exception&) {
            suggestions_.clear();
        }
        try {
            for (const AIDraftBoard& draft : store_->drafts()) {
                if (!draft.kept)
                    draftBoards_.insert(draft.boardID);
            }
        } catch (const std::exception&) {
            draftBoards_.clear();
        }
    }
    Q_EMIT changed();
}

void AIChangeCenter::setMessage(const std::optional<QString>& message)
{
    message_ = message;
    Q_EMIT changed();
}

void AIChangeCenter::setNotice(const std::optional<Notice>& notice)
{
    notice_ = notice;
    Q_EMIT changed();
}

QList<AIProposal> AIChangeCenter::pendingProposals() const
{
    // The time is checked again because the cached state turns Expired only in reload().
    const QDateTime now = clock_->now();
    QList<AIProposal> pending;
    for (const AIProposal& proposal : proposals_) {
        if (proposal.state == AIProposal::State::Pending && proposal.expiresAt > now)
            pending.append(proposal);
    }
    return pending;
}

std::optional<AISuggestion> AIChangeCenter::suggestion(const QUuid& elementID) const
{
    const auto it = suggestions_.constFind(elementID);
    // Dismissed suggestions stay in the cache, so being found is not enough.
    if (it == suggestions_.constEnd() || it->state != AISuggestion::State::Open)
        return std::nullopt;
    return *it;
}

QString AIChangeCenter::firstWriteKey(const QString& workspaceKey, const QString& client)
{
    QString escaped = client;
    // "%" must go first, or the escapes themselves would be escaped: "a/b" becomes "a%2Fb", but
    // with "/" first it would end as "a%252Fb".
    escaped.replace(u'%', QStringLiteral("%25")).replace(u'/', QStringLiteral("%2F")).replace(u'\\', QStringLiteral("%5C"));
    return QStringLiteral("quorvel.ai.firstWrite.") + workspaceKey + u'.' + escaped;
}

void AIChangeCenter::noteFirstWrite(const QString& client, const AIChangeSet& changeset, const QString& text,
                                    const std::optional<QUuid>& boardID)
{
    const QString key = firstWriteKey(workspaceKey_, client);
    if (defaults_->boolean(key) == true)
        return;
    // Recorded before setNotice() emits, so a slot that comes back here finds the flag set.
    defaults_->setValue(key, true);
    setNotice(Notice{makeUuid(), text, changeset.id, boardID});
}

void AIChangeCenter::userEdited(const QUuid& boardID)
{
    if (!draftBoards_.contains(boardID) || !store_)
        return;
    try {
        for (AIDraftBoard draft : store_->drafts()) {
            if (draft.boardID == boardID) {
                // The record is kept and marked, not deleted, and reload() then skips it.
                draft.kept = true;
                store_->save(draft);
                break;
            }
        }
    } catch (const std::exception& error) {
        aiIgnoreFailure("keeping an edited AI draft board", error);
    }
    draftBoards_.remove(boardID);
    Q_EMIT changed();
}

void AIChangeCenter::dismissSuggestion(const QUuid& elementID)
{
    const auto it = suggestions_.find(elementID);
    if (it == suggestions_.end() || !store_)
        return;
    // Set in the cache first, so suggestion() stops returning it even when the save fails.
    it->state = AISuggestion::State::Dismissed;
    try {
        store_->save(*it);
    } catch (const std::exception& error) {
        aiIgnoreFailure("dismissing a filing suggestion", error);
    }
    Q_EMIT changed();
}

} // namespace quorvel

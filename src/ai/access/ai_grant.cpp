/*
 * Keeps a workspace's AI grant in the user settings, under keys built from a hash of the folder's
 * canonical path. Loading first settles which key holds the grant, copying it from the key
 * remembered for the same workspace identifier if this path has none, and then reads the level and
 * board sets. Both store calls end by remembering the owner, which lets a later load find the
 * grant after a move. Loading may therefore write settings as well as read them.
 */
#include "ai/access/ai_grant.h"

#include "ai/access/ai_workspace_identity.h"
#include "platform/sha256.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"

#include <QJsonArray>

#include <algorithm>

namespace quorvel {

namespace {

const QString kGrantLevelSuffix = QStringLiteral(".level");
const QString kGrantExcludedSuffix = QStringLiteral(".excluded");
const QString kGrantReadOnlySuffix = QStringLiteral(".readonly");
const QString kGrantInboxSuffix = QStringLiteral(".inbox");

// The suffixes that make up a grant (the bare key is the empty one).
const QStringList& grantSuffixes()
{
    static const QStringList suffixes{QString(), kGrantLevelSuffix, kGrantExcludedSuffix, kGrantReadOnlySuffix};
    return suffixes;
}

} // namespace

BoardAIAccess AIGrant::access(const QUuid& board) const
{
    if (excludedBoards.contains(board))
        return BoardAIAccess::Hidden;
    if (readOnlyBoards.contains(board))
        return BoardAIAccess::ReadOnly;
    return BoardAIAccess::ReadWrite;
}

void AIGrant::setAccess(const QUuid& board, BoardAIAccess access)
{
    // Clearing both sets first leaves the board in at most one of them. ReadWrite needs no insert,
    // since absence from both sets already means that.
    excludedBoards.remove(board);
    readOnlyBoards.remove(board);
    if (access == BoardAIAccess::Hidden)
        excludedBoards.insert(board);
    else if (access == BoardAIAccess::ReadOnly)
        readOnlyBoards.insert(board);
}

AIGrantStore::AIGrantStore(UserDefaults& defaults)
    : defaults_(defaults)
{
}

QString AIGrantStore::grantKey(const QString& workspacePath)
{
    const QString key = aiWorkspaceKey(workspacePath);
    // An empty workspace key must not become the bare prefix: callers test for an empty result to
    // refuse the path, and the prefix alone would be one key shared by all such paths.
    return key.isEmpty() ? QString() : QString::fromLatin1(kPrefix) + key;
}

AIAccessLevel AIGrantStore::storedLevel(const QString& key, const UserDefaults& defaults)
{
    // A text that names no level falls through to the boolean: "full" beside a bare true gives
    // EditWithUndo, beside a bare false it gives Off.
    if (const auto raw = defaults.string(key + kGrantLevelSuffix)) {
        if (const auto level = AIAccessLevels::fromString(*raw))
            return *level;
    }
    if (defaults.contains(key)) {
        const auto enabled = defaults.boolean(key);
        // A value that is present but cannot be read as a boolean counts as Off; the permissive
        // default below is for a key with no value.
        return enabled.value_or(false) ? AIAccessLevel::EditWithUndo : AIAccessLevel::Off;
    }
    return AIAccessLevel::EditWithUndo;
}

QStringList AIGrantStore::sortedIDs(const QSet<QUuid>& ids)
{
    QStringList texts;
    texts.reserve(ids.size());
    for (const QUuid& id : ids)
        texts.append(uuidText(id));
    // QSet iterates in no fixed order, so sorting makes equal sets produce the same stored array.
    std::sort(texts.begin(), texts.end());
    return texts;
}

AIGrant AIGrantStore::load(const QString& workspacePath, const std::optional<QUuid>& inbox, const QString& workspaceID)
{
    AIGrant grant;
    const QString key = grantKey(workspacePath);
    if (key.isEmpty()) {
        grant.level = AIAccessLevel::Off;
        return grant;
    }
    // This has to run before the reads below, because adoption writes the very keys they read. A
    // grant already under this path's key wins over a remembered one.
    if (hasGrant(key))
        rememberOwner(key, workspaceID);
    else
        adoptMovedGrant(key, workspaceID);

    grant.level = storedLevel(key, defaults_);
    grant.excludedBoards = loadIDs(key + kGrantExcludedSuffix);
    grant.readOnlyBoards = loadIDs(key + kGrantReadOnlySuffix);

    // The older flag said whether the Waiting Room was shared at all.
    const QString inboxKey = key + kGrantInboxSuffix;
    // The comparison holds just for a readable false; true or an unreadable value leaves the flag
    // alone. Once folded into the excluded set the flag is removed, or each later load would hide
    // the board again after the user had made it visible.
    if (inbox && defaults_.contains(inboxKey) && defaults_.boolean(inboxKey) == false) {
        grant.excludedBoards.insert(*inbox);
        defaults_.remove(inboxKey);
        writeIDs(key + kGrantExcludedSuffix, grant.excludedBoards);
    }
    return grant;
}

void AIGrantStore::storeLevel(const QString& workspacePath, AIAccessLevel level, const QString& workspaceID)
{
    const QString key = grantKey(workspacePath);
    if (key.isEmpty())
        return;
    defaults_.setValue(key + kGrantLevelSuffix, AIAccessLevels::toString(level));
    // The bare boolean is kept in step with the level, as storedLevel falls back to it: DraftsOnly
    // writes "draftsOnly" and true, Off writes "off" and false.
    defaults_.setValue(key, level != AIAccessLevel::Off);
    rememberOwner(key, workspaceID);
}

void AIGrantStore::storeBoards(const QString& workspacePath, const AIGrant& grant, const QString& workspaceID)
{
    const QString key = grantKey(workspacePath);
    if (key.isEmpty())
        return;
    writeIDs(key + kGrantExcludedSuffix, grant.excludedBoards);
    writeIDs(key + kGrantReadOnlySuffix, grant.readOnlyBoards);
    rememberOwner(key, workspaceID);
}

QSet<QUuid> AIGrantStore::loadIDs(const QString& key) const
{
    QSet<QUuid> ids;
    const auto stored = defaults_.array(key);
    if (!stored)
        return ids;
    for (const QJsonValue& value : *stored) {
        if (const auto id = parseUuid(value.toString()))
            ids.insert(*id);
    }
    return ids;
}

void AIGrantStore::writeIDs(const QString& key, const QSet<QUuid>& ids)
{
    defaults_.setValue(key, QJsonArray::fromStringList(sortedIDs(ids)));
}

bool AIGrantStore::hasGrant(const QString& key) const
{
    // One stored part is enough, so a path with just a board list keeps it and adopts nothing.
    return std::any_of(grantSuffixes().begin(), grantSuffixes().end(),
                       [&](const QString& suffix) { return defaults_.contains(key + suffix); });
}

void AIGrantStore::adoptMovedGrant(const QString& key, const QString& workspaceID)
{
    if (workspaceID.isEmpty())
        return;
    const auto previous = defaults_.string(QString::fromLatin1(kWorkspacePrefix) + sha256Hex(workspaceID.toUtf8()));
    // The prefix test keeps the remembered text from pointing the copy at an unrelated setting. An
    // owner key fails it too, since "grantOfWorkspace." differs from "grant." after the word
    // grant.
    if (!previous || *previous == key || !previous->startsWith(QString::fromLatin1(kPrefix)))
        return;
    // The values are copied, not moved, so the earlier path keeps its own grant. Parts it lacks
    // are skipped and read as defaults.
    for (const QString& suffix : grantSuffixes()) {
        if (const auto value = defaults_.value(*previous + suffix))
            defaults_.setValue(key + suffix, *value);
    }
    rememberOwner(key, workspaceID);
}

void AIGrantStore::rememberOwner(const QString& key, const QString& workspaceID)
{
    // The identifier is text from a file in the folder: hashed, it can never
    // split the settings key ("/" and "\" would).
    if (workspaceID.isEmpty())
        return;
    const QString ownerKey = QString::fromLatin1(kWorkspacePrefix) + sha256Hex(workspaceID.toUtf8());
    // An absent entry also compares as different. An unchanged one is not rewritten, which matters
    // because load comes through here each time it finds a grant.
    if (defaults_.string(ownerKey) != key)
        defaults_.setValue(ownerKey, key);
}

} // namespace quorvel

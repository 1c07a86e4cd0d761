#include "ai/read/quorvel_reference_service.h"

#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/bridge/quorvel_mcp_tools.h"
#include "ai/read/read_text.h"
#include "platform/process_pools.h"
#include "platform/serial_executor.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "search/types/reference_urls.h"
#include "store/board_store.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/QtConcurrentMap>
#include <QLoggingCategory>

#include <algorithm>
#include <exception>

Q_LOGGING_CATEGORY(lcAIRead, "com.quorvel.canvas.ai.read")

namespace quorvel {

namespace {

const QString kUnreadable = QStringLiteral("Saved reference evidence could not be read. Refresh Quorvel and retry; no board was changed.");

// The read slots of the process: every service's requests share them, so
// however many connections read, the machine runs a bounded number at once.
QSemaphore& readSlots()
{
    static QSemaphore slots(QuorvelReferenceService::concurrentReads());
    return slots;
}

} // namespace

QuorvelReferenceService::QuorvelReferenceService(std::shared_ptr<ReferenceIndex> index, std::shared_ptr<Clock> clock)
    : index_(std::move(index))
    , clock_(std::move(clock))
    , grantGeneration_(QUuid::createUuid())
{
}

QuorvelReferenceServiceSeam::Factory QuorvelReferenceService::factory()
{
    return [](std::shared_ptr<ReferenceIndex> index) -> std::shared_ptr<QuorvelReferenceServiceSeam> {
        return std::make_shared<QuorvelReferenceService>(std::move(index));
    };
}

QuorvelReferenceService::~QuorvelReferenceService() = default;

int QuorvelReferenceService::concurrentReads()
{
    return std::max(2, QThread::idealThreadCount());
}

const QuorvelReferenceService::Grant*& QuorvelReferenceService::currentGrant()
{
    thread_local const Grant* current = nullptr;
    return current;
}

const QuorvelReferenceService::Grant& QuorvelReferenceService::grant() const
{
    static const Grant none;
    const Grant* current = currentGrant();
    return current ? *current : none;
}

std::shared_ptr<const QuorvelReferenceService::Grant> QuorvelReferenceService::latestGrant() const
{
    const std::lock_guard lock(grantMutex_);
    return latest_ ? latest_ : std::make_shared<const Grant>();
}

QuorvelMCPResponse QuorvelReferenceService::inSlot(std::shared_ptr<const Grant> grant, const std::function<QuorvelMCPResponse()>& work)
{
    if (!grant)
        grant = latestGrant();
    // Work inside a request's own turn keeps that request's slot.
    const Grant* outer = currentGrant();
    if (!outer && !readSlots().tryAcquire()) {
        const BlockingPoolWait waiting;
        readSlots().acquire();
    }
    currentGrant() = grant.get();
    const auto restore = qScopeGuard([outer] {
        currentGrant() = outer;
        if (!outer)
            readSlots().release();
    });
    return work();
}

QFuture<QuorvelMCPResponse> QuorvelReferenceService::inSlotLater(std::function<QuorvelMCPResponse(QuorvelReferenceService&)> work)
{
    return QtConcurrent::run(ProcessPools::background(), [self = shared_from_this(), work = std::move(work)] {
        return self->inSlot(nullptr, [&] { return work(*self); });
    });
}

QUuid QuorvelReferenceService::generation() const
{
    const std::lock_guard lock(generationMutex_);
    return grantGeneration_;
}

void QuorvelReferenceService::setSuspensionObserver(std::function<void(const QString&)> observer)
{
    const std::lock_guard lock(generationMutex_);
    observer_ = std::move(observer);
}

void QuorvelReferenceService::suspended(const QString& point)
{
    std::function<void(const QString&)> observer;
    {
        const std::lock_guard lock(generationMutex_);
        observer = observer_;
    }
    if (observer)
        observer(point);
}

void QuorvelReferenceService::requireGeneration(const QUuid& started) const
{
    if (generation() != started)
        throw QuorvelMCPFailure(QStringLiteral("ACCESS_CHANGED"),
                                QStringLiteral("Workspace access changed during this request. Resolve context again."));
}

QuorvelReferenceService::ContextCounts QuorvelReferenceService::contextCounts()
{
    const std::lock_guard lock(contextsMutex_);
    return ContextCounts{int(snapshots_.size()), int(inspections_.size()), int(briefs_.size())};
}

// Configuration ------------------------------------------------------------

QFuture<void> QuorvelReferenceService::configure(const Configuration& configuration)
{
    return QtConcurrent::run(ProcessPools::background(), [self = shared_from_this(), configuration] { self->configureNow(configuration); });
}

std::shared_ptr<const QuorvelReferenceService::Grant> QuorvelReferenceService::configureNow(const Configuration& configuration)
{
    // A prepared configuration answered again, with nothing heard of since
    // its grant was made, has that grant: nothing it was made from changed.
    if (configuration.preparation != 0 && configuration.indexChanges) {
        std::shared_ptr<const Grant> reused;
        {
            const std::lock_guard lock(grantMutex_);
            if (latest_ && latestPreparation_ == configuration.preparation && latestChanges_ == configuration.indexChanges
                && workspaceID_ == configuration.workspaceID)
                reused = latest_;
        }
        if (reused) {
            refreshIndexFor(configuration.indexChanges);
            suspended(QStringLiteral("configure"));
            return reused;
        }
    }
    auto made = std::make_shared<Grant>();
    made->workspaceID = configuration.workspaceID;
    // A damaged closed package stays out of this grant instead of failing
    // every request; an unchanged package is not checked again, and with a
    // change count its files are looked at again only after a change was
    // heard of (the caller's watcher sees closed packages change on disk).
    QList<BoardInfo> granted;
    {
        const std::lock_guard lock(grantMutex_);
        if (configuration.workspaceID != workspaceID_) {
            revokeContexts();
            workspaceID_ = configuration.workspaceID;
        }
        for (const BoardInfo& board : configuration.boards) {
            if (!configuration.stores.contains(board.id)) {
                if (const std::optional<QString> failure = packageChecks_.failure(board.url, configuration.indexChanges)) {
                    qCWarning(lcAIRead) << "Leaving a damaged board out of the AI grant:" << board.url << *failure;
                    continue;
                }
            }
            granted.append(board);
        }
    }
    QSet<QUuid> grantedIDs;
    for (const BoardInfo& board : granted) {
        made->boards.insert(board.id, board);
        grantedIDs.insert(board.id);
    }
    for (auto it = configuration.stores.cbegin(); it != configuration.stores.cend(); ++it) {
        if (grantedIDs.contains(it.key()))
            made->stores.insert(it.key(), it.value());
    }
    for (const QuorvelMCPSelection& selection : configuration.selections) {
        if (grantedIDs.contains(selection.boardID))
            made->selections.append(selection);
    }
    made->scopes.append(QuorvelMCPScope{configuration.workspaceID, configuration.title, QStringLiteral("workspace"), grantedIDs});
    for (const ProjectInfo& project : configuration.projects) {
        // A project lists only the boards of this grant, whatever the
        // caller passed with it.
        QSet<QUuid> ids;
        for (const BoardInfo& board : project.boards) {
            if (grantedIDs.contains(board.id))
                ids.insert(board.id);
        }
        made->scopes.append(QuorvelMCPScope{uuidText(project.id), project.name, QStringLiteral("project"), ids});
    }
    for (const BoardInfo& board : granted)
        made->scopes.append(QuorvelMCPScope{uuidText(board.id), board.title, QStringLiteral("board"), {board.id}});
    {
        const std::lock_guard lock(grantMutex_);
        latest_ = made;
        latestPreparation_ = configuration.preparation;
        latestChanges_ = configuration.indexChanges;
    }

    // The index follows its owner's complete listing; what this request
    // sees is decided by the board ids it queries and the grant test.
    refreshIndexFor(configuration.indexChanges);
    suspended(QStringLiteral("configure"));
    return made;
}

void QuorvelReferenceService::refreshIndexFor(const std::optional<quint64>& changes)
{
    if (!index_->hasWorkspaceSource())
        return;
    if (!changes) {
        index_->refresh();
        return;
    }
    const auto count = static_cast<qint64>(*changes);
    if (refreshedThrough_.load() >= count)
        return;
    // A request that heard of a change reads only after a refresh that began
    // after that change; one refresh serves every request waiting for it.
    const std::lock_guard lock(refreshMutex_);
    if (refreshedThrough_.load() >= count)
        return;
    index_->refresh();
    refreshedThrough_.store(count);
}

QFuture<void> QuorvelReferenceService::revoke()
{
    revokeContexts();
    return QtFuture::makeReadyFuture();
}

void QuorvelReferenceService::revokeContexts()
{
    {
        const std::lock_guard lock(generationMutex_);
        grantGeneration_ = QUuid::createUuid();
    }
    const std::lock_guard lock(contextsMutex_);
    snapshots_.clear();
    inspections_.clear();
    briefs_.clear();
}

// Dispatch -----------------------------------------------------------------

QuorvelMCPResponse QuorvelReferenceService::answer(const Configuration& configuration, const QuorvelMCPRequest& request)
{
    return inSlot(nullptr, [&] { return inSlot(configureNow(configuration), [&] { return routeNow(request); }); });
}

QuorvelMCPResponse QuorvelReferenceService::routeNow(const QuorvelMCPRequest& request)
{
    const Route where = routeOf(request);
    switch (where.kind) {
    case Route::Kind::ListScopes: return listScopesNow();
    case Route::Kind::ReadScope:
        try {
            return scopeSummaryNow(where.argument);
        } catch (const std::exception&) {
            return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kUnreadable);
        }
    case Route::Kind::ReadBrief: return readBriefNow(where.argument, request.connectionID);
    case Route::Kind::Tool: break;
    }
    return executeNow(request);
}

QFuture<QuorvelMCPResponse> QuorvelReferenceService::execute(const QuorvelMCPRequest& request)
{
    return inSlotLater([request](QuorvelReferenceService& self) { return self.executeNow(request); });
}

QuorvelMCPResponse QuorvelReferenceService::executeNow(const QuorvelMCPRequest& request)
{
    prune();
    try {
        const QuorvelMCPArguments arguments(request.arguments, request.name);
        if (const std::optional<QString> cursor = arguments.string(QStringLiteral("cursor"))) {
            if (request.arguments.size() != 1)
                throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"),
                                        QStringLiteral("Continue with cursor alone; rerun without cursor to change arguments."));
            return continuePage(*cursor, request.connectionID, request.name);
        }
        const QString& name = request.name;
        if (name == u"quorvel_resolve_reference_context")
            return resolve(arguments, request.connectionID);
        if (name == u"quorvel_get_design_context")
            return designContext(arguments, request.connectionID);
        if (name == u"quorvel_find_references")
            return find(arguments, request.connectionID);
        if (name == u"quorvel_inspect_references")
            return inspect(arguments, request.connectionID);
        if (name == u"quorvel_prepare_creation_brief")
            return prepare(arguments, request.connectionID);
        throw QuorvelMCPFailure(QStringLiteral("UNKNOWN_TOOL"), QStringLiteral("Use a tool from tools/list."));
    } catch (const QuorvelMCPFailure& failure) {
        return QuorvelMCPResponse::failure(failure.code, failure.message);
    } catch (const std::exception& error) {
        qCWarning(lcAIRead) << "Read tool" << request.name << "failed:" << error.what();
        return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kUnreadable);
    } catch (...) {
        return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"), kUnreadable);
    }
}

void QuorvelReferenceService::prune()
{
    const std::lock_guard lock(contextsMutex_);
    const QDateTime current = now();
    const auto sweep = [&](auto& table) {
        for (auto it = table.begin(); it != table.end();) {
            if (it->expires > current)
                ++it;
            else
                it = table.erase(it);
        }
    };
    sweep(snapshots_);
    sweep(inspections_);
    sweep(briefs_);
}

int QuorvelReferenceService::snapshotsOf(const QString& owner) const
{
    const std::lock_guard lock(contextsMutex_);
    int count = 0;
    for (const Snapshot& snapshot : snapshots_)
        count += snapshot.owner == owner ? 1 : 0;
    return count;
}

int QuorvelReferenceService::contextsOf(const QString& owner) const
{
    const std::lock_guard lock(contextsMutex_);
    int count = snapshotsOf(owner);
    for (const Inspection& inspection : inspections_)
        count += inspection.owner == owner ? 1 : 0;
    for (const Brief& brief : briefs_)
        count += brief.owner == owner ? 1 : 0;
    return count;
}

void QuorvelReferenceService::capacity(const QString& owner)
{
    const std::lock_guard lock(contextsMutex_);
    if (contextsOf(owner) > kContextLimit || !roomFor(owner))
        throw QuorvelMCPFailure(QStringLiteral("BUDGET_EXCEEDED"),
                                QStringLiteral("Too many temporary contexts. Wait for expiry or disable/re-enable AI access to clear them."));
}

bool QuorvelReferenceService::roomFor(const QString& owner)
{
    const std::lock_guard lock(contextsMutex_);
    // At the process's limit the connection holding the most gives up its
    // oldest context, so that however greedy one client is, another is never
    // locked out; only the greediest itself is refused.
    while (snapshots_.size() + inspections_.size() + briefs_.size() >= kProcessContextLimit) {
        QHash<QString, int> held;
        for (const Snapshot& snapshot : std::as_const(snapshots_))
            ++held[snapshot.owner];
        for (const Inspection& inspection : std::as_const(inspections_))
            ++held[inspection.owner];
        for (const Brief& brief : std::as_const(briefs_))
            ++held[brief.owner];
        QString greediest;
        int most = 0;
        for (auto it = held.cbegin(); it != held.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                greediest = it.key();
            }
        }
        if (greediest.isEmpty() || held.value(owner) >= most)
            return false;
        QDateTime oldest;
        int table = -1;
        QString key;
        const auto consider = [&](const auto& contexts, int which) {
            for (auto it = contexts.cbegin(); it != contexts.cend(); ++it) {
                if (it->owner == greediest && (table < 0 || it->expires < oldest)) {
                    oldest = it->expires;
                    table = which;
                    key = it.key();
                }
            }
        };
        consider(snapshots_, 0);
        consider(inspections_, 1);
        consider(briefs_, 2);
        if (table == 0)
            snapshots_.remove(key);
        else if (table == 1)
            inspections_.remove(key);
        else
            briefs_.remove(key);
    }
    return true;
}

QuorvelMCPScope QuorvelReferenceService::scope(const QuorvelMCPArguments& arguments) const
{
    const std::optional<QString> type = arguments.string(QStringLiteral("scope_type"));
    const std::optional<QString> id = arguments.string(QStringLiteral("scope_id"));
    if (type && id) {
        for (const QuorvelMCPScope& candidate : grant().scopes) {
            if (candidate.id == *id && candidate.type == *type)
                return candidate;
        }
    }
    throw QuorvelMCPFailure(QStringLiteral("SCOPE_NOT_FOUND"),
                            QStringLiteral("Use quorvel_resolve_reference_context to choose an authorized scope ID and type."));
}

std::optional<ReferenceRecord> QuorvelReferenceService::indexedRecord(const QString& id)
{
    std::optional<ReferenceRecord> found = index_->record(id);
    if (found && grant().boards.contains(found->boardID))
        return found;
    return std::nullopt;
}

ReferenceRecord QuorvelReferenceService::record(const QString& id)
{
    if (std::optional<ReferenceRecord> found = indexedRecord(id))
        return *found;
    throw QuorvelMCPFailure(QStringLiteral("REFERENCE_UNAVAILABLE"),
                            QStringLiteral("Reference is deleted or outside the granted workspace. Resolve context and search again."));
}

void QuorvelReferenceService::validate(const QHash<QString, QString>& references)
{
    QList<ReferenceRecord> records;
    QStringList expected;
    for (auto it = references.cbegin(); it != references.cend(); ++it) {
        records.append(record(it.key()));
        expected.append(it.value());
    }
    if (revisions(records) != expected)
        throw QuorvelMCPFailure(QStringLiteral("REFERENCES_CHANGED"),
                                QStringLiteral("Reference evidence changed. Inspect the references again before continuing."));
}

QList<ReferenceRecord> QuorvelReferenceService::visibleRecords(const QStringList& ids)
{
    QList<ReferenceRecord> records;
    for (const QString& id : ids) {
        if (std::optional<ReferenceRecord> found = indexedRecord(id))
            records.append(*found);
    }
    return records;
}

// Shared helpers -------------------------------------------------------------

QString QuorvelReferenceService::prefix(const QString& text, qsizetype bytes)
{
    return ReadText::prefix(text, bytes);
}

QString QuorvelReferenceService::revision(const ReferenceRecord& record)
{
    ReferenceRecord copy = record;
    copy.previewPath.reset();
    QByteArray bytes;
    try {
        bytes = copy.encoded();
    } catch (const std::exception&) {
        bytes.clear();
    }
    return sha256Hex(bytes);
}

QStringList QuorvelReferenceService::revisions(const QList<ReferenceRecord>& records)
{
    if (records.size() < 8) {
        QStringList texts;
        for (const ReferenceRecord& record : records)
            texts.append(revision(record));
        return texts;
    }
    // Each revision encodes and hashes a whole record; a page of large
    // notes is worth spreading over the pool.
    const BlockingPoolWait wait;
    return QtConcurrent::blockingMapped<QStringList>(records, [](const ReferenceRecord& record) { return revision(record); });
}

JsonObject QuorvelReferenceService::summary(const ReferenceRecord& record)
{
    return summary(record, revision(record));
}

JsonObject QuorvelReferenceService::summary(const ReferenceRecord& record, const QString& revisionText)
{
    return JsonObject{
        {QStringLiteral("reference_id"), record.id()},
        {QStringLiteral("title"), prefix(ReadText::displayTitle(record.title, record.kind), 256)},
        {QStringLiteral("kind"), record.kind},
        {QStringLiteral("board_id"), uuidText(record.boardID)},
        {QStringLiteral("board_title"), record.boardTitle},
        {QStringLiteral("project_title"), record.projectTitle},
        {QStringLiteral("source_url"), publicReferenceURL(record.source)},
        {QStringLiteral("revision"), revisionText},
        {QStringLiteral("metadata_pending"), record.pending},
    };
}

JsonValue QuorvelReferenceService::json(const QJsonObject& object)
{
    return JsonValue::parse(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Paging ---------------------------------------------------------------------

QuorvelMCPResponse QuorvelReferenceService::page(const JsonArray& items, const JsonObject& base, const QString& tool,
                                                 const QString& owner, int limit,
                                                 const QHash<QString, QString>& references, int budget)
{
    Snapshot snapshot;
    snapshot.owner = owner;
    snapshot.generation = generation();
    snapshot.expires = now().addSecs(kSnapshotSeconds);
    snapshot.tool = tool;
    snapshot.items = items;
    snapshot.limit = limit;
    snapshot.base = base;
    snapshot.references = references;
    snapshot.budget = budget;
    return emit(snapshot, std::nullopt);
}

QuorvelMCPResponse QuorvelReferenceService::emit(const Snapshot& snapshot, const std::optional<QString>& id)
{
    Snapshot working = snapshot;
    JsonArray pageItems;
    qint64 total = 0;
    const int count = int(snapshot.items.size());
    if (snapshot.offset < count && snapshot.limit >= 1) {
        for (;;) {
            const JsonValue& item = snapshot.items[size_t(working.offset)];
            qint64 measure = snapshot.budget;
            try {
                measure = item.serialize(JsonValue::WriteOptions{true}).size();
            } catch (const std::exception&) {
                measure = snapshot.budget;
            }
            total += measure;
            if (total > snapshot.budget) {
                if (!pageItems.empty())
                    break;
                return QuorvelMCPResponse::failure(QStringLiteral("BUDGET_EXCEEDED"),
                    QStringLiteral("An evidence segment exceeds this page budget. Rerun inspection with a larger text_budget_bytes."));
            }
            pageItems.push_back(item);
            ++working.offset;
            if (working.offset >= count || int(pageItems.size()) >= snapshot.limit)
                break;
        }
    }
    const bool more = working.offset < count;
    std::optional<QString> successor;
    std::unique_lock lock(contextsMutex_);
    if (more) {
        if (snapshot.successor) {
            successor = snapshot.successor;
        } else {
            // A first page is the only way to a new result's contexts.
            if (!id)
                capacity(snapshot.owner);
            if (snapshotsOf(snapshot.owner) >= kContextLimit || !roomFor(snapshot.owner))
                return QuorvelMCPResponse::failure(QStringLiteral("BUDGET_EXCEEDED"),
                    QStringLiteral("Temporary cursor capacity reached. Rerun with a larger page limit, or wait for expiry."));
            successor = uuidText(QUuid::createUuid());
        }
    }
    // The first page's own snapshot is named by no reply, so it is not kept:
    // a result that fits in one page holds no context at all, and a longer
    // one only the cursor of its next page.
    if (id) {
        Snapshot stored = snapshot;
        stored.successor = successor;
        snapshots_.insert(*id, stored);
    }
    if (successor && !snapshots_.contains(*successor)) {
        working.successor.reset();
        snapshots_.insert(*successor, working);
    }
    lock.unlock();
    JsonObject payload = snapshot.base;
    const QString listKey = snapshot.tool == u"quorvel_inspect_references" ? QStringLiteral("evidence")
        : snapshot.tool == u"quorvel_resolve_reference_context"            ? QStringLiteral("scopes")
                                                                           : QStringLiteral("references");
    const qsizetype returned = qsizetype(pageItems.size());
    payload[listKey] = std::move(pageItems);
    payload[QStringLiteral("has_more")] = more;
    payload[QStringLiteral("next_cursor")] = successor ? JsonValue(*successor) : JsonValue(nullptr);
    payload[QStringLiteral("returned_count")] = int64_t(returned);
    return QuorvelMCPResponse{payload, {}, false};
}

QuorvelMCPResponse QuorvelReferenceService::continuePage(const QString& cursor, const QString& owner, const QString& tool)
{
    const auto stale = [] {
        return QuorvelMCPFailure(QStringLiteral("STALE_CURSOR"),
                                 QStringLiteral("Cursor expired or belongs to another connection/tool. Rerun the original request."));
    };
    std::unique_lock lock(contextsMutex_);
    const auto found = snapshots_.constFind(cursor);
    if (found == snapshots_.cend() || found->owner != owner || found->tool != tool
        || found->generation != generation() || !(found->expires > now()))
        throw stale();
    const Snapshot snapshot = *found;
    lock.unlock();
    validate(snapshot.references);
    suspended(QStringLiteral("continue"));
    // The grant may have been revoked while the references were read: the
    // old generation's pages must not come back into the emptied tables.
    if (snapshot.generation != generation())
        throw stale();
    return emit(snapshot, cursor);
}

// Scope resolution -------------------------------------------------------------

QuorvelMCPResponse QuorvelReferenceService::resolve(const QuorvelMCPArguments& arguments, const QString& owner)
{
    const QString type = arguments.string(QStringLiteral("scope_type")).value_or(QStringLiteral("selection"));
    if (type != u"selection") {
        const std::optional<QString> name = arguments.string(QStringLiteral("scope_name"));
        JsonArray items;
        for (const QuorvelMCPScope& candidate : grant().scopes) {
            if (candidate.type != type)
                continue;
            if (name && !ReadText::localizedContains(candidate.title, *name))
                continue;
            items.push_back(JsonObject{{QStringLiteral("scope_id"), candidate.id},
                                       {QStringLiteral("scope_type"), candidate.type},
                                       {QStringLiteral("title"), candidate.title},
                                       {QStringLiteral("board_count"), int64_t(candidate.boardIDs.size())}});
        }
        const JsonObject base{{QStringLiteral("status"), items.empty() ? QStringLiteral("no_matches") : QStringLiteral("ok")},
                              {QStringLiteral("total_count"), int64_t(items.size())},
                              {QStringLiteral("instructions"), QuorvelMCPTools::instructions()}};
        const int limit = arguments.values().count(QStringLiteral("limit")) && arguments.values().at(QStringLiteral("limit")).isInteger()
            ? int(arguments.integer(QStringLiteral("limit"), 10))
            : 10;
        return page(items, base, QStringLiteral("quorvel_resolve_reference_context"), owner, limit, {}, kPageBudget);
    }

    QList<QuorvelMCPSelection> candidates;
    const std::optional<QString> window = arguments.string(QStringLiteral("window_id"));
    for (const QuorvelMCPSelection& selection : grant().selections) {
        if (!window || selection.windowID == *window)
            candidates.append(selection);
    }
    if (candidates.size() == 1) {
        const QuorvelMCPSelection& chosen = candidates.first();
        QStringList elements;
        for (const QUuid& element : chosen.elementIDs)
            elements.append(uuidText(element));
        std::sort(elements.begin(), elements.end());
        if (elements.size() > 64)
            throw QuorvelMCPFailure(QStringLiteral("BUDGET_EXCEEDED"),
                                    QStringLiteral("Select at most 64 references, or resolve the board scope instead."));
        JsonArray ids;
        for (const QString& element : elements)
            ids.push_back(uuidText(chosen.boardID) + u':' + element);
        return QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                             {QStringLiteral("scope_type"), QStringLiteral("board")},
                                             {QStringLiteral("scope_id"), uuidText(chosen.boardID)},
                                             {QStringLiteral("window_id"), chosen.windowID},
                                             {QStringLiteral("reference_ids"), ids},
                                             {QStringLiteral("instructions"), QuorvelMCPTools::instructions()}},
                                  {}, false};
    }
    JsonArray windows;
    for (const QuorvelMCPSelection& selection : candidates) {
        windows.push_back(JsonObject{{QStringLiteral("window_id"), selection.windowID},
                                     {QStringLiteral("board_id"), uuidText(selection.boardID)},
                                     {QStringLiteral("board_title"), grant().boards.value(selection.boardID).title}});
    }
    return QuorvelMCPResponse{
        JsonObject{{QStringLiteral("status"), candidates.isEmpty() ? QStringLiteral("no_selection") : QStringLiteral("ambiguous_context")},
                   {QStringLiteral("message"), QStringLiteral("Open a board or specify one of the returned window IDs.")},
                   {QStringLiteral("windows"), windows}},
        {}, false};
}

} // namespace quorvel

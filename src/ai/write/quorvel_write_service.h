#pragma once

#include "ai/access/ai_access_level.h"
#include "ai/changes/ai_change_records.h"
#include "ai/collect/candidate_staging.h"
#include "ai/bridge/json_value.h"
#include "ai/bridge/quorvel_mcp_arguments.h"
#include "ai/bridge/quorvel_mcp_request.h"
#include "ai/bridge/quorvel_mcp_response.h"
#include "ai/write/quorvel_write_context.h"
#include "ai/write/write_continuation.h"
#include "canvas_engine/board_layout_engine.h"
#include "search/types/reference_record.h"
#include "values/canvas_element.h"
#include "values/element_provenance.h"
#include "workspace/board_info.h"
#include "workspace/project_info.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quorvel {

class AIChangeCenter;
class BoardSessionRegistry;
class BoardStore;
class Clock;
class NotificationHub;
class QuorvelLiveWrites;
class ReferenceIndex;
class RemoteFetcher;
struct ReferenceCluster;
class UserDefaults;
class WorkspaceStore;

// A transaction failed after it had committed at least one board: what was
// written stays (undo works from the recorded ops), and the reply must say
// so rather than claim nothing changed.
class AIPartialWriteError : public std::runtime_error {
public:
    AIPartialWriteError(QString reason, QList<QUuid> changed, QList<QUuid> unrecorded, std::optional<QUuid> changeset)
        : std::runtime_error(reason.toStdString())
        , reason(std::move(reason))
        , changedBoards(std::move(changed))
        , unrecordedBoards(std::move(unrecorded))
        , changesetID(changeset)
    {
    }

    QString reason;
    QList<QUuid> changedBoards;
    QList<QUuid> unrecordedBoards; // committed, but without an op in the journal
    std::optional<QUuid> changesetID;
};

// What the write service works through; anything left empty gets the
// application's own.
struct QuorvelWriteServices {
    BoardSessionRegistry* registry = nullptr; // the shared registry when null
    AIChangeCenter* center = nullptr;         // the shared center when null
    QuorvelLiveWrites* liveWrites = nullptr;  // no live marks when null
    std::shared_ptr<Clock> clock;             // the system clock when null
    // Told after each durable write of an edit transaction and of an undo,
    // the undo's moves among them (crash tests stop the process there).
    std::function<void(const QString&)> afterWrite;
};

// Runs the board tools routed to it (the board-reading tools, the changing
// tools and approvals): validates arguments, replays request keys, picks the
// change set, dispatches to the tool's handler and turns every failure into
// a reply. Its edit transaction is the one road by which AI tools (and the
// application's own undo, keep and filing actions) change boards. Main
// thread only; a call goes on when the board stores, the workspace or the
// network answer, in turns of the main loop of its own (undo and keep still
// wait for the stores with the event loop running).
class QuorvelWriteService : public QObject {
    Q_OBJECT

public:
    // The access of one request.
    struct Context {
        AIAccessLevel level = AIAccessLevel::Off;
        QList<BoardInfo> readable;
        QList<ProjectInfo> projects;
        QSet<QUuid> writable;
        QString workspaceTitle;
        std::function<bool()> isCurrent = [] { return true; };
        // Set only by the application's own actions, built in-process: work
        // is the user's because of where it started, never because of what a
        // request says about itself.
        bool userInitiated = false;
    };

    // One tool call under execution.
    struct Call {
        QuorvelMCPRequest request;
        QuorvelMCPArguments args;
        Context context;
        std::optional<AIProposal> approved;
        std::optional<AIChangeSet> changeset;

        bool dryRun() const;
        // The request's client, or "AI tool" when it names none.
        QString clientName() const;
    };

    // One board under edit in a transaction.
    struct BoardEdit {
        BoardInfo info;
        std::shared_ptr<BoardStore> store;
        QList<CanvasElement> original;
        QList<CanvasElement> elements;

        QHash<QUuid, CanvasElement> dictionary() const; // first occurrence wins
        qint64 nextZ() const;
        void replace(const CanvasElement& element); // the first element with its id
    };
    using EditMap = QHash<QUuid, BoardEdit>;

    enum class ApprovalChannel { App, AITool };

    // A board tool: answers the call or throws (QuorvelMCPFailure,
    // InboxError, ...). May update the call's change set.
    using Handler = std::function<QuorvelMCPResponse(QuorvelWriteService&, Call&)>;

    using Services = QuorvelWriteServices;

    static constexpr double kChangeSetContinuation = 900;
    static constexpr double kLiveWriteLinger = 1.5;

    QuorvelWriteService(WorkspaceStore* workspace, std::shared_ptr<ReferenceIndex> index, QString workspaceKey,
                        Services services = {}, QObject* parent = nullptr);
    ~QuorvelWriteService() override;

    static const QSet<QString>& readTools();
    // The bridge's list of changing tools (QuorvelMCPTools::mutatingNames).
    static const QSet<QString>& mutatingTools();

    WorkspaceStore* workspace() const { return workspace_; }
    const std::shared_ptr<ReferenceIndex>& index() const { return index_; }
    const QString& workspaceKey() const { return workspaceKey_; }
    BoardSessionRegistry& registry() const { return *registry_; }
    AIChangeCenter& center() const { return *center_; }
    Clock& clock() const { return *clock_; }
    // The shared state the handlers and the edit transaction work with.
    const std::shared_ptr<QuorvelWriteContext>& writeContext() const { return shared_; }
    // The turns of the writes to each board.
    QuorvelBoardWriteOrder& boardOrder() { return shared_->order; }

    // The handler of one tool name; every board tool starts unavailable
    // until its subsystem installs its own.
    void setHandler(const QString& tool, Handler handler);

    // A board tool that waits for work off the main thread (the network,
    // the board stores) without waiting in an event loop: it starts the
    // work and answers through the future, settled on the main thread; the
    // call lives until then.
    using ContinuedHandler = std::function<QFuture<QuorvelMCPResponse>(QuorvelWriteService&, Call&)>;
    void setContinuedHandler(const QString& tool, ContinuedHandler handler);
    // The single entry of a call: `done` gets the reply on the main thread,
    // at once unless the tool continues later; never throws. The service is
    // held until then. `approved` re-runs that approved proposal.
    static void executeThen(const std::shared_ptr<QuorvelWriteService>& service, const QuorvelMCPRequest& request,
                            const Context& context, std::function<void(QuorvelMCPResponse)> done);
    static void executeThen(const std::shared_ptr<QuorvelWriteService>& service, const QuorvelMCPRequest& request,
                            const Context& context, const std::optional<AIProposal>& approved,
                            std::function<void(QuorvelMCPResponse)> done);
    // executeThen's reply as a future, settled on the main thread (never
    // with a failure).
    static QFuture<QuorvelMCPResponse> answer(const std::shared_ptr<QuorvelWriteService>& service, const QuorvelMCPRequest& request,
                                              const Context& context);

    // ---- Web collection ----
    // The public-web fetcher of every collection (the process's own unless
    // a test gives another).
    const std::shared_ptr<RemoteFetcher>& fetcher() const { return fetcher_; }
    void setFetcher(std::shared_ptr<RemoteFetcher> fetcher) { fetcher_ = std::move(fetcher); }
    // quorvel_collect_from_url: the reply once the fetches end.
    QFuture<QuorvelMCPResponse> collectThen(Call& call);
    // Staged web candidates of the collect tool.
    CandidateStaging& staging() { return staging_; }
    void discardStaging() { staging_.clear(); }
    qint64 stagedBytes() const { return staging_.stagedBytes(); }
    void prune();
    // A staged candidate for the connection that collected it (the call's
    // request.connectionID), while its collection lives; none otherwise
    // (the caller answers kUnknownCandidateMessage).
    std::optional<StagedCandidate> stagedCandidate(const QString& candidateID, const QString& connectionID) const;
    static inline const QString kUnknownCandidateMessage = QStringLiteral("Unknown or expired candidate_id. Collect the URL again.");
    // References already on `boards`: content hash and source address to
    // the reference id (the one whose id sorts last wins).
    struct ExistingIdentities {
        QHash<QString, QString> hashes;
        QHash<QString, QString> urls;
    };
    ExistingIdentities existingIdentities(const QList<BoardInfo>& boards) const;

    static QString payloadHash(const JsonObject& arguments);
    static QString defaultTitle(const Call& call);
    void discardIfEmpty(const std::optional<AIChangeSet>& set);

    // ---- Resolution ----
    BoardInfo board(const std::optional<QString>& value, const Call& call) const;
    static std::optional<std::pair<QUuid, QUuid>> parseReference(const QString& text);
    // The labels in use on the index's references (of `boards`, or all):
    // lower-cased label to its first spelling met, and to its use count.
    struct LabelVocabulary {
        QHash<QString, QString> spellings;
        QHash<QString, qint64> counts;
    };
    LabelVocabulary labelVocabulary(const std::optional<QSet<QUuid>>& boards = std::nullopt) const;
    // The vocabulary of the boards the call may read: a label's spelling
    // on a hidden board must not reach what an AI call writes.
    LabelVocabulary labelVocabulary(const Call& call) const;
    // The index's records of one board, in ascending reference-id order.
    QList<ReferenceRecord> boardRecords(const BoardInfo& board) const;
    // Who made a reference: ("ai", false), ("user", true) once adopted, or
    // ("user", false).
    static std::pair<QString, bool> authorKind(const ReferenceRecord& record);
    ElementProvenance provenance(const Call& call, const std::optional<QString>& fetchedFrom = std::nullopt,
                                 const std::optional<QString>& assetURL = std::nullopt,
                                 const std::optional<QString>& attribution = std::nullopt) const;

    // ---- Proposals ----
    // None when the call re-runs its approved proposal (the handler goes on
    // and writes); otherwise the reply the handler answers with, once the
    // touched references were read.
    std::optional<QFuture<QuorvelMCPResponse>> proposal(const Call& call, const QString& summary, const QStringList& detail,
                                                        bool destructive, bool inAppOnly, const QList<BoardInfo>& boards,
                                                        const QHash<QUuid, QSet<QUuid>>& touched);
    // `requester` is the connection asking; over the AI tool's channel only
    // the connection that made the proposal may approve it. The future
    // settles with the reply (failures included) once the re-run ends.
    static QFuture<QuorvelMCPResponse> approveThen(const std::shared_ptr<QuorvelWriteService>& service, const QString& id,
                                                   ApprovalChannel channel, const Context& context,
                                                   const std::optional<QString>& expectedHash, const QString& requester = QString());
    void decline(const QString& id);
    static QString fingerprint(const StoredElement& element);

    // ---- Edit transaction ----
    // The edit transaction: the boards are leased and read, `body` runs with
    // them on the main thread, and the future settles with the ops once every
    // changed board is written (or with the failure). Nothing waits for it.
    // `call` must outlive the future.
    QFuture<QList<AIChangeOp>> transactThen(const QList<BoardInfo>& boards, const Call& call, const QString& summary, bool record,
                                            const std::optional<QString>& live, std::function<void(EditMap&)> body);
    // The same with a read of the leased boards before `body`: `read` runs
    // once every board is loaded, and `body` once the future it returns has
    // settled (its failure ends the transaction, nothing written).
    QFuture<QList<AIChangeOp>> transactThen(const QList<BoardInfo>& boards, const Call& call, const QString& summary, bool record,
                                            const std::optional<QString>& live, std::function<QFuture<void>(const EditMap&)> read,
                                            std::function<void(EditMap&)> body);
    template <typename T>
    QFuture<std::pair<T, QList<AIChangeOp>>> withBoardsThen(const QList<BoardInfo>& boards, const Call& call, const QString& summary,
                                                            bool record, const std::optional<QString>& live,
                                                            std::function<T(EditMap&)> body)
    {
        auto value = std::make_shared<std::optional<T>>();
        return continuedOnMainThread(
            transactThen(boards, call, summary, record, live, [value, body = std::move(body)](EditMap& edits) { value->emplace(body(edits)); }),
            [value](QList<AIChangeOp> ops) { return std::pair<T, QList<AIChangeOp>>{std::move(**value), std::move(ops)}; });
    }

    // ---- Results ----
    QuorvelMCPResponse finish(const Call& call, const QString& summary, const std::optional<BoardInfo>& board,
                              JsonObject payload);
    void bump(Call& call, const QMap<QString, qint64>& amounts, const QList<QUuid>& boards);
    void show(const BoardInfo& board, const QList<QUuid>& elements, const Call& call);
    static JsonObject created(const QUuid& board, const CanvasElement& element, const std::optional<QString>& section);
    // What a person calls a reference: a note's text, a palette's or font's
    // name, a file's name, a link's title (empty when it has none).
    static QString referenceTitle(const CanvasElement& element);
    static QString kindName(const CanvasElement& element);
    static JsonObject skip(const QString& item, const QString& code, const QString& reason);
    void requireWritable(const BoardInfo& board, const Call& call) const;
    // The boards of `ids`, in that order, each one the call may write.
    QList<BoardInfo> writableBoards(const QList<QUuid>& ids, const Call& call) const;
    static bool isAIOwned(const CanvasElement& element);
    static JsonArray labelsInUse(const QHash<QString, QString>& spellings, const QHash<QString, qint64>& counts);

    // ---- Undo and keep ----
    // What an undo put back, and a plain sentence for every item it left.
    struct Reverted {
        qint64 restored = 0;
        QStringList skipped;
    };
    // Undoes a change set (or the chosen ops of it), newest op first, each
    // in its own transaction, keeping what the user changed since. The
    // engine of quorvel_undo_changes and of the user's Undo. Each step goes
    // on when the boards answer; the future settles on the main thread with
    // what was put back, or with the failure.
    QFuture<Reverted> revertThen(const QUuid& changeset, const std::optional<QSet<QUuid>>& ops, const Context& context);
    // What the application's start does for the journal after a stop: ops
    // written ahead of their work are completed or dropped as the boards
    // show, undos cut short are finished, and draft boards that no op of
    // their change set records are removed while empty.
    QFuture<void> recoverChangeSetsThen(const Context& context);
    // An op written ahead of its work, completed when the boards hold the
    // work and dropped (nothing back) when they do not; undecided (the op
    // as it was) while a board it names cannot be reached.
    QFuture<std::optional<AIChangeOp>> settlePreparedThen(AIChangeOp op);
    // Makes a change set the user's own: its elements adopted, its draft
    // boards ordinary boards, the set kept.
    QFuture<void> keepThen(const QUuid& changeset, const Context& context);
    // A content hash as asset files are named: 64 lower-case hex digits.
    static bool isContentHash(const QString& text);

    // ---- Adding references ----
    // The seconds one add-references call may spend on the network, fonts
    // included (well inside the bridge's time-out).
    double networkDeadline() const { return networkDeadline_; }
    void setNetworkDeadline(double seconds) { networkDeadline_ = seconds; }
    // Installs the handlers of the tools that add and edit references (each
    // tool's own handler over this service, in ai/tools).
    void installAddingTools();
    // ---- Filing the Waiting Room ----
    // Where one Waiting Room item goes: an existing board, else a board
    // the filing creates, under a section, with labels to add.
    struct FilingAssignment {
        QUuid element;
        QString ref; // the item as the caller named it, for skip entries
        std::optional<BoardInfo> board;
        std::optional<QString> newBoard;
        std::optional<QString> section;
        QStringList labels;
    };
    // Moves the items into their boards (recorded in the call's change set)
    // and answers the tool result once they are; `skipped` leads its skip
    // list. `call` must outlive the future.
    QFuture<QuorvelMCPResponse> applyFiling(Call& call, const BoardInfo& inbox, const QList<FilingAssignment>& assignments,
                                            const JsonArray& skipped);
    // The elements of a group that a spot beside it may cover: its label and
    // its members (arrange, update's moves and filing place by this rule).
    static QSet<QUuid> groupIgnoring(const ReferenceCluster& cluster);
    // Frames for `items` beside an existing group, by the one rule every
    // caller follows: spots around the rectangle of the group's label and
    // members as they stand in `elements` now (the index may have read them
    // elsewhere; its bounds count only when none of them is left), never
    // blocked by the group's own elements and never on them; every other
    // element except the items themselves is an obstacle.
    static QHash<QUuid, CanvasRect> appendBeside(const QList<BoardLayoutEngine::Item>& items, const ReferenceCluster& group,
                                                 const QList<CanvasElement>& elements);
    // A size an AI edit writes, kept to at most 4096 points a side.
    static QSizeF writtenSize(QSizeF size);
    // A board's elements read under a short lease, released once they are
    // read; and those of several boards, one after another.
    QFuture<QList<CanvasElement>> leasedElementsThen(const BoardInfo& board);
    QFuture<QList<QList<CanvasElement>>> leasedElementsThen(const QList<BoardInfo>& boards, QList<QList<CanvasElement>> read = {});
    // A requested title made a board name: separators to "-", control
    // characters dropped, white space folded, leading dots, dashes,
    // underscores and spaces dropped, at most 100 characters.
    static QString boardTitle(const QString& title);
    // The text without control characters; those that are white space
    // (tab, line breaks) become spaces.
    static QString withoutControlCharacters(const QString& text);
    // A section heading folded to single spaces and cut to 120 characters;
    // the flag tells that it was cut.
    static std::pair<std::optional<QString>, bool> sectionTitle(const std::optional<QString>& text);
    // "#RRGGBB" (the "#" optional, blanks around it allowed) as an opaque sRGB colour.
    static std::optional<Color> color(const QString& text);

    // One accepted item of quorvel_add_references between its source and its
    // element.
    struct Material {
        qsizetype index = 0;
        CanvasElementKind kind;
        QSizeF natural;
        BoardLayoutEngine::Kind layoutKind = BoardLayoutEngine::Kind::Note;
        std::optional<QString> section;
        QStringList labels;
        std::optional<QString> caption;
        BoardLayoutEngine::TileSize size = BoardLayoutEngine::TileSize::Medium;
        std::optional<CanvasPasteOrigin> origin;
        ElementProvenance provenance;
        std::optional<QString> identityHash;
        std::optional<QString> identityURL;
        std::optional<QString> filename;
        std::optional<QPointF> explicitPosition;
        std::optional<std::pair<QUuid, QUuid>> copiedFrom;
        std::optional<NoteStyle> noteStyle;
        // Set once a copy found its source inside the transaction.
        bool resolved = false;
    };

    // ---- Layout of AI sections ----
    // How a board reads after an AI tool placed or arranged references.
    struct LayoutReport {
        QStringList singleItemSections; // sorted by code point
        double coverage = 0;
        double aspect = 0;

        QStringList warnings() const;
        JsonObject value() const; // {"coverage", "aspect", "single_item_sections"}
    };
    static LayoutReport layoutReport(const QList<CanvasElement>& elements);
    // An element that the board's grouping would not read back in the
    // section it was asked to join.
    struct GroupingMismatch {
        QString item;
        QString wanted;
        QString actual;
        friend bool operator==(const GroupingMismatch&, const GroupingMismatch&) = default;
    };
    static QList<GroupingMismatch> groupingMismatches(const QHash<QUuid, QString>& wanted,
                                                      const QList<CanvasElement>& elements, const BoardInfo& board);
    // The point near which new sections go: beside `near` when it is on the
    // board, else the origin of an empty board, else the user's last view
    // of it, else right of the content.
    static CanvasPoint anchor(const BoardInfo& board, const std::optional<std::pair<QUuid, QUuid>>& near,
                              const QList<CanvasElement>& elements, const UserDefaults* defaults = nullptr);
    // The pixel size of an image or video element's asset, when its width is positive.
    static std::optional<QSizeF> imagePixelSize(const CanvasElement& element);
    // A section heading: a transparent 32-point note, and its height at a wrap width.
    static NoteStyle headingStyle(double wrapWidth);
    static BoardLayoutEngine::HeadingMeasure headingMeasure();
    static bool isSectionHeading(const CanvasElement& element);
    CanvasElement headingNote(const Call& call, const QString& title, const CanvasRect& frame, qint64 zIndex) const;

    static QString journalUnavailableMessage();
    // Asks for the user's attention when a proposal waits (the window layer
    // installs it; headless runs have none).
    static void setAttentionHandler(std::function<void()> handler);

private:
    QuorvelMCPResponse executeCall(Call& call, const std::optional<QString>& receiptKey, const QString& hash);
    // The checks before a call runs (a replayed or refused request key):
    // the reply when they settle it, otherwise none and the call to run.
    std::optional<QuorvelMCPResponse> admit(const QuorvelMCPRequest& request, const Context& context,
                                            const std::optional<AIProposal>& approved, std::optional<Call>& call,
                                            std::optional<QString>& receiptKey, QString& hash);
    void openChangeset(Call& call);
    void discardIfRefused(const Call& call, const QuorvelMCPResponse& reply);
    // The receipt and the journal's reload after a call replied.
    QuorvelMCPResponse recordCall(const Call& call, const std::optional<QString>& receiptKey, const QString& hash,
                                  QuorvelMCPResponse reply);
    static QFuture<QuorvelMCPResponse> approvalRequestThen(const std::shared_ptr<QuorvelWriteService>& service,
                                                           const QuorvelMCPRequest& request, const Context& context);
    // The approved proposal's call run again, once its references were
    // found as they were; its result recorded on the proposal.
    QFuture<QuorvelMCPResponse> runApproved(const std::shared_ptr<QuorvelWriteService>& service, AIProposal proposal,
                                            const Context& context, const QHash<QString, QString>& current);
    // The call of a tool that answers at once (no continued handler).
    QuorvelMCPResponse executeNow(const QuorvelMCPRequest& request, const Context& context, const std::optional<AIProposal>& approved);
    AIChangeSet changesetFor(const Call& call);
    QuorvelMCPResponse dispatch(Call& call);
    QuorvelMCPResponse failureReply(const std::optional<AIChangeSet>& set);
    // The fingerprints of the touched references, read under a lease of
    // `boards` that is let go before the future settles.
    QFuture<QHash<QString, QString>> currentFingerprintsThen(const QList<BoardInfo>& boards, const QHash<QUuid, QSet<QUuid>>& touched);

    WorkspaceStore* workspace_;
    std::shared_ptr<ReferenceIndex> index_;
    QString workspaceKey_;
    BoardSessionRegistry* registry_;
    AIChangeCenter* center_;
    QuorvelLiveWrites* liveWrites_;
    std::shared_ptr<Clock> clock_;
    std::function<void(const QString&)> afterWrite_;
    QHash<QString, Handler> handlers_;
    QHash<QString, ContinuedHandler> continued_;
    // Receipt keys of calls still running: a retry of one (after a bridge
    // time-out) must not run the change a second time.
    QSet<QString> inFlight_;
    // The last vocabulary read, with the index's count of writes and the
    // boards it covers: reading it again costs nothing until either changes.
    struct VocabularyCache {
        quint64 writes = 0;
        std::optional<QSet<QUuid>> boards;
        LabelVocabulary vocabulary;
    };
    mutable std::optional<VocabularyCache> vocabularyCache_;
    std::shared_ptr<RemoteFetcher> fetcher_;
    CandidateStaging staging_;
    double networkDeadline_ = 20;
    std::shared_ptr<QuorvelWriteContext> shared_;
};

} // namespace quorvel

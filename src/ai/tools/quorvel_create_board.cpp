// quorvel_create_board: a new AI draft board, optionally in a named or new
// project, with an optional introductory note.
#include "ai/tools/quorvel_create_board.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "elements/note_appearance_presets.h"
#include "elements/note_text_layout.h"
#include "platform/clock.h"
#include "platform/uuid_text.h"
#include "values/canonical_text.h"
#include "workspace/workspace_store.h"

#include <algorithm>

namespace quorvel {

namespace {

// Puts curly quotation marks around a project or board title. The dry run, the summary and the
// failure text all name things through it, so they read alike.
QString creationQuoted(const QString& text)
{
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

// Once the board exists, a failure must say what stays: the write core's
// partial answer names the board and keeps the request's receipt, so a
// retry does not make a second board.
[[noreturn]] void createdBoardFailure(const std::exception& error, const BoardInfo& board,
                                      const QuorvelWriteService::Call& call)
{
    // A partial answer from the write core is thrown again with its own reason, unrecorded boards
    // and change set id. Wrapping it like other errors would drop those and leave only a text.
    if (const auto* partial = dynamic_cast<const AIPartialWriteError*>(&error)) {
        QList<QUuid> changed = partial->changedBoards;
        // The new board goes to the front of the list, and the check keeps it from being listed
        // twice.
        if (!changed.contains(board.id))
            changed.prepend(board.id);
        throw AIPartialWriteError(partial->reason, changed, partial->unrecordedBoards, partial->changesetID);
    }
    // A QuorvelMCPFailure carries its text in message; other exceptions offer only what().
    QString reason;
    if (const auto* failure = dynamic_cast<const QuorvelMCPFailure*>(&error))
        reason = failure->message;
    else
        reason = QString::fromUtf8(error.what());
    // With the title Plan and the reason "No space." the text reads: Created board “Plan”, then:
    // No space. The new board is the one changed board reported, and the change set id is passed
    // only when the call has a change set.
    throw AIPartialWriteError(QStringLiteral("Created board ") + creationQuoted(board.title) + QStringLiteral(", then: ") + reason,
                              {board.id}, {}, call.changeset ? std::optional<QUuid>(call.changeset->id) : std::nullopt);
}

} // namespace

// A control character has no place in a name the workspace turns into a
// folder: a NUL would end the folder's name early, and the board it names
// would never be found. Tabs and line breaks become spaces.
QString QuorvelWriteService::withoutControlCharacters(const QString& text)
{
    // A tab is both a control character and a space, so it turns into a plain space; a NUL is only
    // the former and vanishes. "a", tab, "b", NUL, "c" gives "a bc". Surrogate halves are not in
    // the control category, so characters outside the basic plane stay whole.
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        if (c.category() != QChar::Other_Control)
            kept.append(c);
        else if (c.isSpace())
            kept.append(u' ');
    }
    return kept;
}

// Turns a requested title into one fit for a folder name, in an order that matters. "../Mood:
// board" first becomes "..-Mood- board", then loses its leading "..-" and ends as "Mood- board".
// The result can be empty, as for "../", and the caller has to refuse that.
QString QuorvelWriteService::boardTitle(const QString& title)
{
    QString cleaned = title;
    for (QChar& c : cleaned) {
        if (c == u'/' || c == u'\\' || c == u':')
            c = u'-';
    }
    // Dropping a control character between two spaces leaves them side by side, so the collapsing
    // of whitespace has to come second.
    cleaned = withoutControlCharacters(cleaned).simplified();
    // Only the front is stripped. Dots, hyphens and underscores further in, or at the end, stay.
    // Separators were made hyphens above, so they fall here too.
    qsizetype start = 0;
    while (start < cleaned.size()
           && (cleaned[start] == u'.' || cleaned[start] == u'-' || cleaned[start] == u'_' || cleaned[start] == u' '))
        ++start;
    // The cut to 100 can end just behind a space, hence the trim after it.
    return graphemePrefix(cleaned.mid(start), 100).trimmed();
}

// Refusals are thrown straight out of this function, before anything is created, and not through
// the returned future. The continuations hold service and call by reference, so both must live
// until that future has settled.
QFuture<QuorvelMCPResponse> QuorvelCreateBoard::create(QuorvelWriteService& service, Call& call)
{
    // A missing title and a blank one both become empty and get the same refusal. The trimmed text
    // is kept apart from the cleaned one because the reply later tells whether the title was
    // changed.
    const QString requested = call.args.string(QStringLiteral("title")).value_or(QString()).trimmed();
    if (requested.isEmpty())
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("title is required."));
    // A title such as "///" gets past the first check, becomes "---" and is stripped to nothing,
    // which the second check refuses.
    const QString cleaned = QuorvelWriteService::boardTitle(requested);
    if (cleaned.isEmpty())
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("title has no usable characters."));

    // Only the projects the grant shows: one whose boards are all hidden
    // does not exist for AI tools, by id or by name.
    const QList<ProjectInfo>& projects = call.context.projects;
    // At most one of these two is set. If both stay empty, the board is made without a chosen
    // project.
    std::optional<QUuid> projectID;
    std::optional<QString> newProject;
    // project_id takes precedence: when it is given, project_name and create_project are not
    // looked at.
    if (const auto given = call.args.string(QStringLiteral("project_id"))) {
        const auto id = parseUuid(*given);
        // The parsed id is tested before it is read, so text that is not a UUID matches no project
        // and gets the same answer as an unknown id.
        const auto it = std::find_if(projects.begin(), projects.end(), [&](const ProjectInfo& p) { return id && p.id == *id; });
        if (it == projects.end())
            throw QuorvelMCPFailure(QStringLiteral("PROJECT_NOT_FOUND"), QStringLiteral("Unknown project_id."));
        projectID = it->id;
    } else if (const auto name = call.args.string(QStringLiteral("project_name"))) {
        const auto it = std::find_if(projects.begin(), projects.end(),
                                     [&](const ProjectInfo& p) { return p.name.compare(*name, Qt::CaseInsensitive) == 0; });
        // An existing project is used even when create_project is true; the flag matters only when
        // no visible project has that name. As case is ignored, "MOOD" finds "Mood" and makes no
        // second project.
        if (it != projects.end())
            projectID = it->id;
        else if (call.args.boolean(QStringLiteral("create_project"), false))
            newProject = QuorvelWriteService::withoutControlCharacters(*name);
        else
            throw QuorvelMCPFailure(QStringLiteral("PROJECT_NOT_FOUND"), QStringLiteral("No project is named \"") + *name
                                        + QStringLiteral("\". Pass create_project: true to create it."));
    }

    // The dry run comes after the argument checks, so it refuses the same bad arguments as a real
    // call, and before the workspace is asked to create anything.
    if (call.dryRun()) {
        const QString summary = newProject ? QStringLiteral("Would create project ") + creationQuoted(*newProject) + QStringLiteral(" and board ")
                                                 + creationQuoted(cleaned) + u'.'
                                           : QStringLiteral("Would create board ") + creationQuoted(cleaned) + u'.';
        return readyFuture(service.finish(call, summary, std::nullopt, JsonObject{}));
    }

    // The journal is checked before anything exists, so that a refusal
    // leaves the workspace as it was.
    if (!service.center().store())
        throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), QuorvelWriteService::journalUnavailableMessage());

    WorkspaceStore* workspace = service.workspace();
    // Both branches give a future of an optional id, so the board step below is the same for a new
    // project, an existing one and none.
    QFuture<std::optional<QUuid>> project = newProject
        ? continuedOnMainThread(workspace->createProject(*newProject), [](const ProjectInfo& made) { return std::optional<QUuid>(made.id); })
        : readyFuture(projectID);
    // The board waits for the project because it needs its id. The title is captured by value, as
    // this function may have returned by then.
    QFuture<BoardInfo> board = continuedOnMainThread(std::move(project), [workspace, cleaned](const std::optional<QUuid>& chosen) {
        return workspace->createBoard(cleaned, chosen);
    });
    // The requested title is handed on, not the cleaned one, for the comparison in the reply.
    return continuedOnMainThread(std::move(board), [&service, &call, requested](const BoardInfo& created) { return afterCreating(service, call, created, requested); });
}

// Runs with the board already in the workspace. Errors while its records and description are
// written therefore leave through createdBoardFailure: those thrown at once in the first try
// block, later ones in the handler at the end.
QFuture<QuorvelMCPResponse> QuorvelCreateBoard::afterCreating(QuorvelWriteService& service, Call& call, const BoardInfo& created,
                                                        const QString& requested)
{
    const QString summary = QStringLiteral("Created board ") + creationQuoted(created.title);
    // The number carries no meaning; what counts is whether the future settles with a value or an
    // error.
    QFuture<int> described;
    try {
        AIChangeStore* store = service.center().store();
        // The journal is asked for again, since time has passed while the workspace made the
        // project and the board.
        if (!store)
            throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), QuorvelWriteService::journalUnavailableMessage());
        // The draft record is saved with or without a change set; the op below needs one to belong
        // to.
        store->save(AIDraftBoard{created.id, call.changeset ? std::optional<QUuid>(call.changeset->id) : std::nullopt,
                                 call.clientName(), false});
        if (call.changeset) {
            AIChangeOp op;
            op.id = makeUuid();
            op.changesetID = call.changeset->id;
            op.tool = call.request.name;
            op.boardID = created.id;
            op.summary = summary;
            op.createdBoard = true;
            op.createdAt = service.clock().now();
            store->save(op);
        }
        // Reloading after both saves lets the center pick up the draft and the op together.
        service.center().reload();

        const QString description = call.args.string(QStringLiteral("description")).value_or(QString()).trimmed();
        if (!description.isEmpty()) {
            // The wrap width has to be set before the size is measured, because the height depends
            // on where the lines break.
            NoteStyle style = NoteAppearancePreset::all().first().applied(NoteStyle{});
            style.wrapWidth = 480;
            const QSizeF size = NoteTextLayout::size(description, style);
            // For a size of 480 by 100 the position is (-240, -260). Adding the height always
            // gives -160, so a taller note grows away from the origin and not towards it.
            CanvasElement note(QPointF(-size.width() / 2, -160 - size.height()), size, 1,
                               CanvasElementKind::note(graphemePrefix(description, 4000)));
            note.noteStyle = style;
            note.provenance = service.provenance(call);
            described = continuedOnMainThread(service.withBoardsThen<int>({created}, call, QStringLiteral("Added the board description"), true,
                                                                           std::nullopt,
                                                                           [id = created.id, note](EditMap& edits) {
                                                                               // If the board is not among the edits, nothing is
                                                                               // added and the step still succeeds.
                                                                               const auto it = edits.find(id);
                                                                               if (it != edits.end())
                                                                                   it->elements.append(note);
                                                                               return 0;
                                                                           }),
                                              [](const std::pair<int, QList<AIChangeOp>>&) { return 0; });
        } else {
            described = readyFuture(0);
        }
    } catch (const std::exception& error) {
        // Catches only what was thrown while the work was being set up. A failure inside the
        // description's own future shows up when it settles.
        createdBoardFailure(error, created, call);
    }

    // The promise is shared because QPromise cannot be copied and has to outlive this function
    // until the handler settles it.
    auto promise = std::make_shared<QPromise<QuorvelMCPResponse>>();
    QFuture<QuorvelMCPResponse> reply = promise->future();
    promise->start();
    whenSettledOnMainThread(std::move(described), [promise, &service, &call, created, requested, summary](const QFuture<int>& settled) {
        detail::settlePromise(*promise, [&] {
            try {
                // The value is not used; the call is there to bring out the error of a failed
                // description, so that bump runs only after success.
                settledResult(settled);
                service.bump(call, {{QStringLiteral("boards"), 1}}, {created.id});
            } catch (const std::exception& error) {
                createdBoardFailure(error, created, call);
            }

            service.show(created, {}, call);
            // Stays an empty string when the board has no project or the project is not in the
            // list.
            QString projectTitle;
            for (const ProjectInfo& project : service.workspace()->projects()) {
                if (created.projectID && project.id == *created.projectID)
                    projectTitle = project.name;
            }
            // title_adjusted compares the trimmed request with the title the board really got, so
            // "A/B" made as "A-B" gives true, and so does a change made by the workspace itself.
            JsonObject payload{
                {QStringLiteral("project_title"), projectTitle},
                {QStringLiteral("is_ai_draft"), true},
                {QStringLiteral("title_adjusted"), created.title != requested},
                {QStringLiteral("next_steps"),
                 JsonArray{QStringLiteral("Add references with quorvel_add_references using this board_id and sections."),
                           QStringLiteral("Then check the result with quorvel_render_board.")}},
            };
            return service.finish(call, summary, created, std::move(payload));
        });
    });
    return reply;
}

} // namespace quorvel

// quorvel_create_board: a new AI draft board, optionally in a named or new
// project, with an optional introductory note.
#include "ai/write/quorvel_write_service.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/changes/ai_support.h"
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
    if (const auto* partial = dynamic_cast<const AIPartialWriteError*>(&error)) {
        QList<QUuid> changed = partial->changedBoards;
        if (!changed.contains(board.id))
            changed.prepend(board.id);
        throw AIPartialWriteError(partial->reason, changed, partial->unrecordedBoards, partial->changesetID);
    }
    QString reason;
    if (const auto* failure = dynamic_cast<const QuorvelMCPFailure*>(&error))
        reason = failure->message;
    else
        reason = QString::fromUtf8(error.what());
    throw AIPartialWriteError(QStringLiteral("Created board ") + creationQuoted(board.title) + QStringLiteral(", then: ") + reason,
                              {board.id}, {}, call.changeset ? std::optional<QUuid>(call.changeset->id) : std::nullopt);
}

} // namespace

// A control character has no place in a name the workspace turns into a
// folder: a NUL would end the folder's name early, and the board it names
// would never be found. Tabs and line breaks become spaces.
QString QuorvelWriteService::withoutControlCharacters(const QString& text)
{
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

QString QuorvelWriteService::boardTitle(const QString& title)
{
    QString cleaned = title;
    for (QChar& c : cleaned) {
        if (c == u'/' || c == u'\\' || c == u':')
            c = u'-';
    }
    cleaned = withoutControlCharacters(cleaned).simplified();
    qsizetype start = 0;
    while (start < cleaned.size()
           && (cleaned[start] == u'.' || cleaned[start] == u'-' || cleaned[start] == u'_' || cleaned[start] == u' '))
        ++start;
    return graphemePrefix(cleaned.mid(start), 100).trimmed();
}

QuorvelMCPResponse QuorvelWriteService::createBoard(Call& call)
{
    const QString requested = call.args.string(QStringLiteral("title")).value_or(QString()).trimmed();
    if (requested.isEmpty())
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("title is required."));
    const QString cleaned = boardTitle(requested);
    if (cleaned.isEmpty())
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("title has no usable characters."));

    // Only the projects the grant shows: one whose boards are all hidden
    // does not exist for AI tools, by id or by name.
    const QList<ProjectInfo>& projects = call.context.projects;
    std::optional<QUuid> projectID;
    std::optional<QString> newProject;
    if (const auto given = call.args.string(QStringLiteral("project_id"))) {
        const auto id = parseUuid(*given);
        const auto it = std::find_if(projects.begin(), projects.end(), [&](const ProjectInfo& p) { return id && p.id == *id; });
        if (it == projects.end())
            throw QuorvelMCPFailure(QStringLiteral("PROJECT_NOT_FOUND"), QStringLiteral("Unknown project_id."));
        projectID = it->id;
    } else if (const auto name = call.args.string(QStringLiteral("project_name"))) {
        const auto it = std::find_if(projects.begin(), projects.end(),
                                     [&](const ProjectInfo& p) { return p.name.compare(*name, Qt::CaseInsensitive) == 0; });
        if (it != projects.end())
            projectID = it->id;
        else if (call.args.boolean(QStringLiteral("create_project"), false))
            newProject = withoutControlCharacters(*name);
        else
            throw QuorvelMCPFailure(QStringLiteral("PROJECT_NOT_FOUND"), QStringLiteral("No project is named \"") + *name
                                        + QStringLiteral("\". Pass create_project: true to create it."));
    }

    if (call.dryRun()) {
        const QString summary = newProject ? QStringLiteral("Would create project ") + creationQuoted(*newProject) + QStringLiteral(" and board ")
                                                 + creationQuoted(cleaned) + u'.'
                                           : QStringLiteral("Would create board ") + creationQuoted(cleaned) + u'.';
        return finish(call, summary, std::nullopt, JsonObject{});
    }

    // The journal is checked before anything exists, so that a refusal
    // leaves the workspace as it was.
    if (!center_->store())
        throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), journalUnavailableMessage());

    if (newProject)
        projectID = aiAwait(workspace_->createProject(*newProject)).id;
    const BoardInfo created = aiAwait(workspace_->createBoard(cleaned, projectID));
    const QString summary = QStringLiteral("Created board ") + creationQuoted(created.title);

    try {
        AIChangeStore* store = center_->store();
        if (!store)
            throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), journalUnavailableMessage());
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
            op.createdAt = clock_->now();
            store->save(op);
        }
        center_->reload();

        const QString description = call.args.string(QStringLiteral("description")).value_or(QString()).trimmed();
        if (!description.isEmpty()) {
            NoteStyle style = NoteAppearancePreset::all().first().applied(NoteStyle{});
            style.wrapWidth = 480;
            const QSizeF size = NoteTextLayout::size(description, style);
            CanvasElement note(QPointF(-size.width() / 2, -160 - size.height()), size, 1,
                               CanvasElementKind::note(graphemePrefix(description, 4000)));
            note.noteStyle = style;
            note.provenance = provenance(call);
            withBoards<int>({created}, call, QStringLiteral("Added the board description"), true, std::nullopt,
                            [&](EditMap& edits) {
                                const auto it = edits.find(created.id);
                                if (it != edits.end())
                                    it->elements.append(note);
                                return 0;
                            });
        }
        bump(call, {{QStringLiteral("boards"), 1}}, {created.id});
    } catch (const std::exception& error) {
        createdBoardFailure(error, created, call);
    }

    show(created, {}, call);
    QString projectTitle;
    for (const ProjectInfo& project : workspace_->projects()) {
        if (created.projectID && project.id == *created.projectID)
            projectTitle = project.name;
    }
    JsonObject payload{
        {QStringLiteral("project_title"), projectTitle},
        {QStringLiteral("is_ai_draft"), true},
        {QStringLiteral("title_adjusted"), created.title != requested},
        {QStringLiteral("next_steps"),
         JsonArray{QStringLiteral("Add references with quorvel_add_references using this board_id and sections."),
                   QStringLiteral("Then check the result with quorvel_render_board.")}},
    };
    return finish(call, summary, created, std::move(payload));
}

} // namespace quorvel

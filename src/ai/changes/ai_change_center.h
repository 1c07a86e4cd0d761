#pragma once

#include "ai/changes/ai_change_records.h"
#include "ai/changes/ai_change_store.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace quorvel {

class Clock;
class UserDefaults;

// What the user interface sees of AI activity in the current workspace: the
// journal's change sets, proposals, suggestions and draft boards, a one-time
// notice of a client's first write and a transient message line. Owns the
// workspace's journal. Main thread only; every published change emits
// `changed`. Store failures are never reported: they show as empty lists.
class AIChangeCenter : public QObject {
    Q_OBJECT

public:
    struct Notice {
        QUuid id;
        QString text;
        QUuid changesetID;
        std::optional<QUuid> boardID;
        bool operator==(const Notice&) const = default;
    };

    static constexpr int kChangeSetLimit = 200;

    explicit AIChangeCenter(std::shared_ptr<Clock> clock = {}, UserDefaults* defaults = nullptr, QObject* parent = nullptr);
    ~AIChangeCenter() override;

    static AIChangeCenter& shared();

    // Serves the workspace of the key: opens its journal (unless it is the
    // one already open) and reloads. A journal that cannot be opened leaves
    // no store.
    void configure(const QString& workspaceKey, const QString& title, const std::optional<QString>& root = std::nullopt);
    void reload();

    AIChangeStore* store() const { return store_.get(); }
    QString workspaceKey() const { return workspaceKey_; }

    const QList<AIChangeSet>& changesets() const { return changesets_; }
    const QList<AIProposal>& proposals() const { return proposals_; }
    const QHash<QUuid, AISuggestion>& suggestions() const { return suggestions_; }
    const QSet<QUuid>& draftBoards() const { return draftBoards_; }
    const std::optional<Notice>& notice() const { return notice_; }
    const std::optional<QString>& message() const { return message_; }

    void setMessage(const std::optional<QString>& message);
    void setNotice(const std::optional<Notice>& notice);

    // By board: the elements the change sets that can still be undone
    // removed, which their undo would bring back.
    QHash<QUuid, QSet<QUuid>> undoableRemovals() const;

    // Pending and not yet expired, in the order of `proposals`.
    QList<AIProposal> pendingProposals() const;
    // The element's suggestion while it is open.
    std::optional<AISuggestion> suggestion(const QUuid& elementID) const;

    // Shows the notice the first time a client writes to the workspace.
    void noteFirstWrite(const QString& client, const AIChangeSet& changeset, const QString& text,
                        const std::optional<QUuid>& boardID);
    // The user edited a board: a draft board becomes kept.
    void userEdited(const QUuid& boardID);
    void dismissSuggestion(const QUuid& elementID);

    // "quorvel.ai.firstWrite.<key>.<client>", with "/", "\" and "%" in the
    // client name escaped: the name comes from the AI application, and
    // a separator would split the settings key into groups.
    static QString firstWriteKey(const QString& workspaceKey, const QString& client);

    Clock& clock() const { return *clock_; }

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<Clock> clock_;
    UserDefaults* defaults_;
    QList<AIChangeSet> changesets_;
    QList<AIProposal> proposals_;
    QHash<QUuid, AISuggestion> suggestions_;
    QSet<QUuid> draftBoards_;
    std::optional<Notice> notice_;
    std::optional<QString> message_;
    std::unique_ptr<AIChangeStore> store_;
    QString workspaceKey_;
};

} // namespace quorvel

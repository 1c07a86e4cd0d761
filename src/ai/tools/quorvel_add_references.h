#pragma once

#include "ai/write/quorvel_write_service.h"
#include "ai/collect/staged_candidate.h"
#include "search/signals/reference_clusterer.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>

namespace quorvel {

// One element of the request's "items".
struct AddItem {
    qsizetype index = 0;
    JsonObject object;

    // "#" and the position: how warnings and skip entries name the item.
    QString name() const { return QStringLiteral("#") + QString::number(index); }
    // A string of at least one character (not trimmed).
    std::optional<QString> string(const QString& key) const;
    // An integer or finite number.
    std::optional<double> number(const QString& key) const;
    // Present as a source: any value but the empty string.
    bool counts(const QString& key) const;
};

// The network time of one call: every fetch and font load must start
// before the deadline and ends by it.
class AddNetworkBudget {
public:
    static constexpr int kMaxInlineURLs = 12;

    void start(double seconds)
    {
        timer_.start();
        seconds_ = seconds;
    }
    // Seconds left before the deadline (negative when it passed).
    double remaining() const { return seconds_ - double(timer_.elapsed()) / 1000.0; }

    int inlineURLs = 0;

private:
    QElapsedTimer timer_;
    double seconds_ = 0;
};

// One run of quorvel_add_references: the request checks, each item's checks
// and source, then one edit transaction that places the materials, and the
// reply. The items are taken in order; one whose source is on the network
// is fetched off the main thread, and the run goes on with the next item
// when the fetch ends, so the main thread never waits for a site. Lives
// until its reply is settled; the service and the call outlive it.
class AddReferencesRun : public std::enable_shared_from_this<AddReferencesRun> {
public:
    AddReferencesRun(QuorvelWriteService& service, QuorvelWriteService::Call& call);

    // The reply, settled on the main thread once every item has its source.
    static QFuture<QuorvelMCPResponse> start(QuorvelWriteService& service, QuorvelWriteService::Call& call);

    // A fetch error's code and message, when the error is one.
    static std::optional<std::pair<QString, QString>> fetchFailure(const std::exception& error);

private:
    using Material = QuorvelWriteService::Material;
    struct Created {
        CanvasElement element;
        std::optional<QString> section;
    };

    // The request checks; false when a proposal answered the call.
    bool begin();
    // Takes the items from the next one on until one waits on the network
    // or none is left, then places the materials.
    void next();
    // The item's material once its own checks pass; none when it was skipped.
    std::optional<Material> prepare(const AddItem& item);
    // Runs `resolve` on the material: kept when it succeeds, the item
    // skipped with the failure's code when it throws.
    void settle(const AddItem& item, Material material, const std::function<void(Material&)>& resolve);
    void resolveSource(const AddItem& item, Material& material);
    // The sources that use the network (quorvel_add_references_sources.cpp):
    // each starts its fetch, settles the item when it ends and goes on.
    // True when the fetch started; false when the item was settled at
    // once (an address or the deadline refused it).
    bool fetchesSource(const AddItem& item) const;
    bool fetchSource(const AddItem& item, Material material);
    void candidateSource(const AddItem& item, Material& material);
    bool imageSource(const AddItem& item, Material material);
    bool pageSource(const AddItem& item, Material material);
    bool fontSource(const AddItem& item, Material material);
    // Budget, address and deadline checks of an inline URL; the address
    // and the seconds the fetch may take.
    std::pair<QUrl, double> inlineURL(const QString& text, const QString& key);
    // Fills the material from a web candidate.
    void apply(const StagedCandidate& candidate, Material& material) const;
    // The reply of the placed materials, or the failure; the run ends.
    void finish();
    void fail(std::exception_ptr failure);

    // The materials placed in one edit transaction: the reply settles once
    // the boards are written (or with the failure).
    QFuture<QuorvelMCPResponse> place();
    // The reply once the write has ended: the counts, the receipt and the
    // board shown.
    QuorvelMCPResponse placed(const QList<Created>& created);
    QList<Created> placeBody(QuorvelWriteService::EditMap& edits, const QList<ReferenceCluster>& clusters);
    void placeOnBoard(QuorvelWriteService::BoardEdit& edit, const QList<Material>& materials,
                      const QList<ReferenceCluster>& clusters, QList<Created>& created);
    CanvasElement element(const Material& material);
    static CanvasElement withFrame(CanvasElement element, const CanvasRect& frame);
    static CanvasElement insertionPlaced(CanvasElement element, const QList<CanvasElement>& board);

    QuorvelWriteService& service_;
    QuorvelWriteService::Call& call_;
    std::shared_ptr<QPromise<QuorvelMCPResponse>> promise_ = std::make_shared<QPromise<QuorvelMCPResponse>>();
    JsonArray items_;
    size_t position_ = 0;
    BoardInfo destination_;
    QHash<QString, QString> vocabulary_;
    QList<Material> materials_;
    QStringList warnings_;
    JsonArray skipped_;
    AddNetworkBudget network_;
    bool allowDuplicates_ = false;
    std::optional<std::pair<QUuid, QUuid>> near_;
    QStringList splitWarnings_;
    QuorvelWriteService::LayoutReport report_;
    qint64 z_ = 1;
};

} // namespace quorvel

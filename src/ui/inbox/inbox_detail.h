#pragma once

#include "inspector/metadata_inspector_model.h"
#include "values/canvas_element.h"
#include "workspace/board_info.h"

#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace quorvel {

class BoardSessionRegistry;
class CanvasDocument;
class InboxPreview;
class MetadataInspectorView;
class QuorvelButton;

// The sheet that shows one Waiting Room item large: its title, "Open
// Original" for a web link, the item's preview and the metadata inspector
// beside it. It opens a board document of its own on the Waiting Room
// board, so the item's palette and font can be edited here like on a board
// (each edit committed and copied into the board's other documents), and
// while it is the active window Undo and Redo act on that document only,
// never on the Waiting Room's own operations. Window-modal over its parent;
// Escape and "Done" close it.
class InboxDetail final : public QDialog {
    Q_OBJECT

public:
    struct Options {
        BoardSessionRegistry* registry = nullptr;        // the shared registry when null
        MetadataInspectorModel::StoreLookup storeLookup; // the registry's stores when empty
    };

    static constexpr int kWidth = 880;
    static constexpr int kPreviewWidth = 520;
    static constexpr int kPreviewHeight = 380;
    static constexpr int kPreviewPadding = 20;
    static constexpr int kInspectorWidth = 320;
    static constexpr int kInspectorHeight = 470;
    static constexpr int kHeaderPadding = 16;

    InboxDetail(const CanvasElement& element, const BoardInfo& info, QWidget* parent = nullptr);
    InboxDetail(const CanvasElement& element, const BoardInfo& info, Options options, QWidget* parent = nullptr);
    ~InboxDetail() override;

    // The page a web link item opens: its address, only when it is http or
    // https with a host (packages and AI tools can hold any address).
    static std::optional<QUrl> originalLink(const CanvasElement& element);
    // Hands the link to the desktop after checking it again; false when the
    // item has no openable address.
    bool openOriginal();

    // The sheet's own document of the Waiting Room board, once open.
    CanvasDocument* document() const { return document_.get(); }
    const std::optional<QString>& openingError() const { return openingError_; }
    MetadataInspectorModel& metadata() { return *metadata_; }
    const CanvasElement& element() const { return element_; }

    // Edit menu routing while the sheet is active: an editable text field
    // first, then the sheet's document. False when there was nowhere to go.
    bool undo();
    bool redo();

    // Parts, for tests and screenshots.
    InboxPreview* preview() const { return preview_; }
    MetadataInspectorView* inspector() const { return inspector_; }
    QWidget* inspectorColumn() const { return inspectorColumn_; }
    QWidget* previewArea() const { return previewArea_; }
    QuorvelButton* doneButton() const { return done_; }
    QLabel* openOriginalLink() const { return openOriginal_; }
    QLabel* titleLabel() const { return title_; }

Q_SIGNALS:
    // The document opened (the inspector shows), or the opening failed.
    void opened();
    void openingFailed(const QString& message);

private:
    void startOpening();
    void showDocument(const std::shared_ptr<CanvasDocument>& document);
    void showOpeningFailure(const QString& message);
    bool route(bool redo);

    CanvasElement element_;
    BoardInfo info_;
    BoardSessionRegistry* registry_ = nullptr;
    std::unique_ptr<MetadataInspectorModel> metadata_;
    std::shared_ptr<CanvasDocument> document_;
    std::optional<QString> openingError_;

    QLabel* title_ = nullptr;
    QLabel* openOriginal_ = nullptr;
    QuorvelButton* done_ = nullptr;
    QWidget* previewArea_ = nullptr;
    QVBoxLayout* previewLayout_ = nullptr;
    InboxPreview* preview_ = nullptr;
    QWidget* inspectorColumn_ = nullptr;
    QStackedLayout* inspectorStack_ = nullptr;
    QLabel* failure_ = nullptr;
    MetadataInspectorView* inspector_ = nullptr;
};

} // namespace quorvel

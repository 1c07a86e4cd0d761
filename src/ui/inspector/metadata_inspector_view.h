#pragma once

#include "inspector/metadata_inspector_model.h"
#include "platform/clock.h"
#include "ui/inspector/metadata_context_review.h"
#include "ui/inspector/metadata_text_reader.h"
#include "values/canvas_element.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class CanvasDocument;
class ImmediateButton;
class MetadataContextReview;
class MetadataLatencyProbe;
class MetadataTextReader;
struct TypographyObservation;

// The side panel that inspects the selected elements of a board: their
// titles and facts, the state of their metadata jobs with retry, refresh
// and cancel, their extracted text, colours and typography, labels,
// annotations and provenance, and the context handed to AI applications.
// It reads the host's model and document and never loads by itself.
class MetadataInspectorView final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        std::shared_ptr<Clock> clock; // the system clock when empty
    };

    MetadataInspectorView(MetadataInspectorModel* model, CanvasDocument* document, std::function<void()> onClose,
                          bool annotationEditingEnabled, Options options = {}, QWidget* parent = nullptr);
    ~MetadataInspectorView() override;

    // The items of the selected elements, by id text.
    std::vector<MetadataItem> selected() const;

    // The actions menu as shown now.
    struct MenuEntry {
        QString title;
        bool enabled = true;
        bool separator = false;
        std::function<void()> run;
    };
    QList<MenuEntry> menuEntries();

    // Every job action goes through here with the whole canvas selection.
    void act(const std::optional<QString>& processor, const QString& action,
             const std::optional<QString>& configuration = std::nullopt);
    // Frames the element and highlights the boxes (the text's own box when
    // none are given); does nothing without an element, a box or the element.
    void reveal(const MetadataText& text, const std::optional<QUuid>& itemID,
                const std::optional<QList<QList<double>>>& all = std::nullopt);
    // Adds the observed typeface as a font element beside the item.
    void promote(const TypographyObservation& observation, const MetadataItem& item);

    // View state.
    bool detailsVisible() const { return detailsVisible_; }
    void setDetailsVisible(bool visible);
    bool showRegions() const { return showRegions_; }
    void setShowRegions(bool on, const std::optional<MetadataRecord>& record = std::nullopt, const std::optional<QUuid>& itemID = std::nullopt);
    const std::optional<QString>& selectedColor() const { return selectedColor_; }
    void setSelectedColor(const std::optional<QString>& hex);
    const std::optional<QSet<QUuid>>& priorSelection() const { return priorSelection_; }
    const QString& languages() const { return languages_; }
    void setLanguages(const QString& value) { languages_ = value; }

    // Sheets and popovers.
    void openReader(const MetadataRecord& record);
    void openContextReview();
    void openProcessing();
    void openLanguages();
    void closeLanguages();
    MetadataTextReader* reader() const { return reader_; }
    MetadataContextReview* contextReview() const { return contextReview_; }
    QWidget* processingPopover() const { return processingPopover_; }
    QWidget* languagePopover() const { return languagePopover_; }

    QWidget* contentColumn() const { return content_; }
    MetadataInspectorModel* model() const { return model_; }
    CanvasDocument* document() const { return document_; }
    const std::shared_ptr<Clock>& clock() const { return clock_; }
    // How many times the content was built (benchmarks, tests).
    int rebuildCount() const { return rebuilds_; }

    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Rebuilds now while the panel is shown; a hidden panel rebuilds once,
    // when it is shown again.
    void rebuildWhenShown();
    void selectionDidChange();
    void elementsDidChange();
    // The selected elements in document order.
    QList<CanvasElement> selectedElements() const;
    void fillContent(QVBoxLayout* column);
    QWidget* emptyState();
    QWidget* multiSelection(const std::vector<MetadataItem>& items);
    QWidget* singleElement(const MetadataItem& item);
    void inspectOnly(const QUuid& id);
    void backToSelection();
    void showMenu();

    // Header, processing list and states (metadata_inspector_view_header.cpp).
    QWidget* itemHeader(const MetadataItem& item);
    QWidget* processing(const MetadataItem& item);
    // Sections, colours, typography, languages (metadata_inspector_view_sections.cpp).
    QWidget* section(const MetadataRecord& record, const MetadataItem& item);
    QWidget* colorSection(const MetadataOutput& output, const MetadataItem& item);
    QWidget* languagePicker();
    QWidget* popover(QWidget* content, int width);

    QPointer<MetadataInspectorModel> model_;
    QPointer<CanvasDocument> document_;
    std::function<void()> onClose_;
    bool annotationEditingEnabled_ = true;
    std::shared_ptr<Clock> clock_;

    std::optional<MetadataRecord> readerRecord_;
    bool showRegions_ = false;
    QString languages_;
    std::optional<QString> selectedColor_;
    std::optional<QSet<QUuid>> priorSelection_;
    bool detailsVisible_ = true;

    QPointer<MetadataTextReader> reader_;
    QPointer<MetadataContextReview> contextReview_;
    QPointer<QWidget> processingPopover_;
    QPointer<QWidget> languagePopover_;
    ImmediateButton* menuButton_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    MetadataLatencyProbe* panelProbe_ = nullptr;
    MetadataLatencyProbe* detailsProbe_ = nullptr;
    int rebuilds_ = 0;
    bool stale_ = false;
    // The selected elements the content was last built from.
    QList<CanvasElement> builtElements_;
};

} // namespace quorvel

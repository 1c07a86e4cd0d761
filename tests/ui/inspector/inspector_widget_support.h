/*
 * Builds metadata items, records and colours for the inspector tests and puts an inspector panel
 * on screen to try them in. Records go into items, and items into the model that the panel reads
 * beside its document. The harness owns all three, finds widgets by object name and counts the
 * panel's close requests. A separate guard swaps the registered image processors for as long as it
 * lives.
 */
#pragma once

#include "../../inspector/inspector_test_support.h"

#include "document/canvas_document.h"
#include "support/held_metadata.h"
#include "ui/controls/immediate_button.h"
#include "ui/inspector/metadata_inspector_view.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>

namespace quorvel::testing {

// Every label text under a widget, in layout order.
inline QStringList inspectorTexts(const QWidget* root)
{
    // A null root gives an empty list. Hidden labels are included, since findChildren goes by
    // parentage and not by visibility.
    QStringList texts;
    if (!root)
        return texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            texts.push_back(label->text());
    }
    return texts;
}

inline MetadataRecord inspectorRecord(const QString& processor, MetadataJobState state, std::optional<MetadataOutput> output = std::nullopt)
{
    MetadataRecord record;
    record.sourceID = QStringLiteral("SRC");
    record.processor = processor;
    record.title = processor;
    record.state = state;
    record.signature = QStringLiteral("sig");
    // A record with an output carries the same signature for its result as for itself; one without
    // an output has no result signature.
    record.resultSignature = output ? std::optional(QStringLiteral("sig")) : std::nullopt;
    record.output = std::move(output);
    return record;
}

inline MetadataItem inspectorItem(const QUuid& id, MetadataKind kind, std::vector<MetadataRecord> records, const QString& title = QStringLiteral("Item"))
{
    MetadataItem item;
    item.id = id;
    item.kind = kind;
    item.title = title;
    item.records = std::move(records);
    return item;
}

// The index becomes the last two hex digits, so 10 gives #1A2B0A, and colours stay distinct up to
// a count of 256.
inline MetadataOutput inspectorColours(int count)
{
    MetadataOutput output;
    for (int i = 0; i < count; ++i)
        output.colors.push_back(inspectorColour(QStringLiteral("#1A2B%1").arg(i, 2, 16, QLatin1Char('0')).toUpper(), 0.426));
    return output;
}

// This test program holds every processor; board tests of the inspector
// need the engine's own image processors for their lifetime.
class EngineImageProcessors {
public:
    EngineImageProcessors()
    {
        for (const QString& id : ids())
            MetadataProcessors::unregisterProcessor(id);
    }
    ~EngineImageProcessors()
    {
        // Puts held processors back under the three ids, so tests that run later in the same
        // program find them again. Other descriptors are left alone.
        for (const MetadataProcessorDescriptor& descriptor : MetadataProcessors::descriptors()) {
            if (ids().contains(descriptor.id))
                MetadataProcessors::registerProcessor(std::make_shared<HeldMetadataProcessor>(descriptor));
        }
    }
    static QStringList ids() { return { QStringLiteral("image.properties"), QStringLiteral("image.palette"), QStringLiteral("image.ocr") }; }
};

// A panel over a document and a model, in a window of its own.
struct InspectorPanelHarness {
    explicit InspectorPanelHarness(QList<CanvasElement> elements, MetadataInspectorModel::StoreLookup lookup = {})
        : document(std::make_unique<CanvasDocument>(elements))
        , model(std::make_unique<MetadataInspectorModel>(std::move(lookup)))
        , clock(std::make_shared<ManualClock>())
    {
        document->setViewportSize(QSizeF(800, 600));
        MetadataInspectorView::Options options;
        options.clock = clock;
        // The close callback captures this, so the harness must stay where it was built. Its
        // unique_ptr members and its own destructor rule out copying and moving.
        panel = new MetadataInspectorView(model.get(), document.get(), [this] { ++closes; }, true, options);
        panel->resize(320, 900);
        panel->show();
    }
    // The panel holds plain pointers to the model and the document. It is deleted here because
    // members are destroyed only after this body has run.
    ~InspectorPanelHarness() { delete panel; }

    template <typename T = QWidget>
    T* find(const QString& name) const { return panel->findChild<T*>(name); }
    // A missing button is recorded as a failure and the test goes on, rather than crashing on a
    // null pointer.
    void press(const QString& name)
    {
        auto* button = find<ImmediateButton>(name);
        if (!button) {
            ADD_FAILURE() << "no button " << name.toStdString();
            return;
        }
        button->click();
    }

    std::unique_ptr<CanvasDocument> document;
    std::unique_ptr<MetadataInspectorModel> model;
    std::shared_ptr<ManualClock> clock;
    MetadataInspectorView* panel = nullptr;
    int closes = 0;
};

} // namespace quorvel::testing

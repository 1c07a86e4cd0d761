/*
 * Builds two widget trees from one MetadataItem: the header at the top of the panel and the list
 * of its processing jobs. Both read the records once while building, so a later change of state
 * shows only when they are built again. The header's attention button leads to openProcessing, and
 * each button in the job list sends its processor and action to act. A small table turns a job
 * state into the words and the button shown in that list.
 */
#include "ui/inspector/metadata_inspector_view.h"

#include "inspector/metadata_info_presentation.h"
#include "ui/controls/immediate_button.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/inspector/metadata_copy_button.h"
#include "ui/inspector/metadata_inspector_style.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

namespace quorvel {

using namespace MetadataInspectorStyle;

namespace {

// What one job state looks like in the processing list. The default values describe a row with no
// label and no button.
struct HeaderStateRow {
    QString label;
    QString symbol; // empty: no button
    // Handed unchanged to act when the button is pressed.
    QString action;
    // Chooses between the cancel and the retry wording of the button's help; it doesn't affect
    // which action is sent.
    bool cancels = false;
};

// Maps every state that is still under way to "cancel", and failed or unavailable jobs to "retry".
// A cancelled job is sent "resume" instead, although its button has the same symbol as a retry.
// Succeeded leaves the symbol empty, which is how processing knows to add no button.
HeaderStateRow headerStateRow(MetadataJobState state)
{
    switch (state) {
    case MetadataJobState::Queued: return { QStringLiteral("Waiting"), QStringLiteral("xmark"), QStringLiteral("cancel"), true };
    case MetadataJobState::Running: return { QStringLiteral("Processing"), QStringLiteral("xmark"), QStringLiteral("cancel"), true };
    case MetadataJobState::RetryWaiting: return { QStringLiteral("Retry scheduled"), QStringLiteral("xmark"), QStringLiteral("cancel"), true };
    case MetadataJobState::Succeeded: return { QStringLiteral("Complete"), QString(), QString() };
    case MetadataJobState::Failed: return { QStringLiteral("Needs attention"), QStringLiteral("arrow.clockwise"), QStringLiteral("retry") };
    case MetadataJobState::Cancelled: return { QStringLiteral("Cancelled"), QStringLiteral("arrow.clockwise"), QStringLiteral("resume") };
    case MetadataJobState::Unavailable: return { QStringLiteral("Unavailable"), QStringLiteral("arrow.clockwise"), QStringLiteral("retry") };
    }
    // Reached only by a value outside the listed states; the empty row then shows a blank label
    // and no button.
    return {};
}

// A page address worth a row: only web addresses open with the system's
// handler; any other value stays text.
std::optional<QUrl> headerWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
        return url;
    return std::nullopt;
}

} // namespace

// Stacks the kind row, the title, an optional summary and, for an item with a fetched link, a page
// row. Parts without data are left out rather than shown empty.
QWidget* MetadataInspectorView::itemHeader(const MetadataItem& item)
{
    auto* box = new QWidget(content_);
    box->setObjectName(QStringLiteral("inspector.itemHeader"));
    auto* layout = column(6);
    box->setLayout(layout);

    auto* kindRow = row(6);
    kindRow->addWidget(symbolLabel(MetadataInfoPresentation::kindSymbol(item.kind), MetadataInfoPresentation::kindName(item.kind),
                                   TextRole::Caption, true, box));
    kindRow->addStretch(1);
    // One waiting, running or retry-scheduled record is enough to count the whole item as pending.
    bool pending = false;
    for (const MetadataRecord& record : item.records) {
        if (record.state == MetadataJobState::Queued || record.state == MetadataJobState::Running
            || record.state == MetadataJobState::RetryWaiting)
            pending = true;
    }
    // Failure wins over pending: an item with one failed and one running job shows the attention
    // button and no progress bar.
    if (item.failed()) {
        auto* attention = iconButton(QStringLiteral("exclamationmark.circle"), QStringLiteral("Processing needs attention"), box);
        attention->setObjectName(QStringLiteral("header.attention"));
        attention->setAction([this] { openProcessing(); });
        kindRow->addWidget(attention);
    } else if (pending) {
        auto* spinner = new QProgressBar(box);
        spinner->setObjectName(QStringLiteral("header.progress"));
        spinner->setAccessibleName(QStringLiteral("Processing"));
        // An equal minimum and maximum put QProgressBar in its busy mode, since no measure of
        // progress is available here.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(36, 6);
        kindRow->addWidget(spinner);
    }
    layout->addLayout(kindRow);

    auto* title = label(MetadataInfoPresentation::title(item), TextRole::Headline, box, false, true, 2);
    title->setObjectName(QStringLiteral("header.title"));
    layout->addWidget(title);
    if (const auto summary = MetadataInfoPresentation::summary(item)) {
        auto* line = label(*summary, TextRole::Caption, box, true, true, 2);
        line->setObjectName(QStringLiteral("header.summary"));
        layout->addWidget(line);
    }

    // Points into item.records, so it is valid only during this call. The first "link.fetch"
    // record is taken and later ones are ignored.
    const MetadataRecord* snapshot = nullptr;
    for (const MetadataRecord& record : item.records) {
        if (record.processor == QLatin1String("link.fetch")) {
            snapshot = &record;
            break;
        }
    }
    if (snapshot && snapshot->output) {
        // Only the first "url" field counts. If its value doesn't parse, the loop ends and the
        // header gets no page row, even when another "url" field follows.
        for (const MetadataField& field : snapshot->output->fields) {
            if (field.key != QLatin1String("url"))
                continue;
            const QUrl url(field.value, QUrl::StrictMode);
            if (!url.isValid() || url.isEmpty())
                break;
            auto* page = new QWidget(box);
            page->setObjectName(QStringLiteral("header.page"));
            auto* pageRow = row(4);
            page->setLayout(pageRow);
            pageRow->addWidget(label(url.host().isEmpty() ? field.value : url.host(), TextRole::Caption, page, true, false, 1), 1);
            // Addresses that aren't web pages still get their text and the copy button, but no
            // button to open them.
            if (const auto web = headerWebAddress(url)) {
                auto* open = iconButton(QStringLiteral("arrow.up.right.square"), QStringLiteral("Open original link"), page);
                open->setObjectName(QStringLiteral("header.open"));
                const QUrl target = *web;
                // Captures its own copy of the address, as the item may be gone by the time of the
                // press. The scheme and host are tested again right before the address goes to the
                // system's handler.
                open->setAction([target] {
                    if (headerWebAddress(target))
                        QDesktopServices::openUrl(target);
                });
                pageRow->addWidget(open);
            }
            // Copies the field's text as stored, not the shortened host or a form rewritten by
            // QUrl.
            pageRow->addWidget(new MetadataCopyButton(field.value, QStringLiteral("Copy URL"), clock_, page));
            layout->addWidget(page);
            break;
        }
    }
    return box;
}

// Builds one group per record, in the item's order: title, state, an optional button and an
// optional error. The box is created without a parent, so the caller has to give it one or delete
// it.
QWidget* MetadataInspectorView::processing(const MetadataItem& item)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("inspector.processing"));
    auto* layout = column(12);
    box->setLayout(layout);
    layout->addWidget(label(QStringLiteral("Processing"), TextRole::Headline, box));
    // Read once for all rows. If the model is already gone, this is false and the buttons stay
    // enabled.
    const bool busy = model_ && model_->busy();
    for (const MetadataRecord& record : item.records) {
        auto* group = new QWidget(box);
        group->setObjectName(QStringLiteral("processing:") + record.processor);
        auto* groupLayout = column(4);
        group->setLayout(groupLayout);
        auto* line = row(6);
        line->addWidget(label(record.title, TextRole::Caption, group));
        line->addStretch(1);
        const HeaderStateRow state = headerStateRow(record.state);
        auto* stateLabel = label(state.label, TextRole::Caption, group, true);
        stateLabel->setObjectName(QStringLiteral("processing.state"));
        line->addWidget(stateLabel);
        if (!state.symbol.isEmpty()) {
            // For a record titled "Colors" the help reads "Cancel Colors for all copies of this
            // source" while the job is under way, and "Retry Colors" otherwise.
            const QString help = state.cancels ? QStringLiteral("Cancel %1 for all copies of this source").arg(record.title)
                                               : QStringLiteral("Retry ") + record.title;
            auto* button = iconButton(state.symbol, help, group);
            button->setObjectName(QStringLiteral("processing.button"));
            button->setEnabled(!busy);
            // The action runs long after this loop, so it needs copies of the two strings instead
            // of references to the record and the row.
            const QString processor = record.processor;
            const QString action = state.action;
            button->setAction([this, processor, action] { act(processor, action); });
            line->addWidget(button);
        }
        groupLayout->addLayout(line);
        // Depends on the error alone and not on the state, so a job waiting for its next try can
        // show why the last one failed.
        if (record.error) {
            const QString said = MetadataInfoPresentation::errorText(*record.error);
            auto* error = label(said, TextRole::Caption, group, true, true, 2);
            error->setObjectName(QStringLiteral("processing.error"));
            // The tooltip repeats the whole message, which stays readable there if the label has
            // no room for it.
            quorvelHelp(error, said);
            groupLayout->addWidget(error);
        }
        layout->addWidget(group);
    }
    return box;
}

} // namespace quorvel

/*
 * Shows a record's text segments in a window-modal dialog with a live filter. Each edit of the
 * find field rebuilds the whole list from the matching segments. A segment that has a box also
 * gets a button that hands it to the reveal callback and closes the dialog. Copying takes the text
 * from the record, not from the filtered list.
 */
#include "ui/inspector/metadata_text_reader.h"

#include "inspector/metadata_font_promotion.h"
#include "ui/controls/immediate_button.h"
#include "ui/inspector/metadata_copy_button.h"
#include "ui/inspector/metadata_inspector_style.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

using namespace MetadataInspectorStyle;

// Keeps the segments in their stored order with a blank line between them: "a" and "b" give "a",
// an empty line, "b". No segments give an empty string.
QString metadataJoinedText(const MetadataOutput& output)
{
    QStringList texts;
    for (const MetadataText& segment : output.text)
        texts.push_back(segment.text);
    return texts.join(QStringLiteral("\n\n"));
}

MetadataTextReader::MetadataTextReader(const MetadataRecord& record, std::function<void(const MetadataText&)> onReveal, QWidget* parent)
    : QDialog(parent)
    , record_(record)
    , onReveal_(std::move(onReveal))
{
    setObjectName(QStringLiteral("metadata.reader"));
    setWindowTitle(record_.title);
    setWindowModality(Qt::WindowModal);
    setMinimumSize(520, 400);
    resize(650, 600);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* header = row(8);
    header->addWidget(label(record_.title, TextRole::Headline, this));
    header->addStretch(1);
    auto* done = textButton(QStringLiteral("Done"), int(QuorvelButtonKind::Secondary), int(QuorvelButtonSize::Regular), this);
    done->setObjectName(QStringLiteral("reader.done"));
    done->setAction([this] { reject(); });
    header->addWidget(done);
    layout->addLayout(header);

    // A record without output gets only the title and Done button. The find field is not created
    // then, which is why query() and setQuery() test find_ first.
    if (!record_.output)
        return;
    find_ = new QLineEdit(this);
    find_->setObjectName(QStringLiteral("reader.find"));
    find_->setPlaceholderText(QStringLiteral("Find in text"));
    find_->setAccessibleName(QStringLiteral("Find in text"));
    layout->addWidget(find_);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget(scroll);
    listLayout_ = column(0);
    list_->setLayout(listLayout_);
    scroll->setWidget(list_);
    layout->addWidget(scroll, 1);

    auto* footer = row(8);
    footer->addStretch(1);
    auto* copy = textButton(QStringLiteral("Copy Text"), int(QuorvelButtonKind::Secondary), int(QuorvelButtonSize::Regular), this);
    copy->setObjectName(QStringLiteral("reader.copy"));
    copy->setAction([this] { copyText(); });
    footer->addWidget(copy);
    layout->addLayout(footer);

    connect(find_, &QLineEdit::textChanged, this, [this] { rebuildList(); });
    find_->setFocus(Qt::OtherFocusReason);
    // textChanged fires only on later edits, so the first fill is done by hand.
    rebuildList();
}

QString MetadataTextReader::query() const
{
    return find_ ? find_->text() : QString();
}

void MetadataTextReader::setQuery(const QString& query)
{
    if (find_)
        find_->setText(query);
}

QList<MetadataText> MetadataTextReader::matchingSegments() const
{
    QList<MetadataText> segments;
    if (!record_.output)
        return segments;
    const QString q = query();
    for (const MetadataText& segment : record_.output->text) {
        if (metadataTextMatches(segment.text, q))
            segments.push_back(segment);
    }
    return segments;
}

void MetadataTextReader::copyText()
{
    // Copies every segment, including those the current query hides.
    metadataCopyPlainText(record_.output ? metadataJoinedText(*record_.output) : QString());
}

void MetadataTextReader::reveal(const MetadataText& segment)
{
    if (onReveal_)
        onReveal_(segment);
    // Closes with the accepted result, while Done rejects, so the caller of the dialog can tell
    // the two apart.
    accept();
}

void MetadataTextReader::rebuildList()
{
    // takeAt() hands over the layout item, and deleting an item does not delete its widget, so
    // both are freed here. The closing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const MetadataText& segment : matchingSegments()) {
        auto* rowWidget = new QWidget(list_);
        rowWidget->setObjectName(QStringLiteral("reader.segment:%1").arg(segment.ordinal));
        auto* layout = row(8);
        layout->setContentsMargins(0, 4, 0, 4);
        rowWidget->setLayout(layout);
        layout->addWidget(label(segment.text, TextRole::Body, rowWidget, false, true), 1, Qt::AlignTop);
        // Without a box there is no region to point to in the image, so the row shows text only.
        if (segment.box) {
            auto* eye = iconButton(QStringLiteral("eye"), QStringLiteral("Reveal in Image"), rowWidget);
            eye->setObjectName(QStringLiteral("reader.reveal"));
            // Captures the segment by value, since the list being looped over is gone by the time
            // of a click.
            eye->setAction([this, segment] { reveal(segment); });
            layout->addWidget(eye, 0, Qt::AlignTop);
        }
        listLayout_->addWidget(rowWidget);
    }
    // Takes up the spare height so that a few rows stay at the top instead of spreading out.
    listLayout_->addStretch(1);
}

} // namespace quorvel

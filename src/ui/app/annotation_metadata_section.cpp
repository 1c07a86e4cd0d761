/*
 * Shows one element's annotations as a column of widgets. The constructor builds the lasting
 * header and then calls rebuild(), which also runs on each elementsChanged signal: it deletes the
 * old rows, finds the element again by its ID and makes new rows from the document's present
 * state. The row data and the row widgets are filled in the same pass, so one index names the same
 * annotation in both lists. Clicks pass IDs on to the session or the operations, so a row never
 * depends on an annotation object that may have gone since it was built.
 */
#include "ui/app/annotation_metadata_section.h"

#include "annotations/annotation_geometry.h"
#include "annotations/annotation_operations.h"
#include "annotations/annotation_session.h"
#include "document/canvas_document.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace quorvel {

namespace {

// Visibility is tested first, so an anchor that is both outside the crop and mismatched reads
// "Outside crop". rebuild() compares against that exact text to choose the warning symbol, so the
// wording has to change in both places together.
QString statusOf(const AnnotationResolution& r)
{
    if (!r.visible)
        return QStringLiteral("Outside crop");
    if (!r.matches)
        return QStringLiteral("Needs attention");
    return {};
}

QLabel* smallLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Without this, Qt could take a label that looks like markup for rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QColor(110, 112, 118));
    label->setPalette(p);
    return label;
}

} // namespace

AnnotationMetadataSection::AnnotationMetadataSection(CanvasDocument* document, const QUuid& elementID, bool editable,
                                                     QWidget* parent)
    : QWidget(parent)
    , document_(document)
    , elementID_(elementID)
    , editable_(editable)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    header_ = new QWidget(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    title_ = new QLabel(header_);
    QFont font = title_->font();
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    row->addWidget(title_);
    row->addStretch(1);
    // In a read-only section add_ stays null, so addButton() can return null.
    if (editable_) {
        add_ = new QToolButton(header_);
        add_->setText(QStringLiteral("+"));
        add_->setAutoRaise(true);
        add_->setToolTip(QStringLiteral("Add annotation"));
        add_->setAccessibleName(QStringLiteral("Add annotation"));
        row->addWidget(add_);
        connect(add_, &QToolButton::clicked, this, [this] {
            // The guarded pointer turns null when the document is destroyed, after which a click
            // does nothing.
            if (document_)
                AnnotationSession::of(*document_).begin(elementID_);
        });
    }
    column_->addWidget(header_);
    if (document_)
        connect(document_, &CanvasDocument::elementsChanged, this, &AnnotationMetadataSection::rebuild);
    rebuild();
}

QString AnnotationMetadataSection::title() const
{
    return title_->text();
}

void AnnotationMetadataSection::rebuild()
{
    // Deleting a row widget also takes its item out of column_, so only the header is left and the
    // new rows follow it.
    qDeleteAll(rowWidgets_);
    rowWidgets_.clear();
    rows_.clear();
    // Stays null both when the document is gone and when no element has the ID; the two cases
    // share the early return below.
    const CanvasElement* element = nullptr;
    if (document_) {
        for (const CanvasElement& candidate : document_->elements()) {
            if (candidate.id == elementID_) {
                element = &candidate;
                break;
            }
        }
    }
    // An element deleted while shown leaves an empty section.
    header_->setVisible(element != nullptr);
    // title_ is hidden with the header but keeps its last text, so title() still returns the old
    // count here.
    if (!element)
        return;
    title_->setText(QStringLiteral("Annotations \u00B7 %1").arg(element->annotations.size()));
    for (const ElementAnnotation& annotation : element->annotations) {
        Row row;
        row.body = annotation.body;
        row.label = annotation.anchor.label();
        row.status = statusOf(AnnotationGeometry::resolve(annotation.anchor, *element));
        // The description doubles as the flag for the badge: empty means no badge. Without a
        // client name it reads "Written by an AI tool".
        if (annotation.author == QStringLiteral("ai"))
            row.badgeDescription = QStringLiteral("Written by ") + annotation.client.value_or(QStringLiteral("an AI tool"));
        rows_.append(row);

        QWidget* widget = nullptr;
        QWidget* content = nullptr;
        // An editable row is itself a button with the labels laid out inside it, so the whole row
        // is clickable.
        if (editable_) {
            auto* button = new QPushButton(this);
            button->setFlat(true);
            button->setAccessibleName(QStringLiteral("Annotation: ") + annotation.body);
            button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border-radius: 7px; padding: 0; }"
                                                 "QPushButton:hover { background: rgba(0,0,0,0.06); }"));
            // Copied because the loop's reference no longer exists when the click comes.
            const QUuid id = annotation.id;
            connect(button, &QPushButton::clicked, this, [this, id] {
                if (document_)
                    AnnotationOperations::revealAnnotation(*document_, id, elementID_);
            });
            widget = button;
            content = button;
        } else {
            widget = new QWidget(this);
            content = widget;
        }
        auto* lines = new QVBoxLayout(content);
        lines->setContentsMargins(7, 7, 7, 7);
        lines->setSpacing(3);
        auto* body = new QLabel(content);
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        if (editable_) {
            // Lets clicks on the text reach the button beneath. A read-only row has no button, so
            // there the text can be selected instead.
            body->setAttribute(Qt::WA_TransparentForMouseEvents);
            // At most three lines in a row that opens the annotation.
            const QFontMetrics metrics(body->font());
            body->setMaximumHeight(metrics.lineSpacing() * 3);
        } else {
            body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        }
        body->setText(annotation.body);
        lines->addWidget(body);
        auto* caption = new QHBoxLayout();
        caption->setSpacing(6);
        if (!row.badgeDescription.isEmpty()) {
            auto* badge = new QLabel(QStringLiteral("AI"), content);
            badge->setAccessibleName(row.badgeDescription);
            QFont font = badge->font();
            font.setPixelSize(9);
            font.setBold(true);
            badge->setFont(font);
            badge->setStyleSheet(QStringLiteral("QLabel { color: #2f6fdf; background: rgba(47,111,223,0.15);"
                                                " border-radius: 6px; padding: 1px 4px; }"));
            caption->addWidget(badge);
        }
        caption->addWidget(smallLabel(row.label, content));
        if (!row.status.isEmpty())
            caption->addWidget(smallLabel((row.status == QStringLiteral("Outside crop") ? QStringLiteral("\u2702 ")
                                                                                      : QStringLiteral("\u26A0 "))
                    + row.status, content));
        caption->addStretch(1);
        // The badge and the small labels must let clicks through for the same reason as the body.
        // The stretch item has no widget, hence the null check.
        for (int i = 0; i < caption->count(); ++i) {
            if (QWidget* w = caption->itemAt(i)->widget())
                w->setAttribute(Qt::WA_TransparentForMouseEvents, editable_);
        }
        lines->addLayout(caption);
        // A push button takes its size hint from its own text and icon, not from a layout inside
        // it; without this minimum the row would be too low for its labels.
        if (editable_)
            widget->setMinimumHeight(lines->sizeHint().height());
        column_->addWidget(widget);
        rowWidgets_.append(widget);
    }
}

} // namespace quorvel

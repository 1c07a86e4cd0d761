/*
 * Edits the labels of a single element, looked up by its id in the document whenever it is needed,
 * so the editor holds no element pointer between calls. Adding and removing labels compute a new
 * list and pass it to set(), which writes it to the document; the chips follow only when
 * elementsChanged leads to refresh(). A rename takes another path: beginRename() records the old
 * label and opens a dialog, and confirmRename() checks the new name and hands both to
 * LabelRenamer, whose outcome comes back as renameFinished.
 */
#include "ui/inspector/element_labels_editor.h"

#include "document/canvas_document.h"
#include "document/element_labels.h"
#include "platform/main_thread.h"
#include "ui/controls/label_chips.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Returns null for a null document as well as for an id that is no longer there, so callers need
// one check for both. They finish reading through the pointer before calling set(), which replaces
// the elements.
const CanvasElement* findElement(const CanvasDocument* document, const QUuid& id)
{
    if (!document)
        return nullptr;
    for (const CanvasElement& element : document->elements()) {
        if (element.id == id)
            return &element;
    }
    return nullptr;
}

QLabel* plainLabel(const QString& text, double pointSize, QFont::Weight weight, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Label names are user text: with the format left on automatic detection, a name such as
    // "<b>x</b>" would be rendered as markup instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

} // namespace

// ElementLabels::clean decides whether the name is allowed; the checks after it only pick the
// message. Their order matters for names with several problems: an overlong name with a comma gets
// the comma message, and whatever is neither blank nor has a comma is reported as too long.
std::optional<QString> ElementLabelsEditor::renameRefusal(const QString& newLabel)
{
    if (ElementLabels::clean(newLabel))
        return std::nullopt;
    if (newLabel.trimmed().isEmpty())
        return QStringLiteral("Type a name for the label.");
    if (newLabel.contains(QLatin1Char(',')))
        return QStringLiteral("A label can’t contain a comma.");
    return QStringLiteral("A label can have at most %1 characters.").arg(ElementLabels::kMaxLabelCharacters);
}

ElementLabelsEditor::ElementLabelsEditor(CanvasDocument* document, const QUuid& elementID, QWidget* parent)
    : QWidget(parent)
    , document_(document)
    , elementID_(elementID)
{
    setObjectName(QStringLiteral("inspector.labels"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = plainLabel(QStringLiteral("Labels"), 11, QFont::DemiBold, this);
    QPalette palette = title->palette();
    QColor secondary = palette.color(QPalette::WindowText);
    secondary.setAlphaF(0.6f);
    palette.setColor(QPalette::WindowText, secondary);
    title->setPalette(palette);
    column->addWidget(title);

    chips_ = new LabelChips({}, [this](const QString& label) { removeLabel(label); }, this);
    chips_->setObjectName(QStringLiteral("inspector.labels.chips"));
    column->addWidget(chips_);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("inspector.labels.add"));
    field_->setPlaceholderText(QStringLiteral("Add label"));
    field_->setAccessibleName(QStringLiteral("Add label"));
    QFont fieldFont = field_->font();
    fieldFont.setPointSizeF(12);
    field_->setFont(fieldFont);
    connect(field_, &QLineEdit::returnPressed, this, &ElementLabelsEditor::submit);
    column->addWidget(field_);

    // Connected once the chips exist, because refresh() uses them. With no document the editor
    // still builds and shows no labels.
    if (document_)
        connect(document_, &CanvasDocument::elementsChanged, this, &ElementLabelsEditor::refresh);
    refresh();
}

ElementLabelsEditor::~ElementLabelsEditor() = default;

QStringList ElementLabelsEditor::labels() const
{
    const CanvasElement* element = findElement(document_, elementID_);
    return element ? element->labels : QStringList();
}

void ElementLabelsEditor::refresh()
{
    const QStringList now = labels();
    // Comes before the early return because the first refresh of an element without labels already
    // matches the empty shown_, and the chip row would otherwise stay visible.
    chips_->setVisible(!now.isEmpty());
    // Leaves the chips alone when an edit elsewhere in the document did not touch these labels.
    // Comparing with the chips' own list as well catches one that has drifted from shown_.
    if (now == shown_ && chips_->labels() == now)
        return;
    shown_ = now;
    chips_->setLabels(now);
    attachChipMenus();
}

// Has to run after every setLabels(), since the new chips start without a menu policy or a
// connection.
void ElementLabelsEditor::attachChipMenus()
{
    for (LabelChip* chip : chips_->chips()) {
        chip->setContextMenuPolicy(Qt::CustomContextMenu);
        const QString label = chip->label();
        // refresh() destroys and rebuilds the chips on every label change,
        // which can happen while this menu is open: parent the menu to the
        // editor and use popup() instead of exec() so it outlives its chip.
        connect(chip, &QWidget::customContextMenuRequested, this, [this, chip, label](const QPoint& at) {
            auto* menu = new QMenu(this);
            // Every request makes a new menu, which would otherwise pile up under the editor until
            // that is destroyed.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            // Captures the label's text and not the chip, so choosing the action still works after
            // the chip is gone.
            menu->addAction(QStringLiteral("Rename Everywhere…"), this, [this, label] { beginRename(label); });
            menu->popup(chip->mapToGlobal(at));
        });
    }
}

void ElementLabelsEditor::set(const QStringList& labels)
{
    // Returns before the checkpoint, so a missing element leaves no empty undo step.
    if (!document_ || !findElement(document_, elementID_))
        return;
    QList<CanvasElement> elements = document_->elements();
    for (CanvasElement& element : elements) {
        if (element.id == elementID_)
            element.labels = labels;
    }
    // The checkpoint is opened before the elements are replaced and finished after, which makes
    // the whole replacement a single undo step. The other elements are passed back unchanged.
    document_->checkpoint();
    document_->setElements(std::move(elements));
    document_->finishCheckpoint();
}

void ElementLabelsEditor::submit()
{
    const CanvasElement* element = findElement(document_, elementID_);
    if (!element)
        return;
    // ElementLabels::merge skips blank entries, so split() may keep them.
    const QStringList entries = field_->text().split(QLatin1Char(','));
    // An empty field splits into one blank entry, so the merged list equals the present one and no
    // undo step is made.
    const QStringList merged = ElementLabels::merge(element->labels, entries);
    if (merged != element->labels)
        set(merged);
    // Cleared even when nothing was added; only a missing element leaves the typed text in place.
    field_->clear();
}

// Starts from the element's present labels and not from shown_, so a change made since the last
// refresh is kept.
void ElementLabelsEditor::removeLabel(const QString& label)
{
    const CanvasElement* element = findElement(document_, elementID_);
    if (!element)
        return;
    set(ElementLabels::remove(element->labels, {label}));
}

// The dialog is built on first use and reused, so everything that depends on the label is set
// again below on each opening. open() returns at once; the answer arrives through the buttons.
void ElementLabelsEditor::beginRename(const QString& label)
{
    renaming_ = label;
    if (!sheet_) {
        sheet_ = new QDialog(this);
        sheet_->setObjectName(QStringLiteral("inspector.labels.rename"));
        sheet_->setFixedWidth(320);
        auto* column = new QVBoxLayout(sheet_);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(10);
        sheetTitle_ = plainLabel(QString(), 13, QFont::DemiBold, sheet_);
        sheetTitle_->setWordWrap(true);
        column->addWidget(sheetTitle_);
        renameField_ = new QLineEdit(sheet_);
        renameField_->setPlaceholderText(QStringLiteral("Label"));
        renameField_->setAccessibleName(QStringLiteral("Label"));
        column->addWidget(renameField_);
        renameError_ = plainLabel(QString(), 11, QFont::Normal, sheet_);
        renameError_->setObjectName(QStringLiteral("renameError"));
        renameError_->setWordWrap(true);
        QPalette errorPalette = renameError_->palette();
        errorPalette.setColor(QPalette::WindowText, QColor(0xc4, 0x2b, 0x1c));
        renameError_->setPalette(errorPalette);
        renameError_->hide();
        column->addWidget(renameError_);
        // textEdited fires for typing but not for setText(), so the refusal disappears as soon as
        // the user starts correcting the name.
        connect(renameField_, &QLineEdit::textEdited, renameError_, &QLabel::hide);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), sheet_);
        cancel->setObjectName(QStringLiteral("cancel"));
        // Push buttons in a dialog are auto-default, and a focused Cancel would take over Return
        // from Rename.
        cancel->setAutoDefault(false);
        auto* rename = new QPushButton(QStringLiteral("Rename"), sheet_);
        rename->setObjectName(QStringLiteral("rename"));
        rename->setDefault(true);
        row->addWidget(cancel);
        row->addWidget(rename);
        column->addLayout(row);
        connect(cancel, &QPushButton::clicked, this, &ElementLabelsEditor::cancelRename);
        connect(rename, &QPushButton::clicked, this, &ElementLabelsEditor::confirmRename);
        // Covers Escape and the window's close button. The Cancel button hides the dialog, which
        // does not emit rejected, so cancelRename() clears renaming_ itself.
        connect(sheet_, &QDialog::rejected, this, [this] { renaming_.reset(); });
    }
    sheetTitle_->setText(QStringLiteral("Rename “") + label + QStringLiteral("” in every board"));
    renameField_->setText(label);
    renameField_->selectAll();
    renameError_->hide();
    fitSheet();
    sheet_->open();
}

// Needs the dialog to exist, and is called after the title or the error text has changed, as both
// wrap.
void ElementLabelsEditor::fitSheet()
{
    // A fixed-width QDialog does not grow to fit wrapped text, and a long
    // label can wrap the title over three lines.
    sheet_->resize(sheet_->width(), sheet_->layout()->totalHeightForWidth(sheet_->width()));
}

void ElementLabelsEditor::cancelRename()
{
    renaming_.reset();
    if (sheet_)
        sheet_->hide();
}

void ElementLabelsEditor::confirmRename()
{
    // Without a pending rename there is nothing to confirm; this also ignores a second
    // confirmation, as the first one clears renaming_.
    if (!renaming_ || !renameField_)
        return;
    const QString oldLabel = *renaming_;
    const QString newLabel = renameField_->text();
    // ElementLabels::clean would turn an invalid name into a no-op rename;
    // keep the dialog open with the reason instead of closing silently.
    if (const std::optional<QString> refusal = renameRefusal(newLabel)) {
        // renaming_ stays set on this path, so the user can correct the name and confirm again.
        renameError_->setText(*refusal);
        renameError_->show();
        fitSheet();
        renameField_->setFocus();
        return;
    }
    renameError_->hide();
    renaming_.reset();
    sheet_->hide();
    // The editor can be destroyed while the rename runs, so the options are
    // captured by value and the result comes back through a QPointer.
    LabelRenamerOptions options = renamerOptions_;
    // Replaces any document given through setRenamerOptions() with the one being edited.
    options.editing = document_;
    QPointer<ElementLabelsEditor> self(this);
    // Starts the rename on a later turn of the event loop, after this click handler has returned.
    // The application is the context object instead of the editor, so destroying the editor in
    // between does not drop the rename.
    QTimer::singleShot(0, QCoreApplication::instance(), [self, options, oldLabel, newLabel] {
        whenSettledOnMainThread(LabelRenamer::rename(oldLabel, newLabel, options), [self](const QFuture<LabelRenamer::Outcome>& done) {
            // A future that was cancelled may hold no result, and result() must not be called on
            // it; no signal is sent then.
            if (self && done.resultCount() > 0)
                Q_EMIT self->renameFinished(done.result());
        });
    });
}

} // namespace quorvel

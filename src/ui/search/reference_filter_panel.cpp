/*
 * Keeps a popup of filter controls and the search model's query in step, in both directions. A
 * control's signal goes through edit, which copies the query, changes it and sets it back whole;
 * the model's changed signal comes in through sync, which writes the query and the kind counts
 * into the controls. syncing_ is the guard between the two and stops sync's own writes from
 * returning as edits. A hidden panel ignores changes, so popUp has to sync before it shows.
 */
#include "ui/search/reference_filter_panel.h"

#include "search/types/reference_query.h"
#include "search_panel/reference_search_filters.h"
#include "search_panel/reference_search_model.h"
#include "ui/controls/quorvel_tooltip_modifier.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

namespace {

// The tolerance slider moves in hundredths so every value it stores lies
// within 1…60.
constexpr int kFilterToleranceSteps = 100;

// Uses the same locale as number(), which reads the text back: 12.5 is written "12,5" where the
// comma is the decimal sign. Fifteen digits keep binary rounding noise out of a value such as 0.1.
// No value gives an empty field.
QString filterNumberText(const std::optional<double>& value)
{
    return value ? QLocale().toString(*value, 'g', 15) : QString();
}

} // namespace

ReferenceFilterPanel::ReferenceFilterPanel(ReferenceSearchModel& model, QDate today, QWidget* parent, QTimeZone zone)
    : QFrame(parent, Qt::Popup)
    , model_(model)
    , zone_(std::move(zone))
    , afterDay_(today)
    , beforeDay_(today)
{
    setObjectName(QStringLiteral("referenceFilterPanel"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto* heading = new QLabel(QStringLiteral("Filter references"), this);
    QFont headline = heading->font();
    headline.setPixelSize(14);
    headline.setWeight(QFont::DemiBold);
    heading->setFont(headline);
    column->addWidget(heading);

    for (const QString& kind : ReferenceSearchFilters::kinds()) {
        auto* toggle = new QCheckBox(this);
        toggle->setObjectName(QStringLiteral("referenceFilterKind.") + kind);
        connect(toggle, &QCheckBox::toggled, this, [this, kind](bool on) {
            // The casts give both branches the type void, since insert and remove return different
            // types.
            edit([&](ReferenceQuery& q) { on ? (void)q.kinds.insert(kind) : (void)q.kinds.remove(kind); });
        });
        kinds_.insert(kind, toggle);
        column->addWidget(toggle);
    }

    const auto field = [this, column](const QString& placeholder) {
        auto* line = new QLineEdit(this);
        line->setPlaceholderText(placeholder);
        line->setAccessibleName(placeholder);
        column->addWidget(line);
        return line;
    };
    domain_ = field(QStringLiteral("Source domain"));
    // textEdited fires for typing but not for setText. The toggled, valueChanged and dateChanged
    // signals used below also fire when sync sets the control, so those depend on the guard in
    // edit.
    connect(domain_, &QLineEdit::textEdited, this, [this](const QString& text) { edit([&](ReferenceQuery& q) { q.domain = text; }); });
    color_ = field(QStringLiteral("Color name or #HEX"));
    connect(color_, &QLineEdit::textEdited, this, [this](const QString& text) { edit([&](ReferenceQuery& q) { q.color = text; }); });

    exact_ = new QCheckBox(QStringLiteral("Exact color"), this);
    connect(exact_, &QCheckBox::toggled, this, [this](bool on) { edit([&](ReferenceQuery& q) { q.exactColor = on; }); });
    column->addWidget(exact_);
    dominant_ = new QCheckBox(QStringLiteral("Dominant color only"), this);
    connect(dominant_, &QCheckBox::toggled, this, [this](bool on) { edit([&](ReferenceQuery& q) { q.dominantColor = on; }); });
    column->addWidget(dominant_);

    auto* toleranceRow = new QHBoxLayout;
    toleranceRow->addWidget(new QLabel(QStringLiteral("Color tolerance"), this));
    tolerance_ = new QSlider(Qt::Horizontal, this);
    tolerance_->setAccessibleName(QStringLiteral("Color tolerance"));
    tolerance_->setRange(1 * kFilterToleranceSteps, 60 * kFilterToleranceSteps);
    // Position 1250 stores a tolerance of 12.5.
    connect(tolerance_, &QSlider::valueChanged, this, [this](int value) {
        edit([&](ReferenceQuery& q) { q.colorTolerance = double(value) / kFilterToleranceSteps; });
    });
    toleranceRow->addWidget(tolerance_, 1);
    column->addLayout(toleranceRow);

    minWidth_ = field(QStringLiteral("Minimum width in pixels"));
    // The validator still lets unfinished input such as "1e" through to textEdited; number() then
    // gives no value, and the limit is off until the text parses.
    minWidth_->setValidator(new QDoubleValidator(0, 1e12, 3, minWidth_));
    connect(minWidth_, &QLineEdit::textEdited, this, [this](const QString& text) {
        edit([&](ReferenceQuery& q) { q.minWidth = number(text); });
    });
    minDuration_ = field(QStringLiteral("Minimum video duration (seconds)"));
    minDuration_->setValidator(new QDoubleValidator(0, 1e12, 3, minDuration_));
    connect(minDuration_, &QLineEdit::textEdited, this, [this](const QString& text) {
        edit([&](ReferenceQuery& q) { q.minDuration = number(text); });
    });

    auto* aspectRow = new QHBoxLayout;
    aspectRow->addWidget(new QLabel(QStringLiteral("Aspect ratio"), this));
    aspect_ = new QComboBox(this);
    aspect_->setAccessibleName(QStringLiteral("Aspect ratio"));
    aspect_->addItems(ReferenceSearchFilters::aspects());
    // activated fires for the person's choice, not for sync's setCurrentIndex. The index is looked
    // up in aspects(), so the items must stay in that list's order.
    connect(aspect_, &QComboBox::activated, this, [this](int index) {
        edit([&](ReferenceQuery& q) { q.aspect = ReferenceSearchFilters::aspects().value(index); });
    });
    aspectRow->addWidget(aspect_, 1);
    column->addLayout(aspectRow);

    const auto dayPicker = [this, column](const QString& name) {
        auto* picker = new QDateEdit(this);
        picker->setAccessibleName(name);
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
        column->addWidget(picker);
        return picker;
    };
    afterToggle_ = new QCheckBox(QStringLiteral("Modified after"), this);
    column->addWidget(afterToggle_);
    afterPicker_ = dayPicker(QStringLiteral("After"));
    // Switching on uses the remembered day, so a bound that was switched off returns with the day
    // it had.
    connect(afterToggle_, &QCheckBox::toggled, this, [this](bool on) {
        edit([&](ReferenceQuery& q) {
            q.after = on ? std::optional<double>(ReferenceSearchFilters::afterBound(afterDay_, zone_)) : std::nullopt;
        });
    });
    connect(afterPicker_, &QDateEdit::dateChanged, this, [this](QDate day) {
        // The day is remembered even while syncing, when edit drops the change; sync passes this
        // same day, so nothing is lost.
        afterDay_ = day;
        edit([&](ReferenceQuery& q) { q.after = ReferenceSearchFilters::afterBound(day, zone_); });
    });
    beforeToggle_ = new QCheckBox(QStringLiteral("Modified before"), this);
    column->addWidget(beforeToggle_);
    beforePicker_ = dayPicker(QStringLiteral("Before"));
    connect(beforeToggle_, &QCheckBox::toggled, this, [this](bool on) {
        edit([&](ReferenceQuery& q) {
            q.before = on ? std::optional<double>(ReferenceSearchFilters::beforeBound(beforeDay_, zone_)) : std::nullopt;
        });
    });
    connect(beforePicker_, &QDateEdit::dateChanged, this, [this](QDate day) {
        beforeDay_ = day;
        edit([&](ReferenceQuery& q) { q.before = ReferenceSearchFilters::beforeBound(day, zone_); });
    });

    semantic_ = new QCheckBox(QStringLiteral("Similar meaning"), this);
    connect(semantic_, &QCheckBox::toggled, this, [this](bool on) { edit([&](ReferenceQuery& q) { q.semantic = on; }); });
    column->addWidget(semantic_);
    canvasLabels_ = new QCheckBox(QStringLiteral("Use nearby canvas labels"), this);
    new QuorvelTooltipModifier(canvasLabels_,
        QStringLiteral("Find references associated with nearby text boxes. Label links are inferred from layout."), std::nullopt);
    connect(canvasLabels_, &QCheckBox::toggled, this, [this](bool on) {
        edit([&](ReferenceQuery& q) { q.includeCanvasLabels = on; });
    });
    column->addWidget(canvasLabels_);

    auto* hint = new QLabel(ReferenceSearchFilters::syntaxHint(), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    QFont caption = hint->font();
    caption.setPixelSize(11);
    hint->setFont(caption);
    hint->setStyleSheet(QStringLiteral("color: #6b6e75;"));
    column->addWidget(hint);

    // Skips the work while hidden; popUp catches up.
    connect(&model_, &ReferenceSearchModel::changed, this, [this] {
        if (isVisible())
            sync();
    });
    // The kind boxes were made without text, and this first sync gives them their labels.
    sync();
}

std::optional<double> ReferenceFilterPanel::number(const QString& text) const
{
    // A blank field means no limit, and so does text that does not parse or is not finite. "0" is
    // a real value and stays 0.
    if (text.trimmed().isEmpty())
        return std::nullopt;
    bool ok = false;
    const double value = QLocale().toDouble(text, &ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

void ReferenceFilterPanel::edit(const std::function<void(ReferenceQuery&)>& change)
{
    // Without this guard, sync would write the controls' rounded state back into the query: a
    // tolerance of 12.346 shows at position 1235 and would be stored as 12.35.
    if (syncing_)
        return;
    ReferenceQuery query = model_.query();
    change(query);
    model_.setQuery(query);
}

void ReferenceFilterPanel::sync()
{
    // Must stay set until the last control is written, because each setter below may emit a signal
    // that ends in edit.
    syncing_ = true;
    const ReferenceQuery& query = model_.query();
    for (auto it = kinds_.cbegin(); it != kinds_.cend(); ++it) {
        it.value()->setText(ReferenceSearchFilters::kindLabel(it.key(), model_.kindCounts()));
        it.value()->setChecked(query.kinds.contains(it.key()));
    }
    // Written only when different: setText moves the cursor to the end, which would disturb
    // someone typing in the middle of the text when a change arrives.
    if (domain_->text() != query.domain)
        domain_->setText(query.domain);
    if (color_->text() != query.color)
        color_->setText(query.color);
    exact_->setChecked(query.exactColor);
    dominant_->setChecked(query.dominantColor);
    // Clamps first, then rounds to a slider step: 0.2 shows at 100, 75 at 6000. Only the display
    // is limited; the query keeps its value.
    tolerance_->setValue(int(std::round(std::clamp(query.colorTolerance, 1.0, 60.0) * kFilterToleranceSteps)));
    // Compares values, not text, so a typed "12.50" is left alone when the query holds 12.5
    // instead of being rewritten under the cursor.
    if (number(minWidth_->text()) != query.minWidth)
        minWidth_->setText(filterNumberText(query.minWidth));
    if (number(minDuration_->text()) != query.minDuration)
        minDuration_->setText(filterNumberText(query.minDuration));
    // indexOf gives -1 for an aspect not in the list, and the first entry is shown then.
    aspect_->setCurrentIndex(std::max<qsizetype>(0, ReferenceSearchFilters::aspects().indexOf(query.aspect)));
    afterToggle_->setChecked(query.after.has_value());
    // With no bound the last day is kept, ready for the toggle to be switched on again.
    if (query.after)
        afterDay_ = ReferenceSearchFilters::dayOf(*query.after, zone_);
    afterPicker_->setDate(afterDay_);
    afterPicker_->setVisible(query.after.has_value());
    beforeToggle_->setChecked(query.before.has_value());
    if (query.before)
        beforeDay_ = ReferenceSearchFilters::dayOf(*query.before, zone_);
    beforePicker_->setDate(beforeDay_);
    beforePicker_->setVisible(query.before.has_value());
    semantic_->setChecked(query.semantic);
    // An unset choice shows as checked, but the query stays unset until the box is toggled.
    canvasLabels_->setChecked(query.includeCanvasLabels.value_or(true));
    syncing_ = false;
    // The day pickers come and go with their bounds, so the height has to be worked out again.
    adjustSize();
}

void ReferenceFilterPanel::popUp(QWidget* anchor)
{
    sync();
    adjustSize();
    // Places the top left corner 4 pixels under the anchor: for an anchor 28 high, its local point
    // (0, 32). Without an anchor the position is left alone. Moving before show keeps the panel
    // from appearing elsewhere first.
    if (anchor)
        move(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
    show();
}

void ReferenceFilterPanel::hideEvent(QHideEvent* event)
{
    // Being a Qt popup, the panel also closes on a click outside it. Announcing from the hide
    // event covers that as well as a hide from code.
    QFrame::hideEvent(event);
    Q_EMIT dismissed();
}

} // namespace quorvel

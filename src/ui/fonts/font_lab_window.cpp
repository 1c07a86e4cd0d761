/*
 * Shows one font file as a tile beside some display text in a window of fixed size. The
 * constructor builds the window around a placeholder record, then reads the file on a background
 * pool and hands the result to the tile on the main thread. The window keeps no record of its own:
 * the finished read, a save in the editor and font() all go through the tile.
 */
#include "ui/fonts/font_lab_window.h"

#include "elements/font_importer.h"
#include "platform/main_thread.h"
#include "platform/process_pools.h"
#include "ui/controls/quorvel_button.h"
#include "ui/fonts/font_tile_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace quorvel {

// Serves twice: as the record shown while the read is running, and as the result of a read that
// failed.
FontElementData FontLabWindow::placeholder()
{
    return FontElementData::make(QStringLiteral("Font preview"), {}, std::nullopt, QStringLiteral("fileMetadata"));
}

// Touches no widget and no member, so the constructor can run it on a worker thread. A parse error
// and a read error end the same way.
FontElementData FontLabWindow::readFont(const QString& path)
{
    try {
        return FontImporter::parse(FontImporter::readLocalFile(path));
    } catch (const std::exception&) {
        // A lab opened on something that is not a readable font shows the
        // placeholder family; the reason is not the lab's to report.
        return placeholder();
    }
}

FontLabWindow::FontLabWindow(const QString& path, QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Font lab"));
    // The 48 pixel margins leave 744 by 394. The tile takes 360 by 260, which with the 30 of
    // spacing leaves 104 for the header, and 360 + 24 + 260 across leaves 100 for the closing
    // stretch.
    setFixedSize(840, 490);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.98f, 0.976f, 0.965f));
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.2f, 0.22f, 0.25f));
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 48, 48, 48);
    layout->setSpacing(30);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("A place for type."));
    title->setStyleSheet(QStringLiteral("font: 300 34px serif;"));
    auto* caption = new QLabel(QStringLiteral("QUORVEL / TYPOGRAPHY REFERENCES"));
    caption->setStyleSheet(QStringLiteral("font: 500 10px 'DejaVu Sans Mono'; letter-spacing: 2px; color: rgba(51,56,64,150);"));
    titles->addWidget(title);
    titles->addWidget(caption);
    header->addLayout(titles);
    header->addStretch();
    auto* explore = new QuorvelButton;
    explore->setText(QStringLiteral("Explore specimen"));
    explore->setObjectName(QStringLiteral("exploreSpecimen"));
    explore->setStyle(QuorvelButtonStyle{QuorvelButtonKind::Primary, QuorvelButtonSize::Regular, QuorvelButtonTone::Automatic});
    header->addWidget(explore);
    layout->addLayout(header);

    auto* showcase = new QHBoxLayout;
    showcase->setSpacing(24);
    tile_ = new FontTileWidget;
    tile_->setFont(placeholder());
    // A save in the editor comes back only through this callback. Without it the tile would go on
    // showing the record from before the edit.
    tile_->onChange = [this](const FontElementData& font) { tile_->setFont(font); };
    showcase->addWidget(tile_);
    auto* words = new QVBoxLayout;
    words->setSpacing(14);
    auto* heading = new QLabel(QStringLiteral("Saved alongside\nevery other inspiration."));
    heading->setStyleSheet(QStringLiteral("font: 24px serif;"));
    heading->setWordWrap(true);
    auto* features = new QLabel(QStringLiteral("Live copy \u00b7 Variable axes \u00b7 Styles\nMetadata \u00b7 Search \u00b7 MCP"));
    features->setStyleSheet(QStringLiteral("font-size: 13px; color: rgba(51,56,64,150);"));
    words->addStretch();
    words->addWidget(heading);
    words->addWidget(features);
    words->addStretch();
    auto* wordsBox = new QWidget;
    wordsBox->setFixedWidth(260);
    wordsBox->setLayout(words);
    showcase->addWidget(wordsBox);
    showcase->addStretch();
    layout->addLayout(showcase, 1);
    connect(explore, &QuorvelButton::clicked, tile_, &FontTileWidget::openEditor);

    // Off the main thread: the path may name a device or a FIFO, which the
    // reader refuses without waiting on it, or a large file.
    QFuture<FontElementData> reading = QtConcurrent::run(ProcessPools::background(), [path] { return readFont(path); });
    continueOnMainThread(reading, this, [this](FontElementData font) {
        // The flag and the tile change before the signal goes out, so a slot on fontRead() already
        // finds isReading() false and font() returning the new record.
        reading_ = false;
        tile_->setFont(font);
        Q_EMIT fontRead();
    });
}

const FontElementData& FontLabWindow::font() const
{
    return tile_->font();
}

} // namespace quorvel

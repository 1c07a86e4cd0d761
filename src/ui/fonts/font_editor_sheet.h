#pragma once

#include "values/font_element_data.h"

#include <QDialog>
#include <QUrl>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace quorvel {

class FontPreviewPane;
class QuorvelButton;

// The modal editor of one font element's specimen. It edits a private
// draft; "Save specimen" hands the whole draft to `onSave` and closes,
// "Cancel" (and any other close) drops it.
class FontEditorSheet : public QDialog {
    Q_OBJECT
public:
    using SaveAction = std::function<void(const FontElementData&)>;

    FontEditorSheet(const FontElementData& font, SaveAction onSave, QWidget* parent = nullptr);

    const FontElementData& draft() const { return draft_; }
    void setDraft(const FontElementData& draft); // rebuilds the controls
    FontPreviewPane* previewPane() const { return preview_; }
    bool canSave() const;

    // The source address "Open source ↗" may open: http or https with a
    // host, nothing else (records arrive in shared boards).
    static std::optional<QUrl> openableSource(const std::optional<QString>& sourceURL);
    static QString captionFor(const FontElementData& font);
    static QString evidenceLine(const FontElementData& font);
    // The value an axis row shows for the draft's selected face.
    static double axisValue(const FontElementData& font, const FontAxis& axis);
    // The line under the sharing permission: whether shared boards carry
    // the font files.
    static QString sharingLine(const FontElementData& font);

    // Settings changes the controls make, for tests and the buttons alike.
    static void applyLight(FontSpecimenSettings& settings);
    static void applyDark(FontSpecimenSettings& settings);
    static void applyReset(FontElementData& font);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void draftChanged();
    void importFiles();
    QWidget* metric(const QString& title, double value, double minimum, double maximum, const QString& suffix,
                    std::function<void(double)> write, bool enabled = true);
    QWidget* colourWell(const QString& title, const NoteColor& colour, std::function<void(const NoteColor&)> write);
    QWidget* licenceGroup(const FontFace& face);

    FontElementData draft_;
    SaveAction onSave_;
    QWidget* controls_ = nullptr;
    QVBoxLayout* controlsLayout_ = nullptr;
    FontPreviewPane* preview_ = nullptr;
    QLabel* family_ = nullptr;
    QLabel* caption_ = nullptr;
    QuorvelButton* save_ = nullptr;
    QLabel* textWarning_ = nullptr;
    QString error_;
    bool loading_ = false;
    bool licenceExpanded_ = false; // "License & sharing" starts collapsed
};

} // namespace quorvel

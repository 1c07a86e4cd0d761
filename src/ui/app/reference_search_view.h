#pragma once

#include "search/types/reference_query.h"
#include "search/types/reference_record.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QHBoxLayout;
class QStackedWidget;
class QToolButton;

namespace quorvel {

class ReferenceSearchModel;

// The find panel of a workspace window: the query field with its scope, the
// recent searches, the results (title, board and the matched text) and the
// keys to move among them. It draws the model and hands every action to it;
// a chosen result goes to `reveal`.
class ReferenceSearchView : public QDialog {
    Q_OBJECT

public:
    using Reveal = std::function<void(const ReferenceHit&)>;

    ReferenceSearchView(ReferenceSearchModel& model, Reveal reveal, QWidget* parent = nullptr);

    // Remembers the query and reveals the selected result; nothing without one.
    void activate();

    // The scope's label in the scope menu.
    static QString scopeLabel(ReferenceScope scope);
    // The first `limit` characters of `text` with the query's words in bold
    // (case and accents ignored), as rich text.
    static QString highlighted(const QString& text, const QString& queryText, int limit);

    QLineEdit* field() const { return field_; }
    QListWidget* results() const { return results_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    void rebuildResults();
    QWidget* resultRow(const ReferenceHit& hit);

    ReferenceSearchModel& model_;
    Reveal reveal_;
    QLineEdit* field_ = nullptr;
    QToolButton* clear_ = nullptr;
    QComboBox* scope_ = nullptr;
    QWidget* seedRow_ = nullptr;
    QLabel* seedTitle_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* progress_ = nullptr;
    QWidget* recentRow_ = nullptr;
    QHBoxLayout* recentLayout_ = nullptr;
    QWidget* errorBanner_ = nullptr;
    QLabel* errorText_ = nullptr;
    QLabel* correction_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QLabel* startView_ = nullptr;
    QLabel* emptyView_ = nullptr;
    QPushButton* searchAll_ = nullptr;
    QListWidget* results_ = nullptr;
    QList<QString> shownIDs_;
    QString shownQueryText_;
    QStringList shownHistory_;
};

} // namespace quorvel

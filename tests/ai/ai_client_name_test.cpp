// Names AI clients give themselves, as the user sees them.
#include "ai/write/ai_client_name.h"

#include <gtest/gtest.h>

using namespace quorvel;

// Feeds the function one name per row and compares the whole result. Absent, blank and reserved
// names all come back as the same fallback, while other names keep their own text.
TEST(AIClientName, NamesTheUserCouldMistakeForThemselvesOrTheAppReadAsAnAITool)
{
    struct Case {
        std::optional<QString> given;
        QString shown;
    };
    // Reserved words match only as the whole name, once case, outer spaces, invisible characters
    // and width are evened out, so "Your helper" passes although it begins with "You". Names that
    // pass lose outer whitespace and keep markup as plain characters.
    const QList<Case> cases{
        {std::nullopt, QStringLiteral("AI tool")},
        {QString(), QStringLiteral("AI tool")},
        {QStringLiteral("   "), QStringLiteral("AI tool")},
        {QStringLiteral("You"), QStringLiteral("AI tool")},
        {QStringLiteral(" you "), QStringLiteral("AI tool")},
        {QStringLiteral("YOU"), QStringLiteral("AI tool")},
        {QStringLiteral("Y\u200Bou"), QStringLiteral("AI tool")},
        {QStringLiteral("\uFF39\uFF4F\uFF55"), QStringLiteral("AI tool")}, // full-width "You"
        {QStringLiteral("Quorvel"), QStringLiteral("AI tool")},
        {QStringLiteral("quorvel"), QStringLiteral("AI tool")},
        {QStringLiteral("AI  tool"), QStringLiteral("AI tool")},
        {QStringLiteral("Claude Code"), QStringLiteral("Claude Code")},
        {QStringLiteral("  Codex\n"), QStringLiteral("Codex")},
        {QStringLiteral("Your helper"), QStringLiteral("Your helper")},
        {QStringLiteral("<b>x</b>"), QStringLiteral("<b>x</b>")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(aiClientDisplayName(c.given), c.shown) << c.given.value_or(QStringLiteral("(none)")).toStdString();
}

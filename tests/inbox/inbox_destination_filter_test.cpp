// Which boards the destination sheet lists for a query, when it lets the
// user create a board, and its changing texts.
#include "inbox/inbox_destination_filter.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// The id is random, so listings built from these boards have to be compared by title.
BoardInfo destinationFilterBoard(const QString& title)
{
    BoardInfo board;
    board.id = QUuid::createUuid();
    board.title = title;
    return board;
}

// The boards keep the order of the given titles. An empty list gives a project without boards, the
// case in which even an empty query must not list the project.
ProjectInfo destinationFilterProject(const QString& name, const QStringList& boards)
{
    ProjectInfo project;
    project.id = QUuid::createUuid();
    project.name = name;
    for (const QString& title : boards)
        project.boards.append(destinationFilterBoard(title));
    return project;
}

// Flattens the filtered projects into one list, so that a single comparison checks which projects
// are left, their order and the boards under each. Studio with only Moodboard left becomes "#
// Studio", "Moodboard".
QStringList destinationFilterListing(const QList<ProjectInfo>& projects)
{
    QStringList listing;
    for (const ProjectInfo& project : projects) {
        // The mark keeps a project's name from passing for a board title. A project left without
        // boards would still show up by its heading.
        listing.append(QStringLiteral("# ") + project.name);
        for (const BoardInfo& board : project.boards)
            listing.append(board.title);
    }
    return listing;
}

TEST(InboxDestinationFilter, ListsBoardsByTitleOrProjectNameWithTheQueryAsTyped)
{
    // Neither Beach nor Posters contains "campaign" or a space, so queries for those can list them
    // only through the project's name.
    const QList<ProjectInfo> projects = {
        destinationFilterProject(QStringLiteral("Studio"), {QStringLiteral("Moodboard"), QStringLiteral("Type Specimens")}),
        destinationFilterProject(QStringLiteral("Summer Campaign"), {QStringLiteral("Beach"), QStringLiteral("Posters")}),
        destinationFilterProject(QStringLiteral("Empty"), {}),
    };
    struct Case {
        QString query;
        QStringList listed;
    };
    const Case cases[] = {
        // An empty query lists every board of every project with boards.
        {QString(), {QStringLiteral("# Studio"), QStringLiteral("Moodboard"), QStringLiteral("Type Specimens"),
                     QStringLiteral("# Summer Campaign"), QStringLiteral("Beach"), QStringLiteral("Posters")}},
        // Case does not matter.
        {QStringLiteral("MOOD"), {QStringLiteral("# Studio"), QStringLiteral("Moodboard")}},
        // A project's name lists all of its boards.
        {QStringLiteral("campaign"), {QStringLiteral("# Summer Campaign"), QStringLiteral("Beach"), QStringLiteral("Posters")}},
        // Spaces are not trimmed: only names holding a space match.
        {QStringLiteral(" "), {QStringLiteral("# Studio"), QStringLiteral("Type Specimens"), QStringLiteral("# Summer Campaign"),
                               QStringLiteral("Beach"), QStringLiteral("Posters")}},
        {QStringLiteral(" Mood"), {}},
        {QStringLiteral("nothing like it"), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(destinationFilterListing(InboxDestinationFilter::filtered(projects, c.query)), c.listed) << c.query.toStdString();
}

TEST(InboxDestinationFilter, CanonicallyEqualSpellingsMatch)
{
    // The same word as four and as five code units: one é, or an e followed by a combining accent.
    // A plain comparison of code units would find them different.
    const QString composed = QStringLiteral("Caf\u00e9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    EXPECT_TRUE(InboxDestinationFilter::passes(decomposed, composed, QStringLiteral("Studio")));
    // Adds a difference in case to the difference in spelling, so both have to be evened out in
    // the same comparison. Studio matches neither spelling and cannot be the reason for passing.
    EXPECT_TRUE(InboxDestinationFilter::passes(QStringLiteral("CAF\u00c9"), decomposed, QStringLiteral("Studio")));
}

TEST(InboxDestinationFilter, CreatingNeedsABoardNameAndAProjectOrANewProjectName)
{
    // A random id is enough: canCreate() is given no list of projects to look it up in, so what
    // counts is that an id is present.
    const QUuid project = QUuid::createUuid();
    struct Case {
        bool creating;
        QString board;
        std::optional<QUuid> project;
        QString newProject;
        bool enabled;
    };
    // The first two rows differ only in the creating flag, which alone turns the button off. Names
    // made up of blanks, tabs or line breaks count as missing, while blanks around a real name, as
    // in " Studio ", do no harm. The new project's name matters in the rows without a project id.
    const Case cases[] = {
        {false, QStringLiteral("Moodboard"), project, QString(), true},
        {true, QStringLiteral("Moodboard"), project, QString(), false},
        {false, QString(), project, QString(), false},
        {false, QStringLiteral("  \n\t "), project, QString(), false},
        // A name the store will refuse still enables the button; the store says why.
        {false, QStringLiteral("a/b"), project, QString(), true},
        {false, QStringLiteral("Moodboard"), std::nullopt, QString(), false},
        {false, QStringLiteral("Moodboard"), std::nullopt, QStringLiteral(" \n"), false},
        {false, QStringLiteral("Moodboard"), std::nullopt, QStringLiteral(" Studio "), true},
        {false, QStringLiteral(" x "), std::nullopt, QStringLiteral("y"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InboxDestinationFilter::canCreate(c.creating, c.board, c.project, c.newProject), c.enabled)
            << c.board.toStdString() << " / " << c.newProject.toStdString();
    }
}

TEST(InboxDestinationFilter, TitlesFollowTheCopyToggleAndTheCreation)
{
    EXPECT_EQ(InboxDestinationFilter::title(false), QStringLiteral("Move to Board"));
    EXPECT_EQ(InboxDestinationFilter::title(true), QStringLiteral("Copy to Board"));
    // The first flag says that a creation is running, the second that the items are copied. The
    // two mixed calls below would fail if the flags were swapped.
    EXPECT_EQ(InboxDestinationFilter::createButtonTitle(false, false), QStringLiteral("Create & Move"));
    EXPECT_EQ(InboxDestinationFilter::createButtonTitle(false, true), QStringLiteral("Create & Copy"));
    // A running creation outweighs the copy flag, so both calls give the same text. It ends in the
    // single ellipsis character, not in three dots.
    EXPECT_EQ(InboxDestinationFilter::createButtonTitle(true, false), QStringLiteral("Creating\u2026"));
    EXPECT_EQ(InboxDestinationFilter::createButtonTitle(true, true), QStringLiteral("Creating\u2026"));
}

} // namespace
} // namespace quorvel::testing

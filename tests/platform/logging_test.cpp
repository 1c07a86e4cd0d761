#include "platform/logging.h"

#include <gtest/gtest.h>

namespace {

TEST(LoggingTest, CategoriesLiveUnderTheCanvasSubsystem)
{
    const std::pair<const QLoggingCategory&, const char*> cases[] = {
        {lcCanvas(), "com.quorvel.canvas"},
        {lcPointsOfInterest(), "com.quorvel.canvas.PointsOfInterest"},
        {lcCanvasMotion(), "com.quorvel.canvas.CanvasMotion"},
        {lcStore(), "com.quorvel.canvas.store"},
        {lcWorkspace(), "com.quorvel.canvas.workspace"},
        {lcMetadata(), "com.quorvel.canvas.metadata"},
    };
    for (const auto& [category, name] : cases)
        EXPECT_STREQ(category.categoryName(), name);
}

} // namespace

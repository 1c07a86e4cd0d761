#pragma once

#include "colour/color_text.h"
#include "colour/output/metadata_color.h"
#include "colour/reference_color_metric.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

// The colour summary of an image or a set of colours: family masses
// (overall and per 3 x 3 region), a soft 4 x 4 x 4 Oklab histogram and up to
// 32 weighted signature colours. Its JSON form is stored inside metadata
// outputs and search records.
//
// The search index holds one for every picture, so its parts sit in as few
// heap blocks as they can: a point holds its colour text and coordinates in
// place, and the region rows share one block.
struct ReferenceColorDescriptor {
    struct Point {
        ColorText hex;
        std::array<double, 3> z{}; // perceptual coordinates
        double weight = 0.0;

        friend bool operator==(const Point&, const Point&) = default;
        QJsonObject toJson() const;
        // `z` of another length than 3 is read as far as it goes and sets
        // `malformed`.
        static Point fromJson(const QJsonObject& object, bool& malformed);
    };

    // Family masses in one of the 3 x 3 regions.
    using RegionRow = std::array<double, ReferenceColorMetric::kFamilyCount>;

    // One weighted colour of an image; region is the caller's 3 x 3 cell.
    struct Sample {
        QString hex;
        double weight = 0.0;
        int region = 0;
    };

    static constexpr int kSignatureLimit = 32;
    static constexpr int kRegionCount = 9;
    static constexpr int kHistogramSize = 64;
    static constexpr int kExactColorLimit = 16;

    int version = 1;
    std::vector<double> families;
    std::vector<RegionRow> regions;
    std::vector<double> histogram;
    std::vector<Point> signature;
    QString provenance;
    // Mostly the same list as the palette beside it (a search record's, an
    // analysis result's): a copy of a QList shares its colours.
    std::optional<QList<MetadataColor>> exactColors;
    // Set by the decoders when the stored form held a region row or a point
    // of a length these rows and points have no room for: it is read as far
    // as it goes (the rest zero) and the descriptor is not valid, as such a
    // row or point never was.
    bool malformed = false;

    friend bool operator==(const ReferenceColorDescriptor&, const ReferenceColorDescriptor&) = default;

    bool valid() const;

    static std::optional<ReferenceColorDescriptor> build(const std::vector<Sample>& samples, const QString& provenance);
    // Its exact colours share `colors`.
    static std::optional<ReferenceColorDescriptor> palette(const QList<MetadataColor>& colors,
        const QString& provenance);
    // exp(-EMD / 0.18) between the two signatures; 1 for identical ones.
    static double similarity(const ReferenceColorDescriptor& first, const ReferenceColorDescriptor& second);
    // Product of the Bhattacharyya coefficients of histograms and families.
    static double coarse(const ReferenceColorDescriptor& first, const ReferenceColorDescriptor& second);

    QJsonObject toJson() const;
    // Throws JsonDecodingError on a missing required key or a wrong type.
    static ReferenceColorDescriptor fromJson(const QJsonObject& object);
};

// A descriptor held by value in a record that is copied often (search hits,
// a board's pages, a search's view of every record): the copies share one
// unchangeable descriptor of some kilobytes instead of each holding its own.
// Reads like an optional; a new value replaces the shared one whole.
class SharedColorDescriptor {
public:
    SharedColorDescriptor() = default;
    SharedColorDescriptor(std::nullopt_t) { }
    SharedColorDescriptor(ReferenceColorDescriptor descriptor)
        : shared_(std::make_shared<const ReferenceColorDescriptor>(std::move(descriptor)))
    {
    }
    SharedColorDescriptor(std::optional<ReferenceColorDescriptor> descriptor)
    {
        if (descriptor)
            shared_ = std::make_shared<const ReferenceColorDescriptor>(std::move(*descriptor));
    }

    bool has_value() const { return shared_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const ReferenceColorDescriptor& operator*() const { return *shared_; }
    const ReferenceColorDescriptor* operator->() const { return shared_.get(); }
    void reset() { shared_.reset(); }

    friend bool operator==(const SharedColorDescriptor& first, const SharedColorDescriptor& second)
    {
        if (first.shared_ == second.shared_)
            return true;
        return first.shared_ && second.shared_ && *first.shared_ == *second.shared_;
    }

private:
    std::shared_ptr<const ReferenceColorDescriptor> shared_;
};

} // namespace quorvel

#pragma once

#include "metadata/metadata_input.h"
#include "colour/output/extraction_cancelled.h"

#include <QStringList>

namespace quorvel {

// The "image.ocr" extractor: recognises the printed text of an image with
// Tesseract, one observation per text line, in reading order.
class ImageTextRecognition {
public:
    static constexpr int kMaxPixels = 2400;
    static constexpr int kMaxObservations = 10000;
    static constexpr int kMaxCharacters = 8000;
    static constexpr int kMaxLanguages = 5;

    // A recognised line: its box in unit coordinates (top-left origin).
    struct Observation {
        double x = 0, y = 0, width = 0, height = 0;
        QString text;
        double confidence = 0;
    };

    // "default" recognises English; otherwise a comma-separated list of 1 to 5
    // language codes ("en-US" or a trained-data name such as "eng"), each
    // installed. Throws MetadataError::unsupported() for an unreadable image
    // or a language list it cannot serve.
    static MetadataOutput extract(const MetadataInput& input, const QString& configuration, const CancellationCheck& isCancelled);

    // How many recognisers this process has started: one per recognising
    // thread and language list, reused for every later image.
    static int enginesStarted();

    // The language codes this machine can recognise.
    static QStringList supportedLanguages();

    // Reading order: lines whose vertical centres differ by more than 0.015
    // come top to bottom, otherwise left to right.
    static bool comesBefore(const Observation& a, const Observation& b);
    // Sorts into reading order, numbers, clips to the image and cuts texts.
    static std::vector<MetadataText> segments(std::vector<Observation> observations);
};

} // namespace quorvel

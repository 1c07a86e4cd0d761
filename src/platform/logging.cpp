/*
 * Defines the log categories; the two given QtInfoMsg drop debug messages by default, while the
 * others pass every level until logging rules say otherwise.
 */
#include "platform/logging.h"

Q_LOGGING_CATEGORY(lcCanvas, "com.quorvel.canvas")
// The interaction categories trace every frame: quiet unless enabled.
Q_LOGGING_CATEGORY(lcPointsOfInterest, "com.quorvel.canvas.PointsOfInterest", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCanvasMotion, "com.quorvel.canvas.CanvasMotion", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "com.quorvel.canvas.store")
Q_LOGGING_CATEGORY(lcWorkspace, "com.quorvel.canvas.workspace")
Q_LOGGING_CATEGORY(lcMetadata, "com.quorvel.canvas.metadata")
Q_LOGGING_CATEGORY(lcWeb, "com.quorvel.canvas.web")

#include "platform/logging.h"

Q_LOGGING_CATEGORY(lcCanvas, "com.quorvel.canvas")
Q_LOGGING_CATEGORY(lcPointsOfInterest, "com.quorvel.canvas.PointsOfInterest")
Q_LOGGING_CATEGORY(lcCanvasMotion, "com.quorvel.canvas.CanvasMotion")
Q_LOGGING_CATEGORY(lcStore, "com.quorvel.canvas.store")
Q_LOGGING_CATEGORY(lcWorkspace, "com.quorvel.canvas.workspace")
Q_LOGGING_CATEGORY(lcMetadata, "com.quorvel.canvas.metadata")

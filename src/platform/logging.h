#pragma once

#include <QLoggingCategory>

// Log categories of the "com.quorvel.canvas" subsystem.
Q_DECLARE_LOGGING_CATEGORY(lcCanvas)          // com.quorvel.canvas
Q_DECLARE_LOGGING_CATEGORY(lcPointsOfInterest) // com.quorvel.canvas.PointsOfInterest
Q_DECLARE_LOGGING_CATEGORY(lcCanvasMotion)    // com.quorvel.canvas.CanvasMotion
Q_DECLARE_LOGGING_CATEGORY(lcStore)           // com.quorvel.canvas.store
Q_DECLARE_LOGGING_CATEGORY(lcWorkspace)       // com.quorvel.canvas.workspace
Q_DECLARE_LOGGING_CATEGORY(lcMetadata)        // com.quorvel.canvas.metadata
Q_DECLARE_LOGGING_CATEGORY(lcWeb)             // com.quorvel.canvas.web

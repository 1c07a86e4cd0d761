# Build-time settings every target of ours shares: precompiled Qt, standard
# library and GoogleTest headers, unity batches, and (set once below) the mold
# linker and line-table debug info. A cold build on two cores must stay well
# inside the time CI allows.
option(QUORVEL_UNITY_BUILD "Compile each target's sources in batches" ON)
set(QUORVEL_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")
option(QUORVEL_PRECOMPILED_HEADERS "Precompile the Qt, standard and GoogleTest headers" ON)

find_program(QUORVEL_MOLD mold)
if(QUORVEL_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Line tables are enough for backtraces and profiles, and link several times
# faster than full debug info.
string(REPLACE "-g " "-g1 " CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO} ")
string(REPLACE "-g " "-g1 " CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO} ")

set(QUORVEL_PCH_CORE
  <algorithm> <functional> <memory> <optional> <utility> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument>
  <QJsonObject> <QJsonValue> <QList> <QObject> <QSet> <QString> <QStringList> <QUrl> <QUuid>
  <QVariant> <QFuture> <QPointer> <QTimer> <QRectF> <QSizeF> <QPointF> <QImage> <QColor>)
set(QUORVEL_PCH_WIDGETS <QWidget> <QPainter> <QApplication> <QEvent> <QMouseEvent> <QKeyEvent>)
set(QUORVEL_PCH_TESTS <gtest/gtest.h> <QTemporaryDir> <QTest>)

function(quorvel_speed_up target)
  if(QUORVEL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORVEL_UNITY_BATCH})
  endif()
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  # A precompiled header pays for itself only over several sources.
  if(NOT QUORVEL_PRECOMPILED_HEADERS OR count LESS 4)
    return()
  endif()
  set(headers ${QUORVEL_PCH_CORE})
  get_target_property(links ${target} LINK_LIBRARIES)
  set(widgets OFF)
  foreach(link IN LISTS links)
    if(link MATCHES "^(Qt6::Widgets|quorvel_ui|quorvel_test_support)$")
      set(widgets ON)
    endif()
  endforeach()
  if(widgets)
    list(APPEND headers ${QUORVEL_PCH_WIDGETS})
  endif()
  if(target MATCHES "^test_" OR target STREQUAL "quorvel_test_support")
    list(APPEND headers ${QUORVEL_PCH_TESTS})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

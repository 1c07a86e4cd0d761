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

# The compile definitions a target's link libraries hand it: each Qt module's
# QT_<MODULE>_LIB, say, from what it links itself and what its libraries pass
# on through their link interface (a static library's private links are
# link-only and pass on no definitions).
function(quorvel_interface_definitions target out)
  get_property(known GLOBAL PROPERTY QUORVEL_DEFINITIONS_${target} SET)
  if(known)
    get_property(mine GLOBAL PROPERTY QUORVEL_DEFINITIONS_${target})
    set(${out} "${mine}" PARENT_SCOPE)
    return()
  endif()
  quorvel_definitions_through(${target} INTERFACE_COMPILE_DEFINITIONS INTERFACE_LINK_LIBRARIES mine)
  set_property(GLOBAL PROPERTY QUORVEL_DEFINITIONS_${target} "${mine}")
  set(${out} "${mine}" PARENT_SCOPE)
endfunction()

# A target's own `definitions` property plus what the libraries in its
# `links` property hand on.
function(quorvel_definitions_through target definitions links out)
  get_target_property(mine ${target} ${definitions})
  if(NOT mine)
    set(mine)
  endif()
  get_target_property(linked ${target} ${links})
  if(linked)
    foreach(link IN LISTS linked)
      if(TARGET ${link})
        quorvel_interface_definitions(${link} nested)
        list(APPEND mine ${nested})
      endif()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES mine)
  set(${out} "${mine}" PARENT_SCOPE)
endfunction()

function(quorvel_compile_definitions target out)
  quorvel_definitions_through(${target} COMPILE_DEFINITIONS LINK_LIBRARIES mine)
  list(SORT mine)
  set(${out} "${mine}" PARENT_SCOPE)
endfunction()

function(quorvel_speed_up target)
  if(QUORVEL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORVEL_UNITY_BATCH})
  endif()
  # Links may still be added after this call; headers are chosen once every
  # target is complete (quorvel_precompile_headers at the end of the tree).
  set_property(GLOBAL APPEND PROPERTY QUORVEL_SPED_UP_TARGETS ${target})
endfunction()

function(quorvel_precompile_header target)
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
  # One header image per header set and command line, shared by every target
  # that has both: an image is ~160 MB and takes a core half a minute, so one
  # per target would dominate the build tree and a cold build. GCC takes an
  # image only when the command line defines the same macros, hence the
  # definitions in the key.
  quorvel_compile_definitions(${target} definitions)
  get_target_property(options ${target} COMPILE_OPTIONS)
  string(MD5 flavour "${headers}|${definitions}|${options}")
  get_property(donor GLOBAL PROPERTY QUORVEL_PCH_DONOR_${flavour})
  if(donor)
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${donor})
  else()
    target_precompile_headers(${target} PRIVATE ${headers})
    set_property(GLOBAL PROPERTY QUORVEL_PCH_DONOR_${flavour} ${target})
  endif()
endfunction()

function(quorvel_precompile_headers)
  get_property(targets GLOBAL PROPERTY QUORVEL_SPED_UP_TARGETS)
  foreach(target IN LISTS targets)
    quorvel_precompile_header(${target})
  endforeach()
endfunction()

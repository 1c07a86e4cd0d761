# Build-time settings every target of ours shares: precompiled Qt, standard
# library and GoogleTest headers, unity batches, and (set once below) the mold
# linker and line-table debug info. A cold build on two cores must stay well
# inside the time CI allows.
option(QUORVEL_UNITY_BUILD "Compile each target's sources in batches" ON)
# Each compilation loads its precompiled header (a few CPU-seconds, most of
# it the kernel mapping the image) and instantiates the templates its files
# share: batches of 32 make a third as many compilations as batches of 8.
set(QUORVEL_UNITY_BATCH 32 CACHE STRING "Source files per unity batch")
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
# Macros that none of the headers above reads: defining them or not leaves
# a precompiled image valid (ours, simdjson's, and the modules of Qt that only
# the web player uses). GCC checks each image against the command line and
# warns (-Winvalid-pch) where one does not fit.
set(QUORVEL_PCH_UNSEEN_DEFINITIONS
  "^(QUORVEL_|MINIMAL_WINDOW_|SIMDJSON_|QT_(WEBENGINE[A-Z]*|WEBCHANNEL|QML[A-Z]*|QUICK|POSITIONING|OPENGL|PRINTSUPPORT)_LIB)")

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

# A target none of whose files declares a meta-object gets no moc step: the
# step would scan its files and then compile an empty file of moc output,
# which with the precompiled header costs a core seconds for nothing.
set(QUORVEL_MOC_MACROS "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_NAMESPACE_EXPORT|Q_PLUGIN_METADATA")
function(quorvel_moc_only_where_needed target)
  get_target_property(automoc ${target} AUTOMOC)
  if(NOT automoc)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(file IN LISTS sources)
    if(NOT IS_ABSOLUTE "${file}")
      set(file "${source_dir}/${file}")
    endif()
    # AUTOMOC also reads the header beside each source, listed or not.
    get_filename_component(stem "${file}" NAME_WLE)
    get_filename_component(folder "${file}" DIRECTORY)
    foreach(candidate IN ITEMS "${file}" "${folder}/${stem}.h" "${folder}/${stem}.hpp")
      if(candidate MATCHES "\\.(cpp|cxx|cc|h|hpp)$" AND EXISTS "${candidate}")
        file(STRINGS "${candidate}" found REGEX "(${QUORVEL_MOC_MACROS})([ \t(]|$)" LIMIT_COUNT 1)
        if(found)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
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
  # image only when each macro the image was made with is defined alike; a
  # macro the image never mentions may be added by the target using it. So
  # our own macros (paths of helper programs, a library's switches that no
  # precompiled header reads) stay out of the key, and an image is made by a
  # target that defines none of them.
  quorvel_compile_definitions(${target} definitions)
  set(shared ${definitions})
  list(FILTER shared EXCLUDE REGEX "${QUORVEL_PCH_UNSEEN_DEFINITIONS}")
  get_target_property(options ${target} COMPILE_OPTIONS)
  # Qt's test macros name the target's build folder: images stay within one.
  string(MD5 flavour "${headers}|${shared}|${options}|${CMAKE_CURRENT_BINARY_DIR}")
  get_property(donor GLOBAL PROPERTY QUORVEL_PCH_DONOR_${flavour})
  if(donor)
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${donor})
  elseif(shared STREQUAL definitions)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      # A target using another's image is built after that one is whole: an
      # executable would hold back every user of its image until it links,
      # so a library of no code of its own with the same links and macros
      # makes the image instead.
      string(SUBSTRING ${flavour} 0 8 key)
      set(donor quorvel_pch_${key})
      file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${donor}.cpp "")
      add_library(${donor} STATIC ${CMAKE_CURRENT_BINARY_DIR}/${donor}.cpp)
      get_target_property(links ${target} LINK_LIBRARIES)
      get_target_property(directories ${target} INCLUDE_DIRECTORIES)
      target_link_libraries(${donor} PRIVATE ${links})
      if(directories)
        target_include_directories(${donor} PRIVATE ${directories})
      endif()
      if(options)
        target_compile_options(${donor} PRIVATE ${options})
      endif()
      get_target_property(own ${target} COMPILE_DEFINITIONS)
      if(own)
        target_compile_definitions(${donor} PRIVATE ${own})
      endif()
      set_target_properties(${donor} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
      target_precompile_headers(${donor} PRIVATE ${headers})
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${donor})
    else()
      target_precompile_headers(${target} PRIVATE ${headers})
      set(donor ${target})
    endif()
    set_property(GLOBAL PROPERTY QUORVEL_PCH_DONOR_${flavour} ${donor})
  else()
    # Waits for a target without macros of its own to make the image.
    set_property(GLOBAL APPEND PROPERTY QUORVEL_PCH_WAITING_${flavour} ${target})
    set_property(GLOBAL APPEND PROPERTY QUORVEL_PCH_WAITING_FLAVOURS ${flavour})
    set_property(GLOBAL PROPERTY QUORVEL_PCH_HEADERS_${flavour} ${headers})
  endif()
endfunction()

# Chooses the headers of the targets made in the calling directory, at its
# end (so that an image made for them lies in their build folder, as Qt's
# test macros expect): src/, tests/ and bench/ in that order, each using the
# images of the folders before it.
function(quorvel_precompile_headers)
  get_property(targets GLOBAL PROPERTY QUORVEL_SPED_UP_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(directory ${target} SOURCE_DIR)
    if(directory STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      quorvel_moc_only_where_needed(${target})
      quorvel_precompile_header(${target})
    endif()
  endforeach()
  get_property(flavours GLOBAL PROPERTY QUORVEL_PCH_WAITING_FLAVOURS)
  set_property(GLOBAL PROPERTY QUORVEL_PCH_WAITING_FLAVOURS)
  list(REMOVE_DUPLICATES flavours)
  foreach(flavour IN LISTS flavours)
    get_property(waiting GLOBAL PROPERTY QUORVEL_PCH_WAITING_${flavour})
    set_property(GLOBAL PROPERTY QUORVEL_PCH_WAITING_${flavour})
    get_property(donor GLOBAL PROPERTY QUORVEL_PCH_DONOR_${flavour})
    if(NOT donor)
      # No target of this kind is free of macros of its own: the first one
      # makes the image for those that define the same.
      list(POP_FRONT waiting donor)
      get_property(headers GLOBAL PROPERTY QUORVEL_PCH_HEADERS_${flavour})
      target_precompile_headers(${donor} PRIVATE ${headers})
      quorvel_compile_definitions(${donor} donor_definitions)
      foreach(target IN LISTS waiting)
        quorvel_compile_definitions(${target} definitions)
        if(definitions STREQUAL donor_definitions)
          set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${donor})
        else()
          target_precompile_headers(${target} PRIVATE ${headers})
        endif()
      endforeach()
      continue()
    endif()
    foreach(target IN LISTS waiting)
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${donor})
    endforeach()
  endforeach()
endfunction()

# quorvel_lazy_library(<name> <pkg-config prefix>) makes quorvel_lazy_<name>:
# the compile settings of the pkg-config module <prefix> (from
# pkg_check_modules) with generated stubs in place of its shared libraries,
# so those libraries are opened on their first call rather than at process
# start (see cmake/lazy_binding_stubs.cmake). The stubs cover every function
# the library exports and are written at build time from the library itself,
# so new calls link without a list to keep. Elsewhere than x86-64 the target
# links the libraries as usual.
option(QUORVEL_LAZY_LIBRARIES "Open the codec and recognition libraries on their first call" ON)
# The stubs export functions only, none of the type information of the
# libraries' classes that UBSan's vptr check refers to (exiv2's and
# Tesseract's), and the sanitizers want to see the libraries as they load:
# a sanitizer build links the libraries themselves.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(QUORVEL_LAZY_LIBRARIES OFF)
endif()
if(QUORVEL_LAZY_LIBRARIES AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  enable_language(ASM)
endif()

function(quorvel_lazy_library name prefix)
  set(target quorvel_lazy_${name})
  add_library(${target} INTERFACE)
  foreach(property INCLUDE_DIRECTORIES COMPILE_OPTIONS COMPILE_DEFINITIONS)
    get_target_property(value PkgConfig::${prefix} INTERFACE_${property})
    if(value)
      set_property(TARGET ${target} APPEND PROPERTY INTERFACE_${property} ${value})
    endif()
  endforeach()
  if(NOT QUORVEL_LAZY_LIBRARIES OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    target_link_libraries(${target} INTERFACE PkgConfig::${prefix})
    return()
  endif()
  set(stubs)
  foreach(library IN LISTS ${prefix}_LINK_LIBRARIES)
    get_filename_component(real ${library} REALPATH)
    get_filename_component(base ${library} NAME_WE)
    set(output ${CMAKE_BINARY_DIR}/lazy_binding/${base}_stubs.S)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DLIBRARY=${real} -DOUTPUT=${output}
        -DREADELF=${CMAKE_READELF} -DNM=${CMAKE_NM}
        -P ${PROJECT_SOURCE_DIR}/cmake/lazy_binding_stubs.cmake
      DEPENDS ${real} ${PROJECT_SOURCE_DIR}/cmake/lazy_binding_stubs.cmake
      COMMENT "Writing the on-demand binding of ${base}"
      VERBATIM)
    list(APPEND stubs ${output})
  endforeach()
  set_source_files_properties(${stubs} PROPERTIES LANGUAGE ASM)
  add_library(${target}_stubs STATIC ${stubs})
  # Assembly only: nothing for moc to read.
  set_target_properties(${target}_stubs PROPERTIES AUTOMOC OFF AUTORCC OFF)
  target_link_libraries(${target}_stubs PUBLIC quorvel_platform ${CMAKE_DL_LIBS})
  target_link_libraries(${target} INTERFACE ${target}_stubs)
endfunction()

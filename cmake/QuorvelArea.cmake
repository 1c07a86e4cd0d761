# One static library per source area. Every .cpp directly in the area's folders is
# compiled into it; areas name the areas they use. Static libraries may name
# each other in both directions (the linker repeats the group as needed).
function(quorvel_area name)
  cmake_parse_arguments(AREA "" "" "DIRS;DEPS;QT" ${ARGN})
  set(sources)
  foreach(dir IN LISTS AREA_DIRS)
    file(GLOB found CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp
      ${PROJECT_SOURCE_DIR}/src/${dir}/*.h
      ${PROJECT_SOURCE_DIR}/src/${dir}/*.qrc)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    # An area whose folders hold no code yet still yields a library.
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_placeholder.cpp)
    file(WRITE ${placeholder} "namespace quorvel {}\n")
    set(sources ${placeholder})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE quorvel_warnings)
  foreach(component IN LISTS AREA_QT)
    target_link_libraries(${name} PUBLIC Qt6::${component})
  endforeach()
  target_link_libraries(${name} PUBLIC ${AREA_DEPS})
endfunction()

# One GoogleTest binary per test folder, every test case registered with CTest.
function(quorvel_test_area name)
  cmake_parse_arguments(TA "" "GUI" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target test_${name})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE quorvel_test_support ${TA_DEPS} quorvel_warnings GTest::gtest GTest::gmock)
  gtest_discover_tests(${target}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUORVEL_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    DISCOVERY_MODE PRE_TEST)
endfunction()

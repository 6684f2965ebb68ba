# Helpers that keep the per-folder CMakeLists short.

# orvane_add_test(<name> SOURCES <files...> [LIBS <targets...>])
# One GoogleTest executable, registered with CTest test by test.
function(orvane_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ORVANE_STAGE_DIR=${ORVANE_STAGE_DIR}")
endfunction()

# Adds every immediate subfolder that holds a CMakeLists.txt, in name order, so
# that a new folder joins the build without editing its parent.
function(orvane_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# orvane_add_channel_module(<target> FILE <module file name without extension>
#                           SOURCES <files...> [LINKS <base module targets or libraries...>]
#                           [TEST_ONLY])
# A channel module: a shared object named <FILE>.dll in stage/channels, linked
# against enginecore, finding its sibling base modules and enginecore through
# its RUNPATH. A TEST_ONLY module is built for the tests: it goes to
# tests/testmodules of the build instead and is never installed.
function(orvane_add_channel_module target)
  cmake_parse_arguments(ARG "TEST_ONLY" "FILE" "SOURCES;LINKS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC enginecore ${ARG_LINKS})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".dll" OUTPUT_NAME "${ARG_FILE}"
    LIBRARY_OUTPUT_DIRECTORY ${ORVANE_STAGE_DIR}/channels
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    INSTALL_RPATH "$ORIGIN;$ORIGIN/.." BUILD_WITH_INSTALL_RPATH ON)
  if(ARG_TEST_ONLY)
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/testmodules)
  else()
    install(TARGETS ${target} LIBRARY DESTINATION channels)
    # The module's description (docs/channels.md is made from it) lies beside the module file,
    # under the module's name with .json for .dll; the engine's scan looks at .dll files only.
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/description.json)
      configure_file(${CMAKE_CURRENT_SOURCE_DIR}/description.json
        ${ORVANE_STAGE_DIR}/channels/${ARG_FILE}.json COPYONLY)
      install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/description.json DESTINATION channels
        RENAME ${ARG_FILE}.json)
    endif()
    set_property(GLOBAL APPEND PROPERTY ORVANE_CHANNEL_MODULES ${target})
  endif()
endfunction()

# orvane_install_program(<targets...>): a program or library of the
# installation root, finding enginecore beside itself.
function(orvane_install_program)
  foreach(target IN LISTS ARGN)
    # The build tree's stage/ is laid out like an installation, so the same
    # run path serves both, and installing does not change a file's bytes
    # (project files record module checksums).
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS ${target} RUNTIME DESTINATION . LIBRARY DESTINATION .)
  endforeach()
endfunction()

# orvane_without_vptr_check(<target>)
# The undefined-behaviour sanitizer's check of dynamic types needs the type information of
# every class the code calls through. Code that reaches another module's classes through
# their headers and virtual calls only (tests that load modules at run time, modules that
# call a sibling without linking it) cannot have it, so the check is off for such targets.
function(orvane_without_vptr_check target)
  if(ORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
endfunction()

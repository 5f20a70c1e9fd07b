# One static library per source folder; sources are picked up by folder so that
# adding a file needs no edit here.
function(kivo_folder_library name folder)
  file(GLOB _sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT _sources)
    # An empty folder still yields a target so that dependents can link to it.
    set(_sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${_sources})
  # The folder's include root holds one link, to the folder itself: a folder sees its own
  # headers and, through what it links, those of the folders below it, so an include from a
  # folder above it does not compile.
  get_filename_component(_leaf ${folder} NAME)
  set(_root ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${_root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${_root}/${_leaf} SYMBOLIC)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${_root}>)
endfunction()

# One test executable per *_test.cpp file, so a broken test file only breaks itself.
function(kivo_tests folder)
  cmake_parse_arguments(KT "" "LABEL" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    add_executable(${_n} ${_t})
    target_link_libraries(${_n} PRIVATE ${KT_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    target_include_directories(${_n} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # NO_PRETTY_VALUES: a case's ctest name is its gtest name, not the dump of its parameter.
    gtest_discover_tests(${_n} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS ${KT_LABEL})
  endforeach()
endfunction()

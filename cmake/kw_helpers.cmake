# kw_add_gtests(<dir-label> LABELS <labels...> LIBS <libs...> [ENV <VAR=value...>]
#               [FILE_LABELS <name>=<label>...] [THREAD_FILES <name>...] [NO_MAIN])
# Every *_test.cpp beside the calling CMakeLists.txt becomes one test program,
# so that adding a test file needs no edit here. Files in support/ are linked
# into each of them (with NO_MAIN, support/ provides main()). Its tests carry
# the ctest LABELS (unit, faults, gui), or for the program of <name>_test.cpp
# the label FILE_LABELS gives it. The programs of THREAD_FILES test code that
# crosses threads: their tests also carry the label "threads", and the target
# kw_threads_tests builds them all (the ThreadSanitizer build runs just these).
function(kw_add_gtests label)
  cmake_parse_arguments(ARG "NO_MAIN" "" "LIBS;ENV;LABELS;FILE_LABELS;THREAD_FILES" ${ARGN})
  if(NOT ARG_LABELS)
    message(FATAL_ERROR "kw_add_gtests(${label}): LABELS missing")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  if(support)
    add_library(${label}_support STATIC ${support})
    target_include_directories(${label}_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${label}_support PUBLIC ${ARG_LIBS} GTest::gtest)
  endif()
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    set(target ${label}_${name})
    set(labels ${ARG_LABELS})
    foreach(pair ${ARG_FILE_LABELS})
      if(pair MATCHES "^${name}=(.+)$")
        set(labels ${CMAKE_MATCH_1})
      endif()
    endforeach()
    add_executable(${target} ${src})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
    if(NOT ARG_NO_MAIN)
      target_link_libraries(${target} PRIVATE GTest::gtest_main)
    endif()
    if(support)
      target_link_libraries(${target} PRIVATE ${label}_support)
    endif()
    # An empty value would swallow the property name after it.
    set(properties LABELS "${labels}" TIMEOUT 900)
    if(ARG_ENV)
      list(APPEND properties ENVIRONMENT "${ARG_ENV}")
    endif()
    gtest_discover_tests(${target} TEST_PREFIX "${label}." DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    if(name IN_LIST ARG_THREAD_FILES)
      # The discovered tests are known only to ctest (the list <target>_TESTS
      # of the file read just before this one), and a second label cannot
      # pass through the discovery's properties, which it splits at ";".
      set(threads_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_threads.cmake)
      file(WRITE ${threads_file}
           "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels};threads\")\nendif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${threads_file})
      if(NOT TARGET kw_threads_tests)
        add_custom_target(kw_threads_tests)
      endif()
      add_dependencies(kw_threads_tests ${target})
    endif()
  endforeach()
endfunction()

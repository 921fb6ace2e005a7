# Tests of velquin1.dll, kept in a file of their own so tests/tools/CMakeLists.txt only includes it.
# Without media: the command-line reading and the status line. With media (once the tool is built):
# every input kind, every route of the program's command table, bad input.

set(velquin1TestSources
  ${CMAKE_CURRENT_LIST_DIR}/velquin1_options_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/velquin1_status_test.cpp
)
if(TARGET velquin1)
  list(APPEND velquin1TestSources
    ${CMAKE_CURRENT_LIST_DIR}/velquin1_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/velquin1_tool_test.cpp
  )
endif()
add_executable(velquin1_tests ${velquin1TestSources})
target_link_libraries(velquin1_tests PRIVATE velquin1_front quellivo_test_support GTest::gtest_main)
target_include_directories(velquin1_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The engine's own readers and command builder judge the tool, where that part of the engine exists.
if(EXISTS ${CMAKE_SOURCE_DIR}/engine/output_parsing.cpp)
  target_compile_definitions(velquin1_tests PRIVATE VELQUIN1_HAVE_ENGINE_PARSERS)
  target_link_libraries(velquin1_tests PRIVATE quellivo_engine)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/engine/tool_commands.cpp)
  target_compile_definitions(velquin1_tests PRIVATE VELQUIN1_HAVE_ENGINE_COMMANDS)
  target_link_libraries(velquin1_tests PRIVATE quellivo_engine)
endif()
if(TARGET velquin1)
  add_dependencies(velquin1_tests velquin1)
  target_compile_definitions(velquin1_tests PRIVATE
    VELQUIN1_TOOL="$<TARGET_FILE:velquin1>"
  )
  if(TARGET velquin2)
    add_dependencies(velquin1_tests velquin2)
    target_compile_definitions(velquin1_tests PRIVATE VELQUIN2_TOOL="$<TARGET_FILE:velquin2>")
  endif()
endif()

# A lean set runs again under ASan/UBSan: the pure parts and one real conversion plus bad input.
set(velquin1LeanTests "Velquin1Options.*:Velquin1Status.*:Velquin1Lean.*")
gtest_discover_tests(velquin1_tests
  TEST_FILTER ${velquin1LeanTests}
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "sanitize;velquin1"
)
gtest_discover_tests(velquin1_tests
  TEST_FILTER "-${velquin1LeanTests}"
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS velquin1
)

# The same lean set on the ThreadSanitizer build (one entry: discovered tests take one label only).
if(QUELLIVO_TSAN)
  add_test(NAME velquin1_tsan_lean COMMAND velquin1_tests "--gtest_filter=${velquin1LeanTests}")
  set_tests_properties(velquin1_tsan_lean PROPERTIES TIMEOUT 600 LABELS tsan)
endif()

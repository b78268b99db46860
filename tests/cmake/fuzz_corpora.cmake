# Each libFuzzer target beside the YAML reader's (whose corpus a unit test
# replays) is built with a plain entry (fuzz/replay_main.cpp) against this
# build, sanitizers included, and its checked-in corpus fuzz/corpus/<name> is
# replayed as a test: every input that once found a fault keeps being run.
foreach(name markdown_scan nav_yml registry_json index_patch font_css)
  add_executable(${name}_replay fuzz/${name}_fuzz.cpp fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ustel_lib)
  add_test(NAME fuzz_corpus.${name}
    COMMAND ${name}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_corpus.${name} PROPERTIES TIMEOUT 120)
endforeach()

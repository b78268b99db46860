# The YAML reader against PyYAML's pure-Python SafeLoader on generated
# documents (fuzz/yaml_diff.py); skipped when python3-yaml is missing.
add_executable(yaml_dump fuzz/yaml_dump.cpp)
target_link_libraries(yaml_dump PRIVATE ustel_lib)
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME yaml_reader_matches_pyyaml
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/fuzz/yaml_diff.py $<TARGET_FILE:yaml_dump>
            --count 3000 --seed 11)
  set_tests_properties(yaml_reader_matches_pyyaml PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

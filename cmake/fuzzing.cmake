# Fuzz targets of the parsers that read what hardware, files or the phone
# hand over. Each target is a source file defining LLVMFuzzerTestOneInput.
#
#   ft_fuzz_target(NAME SOURCES src... LIBS lib... CORPUS dir)
#
# Every build makes NAME_seeds, a plain program that runs the function
# over each file of the seed corpus, registered with ctest (label unit),
# so `make test` exercises the target with any compiler. Configured with
# -DFT_FUZZ=ON and clang, NAME is also built as a libFuzzer binary
# (-fsanitize=fuzzer,address,undefined) for long runs:
#
#   build/fuzz/NAME -max_total_time=600 SOURCE_DIR/CORPUS

option(FT_FUZZ "Build the libFuzzer targets (clang only)" OFF)

set(FT_FUZZ_SEED_MAIN ${CMAKE_CURRENT_LIST_DIR}/fuzz_seed_main.cpp)

function(ft_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_seeds ${F_SOURCES} ${FT_FUZZ_SEED_MAIN})
  target_compile_options(${name}_seeds PRIVATE ${FT_WARNINGS})
  target_link_libraries(${name}_seeds PRIVATE ${F_LIBS})
  set_target_properties(${name}_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/unit)
  add_test(NAME fuzz_seeds/${name}
           COMMAND ${name}_seeds ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
  set_tests_properties(fuzz_seeds/${name} PROPERTIES LABELS unit TIMEOUT 120)
  if(FT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE ${FT_WARNINGS} -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endif()
endfunction()
